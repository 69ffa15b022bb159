/*
 * Turns a camera's URL and login into the URL to open, and maps FFmpeg errors, codec ids, decoder
 * configurations, G.711 samples and time stamps onto the forms the host's callbacks use. When
 * connecting, the session builds the URL first, logs only its redacted form, and turns a failure
 * into a status code. Once streams are known, their codecs are looked up and their parameter sets
 * converted. For each frame handed on, a time is scaled to 100-ns units and then placed on the
 * client's clock. Only that clock keeps state between calls, and it needs a Reset before a
 * connection's first Stamp.
 */
#include "rtsp_helpers.h"

#include <array>
#include <cerrno>
#include <cmath>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace rtsp_client {
namespace {

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Only `s` is folded to lower case, so `prefix` must be given in lower case or it cannot match.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Splits "scheme://authority/rest" at the authority; false without "://".
struct UrlParts {
  std::string_view scheme;     // with "://"
  std::string_view authority;  // userinfo@host:port
  std::string_view rest;       // from the first '/', '?' or '#'
};

bool SplitUrl(std::string_view url, UrlParts& out) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  out.scheme = url.substr(0, sep + 3);
  std::string_view after = url.substr(sep + 3);
  size_t end = after.find_first_of("/?#");
  if (end == std::string_view::npos) end = after.size();
  out.authority = after.substr(0, end);
  out.rest = after.substr(end);
  return true;
}

// The host and port part of an authority (after the last '@').
std::string_view HostPort(std::string_view authority) {
  // Searching from the end keeps an unencoded '@' in a password within the login: "u:p@ss@cam"
  // gives "cam".
  size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

bool HasPort(std::string_view hostPort) {
  // Colons inside the brackets belong to an IPv6 address: "[::1]" has no port, "[::1]:554" has
  // one.
  if (!hostPort.empty() && hostPort.front() == '[') {
    size_t close = hostPort.find(']');
    return close != std::string_view::npos && close + 1 < hostPort.size() && hostPort[close + 1] == ':';
  }
  return hostPort.find(':') != std::string_view::npos;
}

struct CodecRow {
  AVCodecID id;
  CODEC_TYPE codec;
};

constexpr CodecRow kVideoCodecs[] = {
    {AV_CODEC_ID_H264, CODEC_H264},   {AV_CODEC_ID_HEVC, CODEC_H265}, {AV_CODEC_ID_MPEG4, CODEC_MPEG4},
    {AV_CODEC_ID_MJPEG, CODEC_MJPEG}, {AV_CODEC_ID_H263, CODEC_H263}, {AV_CODEC_ID_H263P, CODEC_H263},
};

// A-law is delivered converted to mu-law, so both G.711 laws carry the mu-law number.
constexpr CodecRow kAudioCodecs[] = {
    {AV_CODEC_ID_AAC, CODEC_AUDIO_AAC},           {AV_CODEC_ID_PCM_MULAW, CODEC_AUDIO_G711U},
    {AV_CODEC_ID_PCM_ALAW, CODEC_AUDIO_G711U},    {AV_CODEC_ID_ADPCM_G726, CODEC_AUDIO_G726},
    {AV_CODEC_ID_ADPCM_G726LE, CODEC_AUDIO_G726}, {AV_CODEC_ID_PCM_S16BE, CODEC_AUDIO_PCM},
};

// The session tests the result as a truth value when it picks streams, so CODEC_UNKNOWN has to
// stay zero for unlisted codecs to be passed over.
template <size_t N>
CODEC_TYPE Lookup(const CodecRow (&table)[N], AVCodecID id) {
  for (const CodecRow& row : table)
    if (row.id == id) return row.codec;
  return CODEC_UNKNOWN;
}

void AppendNal(std::vector<uint8_t>& out, std::span<const uint8_t> nal) {
  static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), nal.begin(), nal.end());
}

// Reads `count` NAL units each behind a 16-bit big-endian length at `pos`; false past the end.
bool ReadLengthPrefixedNals(std::span<const uint8_t> in, size_t& pos, unsigned count,
                            std::vector<uint8_t>& out) {
  // `pos` moves on past each unit, so the caller can go on with whatever follows the list. After a
  // failure `out` may hold the units read so far, which is why the callers then return an empty
  // vector.
  for (unsigned i = 0; i < count; ++i) {
    if (pos + 2 > in.size()) return false;
    size_t len = (size_t{in[pos]} << 8) | in[pos + 1];
    pos += 2;
    if (len == 0 || pos + len > in.size()) return false;
    AppendNal(out, in.subspan(pos, len));
    pos += len;
  }
  return true;
}

std::vector<uint8_t> AvccToAnnexB(std::span<const uint8_t> in) {
  // version, profile, compatibility, level, lengthSizeMinusOne, numOfSequenceParameterSets
  if (in.size() < 7) return {};
  std::vector<uint8_t> out;
  size_t pos = 6;
  // The low five bits of byte 5 are the SPS count: 0xE1 means one. The PPS count is a whole byte
  // right after the last SPS, and anything behind the PPS list is ignored.
  if (!ReadLengthPrefixedNals(in, pos, in[5] & 0x1F, out)) return {};
  if (pos >= in.size()) return {};
  unsigned pps = in[pos++];
  if (!ReadLengthPrefixedNals(in, pos, pps, out)) return {};
  return out;
}

std::vector<uint8_t> HvccToAnnexB(std::span<const uint8_t> in) {
  // 22 bytes of profile and format fields, then numOfArrays.
  if (in.size() < 23) return {};
  std::vector<uint8_t> out;
  size_t pos = 23;
  for (unsigned a = 0; a < in[22]; ++a) {
    if (pos + 3 > in.size()) return {};
    // Each array starts with a NAL type byte, skipped here because the units carry their own type,
    // and then a 16-bit unit count.
    unsigned count = (unsigned{in[pos + 1]} << 8) | in[pos + 2];
    pos += 3;
    if (!ReadLengthPrefixedNals(in, pos, count, out)) return {};
  }
  return out;
}

// Works on 14-bit magnitudes. For 1000: 1000 >> 2 is 250, plus 33 is 283, which falls in segment
// 3; 283 >> 4 leaves mantissa 1, and 0x31 ^ 0xFF gives 0xCE.
constexpr uint8_t LinearToUlawImpl(int16_t pcm) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 8159;
  constexpr int kSegEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int value = pcm >> 2;
  int mask = 0xFF;
  if (value < 0) {
    value = -value;
    mask = 0x7F;
  }
  if (value > kClip) value = kClip;
  value += kBias >> 2;
  int seg = 0;
  while (seg < 8 && value > kSegEnd[seg]) ++seg;
  // Reached at full scale: the clipped 8159 plus 33 is 8192, one past the last segment end. The
  // result is 0x80 for positive and 0x00 for negative samples.
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((value >> (seg + 1)) & 0xF)) ^ mask);
}

// The XOR undoes A-law's inversion of alternate bits, and a set top bit then means positive. 0xD5
// becomes 0x80: segment 0, mantissa 0, so the value is 8, the middle of the smallest step.
constexpr int16_t AlawToLinearImpl(uint8_t a) {
  int v = a ^ 0x55;
  int t = (v & 0x0F) << 4;
  int seg = (v & 0x70) >> 4;
  if (seg == 0)
    t += 8;
  else
    t = (t + 0x108) << (seg - 1);
  return static_cast<int16_t>((v & 0x80) ? t : -t);
}

constexpr std::array<uint8_t, 256> MakeAlawToUlaw() {
  std::array<uint8_t, 256> table{};
  // The index is an int because a uint8_t would wrap at 255 and never end the loop.
  for (int a = 0; a < 256; ++a) table[a] = LinearToUlawImpl(AlawToLinearImpl(static_cast<uint8_t>(a)));
  return table;
}

constexpr std::array<uint8_t, 256> kAlawToUlaw = MakeAlawToUlaw();

}  // namespace

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c)) {
      out.push_back(c);
    } else {
      // Where char is signed, a byte above 0x7F would be negative and index outside kHex, hence
      // the cast.
      auto b = static_cast<uint8_t>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

std::optional<std::string> BuildStreamUrl(std::string_view url, std::string_view user,
                                          std::string_view password, int transport, int httpPort) {
  for (char c : url) {
    auto b = static_cast<uint8_t>(c);
    if (b <= 0x20 || b >= 0x7F) return std::nullopt;
  }
  if (!StartsWithNoCase(url, "rtsp://") && !StartsWithNoCase(url, "rtsps://")) return std::nullopt;
  UrlParts parts;
  if (!SplitUrl(url, parts)) return std::nullopt;
  std::string_view hostPort = HostPort(parts.authority);
  if (hostPort.empty() || hostPort.front() == ':') return std::nullopt;

  std::string out(parts.scheme);
  // Encoding keeps '@', ':' or '/' in a login from shifting where the host begins: user "a" with
  // password "p@1" gives "a:p%401@". Without a user the password argument is ignored.
  if (!user.empty()) {
    out += PercentEncode(user);
    out += ':';
    out += PercentEncode(password);
    out += '@';
    out += hostPort;
  } else {
    out += parts.authority;
  }
  if (transport == RTSP_TRANSPORT_HTTP && !HasPort(hostPort) && httpPort > 0 && httpPort <= 65535) {
    out += ':';
    out += std::to_string(httpPort);
  }
  out += parts.rest;
  return out;
}

std::string RedactUrl(std::string_view url) {
  UrlParts parts;
  if (!SplitUrl(url, parts)) return std::string(url);
  std::string out(parts.scheme);
  out += HostPort(parts.authority);
  out += parts.rest;
  return out;
}

std::string RedactUrlsIn(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    size_t authority = sep + 3;
    size_t end = text.find_first_of("/?# \t\r\n\"'", authority);
    if (end == std::string_view::npos) end = text.size();
    size_t at = text.rfind('@', end);
    out.append(text.substr(pos, authority - pos));
    pos = (at != std::string_view::npos && at >= authority) ? at + 1 : authority;
  }
  out.append(text.substr(pos));
  return out;
}

int StatusForError(int averror) {
  switch (averror) {
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN:
      // This status also stops the automatic retries: Recover then waits for a new URL or an Open,
      // so a passing error mapped here would leave the stream down.
      return NETDEV_STATUS_UNAUTHORIZED;
    case AVERROR_HTTP_NOT_FOUND:
      return NETDEV_STATUS_NOT_FOUND;
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_OTHER_4XX:
    case AVERROR_HTTP_SERVER_ERROR:
      return NETDEV_STATUS_REQUEST_FAILED;
    case AVERROR(EINVAL):
    case AVERROR(ENOMEM):
    case AVERROR(ENOSYS):
    case AVERROR_BUG:
    case AVERROR_BUG2:
    case AVERROR_BSF_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_FILTER_NOT_FOUND:
    case AVERROR_OPTION_NOT_FOUND:
    case AVERROR_PATCHWELCOME:
    case AVERROR_PROTOCOL_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
      return NETDEV_STATUS_RTSP_ERROR;
    default:
      return NETDEV_STATUS_CONNECT_FAILED;
  }
}

CODEC_TYPE VideoCodecFor(AVCodecID id) { return Lookup(kVideoCodecs, id); }
CODEC_TYPE AudioCodecFor(AVCodecID id) { return Lookup(kAudioCodecs, id); }

std::vector<uint8_t> ToAnnexB(std::span<const uint8_t> in, bool hevc) {
  // The two forms cannot be confused: Annex B begins with a zero byte, a configuration record with
  // version 1.
  if (in.size() >= 4 && in[0] == 0 && in[1] == 0 && (in[2] == 1 || (in[2] == 0 && in[3] == 1)))
    return {in.begin(), in.end()};
  if (in.empty() || in[0] != 1) return {};
  return hevc ? HvccToAnnexB(in) : AvccToAnnexB(in);
}

int16_t AlawToLinear(uint8_t a) { return AlawToLinearImpl(a); }

// Reverses LinearToUlaw to within a quantising step: 0xCE inverts to 0x31, (8 + 132) << 3 is 1120,
// and less 132 that is 988, for an original 1000.
int16_t UlawToLinear(uint8_t u) {
  constexpr int kBias = 0x84;
  int v = static_cast<uint8_t>(~u);
  int t = (((v & 0x0F) << 3) + kBias) << ((v & 0x70) >> 4);
  return static_cast<int16_t>((v & 0x80) ? (kBias - t) : (t - kBias));
}

uint8_t LinearToUlaw(int16_t pcm) { return LinearToUlawImpl(pcm); }
uint8_t AlawToUlaw(uint8_t a) { return kAlawToUlaw[a]; }

int64_t To100ns(int64_t value, AVRational tb) {
  // PASS_MINMAX returns INT64_MIN and INT64_MAX unscaled, so the marker for a missing time
  // survives. 3000 ticks of 1/90000 s become 333333.
  return av_rescale_q_rnd(value, tb, AVRational{1, 10000000},
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

int PlausibleFrameRate(AVRational average, AVRational base) {
  for (AVRational r : {average, base}) {
    if (r.num <= 0 || r.den <= 0) continue;
    // 30000/1001 rounds to 30, while a clock rate such as 90000/1 is out of range and the next
    // candidate is tried.
    long fps = std::lround(av_q2d(r));
    if (fps >= 1 && fps <= 120) return static_cast<int>(fps);
  }
  return 30;
}

uint32_t RetryDelayMs(unsigned /*attempt*/) { return 1000; }

void StampClock::Reset(int64_t now100ns) {
  m_base = now100ns;
  m_first = INT64_MIN;
  // Raised but never lowered, so a frame without a time right after a reconnection is not stamped
  // before the new base.
  if (m_last < now100ns) m_last = now100ns;
}

int64_t StampClock::Stamp(int64_t pts100ns) {
  if (pts100ns == INT64_MIN) return m_last;
  // The first frame with a time sets the origin; frames without one leave it open. After
  // Reset(50000000), times 900000 and 1300000 give 50000000 and 50400000, and a later 500000 is
  // held at 50000000.
  if (m_first == INT64_MIN) m_first = pts100ns;
  int64_t stamp = m_base + (pts100ns - m_first);
  if (stamp < m_base) stamp = m_base;
  m_last = stamp;
  return stamp;
}

}  // namespace rtsp_client
