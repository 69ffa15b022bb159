// Fuzz target of the RTSP client's packet helpers: the decoder configuration a server announces
// (avcC, hvcC or Annex B) converted to Annex B, G.711 samples, and the stream URL a camera or its
// settings name, built and redacted. Converted configurations start with a start code and split
// into units; a built URL holds nothing that could end a request line.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "picture_parsers.h"
#include "rtsp_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace rtsp_client;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  for (bool hevc : {false, true}) {
    const std::vector<uint8_t> annexB = ToAnnexB(bytes, hevc);
    if (annexB.empty()) continue;
    // Annex B input comes back as it is, so its first start code may be the 3-byte one.
    const bool start4 = annexB.size() >= 4 && annexB[0] == 0 && annexB[1] == 0 && annexB[2] == 0 && annexB[3] == 1;
    const bool start3 = annexB.size() >= 3 && annexB[0] == 0 && annexB[1] == 0 && annexB[2] == 1;
    if (!start4 && !start3) std::abort();
    (void)SplitAnnexB(annexB);
  }
  for (uint8_t b : bytes.first(std::min<size_t>(bytes.size(), 64))) {
    (void)AlawToLinear(b);
    (void)AlawToUlaw(b);
    (void)LinearToUlaw(UlawToLinear(b));
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t cut = text.find('\n');
  const std::string_view url = text.substr(0, cut);
  const std::string_view user = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  if (auto built = BuildStreamUrl(url, user, "pa:ss@word/", data[0] % 3, data[0] * 257)) {
    for (char c : *built)
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
    (void)RedactUrl(*built);
  }
  (void)RedactUrlsIn(text);
  (void)PlausibleFrameRate({data[0], static_cast<int>(size)}, {static_cast<int>(size), data[0]});
  return 0;
}
