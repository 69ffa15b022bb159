// STWEvent: connect methods, lookup, and the turning of connection messages into sink calls.
#include "stw_event.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/resolve.h"
#include "wrsftpctrl/wrsftpctrl.h"

namespace axevent {
namespace {

// Requests of the public methods, sent to the target's own thread.
constexpr UINT kMsgStartConnection = platform::WM_USER + 1;  // lParam: const Connect* (or 0: none)
constexpr UINT kMsgDisconnect = platform::WM_USER + 2;
constexpr UINT kMsgRelease = platform::WM_USER + 3;
constexpr UINT kMsgStatus = platform::WM_USER + 4;  // lParam: Status*

// The answers of kMsgDisconnect (an LRESULT of 0 means the target is gone).
constexpr platform::LRESULT kDisconnected = 1;
// Kept apart from 0 and kDisconnected; Disconnect() answers -1 for this value as it does for a
// target that is gone.
constexpr platform::LRESULT kNoConnection = 2;

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

LookupSetting DefaultLookupSetting() {
  // The address of a function in this module stands for the module itself. DirName's result has to
  // end in a separator, as the library name is appended to it directly.
  const std::string module = platform::ModulePathOf(reinterpret_cast<const void*>(&DefaultLookupSetting));
  LookupSetting s;
  s.library = platform::DirName(module) + "DllWrsFtpCtrl.so";
  s.server = platform::IniFile::ReadString(platform::ReplaceExtension(module, ".ini"), "Lookup", "Server", "");
  return s;
}

int16_t DisconnectCodeOfLoginRefusal(uint32_t code) {
  // The code is compared whole, not bit by bit: 4 gives 4, but 3 (1 and 2 together) falls to the
  // default and gives 7.
  switch (code) {
    case 1: return 2;
    case 2: return 3;
    case 4: return 4;
    case 8: return 5;
    case 16: return 6;
    default: return 7;
  }
}

// The length is 32 whatever the payload: bytes 0A FF give "0AFF" and 28 zeros, and bytes from the
// 17th on are ignored.
std::string SystemLogText(std::span<const uint8_t> payload) {
  std::string out;
  char hex[3];
  for (size_t i = 0; i < 16; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", i < payload.size() ? payload[i] : 0);
    out += hex;
  }
  return out;
}

STWEvent::STWEvent(ISTWEventEvents* sink, STWEventOptions options) : m_sink(sink), m_options(std::move(options)) {
  m_target = std::make_unique<platform::MessageTarget>(
      [this](UINT m, platform::WPARAM w, LPARAM l) { return OnMessage(m, w, l); });
  // A null m_target is the one sign of a failed start: Started() and the methods that send to the
  // target test it.
  if (!m_target->Handle()) m_target.reset();
}

STWEvent::~STWEvent() { Close(); }

void STWEvent::Destroy() { delete this; }

// The order matters: m_connection belongs to the target's thread, so it is released there by
// message while that thread still runs, and only then is the target ended. A second call finds
// m_target null and returns.
void STWEvent::Close() {
  if (!m_target) return;
  platform::SendMessage(m_target->Handle(), kMsgRelease, 0, 0);
  m_target->Destroy();
  m_target.reset();
  // The target's thread has ended: whatever its release did not reach goes here.
  m_connection.reset();
}

// Runs on the caller's thread and only reads m_options, so a slow lookup does not hold up the
// target's messages.
std::optional<std::string> STWEvent::Lookup(const char* mac) {
  platform::DynLib lib(m_options.lookup.library);
  auto get = lib.Function<decltype(&WRSGetAddress)>("WRSGetAddress");
  if (!get) {
    NETDEV_LOGW("axevent_ctl: lookup library %s not loaded", m_options.lookup.library.c_str());
    return std::nullopt;
  }
  // Room beyond what the library promises to write, and a NUL that is always there.
  char out[kWrsAddressBytes * 4] = {};
  if (get(m_options.lookup.server.c_str(), mac ? mac : "", "", out) != 0) return std::nullopt;
  out[sizeof out - 1] = '\0';
  return std::string(out);
}

// Without an address the message still goes out with lParam 0, which releases the current
// connection and yields -1. The handler reads c through a pointer to this stack frame, so the
// request must be sent and waited for, not posted.
int16_t STWEvent::StartConnection(std::optional<in_addr> address, int16_t port, const char* name, const char* pwd,
                                  int16_t type) {
  if (!m_target) return -1;
  Connect c{};
  if (address) {
    c.address = *address;
    // Ports above 32767 arrive as negative numbers and the cast restores them: -25536 becomes
    // 40000.
    c.port = static_cast<uint16_t>(port);
    c.user = Text(name);
    c.password = Text(pwd);
    c.type = static_cast<uint8_t>(type);
  }
  const platform::LRESULT r = platform::SendMessage(m_target->Handle(), kMsgStartConnection, 0,
                                                    address ? reinterpret_cast<LPARAM>(&c) : 0);
  return r == 1 ? 0 : -1;
}

int16_t STWEvent::ConnectEx(const char* addr, int16_t port, const char* name, const char* pwd, int16_t connecttype) {
  // Resolved before anything is sent, so the wait of up to resolveLimitMs is spent on the caller's
  // thread.
  const std::optional<in_addr> address = platform::ResolveIPv4(Text(addr), m_options.resolveLimitMs);
  return StartConnection(address, port, name, pwd, connecttype);
}

// Returns 0 on each path, so the result does not tell whether a connection was started. When the
// lookup fails, the current connection is left alone, whereas ConnectEx releases it when the name
// does not resolve.
int16_t STWEvent::ConnectMAC(const char* mac, int16_t port, const char* name, const char* pwd, int16_t connecttype) {
  const std::optional<std::string> text = Lookup(mac);
  in_addr a{};
  if (!text || ::inet_pton(AF_INET, text->c_str(), &a) != 1) {
    NETDEV_LOGI("axevent_ctl: no address for %s", mac ? mac : "");
    return 0;
  }
  StartConnection(a, port, name, pwd, connecttype);
  return 0;
}

// The lookup runs before the lock is taken. The pointer leads into m_macAddressText and holds
// until the next call replaces the text or the control is destroyed; a failed lookup gives an
// empty string.
const char* STWEvent::getMAC2IP(const char* mac) {
  const std::optional<std::string> text = Lookup(mac);
  std::lock_guard<std::mutex> g(m_textLock);
  m_macAddressText = text.value_or("");
  return m_macAddressText.c_str();
}

int16_t STWEvent::Disconnect() {
  if (!m_target) return -1;
  return platform::SendMessage(m_target->Handle(), kMsgDisconnect, 0, 0) == kDisconnected ? 0 : -1;
}

STWEvent::Status STWEvent::GetStatus() {
  Status s;
  if (m_target) platform::SendMessage(m_target->Handle(), kMsgStatus, 0, reinterpret_cast<LPARAM>(&s));
  return s;
}

// Requests, the timer and socket events come first, because their wParam is not a serial. What
// passes the IsCurrent test is a connection's result with its serial in wParam.
platform::LRESULT STWEvent::OnMessage(UINT message, platform::WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kMsgStartConnection: {
      // The previous connection is stopped and released before the new one starts.
      m_connection.reset();
      const Connect* c = reinterpret_cast<const Connect*>(lParam);
      if (!c) return 2;
      // Each connection gets a new serial, so a result that connection 1 left in the queue is
      // dropped once connection 2 is current.
      m_connection = std::make_unique<CEventConnection>(m_target->Handle(), m_nextSerial++, m_options.tickMs);
      if (!m_connection->ConnectWithAddress(c->address, c->port, c->user, c->password, c->type)) {
        m_connection.reset();
        return 2;
      }
      return 1;
    }
    case kMsgDisconnect:
      if (!m_connection) return kNoConnection;
      // The object stays in m_connection after the logout; the next start or the release removes
      // it.
      m_connection->Logout();
      return kDisconnected;
    case kMsgRelease:
      m_connection.reset();
      return 1;
    case kMsgStatus: {
      Status* s = reinterpret_cast<Status*>(lParam);
      if (m_connection) {
        s->connection = true;
        s->loggedIn = m_connection->LoggedIn();
        s->session = m_connection->Session();
        s->mac = m_connection->MacText();
      }
      return 1;
    }
    case platform::WM_TIMER:
      if (wParam == kTimerId && m_connection) m_connection->OnTimer();
      return 0;
    case kMsgCommandSocket:
      if (m_connection) m_connection->OnSocketEvent(static_cast<int>(wParam), lParam);
      return 0;
    default:
      break;
  }
  // The connection's results: only those of the current connection count.
  if (!IsCurrent(wParam)) return 0;
  // IsCurrent has shown that m_connection is not null. The sink runs on this thread and may call
  // ConnectEx, which replaces m_connection at once, so no case touches the connection after
  // calling the sink.
  switch (message) {
    case kMsgConnected:
      if (m_sink) m_sink->Connected();
      break;
    case kMsgDisconnected:
      if (m_sink) m_sink->Disconnected(1);
      break;
    case kMsgLoginRefused:
      if (m_sink) m_sink->Disconnected(DisconnectCodeOfLoginRefusal(static_cast<uint32_t>(lParam)));
      break;
    case kMsgRelay: {
      // Two bytes packed in one number: 0x0301 becomes ReceiveRelayOn(3, 1).
      const uint32_t v = static_cast<uint32_t>(lParam);
      if (m_sink) m_sink->ReceiveRelayOn(static_cast<int16_t>((v >> 8) & 0xFF), static_cast<int16_t>(v & 0xFF));
      break;
    }
    case kMsgEvent: {
      const auto p = m_connection->TakePayload();
      if (!p || !m_sink) break;
      auto byte = [&](size_t i) -> int16_t { return i < p->size() ? (*p)[i] : 0; };
      const int16_t start = byte(1) == 1 ? 1 : 0;
      // The high four bits of byte 0 choose the event, and numbers count from 1 for the sink.
      // Bytes 13 01 give ReceiveSensorOn(4, 1); bytes 20 00 05 give ReceiveMDOn(6, 0). An empty
      // payload reads as zeros and calls nothing.
      switch (byte(0) >> 4) {
        case 1: m_sink->ReceiveSensorOn(static_cast<int16_t>((byte(0) & 0x0F) + 1), start); break;
        case 2: m_sink->ReceiveMDOn(static_cast<int16_t>(byte(2) + 1), start); break;
        case 4: m_sink->ReceiveVLoss(static_cast<int16_t>(byte(2) + 1), start); break;
        default: break;
      }
      break;
    }
    case kMsgSystemLog: {
      const auto p = m_connection->TakePayload();
      if (!p || !m_sink) break;
      const std::string text = SystemLogText(*p);
      // The pointer is good only during the call, since text ends with this block; a sink that
      // needs it longer must copy it.
      m_sink->ReceiveSystemLog(text.c_str());
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace axevent
