// The pure parts of the library's RTSP client: reply headers, the SDP of a DESCRIBE reply, RTP and
// interleaved packet headers, the receiver reports, and the cutting of MPEG-4 units and JPEG
// pictures out of the assembled payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Widths of the record's texts the replies fill.
inline constexpr size_t kRtspSessionWidth = 32;
inline constexpr size_t kRtspControlWidth = 64;

bool RtspReplyOk(std::string_view header);
// "Session: <id>[;...]": the identifier; nullopt without one or when it is longer than 31.
std::optional<std::string> RtspSessionOf(std::string_view header);
// "server_port=<n>[-<m>]": n when it is a port number.
std::optional<int> RtspServerPortOf(std::string_view header);

struct SdpTrack {
  int payloadType = -1;
  std::optional<int> codec;  // the stream-information codec word, when the payload names one
  int clockRate = 8000;
  int channelCode = 0;
  std::string control;
};
struct SdpSummary {
  std::optional<SdpTrack> video, audio;
};
// The video and audio sections of an SDP. nullopt when the video section or its control is
// missing, or when a control is longer than 63 characters or holds a blank or control character.
std::optional<SdpSummary> ParseSdp(std::string_view sdp);

struct RtpHeader {
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t ssrc = 0;
  size_t payloadOffset = 12;  // after the CSRC words
};
// nullopt when the packet is shorter than 12 bytes plus its CSRC words.
std::optional<RtpHeader> ParseRtpHeader(std::span<const uint8_t> packet);

// The UDP receiver report: 81 C9 00 07 and 28 bytes FF.
std::vector<uint8_t> UdpReceiverReport();
// The interleaved answer to the camera's RTCP on channel 1. The host name is cut so the block
// length fits its one length byte.
std::vector<uint8_t> InterleavedReceiverReport(uint32_t ssrc1, uint32_t ssrc0, std::string_view hostName);
inline constexpr size_t kRtcpHostNameMax = 209;

// One unit cut from assembled MPEG-4 payload.
struct Mpeg4Cut {
  enum Kind { NeedMore, Unit } kind = NeedMore;
  size_t dropBefore = 0;  // bytes before the first start code
  size_t length = 0;      // unit bytes after dropBefore
  uint32_t frameKind = 0;  // 2 with configuration, 3 a VOP alone
  bool hasConfig = false;
};
Mpeg4Cut CutMpeg4Unit(std::span<const uint8_t> data);
// The bytes from 00 00 01 B0 up to the first 00 00 01 B3 (or the end), at most 128.
std::vector<uint8_t> Mpeg4ConfigOf(std::span<const uint8_t> unit);

struct JpegCut {
  enum Kind { NeedMore, Drop, Picture } kind = NeedMore;
  size_t bytes = 0;  // Drop: bytes to drop; Picture: the picture's length from the start
};
JpegCut CutJpegPicture(std::span<const uint8_t> data);
