// Stand-in for the maker's playback library: converts the group's PCM and IMA ADPCM audio
// payloads to 16-bit stereo PCM at 16000 Hz with libavcodec and libswresample, one converter per
// camera number. Every call is written, one line each, to the file NETDEV_DPLAY_LOG names (when
// set), so tests can see what the filter called and how often.
#include "dplay_sdk/dplay_sdk.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int kOutRate = 16000;
constexpr int kOutChannels = 2;
constexpr int kOutBytesPerFrame = 4;  // two 16-bit samples
constexpr int kAudioPcm = 0;
constexpr int kAudioImaAdpcm = 6;
constexpr int kNotReady = 10;

// The file is opened for appending and closed again on each call, so a line can be read as soon as
// the call returns. A camera below zero leaves the numbers out: Note("Init") writes "Init", while
// Note("AudioConvert_Init", 3, 10) writes "AudioConvert_Init 3 10".
void Note(const char* call, int camera = -1, int value = 0) {
  const char* path = std::getenv("NETDEV_DPLAY_LOG");
  if (!path || !*path) return;
  if (FILE* f = std::fopen(path, "a")) {
    if (camera < 0) {
      std::fprintf(f, "%s\n", call);
    } else {
      std::fprintf(f, "%s %d %d\n", call, camera, value);
    }
    std::fclose(f);
  }
}

// Owns its four FFmpeg objects. The free functions accept pointers that are still null, so
// MakeConverter can drop a half-built converter at any step. Decoder and resampler carry state
// from one packet to the next, so cameras cannot share one.
struct Converter {
  AVCodecContext* decoder = nullptr;
  SwrContext* resampler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~Converter() {
    avcodec_free_context(&decoder);
    swr_free(&resampler);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

// Guards the map and the converters in it. A conversion holds it to the end, so no other thread
// can free the converter being used; conversions for different cameras therefore take turns.
std::mutex g_lock;
std::map<int, std::unique_ptr<Converter>> g_converters;

// The decoder for the stream information; nullptr for audio the converter does not read.
std::unique_ptr<Converter> MakeConverter(const DOEM_PLAY_STREAM_INFO& info) {
  AVCodecID id = AV_CODEC_ID_NONE;
  if (info.audioCodec == kAudioPcm && info.bitsPerSample == 16) id = AV_CODEC_ID_PCM_S16LE;
  if (info.audioCodec == kAudioPcm && info.bitsPerSample == 8) id = AV_CODEC_ID_PCM_U8;
  if (info.audioCodec == kAudioImaAdpcm) id = AV_CODEC_ID_ADPCM_IMA_WAV;
  // Code 0 is mono and 1 is stereo; any other code becomes 0 channels and is refused below.
  const int channels = info.channelCode == 0 ? 1 : info.channelCode == 1 ? 2 : 0;
  if (id == AV_CODEC_ID_NONE || channels == 0 || info.sampleRate < 8000 || info.sampleRate > 48000) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return nullptr;
  auto c = std::make_unique<Converter>();
  c->decoder = avcodec_alloc_context3(codec);
  c->frame = av_frame_alloc();
  c->packet = av_packet_alloc();
  if (!c->decoder || !c->frame || !c->packet) return nullptr;
  // These payloads carry no header, so rate and channels must be set before the decoder is opened.
  c->decoder->sample_rate = info.sampleRate;
  av_channel_layout_default(&c->decoder->ch_layout, channels);
  // The IMA WAV decoder checks this sample width when it opens and fails if it is left at 0.
  if (id == AV_CODEC_ID_ADPCM_IMA_WAV) c->decoder->bits_per_coded_sample = 4;
  if (avcodec_open2(c->decoder, codec, nullptr) < 0) return nullptr;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  // This has to follow avcodec_open2, since the decoder settles its sample_fmt there.
  if (swr_alloc_set_opts2(&c->resampler, &stereo, AV_SAMPLE_FMT_S16, kOutRate, &c->decoder->ch_layout,
                          c->decoder->sample_fmt, info.sampleRate, 0, nullptr) < 0 ||
      swr_init(c->resampler) < 0)
    return nullptr;
  return c;
}

// Resamples the decoded frame into out[*written..]; what does not fit in kDoemPcmOutput is dropped.
void Resample(Converter& c, uint8_t* out, int* written) {
  // An upper bound that includes samples the resampler still holds from earlier calls. For 160
  // samples at 8000 Hz the output is around 320 frames, or 1280 bytes, but it varies slightly from
  // call to call.
  const int room = swr_get_out_samples(c.resampler, c.frame->nb_samples);
  if (room <= 0) return;
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[static_cast<size_t>(room) * kOutBytesPerFrame]);
  uint8_t* planes[1] = {scratch.get()};
  const int got = swr_convert(c.resampler, planes, room, const_cast<const uint8_t**>(c.frame->extended_data),
                              c.frame->nb_samples);
  if (got <= 0) return;
  // *written never passes kDoemPcmOutput, so the difference cannot go negative; once the buffer is
  // full, 0 bytes are copied.
  const int bytes = std::min(got * kOutBytesPerFrame, kDoemPcmOutput - *written);
  std::memcpy(out + *written, scratch.get(), static_cast<size_t>(bytes));
  *written += bytes;
}

}  // namespace

DPLAY_API int DOEM_Play_Init() {
  Note("Init");
  return 1;
}

DPLAY_API int DOEM_Play_CreatePlayer() {
  Note("CreatePlayer");
  return 1;
}

// A second call for a camera replaces its converter and the decoding state with it. Refused stream
// information removes the old converter too, so later audio is not decoded in the previous format.
DPLAY_API int DOEM_Play_AudioConvert_Init(int camera, DOEM_PLAY_STREAM_INFO info) {
  std::unique_ptr<Converter> c = MakeConverter(info);
  // Must be worked out before the move below empties c.
  const int result = c ? kDoemConverterReady : kNotReady;
  Note("AudioConvert_Init", camera, result);
  std::lock_guard<std::mutex> g(g_lock);
  if (c) {
    g_converters[camera] = std::move(c);
  } else {
    g_converters.erase(camera);
  }
  return result;
}

// Returns the bytes written to out, which must have room for kDoemPcmOutput. 0 stands for refused
// input, a camera without a converter, and a packet that gave no sound.
DPLAY_API int DOEM_Play_ConvertAudioData(int camera, const DOEM_AUDIO_DATA* data, uint8_t* out) {
  if (!data || !out || !data->data || data->kind != kDoemAudioKind || data->length <= 0 ||
      data->length > kDoemAudioBuffer)
    return 0;
  std::lock_guard<std::mutex> g(g_lock);
  auto it = g_converters.find(camera);
  if (it == g_converters.end()) return 0;
  Converter& c = *it->second;
  // Decoders may read a little past the payload. av_new_packet adds the padding for that, which
  // the caller's buffer need not have.
  if (av_new_packet(c.packet, data->length) < 0) return 0;
  std::memcpy(c.packet->data, data->data, static_cast<size_t>(data->length));
  int written = 0;
  if (avcodec_send_packet(c.decoder, c.packet) == 0) {
    // One packet can give several frames. Reading until none is left also makes the decoder ready
    // to accept the next packet.
    while (avcodec_receive_frame(c.decoder, c.frame) == 0) {
      Resample(c, out, &written);
      av_frame_unref(c.frame);
    }
  }
  // Frees the payload only; the packet itself is used again by the next call.
  av_packet_unref(c.packet);
  return written;
}

DPLAY_API int DOEM_Play_AudioConvert_Deinit(int camera) {
  Note("AudioConvert_Deinit", camera, 0);
  std::lock_guard<std::mutex> g(g_lock);
  g_converters.erase(camera);
  return 1;
}

DPLAY_API int DOEM_Play_DestoryPlayer() {
  Note("DestoryPlayer");
  return 1;
}

// Also drops converters whose cameras were never given to AudioConvert_Deinit.
DPLAY_API int DOEM_Play_Deinit() {
  Note("Deinit");
  std::lock_guard<std::mutex> g(g_lock);
  g_converters.clear();
  return 1;
}
