// Fuzz target of messoa's stream reading: the stream loop's part steps over the buffered part
// reader. The first byte picks the camera family and whether the stream's parts carry a frame
// rate; the parts and what they give the host must not depend on how the source cuts the stream,
// a frame's size is a picture size or none, and the reader never consumes more than it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messoa_stream.h"

namespace {

struct Outcome {
  std::vector<int> outcomes;  // per part: the outcome, then kind, width, height, rate of a frame
  std::vector<std::string> bodies;
  long long consumed = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome ReadAll(const uint8_t* data, size_t size, size_t piece, const messoa::StreamForm& form) {
  size_t pos = 0;
  messoa::PartReader reader([&](char* buf, size_t n, const platform::Deadline&) -> platform::RecvResult {
    const size_t take = std::min({n, piece, size - pos});
    if (take == 0) return {platform::RecvStatus::kClosed, 0};
    std::memcpy(buf, data + pos, take);
    pos += take;
    return {platform::RecvStatus::kData, take};
  });
  Outcome out;
  std::vector<char> buffer;
  messoa::StreamState state;
  for (;;) {
    messoa::StreamPart part;
    const messoa::PartOutcome got = messoa::ReadStreamPart(reader, form, &buffer, &state, &part);
    out.outcomes.push_back(static_cast<int>(got));
    if (got == messoa::PartOutcome::kEnd) break;
    if (got != messoa::PartOutcome::kFrame && got != messoa::PartOutcome::kAudio) continue;
    if (part.data.data() != reinterpret_cast<const uint8_t*>(buffer.data()) || part.data.size() > buffer.size())
      std::abort();
    out.bodies.emplace_back(reinterpret_cast<const char*>(part.data.data()), part.data.size());
    if (got == messoa::PartOutcome::kAudio) continue;
    if ((state.width != 0 || state.height != 0) && !IsPictureSize(state.width, state.height)) std::abort();
    for (int v : {static_cast<int>(part.kind), state.width, state.height, state.frameRate}) out.outcomes.push_back(v);
  }
  out.consumed = reader.Consumed();
  if (out.consumed < 0 || static_cast<size_t>(out.consumed) > size) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  messoa::StreamForm form;
  form.family = {(data[0] & 0x10) != 0, (data[0] & 0x20) != 0};
  form.mpeg4OverHttp = (data[0] & 0x01) != 0;
  form.frameRateHeader = (data[0] & 0x02) != 0;
  form.audioCodec = CODEC_AUDIO_G711U_ALT;
  const Outcome whole = ReadAll(data + 1, size - 1, 1 << 20, form);
  const Outcome bytes = ReadAll(data + 1, size - 1, 1 + (data[0] >> 6), form);
  if (!(whole == bytes)) std::abort();
  return 0;
}
