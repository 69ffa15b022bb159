// Fuzz target of the fwstream channel: the reader fed in pieces whose size comes from the first
// byte, each frame through the analyser. The frames and the failure must not depend on how the
// socket cuts the channel, no frame may be longer than its header announced, and what the
// analyser hands on lies inside the frame.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "fw_frames.h"
#include "fw_stream.h"

namespace {

struct Outcome {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> deliveries;  // codec, kind, width, height per frame; -1 for a dropped frame
  int failCode = 0;
  int stallCode = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(std::span<const uint8_t> channel, size_t piece, bool audio) {
  flexwatch::CFwStreamReader reader;
  flexwatch::CFwFrameAnalyzer analyzer;
  Outcome out;
  size_t fed = 0;
  for (;;) {
    flexwatch::FwFrame frame;
    const auto r = reader.Next(&frame);
    if (r == flexwatch::CFwStreamReader::Result::kFrame) {
      if (frame.data.size() + frame.header.dropped > frame.header.length) std::abort();
      out.frames.emplace_back(frame.data.begin(), frame.data.end());
      const auto d = analyzer.Analyze(frame, audio);
      if (!d) {
        out.deliveries.push_back(-1);
        continue;
      }
      if (d->data.data() < frame.data.data() ||
          d->data.data() + d->data.size() > frame.data.data() + frame.data.size())
        std::abort();
      if (d->width < 0 || d->width > kMaxPictureSide || d->height < 0 || d->height > kMaxPictureSide) std::abort();
      for (int v : {static_cast<int>(d->codec), static_cast<int>(d->kind), d->width, d->height}) out.deliveries.push_back(v);
      continue;
    }
    if (r == flexwatch::CFwStreamReader::Result::kFailed) {
      out.failCode = reader.FailCode();
      break;
    }
    if (fed == channel.size()) {
      out.stallCode = reader.StallCode();
      break;
    }
    const size_t n = std::min(piece, channel.size() - fed);
    reader.Feed(channel.subspan(fed, n));
    fed += n;
    if (reader.Buffered() > fed) std::abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 97;
  const bool audio = data[0] & 0x80;
  std::span<const uint8_t> channel(data + 1, size - 1);
  if (ReadAll(channel, channel.size() + 1, audio) != ReadAll(channel, piece, audio)) std::abort();
  return 0;
}
