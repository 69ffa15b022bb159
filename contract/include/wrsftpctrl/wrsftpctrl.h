// The MAC address lookup library DllWrsFtpCtrl.so that axevent_ctl loads from its own folder: it
// asks a lookup server for the address a recorder with a given MAC address has now.
#pragma once

#define WRSFTPCTRL_API extern "C" __attribute__((visibility("default")))

// Room the caller gives for the answer: a dotted IPv4 address and its NUL.
inline constexpr int kWrsAddressBytes = 16;

// server: the lookup server's address; mac: "XX:XX:XX:XX:XX:XX"; extra: "" (reserved). On success
// (0) out holds the NUL-terminated dotted address (at most kWrsAddressBytes bytes written);
// any other result leaves out as an empty text.
WRSFTPCTRL_API int WRSGetAddress(const char* server, const char* mac, const char* extra, char* out);
