// The stream loop's part steps over any stream: the multipart reader as the loop sets it up cuts
// the input into parts, and each part's step is taken against the connection's run. A picture
// always has a size in the picture range, and a run that was described keeps one.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "appro_parts.h"
#include "common/multipart_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  netdev::MultipartOptions options;
  options.boundaryEveryPart = false;
  netdev::CMultipartReader reader(options);
  // The first byte chooses the stream's kind and whether audio is on.
  const bool needRate = data[0] & 1, useAudio = data[0] & 2;
  reader.Feed(std::span<const uint8_t>(data + 1, size - 1));
  appro::PartRun run;
  netdev::MultipartPart part;
  while (reader.Next(&part) == netdev::CMultipartReader::Status::kPart) {
    const appro::PartTake take = appro::TakePart(part, needRate, useAudio, &run);
    if (take.step == appro::PartStep::kJpeg && !IsPictureSize(take.width, take.height)) std::abort();
    if (run.sawVideo && !IsPictureSize(run.firstWidth, run.firstHeight)) std::abort();
    if (take.step == appro::PartStep::kEnd) break;
  }
  return 0;
}
