/*
 * Turns raw camera replies into plain values by searching for fixed marker texts or reading fixed
 * byte positions, with no HTML parser and no network access. The helpers in the anonymous
 * namespace pick quoted attribute values, sizes and lines out of a page, and the public readers
 * combine them. A missing or malformed item shows up as an empty optional, a state value or a
 * target left unchanged. The readers share no state, so they can run in any order, but
 * ReadStreamNames overwrites just the names it accepts and so relies on its target already holding
 * defaults.
 */
#include "sanyo_pages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/multipart_reader.h"
#include "common/reply_readers.h"

namespace sanyo {
namespace {

bool Has(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

// The number "%d" reads at the start of text (blanks and a sign allowed); nullopt past the int range.
std::optional<int> LeadingInt(std::string_view text) { return netdev::ParseHeaderInt(text); }

// "%dx%d" at the start of text.
bool ReadSize(std::string_view text, PictureFormat* out) {
  const auto w = LeadingInt(text);
  if (!w) return false;
  const size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  // The 'x' must follow the number's digits directly.
  size_t end = text.find_first_not_of(" \t\r\n+-");
  // For "640 x480" this scan stops at the blank, index 3, while the 'x' is at 4, so the size is
  // refused. For "1280x720" both are 4.
  end = text.find_first_not_of("0123456789", end);
  if (end != x) return false;
  const auto h = LeadingInt(text.substr(x + 1));
  if (!h) return false;
  // Written only once both numbers are known, so a failed read never leaves a width without its
  // height.
  out->width = *w;
  out->height = *h;
  return true;
}

// The text up to the next quote (what "%[^\"]" reads): nullopt when it is empty.
std::optional<std::string_view> QuotedAfter(std::string_view page, std::string_view key) {
  const auto value = netdev::ValueAfter(page, key);
  if (!value) return std::nullopt;
  const std::string_view text = netdev::CutAtAny(*value, "\"");
  if (text.empty()) return std::nullopt;
  return text;
}

// Accepts 1 to 255 bytes, each from 0x21 to 0x7E.
bool SafePathText(std::string_view text) {
  if (text.empty() || text.size() > 255) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

// A missing key and a refused value both leave *name alone, which is how the names from
// DefaultStreamNames survive a bad page.
void ReadName(std::string_view page, std::string_view key, std::string* name) {
  if (auto text = QuotedAfter(page, key); text && SafePathText(*text)) name->assign(*text);
}

// The camera page's line reader: up to the first CR (or the end); the position moves past the
// line and its CR LF.
std::string_view ReadLine(std::string_view page, size_t* pos) {
  // substr throws for a start past the end, hence the clamp. At the end of the page the result is
  // an empty line.
  std::string_view rest = page.substr(std::min(*pos, page.size()));
  const size_t cr = rest.find('\r');
  const std::string_view line = rest.substr(0, cr);
  *pos += line.size();
  // CR and LF are skipped one at a time, so a page cut between them still ends cleanly. From
  // position 0, "ab\r\ncd" gives "ab" and moves the position to 4.
  if (*pos < page.size() && page[*pos] == '\r') ++*pos;
  if (*pos < page.size() && page[*pos] == '\n') ++*pos;
  return line;
}

}  // namespace

SessionCookie ParseSessionCookie(std::string_view reply) {
  SessionCookie cookie;
  const size_t at = reply.find(kCookieMarker);
  if (at == std::string_view::npos) return cookie;
  const std::string_view text = reply.substr(at + kCookieMarker.size(), kCookieLength);
  // Set before the checks, so every early return below reports a refused cookie with empty text
  // instead of an absent one.
  cookie.state = SessionCookie::State::kRefused;
  if (text.size() < kCookieLength) return cookie;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7F) return cookie;
  cookie.state = SessionCookie::State::kFound;
  cookie.text.assign(text);
  return cookie;
}

std::optional<Identity> IdentifyModelPage(std::string_view page) {
  // The three options count only when they follow the marker. If one is missing, the page is still
  // tried against the rows below.
  if (const size_t at = page.find("MODEL</TD>"); at != std::string_view::npos) {
    const std::string_view after = page.substr(at);
    if (Has(after, " selected>NO") && Has(after, "selected>G.711") && Has(after, "selected>x2.6</OPTION>"))
      return Identity{"VCC-400N(JPEG)", std::nullopt};
  }
  // A page with this marker is decided inside the block and never reaches the model_name row.
  if (Has(page, "MODEL_AUDIO")) {
    const bool g711 = Has(page, "selected>G.711");
    // The rows run from the most to the least specific. The looser "selected>x30 PTZ" test further
    // down also matches this page, so testing it first would report VA-80LAN here; likewise the
    // plain ZOOM row must follow the one that also needs the H.264 option.
    if (g711 && Has(page, "selected>x30 PTZ</OPTION>"))
      return Identity{"VCC-9600+VA82LAN(JPEG)", std::nullopt};
    if (g711 && Has(page, "selected>x36 PTZ</OPTION>"))
      return Identity{"VCC-9800+VA82LAN(JPEG)", std::nullopt};
    const bool zoom = Has(page, "selected>ZOOM");
    if (zoom && (Has(page, "selected>JPEG & H264") || Has(page, "selected>JPEG & H.264")))
      return Identity{"VCC-ZM600N(JPEG)", std::nullopt};
    if (Has(page, "selected>x30 PTZ")) return Identity{"VA-80LAN(JPEG)", std::nullopt};
    if (zoom) return Identity{"VCC-P450NA/470NA", std::nullopt};
    return std::nullopt;
  }
  constexpr std::string_view kName = "model_name:(";
  if (const size_t at = page.find(kName); at != std::string_view::npos) {
    std::string_view name = page.substr(at + kName.size());
    // Without a ')' find returns npos and the rest of the page is taken as the name; the cut to 45
    // characters below bounds it.
    name = name.substr(0, name.find(')'));
    if (name.empty()) return Identity{"VCC-PT490NA/500NA", std::nullopt};
    // The model text "SANYO - <name><suffix>" fits the host's 64 bytes.
    std::string model(name.substr(0, 45));
    struct Suffix {
      std::string_view marker, suffix;
      int modelClass;
    };
    // The longest suffix has 9 characters, so the prefix's 8, the name's 45 and these make at most
    // 62. Keep that sum below 64 when adding a row.
    static constexpr Suffix kSuffixes[] = {{"HD2100", "(H.264)", 2},   {"HD2300", "(H.264)", 2},
                                           {"HD2500", "(Stream1)", 1}, {"HD3100", "(H.264)", 2},
                                           {"HD3300", "(H.264)", 2},   {"HD3500", "(Stream1)", 1},
                                           {"HD5600", "(Stream1)", 1}};
    // The marker may stand anywhere in the shortened name: "VDC-HD3300P" contains "HD3300" and
    // becomes "VDC-HD3300P(H.264)" with class 2.
    for (const Suffix& s : kSuffixes)
      if (Has(model, s.marker)) return Identity{model + std::string(s.suffix), s.modelClass};
    return Identity{model, 2};
  }
  // With none of the markers, even an empty page yields this model, so a result alone does not
  // prove that the page named one.
  return Identity{"VA-50LAN", std::nullopt};
}

// Looks for series prefixes anywhere in the text, so the host's "SANYO - " and any suffix do not
// matter: "SANYO - VCC-HD5600(Stream3)" contains "VCC-HD56" and gives 1.
int ModelClassOfText(std::string_view model) {
  if (Has(model, "VDC-HD35") || Has(model, "VCC-HD25") || Has(model, "VCC-HD56")) return 1;
  if (Has(model, "VDC-HD31") || Has(model, "VDC-HD33") || Has(model, "VCC-HD21")) return 2;
  return 0;
}

std::optional<int> StreamIndexOfText(std::string_view model) {
  constexpr std::string_view kMarker = "(Stream";
  const size_t at = model.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const int n = LeadingInt(model.substr(at + kMarker.size())).value_or(1);
  // "(Stream3)" gives index 2, while "(Stream9)" and "(Stream-2)" fall outside the slots and give
  // 0.
  return n >= 1 && n <= kStreamSlots ? n - 1 : 0;
}

std::array<uint8_t, kDiscoveryBytes> DiscoveryRequest() {
  // The braces zero the array, so every byte not set below is sent as 0.
  std::array<uint8_t, kDiscoveryBytes> r{};
  static constexpr uint8_t kHead[] = {0x40, 0x31, 0x0D, 0xF0, 0xAD, 0xBA, 0x0D, 0xF0,
                                      0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01};
  std::memcpy(r.data(), kHead, sizeof kHead);
  r[32] = 0x00;
  r[33] = 0x01;
  return r;
}

// Walks two variable-length blocks to reach the model name. The numbers are big-endian: port at
// 51, first length n at 53, second length m at 55 + n, name length at 57 + n + m, name at 59 + n +
// m. With n = 6 and m = 4 the name length is at 67 and the name at 69.
std::optional<DiscoveryEntry> ParseDiscoveryReply(std::span<const uint8_t> d) {
  if (d.size() != kDiscoveryBytes) return std::nullopt;
  auto u16 = [&](size_t at) -> std::optional<size_t> {
    // Checked on every read because later offsets come from the datagram itself. A first length of
    // 0xFFFF puts the next read at 65590 and ends the parse.
    if (at + 2 > d.size()) return std::nullopt;
    return (size_t{d[at]} << 8) | d[at + 1];
  };
  DiscoveryEntry e;
  // Offsets 51 and 53 are fixed and the size is known to be 512, so these two reads can be
  // dereferenced unchecked.
  e.httpPort = static_cast<int>(*u16(51));
  const size_t n = *u16(53);
  const auto m = u16(55 + n);
  if (!m) return std::nullopt;
  const auto nameLength = u16(57 + n + *m);
  if (!nameLength) return std::nullopt;
  const size_t nameAt = 59 + n + *m;
  // A name may end exactly at the last byte: with empty blocks it starts at 59 and can be 453
  // long.
  if (nameAt + *nameLength > d.size()) return std::nullopt;
  const auto name = d.subspan(nameAt, *nameLength);
  // The counted length may include a terminating NUL or padding, so the text stops at the first
  // NUL, if there is one.
  size_t len = 0;
  while (len < name.size() && name[len] != 0) ++len;
  e.model.assign(reinterpret_cast<const char*>(name.data()), std::min(len, kDiscoveryModelChars));
  return e;
}

// Fills the first four of the eight slots, so slot 2 gets "VideoInput/1/h264/3". The others stay
// empty and count stays 0.
StreamNames DefaultStreamNames() {
  StreamNames names;
  for (int i = 0; i < 4; ++i) {
    names.h264[static_cast<size_t>(i)] = "VideoInput/1/h264/" + std::to_string(i + 1);
    names.jpeg[static_cast<size_t>(i)] = "VideoInput/1/jpeg/" + std::to_string(i + 1);
  }
  return names;
}

std::optional<int> RtspPortOfPage(std::string_view page) {
  const auto text = QuotedAfter(page, "name=\"rtsp_port\" value=\"");
  if (!text) return std::nullopt;
  return LeadingInt(*text);
}

void ReadStreamNames(std::string_view page, int modelClass, StreamNames* names) {
  if (modelClass == 1) {
    for (int i = 1; i <= 6; ++i) {
      const std::string n = std::to_string(i);
      // The first missing stream ends the list, so a page with streams 1, 2 and 4 counts two.
      if (!Has(page, "STREAM " + n + "</TD>")) return;
      // Added to the caller's count, which must start at 0. A stream counts even if both its names
      // are refused.
      ++names->count;
      ReadName(page, "name=\"j_stream" + n + "\" value=\"", &names->jpeg[static_cast<size_t>(i - 1)]);
      ReadName(page, "name=\"h_stream" + n + "\" value=\"", &names->h264[static_cast<size_t>(i - 1)]);
    }
  } else if (modelClass == 2) {
    ReadName(page, "<INPUT type=\"text\" name=\"j_stream1\" value=\"", &names->jpeg[0]);
    ReadName(page, "<INPUT type=\"text\" name=\"h_stream1\" value=\"", &names->h264[0]);
  }
}

PictureFormat ReadCodecStreamPage(std::string_view page, int streamIndex) {
  PictureFormat f;
  const std::string n = std::to_string(streamIndex + 1);
  // The page's script must show the stream's block; otherwise neither codec nor size is reported.
  if (!Has(page, "document.getElementById(\"STY" + n + "\").style.display=\"block\";")) return f;
  const size_t at =
      page.find("<TD align=\"\" style=\"width:120px\" bgcolor=\"#6FAAD5\">&nbsp;STREAM " + n + "</TD>");
  if (at == std::string_view::npos) return f;
  size_t pos = at;
  std::string_view last;
  // The stream's own cell is the first of five lines and the codec stands on the fifth. An empty
  // line or the end of the page stops the walk early, and the last line read then decides.
  for (int k = 0; k < 5; ++k) {
    const std::string_view line = ReadLine(page, &pos);
    if (line.empty()) break;
    last = line;
  }
  f.codec = Has(last, "H.264") ? CODEC_H264 : CODEC_MJPEG;
  constexpr std::string_view kCell = "\t\t\t<TD align=\"\" style=\"width:110px\">&nbsp;";
  const std::string_view line = ReadLine(page, &pos);
  if (line.size() > kCell.size()) {
    std::string_view size = line.substr(kCell.size());
    // Leaves "1280x720" of "1280x720</TD>".
    size = size.substr(0, size.find('<'));
    ReadSize(size, &f);
  }
  return f;
}

PictureFormat ReadRecordSetPage(std::string_view page) {
  PictureFormat f;
  const size_t record = page.find("RECORD");
  if (record == std::string_view::npos) return f;
  const size_t at = page.find("selected>", record);
  // 9 is the length of "selected>".
  if (at != std::string_view::npos) ReadSize(page.substr(at + 9), &f);
  return f;
}

H264ProtocolPage ReadH264ProtocolPage(std::string_view page, CODEC_TYPE codec, bool udpFlag) {
  H264ProtocolPage p;
  // Every codec but H.264 is streamed as JPEG pictures (MPEG-4 becomes MJPEG at the set-up).
  const size_t key = page.find(codec == CODEC_H264 ? "h264_resol" : "jpeg_resol");
  if (key != std::string_view::npos) {
    p.keyFound = true;
    // Only the first "selected" after the key is examined. If no '>' follows it directly, the size
    // stays unset and no later option is tried.
    if (const size_t at = page.find("selected", key); at != std::string_view::npos) {
      const std::string_view rest = page.substr(at);
      if (rest.substr(0, 9) == "selected>") {
        PictureFormat f;
        if (ReadSize(rest.substr(9), &f)) {
          p.width = f.width;
          p.height = f.height;
        }
      }
    }
    if (udpFlag) {
      constexpr std::string_view kPort = "name=\"uni_port\" ";
      if (const size_t at = page.find(kPort); at != std::string_view::npos) {
        const std::string_view rest = page.substr(at + kPort.size());
        // The value must follow the name attribute directly, in capitals.
        if (rest.substr(0, 7) == "VALUE=\"") p.unicastPort = LeadingInt(rest.substr(7));
      }
    }
    // Read whatever udpFlag says, and searched from the start of the page rather than from the
    // size key.
    if (const size_t proto = page.find("h264_protocol"); proto != std::string_view::npos) {
      if (const size_t at = page.find("selected", proto); at != std::string_view::npos) {
        std::string_view rest = page.substr(at);
        if (rest.substr(0, 9) == "selected>") {
          rest = rest.substr(9);
          const size_t end = rest.find_first_of(" \t\r\n");
          const std::string_view word = rest.substr(0, std::min<size_t>(end, 31));
          // Another word, such as "TCP", sets false; an unreadable option leaves the field unset,
          // so callers can tell the two apart.
          if (!word.empty()) p.udp = Has(word, "UDP(Unicast)");
        }
      }
    }
  }
  return p;
}

void ApplyPollAnswer(std::span<const uint8_t> reply, IoState* state) {
  // Each byte has its own length check, so a 33-byte reply updates the outputs and keeps the
  // inputs.
  if (reply.size() > 32) {
    // Bit 0 of the value is output 0 and bit 1 output 1, so 2 means only the second is on.
    switch (reply[32]) {
      case 0:
        state->outputs = {0, 0};
        break;
      case 1:
        state->outputs = {1, 0};
        break;
      case 2:
        state->outputs = {0, 1};
        break;
      case 3:
        state->outputs = {1, 1};
        break;
      default:
        break;
    }
  }
  // 0x05 sets inputs 0 and 2 and clears the other six.
  if (reply.size() > 33)
    for (int i = 0; i < 8; ++i) state->inputs[static_cast<size_t>(i)] = (reply[33] >> i) & 1;
}

}  // namespace sanyo
