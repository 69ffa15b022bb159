// The base's stream threads against a fake camera on loopback: frames to the host, stored
// defaults, reconnects, Disconnect, audio and two devices at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "test_driver/test_cam.h"
#include "wire_helpers.h"

namespace {

using devbase_test::ScopedEnv;
using devbase_test::TestCamScript;
using devbase_test::Jpeg;
using devbase_test::TestFrame;
using host::CallbackRecorder;
using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;
using Clock = std::chrono::steady_clock;
using Driver = netdev::CDriverModule<CTestCam>;

long long MsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

class StreamWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(g_env->folder->LatestSettingsFile().c_str());
    ASSERT_TRUE(lib.Load(host::BinFolder() + "test_cam.so")) << lib.Error();
  }
  std::string Settings(const char* section, const char* key) {
    return platform::IniFile::ReadString(g_env->folder->LatestSettingsFile(), section, key, "<none>");
  }
  // Connects a device of the driver library to the server and starts its threads.
  IQVNetDevSrcCtrl* StartDevice(CallbackRecorder& rec, int port, int camera, bool withStatus = true) {
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    EXPECT_NE(src, nullptr);
    if (!src) return nullptr;
    char address[] = "127.0.0.1";
    char empty[] = "";
    EXPECT_EQ(src->Connect(rec.Context(), address, camera, port, empty, empty, 1, CODEC_H264, nullptr), S_OK);
    EXPECT_EQ(
        src->StartRecieve(&CallbackRecorder::OnData, withStatus ? &CallbackRecorder::OnStatus : nullptr),
        S_OK);
    return src;
  }
  static void StopDevice(IQVNetDevSrcCtrl* src, CallbackRecorder& rec) {
    src->Disconnect();
    rec.MarkStopped();
    EXPECT_EQ(src->Release(), 0u);
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
  host::DriverLibrary lib;
};

TEST_F(StreamWire, FramesReachTheHostWithCodecKindRateAndSize) {
  ScopedEnv mask("TESTCAM_MASK", "1");
  const std::string key(3000, 'K'), p1(200, 'p');
  ScriptedTcpServer server(TestCamScript(TestFrame(CODEC_H264, FRAME_I, 640, 480, key) +
                                         TestFrame(CODEC_H264, FRAME_P, 640, 480, p1) +
                                         TestFrame(CODEC_MJPEG, FRAME_I, 320, 240, Jpeg(320, 240))));
  CallbackRecorder rec;
  rec.KeepPayloads(true);
  auto* src = StartDevice(rec, server.Port(), 1);
  ASSERT_TRUE(rec.WaitForFrames(3, 5000));
  const auto frames = rec.Frames();
  const auto payloads = rec.Payloads();
  struct Want {
    CODEC_TYPE codec;
    uint32_t kind;
    int width, height;
    const std::string* payload;
  } want[] = {{CODEC_H264, FRAME_I, 640, 480, &key}, {CODEC_H264, FRAME_P, 640, 480, &p1}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(frames[i].codec, want[i].codec);
    EXPECT_EQ(frames[i].kind, want[i].kind);
    EXPECT_EQ(frames[i].rate, 30);
    EXPECT_EQ(frames[i].width, want[i].width);
    EXPECT_EQ(frames[i].height, want[i].height);
    EXPECT_EQ(frames[i].length, static_cast<int>(want[i].payload->size()));
    EXPECT_EQ(std::string(payloads[i].begin(), payloads[i].end()), *want[i].payload);
  }
  EXPECT_EQ(frames[2].codec, CODEC_MJPEG);
  EXPECT_EQ(frames[2].length, static_cast<int>(Jpeg(320, 240).size()));
  EXPECT_EQ(server.ConnectionCount(), 1);
  EXPECT_EQ(src->IsCamAlive(), 1);
  EXPECT_TRUE(rec.Statuses().empty());
  StopDevice(src, rec);
}

TEST_F(StreamWire, PlausibleNewFormatRewritesTheChannelAndTheNextConnectUsesIt) {
  ScopedEnv mask("TESTCAM_MASK", "1");
  std::ofstream(g_env->folder->LatestSettingsFile())
      << "[channel05]\nvcodec=mpeg4\nwidth=320\nheight=240\n[channel06]\nvcodec=mjpg\n";
  ScriptedTcpServer server(TestCamScript(TestFrame(CODEC_H264, FRAME_I, 704, 480, "big") +
                                         TestFrame(CODEC_H264, FRAME_P, 100, 100, "tiny")));
  CallbackRecorder rec;
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  char address[] = "127.0.0.1";
  ASSERT_EQ(src->Connect(rec.Context(), address, 5, server.Port(), nullptr, nullptr, 1, CODEC_H264, nullptr), S_OK);
  EXPECT_EQ(src->GetVideoParams()->codec, CODEC_MPEG4);  // from the stored defaults, before any frame
  ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(2, 5000));
  EXPECT_EQ(Settings("channel05", "vcodec"), "h264");
  EXPECT_EQ(Settings("channel05", "width"), "704");
  EXPECT_EQ(Settings("channel05", "height"), "480");
  EXPECT_EQ(Settings("channel06", "vcodec"), "mjpg");  // other channels kept
  // The 100 x 100 frame changed the video record, not the stored defaults.
  EXPECT_EQ(LoadVideoFormat(*src->GetVideoParams()).width, 100);
  StopDevice(src, rec);

  CallbackRecorder rec2;
  auto* next = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_EQ(
      next->Connect(rec2.Context(), address, 5, server.Port(), nullptr, nullptr, 1, CODEC_MJPEG, nullptr),
      S_OK);
  const _tagVideoParams* v = next->GetVideoParams();
  EXPECT_EQ(v->codec, CODEC_H264);
  EXPECT_EQ(v->vih.bmiHeader.biWidth, 704);
  EXPECT_EQ(v->vih.bmiHeader.biHeight, 480);
  EXPECT_EQ(v->vih.bmiHeader.biCompression, FourCCForCodec(CODEC_H264));
  StopDevice(next, rec2);
}

TEST_F(StreamWire, DroppedServerGivesStatus82APauseAndAReconnect) {
  ScopedEnv mask("TESTCAM_MASK", "1");
  ScriptedTcpServer server(TestCamScript(TestFrame(CODEC_MJPEG, FRAME_I, 640, 480, Jpeg(640, 480))));
  CallbackRecorder rec;
  auto* src = StartDevice(rec, server.Port(), 2);
  ASSERT_TRUE(rec.WaitForFrames(1, 5000));
  const auto dropped = Clock::now();
  server.DropAll();
  ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_CONNECT_FAILED, 5000));
  EXPECT_EQ(rec.Statuses().size(), 1u);
  ASSERT_TRUE(server.WaitForConnections(2, 8000));
  ASSERT_TRUE(rec.WaitForFrames(2, 5000));  // streaming again
  const auto reported = rec.Statuses()[0].at;
  const auto reconnected = server.AcceptTimes()[1];
  EXPECT_GE(MsBetween(reported, reconnected), 2900);
  EXPECT_LT(MsBetween(dropped, reconnected), 6000);
  EXPECT_EQ(src->IsCamAlive(), 1);
  StopDevice(src, rec);
}

TEST_F(StreamWire, AFailedRoundPausesAlsoWithoutAStatusCallback) {
  ScopedEnv mask("TESTCAM_MASK", "1");
  ScriptedTcpServer server(TestCamScript(TestFrame(CODEC_MJPEG, FRAME_I, 640, 480, Jpeg(640, 480))));
  CallbackRecorder rec;
  auto* src = StartDevice(rec, server.Port(), 2, /*withStatus=*/false);
  ASSERT_TRUE(rec.WaitForFrames(1, 5000));
  const auto dropped = Clock::now();
  server.DropAll();
  ASSERT_TRUE(server.WaitForConnections(2, 8000));
  EXPECT_GE(MsBetween(dropped, server.AcceptTimes()[1]), 2900);
  EXPECT_TRUE(rec.Statuses().empty());
  StopDevice(src, rec);
}

TEST_F(StreamWire, DisconnectDuringABlockedReceiveReturnsPromptlyAndLeavesNoThread) {
  ScopedEnv mask("TESTCAM_MASK", "1");
  platform::Event helloSeen;
  ScriptedTcpServer server([&](TcpConnection& c) {
    if (c.ReceiveUntil("\n", nullptr)) helloSeen.Set();
    c.WaitForDrop();  // sends nothing: the driver blocks in its receive
  });
  CallbackRecorder rec;
  Driver d;
  char address[] = "127.0.0.1";
  ASSERT_EQ(d.Connect(rec.Context(), address, 1, server.Port(), nullptr, nullptr, 1, CODEC_H264, nullptr),
            S_OK);
  d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
  ASSERT_TRUE(helloSeen.Wait(5000));
  const auto start = Clock::now();
  d.Disconnect();
  EXPECT_LT(MsBetween(start, Clock::now()), 2000);
  rec.MarkStopped();
  EXPECT_FALSE(d.m_hMainThread.joinable());
  EXPECT_EQ(d.m_sockVideo, INVALID_SOCKET);
  EXPECT_TRUE(d.IsTerminate());
  EXPECT_TRUE(rec.Statuses().empty());  // a stop is not reported as a failure
  EXPECT_TRUE(rec.Misuse().empty());
}

// A host's Disconnect joins a stream thread while that thread's callback, at that moment, calls
// Disconnect too (the host stopping from inside it): both return. The host's Disconnect once held
// the handle lock while it joined, the one inside the callback waited for that lock, and neither
// ever returned. The host's Disconnect runs on a thread of the test; one that never returns stops
// the program (it cannot be left behind) instead of hanging the suite.
TEST_F(StreamWire, DisconnectInsideACallbackWhileTheHostDisconnectsReturns) {
  struct Case {
    const char* name;
    const char* mask;
    bool audio;
  };
  const Case cases[] = {{"the video thread", "1", false}, {"the audio thread", "2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv mask("TESTCAM_MASK", c.mask);
    ScriptedTcpServer server(TestCamScript(TestFrame(CODEC_H264, FRAME_I, 320, 240, "frame"), std::string(320, 'a')));
    Driver d;
    struct Host {
      Driver* device;
      platform::Event inCallback{};
      std::atomic<bool> innerReturned{false};
      std::atomic<int> calls{0};
      static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
        auto* h = static_cast<Host*>(user);
        if (h->calls++ != 0) return;
        h->inCallback.Set();
        // The host's Disconnect raises the stop flag first, then joins this thread.
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (!h->device->IsTerminate() && Clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Let it reach the join: the moment the Disconnect inside the callback met its lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        h->device->Disconnect();
        h->innerReturned = true;
      }
    } host{&d};
    char address[] = "127.0.0.1";
    d.SetAudio(c.audio ? 1 : 0);
    ASSERT_EQ(d.Connect(&host, address, 1, server.Port(), nullptr, nullptr, 1, CODEC_H264, nullptr), S_OK);
    ASSERT_EQ(d.StartRecieve(&Host::OnData, nullptr), S_OK);
    ASSERT_TRUE(host.inCallback.Wait(30000));
    platform::Event returned;
    long long ms = -1;
    std::thread hostThread([&] {
      const auto start = Clock::now();
      d.Disconnect();
      ms = MsBetween(start, Clock::now());
      returned.Set();
    });
    // Generous: both return within moments; a deadlock never does.
    if (!returned.Wait(60000)) {
      std::fprintf(stderr, "%s: the host's Disconnect has not returned after 60 s; stopping the program\n", c.name);
      std::fflush(stderr);
      std::abort();
    }
    hostThread.join();
    std::printf("[ measured ] %s: the host's Disconnect took %lld ms\n", c.name, ms);
    EXPECT_TRUE(host.innerReturned.load());
    EXPECT_FALSE(d.m_hMainThread.joinable());
    EXPECT_FALSE(d.m_hAudioThread.joinable());
    EXPECT_EQ(host.calls.load(), 1);
  }
}

TEST_F(StreamWire, DisconnectDuringThePauseReturnsPromptly) {
  ScopedEnv mask("TESTCAM_MASK", "1");
  ScriptedTcpServer server(nullptr);
  const int port = server.Port();
  server.StopListening();  // nothing listens: every round fails
  CallbackRecorder rec;
  Driver d;
  char address[] = "127.0.0.1";
  ASSERT_EQ(d.Connect(rec.Context(), address, 1, port, nullptr, nullptr, 1, CODEC_H264, nullptr), S_OK);
  d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
  ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_CONNECT_FAILED, 5000));
  EXPECT_EQ(d.IsCamAlive(), 0);
  const auto start = Clock::now();
  d.Disconnect();
  EXPECT_LT(MsBetween(start, Clock::now()), 1500);
  rec.MarkStopped();
  EXPECT_EQ(rec.Statuses().size(), 1u);  // one round, then the pause
  EXPECT_FALSE(d.m_hMainThread.joinable());
}

TEST_F(StreamWire, PausedVideoOpensNoSocket) {
  ScopedEnv mask("TESTCAM_MASK", "1");
  ScriptedTcpServer server(TestCamScript(TestFrame(CODEC_MJPEG, FRAME_I, 640, 480, Jpeg(640, 480))));
  CallbackRecorder rec;
  Driver d;
  char address[] = "127.0.0.1";
  ASSERT_EQ(d.Connect(rec.Context(), address, 1, server.Port(), nullptr, nullptr, 1, CODEC_H264, nullptr),
            S_OK);
  d.m_bPauseVideo = 1;
  d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
  // While paused nothing connects; a wait on the first connection must time out.
  EXPECT_FALSE(server.WaitForConnections(1, 500));
  d.m_bPauseVideo = 0;
  ASSERT_TRUE(rec.WaitForFrames(1, 5000));
  EXPECT_EQ(server.ConnectionCount(), 1);
  d.Disconnect();
  rec.MarkStopped();
}

// The host's Connect of d on another thread; the program stops with a message when it has not
// returned after limitMs (its thread touches d, so it cannot be left behind).
HRESULT ConnectWithin(Driver& d, CallbackRecorder& rec, int camera, int port, char* user, int limitMs,
                      long long* ms = nullptr) {
  char address[] = "127.0.0.1";
  char password[] = "secret";
  HRESULT hr = E_FAIL;
  platform::Event returned;
  const auto start = Clock::now();
  std::thread connecting([&] {
    hr = d.Connect(rec.Context(), address, camera, port, user, password, 1, CODEC_H264, nullptr);
    returned.Set();
  });
  if (!returned.Wait(limitMs)) {
    std::fprintf(stderr, "Connect has not returned after %d ms; stopping the program\n", limitMs);
    std::abort();
  }
  connecting.join();
  if (ms) *ms = MsBetween(start, Clock::now());
  return hr;
}

TEST_F(StreamWire, StartRecieveBeforeConnectIsRefusedAndStartsNothing) {
  ScopedEnv mask("TESTCAM_MASK", "3");
  ScriptedTcpServer server(TestCamScript(TestFrame(CODEC_MJPEG, FRAME_I, 640, 480, Jpeg(640, 480))));
  CallbackRecorder rec;
  Driver d;
  d.SetAudio(1);
  // As the host calls it, and the base's own.
  EXPECT_EQ(static_cast<IQVNetDevSrcCtrl&>(d).StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus),
            E_FAIL);
  EXPECT_EQ(d.CNetDevice::StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), E_FAIL);
  EXPECT_FALSE(d.m_hMainThread.joinable());
  EXPECT_FALSE(d.m_hAudioThread.joinable());
  EXPECT_EQ(d.Callbacks().status, nullptr);
  // The video thread held the main lock, so this waited for ever.
  char user[] = "user";
  ASSERT_EQ(ConnectWithin(d, rec, 1, server.Port(), user, 20000), S_OK);
  EXPECT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(1, 5000));
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
}

// A host's Connect while the video thread streams ends the thread as Disconnect would, within its
// bound (checked generously; the thread held the main lock the Connect waited for, for ever), and
// starts it again: the stream goes on from the device the Connect named.
TEST_F(StreamWire, ConnectWhileVideoStreamsReturnsAndTheStreamGoesOn) {
  ScopedEnv mask("TESTCAM_MASK", "1");
  struct Case {
    const char* name;
    bool anotherCamera;
  };
  for (const Case& c : {Case{"the same camera", false}, Case{"another camera", true}}) {
    SCOPED_TRACE(c.name);
    // Three frames a connection.
    auto frames = [](size_t bytes) {
      const std::string f = TestFrame(CODEC_MJPEG, FRAME_I, 640, 480, netdev_test::BaselineJpeg(640, 480, bytes));
      return f + f + f;
    };
    ScriptedTcpServer first(TestCamScript(frames(600)));
    ScriptedTcpServer second(TestCamScript(frames(601)));
    CallbackRecorder rec;
    Driver d;
    char user[] = "user";
    ASSERT_EQ(ConnectWithin(d, rec, 1, first.Port(), user, 20000), S_OK);
    ASSERT_EQ(d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(2, 5000));
    long long ms = -1;
    ScriptedTcpServer& next = c.anotherCamera ? second : first;
    EXPECT_EQ(ConnectWithin(d, rec, 2, next.Port(), user, 20000, &ms), S_OK);
    std::printf("[ measured ] a Connect while the video thread streams (%s) returned after %lld ms\n", c.name, ms);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(d.GetCameraID(), 2);
    EXPECT_TRUE(d.m_hMainThread.joinable());
    ASSERT_TRUE(next.WaitForConnections(c.anotherCamera ? 1 : 2, 10000));
    // The new connection's frames may all be in before this line runs, so they are told apart by
    // what they carry, not by when: another camera's payload is one byte longer; from the same
    // camera, five frames in all can only be if the second connection gave at least two.
    EXPECT_TRUE(rec.WaitFor(
        [&] {
          const auto got = rec.Frames();
          if (!c.anotherCamera) return got.size() >= 5;
          return std::count_if(got.begin(), got.end(), [](const host::FrameRecord& f) { return f.length == 601; }) >= 2;
        },
        10000));
    EXPECT_TRUE(rec.Statuses().empty());  // the restart is no failure
    d.Disconnect();
    rec.MarkStopped();
    EXPECT_FALSE(d.m_hMainThread.joinable());
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
}

TEST_F(StreamWire, AudioThreadFollowsSetAudio) {
  ScopedEnv mask("TESTCAM_MASK", "2");
  const std::string block(320, 'a');
  ScriptedTcpServer server(TestCamScript("", block + block + block));
  CallbackRecorder rec;
  {
    Driver d;
    char address[] = "127.0.0.1";
    d.SetAudio(1);
    ASSERT_EQ(d.Connect(rec.Context(), address, 1, server.Port(), nullptr, nullptr, 1, CODEC_H264, nullptr),
              S_OK);
    d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
    EXPECT_FALSE(d.m_hMainThread.joinable());  // mask 2: no video thread
    EXPECT_TRUE(d.m_hAudioThread.joinable());
    ASSERT_TRUE(rec.WaitForFrames(3, 5000));
    for (const auto& f : rec.Frames()) {
      EXPECT_EQ(f.kind, FRAME_AUDIO);
      EXPECT_EQ(f.codec, CODEC_AUDIO_G711U);
      EXPECT_EQ(f.length, 320);
      EXPECT_EQ(f.rate, 25);
    }
    EXPECT_EQ(d.m_AudioParams.codec, CODEC_AUDIO_G711U);
    EXPECT_EQ(d.m_DefaultAudioCodec, CODEC_AUDIO_G711U);
    d.Disconnect();
    EXPECT_FALSE(d.m_hAudioThread.joinable());
    EXPECT_EQ(d.m_sockAudio, INVALID_SOCKET);
  }
  EXPECT_EQ(server.ConnectionCount(), 1);
  {
    Driver d;
    char address[] = "127.0.0.1";
    d.SetAudio(1);
    d.SetAudio(0);
    ASSERT_EQ(d.Connect(rec.Context(), address, 1, server.Port(), nullptr, nullptr, 1, CODEC_H264, nullptr),
              S_OK);
    d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
    EXPECT_FALSE(d.m_hAudioThread.joinable());
    EXPECT_FALSE(d.m_hMainThread.joinable());
    const auto start = Clock::now();
    d.Disconnect();  // no threads: returns at once (generous: only a thread's time-out comes near)
    EXPECT_LT(MsBetween(start, Clock::now()), 5000);
  }
  EXPECT_EQ(server.ConnectionCount(), 1);
}

// A host's Connect to another camera while the audio thread streams: the thread ends before a field
// it reads changes, starts again, and the audio comes from the new camera without a new
// StartRecieve. The first camera either holds its connection (the old thread would stay on it) or
// ends its stream (the old thread would read the new port in its pause, as the Connect writes it).
// A Connect with the same values leaves the thread alone.
TEST_F(StreamWire, ConnectToAnotherCameraWhileAudioStreamsMovesTheStream) {
  ScopedEnv mask("TESTCAM_MASK", "2");
  struct Case {
    const char* name;
    bool firstHolds;
  };
  for (const Case& c : {Case{"the first camera holds its connection", true},
                        Case{"the first camera ends its stream", false}}) {
    SCOPED_TRACE(c.name);
    const std::string a(320, 'a'), b(320, 'b');
    ScriptedTcpServer first([&](TcpConnection& conn) {
      std::string hello;
      if (!conn.ReceiveUntil("\n", &hello)) return;
      conn.Send(a + a);
      if (c.firstHolds) conn.WaitForDrop();
    });
    ScriptedTcpServer second(TestCamScript("", b + b + b));
    CallbackRecorder rec;
    auto fromSecond = [&] {
      const auto frames = rec.Frames();
      return std::count_if(frames.begin(), frames.end(), [](const host::FrameRecord& f) {
        return f.kind == FRAME_AUDIO && !f.head.empty() && f.head[0] == 'b';
      });
    };
    {
      Driver d;
      char address[] = "127.0.0.1";
      char user[] = "user", password[] = "secret", otherUser[] = "other";
      d.SetAudio(1);
      ASSERT_EQ(d.Connect(rec.Context(), address, 1, first.Port(), user, password, 1, CODEC_H264, nullptr), S_OK);
      d.StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
      ASSERT_TRUE(rec.WaitForFrames(2, 20000));
      const std::thread::id thread = d.m_hAudioThread.get_id();
      ASSERT_EQ(d.Connect(rec.Context(), address, 1, first.Port(), user, password, 1, CODEC_H264, nullptr), S_OK);
      EXPECT_EQ(d.m_hAudioThread.get_id(), thread);

      ASSERT_EQ(d.Connect(rec.Context(), address, 2, second.Port(), otherUser, password, 1, CODEC_H264, nullptr),
                S_OK);
      EXPECT_TRUE(rec.WaitFor([&] { return fromSecond() >= 3; }, 20000)) << fromSecond();
      EXPECT_EQ(d.GetCameraID(), 2);
      EXPECT_STREQ(d.GetUserNameA(), "other");
      EXPECT_EQ(d.m_AudioParams.port, second.Port());
      d.Disconnect();
      rec.MarkStopped();
      EXPECT_FALSE(d.m_hAudioThread.joinable());
      EXPECT_TRUE(d.IsTerminate());
    }
    EXPECT_EQ(second.ConnectionCount(), 1);
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
}

TEST_F(StreamWire, TwoDevicesStreamAtOnceWithoutTouchingEachOther) {
  ScopedEnv mask("TESTCAM_MASK", "3");
  std::string videoA, videoB;
  for (int i = 0; i < 20; ++i) {
    videoA += TestFrame(CODEC_H264, i % 5 ? FRAME_P : FRAME_I, 704, 480, std::string(1000 + i, 'A'));
    videoB += TestFrame(CODEC_MJPEG, FRAME_I, 640, 360, netdev_test::BaselineJpeg(640, 360, 500 + i));
  }
  const std::string audio(320 * 4, 's');
  ScriptedTcpServer serverA(TestCamScript(videoA, audio));
  ScriptedTcpServer serverB(TestCamScript(videoB, audio));
  CallbackRecorder recA, recB;
  auto* a = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  auto* b = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  a->SetAudio(1);
  b->SetAudio(1);
  char address[] = "127.0.0.1";
  ASSERT_EQ(a->Connect(recA.Context(), address, 1, serverA.Port(), nullptr, nullptr, 1, CODEC_H264, nullptr),
            S_OK);
  ASSERT_EQ(b->Connect(recB.Context(), address, 2, serverB.Port(), nullptr, nullptr, 2, CODEC_H264, nullptr),
            S_OK);
  a->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
  b->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus);
  ASSERT_TRUE(recA.WaitForFrames(24, 5000));
  ASSERT_TRUE(recB.WaitForFrames(24, 5000));
  auto count = [](CallbackRecorder& r, CODEC_TYPE codec) {
    int n = 0;
    for (const auto& f : r.Frames()) n += f.codec == codec;
    return n;
  };
  EXPECT_EQ(count(recA, CODEC_H264), 20);
  EXPECT_EQ(count(recA, CODEC_MJPEG), 0);
  EXPECT_EQ(count(recB, CODEC_MJPEG), 20);
  EXPECT_EQ(count(recB, CODEC_H264), 0);
  EXPECT_EQ(count(recA, CODEC_AUDIO_G711U), 4);
  EXPECT_EQ(count(recB, CODEC_AUDIO_G711U), 4);
  EXPECT_EQ(LoadVideoFormat(*a->GetVideoParams()).width, 704);
  EXPECT_EQ(LoadVideoFormat(*b->GetVideoParams()).width, 640);
  EXPECT_EQ(b->GetVideoParams()->streamIndex, 1);
  EXPECT_EQ(Settings("channel01", "vcodec"), "h264");
  EXPECT_EQ(Settings("channel01", "width"), "704");
  EXPECT_EQ(Settings("channel02", "vcodec"), "mjpg");
  EXPECT_EQ(Settings("channel02", "height"), "360");
  EXPECT_EQ(serverA.ConnectionCount(), 2);  // video and audio
  EXPECT_EQ(serverB.ConnectionCount(), 2);
  StopDevice(a, recA);
  StopDevice(b, recB);
}

}  // namespace
