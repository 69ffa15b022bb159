// The httpapi requests of TRUEN cameras and what their replies say, shared by truen_cam and the
// drivers that speak to the same family: identification from the system page, the digital
// input and output states, an output switched, the LAN search datagrams and the video page's
// size and frame-rate codes. Readers are pure; the requests go through the common CGI
// exchange and try the factory login once after a 401.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/cgi_exchange.h"
#include "common/driver_ini.h"
#include "platform/socket_set.h"
#include "platform/win_types.h"

namespace truen {

// The state tables hold this many inputs and outputs; a camera naming more is held to it.
inline constexpr int kMaxDioPorts = 8;

// ---- readers ----
// The number "<key>=%d" reads where key (without "=") first occurs; nullopt when it is not
// followed by "=" and digits.
std::optional<int> NumberOfKey(std::string_view reply, std::string_view key);
// What the system page says: the model text ("<model>(Primary)" from SYS_MODELNAME=Truen <model>,
// the model cut to 31 characters; without that key "TCAM Series" or "TCS-200" by SYS_ISIPCAM),
// the input and output counts (0 to kMaxDioPorts) and the video standard (0 when absent).
struct SystemPage {
  std::optional<std::string> model;
  int inputs = 0, outputs = 0;
  int standard = 0;
};
SystemPage ReadSystemPage(std::string_view reply);

// Input and output states of a GetState reply: "GIS_SENSOR<i>=%d" and "GIS_ALARM<i>=%d" for i from
// 1 to the counts (held to 0..kMaxDioPorts); a state that does not read keeps its value.
struct IoStates {
  int inputs[kMaxDioPorts] = {};
  int outputs[kMaxDioPorts] = {};
};
void ReadIoStates(std::string_view reply, int inputCount, int outputCount, IoStates* states);

// The video page's picture size and frame rate for the primary or the secondary stream, under the
// system page's standard (1: the 480-line sizes and the higher rates). size is nullopt without the
// resolution key; defaultSize is set for a code outside the table (or without a number), where
// the channel's stored size applies. fps is nullopt without the frame-rate key.
struct VideoPage {
  std::optional<std::pair<int, int>> size;
  bool defaultSize = false;
  std::optional<int> fps;
};
VideoPage ReadVideoPage(std::string_view reply, int standard, bool secondary);

// ---- the LAN search ----
inline constexpr uint16_t kSearchPort = 64988;
inline constexpr size_t kSearchReplySize = 96;
// The 24-byte request: 0x87345234 and 0x00000501 little-endian, then zeros.
std::array<uint8_t, 24> SearchRequest();
// A reply of exactly 96 bytes: the name from byte 70 (past "Truen ") up to its NUL within the
// datagram and the HTTP port at bytes 52 to 55. nullopt for any other size, a name holding
// "Xvision" (those answer to their own driver) or a port outside 1..65535.
struct SearchReply {
  std::string name;
  int port = 0;
};
std::optional<SearchReply> ReadSearchReply(std::span<const uint8_t> datagram);

// ---- requests ----
// request to target; after a 401 the same request once more with the fallback login.
netdev::CgiAnswer HttpapiGet(const netdev::CgiTarget& target, const netdev::DefaultLogin& fallback,
                               std::string_view request, size_t replySize, int waitMs, platform::SocketSet* sockets);

// Identification through the system page: S_OK with the page read (its model text set), E_FAIL
// when no connection or send, a second 401, any other status or no model text.
HRESULT ReadHttpapiModel(const netdev::CgiTarget& target, const netdev::DefaultLogin& fallback,
                         platform::SocketSet* sockets, SystemPage* page);
// "<brand> - <model text>" cut to the host's 64-byte field.
std::string HttpapiModelText(std::string_view brand, const std::string& model);

// The GetState request, as the cameras take it.
extern const char kGetStateRequest[];
// Polls the states into states; false (nothing changed) without a 200 answer.
bool ReadHttpapiIoState(const netdev::CgiTarget& target, const netdev::DefaultLogin& fallback, int inputCount,
                        int outputCount, platform::SocketSet* sockets, IoStates* states);
// Switches output index (from 0) to state: S_OK for a 200 answer, else E_FAIL.
HRESULT WriteHttpapiOutput(const netdev::CgiTarget& target, const netdev::DefaultLogin& fallback, int index,
                           int state, platform::SocketSet* sockets);

}  // namespace truen
