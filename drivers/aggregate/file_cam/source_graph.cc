#include "source_graph.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "file_player.h"
#include "media_sample.h"
#include "platform/log.h"
#include "platform/thread.h"

namespace {

constexpr AVRational k100ns{1, 10000000};
constexpr int kMulawRate = 44100;
// A silence chunk: a tenth of a second.
constexpr int kSilenceChunk = kMulawRate / 10;
// How far behind its time a sample may be sent before the source's clock moves on to now.
constexpr auto kMaxLateness = std::chrono::seconds(1);
// How far a recording is read ahead of the packet it sends next, so that each of its streams
// goes at its own times: containers store the sound ahead of or behind the pictures (a transport
// stream puts two sound frames in a packet ahead of the pictures around them, an MP4 may keep a
// second or more of one stream together). The read-ahead ends at whichever bound comes first.
constexpr REFERENCE_TIME kReadAheadSpan = 20000000;  // 2 s of stream time
constexpr size_t kReadAheadPackets = 256;
constexpr size_t kReadAheadBytes = 32u << 20;

int InterruptRequested(void* opaque) { return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0; }

// The video subtype of a codec: the usual code for the ones a host can be told of; for any other
// its AVI code, else its QuickTime code, else the container's own tag (0 when it has none), so
// that whoever reads the media type sees which codec it is.
DWORD FourCCOf(AVCodecID id, uint32_t tag) {
  switch (id) {
    case AV_CODEC_ID_H264: return MakeFourCC('H', '2', '6', '4');
    case AV_CODEC_ID_HEVC: return MakeFourCC('H', 'E', 'V', 'C');
    case AV_CODEC_ID_MPEG4: return MakeFourCC('M', 'P', '4', 'V');
    case AV_CODEC_ID_MJPEG: return MakeFourCC('M', 'J', 'P', 'G');
    case AV_CODEC_ID_H263: return MakeFourCC('H', '2', '6', '3');
    default: break;
  }
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), avformat_get_mov_video_tags(), nullptr};
  const unsigned known = av_codec_get_tag(tables, id);
  return known ? known : tag;
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return text;
}

void Hand(ISampleCallback* to, const uint8_t* data, size_t length, REFERENCE_TIME start, REFERENCE_TIME end,
          bool sync) {
  if (!to || !data || length == 0 || length > kMaxFrameLength) return;
  IMediaSample* s = NewMediaSample(data, length, start, end, sync);
  if (!s) return;
  to->OnSample(s);
  s->Release();
}

}  // namespace

struct CSourceGraph::Codecs {
  AVFormatContext* fmt = nullptr;
  int videoIndex = -1, audioIndex = -1;
  AVBSFContext* bsf = nullptr;       // MP4-style H.264/HEVC to Annex B
  AVCodecContext* audioDec = nullptr;
  SwrContext* swr = nullptr;
  AVCodecContext* mulaw = nullptr;
  AVCodecContext* rawDec = nullptr;  // screen: the grabbed picture
  SwsContext* sws = nullptr;
  AVCodecContext* h264 = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* out = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* yuv = nullptr;
  int64_t startTime = 0;  // the recording's first time, 100-ns units

  // A packet read ahead: due is its time in the round (-1 when it has none), at is the time it
  // is ordered by (its stream's last known one when it has none).
  struct Held {
    AVPacket* packet;
    REFERENCE_TIME due, at;
  };
  // In file order; each stream's own packets keep theirs.
  std::vector<Held> held;
  size_t heldBytes = 0;
  REFERENCE_TIME lastAt[2] = {0, 0};  // video, audio
  bool inputEnded = false;            // the read-ahead met the end of the round

  ~Codecs() {
    DropHeld();
    av_bsf_free(&bsf);
    avcodec_free_context(&audioDec);
    swr_free(&swr);
    avcodec_free_context(&mulaw);
    avcodec_free_context(&rawDec);
    sws_freeContext(sws);
    avcodec_free_context(&h264);
    av_packet_free(&packet);
    av_packet_free(&out);
    av_frame_free(&frame);
    av_frame_free(&yuv);
    avformat_close_input(&fmt);
  }
  // The time of ts in stream index, from the recording's start, in 100-ns units (0 when unknown).
  REFERENCE_TIME Time(int index, int64_t ts) const {
    if (ts == AV_NOPTS_VALUE) return -1;
    const int64_t t = av_rescale_q(ts, fmt->streams[index]->time_base, k100ns) - startTime;
    return t < 0 ? 0 : t;
  }
  void DropHeld() {
    for (Held& h : held) av_packet_free(&h.packet);
    held.clear();
    heldBytes = 0;
    lastAt[0] = lastAt[1] = 0;
    inputEnded = false;
  }
  // Whether the packet to send next is not known yet: a stream that plays has none read ahead
  // (within the read-ahead's bounds).
  bool NeedsReadAhead(bool audioPlays) const {
    if (inputEnded) return false;
    if (held.empty()) return true;
    bool video = false, audio = !audioPlays;
    REFERENCE_TIME first = held.front().at, last = first;
    for (const Held& h : held) {
      (h.packet->stream_index == videoIndex ? video : audio) = true;
      first = std::min(first, h.at);
      last = std::max(last, h.at);
    }
    if (video && audio) return false;
    return last - first < kReadAheadSpan && held.size() < kReadAheadPackets && heldBytes < kReadAheadBytes;
  }
  // The packet due first; the earlier in the file of two due together.
  size_t Earliest() const {
    size_t best = 0;
    for (size_t i = 1; i < held.size(); ++i)
      if (held[i].at < held[best].at) best = i;
    return best;
  }
};

CSourceGraph::CSourceGraph() : m_c(std::make_unique<Codecs>()) {}

CSourceGraph::~CSourceGraph() { Stop(); }

namespace {

// The mu-law encoder of the audio branch: 16-bit mono 44.1 kHz in.
AVCodecContext* OpenMulawEncoder() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_MULAW);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  c->sample_fmt = AV_SAMPLE_FMT_S16;
  c->sample_rate = kMulawRate;
  c->time_base = {1, kMulawRate};
  av_channel_layout_default(&c->ch_layout, 1);
  if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
  return c;
}

// The demuxers a recording opens with: MP4 and QuickTime, Matroska, AVI and MPEG transport
// streams.
constexpr const char* kRecordingFormats = "mov,matroska,avi,mpegts";

}  // namespace

std::unique_ptr<CSourceGraph> CSourceGraph::OpenFile(const std::string& path, bool withAudio, ISampleCallback* video,
                                                     ISampleCallback* audio, RoomCheck room, HRESULT* hr) {
  *hr = E_FAIL;
  std::unique_ptr<CSourceGraph> g(new CSourceGraph());
  Codecs& c = *g->m_c;
  c.fmt = avformat_alloc_context();
  if (!c.fmt) return nullptr;
  c.fmt->interrupt_callback = {&InterruptRequested, &g->m_stop};
  // Why a file does not play goes to the log at once: Connect fails on it.
  auto refuse = [&path](const char* why, int code) -> std::unique_ptr<CSourceGraph> {
    if (code < 0)
      NETDEV_LOGW("file_cam: %s does not open as a recording: %s (%s)", path.c_str(), why,
                  AvError(code).c_str());
    else
      NETDEV_LOGW("file_cam: %s does not open as a recording: %s", path.c_str(), why);
    return nullptr;
  };
  // Recording containers only, and this machine's files only: a demuxer that follows names inside
  // the file (a playlist, a concatenation list) or another protocol would play what lies outside
  // the recordings folder. The whitelists hold for every input the demuxer opens too.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kRecordingFormats, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int rc = avformat_open_input(&c.fmt, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) return refuse("no recording container reads it", rc);
  if ((rc = avformat_find_stream_info(c.fmt, nullptr)) < 0) return refuse("its streams cannot be read", rc);
  c.videoIndex = av_find_best_stream(c.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (c.videoIndex < 0) return refuse("it holds no video", -1);
  c.startTime = c.fmt->start_time == AV_NOPTS_VALUE ? 0 : av_rescale_q(c.fmt->start_time, AV_TIME_BASE_Q, k100ns);
  const AVStream* vs = c.fmt->streams[c.videoIndex];
  const AVCodecParameters* vp = vs->codecpar;
  if (!IsPictureSize(vp->width, vp->height)) return refuse("its picture size is out of range", -1);
  g->m_video.fourcc = FourCCOf(vp->codec_id, vp->codec_tag);
  g->m_video.width = vp->width;
  g->m_video.height = vp->height;
  // The average rate, else the stream's base rate; without either, the default.
  const AVRational rate =
      vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0 ? vs->avg_frame_rate : vs->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    const int64_t interval = av_rescale(10000000, rate.den, rate.num);
    if (interval > 0) g->m_video.frameInterval = interval;
  }
  const char* filter = vp->codec_id == AV_CODEC_ID_H264   ? "h264_mp4toannexb"
                       : vp->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb"
                                                          : nullptr;
  const AVCodecParameters* outParams = vp;
  if (filter) {
    const AVBitStreamFilter* f = av_bsf_get_by_name(filter);
    if (!f || av_bsf_alloc(f, &c.bsf) < 0 || avcodec_parameters_copy(c.bsf->par_in, vp) < 0)
      return refuse("no bitstream filter for its video", -1);
    c.bsf->time_base_in = vs->time_base;
    if ((rc = av_bsf_init(c.bsf)) < 0) return refuse("its video configuration cannot be read", rc);
    outParams = c.bsf->par_out;
  }
  if (outParams->extradata && outParams->extradata_size > 0)
    g->m_video.extra.assign(outParams->extradata, outParams->extradata + outParams->extradata_size);

  if (withAudio && audio) {
    c.audioIndex = av_find_best_stream(c.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    c.mulaw = OpenMulawEncoder();
    bool ok = c.mulaw != nullptr;
    if (ok && c.audioIndex >= 0) {
      const AVCodecParameters* ap = c.fmt->streams[c.audioIndex]->codecpar;
      const AVCodec* dec = avcodec_find_decoder(ap->codec_id);
      c.audioDec = dec ? avcodec_alloc_context3(dec) : nullptr;
      ok = c.audioDec && avcodec_parameters_to_context(c.audioDec, ap) >= 0 && avcodec_open2(c.audioDec, dec, nullptr) >= 0;
      if (ok) {
        AVChannelLayout mono;
        av_channel_layout_default(&mono, 1);
        ok = swr_alloc_set_opts2(&c.swr, &mono, AV_SAMPLE_FMT_S16, kMulawRate, &c.audioDec->ch_layout,
                                 c.audioDec->sample_fmt, c.audioDec->sample_rate, 0, nullptr) >= 0 &&
             swr_init(c.swr) >= 0;
      }
    } else {
      g->m_silence = ok;
    }
    if (ok) {
      g->m_audioOut = audio;
    } else {
      NETDEV_LOGD("file_cam: the audio of %s cannot be converted; the video plays without it", path.c_str());
      c.audioIndex = -1;
      g->m_silence = false;
    }
  }
  c.packet = av_packet_alloc();
  c.out = av_packet_alloc();
  c.frame = av_frame_alloc();
  if (!c.packet || !c.out || !c.frame) return nullptr;
  g->m_videoOut = video;
  g->m_room = std::move(room);
  *hr = S_OK;
  return g;
}

std::unique_ptr<CSourceGraph> CSourceGraph::OpenScreen(int fps, ISampleCallback* video, RoomCheck room, HRESULT* hr) {
  *hr = E_FAIL;
  static std::once_flag devices;
  std::call_once(devices, [] { avdevice_register_all(); });
  const char* display = std::getenv("DISPLAY");
  const AVInputFormat* x11 = av_find_input_format("x11grab");
  if (!display || !*display || !x11) {
    NETDEV_LOGD("file_cam: no X display to grab");
    return nullptr;
  }
  if (fps < 1) fps = 1;
  std::unique_ptr<CSourceGraph> g(new CSourceGraph());
  g->m_screen = true;
  g->m_fps = fps;
  Codecs& c = *g->m_c;
  c.fmt = avformat_alloc_context();
  if (!c.fmt) return nullptr;
  c.fmt->interrupt_callback = {&InterruptRequested, &g->m_stop};
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "framerate", fps, 0);
  av_dict_set(&options, "draw_mouse", "0", 0);
  const int rc = avformat_open_input(&c.fmt, display, x11, &options);
  av_dict_free(&options);
  if (rc < 0 || c.fmt->nb_streams < 1) {
    NETDEV_LOGD("file_cam: the X display %s cannot be grabbed", display);
    return nullptr;
  }
  c.videoIndex = 0;
  const AVCodecParameters* sp = c.fmt->streams[0]->codecpar;
  // 4:2:0 pictures have even sides.
  const int width = sp->width & ~1, height = sp->height & ~1;
  if (!IsPictureSize(width, height)) return nullptr;
  const AVCodec* raw = avcodec_find_decoder(sp->codec_id);
  c.rawDec = raw ? avcodec_alloc_context3(raw) : nullptr;
  if (!c.rawDec || avcodec_parameters_to_context(c.rawDec, sp) < 0 || avcodec_open2(c.rawDec, raw, nullptr) < 0)
    return nullptr;
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  c.h264 = x264 ? avcodec_alloc_context3(x264) : nullptr;
  if (!c.h264) return nullptr;
  c.h264->width = width;
  c.h264->height = height;
  c.h264->pix_fmt = AV_PIX_FMT_YUV420P;
  c.h264->time_base = {1, fps};
  c.h264->framerate = {fps, 1};
  c.h264->gop_size = fps * 2;
  c.h264->max_b_frames = 0;
  // The configuration goes out in the media type, and with every key frame for a decoder that
  // joins later.
  c.h264->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(c.h264->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c.h264->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c.h264->priv_data, "x264-params", "repeat-headers=1", 0);
  if (avcodec_open2(c.h264, x264, nullptr) < 0) return nullptr;
  c.yuv = av_frame_alloc();
  c.packet = av_packet_alloc();
  c.out = av_packet_alloc();
  c.frame = av_frame_alloc();
  if (!c.yuv || !c.packet || !c.out || !c.frame) return nullptr;
  c.yuv->format = AV_PIX_FMT_YUV420P;
  c.yuv->width = width;
  c.yuv->height = height;
  if (av_frame_get_buffer(c.yuv, 0) < 0) return nullptr;
  g->m_video.fourcc = MakeFourCC('H', '2', '6', '4');
  g->m_video.width = width;
  g->m_video.height = height;
  g->m_video.frameInterval = 10000000 / fps;
  if (c.h264->extradata && c.h264->extradata_size > 0)
    g->m_video.extra.assign(c.h264->extradata, c.h264->extradata + c.h264->extradata_size);
  g->m_videoOut = video;
  g->m_room = std::move(room);
  *hr = S_OK;
  return g;
}

void CSourceGraph::Run() {
  if (m_thread.joinable()) return;
  m_stop = false;
  m_clockStart = std::chrono::steady_clock::now();
  m_thread = std::thread([this] { Loop(); });
}

void CSourceGraph::Stop() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CSourceGraph::Rewind() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_rewind = true;
  }
  m_cv.notify_all();
}

bool CSourceGraph::WaitUntilDue(REFERENCE_TIME t) {
  auto due = m_clockStart + std::chrono::microseconds(t / 10);
  // Held back far behind its time (the player's queues were full while nobody took from them):
  // the clock moves on to now rather than sending the backlog at once.
  const auto now = std::chrono::steady_clock::now();
  if (now - due > kMaxLateness) {
    m_clockStart += now - due;
    due = now;
  }
  std::unique_lock<std::mutex> g(m_mutex);
  m_cv.wait_until(g, due, [this] { return m_stop.load(); });
  return !m_stop;
}

bool CSourceGraph::WaitForRoom() {
  while (m_room && !m_room()) {
    std::unique_lock<std::mutex> g(m_mutex);
    if (m_cv.wait_for(g, std::chrono::milliseconds(10), [this] { return m_stop.load(); })) return false;
  }
  return !m_stop;
}

void CSourceGraph::Loop() {
  platform::SetCurrentThreadName(m_screen ? "file_cam screen" : "file_cam file");
  while (!m_stop) {
    if (m_screen)
      ScreenStep();
    else
      FileStep();
  }
}

void CSourceGraph::Restart() {
  Codecs& c = *m_c;
  c.DropHeld();
  av_seek_frame(c.fmt, -1, c.fmt->start_time == AV_NOPTS_VALUE ? 0 : c.fmt->start_time, AVSEEK_FLAG_BACKWARD);
  if (c.bsf) av_bsf_flush(c.bsf);
  if (c.audioDec) avcodec_flush_buffers(c.audioDec);
  // The next round follows this one on the same clock: it begins when this one's last frame has
  // been shown, one frame interval after the start at least, so even a file of a single frame, or
  // one that gave nothing this round, is played at its own pace.
  m_roundStart += m_roundLength > m_video.frameInterval ? m_roundLength : m_video.frameInterval;
  m_roundLength = 0;
  // The sound goes on from the round's start, or from where it already is when it ran on longer.
  const int64_t roundSamples = av_rescale(m_roundStart, kMulawRate, 10000000);
  if (m_audioSamples < roundSamples) m_audioSamples = roundSamples;
  m_atEnd = false;
}

void CSourceGraph::FileStep() {
  Codecs& c = *m_c;
  {
    std::unique_lock<std::mutex> g(m_mutex);
    if (m_atEnd) m_cv.wait(g, [this] { return m_stop.load() || m_rewind; });
    if (m_stop) return;
    if (m_rewind) {
      m_rewind = false;
      g.unlock();
      Restart();
      if (!WaitUntilDue(m_roundStart)) return;
    }
  }
  const bool audioPlays = c.audioIndex >= 0 && m_audioOut;
  while (c.NeedsReadAhead(audioPlays)) {
    const int rc = av_read_frame(c.fmt, c.packet);
    if (rc < 0) {
      if (m_stop) return;
      c.inputEnded = true;
      break;
    }
    ReadAhead(c.packet);
  }
  if (c.held.empty()) {
    m_atEnd = true;
    m_videoOut->OnEndOfStream();
    return;
  }
  if (!WaitForRoom()) return;
  // A stop while it waits leaves the packet held: a Run afterwards sends it.
  const size_t next = c.Earliest();
  const REFERENCE_TIME due = c.held[next].due;
  if (due >= 0 && !WaitUntilDue(m_roundStart + due)) return;
  AVPacket* packet = c.held[next].packet;
  c.held.erase(c.held.begin() + static_cast<std::ptrdiff_t>(next));
  c.heldBytes -= static_cast<size_t>(packet->size);
  if (packet->stream_index == c.videoIndex) {
    SendVideo(packet);
    if (m_silence && due >= 0) SilenceUntil(m_roundStart + due);
  } else {
    DecodeAudio(packet);
  }
  av_packet_free(&packet);
}

void CSourceGraph::ReadAhead(void* p) {
  Codecs& c = *m_c;
  auto* packet = static_cast<AVPacket*>(p);
  const int index = packet->stream_index;
  const bool video = index == c.videoIndex, audio = index == c.audioIndex && m_audioOut;
  if (!video && !audio) {
    av_packet_unref(packet);
    return;
  }
  // The round lasts until the end of its last picture or sound: a picture without a duration
  // stays one frame interval.
  const REFERENCE_TIME start = c.Time(index, packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
  const REFERENCE_TIME length = packet->duration > 0
                                    ? av_rescale_q(packet->duration, c.fmt->streams[index]->time_base, k100ns)
                                    : (video ? m_video.frameInterval : 0);
  if (start >= 0 && start + length > m_roundLength) m_roundLength = start + length;
  const REFERENCE_TIME due = c.Time(index, packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts);
  // A packet without a time goes right after the one before it in its stream.
  REFERENCE_TIME& last = c.lastAt[video ? 0 : 1];
  if (due >= 0) last = due;
  AVPacket* kept = av_packet_alloc();
  if (!kept) {
    av_packet_unref(packet);
    return;
  }
  av_packet_move_ref(kept, packet);
  c.heldBytes += static_cast<size_t>(kept->size);
  c.held.push_back({kept, due, last});
}

void CSourceGraph::SendVideo(void* p) {
  Codecs& c = *m_c;
  auto* packet = static_cast<AVPacket*>(p);
  const AVRational tb = c.fmt->streams[c.videoIndex]->time_base;
  auto hand = [&](AVPacket* pkt) {
    REFERENCE_TIME start = c.Time(c.videoIndex, pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts);
    if (start < 0) start = 0;
    start += m_roundStart;  // times go on rising from one round to the next
    const REFERENCE_TIME end = start + (pkt->duration > 0 ? av_rescale_q(pkt->duration, tb, k100ns) : 0);
    Hand(m_videoOut, pkt->data, static_cast<size_t>(pkt->size), start, end, (pkt->flags & AV_PKT_FLAG_KEY) != 0);
  };
  if (!c.bsf) {
    hand(packet);
    return;
  }
  if (av_bsf_send_packet(c.bsf, packet) < 0) return;
  while (av_bsf_receive_packet(c.bsf, c.out) == 0) {
    hand(c.out);
    av_packet_unref(c.out);
  }
}

void CSourceGraph::DecodeAudio(void* p) {
  Codecs& c = *m_c;
  if (!c.audioDec || avcodec_send_packet(c.audioDec, static_cast<AVPacket*>(p)) < 0) return;
  std::vector<int16_t> pcm;
  while (avcodec_receive_frame(c.audioDec, c.frame) == 0) {
    const int room = swr_get_out_samples(c.swr, c.frame->nb_samples);
    if (room > 0) {
      pcm.resize(static_cast<size_t>(room));
      uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
      const int n = swr_convert(c.swr, out, room, const_cast<const uint8_t**>(c.frame->extended_data), c.frame->nb_samples);
      if (n > 0) EncodeAudio(pcm.data(), n);
    }
    av_frame_unref(c.frame);
  }
}

void CSourceGraph::EncodeAudio(const int16_t* samples, int count) {
  Codecs& c = *m_c;
  AVFrame* f = av_frame_alloc();
  if (!f) return;
  f->format = AV_SAMPLE_FMT_S16;
  f->sample_rate = kMulawRate;
  f->nb_samples = count;
  av_channel_layout_default(&f->ch_layout, 1);
  if (av_frame_get_buffer(f, 0) == 0) {
    std::memcpy(f->data[0], samples, static_cast<size_t>(count) * sizeof(int16_t));
    f->pts = m_audioSamples;
    if (avcodec_send_frame(c.mulaw, f) == 0) {
      while (avcodec_receive_packet(c.mulaw, c.out) == 0) {
        const REFERENCE_TIME start = av_rescale(m_audioSamples, 10000000, kMulawRate);
        m_audioSamples += c.out->size;  // one byte a sample
        const REFERENCE_TIME end = av_rescale(m_audioSamples, 10000000, kMulawRate);
        Hand(m_audioOut, c.out->data, static_cast<size_t>(c.out->size), start, end, true);
        av_packet_unref(c.out);
      }
    }
  }
  av_frame_free(&f);
}

void CSourceGraph::SilenceUntil(REFERENCE_TIME t) {
  static const std::vector<int16_t> quiet(kSilenceChunk, 0);
  while (!m_stop && av_rescale(m_audioSamples, 10000000, kMulawRate) <= t) {
    const int64_t before = m_audioSamples;
    EncodeAudio(quiet.data(), kSilenceChunk);
    if (m_audioSamples == before) return;  // the encoder refused: no endless loop
  }
}

void CSourceGraph::ScreenStep() {
  Codecs& c = *m_c;
  if (!WaitForRoom()) return;
  const int rc = av_read_frame(c.fmt, c.packet);
  if (rc < 0) {
    // The display went away or is busy: try again shortly; a screen has no end.
    std::unique_lock<std::mutex> g(m_mutex);
    m_cv.wait_for(g, std::chrono::milliseconds(100), [this] { return m_stop.load(); });
    return;
  }
  if (avcodec_send_packet(c.rawDec, c.packet) == 0) {
    while (avcodec_receive_frame(c.rawDec, c.frame) == 0) {
      if (!c.sws)
        c.sws = sws_getContext(c.frame->width, c.frame->height, static_cast<AVPixelFormat>(c.frame->format),
                               c.yuv->width, c.yuv->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                               nullptr);
      if (c.sws && av_frame_make_writable(c.yuv) == 0) {
        sws_scale(c.sws, c.frame->data, c.frame->linesize, 0, c.frame->height, c.yuv->data, c.yuv->linesize);
        c.yuv->pts = m_screenFrames++;
        if (avcodec_send_frame(c.h264, c.yuv) == 0) {
          while (avcodec_receive_packet(c.h264, c.out) == 0) {
            const REFERENCE_TIME start = av_rescale(c.out->pts, 10000000, m_fps);
            Hand(m_videoOut, c.out->data, static_cast<size_t>(c.out->size), start, start + 10000000 / m_fps,
                 (c.out->flags & AV_PKT_FLAG_KEY) != 0);
            av_packet_unref(c.out);
          }
        }
      }
      av_frame_unref(c.frame);
    }
  }
  av_packet_unref(c.packet);
}
