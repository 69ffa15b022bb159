#include "rtsp_session.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <thread>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "picture_assembler.h"
#include "rtsp_connection.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "rtsp_helpers.h"

namespace rtsp_client {
namespace {

constexpr int64_t kOpenTimeoutMs = 10000;      // connect, describe, set up and play
constexpr int64_t kFirstPacketMs = 5000;       // from PLAY to the first packet
constexpr int64_t kSilenceMs = 4000;           // a running stream without any packet this long is lost
// A running video stream whose packets come but complete no picture this long is lost too: a unit
// without end, or pictures over the size cap or too big to take, hand the host nothing while every
// read succeeds.
constexpr int64_t kPictureSilenceMs = 8000;
constexpr int64_t kLearnMs = 2000;             // reading pictures in Open when the description lacks the format
constexpr int kLearnPictures = 12;
constexpr int64_t kTeardownMs = 1000;          // for the TEARDOWN when a connection is closed
constexpr int64_t kLostTeardownMs = 250;       // the same for a connection that already failed
constexpr const char* kSocketTimeoutUs = "4000000";
constexpr size_t kKeptConfigs = 8;
constexpr int kDefaultFps = 30;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int SlotOf(int transport) { return transport >= 0 && transport <= 2 ? transport : 0; }

const char* TransportOption(int transport) {
  switch (transport) {
    case RTSP_TRANSPORT_UDP: return "udp";
    case RTSP_TRANSPORT_TCP: return "tcp";
    case RTSP_TRANSPORT_HTTP: return "http";
    default: return nullptr;  // the demuxer's own choice: UDP, then TCP
  }
}

std::string ErrorText(int averror) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(averror, buf, sizeof buf);
  return buf;
}

// FFmpeg's own messages go to our log: its errors and warnings at info level (a healthy stream
// stays quiet at the default level), its informative lines at debug, its debug output nowhere.
// Logins that may appear in a URL are cut out.
void FfmpegLog(void* avcl, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_VERBOSE) return;
  const platform::LogLevel ours = level <= AV_LOG_WARNING ? platform::LogLevel::Info : platform::LogLevel::Debug;
  if (!platform::LogEnabled(ours)) return;
  char line[1024];
  int printPrefix = 1;
  va_list copy;
  va_copy(copy, vl);
  av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  std::string text = RedactUrlsIn(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  platform::Log(ours, "ffmpeg: %s", text.c_str());
}

std::atomic<bool> g_logRouted{false};

void InitLibrariesOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    avformat_network_init();
    av_log_set_callback(&FfmpegLog);
    g_logRouted = true;
  });
}

// The callback lives in this library: when the library is unloaded while FFmpeg stays (the host
// uses it too), FFmpeg gets its own callback back. (With several client generations loaded at
// once, the one unloaded first hands FFmpeg's log back to standard error for the others.)
__attribute__((destructor)) void RestoreFfmpegLog() {
  if (g_logRouted.exchange(false)) av_log_set_callback(&av_log_default_callback);
}

std::vector<uint8_t> Bytes(const uint8_t* data, int size) {
  if (!data || size <= 0) return {};
  return {data, data + size};
}

int AudioBits(const AVCodecParameters& par, CODEC_TYPE codec) {
  switch (codec) {
    case CODEC_AUDIO_G711U: return 8;
    case CODEC_AUDIO_G726: return par.bits_per_coded_sample > 0 ? par.bits_per_coded_sample : 4;
    default: return 16;
  }
}

// Whether an RTP payload of the codec ends a NAL unit: any but the first or a middle part of a
// fragmented one (H.264 FU-A and FU-B, RFC 6184; H.265 FU, RFC 7798: the end bit of the FU header).
bool EndsUnit(CODEC_TYPE codec, std::span<const uint8_t> payload) {
  if (payload.empty()) return false;
  if (codec == CODEC_H264) {
    const int type = payload[0] & 0x1F;
    if (type == 28 || type == 29) return payload.size() >= 2 && (payload[1] & 0x40);
    return true;
  }
  if (codec == CODEC_H265) {
    const int type = (payload[0] >> 1) & 0x3F;
    if (type == 49) return payload.size() >= 3 && (payload[2] & 0x40);
    return true;
  }
  return false;
}

// The position just past the first MPEG-4 VOP start code, or npos.
size_t FindVop(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i + 3 < bytes.size(); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB6) return i;
  return std::string::npos;
}

}  // namespace

// One open connection: the demuxer context, the streams chosen from it and their description.
struct RtspSession::Input {
  Input(RtspSession* owner, uint64_t gen) : owner(owner), gen(gen) {}
  ~Input() { Close(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  void Close() {
    if (!fmt && !own) return;
    honourStop = false;  // the TEARDOWN goes out even while stopping, within its own limit
    deadlineMs = NowMs() + teardownMs;
    if (own) own->Teardown();
    if (fmt) avformat_close_input(&fmt);
    CloseOwn();
  }

  // The own connection and the demuxer's I/O over it (the demuxer is closed first).
  void CloseOwn() {
    FreeIo(sdpIo);
    FreeIo(packetIo);
    own.reset();
  }

  static void FreeIo(AVIOContext*& io) {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }

  static int ReadOwn(void* opaque, uint8_t* buf, int size) {
    return static_cast<Input*>(opaque)->own->Read(buf, size);
  }
  // The receiver reports the depacketiser writes: libavformat's RTSP demuxer sends none over TCP
  // either.
  static int DropWrite(void*, uint8_t*, int size) { return size; }

  // A demuxer context that reads packets as they come and ends its waits by Interrupt.
  AVFormatContext* NewContext() {
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) return nullptr;
    // Packets as the RTP depacketisers give them: pictures are gathered here, not by FFmpeg's
    // parsers (which split sliced pictures and guess time stamps).
    ctx->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    ctx->interrupt_callback.callback = &Input::Interrupt;
    ctx->interrupt_callback.opaque = this;
    return ctx;
  }

  // libavformat's RTSP demuxer, set up and paused. 0 or an AVERROR.
  int OpenDemuxer(const std::string& url, int transport, bool audio) {
    AVFormatContext* ctx = NewContext();
    if (!ctx) return AVERROR(ENOMEM);
    AVDictionary* opts = nullptr;
    if (const char* t = TransportOption(transport)) av_dict_set(&opts, "rtsp_transport", t, 0);
    av_dict_set(&opts, "timeout", kSocketTimeoutUs, 0);
    av_dict_set(&opts, "allowed_media_types", audio ? "video+audio" : "video", 0);
    // PLAY only once the streams are known to be usable.
    av_dict_set(&opts, "initial_pause", "1", 0);
    int ret = avformat_open_input(&ctx, url.c_str(), av_find_input_format("rtsp"), &opts);
    av_dict_free(&opts);
    if (ret < 0) return ret;  // the context is freed by the demuxer
    fmt = ctx;
    return 0;
  }

  // Our own connection, described and set up, with libavformat's SDP demuxer reading its packets.
  // 0, an AVERROR, or RtspConnection::kUseDemuxer (nothing left open).
  int OpenOwn(const std::string& url, bool audio) {
    own = std::make_unique<RtspConnection>(AVIOInterruptCB{&Input::Interrupt, this});
    int ret = own->Describe(url, true, audio);
    if (ret == 0) ret = OpenSdp(audio);
    if (ret == 0) ret = own->Setup();
    if (ret == RtspConnection::kUseDemuxer) {
      own->Teardown();
      if (fmt) avformat_close_input(&fmt);
      CloseOwn();
    }
    return ret;
  }

  int OpenSdp(bool audio) {
    // The description through a plain read context; the packets through one that can also be
    // written (the depacketiser writes receiver reports to it) and reads one packet a read
    // straight into the demuxer's buffer.
    constexpr int kSdpIoSize = 32 * 1024;
    constexpr int kPacketIoSize = 4 * 1024;
    auto* sdpBuffer = static_cast<uint8_t*>(av_malloc(kSdpIoSize));
    auto* packetBuffer = static_cast<uint8_t*>(av_malloc(kPacketIoSize));
    if (sdpBuffer) sdpIo = avio_alloc_context(sdpBuffer, kSdpIoSize, 0, this, &Input::ReadOwn, nullptr, nullptr);
    if (packetBuffer)
      packetIo = avio_alloc_context(packetBuffer, kPacketIoSize, 1, this, &Input::ReadOwn, &Input::DropWrite, nullptr);
    if (!sdpIo) av_free(sdpBuffer);
    if (!packetIo) av_free(packetBuffer);
    if (!sdpIo || !packetIo) return AVERROR(ENOMEM);
    AVFormatContext* ctx = NewContext();
    if (!ctx) return AVERROR(ENOMEM);
    ctx->pb = sdpIo;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "sdp_flags", "custom_io", 0);
    av_dict_set(&opts, "allowed_media_types", audio ? "video+audio" : "video", 0);
    av_dict_set(&opts, "reorder_queue_size", "0", 0);  // TCP brings packets in order
    int ret = avformat_open_input(&ctx, redactedUrl.c_str(), av_find_input_format("sdp"), &opts);
    av_dict_free(&opts);
    if (ret < 0) return RtspConnection::kUseDemuxer;
    fmt = ctx;
    fmt->pb = packetIo;  // the demuxer reads its packets through whatever context it has now
    FreeIo(sdpIo);
    own->StartPackets();
    const std::vector<SdpMedia>& media = own->Media().media;
    if (fmt->nb_streams != media.size()) return RtspConnection::kUseDemuxer;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVMediaType type = fmt->streams[i]->codecpar->codec_type;
      if (type != (media[i].video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO)) return RtspConnection::kUseDemuxer;
    }
    return 0;
  }

  // Blocking demuxer I/O ends when the session stops or the current deadline passes.
  static int Interrupt(void* opaque) {
    auto* in = static_cast<Input*>(opaque);
    if (NowMs() > in->deadlineMs.load()) return 1;
    return in->honourStop.load() && in->owner->AbortRequested(in->gen) ? 1 : 0;
  }

  RtspSession* owner;
  uint64_t gen;
  std::atomic<int64_t> deadlineMs{INT64_MAX};
  std::atomic<bool> honourStop{true};
  int64_t teardownMs = kTeardownMs;
  AVFormatContext* fmt = nullptr;
  std::unique_ptr<RtspConnection> own;  // RTP over TCP read here, the demuxer depacketising
  AVIOContext* sdpIo = nullptr;  // what the demuxer reads the description from
  AVIOContext* packetIo = nullptr;  // and then the packets
  int videoIndex = -1;
  int audioIndex = -1;
  AVRational videoTimeBase{1, 90000};
  bool alaw = false;
  StreamInfo info;
  std::vector<uint8_t> videoExtra;
  std::vector<uint8_t> audioExtra;
  std::unique_ptr<PictureAssembler> pictures;
  bool gotPacket = false;
  int64_t lastPictureMs = 0;  // when the last picture was whole (0: not read since Open)
  bool refusingTooBig = false;  // the pictures are too big to take (logged)
  // Replaced from inside a callback: the delivery still on the stack delivers nothing more.
  bool retired = false;
  // A picture was read and not handed on (before Start, or to learn the format): the pictures
  // after it may refer to it, so the video goes on only from the next key picture.
  bool awaitKey = false;
  bool published = false;  // info has gone to the session (Open finished)
  // While Open reads the first pictures to learn what the description left out.
  bool learning = false;
  int learned = 0;
  bool fpsKnown = false;
  std::vector<int64_t> pictureTimes;  // 100-ns units: stream time, or MPEG-4 coded time
  int mpeg4Seconds = 0;
  StampClock clock;
  bool clockStarted = false;
  std::string redactedUrl;
};

RtspSession::RtspSession() = default;

RtspSession::~RtspSession() { Stop(); }

int RtspSession::Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
                      const char* password, int transport) {
  // Read before anything else: a Stop on another thread from now on aborts this Open, also while
  // it still waits for the control lock or the old delivery thread (it would otherwise miss a Stop
  // that came meanwhile, and wait out the camera).
  const uint64_t abortGen = m_abortGen.load();
  if (OnOwnThread()) return OpenHere(ctx, cameraId, httpPort, url, user, password, transport, true, abortGen);
  std::lock_guard<std::mutex> ctl(m_ctl);
  bool started;
  {
    std::lock_guard<std::mutex> g(m_data);
    started = m_started;
  }
  JoinWorker();
  m_input.reset();
  int result = OpenHere(ctx, cameraId, httpPort, url, user, password, transport, started, abortGen);
  // The delivery thread reads from Open on, so nothing piles up before Start (it hands frames on
  // only once started).
  if (started || m_input) SpawnWorker();
  return result;
}

int RtspSession::OpenHere(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
                          const char* password, int transport, bool started, uint64_t abortGen) {
  Config snapshot;
  uint64_t urlGen;
  {
    std::lock_guard<std::mutex> g(m_data);
    m_config.ctx = ctx;
    m_config.cameraId = cameraId;
    m_config.httpPort = httpPort;
    m_config.transport = transport;
    m_config.user = user ? user : "";
    m_config.password = password ? password : "";
    m_config.urls[SlotOf(transport)] = url ? url : "";
    urlGen = ++m_urlGen;
    snapshot = m_config;
  }
  RetireInput();  // on the own thread: the connection the callback is replacing
  int code = NETDEV_STATUS_RTSP_ERROR;
  std::unique_ptr<Input> in;
  if (!StopRequested()) in = Connect(snapshot, code, abortGen);
  if (in) {
    Publish(*in);
    m_input = std::move(in);
    std::lock_guard<std::mutex> g(m_data);
    m_failures = 0;
    m_lastFailure = 0;
    m_pendingStatus = 0;
    m_authRefused = false;
    return 0;
  }
  {
    std::lock_guard<std::mutex> g(m_data);
    m_info = StreamInfo{};
  }
  // The caller learns the failure from the result; only a client not yet started reports it
  // again, once Start runs, for the drivers that rely on the status callback alone.
  NoteFailure(code, !started, urlGen);
  return -code;
}

void RtspSession::RetireInput() {
  if (!m_input) return;
  if (!OnOwnThread()) {
    m_input.reset();
    return;
  }
  // A delivery of this connection is still on the stack below the callback: close the connection
  // now, free the object when the callback has returned.
  m_input->retired = true;
  m_input->Close();
  m_retired.push_back(std::move(m_input));
}

void RtspSession::NoteFailure(int code, bool report, uint64_t urlGen) {
  std::lock_guard<std::mutex> g(m_data);
  ++m_failures;
  m_lastFailure = code;
  m_failGen = urlGen;
  m_pendingStatus = report ? code : 0;
  m_authRefused = report && code == NETDEV_STATUS_UNAUTHORIZED;
}

std::unique_ptr<RtspSession::Input> RtspSession::Connect(const Config& c, int& code, uint64_t abortGen) {
  InitLibrariesOnce();
  const std::string& rawUrl = c.urls[SlotOf(c.transport)];
  std::optional<std::string> url = BuildStreamUrl(rawUrl, c.user, c.password, c.transport, c.httpPort);
  if (!url) {
    code = NETDEV_STATUS_RTSP_ERROR;
    NETDEV_LOGW("rtsp: camera %d: no usable URL (\"%s\")", c.cameraId, RedactUrl(rawUrl).c_str());
    return nullptr;
  }
  auto in = std::make_unique<Input>(this, abortGen);
  in->redactedUrl = RedactUrl(rawUrl);
  const int64_t openDeadline = NowMs() + kOpenTimeoutMs;
  in->deadlineMs = openDeadline;

  // RTP over TCP is read through a connection of our own (many packets a receive); other
  // transports, and streams that connection hands back, through libavformat's RTSP demuxer.
  int ret = RtspConnection::kUseDemuxer;
  if (c.transport == RTSP_TRANSPORT_TCP && strncasecmp(url->c_str(), "rtsp://", 7) == 0) ret = in->OpenOwn(*url, c.audio);
  if (ret == RtspConnection::kUseDemuxer) {
    if (c.transport == RTSP_TRANSPORT_TCP)
      NETDEV_LOGD("rtsp: camera %d: %s: through libavformat's RTSP demuxer", c.cameraId, in->redactedUrl.c_str());
    ret = in->OpenDemuxer(*url, c.transport, c.audio);
  }
  if (ret < 0) {
    code = StatusForError(ret);
    // A tunnel's request that the camera's HTTP port answered with an error (a port serving only
    // its web pages or SOAP, as many do) fails where RTSP on the camera's own port would stream.
    const bool tunnelRefused = c.transport == RTSP_TRANSPORT_HTTP && ret != AVERROR(ECONNREFUSED) &&
                               ret != AVERROR(ETIMEDOUT) && ret != AVERROR_EXIT &&
                               code != NETDEV_STATUS_UNAUTHORIZED;
    NETDEV_LOGW("rtsp: camera %d: %s: %s%s (status %d)", c.cameraId, in->redactedUrl.c_str(), ErrorText(ret).c_str(),
                tunnelRefused ? "; the HTTP tunnel (transport 2) was refused at the camera's HTTP port: RTSP over TCP "
                                "(transport 1, netdev-host --transport 1) streams from the camera's RTSP port"
                              : "",
                code);
    return nullptr;
  }
  AVFormatContext* fmt = in->fmt;

  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    const AVCodecParameters& par = *st->codecpar;
    if (par.codec_type == AVMEDIA_TYPE_VIDEO && in->videoIndex < 0 && VideoCodecFor(par.codec_id)) {
      in->videoIndex = static_cast<int>(i);
      in->videoTimeBase = st->time_base;
      VideoInfo& v = in->info.video;
      v.codec = VideoCodecFor(par.codec_id);
      v.fps = 0;
      v.width = par.width;
      v.height = par.height;
      if (v.codec == CODEC_H264 || v.codec == CODEC_H265) {
        in->videoExtra = ToAnnexB({par.extradata, static_cast<size_t>(std::max(par.extradata_size, 0))},
                                  v.codec == CODEC_H265);
      } else if (v.codec == CODEC_MPEG4) {
        in->videoExtra = Bytes(par.extradata, par.extradata_size);
      }
      in->info.hasVideo = true;
    } else if (par.codec_type == AVMEDIA_TYPE_AUDIO && c.audio && in->audioIndex < 0 &&
               AudioCodecFor(par.codec_id)) {
      in->audioIndex = static_cast<int>(i);
      AudioInfo& a = in->info.audio;
      a.codec = AudioCodecFor(par.codec_id);
      a.channels = std::max(par.ch_layout.nb_channels, 1);
      a.rate = par.sample_rate > 0 ? par.sample_rate : 8000;
      a.bits = AudioBits(par, a.codec);
      if (a.codec == CODEC_AUDIO_AAC) in->audioExtra = Bytes(par.extradata, par.extradata_size);
      in->alaw = par.codec_id == AV_CODEC_ID_PCM_ALAW;
      in->info.hasAudio = true;
    } else {
      st->discard = AVDISCARD_ALL;
    }
  }
  if (!in->info.hasVideo && !in->info.hasAudio) {
    code = NETDEV_STATUS_RTSP_ERROR;
    NETDEV_LOGW("rtsp: camera %d: %s: no usable stream", c.cameraId, in->redactedUrl.c_str());
    return nullptr;
  }
  if (in->info.hasVideo) {
    Input* raw = in.get();
    in->pictures = std::make_unique<PictureAssembler>(in->info.video.codec, in->videoExtra,
                                                      [this, raw](const Picture& p) { OnPicture(*raw, p); });
    UpdateVideoFormat(*in);
  }

  ret = in->own ? in->own->Play() : av_read_play(fmt);
  if (ret < 0 || AbortRequested(in->gen)) {
    code = StatusForError(ret < 0 ? ret : AVERROR_EXIT);
    NETDEV_LOGW("rtsp: camera %d: %s: PLAY failed: %s (status %d)", c.cameraId, in->redactedUrl.c_str(),
                ErrorText(ret).c_str(), code);
    return nullptr;
  }
  if (in->info.hasVideo && !FormatKnown(*in) && !Learn(*in, openDeadline, code)) {
    NETDEV_LOGW("rtsp: camera %d: %s: no picture after PLAY (status %d)", c.cameraId, in->redactedUrl.c_str(),
                code);
    return nullptr;
  }
  VideoInfo& v = in->info.video;
  if (v.fps <= 0) v.fps = kDefaultFps;
  in->info.open = true;
  in->deadlineMs = INT64_MAX;
  NETDEV_LOGI("rtsp: camera %d: %s (%s): video %d %dx%d at %d, audio %d", c.cameraId,
              in->redactedUrl.c_str(), TransportOption(c.transport) ? TransportOption(c.transport) : "auto",
              v.codec, v.width, v.height, v.fps, in->info.audio.codec);
  code = 0;
  return in;
}

bool RtspSession::FormatKnown(const Input& in) const {
  const VideoInfo& v = in.info.video;
  return v.width > 0 && v.height > 0 && in.fpsKnown;
}

// Takes size, rate and parameter sets from the latest sequence header the pictures carried.
void RtspSession::UpdateVideoFormat(Input& in) {
  VideoInfo& v = in.info.video;
  const SequenceInfo& seq = in.pictures->Sequence();
  if (seq.width > 0 && seq.height > 0) {
    v.width = seq.width;
    v.height = seq.height;
  }
  const long fps = std::lround(seq.fps);
  if (fps >= 1 && fps <= 120) {
    v.fps = static_cast<int>(fps);
    in.fpsKnown = true;
  }
  if (v.codec == CODEC_H264 || v.codec == CODEC_H265) {
    const std::vector<uint8_t>& config = in.pictures->Config();
    if (!config.empty()) in.videoExtra = config;
    v.annexB = !in.videoExtra.empty();
  }
}

// Reads pictures until the stream has shown its size and rate, or for a short while; those
// pictures precede Start and are not handed on. False when no packet came at all.
bool RtspSession::Learn(Input& in, int64_t openDeadline, int& code) {
  in.learning = true;
  const int64_t start = NowMs();
  in.deadlineMs = std::min(openDeadline, start + kFirstPacketMs);
  AVPacket* pkt = av_packet_alloc();
  bool ok = pkt != nullptr;
  while (ok && !FormatKnown(in) && in.learned < kLearnPictures && NowMs() - start < kLearnMs) {
    int ret = av_read_frame(in.fmt, pkt);
    if (AbortRequested(in.gen)) {
      if (ret >= 0) av_packet_unref(pkt);
      code = NETDEV_STATUS_CONNECT_FAILED;
      ok = false;
      break;
    }
    if (ret < 0) {
      // A stream that sends nothing is a failure; one that ends early has shown what it could.
      if (!in.gotPacket) {
        code = StatusForError(ret);
        ok = false;
      }
      break;
    }
    in.gotPacket = true;
    in.deadlineMs = NowMs() + kSilenceMs;
    if (pkt->stream_index == in.videoIndex) AddVideo(in, pkt);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  in.learning = false;
  return ok;
}

void RtspSession::LearnFrom(Input& in, const Picture& p) {
  ++in.learned;
  VideoInfo& v = in.info.video;
  if (v.codec == CODEC_MJPEG && v.width <= 0) {
    if (auto seq = ParseJpegSize(p.bytes)) {
      v.width = seq->width;
      v.height = seq->height;
    }
  }
  if (in.fpsKnown) return;
  // The rate from the pictures' own times: MPEG-4 from the coded VOP times (exact even when the
  // sender stamps packets on arrival), everything else from the stream's time stamps.
  int64_t t = INT64_MIN;
  int resolution = in.pictures->Mpeg4TimeResolution();
  if (v.codec == CODEC_MPEG4 && resolution > 0) {
    size_t at = FindVop(p.bytes);
    if (at == std::string::npos) return;
    auto vop = ParseMpeg4Vop(p.bytes.subspan(at), resolution);
    if (!vop) return;
    in.mpeg4Seconds += vop->moduloSeconds;
    t = (int64_t{in.mpeg4Seconds} * resolution + vop->increment) * 10000000 / resolution;
  } else if (p.pts != INT64_MIN) {
    t = To100ns(p.pts, in.videoTimeBase);
  }
  if (t == INT64_MIN) return;
  in.pictureTimes.push_back(t);
  if (in.pictureTimes.size() < 4) return;
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < in.pictureTimes.size(); ++i) gaps.push_back(in.pictureTimes[i] - in.pictureTimes[i - 1]);
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  int64_t gap = gaps[gaps.size() / 2];
  if (gap <= 0) return;
  long fps = std::lround(1e7 / static_cast<double>(gap));
  if (fps >= 1 && fps <= 120) {
    v.fps = static_cast<int>(fps);
    in.fpsKnown = true;
  }
}

void RtspSession::OnPicture(Input& in, const Picture& p) {
  if (in.retired) return;
  in.lastPictureMs = NowMs();
  if (in.pictures->TakeConfigChange()) {
    UpdateVideoFormat(in);
    if (in.published) Publish(in);
  }
  if (in.learning) {
    LearnFrom(in, p);
    in.awaitKey = true;
    return;
  }
  Deliver(in, in.info.video.codec, p.key ? FRAME_I : FRAME_P, p.bytes, p.pts, in.videoTimeBase);
}

const std::vector<uint8_t>* RtspSession::Keep(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  for (const auto& kept : m_kept)
    if (*kept == bytes) return kept.get();
  if (m_kept.size() >= kKeptConfigs) m_kept.erase(m_kept.begin());
  m_kept.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
  return m_kept.back().get();
}

void RtspSession::Publish(Input& in) {
  in.published = true;
  std::lock_guard<std::mutex> g(m_data);
  m_info = in.info;
  m_info.video.extra = Keep(in.videoExtra);
  m_info.audio.extra = Keep(in.audioExtra);
}

StreamInfo RtspSession::Info() const {
  std::lock_guard<std::mutex> g(m_data);
  return m_info;
}

int RtspSession::SetUrl(const char* url, int transport) {
  std::string text = url ? url : "";
  if (!text.empty() && !BuildStreamUrl(text, {}, {}, RTSP_TRANSPORT_TCP, 0)) return -NETDEV_STATUS_RTSP_ERROR;
  {
    std::lock_guard<std::mutex> g(m_data);
    int slot;
    if (transport < 0)
      slot = SlotOf(m_config.transport);
    else if (transport <= 2)
      slot = transport;
    else
      return -NETDEV_STATUS_RTSP_ERROR;
    if (m_config.urls[slot] == text) return 0;
    m_config.urls[slot] = std::move(text);
    ++m_urlGen;
  }
  m_wake.notify_all();
  return 0;
}

bool RtspSession::CurrentUrlEmpty() const { return m_config.urls[SlotOf(m_config.transport)].empty(); }

void RtspSession::SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext) {
  std::lock_guard<std::mutex> g(m_data);
  m_onExtData = ext;
}

void RtspSession::SetupAudio(bool enable) {
  std::lock_guard<std::mutex> g(m_data);
  m_config.audio = enable;
}

int RtspSession::Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  auto store = [&] {
    {
      std::lock_guard<std::mutex> g(m_data);
      m_onData = data;
      m_onStatus = status;
      m_started = true;
      if (!m_epochSet) {
        m_epoch = std::chrono::steady_clock::now();
        m_epochSet = true;
      }
    }
    m_wake.notify_all();
  };
  if (OnOwnThread()) {  // the delivery thread goes on when the callback returns
    store();
    m_selfStop = false;
    return 0;
  }
  std::lock_guard<std::mutex> ctl(m_ctl);
  bool running = m_worker.joinable() && !m_selfStop.load();
  store();
  if (running) return 0;
  JoinWorker();
  SpawnWorker();
  return 0;
}

void RtspSession::Stop() {
  if (OnOwnThread()) {  // the delivery thread ends when the callback returns
    m_selfStop = true;
    {
      std::lock_guard<std::mutex> g(m_data);
      m_started = false;
    }
    m_wake.notify_all();
    return;
  }
  // An Open in progress on another thread gives up. One that began just after the count went up
  // read the new count and would not, and this Stop would wait for it on the control lock until
  // the camera let it go: the count goes up again until the lock is this Stop's.
  ++m_abortGen;
  std::unique_lock<std::mutex> ctl(m_ctl, std::try_to_lock);
  while (!ctl.owns_lock()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++m_abortGen;
    ctl.try_lock();
  }
  JoinWorker();
  m_input.reset();
  std::lock_guard<std::mutex> g(m_data);
  m_started = false;
  m_pendingStatus = 0;
}

void RtspSession::JoinWorker() {
  if (!m_worker.joinable()) return;
  m_hostStop = true;
  {
    std::lock_guard<std::mutex> g(m_data);  // so a waiting thread cannot miss the wake-up
  }
  m_wake.notify_all();
  m_worker.join();
  m_workerId = std::thread::id();
  m_hostStop = false;
  m_selfStop = false;
}

void RtspSession::SpawnWorker() {
  m_hostStop = false;
  m_selfStop = false;
  m_worker = std::thread([this] { Run(); });
}

void RtspSession::Run() {
  m_workerId = std::this_thread::get_id();
  platform::SetCurrentThreadName("rtsp-client");
  AVPacket* pkt = av_packet_alloc();
  while (pkt && !StopRequested()) {
    if (m_input) {
      ReadOne(pkt);
    } else {
      bool started;
      {
        std::unique_lock<std::mutex> lk(m_data);
        // Opened and lost before Start: the failure waits for Start.
        m_wake.wait(lk, [this] { return StopRequested() || m_started; });
        started = m_started;
      }
      if (started && !StopRequested()) Recover();
    }
    m_retired.clear();
  }
  av_packet_free(&pkt);
  m_retired.clear();
  m_input.reset();
}

// No connection: report the failure still pending, or wait and connect again.
void RtspSession::Recover() {
  int pending;
  int stillDown = 0;
  Config snapshot;
  uint64_t urlGen;
  {
    std::unique_lock<std::mutex> lk(m_data);
    pending = std::exchange(m_pendingStatus, 0);
    if (!pending) {
      // A new URL set while the stream was down is tried at once; after a refused login only a
      // new URL (or Open) brings another attempt.
      auto newUrl = [this] { return m_urlGen != m_failGen && !CurrentUrlEmpty(); };
      auto wake = [&] { return StopRequested() || !m_started || newUrl(); };
      // With no failure yet (started without a connection, or again after Stop) there is no pause.
      if (m_authRefused)
        m_wake.wait(lk, wake);
      else if (m_failures > 0)
        m_wake.wait_for(lk, std::chrono::milliseconds(RetryDelayMs(m_failures)), wake);
      if (StopRequested() || !m_started) return;
      // A failure left the transport without a URL (a driver that finds the stream anew from its
      // status empties them): there is nothing to connect to, and the stream is down as that
      // failure left it. That failure is reported again, where an attempt without a URL gave the
      // host a client error (80) for a camera that was only cut off.
      if (m_failures > 0 && m_lastFailure != 0 && CurrentUrlEmpty()) stillDown = m_lastFailure;
      snapshot = m_config;
      urlGen = m_urlGen;
    }
  }
  if (pending) {
    Report(pending);  // its callback may open the stream again
    return;
  }
  if (stillDown) {
    NoteFailure(stillDown, true, urlGen);
    return;
  }
  int code = 0;
  std::unique_ptr<Input> in = Connect(snapshot, code, m_abortGen.load());
  if (!in) {
    if (!StopRequested()) NoteFailure(code, true, urlGen);
    return;
  }
  Publish(*in);
  m_input = std::move(in);
  std::lock_guard<std::mutex> g(m_data);
  m_failures = 0;
  m_lastFailure = 0;
  m_authRefused = false;
}

void RtspSession::ReadOne(AVPacket* pkt) {
  Input& in = *m_input;
  in.deadlineMs = NowMs() + (in.gotPacket ? kSilenceMs : kFirstPacketMs);
  if (in.lastPictureMs == 0) in.lastPictureMs = NowMs();
  int ret = av_read_frame(in.fmt, pkt);
  if (ret < 0) {
    if (AbortRequested(in.gen)) return;  // Stop or Open from another thread
    if (ret == AVERROR_EOF && in.pictures) in.pictures->Flush();  // the last picture is whole
    if (m_input.get() != &in || StopRequested()) return;           // replaced from that callback
    Lose(in, StatusForError(ret), ErrorText(ret));
    return;
  }
  in.gotPacket = true;
  if (pkt->size > 0) {
    if (pkt->stream_index == in.videoIndex)
      AddVideo(in, pkt);
    else if (pkt->stream_index == in.audioIndex)
      DeliverAudio(in, pkt);
  }
  av_packet_unref(pkt);
  if (m_input.get() != &in || StopRequested() || in.videoIndex < 0) return;  // replaced from a callback
  if (NowMs() - in.lastPictureMs > kPictureSilenceMs) Lose(in, NETDEV_STATUS_NO_DATA, "no whole picture");
}

void RtspSession::Lose(Input& in, int code, const std::string& why) {
  int cameraId;
  uint64_t urlGen;
  {
    std::lock_guard<std::mutex> g(m_data);
    cameraId = m_config.cameraId;
    urlGen = m_urlGen;
    m_info = StreamInfo{};
  }
  NETDEV_LOGW("rtsp: camera %d: %s: stream lost: %s (status %d)", cameraId, in.redactedUrl.c_str(), why.c_str(), code);
  // The failure is reported without waiting for a TEARDOWN the peer may never answer.
  NoteFailure(code, true, urlGen);
  in.teardownMs = kLostTeardownMs;
  m_input.reset();
}

void RtspSession::AddVideo(Input& in, AVPacket* pkt) {
  // Over our own connection the packets' sequence numbers are known: a gap before this packet
  // (packets lost, or swallowed by garbage in the stream) damaged the picture it falls in.
  if (!in.retired && in.own && in.own->TakeLoss(in.videoIndex)) in.pictures->Lost();
  in.pictures->Add({pkt->data, static_cast<size_t>(pkt->size)}, pkt->pts == AV_NOPTS_VALUE ? INT64_MIN : pkt->pts);
  // Pictures too big to take are dropped, so the stream falls silent to the host and the picture
  // watch reports it; the log says why, once a run of them.
  if (!in.retired && in.pictures->RefusingTooBig() != in.refusingTooBig) {
    in.refusingTooBig = !in.refusingTooBig;
    if (in.refusingTooBig) {
      int cameraId;
      {
        std::lock_guard<std::mutex> g(m_data);
        cameraId = m_config.cameraId;
      }
      NETDEV_LOGW("rtsp: camera %d: %s: pictures larger than %d a side, dropped until a size that can be taken comes",
                  cameraId, in.redactedUrl.c_str(), kMostPictureSide);
    }
  }
  // Over our own connection the packet's RTP header is known: its marker bit ends the picture
  // once the packet ends a unit (not a fragment's first or middle part). (A callback of that
  // picture's predecessor may have replaced the connection meanwhile.)
  if (in.retired || !in.own) return;
  const RtspConnection::LastRtp& last = in.own->Last();
  if (last.medium != in.videoIndex || !last.marker) return;
  if (EndsUnit(in.info.video.codec, {last.payload, last.payloadSize})) in.pictures->EndOfPicture();
}

int64_t RtspSession::Elapsed100ns() const {
  using namespace std::chrono;
  std::lock_guard<std::mutex> g(m_data);
  return duration_cast<nanoseconds>(steady_clock::now() - m_epoch).count() / 100;
}

void RtspSession::DeliverAudio(Input& in, AVPacket* pkt) {
  std::span<const uint8_t> bytes(pkt->data, static_cast<size_t>(pkt->size));
  if (in.alaw) {
    m_convert.resize(bytes.size());
    std::transform(bytes.begin(), bytes.end(), m_convert.begin(), AlawToUlaw);
    bytes = m_convert;
  }
  Deliver(in, in.info.audio.codec, FRAME_AUDIO, bytes, pkt->pts == AV_NOPTS_VALUE ? INT64_MIN : pkt->pts,
          in.fmt->streams[pkt->stream_index]->time_base);
}

void RtspSession::Deliver(Input& in, CODEC_TYPE codec, ULONG kind, std::span<const uint8_t> bytes, int64_t pts,
                          AVRational timeBase) {
  PFN_DATA_CALLBACK onData;
  PFN_EXT_DATA_CALLBACK onExt;
  void* ctx;
  // Audio frames stand alone: one not handed on leaves the next whole.
  const bool video = kind != FRAME_AUDIO;
  {
    std::lock_guard<std::mutex> g(m_data);
    onData = m_onData;
    onExt = m_onExtData;
    ctx = m_config.ctx;
    // Read since Open: before Start nothing is handed on.
    if (!m_started || (!onData && !onExt)) {
      if (video) in.awaitKey = true;
      return;
    }
  }
  if (StopRequested() || in.retired) return;
  if (video) {
    if (in.awaitKey && kind != FRAME_I) return;
    in.awaitKey = false;
  }
  // The first frame handed on is stamped with the time since Start; the others keep their
  // distance from it on the stream's own clock.
  if (!in.clockStarted) {
    in.clock.Reset(Elapsed100ns());
    in.clockStarted = true;
  }
  int64_t stamp = in.clock.Stamp(pts == INT64_MIN ? INT64_MIN : To100ns(pts, timeBase));
  const VideoInfo& v = in.info.video;
  char* data = reinterpret_cast<char*>(const_cast<uint8_t*>(bytes.data()));
  const LONG length = static_cast<LONG>(bytes.size());
  if (onExt)
    onExt(ctx, codec, kind, static_cast<ULONG>(static_cast<uint64_t>(stamp) & 0xFFFFFFFFu),
          static_cast<ULONG>(static_cast<uint64_t>(stamp) >> 32), length, v.fps, v.width, v.height, data);
  else if (onData)
    onData(ctx, codec, kind, length, v.fps, v.width, v.height, data);
}

void RtspSession::Report(int code) {
  PFN_STATUS_CALLBACK onStatus;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(m_data);
    if (!m_started) return;
    onStatus = m_onStatus;
    ctx = m_config.ctx;
  }
  if (onStatus && !StopRequested()) onStatus(ctx, code);
}

}  // namespace rtsp_client
