// Stand-in for the maker's decoding library: decodes H.264 frames (Annex B access units) into IYUV
// pictures with libavcodec. Real VVTK frames are the maker's own format and do not decode here.
#include "avsynchronizer/avsynchronizer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <cstring>
#include <new>

namespace {

constexpr uint32_t kMaxFrame = 16u << 20;
constexpr uint32_t kSynchronizerMagic = 0x41565359;  // "AVSY"
constexpr uint32_t kChannelMagic = 0x4156434E;       // "AVCN"

struct Synchronizer {
  uint32_t magic = kSynchronizerMagic;
};

struct Channel {
  uint32_t magic = kChannelMagic;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Channel() {
    avcodec_free_context(&decoder);
    av_packet_free(&packet);
    av_frame_free(&frame);
    magic = 0;
  }
};

uint32_t Le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Copies the decoded picture's planes, Y then U then V, into out; its size, or 0 when it is not
// planar 4:2:0 or does not fit in room.
size_t CopyIyuv(const AVFrame* f, uint8_t* out, size_t room) {
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUVJ420P) return 0;
  const size_t w = static_cast<size_t>(f->width), h = static_cast<size_t>(f->height);
  const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t size = w * h + 2 * cw * ch;
  if (w == 0 || h == 0 || size > room) return 0;
  uint8_t* at = out;
  for (int plane = 0; plane < 3; ++plane) {
    const size_t pw = plane ? cw : w, ph = plane ? ch : h;
    for (size_t y = 0; y < ph; ++y) {
      std::memcpy(at, f->data[plane] + y * static_cast<size_t>(f->linesize[plane]), pw);
      at += pw;
    }
  }
  return size;
}

}  // namespace

AVSYNC_API int AvSynchronizer_Initial(AV_HANDLE* synchronizer, AvDisplayCallback, AvStatusCallback, void*, int32_t,
                                      void*, uint32_t, int32_t) {
  if (!synchronizer) return -1;
  *synchronizer = new (std::nothrow) Synchronizer;
  return *synchronizer ? 0 : -1;
}

AVSYNC_API int AvSynchronizer_CreateDecoderChannel(AV_HANDLE synchronizer, AV_HANDLE* channel,
                                                   const AV_CHANNEL_OPTIONS* options) {
  if (!channel) return -1;
  *channel = nullptr;
  if (!synchronizer || static_cast<Synchronizer*>(synchronizer)->magic != kSynchronizerMagic || !options) return -1;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return -1;
  auto* c = new (std::nothrow) Channel;
  if (!c) return -1;
  c->decoder = avcodec_alloc_context3(codec);
  c->packet = av_packet_alloc();
  c->frame = av_frame_alloc();
  if (!c->decoder || !c->packet || !c->frame) {
    delete c;
    return -1;
  }
  // One picture out for each frame in: no frame threads holding pictures back.
  c->decoder->thread_count = 1;
  c->decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(c->decoder, codec, nullptr) < 0) {
    delete c;
    return -1;
  }
  *channel = c;
  return 0;
}

AVSYNC_API int AvSynchronizer_DecodeVideo(AV_HANDLE channel, const uint8_t* header, uint8_t* descriptor,
                                          uint32_t* length) {
  auto* c = static_cast<Channel*>(channel);
  if (!c || c->magic != kChannelMagic || !header || !descriptor || !length) return -1;
  *length = 0;
  const uint8_t* data = nullptr;
  std::memcpy(&data, header, sizeof data);
  const uint32_t n = Le32(header + kAvFrameLengthOffset);
  const uint32_t room = Le32(descriptor + kAvOutputSizeOffset);
  const uint64_t address = Le32(descriptor + kAvOutputAddressLowOffset) |
                           (static_cast<uint64_t>(Le32(descriptor + kAvOutputAddressHighOffset)) << 32);
  auto* out = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  if (!data || n == 0 || n > kMaxFrame || !out) return -1;
  if (av_new_packet(c->packet, static_cast<int>(n)) < 0) return -1;
  std::memcpy(c->packet->data, data, n);
  int rc = avcodec_send_packet(c->decoder, c->packet);
  av_packet_unref(c->packet);
  if (rc < 0) return -1;
  rc = avcodec_receive_frame(c->decoder, c->frame);
  if (rc < 0) return -1;
  const size_t size = CopyIyuv(c->frame, out, room);
  av_frame_unref(c->frame);
  if (size == 0) return -1;
  *length = static_cast<uint32_t>(size);
  return 0;
}

AVSYNC_API int AvSynchronizer_DeleteDecoderChannel(AV_HANDLE, AV_HANDLE* channel) {
  if (!channel || !*channel) return -1;
  delete static_cast<Channel*>(*channel);
  *channel = nullptr;
  return 0;
}

AVSYNC_API int AvSynchronizer_Release(AV_HANDLE* synchronizer) {
  if (!synchronizer || !*synchronizer) return -1;
  delete static_cast<Synchronizer*>(*synchronizer);
  *synchronizer = nullptr;
  return 0;
}
