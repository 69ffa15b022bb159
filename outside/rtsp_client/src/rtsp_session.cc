#include "rtsp_session.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "platform/log.h"
#include "rtsp_helpers.h"

namespace rtsp_client {
namespace {

constexpr int64_t kOpenTimeoutMs = 10000;    // connect, describe, set up, play and probe
constexpr int64_t kReadTimeoutMs = 10000;    // longest wait for one frame of a running stream
constexpr int64_t kTeardownMs = 1000;        // for the TEARDOWN when a connection is closed
constexpr const char* kSocketTimeoutUs = "5000000";
constexpr int64_t kAnalyzeUs = 2000000;      // stream probing inside Open
constexpr size_t kKeptConfigs = 8;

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

void InitNetworkOnce() {
  static std::once_flag once;
  std::call_once(once, [] { avformat_network_init(); });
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

}  // namespace

// One open connection: the demuxer context, the streams chosen from it and their description.
struct RtspSession::Input {
  Input(RtspSession* owner, uint64_t gen) : owner(owner), gen(gen) {}
  ~Input() {
    if (!fmt) return;
    honourStop = false;  // the TEARDOWN goes out even while stopping, within its own limit
    deadlineMs = NowMs() + kTeardownMs;
    avformat_close_input(&fmt);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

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
  AVFormatContext* fmt = nullptr;
  int videoIndex = -1;
  int audioIndex = -1;
  bool alaw = false;
  StreamInfo info;
  std::vector<uint8_t> videoExtra;
  std::vector<uint8_t> audioExtra;
  StampClock clock;
  bool clockStarted = false;
  std::string redactedUrl;
};

RtspSession::RtspSession() = default;

RtspSession::~RtspSession() { Stop(); }

int RtspSession::Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
                      const char* password, int transport) {
  if (OnOwnThread()) return OpenHere(ctx, cameraId, httpPort, url, user, password, transport, true);
  std::lock_guard<std::mutex> ctl(m_ctl);
  bool started;
  {
    std::lock_guard<std::mutex> g(m_data);
    started = m_started;
  }
  JoinWorker();
  m_input.reset();
  int result = OpenHere(ctx, cameraId, httpPort, url, user, password, transport, started);
  if (started) SpawnWorker();
  return result;
}

int RtspSession::OpenHere(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
                          const char* password, int transport, bool started) {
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
  m_input.reset();  // on the own thread: the connection the callback is replacing
  int code = NETDEV_STATUS_RTSP_ERROR;
  std::unique_ptr<Input> in;
  if (!StopRequested()) in = Connect(snapshot, code);
  if (in) {
    Publish(*in);
    m_input = std::move(in);
    std::lock_guard<std::mutex> g(m_data);
    m_failures = 0;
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

void RtspSession::NoteFailure(int code, bool report, uint64_t urlGen) {
  std::lock_guard<std::mutex> g(m_data);
  ++m_failures;
  m_failGen = urlGen;
  m_pendingStatus = report ? code : 0;
  m_authRefused = report && code == NETDEV_STATUS_UNAUTHORIZED;
}

std::unique_ptr<RtspSession::Input> RtspSession::Connect(const Config& c, int& code) {
  InitNetworkOnce();
  const std::string& rawUrl = c.urls[SlotOf(c.transport)];
  std::optional<std::string> url = BuildStreamUrl(rawUrl, c.user, c.password, c.transport, c.httpPort);
  if (!url) {
    code = NETDEV_STATUS_RTSP_ERROR;
    NETDEV_LOGW("rtsp: camera %d: no usable URL (\"%s\")", c.cameraId, RedactUrl(rawUrl).c_str());
    return nullptr;
  }
  auto in = std::make_unique<Input>(this, m_abortGen.load());
  in->redactedUrl = RedactUrl(rawUrl);
  in->deadlineMs = NowMs() + kOpenTimeoutMs;

  AVFormatContext* fmt = avformat_alloc_context();
  if (!fmt) {
    code = NETDEV_STATUS_RTSP_ERROR;
    return nullptr;
  }
  fmt->interrupt_callback.callback = &Input::Interrupt;
  fmt->interrupt_callback.opaque = in.get();
  AVDictionary* opts = nullptr;
  if (const char* t = TransportOption(c.transport)) av_dict_set(&opts, "rtsp_transport", t, 0);
  av_dict_set(&opts, "timeout", kSocketTimeoutUs, 0);
  av_dict_set(&opts, "allowed_media_types", c.audio ? "video+audio" : "video", 0);
  int ret = avformat_open_input(&fmt, url->c_str(), av_find_input_format("rtsp"), &opts);
  av_dict_free(&opts);
  if (ret < 0) {  // the context is freed by the demuxer
    code = StatusForError(ret);
    NETDEV_LOGW("rtsp: camera %d: %s: %s (status %d)", c.cameraId, in->redactedUrl.c_str(),
                ErrorText(ret).c_str(), code);
    return nullptr;
  }
  in->fmt = fmt;
  fmt->max_analyze_duration = kAnalyzeUs;
  ret = avformat_find_stream_info(fmt, nullptr);
  if (ret < 0 || AbortRequested(in->gen) || NowMs() > in->deadlineMs.load()) {
    code = StatusForError(ret < 0 ? ret : AVERROR_EXIT);
    NETDEV_LOGW("rtsp: camera %d: %s: stream probe failed (status %d)", c.cameraId,
                in->redactedUrl.c_str(), code);
    return nullptr;
  }

  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    AVStream* st = fmt->streams[i];
    const AVCodecParameters& par = *st->codecpar;
    if (par.codec_type == AVMEDIA_TYPE_VIDEO && in->videoIndex < 0 && VideoCodecFor(par.codec_id)) {
      in->videoIndex = static_cast<int>(i);
      VideoInfo& v = in->info.video;
      v.codec = VideoCodecFor(par.codec_id);
      v.fps = PlausibleFrameRate(st->avg_frame_rate, st->r_frame_rate);
      v.width = par.width;
      v.height = par.height;
      if (v.codec == CODEC_H264 || v.codec == CODEC_H265) {
        in->videoExtra = ToAnnexB({par.extradata, static_cast<size_t>(std::max(par.extradata_size, 0))},
                                  v.codec == CODEC_H265);
        v.annexB = !in->videoExtra.empty();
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
    NETDEV_LOGW("rtsp: camera %d: %s: no stream the host can take", c.cameraId, in->redactedUrl.c_str());
    return nullptr;
  }
  in->info.open = true;
  in->deadlineMs = INT64_MAX;
  const VideoInfo& v = in->info.video;
  NETDEV_LOGI("rtsp: camera %d: %s (%s): video %d %dx%d at %d, audio %d", c.cameraId,
              in->redactedUrl.c_str(), TransportOption(c.transport) ? TransportOption(c.transport) : "auto",
              v.codec, v.width, v.height, v.fps, in->info.audio.codec);
  code = 0;
  return in;
}

const std::vector<uint8_t>* RtspSession::Keep(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return nullptr;
  for (const auto& kept : m_kept)
    if (*kept == bytes) return kept.get();
  if (m_kept.size() >= kKeptConfigs) m_kept.erase(m_kept.begin());
  m_kept.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
  return m_kept.back().get();
}

void RtspSession::Publish(const Input& in) {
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
    std::lock_guard<std::mutex> g(m_data);
    m_onData = data;
    m_onStatus = status;
    m_started = true;
    if (!m_epochSet) {
      m_epoch = std::chrono::steady_clock::now();
      m_epochSet = true;
    }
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
  ++m_abortGen;  // an Open in progress on another thread gives up
  std::lock_guard<std::mutex> ctl(m_ctl);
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
  pthread_setname_np(pthread_self(), "rtsp-client");
  AVPacket* pkt = av_packet_alloc();
  while (pkt && !StopRequested()) {
    if (m_input)
      ReadOne(pkt);
    else
      Recover();
  }
  av_packet_free(&pkt);
  m_input.reset();
}

// No connection: report the failure still pending, or wait and connect again.
void RtspSession::Recover() {
  int pending;
  Config snapshot;
  uint64_t urlGen;
  {
    std::unique_lock<std::mutex> lk(m_data);
    pending = std::exchange(m_pendingStatus, 0);
    if (!pending) {
      // A new URL set while the stream was down is tried at once; after a refused login only a
      // new URL (or Open) brings another attempt.
      auto newUrl = [this] { return m_urlGen != m_failGen && !CurrentUrlEmpty(); };
      auto wake = [&] { return StopRequested() || newUrl(); };
      // With no failure yet (started without a connection, or again after Stop) there is no pause.
      if (m_authRefused)
        m_wake.wait(lk, wake);
      else if (m_failures > 0)
        m_wake.wait_for(lk, std::chrono::milliseconds(RetryDelayMs(m_failures)), wake);
      if (StopRequested()) return;
      snapshot = m_config;
      urlGen = m_urlGen;
    }
  }
  if (pending) {
    Report(pending);  // its callback may open the stream again
    return;
  }
  int code = 0;
  std::unique_ptr<Input> in = Connect(snapshot, code);
  if (!in) {
    if (!StopRequested()) NoteFailure(code, true, urlGen);
    return;
  }
  Publish(*in);
  m_input = std::move(in);
  std::lock_guard<std::mutex> g(m_data);
  m_failures = 0;
  m_authRefused = false;
}

void RtspSession::ReadOne(AVPacket* pkt) {
  Input& in = *m_input;
  in.deadlineMs = NowMs() + kReadTimeoutMs;
  int ret = av_read_frame(in.fmt, pkt);
  if (ret < 0) {
    if (StopRequested()) return;
    int code = StatusForError(ret);
    int cameraId;
    uint64_t urlGen;
    {
      std::lock_guard<std::mutex> g(m_data);
      cameraId = m_config.cameraId;
      urlGen = m_urlGen;
      m_info = StreamInfo{};
    }
    NETDEV_LOGW("rtsp: camera %d: %s: stream lost: %s (status %d)", cameraId, in.redactedUrl.c_str(),
                ErrorText(ret).c_str(), code);
    m_input.reset();
    NoteFailure(code, true, urlGen);
    return;
  }
  Deliver(in, pkt);
  av_packet_unref(pkt);
}

int64_t RtspSession::Elapsed100ns() const {
  using namespace std::chrono;
  std::lock_guard<std::mutex> g(m_data);
  return duration_cast<nanoseconds>(steady_clock::now() - m_epoch).count() / 100;
}

void RtspSession::Deliver(Input& in, AVPacket* pkt) {
  bool video = pkt->stream_index == in.videoIndex;
  if (pkt->size <= 0 || (!video && pkt->stream_index != in.audioIndex)) return;
  const AVStream* st = in.fmt->streams[pkt->stream_index];
  if (!in.clockStarted) {
    in.clock.Reset(Elapsed100ns());
    in.clockStarted = true;
  }
  int64_t stamp = in.clock.Stamp(pkt->pts == AV_NOPTS_VALUE ? INT64_MIN : To100ns(pkt->pts, st->time_base));

  const VideoInfo& v = in.info.video;
  CODEC_TYPE codec;
  ULONG kind;
  char* data = reinterpret_cast<char*>(pkt->data);
  if (video) {
    codec = v.codec;
    kind = (codec == CODEC_MJPEG || (pkt->flags & AV_PKT_FLAG_KEY)) ? FRAME_I : FRAME_P;
    // RTP carries the MPEG-4 configuration (VOS/VOL) only in the SDP; a key frame without it is
    // given the configuration in front, so every key frame starts a decodable stream.
    const bool carriesConfig = pkt->size >= 4 && pkt->data[0] == 0 && pkt->data[1] == 0 && pkt->data[2] == 1 &&
                               (pkt->data[3] == 0xB0 || (pkt->data[3] >= 0x20 && pkt->data[3] <= 0x2F));
    if (codec == CODEC_MPEG4 && kind == FRAME_I && !carriesConfig && !in.videoExtra.empty()) {
      m_convert.assign(in.videoExtra.begin(), in.videoExtra.end());
      m_convert.insert(m_convert.end(), pkt->data, pkt->data + pkt->size);
      data = reinterpret_cast<char*>(m_convert.data());
    }
  } else {
    codec = in.info.audio.codec;
    kind = FRAME_AUDIO;
    if (in.alaw) {
      m_convert.resize(static_cast<size_t>(pkt->size));
      std::transform(pkt->data, pkt->data + pkt->size, m_convert.begin(), AlawToUlaw);
      data = reinterpret_cast<char*>(m_convert.data());
    }
  }

  PFN_DATA_CALLBACK onData;
  PFN_EXT_DATA_CALLBACK onExt;
  void* ctx;
  {
    std::lock_guard<std::mutex> g(m_data);
    if (!m_started) return;
    onData = m_onData;
    onExt = m_onExtData;
    ctx = m_config.ctx;
  }
  if (StopRequested()) return;
  const LONG length = data == reinterpret_cast<char*>(pkt->data) ? pkt->size : static_cast<LONG>(m_convert.size());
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
