// G.711 mu-law of 16-bit PCM through libavcodec's pcm_mulaw encoder, for the talk-back of cameras
// that take mu-law: one byte per sample.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CMulawEncoder {
 public:
  CMulawEncoder() = default;
  ~CMulawEncoder();
  CMulawEncoder(const CMulawEncoder&) = delete;
  CMulawEncoder& operator=(const CMulawEncoder&) = delete;

  // Opens the encoder for rate and channels (the talk-back uses 8000 Hz mono). False when
  // libavcodec has no mu-law encoder or refuses to open it.
  bool Open(int rate, int channels);
  // Encodes samples 16-bit samples (all channels) into out: the bytes written (one a sample),
  // or -1 when not open, the samples do not fit out or the encoder fails.
  int Encode(const int16_t* pcm, int samples, uint8_t* out, size_t outSize);
  void Close();

 private:
  AVCodecContext* m_context = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  int m_channels = 1;
};
