// Connect, login, get, set, logout and close on the configuration port, the record's
// initialisation, the handler table and the operation frame.
#include "encp/encp_config.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "encp/encp_classes.h"
#include "platform/socket_set.h"
#include "encp/encp_text.h"
#include "encp/encp_wire.h"
#include "encp_socket.h"
#include "platform/resolve.h"
#include "platform/socket_io.h"

using namespace encp_detail;

namespace {

// A device that keeps answering with "DOST", unknown refusals or unknown commands holds a
// transaction for at most this many answers (and never past the time-out).
constexpr int kMaxIgnoredAnswers = 32;
// 20-byte blocks without the "CTRL" magic dropped while waiting for one message.
constexpr int kMaxDroppedBlocks = 64;

// A zero or negative time-out in the record falls back to the default, so a wait still has a
// limit.
int TimeoutMs(const ENCPCONFIG* cfg) { return cfg->timeoutMs > 0 ? cfg->timeoutMs : kEncpDefaultTimeoutMs; }

void SetError(ENCPCONFIG* cfg, std::string_view text) {
  // One byte is kept back for the terminator; longer text is cut, not refused.
  size_t n = std::min(text.size(), sizeof cfg->errorText - 1);
  std::memcpy(cfg->errorText, text.data(), n);
  cfg->errorText[n] = '\0';
}

// Which transaction waits, for the text of a receive failure.
enum class Waiter { kLogin, kGet, kSet };

// The login text carries no number, while the get and set texts show the raw socket error. The
// caller gets that error translated by ResultOfError, not the number itself.
int ReceiveFailure(ENCPCONFIG* cfg, Waiter who, int error) {
  if (who == Waiter::kLogin)
    SetError(cfg, "Login Fail");
  else
    snprintf(cfg->errorText, sizeof cfg->errorText,
             who == Waiter::kGet ? "Get Config Fail:errorCode=%d\n" : "Set Config Fail:errorCode=%d\n", error);
  return ResultOfError(error);
}

// Reads answers until judge ends the transaction, within one time-out for the whole wait.
template <typename Judge>
int AwaitAnswer(ENCPCONFIG* cfg, SOCKET s, Waiter who, Judge judge) {
  // Fixed once before the loop, so answers that are passed over use up the wait instead of
  // renewing it.
  auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs(cfg));
  // Counting from 0 with <= allows 33 reads: 32 answers that the judge passes over and one more
  // that may still end the transaction.
  for (int answers = 0; answers <= kMaxIgnoredAnswers; ++answers) {
    Message m;
    int error = 0;
    if (!ReadMessage(s, deadline, kMaxDroppedBlocks, &m, &error)) return ReceiveFailure(cfg, who, error);
    EncpVerdict v = judge(m);
    // The acknowledgement goes out before the result is returned, and an error text may be stored
    // by a verdict that lets the wait go on. Only done ends the loop.
    if (v.ack) encp_SendAck(cfg, s);
    if (v.error) SetError(cfg, *v.error);
    if (v.done) return v.result;
  }
  // A device that talks without ever deciding is reported as a time-out, the same as one that
  // stays silent.
  return ReceiveFailure(cfg, who, kWsaTimedOut);
}

// Each send gets the full time-out of its own; it does not share the deadline that AwaitAnswer
// sets afterwards. Callers test for a negative result.
int Send(ENCPCONFIG* cfg, SOCKET s, std::span<const uint8_t> bytes) {
  return SendAll(s, bytes, TimeoutMs(cfg));
}

// What a failed send leaves: the connection shut down, so nothing more travels on it; the
// descriptor itself is closed once, by encp_ConfigClose.
void ShutDown(SOCKET s) {
  platform::ShutdownSocket(s);
}

// Gives the empty slots a real handler, so encp_CallSlot answers them with ENCP_CFG_REFUSED and
// keeps ENCP_CFG_ARGUMENT for slots out of range or null.
int Unsupported(ENCPCONFIG*, void*, int) { return ENCP_CFG_REFUSED; }
// The restart takes no record.
int SendRsys(ENCPCONFIG* cfg, void*, int) { return sendRsysCommand(cfg); }

// The row's position is the slot number that callers pass, so inserting or moving a row renumbers
// the slots after it. encp_SlotName and encp_ConfigInitialise read the same rows.
struct SlotEntry {
  const char* name;
  ENCPHANDLER handler;
};

// The table in slot order. Class operations that are not part of this library yet answer as the
// unsupported slots do.
constexpr SlotEntry kSlots[kEncpHandlerSlots] = {
    {"getNetworkSetting", encp_Slot<&getNetworkSetting>},   {"setNetworkSetting", encp_Slot<&setNetworkSetting>},
    {"getEncoderSetting", encp_Slot<&getEncoderSetting>},   {"setEncoderSetting", encp_Slot<&setEncoderSetting>},
    {"getEventSetting", encp_Slot<&getEventSetting>},     {"setEventSetting", encp_Slot<&setEventSetting>},
    {"getOSDSetting", encp_Slot<&getOSDSetting>},       {"setOSDSetting", encp_Slot<&setOSDSetting>},
    {"getSerialSetting", encp_Slot<&getSerialSetting>},    {"setSerialSetting", encp_Slot<&setSerialSetting>},
    {"getSecuritySetting", encp_Slot<&getSecuritySetting>},  {"setSecuritySetting", encp_Slot<&setSecuritySetting>},
    {"getMotionDetection", encp_Slot<&getMotionDetection>},  {"setMotionDetection", encp_Slot<&setMotionDetection>},
    {"setDateTime", encp_Slot<&setDateTime>},         {"changePassword", encp_Slot<&changePassword>},
    {"getUserList", encp_Slot<&getUserList>},         {"setUser", encp_Slot<&setUser>},
    {"removeUser", encp_Slot<&removeUser>},          {"getWebPortSetting", encp_Slot<&getWebPortSetting>},
    {"setWebPortSetting", encp_Slot<&setWebPortSetting>},   {"getDDNSSetting", encp_Slot<&getDDNSSetting>},
    {"setDDNSSetting", encp_Slot<&setDDNSSetting>},      {"encp_GetNameList", encp_Slot<&encp_GetNameList>},
    {"sendRsysCommand", SendRsys},     {"unsupported", Unsupported},
    {"unsupported", Unsupported},         {"unsupported", Unsupported},
    {"unsupported", Unsupported},         {"unsupported", Unsupported},
    {"unsupported", Unsupported},         {"unsupported", Unsupported},
    {"unsupported", Unsupported},         {"setSMTPSetting", encp_Slot<&setSMTPSetting>},
    {"getSMTPSetting", encp_Slot<&getSMTPSetting>},      {"setFTPSetting", encp_Slot<&setFTPSetting>},
    {"getFTPSetting", encp_Slot<&getFTPSetting>},       {"setRecordSetting", encp_Slot<&setRecordSetting>},
    {"getRecordSetting", encp_Slot<&getRecordSetting>},    {"setPrePostSetting", encp_Slot<&setPrePostSetting>},
    {"getPrePostSetting", encp_Slot<&getPrePostSetting>},   {"setPowerLED", encp_Slot<&setPowerLED>},
    {"getPowerLED", encp_Slot<&getPowerLED>},         {"setMotionDetectionEx", encp_Slot<&setMotionDetectionEx>},
    {"getMotionDetectionEx", encp_Slot<&getMotionDetectionEx>}, {"setEventRules", encp_Slot<&setEventRules>},
    {"getEventRules", encp_Slot<&getEventRules>},       {"setEventInput", encp_Slot<&setEventInput>},
    {"getEventInput", encp_Slot<&getEventInput>},       {"setVideoAdjust", encp_Slot<&setVideoAdjust>},
    {"getVideoAdjust", encp_Slot<&getVideoAdjust>},      {"setStreamSetting", encp_Slot<&setStreamSetting>},
    {"getStreamSetting", encp_Slot<&getStreamSetting>},    {"setMotionDetectionEx2", encp_Slot<&setMotionDetectionEx2>},
    {"getMotionDetectionEx2", encp_Slot<&getMotionDetectionEx2>}, {"setConfigPort", encp_Slot<&setConfigPort>},
    {"getConfigPort", encp_Slot<&getConfigPort>},       {"getSecuritySettingEx", encp_Slot<&getSecuritySettingEx>},
    {"setSecuritySettingEx", encp_Slot<&setSecuritySettingEx>}, {"getUPnPSetting", encp_Slot<&getUPnPSetting>},
    {"setUPnPSetting", encp_Slot<&setUPnPSetting>},      {"getModelName", encp_Slot<&getModelName>},
};

// Copies text into a field of size bytes when it is shorter than limit characters.
bool CopyLimited(char* field, const char* text, size_t limit) {
  // strnlen stops at the limit, so an overlong text is refused without being read to its end. With
  // limit 16, 15 characters pass and 16 do not; the field must hold at least limit bytes for the
  // strcpy below.
  if (!text || strnlen(text, limit) >= limit) return false;
  std::strcpy(field, text);
  return true;
}

}  // namespace

// A failure can leave *s open (connect failed, set closed), set to INVALID_SOCKET, or untouched
// (lookup failed). The caller must therefore start with INVALID_SOCKET and call encp_ConfigClose
// whatever the result, as encp_RunOperation does.
int encp_ConfigConnect(ENCPCONFIG* cfg, SOCKET* s) {
  if (!cfg || !s) return ENCP_CFG_ARGUMENT;
  // The length is bounded by the field, so an address that fills it without a terminator is not
  // read past its end.
  std::string host(cfg->address, strnlen(cfg->address, sizeof cfg->address));
  // One limit for the whole connect: the name lookup, then the connect in what is left of it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs(cfg));
  bool lookupTimedOut = false;
  std::optional<in_addr> address = platform::ResolveIPv4(host, uint32_t(TimeoutMs(cfg)), &lookupTimedOut);
  if (!address) {
    SetError(cfg, "Connect Fail:no IP\n");
    return lookupTimedOut ? ENCP_CFG_TIMEOUT : ENCP_CFG_CONNECTION;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = *address;
  // s_addr is in network order, so its bytes in memory already run from the first octet to the
  // last. The dotted form then replaces the host name in the record, and a later connect with this
  // record starts from the number.
  const auto* b = reinterpret_cast<const unsigned char*>(&to.sin_addr.s_addr);
  snprintf(cfg->address, sizeof cfg->address, "%hu.%hu.%hu.%hu", (unsigned short)b[0], (unsigned short)b[1],
           (unsigned short)b[2], (unsigned short)b[3]);
  to.sin_port = htons(cfg->port);

  *s = platform::OpenStreamSocket();
  if (*s < 0) {
    *s = INVALID_SOCKET;
    SetError(cfg, "Connect Fail:can't creat socket\n");
    return ENCP_CFG_CONNECTION;
  }
  // The socket joins the set before the connect, so a shutdown of the set can reach a connect
  // under way. When the set refuses it, the overload without a record closes it, as there is
  // nothing to remove.
  if (cfg->sockets && !cfg->sockets->Add(*s)) {
    encp_ConfigClose(s);
    SetError(cfg, "Connect Fail:disconnected\n");
    return ENCP_CFG_CONNECTION;
  }
  // With a limit of 5000 ms and 1200 ms spent on the lookup, Connect gets 3800 ms. A lookup that
  // used up everything would give a negative rest, which is raised to 0.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  int error = Connect(*s, to, int(std::max<long long>(left, 0)));
  if (error) {
    // Both forms of a time-out become one number, so the error text and the choice of result below
    // agree.
    if (error == ETIMEDOUT) error = kWsaTimedOut;
    snprintf(cfg->errorText, sizeof cfg->errorText, "Connect Fail:can't connect,errorcode=%d", error);
    return error == kWsaTimedOut ? ENCP_CFG_TIMEOUT : ENCP_CFG_CONNECTION;
  }
  // A shutdown of the set that came while the connect was under way may not reach the connection
  // made after it.
  if (cfg->sockets && cfg->sockets->Closed()) {
    SetError(cfg, "Connect Fail:disconnected\n");
    return ENCP_CFG_CONNECTION;
  }
  return ENCP_CFG_OK;
}

// Must come before any operation that depends on the product: encp_SelectProduct reads the
// productType stored here. A failed login leaves the record's earlier value in place.
int encp_ConfigLogin(ENCPCONFIG* cfg, SOCKET s) {
  if (!cfg) return ENCP_CFG_ARGUMENT;
  std::vector<uint8_t> request =
      encp_EncodeLogin({cfg->user, strnlen(cfg->user, 16)}, {cfg->password, strnlen(cfg->password, 16)},
                       encp_NewScrambleKey());
  // The result is only kept here and tested after the wipe, so the request bytes are cleared on a
  // failed send too.
  int sent = Send(cfg, s, request);
  // The scrambled password and its key leave no copy behind.
  std::memset(request.data(), 0, request.size());
  if (sent < 0) {
    SetError(cfg, "Login Fail");
    return ENCP_CFG_CONNECTION;
  }
  uint16_t productType = 0;
  int r = AwaitAnswer(cfg, s, Waiter::kLogin,
                      [&](const Message& m) { return encp_JudgeLoginAnswer(m.command, m.payload, &productType); });
  if (r == 0) cfg->productType = productType;
  return r;
}

// Sends without waiting for an answer, which is why the restart can use it alone. Bad arguments
// and requests the encoder refuses give -1, and no error text is set.
int encp_SendGetRequest(ENCPCONFIG* cfg, SOCKET s, std::string_view path, const char* command) {
  if (!cfg || !command || s < 0) return -1;
  auto request = encp_EncodeGetRequest(EncpCodeOf(command), path);
  if (!request) return -1;
  return Send(cfg, s, *request);
}

int encp_ConfigGet(ENCPCONFIG* cfg, SOCKET s, std::string* text, std::string_view path, const char* command) {
  if (!cfg || !text || !command) return ENCP_CFG_ARGUMENT;
  uint32_t code = EncpCodeOf(command);
  // Checked before anything is sent, so a wrong command leaves the connection usable.
  if (code != kEncpGetc && code != kEncpClst) return ENCP_CFG_ARGUMENT;
  int sent = encp_SendGetRequest(cfg, s, path, command);
  // Any negative result, including a request the encoder refused, ends the use of this connection.
  // The value is passed on as it is and errorText is not changed.
  if (sent < 0) {
    ShutDown(s);
    return sent;
  }
  // The answer is collected in a local and moved out only on success, so a transfer that breaks
  // off leaves the caller's *text as it was.
  std::string answer;
  int r = AwaitAnswer(cfg, s, Waiter::kGet,
                      [&](const Message& m) { return encp_JudgeGetAnswer(m.command, m.payload, &answer); });
  if (r == 0) *text = std::move(answer);
  return r;
}

int encp_ConfigSet(ENCPCONFIG* cfg, SOCKET s, const void* data, size_t length, std::string_view path,
                   const char* command) {
  // Null data is accepted when the length is 0, for a request without content.
  if (!cfg || !command || (!data && length)) return ENCP_CFG_ARGUMENT;
  auto request = encp_EncodeSetRequest(EncpCodeOf(command), path,
                                       {static_cast<const uint8_t*>(data), data ? length : 0});
  // Nothing has been sent yet, so a request that cannot be encoded leaves the connection open,
  // unlike the failed send below.
  if (!request) return ENCP_CFG_ARGUMENT;
  // A negative descriptor takes the same path as a failed send, without calling Send.
  int sent = s < 0 ? -1 : Send(cfg, s, *request);
  if (sent < 0) {
    ShutDown(s);
    SetError(cfg, "Set Config Fail:send Control fail\n");
    return sent;
  }
  return AwaitAnswer(cfg, s, Waiter::kSet,
                     [&](const Message& m) { return encp_JudgeSetAnswer(m.command, m.payload); });
}

// Waits for no answer; 0 means only that the message was sent.
int encp_ConfigLogout(ENCPCONFIG* cfg, SOCKET s) {
  if (!cfg) return -1;
  return Send(cfg, s, encp_EncodeMessage(kEncpLogo)) < 0 ? -1 : 0;
}

// A failed send is not reported here; AwaitAnswer goes on with its verdict regardless.
void encp_SendAck(ENCPCONFIG* cfg, SOCKET s) {
  if (cfg) Send(cfg, s, encp_EncodeMessage(kEncpAck));
}

void encp_ConfigClose(ENCPCONFIG* cfg, SOCKET* s) {
  // Removal comes before the close: once closed, the descriptor number can be given to another
  // socket, and the set would then act on a connection that is not its own.
  if (cfg && cfg->sockets && s && *s >= 0) cfg->sockets->Remove(*s);
  encp_ConfigClose(s);
}

// Knows nothing of a socket set, so a socket that was added to one needs the overload above.
// Resetting *s makes a second call do nothing.
void encp_ConfigClose(SOCKET* s) {
  if (!s || *s < 0) return;
  platform::ShutdownSocket(*s);
  close(*s);
  *s = INVALID_SOCKET;
}

// Clears the whole record first, the socket set and product type included, so a caller sets its
// own time-out or set after this call. The handlers are filled last: when a text is refused they
// stay null and encp_CallSlot rejects the record.
int encp_ConfigInitialise(ENCPCONFIG* cfg, const char* user, const char* password, const char* address,
                          unsigned short port, int reserved) {
  if (!cfg) return -1;
  std::memset(cfg, 0, sizeof *cfg);
  cfg->timeoutMs = kEncpDefaultTimeoutMs;
  // Null is refused, and so is a text that reaches its limit: the address may have up to 127
  // characters, user and password up to 15 each.
  if (!CopyLimited(cfg->address, address, 128)) return -1;
  if (!CopyLimited(cfg->user, user, 16)) return -1;
  if (!CopyLimited(cfg->password, password, 16)) return -1;
  cfg->port = port;
  for (int i = 0; i < kEncpHandlerSlots; ++i) cfg->handlers[i] = kSlots[i].handler;
  return 0;
}

int encp_CallSlot(ENCPCONFIG* cfg, int slot, void* record, int stream) {
  // The handler is taken from the record, not from kSlots, so a record that was never fully
  // initialised is caught by the null test.
  if (!cfg || slot < 0 || slot >= kEncpHandlerSlots || !cfg->handlers[slot]) return ENCP_CFG_ARGUMENT;
  return cfg->handlers[slot](cfg, record, stream);
}

const char* encp_SlotName(int slot) {
  return slot >= 0 && slot < kEncpHandlerSlots ? kSlots[slot].name : nullptr;
}

// Sets the text and hands the code back in one expression. The text replaces what a deeper call
// stored, so the code can come from a transaction while the text names the operation.
int encp_Fail(ENCPCONFIG* cfg, int code, std::string_view text) {
  if (cfg) SetError(cfg, text);
  return code;
}

// Gives each operation a connection of its own. The body runs only after a login, so the product
// type is known there. Logout follows even a failed body and its result is dropped, so r stays the
// body's. The close also runs after a failed connect, which may have left a socket open.
int encp_RunOperation(ENCPCONFIG* cfg, const std::function<int(SOCKET s)>& body) {
  if (!cfg) return ENCP_CFG_ARGUMENT;
  SOCKET s = INVALID_SOCKET;
  int r = encp_ConfigConnect(cfg, &s);
  if (r == 0) {
    r = encp_ConfigLogin(cfg, s);
    if (r == 0) {
      r = body(s);
      encp_ConfigLogout(cfg, s);
    }
  }
  encp_ConfigClose(cfg, &s);
  return r;
}

// Turns the product type from the login into the caller's variant. With {kEncpNotNamed, 0, 0, 0,
// 1}, type 2 gives variant 0 and type 4 gives 1. Types above 4 have no entry and count as
// kEncpNotNamed. A negative entry ends in ENCP_CFG_PRODUCT and leaves *variant unchanged.
int encp_SelectProduct(ENCPCONFIG* cfg, const int (&byType)[5], const char* refusal, int* variant) {
  if (!cfg || !variant) return ENCP_CFG_ARGUMENT;
  int v = cfg->productType <= 4 ? byType[cfg->productType] : kEncpNotNamed;
  // Only kEncpRefused writes a text, and only when the caller supplied one; otherwise errorText
  // keeps its earlier content.
  if (v == kEncpRefused && refusal) SetError(cfg, refusal);
  if (v < 0) return ENCP_CFG_PRODUCT;
  *variant = v;
  return 0;
}

int encp_GetText(ENCPCONFIG* cfg, SOCKET s, std::string_view path, std::string* text) {
  return encp_ConfigGet(cfg, s, text, path, "GETC");
}

// The length travels with the text, so the view needs no terminator.
int encp_SetText(ENCPCONFIG* cfg, SOCKET s, std::string_view path, std::string_view text) {
  return encp_ConfigSet(cfg, s, text.data(), text.size(), path, "SETC");
}

int encp_GetNameList(ENCPCONFIG* cfg, ENCPNAMELIST* out) {
  if (!cfg || !out) return ENCP_CFG_ARGUMENT;
  // Cleared before the connection is made, so a failed operation leaves a count of 0.
  std::memset(out, 0, sizeof *out);
  return encp_RunOperation(cfg, [&](SOCKET s) {
    std::string text;
    int r = encp_ConfigGet(cfg, s, &text, {}, "CLST");
    if (r) return r;
    char* save = nullptr;
    // strtok_r cuts the local text in place and treats a run of slashes as one, so "a//b/" gives
    // two names and no empty one. Names beyond kEncpMaxNames are dropped without an error.
    for (char* name = strtok_r(text.data(), "/", &save); name && out->count < kEncpMaxNames;
         name = strtok_r(nullptr, "/", &save)) {
      encp_CopyText(out->names[out->count++], sizeof out->names[0], name);
    }
    return 0;
  });
}
