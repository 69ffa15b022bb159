// The encp configuration client: one TCP transaction per operation (connect, log in, get or set a
// configuration text, log out, close), the record's initialisation and handler table, and the
// frame every class operation runs in.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "encp/encp_types.h"

// Sockets of these functions are plain descriptors; INVALID_SOCKET means "none". The functions run
// on the caller's thread and block at most cfg->timeoutMs per connect and per wait for an answer.
// Every failure writes its text into cfg->errorText, cut to the field; successes leave it alone.

// Resolves cfg->address (written back in dotted form), creates the socket (stored in *s before the
// connect) and connects, the name lookup and the connect within one time-out. 0; -2 on time-out
// (of either); -3 on any other failure. The caller ends the exchange with encp_ConfigClose
// whatever the result.
int encp_ConfigConnect(ENCPCONFIG* cfg, SOCKET* s);
// Sends "LOGI" and waits for "LSUC" (productType stored, 0), "LFAI" "AUTH" (-4) or "OVMX" (-5),
// answering "DOST" with "ACK_". -1, -2 or -3 on receive failures ("Login Fail").
int encp_ConfigLogin(ENCPCONFIG* cfg, SOCKET s);
// Sends the request ("GETC" with path, or "CLST") and waits for its answer. 0 with the answer's text
// in *text; -4, -5, -6 refused; -1, -2, -3 receive failures; a negative send result when the request
// could not go out (the connection is then already shut down).
int encp_ConfigGet(ENCPCONFIG* cfg, SOCKET s, std::string* text, std::string_view path,
                   const char* command);
// Sends data with "SETC" (after the path block), "DATE" or "PASS" and waits for the answer. 0;
// -4, -5, -6 refused; -1, -2, -3 receive failures; the negative send result when the request could
// not go out ("Set Config Fail:send Control fail\n", connection shut down).
int encp_ConfigSet(ENCPCONFIG* cfg, SOCKET s, const void* data, size_t length, std::string_view path,
                   const char* command);
// Sends "GETC" (with path), "CLST" or "RSYS" alone. The bytes sent, or -1 (no socket, an unknown
// command, or the send failed).
int encp_SendGetRequest(ENCPCONFIG* cfg, SOCKET s, std::string_view path, const char* command);
// Sends "LOGO". 0, or -1 when the send failed.
int encp_ConfigLogout(ENCPCONFIG* cfg, SOCKET s);
// Sends "ACK_"; the result is not checked.
void encp_SendAck(ENCPCONFIG* cfg, SOCKET s);
// Shuts the connection down both ways and closes it; *s becomes INVALID_SOCKET. Nothing for none.
void encp_ConfigClose(SOCKET* s);
// The same for a socket encp_ConfigConnect opened for cfg: it also leaves cfg's socket set.
void encp_ConfigClose(ENCPCONFIG* cfg, SOCKET* s);

// Clears the record, then copies address (fewer than 128 characters), user and password (fewer
// than 16 each) and the port, sets the time-out to 7000 ms and fills the handler table. -1 for a
// null record, a null or too long text (the fields copied before it stay); 0 otherwise. reserved is
// not used.
int encp_ConfigInitialise(ENCPCONFIG* cfg, const char* user, const char* password, const char* address,
                          unsigned short port, int reserved);

// Calls the handler of slot with the class record (and the stream number for the stream slots).
// -7 for a null record or a slot outside 0 to 61.
int encp_CallSlot(ENCPCONFIG* cfg, int slot, void* record, int stream = 0);
// The operation name of a slot ("getNetworkSetting" ..., "unsupported"); nullptr outside 0 to 61.
const char* encp_SlotName(int slot);

// Slot 23: the device's name list (count and up to 20 names of up to 31 characters, longer names
// cut, names after the 20th dropped). Connects, logs in, gets "CLST", logs out and closes; the
// result of the first failing step, else 0. -7 for a null output.
int encp_GetNameList(ENCPCONFIG* cfg, ENCPNAMELIST* out);

// The frame of every class operation: connect, log in, body (with the socket; it reads and writes
// the class's texts and returns 0 or a negative code), log out, close. A failed connect or login
// closes and returns its code without running body. A product type the class refuses or does not
// name: body writes the class's message, where it has one, and returns -8.
int encp_RunOperation(ENCPCONFIG* cfg, const std::function<int(SOCKET s)>& body);
// Step 4 of the frame: what a class reads and writes for cfg->productType. byType[t] (types 0 to 4;
// 0 only matters to classes that treat an unreported type like another) is the class's variant,
// kEncpRefused or kEncpNotNamed. 0 with *variant set; -8 for a refused type (refusal, when not null,
// goes into the error text) and for a type the class does not name or above 4 (no text).
inline constexpr int kEncpRefused = -1;
inline constexpr int kEncpNotNamed = -2;
int encp_SelectProduct(ENCPCONFIG* cfg, const int (&byType)[5], const char* refusal, int* variant);
// encp_ConfigGet with "GETC".
int encp_GetText(ENCPCONFIG* cfg, SOCKET s, std::string_view path, std::string* text);
// encp_ConfigSet with "SETC".
int encp_SetText(ENCPCONFIG* cfg, SOCKET s, std::string_view path, std::string_view text);
// Writes text (cut to the field) into cfg->errorText and returns code.
int encp_Fail(ENCPCONFIG* cfg, int code, std::string_view text);

// Binds a typed class operation into a table slot: encp_Slot<&getOSDSetting> calls it with the
// record cast to its type. Stream operations take the stream number as their third argument.
template <auto F>
struct EncpSlotAdapter;
template <typename R, int (*F)(ENCPCONFIG*, R*)>
struct EncpSlotAdapter<F> {
  static int Call(ENCPCONFIG* cfg, void* rec, int) { return F(cfg, static_cast<R*>(rec)); }
};
template <typename R, int (*F)(ENCPCONFIG*, R*, int)>
struct EncpSlotAdapter<F> {
  static int Call(ENCPCONFIG* cfg, void* rec, int stream) { return F(cfg, static_cast<R*>(rec), stream); }
};
template <auto F>
inline constexpr ENCPHANDLER encp_Slot = &EncpSlotAdapter<F>::Call;
