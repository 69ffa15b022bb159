/*
 * Takes apart the texts and bytes an RTSP session receives and builds the receiver reports it
 * sends. The functions keep no state and do no input or output: readers return nothing when the
 * input does not fit, and the two cutters only report where a unit or picture lies. The caller
 * removes those bytes and asks again, so the cutters can be run on a buffer that is still growing.
 */
#include "rtsp_parse.h"

#include <algorithm>

#include "common/reply_readers.h"
#include "dorn_stream.h"

namespace {

// These texts are put into request lines, where a blank or line break would split the request. The
// width includes the terminator, so a width of 64 admits 63 characters.
bool SafeText(std::string_view t, size_t width) {
  if (t.size() >= width) return false;
  return std::none_of(t.begin(), t.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

std::optional<long> NumberAt(std::string_view t, size_t at) {
  long v = 0;
  size_t i = at;
  // Nine digits at most, so the value cannot overflow even a 32-bit long; 1234567890 reads as
  // 123456789.
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9' && i - at < 9; ++i) v = v * 10 + (t[i] - '0');
  if (i == at) return std::nullopt;
  return v;
}

// at must not lie beyond the end of t, or substr throws; the callers pass the position just behind
// a text they have found.
std::string_view LineAt(std::string_view t, size_t at) {
  const size_t end = t.find_first_of("\r\n", at);
  return t.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
}

// The codec word of a payload type and its rtpmap encoding name.
std::optional<int> CodecOf(int pt, std::string_view encoding) {
  // Types 96 to 99 have no fixed meaning and go by name, with -1 for an unknown one. Any other
  // type gives no word, and SetStreamWords then leaves the old one.
  if (pt == 14) return 3;
  if (pt == 26) return 0;
  if (pt >= 96 && pt <= 99) {
    if (encoding == "ADPCM") return 6;
    if (encoding == "AMR") return 7;
    if (encoding == "MP4V-ES") return 4;
    return -1;
  }
  return std::nullopt;
}

std::optional<SdpTrack> ParseSection(std::string_view section, bool audio, bool* bad) {
  SdpTrack t;
  const std::string_view mline = LineAt(section, 0);
  // The type is the last number of the line: "m=audio 0 RTP/AVP 97" gives 97.
  const size_t lastBlank = mline.rfind(' ');
  if (lastBlank != std::string_view::npos)
    if (auto pt = NumberAt(mline, lastBlank + 1)) t.payloadType = static_cast<int>(*pt);
  std::string_view encoding;
  std::string_view rtpmap;
  if (const size_t at = section.find("a=rtpmap:"); at != std::string_view::npos) {
    rtpmap = LineAt(section, at + 9);
    // "97 AMR/8000/2" gives AMR, clock rate 8000 and, from the second slash, channel code 1. With
    // a single slash the channel code keeps its default.
    const size_t blank = rtpmap.find(' ');
    const size_t slash = rtpmap.find('/', blank == std::string_view::npos ? 0 : blank);
    if (blank != std::string_view::npos && slash != std::string_view::npos) {
      encoding = rtpmap.substr(blank + 1, slash - blank - 1);
      if (auto rate = NumberAt(rtpmap, slash + 1)) t.clockRate = static_cast<int>(*rate);
      const size_t last = rtpmap.rfind('/');
      if (last != slash) {
        if (auto channels = NumberAt(rtpmap, last + 1)) t.channelCode = *channels != 1 ? 1 : 0;
      }
    }
  }
  t.codec = CodecOf(t.payloadType, encoding);
  // Replaces any rate an rtpmap line gave for such a type.
  if (audio && !(t.payloadType >= 96 && t.payloadType <= 99)) t.clockRate = 8000;
  if (const size_t at = section.find("a=control:"); at != std::string_view::npos) {
    const std::string_view control = LineAt(section, at + 10);
    if (!SafeText(control, kRtspControlWidth)) {
      *bad = true;
      return std::nullopt;
    }
    t.control.assign(control);
  }
  return t;
}

size_t StartCodeAt(std::span<const uint8_t> d, size_t from) {
  // The bound asks for a byte behind 00 00 01, so callers may read d[at + 3]; a prefix at the very
  // end is found only when more data has come.
  for (size_t i = from; i + 3 < d.size(); ++i)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
  return std::string_view::npos;
}

bool IsConfigCode(uint8_t code) { return code <= 0x2F || code == 0xB0; }

}  // namespace

bool RtspReplyOk(std::string_view header) { return header.find(" 200 ") != std::string_view::npos; }

std::optional<std::string> RtspSessionOf(std::string_view header) {
  const size_t at = header.find("Session: ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = header.substr(at + 9);
  // "Session: 1234;timeout=60" gives 1234.
  const std::string_view id = rest.substr(0, rest.find_first_of(";\r"));
  if (id.empty() || !SafeText(id, kRtspSessionWidth)) return std::nullopt;
  return std::string(id);
}

std::optional<int> RtspServerPortOf(std::string_view header) {
  const auto after = netdev::ValueAfter(header, "server_port=");
  if (!after) return std::nullopt;
  const auto v = NumberAt(*after, 0);
  // Stops at 65534 because the client also uses the port one above for RTCP.
  if (!v || *v < 1 || *v > 65534) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<SdpSummary> ParseSdp(std::string_view sdp) {
  SdpSummary s;
  bool bad = false;
  auto section = [&](std::string_view media) -> std::optional<std::string_view> {
    const size_t at = sdp.find(media);
    if (at == std::string_view::npos) return std::nullopt;
    // A section ends where the next media line begins, so one track never picks up the control
    // name of another.
    const size_t next = sdp.find("\nm=", at + 1);
    return sdp.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
  };
  const auto video = section("m=video");
  if (!video) return std::nullopt;
  s.video = ParseSection(*video, false, &bad);
  if (bad || !s.video || s.video->control.empty()) return std::nullopt;
  if (const auto audio = section("m=audio")) {
    s.audio = ParseSection(*audio, true, &bad);
    // A refused audio control name rejects the whole description, while a missing audio section is
    // accepted.
    if (bad) return std::nullopt;
  }
  return s;
}

std::optional<RtpHeader> ParseRtpHeader(std::span<const uint8_t> p) {
  if (p.size() < 12) return std::nullopt;
  RtpHeader h;
  h.marker = (p[1] & 0x80) != 0;
  h.sequence = static_cast<uint16_t>(p[2] << 8 | p[3]);
  h.ssrc = uint32_t{p[8]} << 24 | uint32_t{p[9]} << 16 | uint32_t{p[10]} << 8 | p[11];
  // The low four bits count the CSRC words: a first byte of 0x82 puts the payload at 12 + 8 = 20.
  h.payloadOffset = 12 + 4 * static_cast<size_t>(p[0] & 0x0F);
  if (h.payloadOffset > p.size()) return std::nullopt;
  return h;
}

std::vector<uint8_t> UdpReceiverReport() {
  // The length field counts 32-bit words less one: 7 stands for the 32 bytes filled up below.
  std::vector<uint8_t> r = {0x81, 0xC9, 0x00, 0x07};
  r.resize(32, 0xFF);
  return r;
}

std::vector<uint8_t> InterleavedReceiverReport(uint32_t ssrc1, uint32_t ssrc0, std::string_view hostName) {
  hostName = hostName.substr(0, kRtcpHostNameMax);
  auto put32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
  };
  // 46 is everything behind the four prefix bytes except the name. The length's high byte is fixed
  // at 0, so kRtcpHostNameMax must not exceed 255 - 46 = 209.
  std::vector<uint8_t> r = {'$', 1, 0, static_cast<uint8_t>(hostName.size() + 46), 0x81, 0xC9, 0x00, 0x07};
  put32(r, ssrc1);
  put32(r, ssrc0);
  r.insert(r.end(), 24, 0xFF);
  put32(r, ssrc1);
  r.push_back(1);
  r.push_back(static_cast<uint8_t>(hostName.size()));
  r.insert(r.end(), hostName.begin(), hostName.end());
  r.insert(r.end(), 4, 0);
  return r;
}

Mpeg4Cut CutMpeg4Unit(std::span<const uint8_t> d) {
  Mpeg4Cut cut;
  const size_t first = StartCodeAt(d, 0);
  if (first == std::string_view::npos) return cut;
  cut.dropBefore = first;
  bool config = false, sawVop = false;
  for (size_t at = first;;) {
    const uint8_t code = d[at + 3];
    if (!sawVop) {
      if (IsConfigCode(code))
        config = true;
      else if (code == 0xB6)
        sawVop = true;
    }
    const size_t next = StartCodeAt(d, at + 3);
    // dropBefore is already set, so the caller can discard the leading bytes even now.
    if (next == std::string_view::npos) return cut;  // the unit's end has not come yet
    const uint8_t nextCode = d[next + 3];
    // A unit with configuration ends at the first start code after its VOP; a VOP alone at the
    // next VOP or configuration (other codes are passed over).
    if (sawVop && (config || nextCode == 0xB6 || IsConfigCode(nextCode))) {
      cut.kind = Mpeg4Cut::Unit;
      cut.length = next - first;
      cut.frameKind = config ? 2 : 3;
      cut.hasConfig = config;
      return cut;
    }
    at = next;
  }
}

std::vector<uint8_t> Mpeg4ConfigOf(std::span<const uint8_t> unit) {
  size_t from = std::string_view::npos;
  for (size_t at = StartCodeAt(unit, 0); at != std::string_view::npos; at = StartCodeAt(unit, at + 3)) {
    if (from == std::string_view::npos && unit[at + 3] == 0xB0) from = at;
    if (from != std::string_view::npos && unit[at + 3] == 0xB3) {
      // From the first 0xB0 code up to 0xB3, cut at 128 bytes: a distance of 45 gives 45 bytes,
      // one of 300 gives 128.
      return std::vector<uint8_t>(unit.begin() + from, unit.begin() + std::min(at, from + 128));
    }
  }
  if (from == std::string_view::npos) return {};
  return std::vector<uint8_t>(unit.begin() + from, unit.begin() + std::min(unit.size(), from + 128));
}

JpegCut CutJpegPicture(std::span<const uint8_t> d) {
  JpegCut cut;
  size_t soi = std::string_view::npos, eoi = std::string_view::npos;
  for (size_t i = 0; i + 1 < d.size(); ++i) {
    if (d[i] != 0xFF) continue;
    if (d[i + 1] == 0xD8 && soi == std::string_view::npos) soi = i;
    if (d[i + 1] == 0xD9 && eoi == std::string_view::npos) eoi = i;
  }
  if (eoi != std::string_view::npos && (soi == std::string_view::npos || eoi < soi)) {
    cut.kind = JpegCut::Drop;  // an end without its start
    cut.bytes = eoi + 2;
    return cut;
  }
  if (soi == std::string_view::npos) return cut;
  // Drops up to the start marker, so that on the next call it lies at 0, as the picture case
  // needs.
  if (soi > 0) {
    cut.kind = JpegCut::Drop;
    cut.bytes = soi;
    return cut;
  }
  // Looks at the end of the buffer, not at the first end marker found, so the picture is always
  // the whole buffer. This relies on the client clearing the assembly at each first fragment.
  if (d.size() >= 4 && d[d.size() - 2] == 0xFF && d[d.size() - 1] == 0xD9) {
    cut.kind = JpegCut::Picture;
    cut.bytes = d.size();
  }
  return cut;
}
