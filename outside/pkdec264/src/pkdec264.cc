// PKdec264 over libavcodec's H.264 decoder: one picture out for each access unit in.
#include "pkdec264/pkdec264.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstring>
#include <new>

namespace {

// Turns access units into planar pictures through one libavcodec decoder per context. PK_264Dec
// checks the context and its handle, then routes the command: open builds a Decoder and stores it
// in the handle, decode runs Decode on it, close frees it. The handle carries the state between
// calls, so open must come first, and a second open on a live handle is refused.
constexpr uint32_t kMaxInput = 16u << 20;
constexpr uint32_t kDecoderMagic = 0x504B3634;  // "PK64"

struct Decoder {
  uint32_t magic = kDecoderMagic;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Decoder() {
    avcodec_free_context(&codec);
    av_packet_free(&packet);
    av_frame_free(&frame);
    magic = 0;
  }
};

Decoder* Open() {
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!h264) return nullptr;
  auto* d = new (std::nothrow) Decoder;
  if (!d) return nullptr;
  d->codec = avcodec_alloc_context3(h264);
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  if (d->codec && d->packet && d->frame) {
    d->codec->thread_count = 1;
    // Low delay together with the single thread keeps the decoder from holding pictures back,
    // since frame threading would delay output by some units.
    d->codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(d->codec, h264, nullptr) == 0) return d;
  }
  // The libavcodec free calls accept null members, so the destructor also releases a half-built
  // decoder.
  delete d;
  return nullptr;
}

int32_t Decode(Decoder* d, const PK264Context& c, PK264Output& out) {
  // Cleared before the checks, so a refused or pictureless unit reports consumed 0 and null
  // planes.
  std::memset(&out, 0, sizeof out);
  if (!c.input || c.length == 0 || c.length > kMaxInput) return -1;
  av_frame_unref(d->frame);
  // The packet gets its own buffer because libavcodec needs zeroed padding after the data, which
  // the caller's input does not promise.
  if (av_new_packet(d->packet, static_cast<int>(c.length)) < 0) return -1;
  std::memcpy(d->packet->data, c.input, c.length);
  const int sent = avcodec_send_packet(d->codec, d->packet);
  av_packet_unref(d->packet);
  if (sent < 0) return -1;
  // A unit that completes no picture (parameter sets alone) consumes nothing.
  if (avcodec_receive_frame(d->codec, d->frame) < 0) return 0;
  const AVFrame* f = d->frame;
  if ((f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) || f->width <= 0 || f->height <= 0)
    return 0;
  out.consumed = c.length;
  out.width = static_cast<uint32_t>(f->width);
  out.height = static_cast<uint32_t>(f->height);
  out.y = f->data[0];
  out.u = f->data[1];
  out.v = f->data[2];
  out.yStride = static_cast<uint32_t>(f->linesize[0]);
  out.uStride = static_cast<uint32_t>(f->linesize[1]);
  out.vStride = static_cast<uint32_t>(f->linesize[2]);
  return 0;
}

}  // namespace

extern "C" int32_t PK_264Dec(int32_t command, PK264Context* context, PK264Output* output) {
  if (!context) return -1;
  auto* d = static_cast<Decoder*>(context->handle);
  if (d && d->magic != kDecoderMagic) return -1;
  switch (command) {
    case PK264_OPEN:
      if (d) return -1;
      context->handle = Open();
      return context->handle ? 0 : -1;
    case PK264_DECODE:
      if (!d || !output) return -1;
      return Decode(d, *context, *output);
    case PK264_CLOSE:
      delete d;
      context->handle = nullptr;
      return d ? 0 : -1;
    default:
      return -1;
  }
}
