/*
 * Gives single frames to libavcodec and takes the picture size from the decoder's context. Decode
 * calls Open, which does nothing once a decoder exists. Release serves the destructor and a failed
 * Open alike.
 */
#include "mpeg4_picture_size.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace starvedia {

CMpeg4PictureSize::~CMpeg4PictureSize() { Release(); }

void CMpeg4PictureSize::Release() {
  // These calls accept null and reset the pointers, so a half-finished Open can be released and
  // tried again.
  avcodec_free_context(&m_context);
  av_frame_free(&m_picture);
  av_packet_free(&m_packet);
}

bool CMpeg4PictureSize::Open() {
  if (m_context) return true;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (!codec) return false;
  m_context = avcodec_alloc_context3(codec);
  m_picture = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_context || !m_picture || !m_packet || avcodec_open2(m_context, codec, nullptr) < 0) {
    Release();
    return false;
  }
  return true;
}

std::optional<PictureSize> CMpeg4PictureSize::Decode(std::span<const uint8_t> frame) {
  if (frame.empty() || frame.size() > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE || !Open())
    return std::nullopt;
  m_padded.assign(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(m_padded.data(), frame.data(), frame.size());
  m_packet->data = m_padded.data();
  m_packet->size = static_cast<int>(frame.size());
  // Taking out each finished picture keeps the decoder ready to accept the next packet.
  if (avcodec_send_packet(m_context, m_packet) == 0) {
    while (avcodec_receive_frame(m_context, m_picture) == 0) av_frame_unref(m_picture);
  }
  m_packet->data = nullptr;
  m_packet->size = 0;
  // Checked even when the frame was refused, so a size learnt from an earlier frame can still be
  // returned.
  if (m_context->width <= 0 || m_context->height <= 0) return std::nullopt;
  return PictureSize{m_context->width, m_context->height};
}

}  // namespace starvedia
