// Fuzz target of the stream header probes, the H.264 parser probe and the picture-size decoder over
// one frame. The first byte picks the decoder's codec. A size any of them reports is a picture
// size, and no probe reads outside the frame (the frame is a copy of exactly its own length).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "common/h264_parser_probe.h"
#include "common/stream_probes.h"
#include "common/video_size_decoder.h"
#include "devbase/netdev_types.h"

namespace {
void CheckSize(int width, int height) {
  if (!IsPictureSize(width, height)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  static constexpr int kCodecs[] = {AV_CODEC_ID_H264, AV_CODEC_ID_MPEG4, AV_CODEC_ID_MJPEG, AV_CODEC_ID_H263};
  const int codec = kCodecs[data[0] % 4];
  const std::vector<uint8_t> copy(data + 1, data + size);
  const std::span<const uint8_t> frame(copy);
  int w = 0, h = 0, a = 0, b = 0;
  (void)netdev::GetMpeg4VopType(frame);
  // A whole picture is a leading run of the part that ends at FF D9.
  if (const auto picture = netdev::WholeJpegPicture(frame))
    if (picture->data() != frame.data() || picture->size() < 2 || picture->size() > frame.size() ||
        (*picture)[picture->size() - 2] != 0xFF || (*picture)[picture->size() - 1] != 0xD9)
      std::abort();
  // A size taken and a size refused exclude each other.
  const bool refused = netdev::JpegFrameSizeRefused(frame);
  if (netdev::GetJpegImageSize(frame, &a, &w, &h) == 0) {
    CheckSize(w, h);
    if (refused) std::abort();
  }
  w = h = 0;
  if (netdev::GetMpeg4VideoInfo(frame, &a, &b, &w, &h) == 1 && (w || h)) CheckSize(w, h);
  w = h = 0;
  if (netdev::GetH263VideoSize(frame, &a, &w, &h) == 0) CheckSize(w, h);
  w = h = 0;
  if (netdev::GetH264VideoSize(frame, &w, &h) == 1) {
    CheckSize(w, h);
    if (netdev::H264SizeBeyondPictures(frame)) std::abort();
  }
  // The frame read as one unit: the cropping window lies inside the coded picture, or is empty.
  netdev::H264PictureSize sps;
  if (netdev::ReadH264SequenceParameterSet(frame, &sps) == 1 &&
      (sps.codedWidth < 16 || sps.codedHeight < 16 || sps.width < 0 || sps.height < 0 ||
       sps.width > sps.codedWidth || sps.height > sps.codedHeight || (sps.width == 0) != (sps.height == 0)))
    std::abort();
  if (const int slice = netdev::GetH264SliceType(frame); slice < -1 || slice > 9) std::abort();
  w = h = 0;
  if (netdev::ParseH264NalUnitsForSize(frame, &w, &h) == 0) CheckSize(w, h);
  w = h = 0;
  if (netdev::GetH264SizeByParser(frame, &w, &h) == 1) CheckSize(w, h);
  if (data[0] & 0x80) {
    CVideoSizeDecoder decoder(codec);
    w = h = 0;
    if (decoder.Open() && decoder.Decode(frame, &w, &h)) CheckSize(w, h);
  }
  return 0;
}
