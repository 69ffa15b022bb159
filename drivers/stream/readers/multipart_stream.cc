#include "stream_readers/multipart_stream.h"

namespace stream_readers {
namespace {

// The parts of CMultipartFrameReader, in the codec the video record names when each arrives.
class CBoundaryFraming final : public server_push::IPushFraming {
 public:
  CBoundaryFraming(CMultipartFrameReader& reader, const _tagVideoParams& video)
      : m_reader(reader), m_video(video) {}
  server_push::PushStep Next(const MultipartSource& source, const std::atomic<int>& terminate) override {
    const auto part = m_reader.Read(source, terminate);
    if (!part) return server_push::PushStep::Miss();
    const CODEC_TYPE codec = netdev_detail::LoadRelaxed(m_video.codec);
    // The delimiter ends an access unit of the video codecs; a JPEG picture goes out as it came.
    return server_push::PushStep::Part(
        {codec, false, part->key, codec == CODEC_MJPEG ? part->data : part->WithDelimiter()});
  }

 private:
  CMultipartFrameReader& m_reader;
  const _tagVideoParams& m_video;
};

}  // namespace

MultipartSource StreamInputSource(CStreamInput& in) {
  return [&in](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    return in.ReadSome(out, size, platform::Deadline::After(waitMs));
  };
}

int DeliverMultipartParts(CNetDevice& device, CMultipartFrameReader& reader, const MultipartSource& source,
                          const std::atomic<int>& terminate) {
  CBoundaryFraming framing(reader, *device.VideoParams());
  return server_push::DeliverPushParts(device, framing, source, terminate);
}

}  // namespace stream_readers
