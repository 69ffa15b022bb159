// Fuzz target of what the client's own RTSP connection reads from a server: the interleaved
// stream split in receives of the sizes the first byte gives, each reply's headers (transport,
// session, login challenge and its answer) and a description's media. A frame never reaches
// past the bytes received, and every call returns.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "rtsp_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using namespace rtsp_client;
  const size_t chunk = size_t{data[0]} * 37 + 1;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  InterleavedBuffer buf;
  size_t fed = 0;
  for (int items = 0; items < 100000; ++items) {
    uint8_t channel = 0;
    std::span<const uint8_t> frame;
    RtspMessage m;
    InterleavedBuffer::Item item = buf.Next(channel, frame, m);
    if (item == InterleavedBuffer::Item::kBad) break;
    if (item == InterleavedBuffer::Item::kFrame) {
      if (frame.size() > fed) std::abort();
      continue;
    }
    if (item == InterleavedBuffer::Item::kMessage) {
      if (auto t = m.Header("Transport")) (void)InterleavedChannels(*t);
      if (auto s = m.Header("Session")) (void)ParseSession(*s);
      AuthChallenge c = ParseChallenges(m.AllHeaders("WWW-Authenticate"));
      (void)Authorization(c, "user", "pass", "DESCRIBE", "rtsp://h/", 1, "cnonce");
      SdpSummary sdp = SummariseSdp(m.body, "rtsp://h/x", true, true);
      for (const SdpMedia& media : sdp.media)
        if (media.control.empty()) std::abort();  // every medium has somewhere to send its SETUP
      continue;
    }
    if (fed == bytes.size()) break;
    std::span<uint8_t> space = buf.Space();
    if (space.empty()) std::abort();
    const size_t n = std::min({chunk, space.size(), bytes.size() - fed});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(fed), n, space.begin());
    buf.Filled(n);
    fed += n;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  (void)ParseMessage(text, {});
  (void)PercentDecode(text);
  (void)SummariseSdp(text, "", true, false);
  return 0;
}
