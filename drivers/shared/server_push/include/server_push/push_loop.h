// The stream loop of the server-push cameras, whatever their framing: every part a camera's framing
// hands on becomes one frame of the device, sized from the picture itself (its JPEG frame header,
// its H.264 parameter set, its MPEG-4 video object layer), under the device's silence limit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/multipart_reader.h"
#include "devbase/net_device.h"

namespace server_push {

// One read of the stream's byte source: at most size bytes into out, waiting at most waitMs; 0
// when nothing arrived (time-out, end of stream, failure).
using ByteSource = std::function<size_t(uint8_t* out, size_t size, uint32_t waitMs)>;

// One part as a camera's framing hands it to the loop.
struct PushPart {
  // A picture's codec (CODEC_MJPEG, CODEC_H264, CODEC_MPEG4, ...), or the codec an audio part is
  // handed to the host as.
  CODEC_TYPE codec = CODEC_UNKNOWN;
  bool audio = false;
  bool key = false;  // a picture of a codec other than JPEG and MPEG-4 is a key frame (FRAME_I)
  // Handed on as it is; the framing's, valid until its next Next.
  std::span<const uint8_t> data;
  // Where the camera's framing says more than the loop reads: the rate the part carries (0: the
  // stream's), and the size it goes out with (the loop's probes still judge a JPEG picture and an
  // MPEG-4 part).
  int rate = 0;
  std::optional<std::pair<int, int>> size;
  // A part of a codec other than JPEG whose kind (key) the framing read itself: the loop probes it
  // no further.
  bool classified = false;
};

// What one step of a framing gave.
struct PushStep {
  enum class Kind {
    kPart,    // a part for the host
    kPassed,  // a whole part of no use to the host (untyped, empty, damaged, audio nobody wants)
    kMiss,    // nothing this time (a read yielded nothing, bytes dropped); the stream may go on
    kEnd,     // the stream cannot go on: it ends with status
  };
  Kind kind = Kind::kMiss;
  PushPart part;
  int status = 0;

  static PushStep Part(const PushPart& part) { return {Kind::kPart, part, 0}; }
  static PushStep Passed() { return {Kind::kPassed, {}, 0}; }
  static PushStep Miss() { return {Kind::kMiss, {}, 0}; }
  static PushStep End(int status) { return {Kind::kEnd, {}, status}; }
};

// A camera's framing of its stream: its reader, its part kinds and its statuses.
class IPushFraming {
 public:
  virtual ~IPushFraming() = default;
  // The next step, reading source as the framing needs (the loop has bounded every read already).
  virtual PushStep Next(const ByteSource& source, const std::atomic<int>& terminate) = 0;
};

// A framing over a reader that is fed blocks and gives whole parts: Next reads one block of the
// source whenever the reader wants more bytes.
class CFedFraming : public IPushFraming {
 public:
  CFedFraming(size_t readBlock, uint32_t readWaitMs) : m_block(readBlock), m_readWaitMs(readWaitMs) {}
  PushStep Next(const ByteSource& source, const std::atomic<int>& terminate) final;

 protected:
  // The next step from the bytes fed so far; nullopt when the reader wants more.
  virtual std::optional<PushStep> Take() = 0;
  virtual void Feed(std::span<const uint8_t> bytes) = 0;
  // A read of the source yielded nothing: a miss unless the framing knows better.
  virtual PushStep NothingRead() { return PushStep::Miss(); }

 private:
  std::vector<uint8_t> m_block;
  uint32_t m_readWaitMs;
};

// A framing over common's length-announced reader: each whole part is the driver's to type
// (Classify); a reader error (common/multipart_reader.h: no boundary, type or length within their
// windows, a length above the cap) ends the stream, with 85 unless the driver says otherwise.
class CAnnouncedFraming : public CFedFraming {
 public:
  CAnnouncedFraming(const netdev::MultipartOptions& options, size_t readBlock, uint32_t readWaitMs)
      : CFedFraming(readBlock, readWaitMs), m_reader(options) {}
  // JPEG parts the reader passed over as no whole picture.
  uint64_t DamagedPictures() const { return m_reader.DamagedPictures(); }

 protected:
  // What the part is to the loop; its body stays valid until the next Take.
  virtual PushStep Classify(const netdev::MultipartPart& part) = 0;
  virtual PushStep ReaderFailed(netdev::MultipartError) { return PushStep::End(NETDEV_STATUS_NO_DATA); }
  std::optional<PushStep> Take() override;
  void Feed(std::span<const uint8_t> bytes) override { m_reader.Feed(bytes); }

 private:
  netdev::CMultipartReader m_reader;
};

// The figures a driver names for its stream.
struct PushLimits {
  // Misses in a row that end the stream with 85 (NETDEV_STATUS_NO_DATA); a miss before the last
  // pauses 50 ms. A part or a part passed over ends the run.
  int missLimit = 5;
  // All one part may take from the end of the part before, however its bytes come: the reads are
  // cut at it and a miss after it ends the stream with 85.
  uint32_t partLimitMs = platform::kInfinite;
  // false on a connection that brings no pictures (an audio connection of its own): the silence
  // limit of the device's pictures does not bound it.
  bool watchPictures = true;
  // The frame rate pictures carry while the video record has no frame interval.
  int rateWithoutInterval = 0;
  // The rate audio parts carry; 0: the pictures'.
  int audioRate = 0;
  // Audio parts carry the size of the last picture of this run (0 x 0 before it) rather than the
  // stream's (the video record's until a picture sizes it).
  bool audioSizeFromPictures = false;
  // An intra MPEG-4 part's video object layer lies within its first this many bytes.
  size_t mpeg4ProbeBytes = 100;
};

// Takes the framing's steps until terminate (0) or the stream's end, delivering each part through
// the device's DeliverData. A JPEG picture is sized by its frame header and passed over without
// one; an MPEG-4 part is a picture when it holds a video object plane (an intra one sized by the
// video object layer within PushLimits::mpeg4ProbeBytes), else passed over; an H.264 key part is
// sized by its parameter set within its first 200 bytes; other parts of the video codecs, and the
// parts a framing classified, keep the size before them. A size that cannot be read or lies outside
// the picture range is the record's, and a size or rate the framing gives wins. The video record
// takes a picture's codec and size (with its bitmap) when they differ from it. Audio parts go out
// as the framing typed them. Every read is cut at the part limit and, unless the limits say
// otherwise, at the device's silence limit (CNetDevice::PictureWatch): once that has passed, a
// miss or a part that brings the host no picture ends the stream with 85, as a silent camera does.
// A framing's end returns its status (0 once terminate is set). Runs on the device's stream thread.
int DeliverPushParts(CNetDevice& device, IPushFraming& framing, const ByteSource& source,
                     const std::atomic<int>& terminate, const PushLimits& limits = {});

}  // namespace server_push
