// The three RTSP client libraries, loaded by path as drivers load them, against GStreamer's RTSP
// server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "rtsp_client/loader.h"
#include "rtsp_client/rtsp_client.h"
#include "rtsp_peer.h"

namespace rtsp_client {
namespace {

using namespace std::chrono_literals;
using netdev_test::RtspPeer;
using netdev_test::RtspPeerOptions;

constexpr auto kWait = 10s;

std::string HostLibraryPath() {
  const char* dir = std::getenv("NETDEV_BIN_DIR");
  return std::string(dir ? dir : ".") + "/rtsp_client.so";
}

struct Frame {
  CODEC_TYPE codec;
  ULONG kind;
  int fps, width, height;
  std::vector<uint8_t> head;  // the first bytes (all of them when the recorder keeps bytes)
  int64_t stamp;              // -1 on the plain data callback
  std::chrono::steady_clock::time_point arrival;
};

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// NAL unit types of an Annex B picture, with the first-slice flag of each slice.
struct Nal {
  int type;
  bool firstSlice;
};
std::vector<Nal> NalsOf(const std::vector<uint8_t>& b, bool hevc) {
  std::vector<Nal> out;
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    size_t h = i + 3;
    if (hevc) {
      if (h + 2 >= b.size()) break;
      int type = (b[h] >> 1) & 0x3F;
      out.push_back({type, type <= 31 && (b[h + 2] & 0x80) != 0});
    } else {
      if (h + 1 >= b.size()) break;
      int type = b[h] & 0x1F;
      out.push_back({type, type >= 1 && type <= 5 && (b[h + 1] & 0x80) != 0});
    }
    i = h;
  }
  return out;
}

// Records every callback of one client; the client's ctx is the recorder itself.
class Recorder {
 public:
  static constexpr uint32_t kMagic = 0x52545350;

  static void OnData(void* ctx, CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                     char* data) {
    static_cast<Recorder*>(ctx)->Add(codec, kind, length, fps, width, height, data, -1);
  }
  static void OnExtData(void* ctx, CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps,
                        int width, int height, char* data) {
    int64_t stamp = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    static_cast<Recorder*>(ctx)->Add(codec, kind, length, fps, width, height, data, stamp);
  }
  static void OnStatus(void* ctx, int code) {
    auto* self = static_cast<Recorder*>(ctx);
    EXPECT_EQ(self->magic, kMagic);
    self->Callback();
    {
      std::lock_guard<std::mutex> g(self->m_mutex);
      self->m_statuses.push_back(code);
      self->statusTimes.push_back(Clock::now());
    }
    if (self->onStatus) self->onStatus(code);
    self->m_cv.notify_all();
  }

  // Waits until pred (under the recorder's lock) holds; false after `limit`.
  template <typename Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds limit = kWait) {
    std::unique_lock<std::mutex> lk(m_mutex);
    return m_cv.wait_for(lk, limit, [&] { return pred(m_frames, m_statuses); });
  }
  bool WaitFrames(size_t video, size_t audio = 0) { return WaitFrames(video, audio, kWait); }
  bool WaitFrames(size_t video, std::chrono::milliseconds limit) { return WaitFrames(video, 0, limit); }
  bool WaitFrames(size_t video, size_t audio, std::chrono::milliseconds limit) {
    return WaitUntil([&](const std::vector<Frame>& f, const std::vector<int>&) {
      return Count(f, false) >= video && Count(f, true) >= audio;
    }, limit);
  }
  bool WaitStatus(size_t n = 1, std::chrono::milliseconds limit = kWait) {
    return WaitUntil([&](const std::vector<Frame>&, const std::vector<int>& s) { return s.size() >= n; }, limit);
  }
  static size_t Count(const std::vector<Frame>& frames, bool audio) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                             [&](const Frame& f) { return (f.kind == FRAME_AUDIO) == audio; }));
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_frames;
  }
  std::vector<int> Statuses() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_statuses;
  }
  std::vector<Clock::time_point> StatusTimes() {
    std::lock_guard<std::mutex> g(m_mutex);
    return statusTimes;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_frames.size();
  }
  // From now on every callback is a fault.
  void ForbidCallbacks() { m_forbidden = true; }
  int CallbacksWhileForbidden() const { return m_late.load(); }
  void AllowCallbacks() { m_forbidden = false; }

  uint32_t magic = kMagic;
  bool keepBytes = false;                        // set before Start
  std::vector<Clock::time_point> statusTimes;    // under the lock, beside the statuses
  std::function<void(int)> onStatus;             // runs on the client's thread
  std::function<void(const Frame&)> onFrame;     // likewise

 private:
  void Callback() {
    if (m_forbidden) ++m_late;
  }
  void Add(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data, int64_t stamp) {
    EXPECT_EQ(magic, kMagic);
    Callback();
    EXPECT_GT(length, 0);
    Frame f{codec, kind, fps, width, height, {}, stamp, Clock::now()};
    auto* bytes = reinterpret_cast<uint8_t*>(data);
    f.head.assign(bytes, bytes + (keepBytes ? length : std::min<LONG>(length, 8)));
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_frames.push_back(f);
    }
    if (onFrame) onFrame(f);
    m_cv.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Frame> m_frames;
  std::vector<int> m_statuses;
  std::atomic<bool> m_forbidden{false};
  std::atomic<int> m_late{0};
};

// Destroys a client when the test ends, however it ends.
template <typename Client>
struct ClientPtr {
  Client* p = nullptr;
  ~ClientPtr() {
    if (p) p->Destroy(1);
  }
  Client* operator->() const { return p; }
};

// What GetVideoFormat and GetAudioFormat answer, asked with the drivers' defaults.
struct VideoFormat {
  int result;
  CODEC_TYPE codec;
  int fps, width, height;
};
struct AudioFormat {
  int result;
  CODEC_TYPE codec;
  int channelValue, bits, rate;
};

template <typename Client>
VideoFormat QueryVideo(Client* c, CODEC_TYPE before = CODEC_UNKNOWN) {
  _tagVideoParams params{};
  params.codec = before;
  VideoFormat f{0, CODEC_UNKNOWN, 30, 640, 480};
  f.result = c->GetVideoFormat(&params, &f.fps, &f.width, &f.height);
  f.codec = params.codec;
  return f;
}

template <typename Client>
AudioFormat QueryAudio(Client* c, CODEC_TYPE before = CODEC_UNKNOWN) {
  _tagAudioParams params{};
  params.codec = before;
  AudioFormat f{0, CODEC_UNKNOWN, 1, 8, 8000};
  f.result = c->GetAudioFormat(&params, &f.channelValue, &f.bits, &f.rate);
  f.codec = params.codec;
  return f;
}

// The first n bytes of the video extra data (fewer when it is shorter).
template <typename Client>
std::vector<uint8_t> VideoExtraHead(Client* c, size_t n) {
  const BYTE* extra = c->GetVideoExtraData();
  size_t size = static_cast<size_t>(std::max(c->GetVideoExtraDataSize(), 0));
  if (!extra) return {};
  return {extra, extra + std::min(n, size)};
}

class RtspClientPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(peer.Start(&error)) << error;
    ASSERT_TRUE(ex2Lib.Load(HostLibraryPath())) << ex2Lib.Path() << ": " << ex2Lib.Error();
    client.p = ex2Lib.Create();
    ASSERT_NE(client.p, nullptr);
  }

  int OpenEx2(const std::string& path, int transport, bool audio = true, const char* user = "",
              const char* password = "") {
    client->SetupAudio(audio);
    return client->Open(&rec, 3, 80, peer.Url(path).c_str(), user, password, transport, nullptr);
  }

  RtspPeer peer;
  ClientLibrary<IRTSPClientEx2> ex2Lib;
  Recorder rec;
  ClientPtr<IRTSPClientEx2> client;  // destroyed before the library is unloaded
};

class RtspTransportTest : public RtspClientPeerTest, public ::testing::WithParamInterface<int> {};

TEST_P(RtspTransportTest, H264WithAacDescribedInOpenAndDelivered) {
  ASSERT_EQ(OpenEx2("/h264", GetParam()), 0);

  VideoFormat v = QueryVideo(client.p);
  ASSERT_EQ(v.result, 0);
  EXPECT_EQ(v.codec, CODEC_H264);
  EXPECT_EQ(v.fps, 25);
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(v.height, 240);
  EXPECT_EQ(VideoExtraHead(client.p, 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
  EXPECT_EQ(client->GetVideoExtraFlag(), 1);

  AudioFormat a = QueryAudio(client.p);
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.codec, CODEC_AUDIO_AAC);
  EXPECT_EQ(a.channelValue, 0);
  EXPECT_EQ(a.rate, 16000);
  EXPECT_EQ(client->GetAudioExtraDataSize(), 2);  // AudioSpecificConfig of AAC-LC, 16 kHz, mono
  ASSERT_NE(client->GetAudioExtraData(), nullptr);

  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitUntil([](const std::vector<Frame>& f, const std::vector<int>&) {
    return std::any_of(f.begin(), f.end(), [](const Frame& x) { return x.kind == FRAME_I; }) &&
           Recorder::Count(f, false) >= 10 && Recorder::Count(f, true) >= 3;
  }));
  client->Stop();
  for (const Frame& f : rec.Frames()) {
    EXPECT_EQ(f.stamp, -1);
    if (f.kind == FRAME_AUDIO) {
      EXPECT_EQ(f.codec, CODEC_AUDIO_AAC);
      continue;
    }
    EXPECT_EQ(f.codec, CODEC_H264);
    EXPECT_TRUE(f.kind == FRAME_I || f.kind == FRAME_P);
    EXPECT_EQ(f.head[0] | f.head[1], 0) << "Annex B start code";
    EXPECT_EQ(f.fps, 25);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
  }
  EXPECT_TRUE(rec.Statuses().empty());
}

TEST_P(RtspTransportTest, MjpegWithMuLawOnTheExtendedCallback) {
  ASSERT_EQ(OpenEx2("/mjpeg", GetParam()), 0);
  VideoFormat v = QueryVideo(client.p);
  ASSERT_EQ(v.result, 0);
  EXPECT_EQ(v.codec, CODEC_MJPEG);
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(client->GetVideoExtraDataSize(), 0);
  EXPECT_EQ(client->GetVideoExtraData(), nullptr);
  AudioFormat a = QueryAudio(client.p);
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.codec, CODEC_AUDIO_G711U);
  EXPECT_EQ(a.bits, 8);
  EXPECT_EQ(a.rate, 8000);

  client->SetExtDataCallback(&Recorder::OnExtData);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(12, 3));
  client->Stop();

  std::vector<int64_t> videoStamps;
  for (const Frame& f : rec.Frames()) {
    ASSERT_GE(f.stamp, 0) << "every frame goes to the extended callback";
    if (f.kind == FRAME_AUDIO) {
      EXPECT_EQ(f.codec, CODEC_AUDIO_G711U);
      continue;
    }
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.kind, FRAME_I);
    EXPECT_EQ(f.head[0], 0xFF);
    EXPECT_EQ(f.head[1], 0xD8);
    videoStamps.push_back(f.stamp);
  }
  // 25 frames per second: 400000 units of 100 ns apart.
  std::vector<int64_t> gaps;
  for (size_t i = 1; i < videoStamps.size(); ++i) gaps.push_back(videoStamps[i] - videoStamps[i - 1]);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), 400000.0, 20000.0);
}

TEST_P(RtspTransportTest, ServerGoneMidStreamReports82) {
  ASSERT_EQ(OpenEx2("/h264", GetParam(), false), 0);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(3));
  peer.Kill();
  ASSERT_TRUE(rec.WaitStatus());
  EXPECT_EQ(rec.Statuses()[0], 82);
  // Nothing is open now, and the client keeps trying (each failure reported).
  EXPECT_EQ(QueryVideo(client.p).result, -1);
  ASSERT_TRUE(rec.WaitStatus(2));
  EXPECT_EQ(rec.Statuses()[1], 82);
}

// After an outage of the camera the frames come back about a second after it does, and the
// failures in between are reported at most once a second. The measured figures go to the test
// log (RecordProperty); the limits here only catch a client that does not come back.
TEST_P(RtspTransportTest, FramesResumeSoonAfterTheCameraReturns) {
  ASSERT_EQ(OpenEx2("/h264", GetParam(), false), 0);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(3));
  peer.Kill();
  ASSERT_TRUE(rec.WaitStatus(2));  // lost, and at least one failed attempt
  // A longer outage for measurements by hand: NETDEV_RTSP_OUTAGE_S=300 and so on.
  if (const char* extra = std::getenv("NETDEV_RTSP_OUTAGE_S"))
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(extra)));
  std::string error;
  ASSERT_TRUE(peer.Restart(&error)) << error;
  const Clock::time_point back = Clock::now();
  const size_t before = rec.FrameCount();
  ASSERT_TRUE(rec.WaitFrames(before + 3, 20s));
  std::vector<Frame> frames = rec.Frames();
  const double resumed = SecondsBetween(back, frames[before].arrival);
  RecordProperty("resumed_ms", static_cast<int>(resumed * 1000));
  std::printf("frames resumed %.2f s after the server returned\n", resumed);
  EXPECT_LT(resumed, 10.0);
  client->Stop();
  std::vector<Clock::time_point> times = rec.StatusTimes();
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(SecondsBetween(times[i - 1], times[i]), 0.9) << i;
  for (int code : rec.Statuses()) EXPECT_EQ(code, 82);
}

// A camera that hangs without closing the connection is reported and connected again.
TEST_P(RtspTransportTest, SilentServerIsReportedAs82AndRejoined) {
  ASSERT_EQ(OpenEx2("/h264", GetParam(), false), 0);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(5));
  peer.Freeze();
  ASSERT_TRUE(rec.WaitStatus(1, 30s));
  std::vector<Frame> frames = rec.Frames();
  const double silence = SecondsBetween(frames.back().arrival, rec.StatusTimes()[0]);
  RecordProperty("reported_ms", static_cast<int>(silence * 1000));
  std::printf("silence reported %.2f s after the last frame\n", silence);
  EXPECT_EQ(rec.Statuses()[0], 82);
  EXPECT_LT(silence, 20.0);
  peer.Thaw();
  ASSERT_TRUE(rec.WaitFrames(frames.size() + 3, 30s));
}

// A Stop on another thread that comes just as an Open begins ends that Open too, however the two
// interleave: the Stop never waits out a server that takes the connection and answers nothing
// (the Open's own limit is ten seconds). A second Stop ends an Open that began after the first.
TEST_F(RtspClientPeerTest, AStopRacingAnOpenOnAStalledServerReturnsAtOnce) {
  peer.Freeze();
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::thread opening([&] { OpenEx2("/h264", 1, false); });
    // From before the Open begins to well inside it.
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 20)));
    const auto start = std::chrono::steady_clock::now();
    client->Stop();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::this_thread::sleep_for(20ms);
    client->Stop();
    opening.join();
    EXPECT_LT(ms.count(), 2000);
  }
}

std::string TransportName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"Udp", "Tcp", "HttpTunnel"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspTransportTest, ::testing::Values(0, 1, 2), TransportName);

TEST_F(RtspClientPeerTest, OtherCodecsAndTheirFormats) {
  struct Case {
    const char* path;
    CODEC_TYPE video;
    std::vector<uint8_t> extraHead;
    CODEC_TYPE audio;
    int bits;
  } cases[] = {
      {"/h265", CODEC_H265, {0, 0, 0, 1, 0x40}, CODEC_AUDIO_G726, 4},
      {"/mpeg4", CODEC_MPEG4, {0, 0, 1, 0xB0}, CODEC_UNKNOWN, 0},
      {"/alaw", CODEC_H264, {0, 0, 0, 1, 0x67}, CODEC_AUDIO_G711U, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(OpenEx2(c.path, RTSP_TRANSPORT_TCP), 0);
    VideoFormat v = QueryVideo(client.p);
    ASSERT_EQ(v.result, 0);
    EXPECT_EQ(v.codec, c.video);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.fps, 25);
    EXPECT_EQ(VideoExtraHead(client.p, c.extraHead.size()), c.extraHead);
    EXPECT_EQ(client->GetVideoExtraFlag(), c.video == CODEC_MPEG4 ? 0 : 1);
    AudioFormat a = QueryAudio(client.p, CODEC_AUDIO_PCM);
    EXPECT_EQ(a.result, c.audio ? 0 : -1);
    EXPECT_EQ(a.codec, c.audio);  // no audio track: the codec is cleared
    if (c.audio) {
      EXPECT_EQ(a.bits, c.bits);
    }

    ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
    ASSERT_TRUE(rec.WaitUntil([&](const std::vector<Frame>& f, const std::vector<int>&) {
      return std::count_if(f.begin(), f.end(), [&](const Frame& x) { return x.codec == c.video; }) >= 3 &&
             (!c.audio ||
              std::count_if(f.begin(), f.end(), [&](const Frame& x) { return x.codec == c.audio; }) >= 2);
    }));
    client->Stop();
  }
  EXPECT_TRUE(rec.Statuses().empty());
}

TEST_F(RtspClientPeerTest, WrongPathIs96InOpenAndOnTheStatusCallback) {
  EXPECT_EQ(OpenEx2("/nothere", RTSP_TRANSPORT_TCP), -96);
  VideoFormat v = QueryVideo(client.p, CODEC_MPEG4);
  EXPECT_EQ(v.result, -1);
  EXPECT_EQ(v.codec, CODEC_MPEG4);  // nothing open: the record is left as it was
  EXPECT_EQ(v.fps, 30);
  AudioFormat a = QueryAudio(client.p, CODEC_AUDIO_AAC);
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.codec, CODEC_AUDIO_AAC);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitStatus());
  EXPECT_EQ(rec.Statuses()[0], 96);
}

TEST_F(RtspClientPeerTest, ReopenedFromInsideItsStatusCallback) {
  // As a framework does: on a failure code, point the client at a new URI and open it again
  // from the status callback, on the client's own thread.
  int reopenResult = 1;
  CODEC_TYPE codecSeenInCallback = CODEC_UNKNOWN;
  std::string good = peer.Url("/h264");
  rec.onStatus = [&](int code) {
    if (code != 96 || reopenResult != 1) return;
    client->SetStreamURI(good.c_str(), RTSP_TRANSPORT_TCP);
    reopenResult = client->Open(&rec, 3, 80, good.c_str(), "", "", RTSP_TRANSPORT_TCP, nullptr);
    codecSeenInCallback = QueryVideo(client.p).codec;
  };
  ASSERT_EQ(OpenEx2("/nothere", RTSP_TRANSPORT_TCP), -96);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(5));
  client->Stop();
  EXPECT_EQ(reopenResult, 0);
  EXPECT_EQ(codecSeenInCallback, CODEC_H264);
  EXPECT_EQ(rec.Statuses(), std::vector<int>{96});
}

TEST_F(RtspClientPeerTest, NewUrlSetFromTheStatusCallbackIsTriedAtOnce) {
  // As the first-generation drivers do: only SetURL, and the client connects again by itself.
  ClientLibrary<IRTSPClient> lib;
  ASSERT_TRUE(lib.Load(HostLibraryPath())) << lib.Error();
  ClientPtr<IRTSPClient> gen1{lib.Create()};
  ASSERT_NE(gen1.p, nullptr);
  std::string good = peer.Url("/mjpeg");
  rec.onStatus = [&](int code) {
    if (code == 96) {
      EXPECT_EQ(gen1->SetURL(good.c_str()), 0);
    }
  };
  gen1->SetupAudio(FALSE);
  ASSERT_EQ(gen1->Open(&rec, 1, 80, peer.Url("/nothere").c_str(), "", "", RTSP_TRANSPORT_UDP), -96);
  ASSERT_EQ(gen1->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(3));
  gen1->Stop();
  EXPECT_EQ(rec.Statuses(), std::vector<int>{96});
  EXPECT_EQ(gen1->SetURL("rtsp://host/a b"), -80);
}

TEST_F(RtspClientPeerTest, StopWhileFramesFlowEndsEveryCallbackAndStartResumes) {
  ASSERT_EQ(OpenEx2("/h264", RTSP_TRANSPORT_UDP), 0);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(5, 2));
  client->Stop();
  rec.ForbidCallbacks();
  size_t before = rec.Frames().size();
  // Absence can only be shown by waiting: half a second holds a dozen frames of this stream.
  EXPECT_FALSE(rec.WaitUntil(
      [&](const std::vector<Frame>& f, const std::vector<int>& s) { return f.size() > before || !s.empty(); },
      500ms));
  EXPECT_EQ(rec.CallbacksWhileForbidden(), 0);

  rec.AllowCallbacks();
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(before + 5));
  EXPECT_TRUE(rec.Statuses().empty());
}

TEST_F(RtspClientPeerTest, StopFromItsOwnDataCallback) {
  std::atomic<int> seen{0};
  rec.onFrame = [&](const Frame&) {
    if (++seen == 3) {
      client->Stop();
      rec.ForbidCallbacks();
    }
  };
  ASSERT_EQ(OpenEx2("/mjpeg", RTSP_TRANSPORT_TCP, false), 0);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(3));
  EXPECT_FALSE(rec.WaitUntil([](const std::vector<Frame>& f, const std::vector<int>& s) { return f.size() > 3 || !s.empty(); },
                             500ms));
  EXPECT_EQ(rec.CallbacksWhileForbidden(), 0);
}

// One callback per picture: all slices of a picture together (also when the parameter sets come
// again before each slice of a key picture), parameter sets before every key picture, key only
// for IDR/IRAP pictures, one stamp per picture on the stream's clock.
TEST_F(RtspClientPeerTest, EachPictureIsOneCallbackWithItsParameterSets) {
  struct Case {
    const char* path;
    int transport;
    bool hevc;
    size_t slices;  // per picture; 0: not checked
  } cases[] = {
      {"/h264slices", RTSP_TRANSPORT_TCP, false, 4},
      {"/h264slicesets", RTSP_TRANSPORT_TCP, false, 4},
      {"/h264", RTSP_TRANSPORT_UDP, false, 0},
      {"/h265", RTSP_TRANSPORT_TCP, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Recorder r;
    r.keepBytes = true;
    client->SetupAudio(FALSE);
    ASSERT_EQ(client->Open(&r, 3, 80, peer.Url(c.path).c_str(), "", "", c.transport, nullptr), 0);
    client->SetExtDataCallback(&Recorder::OnExtData);
    ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
    ASSERT_TRUE(r.WaitFrames(60));
    client->Stop();
    std::vector<Frame> frames = r.Frames();
    int keys = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<Nal> nals = NalsOf(frames[i].head, c.hevc);
      size_t firsts = 0, slices = 0;
      bool idr = false;
      std::vector<int> beforeSlice;
      for (const Nal& n : nals) {
        bool vcl = c.hevc ? n.type <= 31 : (n.type >= 1 && n.type <= 5);
        if (vcl) {
          ++slices;
          firsts += n.firstSlice;
          idr = idr || (c.hevc ? (n.type >= 16 && n.type <= 23) : n.type == 5);
        } else if (slices == 0) {
          beforeSlice.push_back(n.type);
        }
      }
      EXPECT_EQ(firsts, 1u) << "one picture per callback";
      if (c.slices) {
        EXPECT_EQ(slices, c.slices);
      }
      EXPECT_EQ(frames[i].kind == FRAME_I, idr);
      if (idr) {
        ++keys;
        auto has = [&](int t) { return std::find(beforeSlice.begin(), beforeSlice.end(), t) != beforeSlice.end(); };
        if (c.hevc) {
          EXPECT_TRUE(has(32) && has(33) && has(34));
        } else {
          EXPECT_TRUE(has(7) && has(8));
        }
      }
      if (i > 0) {
        int64_t gap = frames[i].stamp - frames[i - 1].stamp;
        EXPECT_GT(gap, 0) << "one stamp per picture";
        EXPECT_LT(gap, 10000000);
      }
    }
    EXPECT_GE(keys, 2);  // a key picture a second
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < frames.size(); ++i) gaps.push_back(frames[i].stamp - frames[i - 1].stamp);
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_NEAR(static_cast<double>(gaps[gaps.size() / 2]), 400000.0, 20000.0);
    EXPECT_TRUE(r.Statuses().empty());
  }
}

// Frames read between Open and Start never reach the host: no burst at Start, and no stamp ahead
// of the time since Start.
TEST_F(RtspClientPeerTest, StartBringsNoBacklog) {
  ASSERT_EQ(OpenEx2("/h264", RTSP_TRANSPORT_TCP, false), 0);
  std::this_thread::sleep_for(1500ms);  // a host that starts late
  client->SetExtDataCallback(&Recorder::OnExtData);
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(40));
  client->Stop();
  size_t early = 0;
  for (const Frame& f : rec.Frames()) {
    const double since = SecondsBetween(start, f.arrival);
    if (since < 0.5) ++early;
    // 100 ms of slack for the time between the clock read and the callback.
    EXPECT_LE(static_cast<double>(f.stamp) / 1e7, since + 0.1);
  }
  EXPECT_LT(early, 25u) << "a burst of the frames read before Start";
}

// An audio-only stream opened with audio off has nothing to set up: 80 from Open. With audio on
// it opens and streams.
// Ten seconds of video and audio over TCP, far past the point (some 280 kB in) where the RTP
// depacketiser first writes a receiver report to the I/O the packets come through.
TEST_F(RtspClientPeerTest, TcpStreamFlowsOnPastTheFirstReceiverReport) {
  ASSERT_EQ(OpenEx2("/mjpeg", RTSP_TRANSPORT_TCP), 0);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  EXPECT_TRUE(rec.WaitFrames(250, 250, 40s));
  client->Stop();
  EXPECT_TRUE(rec.Statuses().empty());
}

TEST_F(RtspClientPeerTest, AudioOnlyStreamWithAudioOffIs80) {
  EXPECT_EQ(OpenEx2("/audioonly", RTSP_TRANSPORT_TCP, false), -80);
  ASSERT_EQ(OpenEx2("/audioonly", RTSP_TRANSPORT_TCP, true), 0);
  EXPECT_EQ(QueryVideo(client.p).result, -1);
  AudioFormat a = QueryAudio(client.p);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.codec, CODEC_AUDIO_G711U);
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitFrames(0, 5));
  client->Stop();
  EXPECT_TRUE(rec.Statuses().empty());
}

// The MPEG-4 format comes from the configuration and the coded picture times, so every Open
// gives the same answer even though the server stamps its packets on arrival.
TEST_F(RtspClientPeerTest, Mpeg4FormatIsTheSameOnEveryOpen) {
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(OpenEx2("/mpeg4", i % 2 ? RTSP_TRANSPORT_UDP : RTSP_TRANSPORT_TCP), 0);
    VideoFormat v = QueryVideo(client.p);
    EXPECT_EQ(v.codec, CODEC_MPEG4);
    EXPECT_EQ(v.fps, 25);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
  }
  ASSERT_EQ(client->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitUntil([](const std::vector<Frame>& f, const std::vector<int>&) {
    return std::count_if(f.begin(), f.end(), [](const Frame& x) { return x.kind == FRAME_I; }) >= 1 && f.size() >= 30;
  }));
  client->Stop();
  for (const Frame& f : rec.Frames()) {
    EXPECT_EQ(f.fps, 25);
    if (f.kind == FRAME_I) {
      EXPECT_EQ(f.head[3], 0xB0) << "the configuration in front of a key picture";
    }
  }
}

// FFmpeg's own messages (here its refused DESCRIBE) go through the project's log: nothing reaches
// standard error but the project's own lines.
TEST_F(RtspClientPeerTest, FfmpegMessagesGoThroughTheLog) {
  char path[] = "/tmp/rtsp_stderr_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  fflush(stderr);
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  int result = OpenEx2("/nothere", RTSP_TRANSPORT_TCP);
  int ok = OpenEx2("/h264", RTSP_TRANSPORT_TCP);
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(result, -96);
  EXPECT_EQ(ok, 0);
  std::string text;
  char buf[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty()) {
      EXPECT_EQ(line.rfind("[netdev ", 0), 0u) << line;
    }
    pos = end + 1;
  }
}

// The test server ends with status 0 when asked to, also while it streams.
TEST(RtspPeerServer, StopsCleanlyWhileStreaming) {
  ClientLibrary<IRTSPClientEx2> lib;
  ASSERT_TRUE(lib.Load(HostLibraryPath())) << lib.Error();
  for (int i = 0; i < 3; ++i) {
    RtspPeer peer;
    std::string error;
    ASSERT_TRUE(peer.Start(&error)) << error;
    Recorder rec;
    {
      ClientPtr<IRTSPClientEx2> c{lib.Create()};
      ASSERT_NE(c.p, nullptr);
      c->SetupAudio(TRUE);
      ASSERT_EQ(c->Open(&rec, 0, 80, peer.Url(i == 1 ? "/mpeg4" : "/h264").c_str(), "", "", 1, nullptr), 0);
      ASSERT_EQ(c->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
      ASSERT_TRUE(rec.WaitFrames(5));
      EXPECT_EQ(peer.Stop(), 0);
    }
  }
}

class RtspLoginTest : public ::testing::TestWithParam<bool> {};

TEST_P(RtspLoginTest, EncodedLoginAcceptedWrongOneIs91) {
  RtspPeer peer({"ad min", "p@ss:w/rd%", GetParam()});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  ClientLibrary<IRTSPClientEx> lib;
  ASSERT_TRUE(lib.Load(HostLibraryPath())) << lib.Error();
  Recorder rec;
  ClientPtr<IRTSPClientEx> ex{lib.Create()};
  ASSERT_NE(ex.p, nullptr);
  ex->SetupAudio(FALSE);
  std::string url = peer.Url("/mjpeg");

  EXPECT_EQ(ex->Open(&rec, 0, 80, url.c_str(), "ad min", "wrong", RTSP_TRANSPORT_TCP), -91);
  ASSERT_EQ(ex->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
  ASSERT_TRUE(rec.WaitStatus());
  EXPECT_EQ(rec.Statuses(), std::vector<int>{91});

  ASSERT_EQ(ex->Open(&rec, 0, 80, url.c_str(), "ad min", "p@ss:w/rd%", RTSP_TRANSPORT_TCP), 0);
  ASSERT_TRUE(rec.WaitFrames(3));
  ex->Stop();
  EXPECT_EQ(rec.Statuses(), std::vector<int>{91}) << "no retry with the refused login";
}

INSTANTIATE_TEST_SUITE_P(Methods, RtspLoginTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Digest" : "Basic");
                         });

TEST(RtspClientLibraries, EachGenerationLoadedByPathStreams) {
  RtspPeer peer;
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  std::string url = peer.Url("/h264");
  auto run = [&](auto& lib, auto open) {
    ASSERT_TRUE(lib.Load(HostLibraryPath())) << lib.Path() << ": " << lib.Error();
    Recorder rec;
    ClientPtr<std::remove_pointer_t<decltype(lib.Create())>> c{lib.Create()};
    ASSERT_NE(c.p, nullptr);
    c->SetupAudio(FALSE);
    EXPECT_EQ(open(c.p, rec), 0);
    EXPECT_EQ(VideoExtraHead(c.p, 4), (std::vector<uint8_t>{0, 0, 0, 1}));  // Annex B parameter sets
    EXPECT_EQ(c->GetVideoExtraFlag(), 1);
    ASSERT_EQ(c->Start(&Recorder::OnData, &Recorder::OnStatus), 0);
    EXPECT_TRUE(rec.WaitFrames(3));
    std::exchange(c.p, nullptr)->Destroy(1);  // stops it too
    for (const Frame& f : rec.Frames()) EXPECT_EQ(f.codec, CODEC_H264);
    lib.Unload();
  };
  ClientLibrary<IRTSPClient> gen1;
  run(gen1, [&](IRTSPClient* c, Recorder& r) { return c->Open(&r, 0, 80, url.c_str(), "", "", 0); });
  EXPECT_EQ(gen1.Path(), HostLibraryPath());
  ClientLibrary<IRTSPClientEx> gen2;
  run(gen2, [&](IRTSPClientEx* c, Recorder& r) { return c->Open(&r, 0, 80, url.c_str(), "", "", 1); });
  EXPECT_NE(gen2.Path().find("/rtsp_clientEx.so"), std::string::npos);
  ClientLibrary<IRTSPClientEx2> gen3;
  run(gen3, [&](IRTSPClientEx2* c, Recorder& r) { return c->Open(&r, 0, 80, url.c_str(), "", "", 2, nullptr); });
  EXPECT_NE(gen3.Path().find("/rtsp_clientEx2.so"), std::string::npos);
}

}  // namespace
}  // namespace rtsp_client
