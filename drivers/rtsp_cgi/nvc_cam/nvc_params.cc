/*
 * Turns the cameras' texts into values without I/O or state of its own. ReadSearchReply decodes a
 * datagram, checks its signature and splits the inverted rest into fields. ReadResolutionList
 * fills the caller's records in place and has to run before ChooseRecord and StreamUrl, which read
 * them. Bad input gives nullopt, -1 or a fallback value rather than an error.
 */
#include "nvc_params.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace nvc {
namespace {

constexpr uint8_t kSignature[10] = {0xBB, 0x86, 0x91, 0x9E, 0xBC, 0x90, 0x93, 0x90, 0x8D, 0xD3};

uint8_t Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0' + 52);
  if (c == '+') return 62;
  return 63;
}

// Empty fields are kept, so positions hold: "a,,b" gives three fields, and an empty text gives one
// empty field. The result therefore has a first element even for empty input.
std::vector<std::string_view> Fields(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t at = 0;
  for (;;) {
    const size_t end = text.find(separator, at);
    out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

// Sizes and rates for the 30 and 25 fps families; the rates are doubles because of quadvga's 12.5.
struct Size {
  const char* name;
  int width30, height30, width25, height25;
  double fps30, fps25;
};
constexpr Size kSizes[] = {
    {"quadvga", 1280, 960, 1280, 960, 15, 12.5}, {"720p", 1280, 720, 1280, 720, 30, 25},
    {"d1", 720, 480, 720, 576, 30, 25},          {"vga", 640, 480, 640, 480, 30, 25},
    {"qvga", 320, 240, 320, 240, 30, 25},         {"cif", 352, 240, 352, 288, 30, 25},
    {"qcif", 176, 144, 176, 144, 30, 25},         {"1080p", 1920, 1080, 1920, 1080, 30, 25},
};

}  // namespace

std::vector<uint8_t> DecodeBase64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, which gives 0x4D616E, the bytes of
    // "Man".
    const uint32_t n = (Sextet(text[i]) << 18) | (Sextet(text[i + 1]) << 12) | (Sextet(text[i + 2]) << 6) |
                       Sextet(text[i + 3]);
    out.push_back(static_cast<uint8_t>(n >> 16));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  const size_t rest = text.size() - i;
  // A single character left over carries 6 bits, too few for a byte, and is dropped.
  if (rest >= 2) {
    const uint32_t n = (Sextet(text[i]) << 18) | (Sextet(text[i + 1]) << 12) | (rest == 3 ? Sextet(text[i + 2]) << 6 : 0);
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (rest == 3) out.push_back(static_cast<uint8_t>(n >> 8));
  }
  return out;
}

std::optional<SearchEntry> ReadSearchReply(std::string_view datagram) {
  const std::vector<uint8_t> bytes = DecodeBase64(datagram);
  // A reply that would not fit the cameras' 256-byte field is no reply of theirs.
  if (bytes.size() > kDecodedLimit || bytes.size() < sizeof kSignature) return std::nullopt;
  // The size check above keeps this comparison inside bytes.
  if (!std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin())) return std::nullopt;
  // The signature inverted is the maker's word and a comma; the fields follow it.
  std::string text;
  for (size_t i = sizeof kSignature; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    // The cast brings the inverted int back to one byte: 0xB1 becomes 'N'. A byte 0xFF becomes the
    // null that ends the text.
    const char c = static_cast<char>(~b);
    if (c == '\0') break;
    text += c;
  }
  const std::vector<std::string_view> f = Fields(text, ',');
  if (f.size() < 7 || f[0] != "NVC") return std::nullopt;
  const std::string model(f[2].substr(0, 31));
  const std::string_view portText = f[6].substr(0, 7);
  // Empty text needs its own test, as all_of is true for it. Seven digits at most reach atoi, so
  // the number fits an int.
  if (portText.empty() || !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const int port = std::atoi(std::string(portText).c_str());
  if (port < 1 || port > 65535) return std::nullopt;
  // Both tests are needed: "NVC-HD3100" becomes "HD3100", while "X-NVC-HD1" stays whole.
  const bool shortHd = model.find("NVC-HD") != std::string::npos && model.rfind("NVC-", 0) == 0;
  return SearchEntry{"NVC - " + (shortHd ? model.substr(4) : model), port};
}

bool ShortNameAccepted(std::string_view shortName) {
  return shortName.find("NH0") != std::string_view::npos || shortName.find("HD") != std::string_view::npos;
}

void ReadResolutionList(std::string_view list, bool family30, bool d1Always576, bool with1080p,
                        StreamRecord records[4]) {
  const std::vector<std::string_view> tokens = Fields(list.substr(0, 255), ',');
  int ordinal = 0;
  // Records beyond the last token keep what they held, and tokens after the fourth are ignored.
  for (size_t k = 0; k < tokens.size() && k < 4; ++k) {
    StreamRecord& r = records[k];
    const std::string_view token = tokens[k];
    if (token.find("disable") != std::string_view::npos) {
      // Size, rate and ordinal stay from before, which is why ChooseRecord tests enabled as well
      // as the ordinal.
      r.enabled = 0;
      continue;
    }
    r.enabled = 1;
    for (const Size& s : kSizes) {
      if (token != s.name || (!with1080p && std::strcmp(s.name, "1080p") == 0)) continue;
      const bool d1at576 = d1Always576 && std::strcmp(s.name, "d1") == 0;
      r.width = family30 ? s.width30 : s.width25;
      // Only the height gives way to d1at576: d1 in the 30 fps family becomes 720x576, still at 30
      // fps.
      r.height = family30 && !d1at576 ? s.height30 : s.height25;
      r.fps = family30 ? s.fps30 : s.fps25;
      // Counts known, enabled sizes only: in "disable,d1,cif" d1 gets 1 and cif gets 2.
      r.ordinal = ++ordinal;
    }
  }
}

int ChooseRecord(const StreamRecord records[4], int streamNo) {
  for (int k = 0; k < 4; ++k)
    if (records[k].enabled && records[k].ordinal == streamNo) return k;
  return -1;
}

std::optional<std::string> StreamUrl(int codec, const std::string& address, int port, const StreamRecord records[4],
                                     int streamNo) {
  const std::string head = "rtsp://" + address + ":" + std::to_string(port);
  switch (codec) {
    case 2: return head + "/jpeg";
    case 1: return head + "/mpeg4";
    case 4: return head + "/h264" + (records[0].enabled || streamNo == 1 ? "" : "_2");
    default: return std::nullopt;
  }
}

int AudioRateField(std::string_view bitRate) {
  const long value = std::strtol(std::string(bitRate.substr(0, 63)).c_str(), nullptr, 10);
  // 70000 wraps to 4464. Text without a leading number gives 0, and so does 65536; both end as
  // 40000.
  const int field = static_cast<int>(static_cast<unsigned long>(value) & 0xFFFF);
  return field == 0 ? 40000 : field;
}

}  // namespace nvc
