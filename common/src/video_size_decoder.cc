/*
 * Decodes compressed frames with libavcodec only to learn the picture size; the pictures are
 * thrown away. Open must succeed before Decode can, and one open decoder serves many frames.
 */
#include "common/video_size_decoder.h"

#include <climits>
#include <cstring>

#include "devbase/netdev_types.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

CVideoSizeDecoder::CVideoSizeDecoder(int codecId) : m_codecId(codecId) {}

CVideoSizeDecoder::~CVideoSizeDecoder() { Close(); }

// The FFmpeg free functions accept null and reset the pointers, so Close can run twice or after a
// half-finished Open.
void CVideoSizeDecoder::Close() {
  av_packet_free(&m_packet);
  av_frame_free(&m_picture);
  avcodec_free_context(&m_context);
}

bool CVideoSizeDecoder::Open() {
  if (m_context) return true;
  const AVCodec* codec = avcodec_find_decoder(static_cast<AVCodecID>(m_codecId));
  if (!codec) return false;
  m_context = avcodec_alloc_context3(codec);
  m_picture = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (m_context && m_picture && m_packet) {
    // One thread: the size is known when the packet has been sent, not a few frames later.
    m_context->thread_count = 1;
    if (avcodec_open2(m_context, codec, nullptr) == 0) return true;
  }
  Close();
  return false;
}

bool CVideoSizeDecoder::Decode(std::span<const uint8_t> frame, int* width, int* height) {
  // The upper limit keeps size plus padding within an int.
  if (!m_context || frame.empty() || frame.size() > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE) return false;
  // av_new_packet adds the zeroed padding the bitstream readers may touch.
  if (av_new_packet(m_packet, static_cast<int>(frame.size())) < 0) return false;
  std::memcpy(m_packet->data, frame.data(), frame.size());
  // The result is kept until the pictures are drained, since a decoder left full may refuse the
  // next packet.
  int sent = avcodec_send_packet(m_context, m_packet);
  av_packet_unref(m_packet);
  while (avcodec_receive_frame(m_context, m_picture) == 0) av_frame_unref(m_picture);
  if (sent < 0 || !IsPictureSize(m_context->width, m_context->height)) return false;
  *width = m_context->width;
  *height = m_context->height;
  return true;
}
