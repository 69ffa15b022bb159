// FFmpeg's own mu-law decoder, to check what the talk-back's encoder made.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ipcam_test {

// The 16-bit samples of 8 kHz mono mu-law bytes.
inline std::vector<int16_t> DecodeMulaw(const uint8_t* bytes, size_t size) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 8000;
  av_channel_layout_default(&ctx->ch_layout, 1);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  av_new_packet(pkt, static_cast<int>(size));
  std::memcpy(pkt->data, bytes, size);
  EXPECT_EQ(avcodec_send_packet(ctx, pkt), 0);
  std::vector<int16_t> out;
  while (avcodec_receive_frame(ctx, frame) == 0)
    out.insert(out.end(), reinterpret_cast<int16_t*>(frame->data[0]),
               reinterpret_cast<int16_t*>(frame->data[0]) + frame->nb_samples);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// Mu-law keeps each sample within about 1/32 of its size.
inline bool MulawClose(int16_t decoded, int16_t original) {
  return std::abs(decoded - original) <= std::abs(original) / 32 + 8;
}

}  // namespace ipcam_test
