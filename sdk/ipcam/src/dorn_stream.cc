/*
 * Decodes a camera's stream headers, information blocks and text replies into plain values, and
 * cuts pictures out of a raw byte stream. MarkerOf tells from four bytes which generation and kind
 * of record follows, and the header parsers return nullopt when a length or fixed bit does not
 * fit. Codes left in the parsed structures are translated by the separate table functions.
 * ScanDataStream reports what to drop or consume, and the caller owns the buffer and removes those
 * bytes. No function keeps state between calls.
 */
#include "dorn_stream.h"

#include <algorithm>
#include <cstring>

#include "common/reply_readers.h"

namespace {

// Widening each byte before the shift keeps the arithmetic unsigned, and reading single bytes
// allows any alignment, which fields such as b[7] need. The bytes 34 12 give 0x1234.
uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// The decimal number right after key anywhere in text (digits only), bounded to int.
std::optional<long long> NumberAfter(std::string_view text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + key.size();
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  const size_t first = i;
  // Stopping after 12 digits keeps v far inside long long; further digits are ignored. Blanks
  // after the key are not skipped, so they count as no number.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 12; ++i) v = v * 10 + (text[i] - '0');
  if (i == first) return std::nullopt;
  return negative ? -v : v;
}

std::optional<int> PortAfter(std::string_view text, std::string_view key) {
  const auto v = NumberAfter(text, key);
  if (!v || *v < 0 || *v > 65535) return std::nullopt;
  return static_cast<int>(*v);
}

// The text after key up to "<br>"; nullopt without either, or when the path is not safe.
std::optional<std::string> PathAfter(std::string_view text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + key.size();
  const size_t end = text.find("<br>", from);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view path = text.substr(from, end - from);
  // A path that IsSafeStreamPath refuses is reported just like an absent one; hasLive2Key in
  // ParseNetworkReply preserves the difference for the second path.
  if (!IsSafeStreamPath(path)) return std::nullopt;
  return std::string(path);
}

}  // namespace

DornMarker MarkerOf(std::span<const uint8_t, 4> b) {
  const std::string_view m(reinterpret_cast<const char*>(b.data()), 4);
  if (m == "DORN") return DornMarker::Gen1Video;
  if (m == "DTAD") return DornMarker::Gen1Audio;
  if (m == "3297") return DornMarker::Gen2;
  return DornMarker::Other;
}

std::optional<Gen1VideoHeader> ParseGen1VideoHeader(std::span<const uint8_t, 24> b) {
  Gen1VideoHeader h;
  const uint32_t w = Le16(&b[0]), hh = Le16(&b[2]), tz = Le16(&b[10]);
  // Size words carry the value in their low 12 bits and flags or codes above: 0x8280 gives width
  // 640 with the audio flag set.
  h.width = static_cast<int>(w & 0xFFF);
  h.audioInfoFlag = (w & 0x8000) != 0;
  h.height = static_cast<int>(hh & 0xFFF);
  h.subType = static_cast<int>(hh >> 12);
  h.seconds = Le32(&b[4]);
  h.milliseconds = static_cast<int>(Le16(&b[8]));
  const int zone = static_cast<int>(tz & 0xFFF);
  // The zone is a signed 12-bit number: 0xFC4 is 4036, and 4036 - 4096 gives -60.
  h.timeZone = zone >= 0x800 ? zone - 0x1000 : zone;
  h.audioInfoCode = static_cast<int>(tz >> 12);
  // One byte holds both: 0xF1 is frame type 1 in the low three bits and 30 fps in the upper five.
  h.frameType = b[13] & 7;
  h.fps = b[13] >> 3;
  h.length = Le32(&b[14]);
  h.eventByte = b[18];
  h.talkByte = b[20];
  h.mirror = b[21];
  h.byte23 = b[23];
  if (h.frameType != 1 && h.frameType != 2) return std::nullopt;
  // The sub type is checked for frame type 1 alone, because FrameKindOf ignores it for type 2. Sub
  // types 0, 1 and 2 become kinds 2, 4 and 3 there.
  if (h.frameType == 1 && h.subType > 2) return std::nullopt;
  if (h.length > kMaxRecordPayload) return std::nullopt;
  return h;
}

uint32_t FrameKindOf(const Gen1VideoHeader& h) {
  if (h.frameType == 2) return 2;
  return h.subType == 0 ? 2 : h.subType == 1 ? 4 : 3;
}

bool MirrorValid(uint8_t mirror) {
  // The low six bits must repeat how many of the top two are set: 0xC2 and 0x41 pass, 0x80 does
  // not.
  const int count = ((mirror >> 6) & 1) + ((mirror >> 7) & 1);
  return (mirror & 0x3F) == count;
}

std::optional<Gen1AudioHeader> ParseGen1AudioHeader(std::span<const uint8_t, 16> b) {
  Gen1AudioHeader h;
  h.seconds = Le32(&b[0]);
  const uint32_t ms = Le16(&b[4]);
  h.milliseconds = static_cast<int>(ms & 0xFFF);
  h.codecCode = static_cast<int>(ms >> 12);
  h.channelCode = b[6] & 3;
  h.bits = b[6] >> 2;
  h.sampleRate = static_cast<int>(Le16(&b[7]));
  h.length = Le32(&b[9]);
  if (h.length > kMaxAudioPayload) return std::nullopt;
  return h;
}

std::optional<Gen2Header> ParseGen2Header(std::span<const uint8_t, 16> b) {
  Gen2Header h;
  h.headerLength = b[0];
  h.type = b[1];
  const uint32_t time = Le32(&b[2]);
  const uint32_t length = Le32(&b[8]);
  // These bits are fixed at 1 between the packed values. A header read at a wrong position is
  // likely to fail here before its length is used.
  if (!(time & 1) || !(time & (1u << 14)) || !(time & (1u << 31))) return std::nullopt;
  if (!(length & 1) || !(length & (1u << 31))) return std::nullopt;
  if (!(Le16(&b[12]) & 0x8000) || !(Le16(&b[14]) & 0x8000)) return std::nullopt;
  h.milliseconds = static_cast<int>((time >> 1) & 0x3FF);
  // The seconds are split: their upper 16 bits sit in bits 15 to 30 of the time word, their lower
  // 16 in bytes 6 and 7. The mask removes the fixed bit 31.
  h.seconds = ((time >> 15) & 0xFFFF) << 16 | Le16(&b[6]);
  h.length = (length >> 1) & 0xFFFFFF;
  if (h.headerLength < 20 || h.length > kMaxRecordPayload) return std::nullopt;
  return h;
}

Gen2VideoInfo ParseGen2VideoInfo(std::span<const uint8_t, 21> b) {
  Gen2VideoInfo i;
  i.timeZone = static_cast<int16_t>(Le16(&b[7]));
  i.maxClients = b[9] & 0x7F;
  // Bits 9 to 16 hold the frame rate, 17 and 18 the mirror flags, and 19 to 26 the talk channels.
  // ParseGen2AudioInfo finds the talk channels at the same place.
  const uint32_t word = Le32(&b[14]);
  i.talkChannels = static_cast<int>((word >> 19) & 0xFF);
  i.mirrorWidth = (word >> 18) & 1;
  i.mirrorHeight = (word >> 17) & 1;
  i.fps = static_cast<int>((word >> 9) & 0xFF);
  i.codecCode = b[6] & 0xF;
  i.width = static_cast<int>(Le16(&b[10]));
  i.height = static_cast<int>(Le16(&b[12]));
  return i;
}

Gen2AudioInfo ParseGen2AudioInfo(std::span<const uint8_t, 21> b) {
  Gen2AudioInfo i;
  i.timeZone = static_cast<int16_t>(Le16(&b[7]));
  i.maxClients = b[9] & 0x7F;
  i.talkChannels = static_cast<int>((Le32(&b[14]) >> 19) & 0xFF);
  i.codecCode = b[18];
  i.channelCode = b[19] & 3;
  i.bits = b[19] >> 2;
  i.rateCode = b[20] & 0x7F;
  return i;
}

std::array<uint8_t, 6> IoStateBytes(uint16_t v) {
  // Each port has a presence bit and, two places higher, a state bit; an absent port gives 255.
  // For v = 0x0005 the result is 1 followed by five times 255.
  auto port = [v](int present, int state) -> uint8_t {
    return (v >> present) & 1 ? static_cast<uint8_t>((v >> state) & 1) : 255;
  };
  return {port(0, 2), port(1, 3), port(4, 6), port(5, 7), port(8, 10), port(9, 11)};
}

std::optional<int> VideoCodecOfCode(int code) {
  // A 0 in the table is a returned value, distinct from the nullopt for a code outside it: code 1
  // gives 4, code 2 gives 0, code 5 gives nullopt.
  static constexpr int kCodecs[] = {0, 4, 0, 5, 0};
  if (code < 0 || code >= static_cast<int>(std::size(kCodecs))) return std::nullopt;
  return kCodecs[code];
}
std::optional<int> AudioCodecOfCode(int code) {
  static constexpr int kCodecs[] = {0, 0, 0, 5, 5, 6};
  if (code < 0 || code >= static_cast<int>(std::size(kCodecs))) return std::nullopt;
  return kCodecs[code];
}
std::optional<int> ChannelOfCode(int code) {
  static constexpr int kChannels[] = {0, 0, 1};
  if (code < 0 || code >= static_cast<int>(std::size(kChannels))) return std::nullopt;
  return kChannels[code];
}
std::optional<int> SampleRateOfCode(int code) {
  static constexpr int kRates[] = {8000, 16000, 22050, 32000, 44100, 48000};
  if (code < 0 || code >= static_cast<int>(std::size(kRates))) return std::nullopt;
  return kRates[code];
}

uint64_t CameraFileTime(uint32_t seconds, int milliseconds, int timeZoneMinutes) {
  // 194074560 is the number of minutes from 1601-01-01 to 1970-01-01, the start of Windows file
  // times. The zone is subtracted, so +60 makes the result one hour earlier. The last step turns
  // milliseconds into units of 100 ns.
  const int64_t minutes = 194074560 - static_cast<int64_t>(timeZoneMinutes);
  const int64_t ms = (static_cast<int64_t>(seconds) + minutes * 60) * 1000 + milliseconds;
  return static_cast<uint64_t>(ms) * 10000;
}

bool IsWholeJpeg(std::span<const uint8_t> p) {
  // Requiring four bytes keeps the start and end markers from overlapping and the indexes in
  // range.
  return p.size() >= 4 && p[0] == 0xFF && p[1] == 0xD8 && p[p.size() - 2] == 0xFF && p[p.size() - 1] == 0xD9;
}

size_t WithoutTrailer(std::span<const uint8_t> p) {
  if (p.size() <= 212) return p.size();
  const size_t at = p.size() - 212;
  // The size returned still includes the four marker bytes: with the marker at 788 of 1000 bytes,
  // 792 remain.
  if (p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1 && p[at + 3] == 0xF8) return p.size() - 208;
  return p.size();
}

bool IsSafeStreamPath(std::string_view path) {
  if (path.size() > 63) return false;
  return std::none_of(path.begin(), path.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // refused as control characters. An empty path passes.
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

NetworkReply ParseNetworkReply(std::string_view text) {
  NetworkReply r;
  r.videoPort = PortAfter(text, "Video_Port=");
  r.audioPort = PortAfter(text, "Audio_Port=");
  // A valid Audio_I2P_Port takes precedence over Audio_Port; a missing or out-of-range one leaves
  // the earlier result.
  if (auto i2p = PortAfter(text, "Audio_I2P_Port=")) r.audioPort = i2p;
  r.rtspPort = PortAfter(text, "Rtsp_Port=");
  if (!netdev::ValueAfter(text, "Rtsp_Port=")) r.rtspPort = PortAfter(text, "RTSP_Port=");
  r.talkPort = PortAfter(text, "Audio_P2I_Port=");
  r.live1 = PathAfter(text, "Path_Live1=");
  r.live2 = PathAfter(text, "Path_Live2=");
  r.gpp = PathAfter(text, "Path_3GPP=");
  r.hasLive2Key = netdev::ValueAfter(text, "Path_Live2=").has_value();
  return r;
}

std::optional<int64_t> ParseLocaltime(std::string_view text) {
  const auto v = NumberAfter(text, "Localtime=");
  if (!v) return std::nullopt;
  return *v;
}

// Meant to be called again as the buffer changes: first it drops what precedes a picture, then it
// waits for the picture's end and the status block, and then it reports both together. Returning s
// untouched means more bytes are needed.
DataScan ScanDataStream(std::span<const uint8_t> d) {
  DataScan s;
  size_t soi = std::string_view::npos;
  for (size_t i = 0; i + 1 < d.size(); ++i) {
    if (d[i] == 0xFF && d[i + 1] == 0xD8) {
      soi = i;
      break;
    }
  }
  if (soi == std::string_view::npos) {
    // Keep a last FF: it may begin the next picture's FF D8.
    const size_t keep = !d.empty() && d.back() == 0xFF ? 1 : 0;
    if (d.size() > keep) {
      s.kind = DataScan::Drop;
      s.dropBytes = d.size() - keep;
    }
    return s;
  }
  if (soi > 0) {
    s.kind = DataScan::Drop;
    s.dropBytes = soi;
    return s;
  }
  size_t eoi = 0;
  for (size_t i = 2; i + 1 < d.size(); ++i) {
    if (d[i] == 0xFF && d[i + 1] == 0xD9) {
      eoi = i + 2;
      break;
    }
  }
  if (!eoi) return s;
  const std::string_view rest(reinterpret_cast<const char*>(d.data()) + eoi, d.size() - eoi);
  const size_t p = rest.find("plai");
  if (p == std::string_view::npos) return s;
  const size_t pAt = eoi + p;
  // The status block lies 9 to 91 bytes from the "p": it is read once all of it is in.
  if (d.size() - pAt < 91) return s;
  const uint8_t* block = d.data() + pAt + 9;
  s.kind = DataScan::Picture;
  s.pictureBytes = eoi;
  // Counts from the buffer's start through picture, text and the 82-byte block. With "plai" at
  // 5040, 5131 bytes are consumed, though the picture itself may end at 5000.
  s.consumed = pAt + 9 + 82;
  // A code above 6 becomes -1, for which DataResolution returns nullopt. Code 4 is accepted but
  // gives the size 0 by 0, so callers have to expect that.
  s.resolutionCode = block[21] <= 6 ? block[21] : -1;
  std::memcpy(s.status.data(), block + 60, 6);
  return s;
}

std::optional<std::pair<int, int>> DataResolution(int code) {
  static constexpr std::pair<int, int> kSizes[] = {{176, 144}, {352, 288}, {320, 240}, {640, 480},
                                                   {0, 0},     {160, 120}, {704, 576}};
  if (code < 0 || code >= static_cast<int>(std::size(kSizes))) return std::nullopt;
  return kSizes[code];
}
