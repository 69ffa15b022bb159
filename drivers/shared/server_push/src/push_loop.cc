/*
 * Runs one pushed stream until it ends: each step a framing yields becomes a picture or audio
 * delivery to the device, a counted miss or the stream's final status. DeliverPushParts drives the
 * loop and gives the framing a byte source whose waits it has shortened. CFedFraming::Next feeds
 * blocks from that source until Take has a step, and CAnnouncedFraming's Take leaves the meaning
 * of a part to Classify. The device's video record is shared state: it gives the fallback size and
 * is rewritten when a picture's codec or size differs from it.
 */
#include "server_push/push_loop.h"

#include <algorithm>
#include <tuple>

#include "common/stream_probes.h"
#include "platform/thread.h"

namespace server_push {
namespace {

constexpr uint32_t kMissPauseMs = 50;
constexpr size_t kSpsProbeBytes = 200;

}  // namespace

PushStep CFedFraming::Next(const ByteSource& source, const std::atomic<int>& terminate) {
  while (!terminate) {
    // Take comes before the read, so parts that arrived together in one block come out one per
    // call without another read.
    if (std::optional<PushStep> step = Take()) return *step;
    const size_t n = source(m_block.data(), m_block.size(), m_readWaitMs);
    if (n == 0) return NothingRead();
    Feed({m_block.data(), n});
  }
  // A stop seen here comes out as a miss; the loop tests terminate before it counts one, so the
  // stream still ends with NETDEV_STATUS_OK.
  return PushStep::Miss();
}

std::optional<PushStep> CAnnouncedFraming::Take() {
  netdev::MultipartPart part;
  switch (m_reader.Next(&part)) {
    case netdev::CMultipartReader::Status::kError:
      return ReaderFailed(m_reader.Error());
    case netdev::CMultipartReader::Status::kNeedMore:
      return std::nullopt;
    case netdev::CMultipartReader::Status::kPart:
      break;
  }
  return Classify(part);
}

int DeliverPushParts(CNetDevice& device, IPushFraming& framing, const ByteSource& source,
                     const std::atomic<int>& terminate, const PushLimits& limits) {
  _tagVideoParams& video = *device.VideoParams();
  const auto& bmi = video.vih.bmiHeader;
  const REFERENCE_TIME interval = netdev_detail::LoadRelaxed(video.vih.AvgTimePerFrame);
  // The interval is in units of 100 ns: 400000 gives 10000000 / 400000 = 25. Zero or less takes
  // the configured rate and avoids the division.
  const int fps = interval > 0 ? static_cast<int>(10000000 / interval) : limits.rateWithoutInterval;
  const int audioRate = limits.audioRate > 0 ? limits.audioRate : fps;
  // Both outlive a pass of the loop, so a picture that brings no size of its own is delivered with
  // the one before it.
  int width = bmi.biWidth, height = bmi.biHeight;
  int pictureWidth = 0, pictureHeight = 0;  // the last picture's of this run
  int misses = 0;
  // No read waits past the part's limit or the stream's silence limit, and none begins after
  // them: a part without end, a trickle or a run of pictures the host cannot take ends the stream
  // as a silent camera does.
  platform::PartDeadline partTime(limits.partLimitMs);
  if (limits.watchPictures) partTime.Within(device.PictureWatch());
  const ByteSource bounded = [&](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    const uint32_t left = partTime.Wait(platform::kInfinite).RemainingMs();
    // With 300 ms left a wait of 1000 becomes 300. With none left the source is not called, and
    // the 0 reads as silence.
    return left == 0 ? 0 : source(out, size, std::min(waitMs, left));
  };
  while (!terminate) {
    const PushStep step = framing.Next(bounded, terminate);
    if (step.kind == PushStep::Kind::kEnd) return terminate ? NETDEV_STATUS_OK : step.status;
    if (step.kind == PushStep::Kind::kMiss) {
      if (terminate) break;
      // The miss that reaches the limit returns without a pause, so a limit of 1 ends at the first
      // miss.
      if (partTime.Passed() || ++misses >= limits.missLimit) return NETDEV_STATUS_NO_DATA;
      platform::SleepMs(kMissPauseMs);
      continue;
    }
    misses = 0;
    partTime.Restart();
    // Not a picture, not a miss; but no picture for the silence limit is a lost stream.
    auto passOver = [&] {
      return partTime.Passed() ? std::optional<int>(NETDEV_STATUS_NO_DATA) : std::nullopt;
    };
    if (step.kind == PushStep::Kind::kPassed) {
      if (const auto lost = passOver()) return *lost;
      continue;
    }
    const PushPart& part = step.part;
    char* const data = reinterpret_cast<char*>(const_cast<uint8_t*>(part.data.data()));
    const LONG length = static_cast<LONG>(part.data.size());
    if (part.audio) {
      // Before the first picture the second choice is 0 x 0, while the third starts with the
      // record's size.
      const auto [w, h] = part.size                      ? *part.size
                          : limits.audioSizeFromPictures ? std::pair(pictureWidth, pictureHeight)
                                                         : std::pair(width, height);
      device.DeliverData(part.codec, FRAME_AUDIO, length, part.rate > 0 ? part.rate : audioRate, w, h, data);
      continue;
    }
    ULONG kind = part.key ? FRAME_I : FRAME_P;
    // A size read from the picture, when it is one; else the record's.
    auto sizeFrom = [&](bool read, int w, int h) {
      if (read && IsPictureSize(w, h))
        width = w, height = h;
      else
        width = bmi.biWidth, height = bmi.biHeight;
    };
    if (part.codec == CODEC_MJPEG) {
      int segment = 0, w = 0, h = 0;
      if (netdev::GetJpegImageSize(part.data, &segment, &w, &h) != 0) {
        if (const auto lost = passOver()) return *lost;
        continue;
      }
      kind = FRAME_I;
      width = w, height = h;
    } else if (part.classified) {
      // The framing's own kind, and its size or the one before.
    } else if (part.codec == CODEC_MPEG4) {
      const int vop = netdev::GetMpeg4VopType(part.data);
      if (vop < 0) {
        if (const auto lost = passOver()) return *lost;
        continue;
      }
      kind = vop == 0 ? FRAME_I : FRAME_P;
      if (vop == 0) {
        int rate = 0, bits = 0, w = 0, h = 0;
        const bool read =
            netdev::GetMpeg4VideoInfo(part.data.first(std::min(part.data.size(), limits.mpeg4ProbeBytes)),
                                      &rate, &bits, &w, &h) == 1;
        sizeFrom(read, w, h);
      }
    } else if (part.codec == CODEC_H264 && part.key && !part.size) {
      int w = 0, h = 0;
      const bool read =
          netdev::GetH264VideoSize(part.data.first(std::min(part.data.size(), kSpsProbeBytes)), &w, &h) == 1;
      sizeFrom(read, w, h);
    }
    // A size given by the framing wins over one read from the picture's bytes.
    if (part.size) std::tie(width, height) = *part.size;
    if (part.codec != video.codec || width != bmi.biWidth || height != bmi.biHeight) {
      StoreVideoCodec(video, part.codec);
      StoreVideoSize(video, width, height);
      StoreVideoBitmap(video, FourCCForCodec(part.codec), BitmapImageSize(width, height));
    }
    device.DeliverData(part.codec, kind, length, part.rate > 0 ? part.rate : fps, width, height, data);
    pictureWidth = width, pictureHeight = height;
  }
  return NETDEV_STATUS_OK;
}

}  // namespace server_push
