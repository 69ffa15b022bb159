// The group's HTTP record streams and port query as pure parsers: first-generation video and
// audio headers, second-generation headers and their stream-information payloads, the GetNetwork
// and GetTime replies, the code tables, and the data-stream picture scan. Bytes in, values out;
// nothing here touches a socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

inline constexpr uint32_t kMaxRecordPayload = 2048000;
inline constexpr uint32_t kMaxAudioPayload = 100000;

// Markers in front of each record.
enum class DornMarker { Gen1Video, Gen1Audio, Gen2, Other };
DornMarker MarkerOf(std::span<const uint8_t, 4> bytes);

struct Gen1VideoHeader {
  int width = 0, height = 0;
  bool audioInfoFlag = false;  // bit 15 of the width word (models 90 and 91)
  int subType = 0;             // MPEG-4: 0 key, 1 third type, 2 predicted
  uint32_t seconds = 0;
  int milliseconds = 0;
  int timeZone = 0;  // minutes, signed 12 bits
  int audioInfoCode = 0;
  int frameType = 0;  // 1 MPEG-4, 2 JPEG
  int fps = 0;
  uint32_t length = 0;
  uint8_t eventByte = 0, talkByte = 0, mirror = 0, byte23 = 0;
};
// nullopt for a frame type other than 1 or 2, an MPEG-4 sub-type above 2 or a length above the cap.
std::optional<Gen1VideoHeader> ParseGen1VideoHeader(std::span<const uint8_t, 24> b);
// The frame kind of a header (2 key, 3 predicted, 4 third type).
uint32_t FrameKindOf(const Gen1VideoHeader& h);
// Height and width signs from the mirror byte: only when bits 0-5 count bits 6 and 7.
bool MirrorValid(uint8_t mirror);

struct Gen1AudioHeader {
  uint32_t seconds = 0;
  int milliseconds = 0;
  int codecCode = 0;
  int channelCode = 0;
  int bits = 0;
  int sampleRate = 0;
  uint32_t length = 0;
};
std::optional<Gen1AudioHeader> ParseGen1AudioHeader(std::span<const uint8_t, 16> b);

struct Gen2Header {
  int headerLength = 20;  // from the marker on
  int type = 0;
  uint32_t seconds = 0;
  int milliseconds = 0;
  uint32_t length = 0;
};
// nullopt when a fixed bit is wrong, the header length is below 20 or the length above the cap.
std::optional<Gen2Header> ParseGen2Header(std::span<const uint8_t, 16> b);

struct Gen2VideoInfo {
  int timeZone = 0;
  int maxClients = 0;
  int talkChannels = 0;
  bool mirrorWidth = false, mirrorHeight = false;
  int fps = 0;
  int codecCode = 0;
  int width = 0, height = 0;
};
Gen2VideoInfo ParseGen2VideoInfo(std::span<const uint8_t, 21> b);
struct Gen2AudioInfo {
  int timeZone = 0, maxClients = 0, talkChannels = 0;
  int codecCode = 0, channelCode = 0, bits = 0, rateCode = 0;
};
Gen2AudioInfo ParseGen2AudioInfo(std::span<const uint8_t, 21> b);
// The six port bytes of a digital I/O record (255: the port is absent).
std::array<uint8_t, 6> IoStateBytes(uint16_t v);

// The code tables of the stream formats; nullopt for codes the formats leave undefined.
std::optional<int> VideoCodecOfCode(int code);
std::optional<int> AudioCodecOfCode(int code);
std::optional<int> ChannelOfCode(int code);
std::optional<int> SampleRateOfCode(int code);

// A camera time as a FILETIME: 100-ns units since 1601 of the camera's local clock.
uint64_t CameraFileTime(uint32_t seconds, int milliseconds, int timeZoneMinutes);

// True when a JPEG picture starts with FF D8 and ends with FF D9.
bool IsWholeJpeg(std::span<const uint8_t> picture);
// The length of the picture without its 208-byte trailer (00 00 01 F8 at length - 212), or the
// whole length when there is none.
size_t WithoutTrailer(std::span<const uint8_t> payload);

// What GetNetwork.cgi says. Stream paths enter RTSP request lines: one longer than 63 characters
// or holding a blank, CR, LF or another control character is refused (left out).
struct NetworkReply {
  std::optional<int> videoPort, audioPort, rtspPort, talkPort;
  std::optional<std::string> live1, live2, gpp;
  bool hasLive2Key = false;
};
NetworkReply ParseNetworkReply(std::string_view text);
bool IsSafeStreamPath(std::string_view path);
// "Localtime=" seconds of a GetTime.cgi reply.
std::optional<int64_t> ParseLocaltime(std::string_view text);

// One step of the data-stream scan over what a type-2 camera sent so far.
struct DataScan {
  enum Kind { NeedMore, Drop, Picture } kind = NeedMore;
  size_t dropBytes = 0;     // Drop: bytes before the next FF D8
  size_t pictureBytes = 0;  // Picture: bytes up to and including FF D9
  size_t consumed = 0;      // Picture: bytes through the status block
  int resolutionCode = -1;  // Picture: the status block's code, -1 when outside 0 to 6
  std::array<uint8_t, 6> status{};
};
DataScan ScanDataStream(std::span<const uint8_t> data);
// Width and height of a data-stream resolution code 0-6.
std::optional<std::pair<int, int>> DataResolution(int code);
