// The picture size of an MPEG-4 Part 2 stream, learnt by giving key frames to FFmpeg's MPEG-4
// video decoder. Only the size is used; decoded pictures are thrown away.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace starvedia {

struct PictureSize {
  int width;
  int height;
};

// One decoder per stream, set up on the first frame given; used by one thread at a time.
class CMpeg4PictureSize {
 public:
  CMpeg4PictureSize() = default;
  ~CMpeg4PictureSize();
  CMpeg4PictureSize(const CMpeg4PictureSize&) = delete;
  CMpeg4PictureSize& operator=(const CMpeg4PictureSize&) = delete;

  // Decodes one frame; the size the decoder then knows, or nullopt when it knows none (no VOL
  // header seen yet, a decoder that cannot be opened, an empty frame).
  std::optional<PictureSize> Decode(std::span<const uint8_t> frame);
  // Releases the decoder; the next Decode sets up a new one.
  void Release();

 private:
  bool Open();
  AVCodecContext* m_context = nullptr;
  AVFrame* m_picture = nullptr;
  AVPacket* m_packet = nullptr;
  std::vector<uint8_t> m_padded;  // the frame followed by the decoder's zero padding
};

}  // namespace starvedia
