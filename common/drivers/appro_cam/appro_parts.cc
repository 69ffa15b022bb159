#include "appro_parts.h"

#include <optional>
#include <utility>

#include "common/stream_probes.h"

namespace appro {
namespace {

std::optional<std::pair<int, int>> FrameHeaderSize(std::span<const uint8_t> picture) {
  int segment = 0, width = 0, height = 0;
  if (netdev::GetJpegImageSize(picture, &segment, &width, &height) != 0) return std::nullopt;
  return std::make_pair(width, height);
}

}  // namespace

PartTake TakePart(const netdev::MultipartPart& part, bool needFrameRate, bool useAudio, PartRun* run) {
  if (part.length < 1) return {PartStep::kEnd};
  const bool jpeg = part.TypeIs("image/jpeg"), avc = part.TypeIs("image/avc"), mpeg4 = part.TypeIs("image/mpeg4");
  const bool wav = part.TypeIs("audio/wav");
  // A JPEG's own size, read once: it sizes the picture and may describe the stream.
  const std::optional<std::pair<int, int>> pictureSize = jpeg ? FrameHeaderSize(part.body) : std::nullopt;

  if ((jpeg || avc || mpeg4) && !run->sawVideo) {
    int rate = run->frameRate;
    if (needFrameRate) {
      const std::optional<int> announced = part.FrameRate();
      if (!announced) return {PartStep::kEnd};
      rate = *announced;
    }
    std::optional<std::pair<int, int>> size = part.Resolution();
    if (!size && part.Header("X-Resolution")) return {PartStep::kEnd};
    if (!size && !jpeg) return {PartStep::kEnd};
    if (!size) {
      // Nothing else tells this picture's size: it is no picture, and the next part describes.
      if (!pictureSize) return {PartStep::kPass};
      size = pictureSize;
    }
    run->sawVideo = true;
    run->frameRate = rate;
    run->firstWidth = size->first;
    run->firstHeight = size->second;
  }
  if (wav && useAudio && !run->sawAudio) {
    run->sawAudio = true;
    if (!part.Header("X-Codec")) return {PartStep::kEnd};
  }

  if (avc) return {PartStep::kAvc};
  if (mpeg4) return {PartStep::kMpeg4};
  if (wav) return {PartStep::kAudio};
  if (!jpeg || !pictureSize) return {PartStep::kPass};  // not a picture, or one without a frame header
  return {PartStep::kJpeg, pictureSize->first, pictureSize->second};
}

}  // namespace appro
