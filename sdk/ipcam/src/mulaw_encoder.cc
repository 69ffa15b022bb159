// The mu-law encoder over libavcodec.
#include "mulaw_encoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

CMulawEncoder::~CMulawEncoder() { Close(); }

// Each failure after the first allocation goes through Close, so m_context is non-null only when
// the encoder is fully open. Encode relies on that single test.
bool CMulawEncoder::Open(int rate, int channels) {
  Close();
  if (rate <= 0 || channels <= 0) return false;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW);
  if (!codec) return false;
  m_context = avcodec_alloc_context3(codec);
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_context || !m_frame || !m_packet) {
    Close();
    return false;
  }
  m_context->sample_rate = rate;
  m_context->bit_rate = 16000;
  m_context->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&m_context->ch_layout, channels);
  if (avcodec_open2(m_context, codec, nullptr) < 0) {
    Close();
    return false;
  }
  m_channels = channels;
  return true;
}

int CMulawEncoder::Encode(const int16_t* pcm, int samples, uint8_t* out, size_t outSize) {
  // samples counts all channels together, so it must divide evenly by the channel count.
  if (!m_context || !pcm || samples <= 0 || samples % m_channels != 0 ||
      static_cast<size_t>(samples) > outSize)
    return -1;
  av_frame_unref(m_frame);
  m_frame->format = AV_SAMPLE_FMT_S16;
  m_frame->sample_rate = m_context->sample_rate;
  // libavcodec counts samples per channel: 320 stereo samples make nb_samples 160, while the copy
  // below still moves 640 bytes, interleaved in the one plane data[0].
  m_frame->nb_samples = samples / m_channels;
  if (av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout) < 0 ||
      av_frame_get_buffer(m_frame, 0) < 0)
    return -1;
  std::memcpy(m_frame->data[0], pcm, static_cast<size_t>(samples) * 2);
  if (avcodec_send_frame(m_context, m_frame) < 0) return -1;
  int written = 0;
  // Drains the encoder until it has no packet ready, so it can accept the next frame. The room in
  // out is checked again for each packet's real size.
  while (avcodec_receive_packet(m_context, m_packet) == 0) {
    const size_t n = static_cast<size_t>(m_packet->size);
    if (static_cast<size_t>(written) + n > outSize) {
      av_packet_unref(m_packet);
      return -1;
    }
    std::memcpy(out + written, m_packet->data, n);
    written += static_cast<int>(n);
    av_packet_unref(m_packet);
  }
  return written;
}

// The libav free functions accept null and reset the pointer, so Close may be called repeatedly or
// on a half-opened encoder.
void CMulawEncoder::Close() {
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
  avcodec_free_context(&m_context);
}
