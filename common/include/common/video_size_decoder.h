// The picture size of a compressed video stream, learnt by running FFmpeg's decoder over its key
// frames: the decoder reads the parameter sets exactly as a player would, cropping included.
#pragma once

#include <cstdint>
#include <span>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CVideoSizeDecoder {
 public:
  // codecId is an AVCodecID (AV_CODEC_ID_H264 for the Appro stream).
  explicit CVideoSizeDecoder(int codecId);
  ~CVideoSizeDecoder();
  CVideoSizeDecoder(const CVideoSizeDecoder&) = delete;
  CVideoSizeDecoder& operator=(const CVideoSizeDecoder&) = delete;

  // Sets the decoder up; false when FFmpeg has no such decoder or cannot open it.
  bool Open();
  bool IsOpen() const { return m_context != nullptr; }
  // Hands one whole frame to the decoder. True when the decoder consumed it and knows a size,
  // which is then written; the decoded pictures themselves are thrown away. Garbage is refused
  // by the decoder and leaves the outputs alone.
  bool Decode(std::span<const uint8_t> frame, int* width, int* height);

 private:
  void Close();

  int m_codecId;
  AVCodecContext* m_context = nullptr;
  AVFrame* m_picture = nullptr;
  AVPacket* m_packet = nullptr;
};
