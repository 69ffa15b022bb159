// What sanyo_cam reads from its cameras, as pure functions: the session cookie of the language
// page, the model of the settings page, the discovery datagrams, the stream settings of the
// network and codec pages, and the I/O poll answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace sanyo {

// ---- session cookie ----
inline constexpr std::string_view kCookieMarker = "Set-Cookie: ";
// "NOBSESS=" and 32 characters.
inline constexpr size_t kCookieLength = 40;
struct SessionCookie {
  enum class State { kAbsent, kFound, kRefused } state = State::kAbsent;
  std::string text;  // kFound: the 40 characters
};
// The 40 characters after the first "Set-Cookie: ". kRefused when fewer follow or one of them is
// not a printable character other than a blank (a CR or LF would add header lines to every
// request that carries the cookie).
SessionCookie ParseSessionCookie(std::string_view reply);

// ---- identification ----
struct Identity {
  std::string model;              // without the "SANYO - " prefix
  std::optional<int> modelClass;  // set only by the pages that name their model
};
// The settings page (cam_set.cgi?status=1): the first matching marker row wins; nullopt for a
// page with "MODEL_AUDIO" but none of its known option sets.
std::optional<Identity> IdentifyModelPage(std::string_view page);
// The model class a host's model text selects: 1 for the HD models with several streams, 2 for
// the other HD models, 0 for the rest.
int ModelClassOfText(std::string_view model);
// The 0-based stream index of "(Stream<n>": n - 1, index 0 when no number can be read or it lies
// outside 1 to kStreamSlots; nullopt without "(Stream".
std::optional<int> StreamIndexOfText(std::string_view model);

// ---- discovery ----
inline constexpr size_t kDiscoveryBytes = 512;
inline constexpr uint16_t kDiscoveryPort = 10001;
inline constexpr uint16_t kDiscoveryReplyPort = 10000;
std::array<uint8_t, kDiscoveryBytes> DiscoveryRequest();
struct DiscoveryEntry {
  int httpPort = 0;
  std::string model;  // at most kDiscoveryModelChars characters
};
// The model text "SANYO - %s" must fit the host's 64 bytes.
inline constexpr size_t kDiscoveryModelChars = 55;
// nullopt for a datagram of another length than 512 bytes, or one whose length fields or model
// name reach past its end.
std::optional<DiscoveryEntry> ParseDiscoveryReply(std::span<const uint8_t> datagram);

// ---- stream settings ----
inline constexpr int kStreamSlots = 8;
struct StreamNames {
  int count = 0;
  std::array<std::string, kStreamSlots> jpeg, h264;
};
StreamNames DefaultStreamNames();
// The RTSP port of net.cgi (name="rtsp_port" value="<n>"); nullopt without the key or digits.
std::optional<int> RtspPortOfPage(std::string_view page);
// net.cgi's stream names: class 1 lists up to six streams ("STREAM <i></TD>" with j_stream<i> and
// h_stream<i>), each counted; class 2 names stream 1 only. A name that is empty, longer than 255
// characters or holds a blank or control character (it becomes an RTSP path) leaves the name
// as it was.
void ReadStreamNames(std::string_view page, int modelClass, StreamNames* names);
struct PictureFormat {
  std::optional<CODEC_TYPE> codec;
  std::optional<int> width, height;
};
// codec_stream.cgi of a class-1 camera for the 0-based stream index.
PictureFormat ReadCodecStreamPage(std::string_view page, int streamIndex);
// record_set.cgi: the size selected after "RECORD".
PictureFormat ReadRecordSetPage(std::string_view page);
struct H264ProtocolPage {
  bool keyFound = false;
  std::optional<int> width, height;
  std::optional<int> unicastPort;
  std::optional<bool> udp;  // the protocol option names "UDP(Unicast)"
};
// codec_stream.cgi?h264_protocol=1 of an older camera: the key "h264_resol" (codec 4) or
// "jpeg_resol" (any other codec, streamed as JPEG) selects the size; the unicast port is read when udpFlag is
// set.
H264ProtocolPage ReadH264ProtocolPage(std::string_view page, CODEC_TYPE codec, bool udpFlag);

// ---- digital I/O ----
struct IoState {
  std::array<int, 8> inputs{};
  std::array<int, 2> outputs{};
};
// liveimg.cgi?pol=1 from the reply's first byte: byte 32 the outputs (0 to 3, other values leave
// them), byte 33 the inputs (bit i input i). A shorter reply leaves what it does not reach.
void ApplyPollAnswer(std::span<const uint8_t> reply, IoState* state);

}  // namespace sanyo
