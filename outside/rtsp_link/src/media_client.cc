// The stand-in media client: libavformat opens the RTSP URL (over TCP) or the replay file, and
// the client's thread hands each NAL unit or audio block of its stream to the sink.
#include "rtsp_link/media_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "annexb.h"
#include "platform/thread.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace {

std::mutex g_controlLock;
std::string g_replay[2];
std::atomic<bool> g_stall{false};

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
// A socket that gives nothing for this long ends the stream (libavformat's microseconds).
constexpr const char* kIoTimeoutUs = "5000000";
// The pause between the last unit of a replay pass and the first of the next.
constexpr int64_t kReplayGapMs = 40;

bool HasSps(std::span<const uint8_t> data) {
  for (auto unit : rtsp_link::SplitAnnexB(data))
    if ((unit[0] & 0x1F) == 7) return true;
  return false;
}

class CMediaClient final : public IMediaClient {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG Release() override {
    const LONG n = --m_refs;
    if (n != 0) return static_cast<ULONG>(n);
    RequestStop();
    if (m_thread.get_id() == std::this_thread::get_id()) {
      // Inside a sink call: the thread ends once the call returns, and the joiner frees the client.
      platform::HandToJoiner([this] {
        m_thread.join();
        delete this;
      });
    } else {
      if (m_thread.joinable()) m_thread.join();
      delete this;
    }
    return 0;
  }
  HRESULT SetURL(const char* url) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_url = url ? url : "";
    return S_OK;
  }
  HRESULT Start() override {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_thread.joinable()) return E_FAIL;
    {
      std::lock_guard<std::mutex> c(g_controlLock);
      m_source = g_replay[m_stream];
    }
    m_replay = !m_source.empty();
    if (!m_replay) m_source = m_url;
    if (m_source.empty()) return E_FAIL;
    m_thread = std::thread([this] { Run(); });
    return S_OK;
  }
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT SetSink(int stream, IMediaClientSink* sink) override {
    if (stream != 0 && stream != 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_lock);
    if (m_thread.joinable()) return E_FAIL;
    m_stream = stream;
    m_sink = sink;
    return S_OK;
  }

 private:
  ~CMediaClient() = default;

  void RequestStop() {
    std::lock_guard<std::mutex> g(m_waitLock);
    m_stop = true;
    m_wake.notify_all();
  }
  // Sleeps until `when`; false when the client is stopping.
  bool SleepUntil(std::chrono::steady_clock::time_point when) {
    std::unique_lock<std::mutex> g(m_waitLock);
    return !m_wake.wait_until(g, when, [this] { return m_stop.load(); });
  }

  static int Interrupt(void* self) { return static_cast<CMediaClient*>(self)->m_stop.load() ? 1 : 0; }

  void Tell(int kind, const void* data, int length, uint32_t timeMs = 0, uint32_t last = 0) {
    if (m_sink && !m_stop) m_sink->OnMediaEvent(m_stream, kind, data, length, timeMs, last);
  }
  void Status(int32_t code) { Tell(kMediaStatus, &code, sizeof code); }

  void SendUnits(std::span<const uint8_t> data, uint32_t timeMs) {
    auto units = rtsp_link::SplitAnnexB(data);
    for (size_t i = 0; i < units.size() && !m_stop; ++i) {
      m_unit.assign(kStartCode, kStartCode + 4);
      m_unit.insert(m_unit.end(), units[i].begin(), units[i].end());
      Tell(kMediaData, m_unit.data(), static_cast<int>(m_unit.size()), timeMs, i + 1 == units.size() ? 1 : 0);
    }
  }

  // A replay file is opened again at its end and goes on in time where the last pass stopped.
  void Run() {
    platform::SetCurrentThreadName("rtsp_link");
    bool again = true;
    for (int pass = 0; again && !m_stop; ++pass) {
      AVFormatContext* ctx = avformat_alloc_context();
      if (!ctx) return Status(kMediaStatusOpenFailed);
      ctx->interrupt_callback = {&CMediaClient::Interrupt, this};
      AVDictionary* options = nullptr;
      if (!m_replay) {
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        av_dict_set(&options, "timeout", kIoTimeoutUs, 0);
      }
      const int opened = avformat_open_input(&ctx, m_source.c_str(), nullptr, &options);  // frees ctx on failure
      av_dict_free(&options);
      if (opened < 0) return Status(kMediaStatusOpenFailed);
      again = Stream(ctx, pass == 0) && m_replay;
      avformat_close_input(&ctx);
    }
  }

  // True at the end of the source.
  bool Stream(AVFormatContext* ctx, bool firstPass) {
    if (avformat_find_stream_info(ctx, nullptr) < 0) {
      Status(kMediaStatusOpenFailed);
      return false;
    }
    const AVMediaType type = m_stream == 0 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    const int index = av_find_best_stream(ctx, type, -1, -1, nullptr, 0);
    AVStream* st = index >= 0 ? ctx->streams[index] : nullptr;
    if (!st || (m_stream == 0 && st->codecpar->codec_id != AV_CODEC_ID_H264)) {
      Status(kMediaStatusOpenFailed);
      return false;
    }
    // Stored H.264 (length-prefixed, as MP4 and Matroska keep it) becomes a byte stream first.
    AVBSFContext* bsf = nullptr;
    if (m_stream == 0 && st->codecpar->extradata_size > 0 && st->codecpar->extradata[0] == 1) {
      const AVBitStreamFilter* f = av_bsf_get_by_name("h264_mp4toannexb");
      if (!f || av_bsf_alloc(f, &bsf) < 0 || avcodec_parameters_copy(bsf->par_in, st->codecpar) < 0 ||
          (bsf->time_base_in = st->time_base, av_bsf_init(bsf) < 0)) {
        av_bsf_free(&bsf);
        Status(kMediaStatusOpenFailed);
        return false;
      }
    }
    if (firstPass) {
      Status(kMediaStatusConnected);
      const std::string sdp = SdpOf(st);
      Tell(kMediaReady, sdp.c_str(), static_cast<int>(sdp.size() + 1));
      m_passStart = std::chrono::steady_clock::now();
    }

    AVPacket* pkt = av_packet_alloc();
    bool first = true;
    const auto tb = st->time_base;
    int64_t base = AV_NOPTS_VALUE;  // the first timestamp of this pass
    const int64_t offsetMs = m_nextPassMs;
    int64_t lastMs = offsetMs;
    bool ended = false;
    while (pkt && !m_stop) {
      const int rc = av_read_frame(ctx, pkt);
      if (rc == AVERROR_EOF && m_replay) {
        ended = true;
        break;
      }
      if (rc < 0) {
        if (!m_stop) Status(kMediaStatusEnded);
        break;
      }
      if (pkt->stream_index == index) {
        int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        int64_t ms = 0;
        if (ts != AV_NOPTS_VALUE) {
          if (base == AV_NOPTS_VALUE) base = ts;
          ms = av_rescale_q(ts - base, tb, AVRational{1, 1000});
        }
        lastMs = offsetMs + ms;
        if (m_replay && !SleepUntil(m_passStart + std::chrono::milliseconds(lastMs))) break;
        if (!g_stall) Deliver(pkt, bsf, &first, static_cast<uint32_t>(lastMs), st);
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_bsf_free(&bsf);
    m_nextPassMs = lastMs + kReplayGapMs;
    return ended;
  }

  void Deliver(AVPacket* pkt, AVBSFContext* bsf, bool* first, uint32_t timeMs, AVStream* st) {
    if (m_stream == 1) {
      Tell(kMediaData, pkt->data, pkt->size, timeMs, 1);
      return;
    }
    AVPacket* out = pkt;
    AVPacket* filtered = nullptr;
    if (bsf) {
      filtered = av_packet_alloc();
      if (!filtered || av_bsf_send_packet(bsf, pkt) < 0 || av_bsf_receive_packet(bsf, filtered) < 0) {
        av_packet_free(&filtered);
        return;
      }
      out = filtered;
    }
    std::span<const uint8_t> data(out->data, static_cast<size_t>(out->size));
    if (*first) {
      // The parameter sets of the description go in front of a first picture that lacks them.
      *first = false;
      const AVCodecParameters* par = bsf ? bsf->par_out : st->codecpar;
      if (!HasSps(data) && par->extradata_size > 0 && par->extradata[0] == 0)
        SendUnits({par->extradata, static_cast<size_t>(par->extradata_size)}, timeMs);
    }
    SendUnits(data, timeMs);
    av_packet_free(&filtered);
  }

  static std::string SdpOf(const AVStream* st) {
    const AVCodecParameters* p = st->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) return "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    const char* name = avcodec_get_name(p->codec_id);
    int payload = 96;
    if (p->codec_id == AV_CODEC_ID_PCM_MULAW) {
      name = "PCMU";
      payload = 0;
    } else if (p->codec_id == AV_CODEC_ID_PCM_ALAW) {
      name = "PCMA";
      payload = 8;
    }
    return "m=audio 0 RTP/AVP " + std::to_string(payload) + "\r\na=rtpmap:" + std::to_string(payload) + " " + name +
           "/" + std::to_string(p->sample_rate) + "\r\n";
  }

  std::atomic<LONG> m_refs{1};
  std::mutex m_lock;  // URL, sink and thread handle, between the owner's calls
  std::string m_url, m_source;
  bool m_replay = false;
  int m_stream = 0;
  IMediaClientSink* m_sink = nullptr;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  std::vector<uint8_t> m_unit;  // the unit being handed over, with its start code
  // Replay pacing, on the client's thread: when the first pass began, and where the next begins.
  std::chrono::steady_clock::time_point m_passStart;
  int64_t m_nextPassMs = 0;
};

}  // namespace

extern "C" RTSP_LINK_EXPORT HRESULT CreateRTSPClient(IMediaClient** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CMediaClient();
  return *out ? S_OK : E_OUTOFMEMORY;
}

extern "C" RTSP_LINK_EXPORT void RtspLinkSetReplay(const char* videoFile, const char* audioFile) {
  std::lock_guard<std::mutex> g(g_controlLock);
  g_replay[0] = videoFile ? videoFile : "";
  g_replay[1] = audioFile ? audioFile : "";
}

extern "C" RTSP_LINK_EXPORT void RtspLinkSetStall(int on) { g_stall = on != 0; }
