// The camera threads with a scripted stream: no delivery before the start, the frame path seen
// through the frame callback, pause and resume, the status watchdog and teardown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cam_manager.h"
#include "eventually.h"
#include "ipcam_sdk.h"
#include "library_state.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/thread_count.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "scripted_stream.h"

namespace {

using ipcam_test::FrameLog;
using ipcam_test::ManualClock;
using ipcam_test::ScriptedStream;
using ipcam_test::SeenFrame;

using netdev_test::ThreadCount;

using ipcam_test::Eventually;

struct StatusReport {
  void* context;
  IPCAM_HANDLE camera;
  int id, status;
};
std::mutex g_statusLock;
std::vector<StatusReport> g_status;
int StatusCallback(void* context, IPCAM_HANDLE camera, int id, int status) {
  std::lock_guard<std::mutex> g(g_statusLock);
  g_status.push_back({context, camera, id, status});
  return 0;
}

std::vector<uint8_t> Payload(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i * 7 + 1);
  return v;
}

class CameraThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("ipcam_threads_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    platform::SetHostFolder(dir.string() + "/");
    baseline = ThreadCount();
    ScriptedStream::Get().Install();
    FrameLog::Get().Clear();
    std::lock_guard<std::mutex> g(g_statusLock);
    g_status.clear();
  }
  void TearDown() override {
    while (Lib().initCount > 0) Dorn_Cam_Deinit();
    // Teardowns a callback began on the thread they wait for finish there.
    platform::DrainJoiner();
    EXPECT_EQ(ThreadCount(), baseline);  // Deinit leaves no thread behind
    ScriptedStream::Get().Uninstall();
    SetWatchdogClock(nullptr);
    std::filesystem::remove_all(dir);
  }
  IPCAM_HANDLE Camera(int id, int port = 80) {
    IPCAM_HANDLE h = nullptr;
    char address[] = "127.0.0.1", user[] = "u", password[] = "p";
    EXPECT_EQ(DOEM_Cam_Create(&h, address, port, user, password, id, StatusCallback, &statusContext), 0);
    return h;
  }
  // Frames of the given kind among those seen.
  static std::vector<SeenFrame> OfKind(const std::vector<SeenFrame>& frames, uint32_t kind) {
    std::vector<SeenFrame> out;
    for (const auto& f : frames)
      if (f.kind == kind) out.push_back(f);
    return out;
  }
  // Outlives the watchdog: TearDown's Deinit stops it first.
  ManualClock& Clock(uint32_t start) {
    clock.emplace(start);
    SetWatchdogClock(&*clock);
    return *clock;
  }
  std::optional<ManualClock> clock;
  std::filesystem::path dir;
  int baseline = 0;
  int statusContext = 0;
  int frameContext = 0;
};

TEST_F(CameraThreads, NothingBeforeStartReceiveThenScrambledFrames) {
  ASSERT_EQ(DOEM_Cam_Init(), 1);
  ScriptedStream& s = ScriptedStream::Get();
  IPCAM_HANDLE h = Camera(12);
  const std::vector<size_t> lengths = {1, 10, 100};
  for (size_t n : lengths) s.QueueVideo(kFrameKey, Payload(n, static_cast<uint8_t>(n)));
  ASSERT_EQ(DOEM_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_TRUE(Eventually([&] { return s.opens.load() == 1; }));
  // The path opened and waits paused: no read, no frame.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s.videoReads.load(), 0);
  EXPECT_TRUE(FrameLog::Get().Frames().empty());
  EXPECT_TRUE(Eventually([&] { return DOEM_Cam_GetCamStatus(h) == 0; }));  // opened: the link is up
  ASSERT_EQ(DOEM_Cam_StartReceive(h, 0), 0);
  const auto frames = FrameLog::Get().WaitFor(4);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].kind, 7u);  // stream information comes first
  const auto keys = OfKind(frames, kFrameKey);
  ASSERT_EQ(keys.size(), 3u);
  for (size_t i = 0; i < lengths.size(); ++i) {
    const std::vector<uint8_t> plain = Payload(lengths[i], static_cast<uint8_t>(lengths[i]));
    EXPECT_EQ(keys[i].plain, plain) << lengths[i];  // restored by Dorn_Cam_GetMPEG4Frame
    EXPECT_EQ(keys[i].raw.size(), plain.size());
    for (size_t b = 0; b < plain.size(); ++b) {
      if (b == 0 || b >= 30)
        EXPECT_EQ(keys[i].raw[b], plain[b]) << lengths[i] << " byte " << b;
      else
        EXPECT_NE(keys[i].raw, plain) << lengths[i];
    }
    EXPECT_EQ(keys[i].context, &frameContext);
    EXPECT_EQ(keys[i].cameraId, 12);
    EXPECT_EQ(keys[i].info.info.width, 640);
    EXPECT_EQ(keys[i].thread, "IPCamLib_VideoP");  // the thread name, cut to the 15 characters Linux keeps
  }
  EXPECT_TRUE(DOEM_Cam_IsCamLive(h));
}

TEST_F(CameraThreads, KindsPairingAndAudioThread) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  ScriptedStream& s = ScriptedStream::Get();
  _tagCamStreamInfo info{41, 4, 640, 480, 25.0, 5, 1, 8000, 16, 100};
  s.SetStreamInfo(info);
  IPCAM_HANDLE h = Camera(13);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 1), 0);
  s.QueueVideo(kFrameAudioInfo, Payload(16));  // never reaches the caller
  s.QueueVideo(kFrameKey, Payload(20));
  std::vector<uint8_t> first = Payload(100), second = Payload(100, 50), stray = Payload(100, 9);
  first[0] = first[1] = 0;
  stray[0] = 1;
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 1), 0);
  // Audio halves pair once the stream information naming the codec went through.
  ASSERT_TRUE(Eventually([&] { return !OfKind(FrameLog::Get().Frames(), kFrameStreamInfo).empty(); }));
  const int readsBefore = s.audioReads.load();
  s.QueueAudio(stray);   // not the start of a pair: dropped
  s.QueueAudio(first);   // held
  s.QueueAudio(second);  // joined with the held half
  ASSERT_TRUE(Eventually([] { return FrameLog::Get().Frames().size() >= 3; }));
  ASSERT_TRUE(Eventually([&] { return s.audioReads.load() >= readsBefore + 4; }));
  const auto frames = FrameLog::Get().Frames();
  EXPECT_TRUE(OfKind(frames, kFrameAudioInfo).empty());
  const auto audio = OfKind(frames, kFrameAudio);
  ASSERT_EQ(audio.size(), 1u);
  std::vector<uint8_t> joined = first;
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(audio[0].plain, joined);
  EXPECT_EQ(audio[0].info.info.bytesPerBlock, 200);
  EXPECT_EQ(audio[0].thread, "IPCamLib_AudioP");
  EXPECT_EQ(s.audioOpens.load(), 1);
}

TEST_F(CameraThreads, PauseAndResumeStartWithKeyFrameAndStreamInformation) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  ScriptedStream& s = ScriptedStream::Get();
  IPCAM_HANDLE h = Camera(14);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  s.QueueVideo(kFrameKey, Payload(8));
  s.QueueVideo(kFramePredicted, Payload(8));
  ASSERT_EQ(FrameLog::Get().WaitFor(3).size(), 3u);  // information, key, predicted
  ASSERT_EQ(Dorn_Cam_PauseReceive(h, 0), 0);
  // The read under way ends; then the thread waits and reads no more.
  ASSERT_TRUE(Eventually([&] {
    const int reads = s.videoReads.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return s.videoReads.load() == reads;
  }));
  const int readsWhenPaused = s.videoReads.load();
  s.QueueVideo(kFramePredicted, Payload(8, 1));
  s.QueueVideo(kFrameKey, Payload(8, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(s.videoReads.load(), readsWhenPaused);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  const auto frames = FrameLog::Get().WaitFor(5);
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames[3].kind, 7u);
  EXPECT_EQ(frames[4].kind, 2u);
  EXPECT_EQ(frames[4].plain, Payload(8, 2));
}

TEST_F(CameraThreads, RefusedStreamAskedOnceAsUserQuery) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  ScriptedStream& s = ScriptedStream::Get();
  s.readResult = -13;
  s.userQueryResult = -15;
  IPCAM_HANDLE h = Camera(15);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  EXPECT_TRUE(Eventually([&] { return Dorn_Cam_GetCamStatus(h) == -4; }));
  s.readResult = 0;
  s.userQueryResult = 0;
}

TEST_F(CameraThreads, OpenWithoutReaderIsNoProtocol) {
  ScriptedStream::Get().Ops().httpStream.readVideo = nullptr;
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  IPCAM_HANDLE h = Camera(18);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  EXPECT_TRUE(Eventually([&] { return Dorn_Cam_GetCamStatus(h) == -15; }));
}

TEST_F(CameraThreads, UnreachableCameraReportsEverySecondFromTheThird) {
  ManualClock& clock = Clock(100);
  ScriptedStream& s = ScriptedStream::Get();
  s.probeOverHttp = true;
  int closedPort = 0;
  {
    netdev_test::ScriptedTcpServer gone(nullptr);
    closedPort = gone.Port();
  }
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  ASSERT_TRUE(clock.WaitForSleeper());
  IPCAM_HANDLE h = Camera(16, closedPort);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  for (int second = 1; second <= 6; ++second) clock.Step();
  {
    std::lock_guard<std::mutex> g(g_statusLock);
    // First seen at 101: reports at 104, 105 and 106.
    ASSERT_EQ(g_status.size(), 3u);
    for (const StatusReport& r : g_status) {
      EXPECT_EQ(r.status, -12);
      EXPECT_EQ(r.id, 16);
      EXPECT_EQ(r.camera, h);
      EXPECT_EQ(r.context, &statusContext);
    }
  }
  EXPECT_EQ(s.opens.load(), 0);
  // Deleting does not wait for the camera's threads.
  EXPECT_EQ(DOEM_Cam_Delete(&h), 0);
  EXPECT_EQ(h, nullptr);
  clock.Step();
  std::lock_guard<std::mutex> g(g_statusLock);
  EXPECT_EQ(g_status.size(), 3u);  // a deleted camera is not reported
  s.probeOverHttp = false;
}

TEST_F(CameraThreads, StreamingCameraReportsZeroAndPausedNone) {
  ManualClock& clock = Clock(500);
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  ASSERT_TRUE(clock.WaitForSleeper());
  IPCAM_HANDLE h = Camera(17);
  auto* c = static_cast<CCamRecord*>(h);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  ASSERT_TRUE(Eventually([&] { return Dorn_Cam_GetCamStatus(h) == 0; }));
  for (int i = 0; i < 4; ++i) clock.Step();
  c->m_bStreamPaused = true;  // the camera says our stream is paused: status 5, never reported
  EXPECT_EQ(Dorn_Cam_GetCamStatus(h), 5);
  for (int i = 0; i < 3; ++i) clock.Step();
  std::lock_guard<std::mutex> g(g_statusLock);
  ASSERT_EQ(g_status.size(), 1u);  // first seen at 501, reported at 504
  EXPECT_EQ(g_status[0].status, 0);
}

// Two callers of one process (two drivers over the library), each with its own callbacks: a
// caller's functions get its own cameras only, whichever caller came last, and once a caller
// deleted its camera a call of its functions still under way holds up its Dorn_Cam_Deinit, after
// which none comes (so the caller's library may be unloaded).
struct Caller {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> frameIds, statusIds;
  std::atomic<bool> hold{false}, held{false};
  void Frame(int id) {
    std::unique_lock<std::mutex> g(lock);
    frameIds.push_back(id);
    if (hold) {
      held = true;
      changed.notify_all();
      changed.wait(g, [&] { return !hold; });
    }
  }
  void Status(int id) {
    std::lock_guard<std::mutex> g(lock);
    statusIds.push_back(id);
  }
  size_t Frames() {
    std::lock_guard<std::mutex> g(lock);
    return frameIds.size();
  }
  size_t Statuses() {
    std::lock_guard<std::mutex> g(lock);
    return statusIds.size();
  }
};
Caller g_first, g_second;
int FirstFrame(void*, int id, _tagCamFrame*, _tagCamStreamBlock) { return g_first.Frame(id), 0; }
int SecondFrame(void*, int id, _tagCamFrame*, _tagCamStreamBlock) { return g_second.Frame(id), 0; }
int FirstStatus(void*, IPCAM_HANDLE, int id, int) { return g_first.Status(id), 0; }
int SecondStatus(void*, IPCAM_HANDLE, int id, int) { return g_second.Status(id), 0; }

TEST_F(CameraThreads, EachCallersCamerasCallItsOwnCallbacksAndNoneAfterItsDeinit) {
  ManualClock& clock = Clock(700);
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  ASSERT_EQ(Dorn_Cam_Init(), 1);  // the second caller
  ASSERT_TRUE(clock.WaitForSleeper());
  char address[] = "127.0.0.1", user[] = "u", password[] = "p";
  IPCAM_HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(Dorn_Cam_Create(&first, address, 80, user, password, 30, FirstStatus, &statusContext), 0);
  ASSERT_EQ(Dorn_Cam_Connect(first, FirstFrame, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_Create(&second, address, 80, user, password, 31, SecondStatus, &statusContext), 0);
  ASSERT_EQ(Dorn_Cam_Connect(second, SecondFrame, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(first, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(second, 0), 0);
  // Each camera's stream information at least.
  EXPECT_TRUE(Eventually([&] { return g_first.Frames() >= 1 && g_second.Frames() >= 1; }))
      << g_first.Frames() << " and " << g_second.Frames() << " frames";
  ASSERT_TRUE(Eventually([&] { return Dorn_Cam_GetCamStatus(first) == 0 && Dorn_Cam_GetCamStatus(second) == 0; }));
  for (int i = 0; i < 4; ++i) clock.Step();
  {
    std::lock_guard<std::mutex> a(g_first.lock), b(g_second.lock);
    EXPECT_EQ(g_first.statusIds, std::vector<int>{30});
    EXPECT_EQ(g_second.statusIds, std::vector<int>{31});
    for (int id : g_first.frameIds) EXPECT_EQ(id, 30);
    for (int id : g_second.frameIds) EXPECT_EQ(id, 31);
  }
  // A frame of the second caller's camera held in its callback (the stream information a resume
  // sends again) while the caller deletes the camera and ends its use of the library.
  g_second.hold = true;
  ASSERT_EQ(Dorn_Cam_PauseReceive(second, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(second, 0), 0);
  ASSERT_TRUE(Eventually([&] { return g_second.held.load(); }));
  EXPECT_EQ(Dorn_Cam_Delete(&second), 0);
  std::atomic<bool> ended{false};
  std::thread deinit([&] {
    Dorn_Cam_Deinit();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(ended.load()) << "Deinit returned while the caller's frame callback ran";
  {
    std::lock_guard<std::mutex> g(g_second.lock);
    g_second.hold = false;
  }
  g_second.changed.notify_all();
  deinit.join();
  EXPECT_TRUE(ended.load());
  const size_t frames = g_second.Frames(), statuses = g_second.Statuses();
  for (int i = 0; i < 4; ++i) clock.Step();
  EXPECT_EQ(g_second.Frames(), frames);
  EXPECT_EQ(g_second.Statuses(), statuses);
  EXPECT_GE(g_first.Statuses(), 2u);  // the first caller's camera reports on
  EXPECT_EQ(Dorn_Cam_Delete(&first), 0);
}

TEST_F(CameraThreads, CleanAllAndDeinitEndEveryThread) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  std::vector<IPCAM_HANDLE> cameras;
  for (int id = 20; id < 24; ++id) {
    IPCAM_HANDLE h = Camera(id);
    ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
    ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 1), 0);
    ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
    cameras.push_back(h);
  }
  ASSERT_TRUE(Eventually([&] { return ScriptedStream::Get().opens.load() == 4; }));
  IPCAM_HANDLE first = cameras[0];
  EXPECT_EQ(Dorn_Cam_Delete(&first), 0);
  EXPECT_EQ(DOEM_Cam_CleanAll(), 0);
  EXPECT_GE(ScriptedStream::Get().teardowns.load(), 3);  // CleanAll waited for its three
  EXPECT_EQ(Lib().cameraCount, 0);
  EXPECT_EQ(Dorn_Cam_GetCamStatus(cameras[1]), -1);
  EXPECT_EQ(Dorn_Cam_Deinit(), 0);
  EXPECT_EQ(ScriptedStream::Get().teardowns.load(), 4);  // and Deinit for the deleted one
}

// What a callback did with the export it called: its result, and whether an exception came out
// of it (none may cross the C interface).
struct ReentryCall {
  int (*call)() = nullptr;
  std::atomic<int> calls{0};
  std::atomic<int> result{1000};
  std::atomic<bool> threw{false};
  std::atomic<bool> done{false};
  void Run() {
    if (calls++ != 0) return;
    try {
      result = call();
    } catch (...) {
      threw = true;
    }
    done = true;
  }
};

// Dorn_Cam_CleanAll and Dorn_Cam_Deinit inside the frame callback, on the camera's own video
// thread: both return, the camera's teardown finishes once the callback has returned, and no
// frame follows.
TEST_F(CameraThreads, CleanAllAndDeinitInsideTheFrameCallback) {
  for (int (*call)() : {&Dorn_Cam_CleanAll, &Dorn_Cam_Deinit}) {
    ASSERT_EQ(Dorn_Cam_Init(), 1);
    ScriptedStream& s = ScriptedStream::Get();
    s.Install();
    ReentryCall r;
    r.call = call;
    auto onFrame = +[](void* context, int, _tagCamFrame*, _tagCamStreamBlock) -> int {
      static_cast<ReentryCall*>(context)->Run();
      return 0;
    };
    IPCAM_HANDLE h = Camera(30);
    for (int i = 0; i < 5; ++i) s.QueueVideo(kFrameKey, Payload(10));
    ASSERT_EQ(Dorn_Cam_Connect(h, onFrame, &r, 0), 0);
    ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
    ASSERT_TRUE(Eventually([&] { return r.done.load(); }));
    EXPECT_FALSE(r.threw.load());
    EXPECT_EQ(r.result.load(), 0);
    platform::DrainJoiner();
    EXPECT_EQ(s.teardowns.load(), 1);
    EXPECT_EQ(r.calls.load(), 1);
    EXPECT_EQ(Dorn_Cam_GetCamStatus(h), kCamErrorNoCamera);
    while (Lib().initCount > 0) Dorn_Cam_Deinit();
  }
}

ReentryCall* g_statusCall = nullptr;
int DeinitOnStatus(void*, IPCAM_HANDLE, int, int) {
  g_statusCall->Run();
  return 0;
}

// Dorn_Cam_Deinit inside the status callback, on the watchdog's own thread: it returns without an
// exception, the watchdog ends once the callback has returned, and nothing more is reported.
TEST_F(CameraThreads, DeinitInsideTheStatusCallback) {
  ScriptedStream& s = ScriptedStream::Get();
  s.probeOverHttp = true;
  int closedPort = 0;
  {
    netdev_test::ScriptedTcpServer gone(nullptr);
    closedPort = gone.Port();
  }
  ReentryCall r;
  r.call = &Dorn_Cam_Deinit;
  g_statusCall = &r;
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  IPCAM_HANDLE h = nullptr;
  char address[] = "127.0.0.1", user[] = "u", password[] = "p";
  ASSERT_EQ(Dorn_Cam_Create(&h, address, closedPort, user, password, 31, DeinitOnStatus, nullptr), 0);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  // The watchdog reports a camera that stays down from its third second on.
  for (int i = 0; i < 6000 && !r.done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(r.done.load());
  EXPECT_FALSE(r.threw.load());
  EXPECT_EQ(r.result.load(), 0);
  platform::DrainJoiner();
  EXPECT_EQ(r.calls.load(), 1);
  EXPECT_EQ(Lib().initCount, 0);
  s.probeOverHttp = false;
  g_statusCall = nullptr;
}

}  // namespace
