#include "stream_readers/multipart_stream.h"

#include <algorithm>
#include <cstring>

#include "common/stream_probes.h"
#include "platform/thread.h"

namespace stream_readers {
namespace {

constexpr uint32_t kMissPauseMs = 50;
constexpr int kMissLimit = 5;
constexpr size_t kSpsProbeBytes = 200;

}  // namespace

MultipartSource StreamInputSource(CStreamInput& in) {
  return [&in](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    return in.ReadSome(out, size, platform::Deadline::After(waitMs));
  };
}

int DeliverMultipartParts(CNetDevice& device, CMultipartFrameReader& reader, const MultipartSource& source,
                          const std::atomic<int>& terminate) {
  _tagVideoParams& video = *device.VideoParams();
  const REFERENCE_TIME interval = video.vih.AvgTimePerFrame;
  const int fps = interval > 0 ? static_cast<int>(10000000 / interval) : 0;
  int width = video.vih.bmiHeader.biWidth, height = video.vih.bmiHeader.biHeight;
  int misses = 0;
  // No read waits past the stream's silence limit, and none begins after it: a part without end,
  // a trickle or a run of pictures the loop cannot take ends the stream as a silent camera does.
  const platform::SilenceWatch& watch = device.PictureWatch();
  const MultipartSource watched = [&](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    const uint32_t left = watch.End().RemainingMs();
    return left == 0 ? 0 : source(out, size, std::min(waitMs, left));
  };
  while (!terminate) {
    const auto part = reader.Read(watched, terminate);
    if (!part) {
      if (terminate) break;
      if (watch.Passed()) return NETDEV_STATUS_NO_DATA;
      platform::SleepMs(kMissPauseMs);
      if (++misses >= kMissLimit) return NETDEV_STATUS_NO_DATA;
      continue;
    }
    const CODEC_TYPE codec = video.codec;
    const ULONG kind = (part->key || codec == CODEC_MJPEG) ? FRAME_I : FRAME_P;
    if (codec == CODEC_H264 && part->key) {
      int w = 0, h = 0;
      if (netdev::GetH264VideoSize(part->data.first(std::min(part->data.size(), kSpsProbeBytes)), &w, &h) == 1 &&
          IsPictureSize(w, h)) {
        width = w, height = h;
      } else {
        width = video.vih.bmiHeader.biWidth, height = video.vih.bmiHeader.biHeight;
      }
    } else if (codec == CODEC_MJPEG) {
      int segment = 0, w = 0, h = 0;
      if (netdev::GetJpegImageSize(part->data, &segment, &w, &h) != 0) {
        // Not a picture, not a miss; but no picture for the silence limit is a lost stream.
        if (watch.Passed()) return NETDEV_STATUS_NO_DATA;
        continue;
      }
      width = w, height = h;
    }
    if (width != video.vih.bmiHeader.biWidth || height != video.vih.bmiHeader.biHeight) {
      StoreVideoSize(video, width, height);
      StoreVideoBitmap(video, FourCCForCodec(codec), BitmapImageSize(width, height));
    }
    // The delimiter ends an access unit of the video codecs; a JPEG picture goes out as it came.
    const std::span<const uint8_t> frame = codec == CODEC_MJPEG ? part->data : part->WithDelimiter();
    device.DeliverData(codec, kind, static_cast<LONG>(frame.size()), fps, width, height,
                       reinterpret_cast<char*>(const_cast<uint8_t*>(frame.data())));
  }
  return NETDEV_STATUS_OK;
}

}  // namespace stream_readers
