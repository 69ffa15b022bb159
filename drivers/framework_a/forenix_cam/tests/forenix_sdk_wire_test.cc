// forenix_cam's device over the scripted SDK and the fake Forenix camera: the SDK's call sequence,
// the stream format asked of the camera and applied to the frames, the SDK's status codes, the
// SDK shared by the devices of the process, and a slow camera that holds up no other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "common/driver_module.h"
#include "fake_forenix_camera.h"
#include "forenix_device.h"
#include "framework_a/cgi_request.h"
#include "netdev_test/fake_media.h"
#include "netdev_test/record_reader.h"
#include "netdev_test/scoped_wait.h"
#include "netdev_test/wait_until.h"
#include "host/stand_in_host.h"
#include "scripted_doem.h"

namespace {

// A whole picture: what the host is handed passes the base's check of pictures.
const std::string& Picture() {
  static const std::string picture = netdev_test::BaselineJpeg(704, 480, 300);
  return picture;
}

using Device = netdev::CObjectLifetime<CForenixDevice>;

std::string Ini() { return std::string(NETDEV_SOURCE_DIR) + "/config/forenix_cam.ini"; }

// A device of its own with the host's recorder, over the fake camera.
struct Channel {
  explicit Channel(fakes::FakeForenixCamera& camera, int cameraId = 0, bool audio = true) : id(cameraId) {
    device = new Device();
    device->NonDelegatingAddRef();
    device->SetDescriptionFiles(Ini(), "none.inc");
    device->SetAudio(audio ? 1 : 0);
    port = camera.Port();
  }
  ~Channel() {
    if (!device) return;
    device->Disconnect();
    device->NonDelegatingRelease();
  }
  HRESULT Connect(const std::string& model) {
    std::string address = "127.0.0.1", user = "admin", password = "pw", m = model;
    return device->Connect(context ? context : host.Context(), address.data(), id, port, user.data(),
                           password.data(), 1, CODEC_H264, m.data());
  }
  HRESULT Start() { return device->StartRecieve(onData, onStatus); }
  host::CallbackRecorder host;
  // Another host's context and callbacks in place of the recorder's.
  void* context = nullptr;
  PFN_DATA_CALLBACK onData = &host::CallbackRecorder::OnData;
  PFN_STATUS_CALLBACK onStatus = &host::CallbackRecorder::OnStatus;
  Device* device = nullptr;
  int id, port;
};

using netdev_test::WaitUntil;

// A host that acts on another object from inside its status callback, once.
struct ActingHost {
  std::function<void()> act;
  std::atomic<bool> acted{false};
  std::atomic<long long> ms{-1};  // how long the act took
  std::atomic<int> frames{0};
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    ++static_cast<ActingHost*>(user)->frames;
  }
  static void OnStatus(void* user, int) {
    auto* h = static_cast<ActingHost*>(user);
    if (h->acted.exchange(true)) return;
    const auto start = std::chrono::steady_clock::now();
    h->act();
    h->ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  }
};

class ForenixSdk : public ::testing::Test {
 protected:
  void SetUp() override { doem_script::Reset(); }
  void TearDown() override { doem_script::Reset(); }
  host::HostFolder folder;
  fakes::FakeForenixCamera camera;
};

TEST_F(ForenixSdk, SecondStreamAndTheFormatOfTheCamera) {
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream2)"), S_OK);
  EXPECT_EQ(ch.device->StreamNumber(), 2);
  ASSERT_FALSE(camera.Queries().empty());
  EXPECT_EQ(camera.Queries().back(), "/GetMultimedia.cgi?CH=1");
  const _tagVideoParams* video = ch.device->GetVideoParams();
  EXPECT_EQ(video->codec, CODEC_H264);
  EXPECT_EQ(video->vih.AvgTimePerFrame, 400000);
  EXPECT_EQ(video->vih.bmiHeader.biWidth, 1280);
  EXPECT_EQ(video->vih.bmiHeader.biHeight, 720);
  const _tagAudioParams audio = CopyAudioParams(*ch.device->GetAudioParams());
  EXPECT_EQ(audio.codec, CODEC_AUDIO_G711U_ALT);
  EXPECT_EQ(audio.wfx.wFormatTag, 7);
  EXPECT_EQ(audio.wfx.wBitsPerSample, 8);
  EXPECT_EQ(audio.wfx.nChannels, 1);
  EXPECT_EQ(audio.wfx.nAvgBytesPerSec, 8000u);
  EXPECT_EQ(ch.device->WarningWindow(), nullptr);

  ASSERT_EQ(ch.Start(), S_OK);
  const auto cameras = doem_script::Cameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].streamIndex, 1);
  EXPECT_EQ(cameras[0].address, "127.0.0.1");
  EXPECT_EQ(cameras[0].port, camera.Port());
  EXPECT_EQ(cameras[0].user, "admin");
  EXPECT_EQ(cameras[0].password, "pw");
  EXPECT_EQ(cameras[0].autoReconnect, 1);
  EXPECT_TRUE(cameras[0].receiving[0] && cameras[0].receiving[1]);
  EXPECT_EQ(doem_script::Calls(),
            (std::vector<std::string>{"Init", "Create", "SetIPCamStreamNum", "Connect", "Connect", "SetAutoReconnect",
                                      "StartReceive", "StartReceive"}));
  // A frame's data reaches the host restored; the record's size queries the format once more.
  const char kKeyFrame[] = "\x00\x00\x00\x01\x67 an H.264 key frame of forty bytes......";
  const std::string payload(kKeyFrame, sizeof kKeyFrame - 1);
  ASSERT_TRUE(doem_script::Frame(0, 2, payload, 1280, 720));
  ASSERT_TRUE(doem_script::Frame(0, 5, std::string(160, '\x55'), 1280, 720));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  const auto frames = ch.host.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].codec, CODEC_H264);
  EXPECT_EQ(frames[0].kind, 0u);
  EXPECT_EQ(frames[0].rate, 25);
  EXPECT_EQ(frames[0].width, 1280);
  EXPECT_EQ(frames[0].height, 720);
  EXPECT_EQ(std::string(frames[0].head.begin(), frames[0].head.end()), payload);
  EXPECT_EQ(frames[1].codec, CODEC_AUDIO_G711U_ALT);
  EXPECT_EQ(frames[1].kind, 3u);
  EXPECT_EQ(camera.Queries().size(), 2u) << "one query at Connect, one for the first record";
}

TEST_F(ForenixSdk, FrameRecordsAndKinds) {
  camera.SetFormat(0, "Video_Size=704x480<br>Fps=29.97<br>Mode=mjpeg<br>Audio_Type=2<br>");
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream1)"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  EXPECT_DOUBLE_EQ(ch.device->FrameRate(), 29.97);
  const size_t connectQueries = camera.Queries().size();
  struct Step {
    uint32_t kind;
    int width, height;
    uint32_t extra;
  } steps[] = {
      {6, 704, 480, 0},   // no media: dropped before anything
      {2, 100, 480, 0},   // implausible sizes: neither compared nor kept
      {3, 704, 10000, 0},
      {2, 704, 480, 0},   // the first plausible record: one query
      {3, 704, 480, 0},   // the same record: none
      {4, 704, 480, 9},   // another word changed: one more
      {9, 704, 480, 9},
  };
  for (const Step& s : steps) ASSERT_TRUE(doem_script::Frame(0, s.kind, Picture(), s.width, s.height, s.extra));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_EQ(camera.Queries().size(), connectQueries + 2);
  const auto frames = ch.host.Frames();
  ASSERT_EQ(frames.size(), 5u);
  const uint32_t kinds[] = {0, 1, 0, 1, 2};
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].kind, kinds[i]) << i;
    EXPECT_EQ(frames[i].codec, CODEC_MJPEG) << i;
    EXPECT_EQ(frames[i].rate, 29) << i;
    EXPECT_EQ(frames[i].width, 704) << i;
  }
}

// Each new frame record makes the SDK's receive thread ask the camera for the format and rewrite
// both stream records while a host thread reads them: the race checker finds no plain store.
TEST_F(ForenixSdk, TheReceiveThreadRewritesTheRecordsWhileTheHostReadsThem) {
  camera.SetFormat(0, "Video_Size=704x480<br>Fps=25<br>Mode=h264<br>Audio_Type=2<br>");
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream1)"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  const size_t connectQueries = camera.Queries().size();
  netdev_test::RecordReader reader(ch.device);
  reader.WaitForReads(1);
  constexpr int kRecords = 6;
  for (int i = 0; i < kRecords; ++i)
    ASSERT_TRUE(doem_script::Frame(0, 2, Picture(), 704, 480, static_cast<uint32_t>(i + 1)));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  reader.Stop();
  EXPECT_EQ(camera.Queries().size(), connectQueries + kRecords);
  const _tagAudioParams audio = CopyAudioParams(*ch.device->GetAudioParams());
  EXPECT_EQ(audio.codec, CODEC_AUDIO_G711U_ALT);
  EXPECT_EQ(audio.wfx.wFormatTag, 7);
  EXPECT_EQ(ch.host.Frames().size(), static_cast<size_t>(kRecords));
}

// The receive thread asks for each new record's format with the login while a host thread
// connects the device again with another password each time: the race checker finds no plain
// store, and every record's frame reaches the host.
TEST_F(ForenixSdk, TheReceiveThreadReadsTheLoginWhileTheHostConnectsAgain) {
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream1)"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  std::atomic<int> connects{0};
  std::atomic<bool> done{false};
  std::thread host([&] {
    while (!done.load()) {
      std::string address = "127.0.0.1", user = "admin", model = "Forenix IP Camera(Stream1)";
      // Too long to be kept inside the string: each password is a new allocation.
      std::string password = "a password kept outside the string itself, number " + std::to_string(connects % 2);
      EXPECT_EQ(ch.device->Connect(ch.host.Context(), address.data(), 0, ch.port, user.data(), password.data(), 1,
                                   CODEC_H264, model.data()),
                S_OK);
      ++connects;
    }
  });
  constexpr int kRecords = 6;
  for (int i = 0; i < kRecords; ++i) {
    const int before = connects.load();
    EXPECT_TRUE(doem_script::Frame(0, 2, Picture(), 704, 480, static_cast<uint32_t>(i + 1)));
    EXPECT_TRUE(doem_script::WaitIdle(10000));
    // The next record comes once a Connect has run beside this one's query.
    EXPECT_TRUE(WaitUntil([&] { return connects.load() > before; }, 10000));
  }
  done = true;
  host.join();
  EXPECT_EQ(ch.host.Frames().size(), static_cast<size_t>(kRecords));
}

TEST_F(ForenixSdk, UnservedSettingsShowOneWindowVideoTextFirst) {
  camera.SetFormat(0, "Mode=h265<br>Audio_Type=6<br>");
  Channel ch(camera, 4);
  ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream1)"), S_OK);
  ASSERT_NE(ch.device->WarningWindow(), nullptr);
  EXPECT_STREQ(ch.device->WarningWindow()->Text(),
               "The video setting used in channel 5 is not supported , please change it to another.\n"
               "The audio setting used in channel 5 is not supported , please change it to another.");
  EXPECT_EQ(ch.device->VideoCodec(), CODEC_H264);
  EXPECT_EQ(LoadAudioCodec(*ch.device->GetAudioParams()), CODEC_AUDIO_PCM);
  EXPECT_EQ(ch.device->GetAudioParams()->wfx.wFormatTag, 1);
  // A newer window takes the place of the older one.
  const size_t before = netdev::CMsgWindow::ListCount();
  ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream1)"), S_OK);
  EXPECT_EQ(netdev::CMsgWindow::ListCount(), before);
}

TEST_F(ForenixSdk, StatusCodesAndNothingAfterDisconnect) {
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream1)"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  for (int code : {-4, -13, -12, -100, 0, -7}) ASSERT_TRUE(doem_script::Status(0, code));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  std::vector<int> codes;
  for (const auto& s : ch.host.Statuses()) codes.push_back(s.code);
  EXPECT_EQ(codes, (std::vector<int>{91, 93, 82, 82, 82}));
  ch.device->Disconnect();
  ch.host.MarkStopped();
  EXPECT_TRUE(doem_script::Cameras().empty()) << "the camera is deleted";
  EXPECT_FALSE(doem_script::Status(0, -4));
  EXPECT_FALSE(doem_script::Frame(0, 2, "late", 704, 480));
  EXPECT_TRUE(ch.host.Misuse().empty());
  // Started again: a new camera.
  ch.host.Clear();
  ASSERT_EQ(ch.Start(), S_OK);
  ASSERT_TRUE(doem_script::Status(0, -4));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_EQ(ch.host.Statuses().size(), 1u);
}

// Two host threads start the stream at once, round after round: one SDK camera streams each time
// and none is left running that the device no longer holds (its Disconnect would never end it).
TEST_F(ForenixSdk, TwoStartRecievesAtOnceLeaveOneCamera) {
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream1)"), S_OK);
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    auto start = [&] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      EXPECT_EQ(ch.Start(), S_OK);
    };
    std::thread a(start), b(start);
    a.join();
    b.join();
    ASSERT_EQ(doem_script::Cameras().size(), 1u) << "round " << round;
  }
  ch.device->Disconnect();
  EXPECT_TRUE(doem_script::Cameras().empty());
}

TEST_F(ForenixSdk, ARefusedCameraReaches86WithTheHostsCallbacks) {
  for (int code : {-1, -2, -101, -9}) {
    SCOPED_TRACE(code);
    doem_script::RefuseCreates({code});
    Channel ch(camera);
    ASSERT_EQ(ch.Connect("Forenix IP Camera(Stream1)"), S_OK);
    EXPECT_EQ(ch.Start(), S_OK);
    ASSERT_EQ(ch.host.Statuses().size(), 1u);
    EXPECT_EQ(ch.host.Statuses()[0].code, 86);
    EXPECT_EQ(ch.device->Camera(), nullptr);
  }
}

TEST_F(ForenixSdk, TheSdkIsSharedAndGoesWithTheLastDevice) {
  {
    Channel a(camera, 0), b(camera, 1);
    ASSERT_EQ(a.Connect("Forenix IP Camera(Stream1)"), S_OK);
    ASSERT_EQ(b.Connect("Forenix IP Camera(Stream1)"), S_OK);
    ASSERT_EQ(a.Connect("Forenix IP Camera(Stream1)"), S_OK);  // a reconnect holds no second use
    EXPECT_EQ(doem_script::InitCount(), 1);
    ASSERT_EQ(a.Start(), S_OK);
    ASSERT_EQ(b.Start(), S_OK);
    EXPECT_EQ(doem_script::Cameras().size(), 2u);
    a.device->Disconnect();
    EXPECT_EQ(doem_script::DeinitCount(), 0);
  }
  EXPECT_EQ(doem_script::DeinitCount(), 1);
  EXPECT_EQ(doem_script::ThreadCount(), 0);
  // A device after that starts the SDK afresh.
  Channel c(camera, 2);
  ASSERT_EQ(c.Connect("Forenix IP Camera(Stream1)"), S_OK);
  EXPECT_EQ(doem_script::InitCount(), 2);
}

TEST_F(ForenixSdk, AStalledFormatReplyHoldsUpNoOtherCamera) {
  // A reply wait no scheduler delay comes near, so only the cut ends the held query in time.
  netdev_test::ScopedWait wait(&generic::SetCgiReplyWaitForTesting, 60000);
  fakes::FakeForenixCamera slow;
  Channel a(slow, 0), b(camera, 1);
  ASSERT_EQ(a.Connect("Forenix IP Camera(Stream1)"), S_OK);
  ASSERT_EQ(b.Connect("Forenix IP Camera(Stream1)"), S_OK);
  ASSERT_EQ(a.Start(), S_OK);
  ASSERT_EQ(b.Start(), S_OK);
  slow.Stall(true);
  // a's first record asks its camera, which holds the reply.
  ASSERT_TRUE(doem_script::Frame(0, 2, "a", 1280, 720));
  ASSERT_TRUE(slow.WaitForQueries(2, 10000));
  ASSERT_TRUE(doem_script::Frame(1, 2, "b", 1280, 720));
  EXPECT_TRUE(b.host.WaitForFrames(1, 10000)) << "b's frame waited for a's camera";
  EXPECT_EQ(a.host.FrameCount(), 0u);
  // Disconnect cuts the held query; nothing of a reaches its host afterwards.
  const auto start = std::chrono::steady_clock::now();
  a.device->Disconnect();
  a.host.MarkStopped();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  slow.Stall(false);
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_EQ(a.host.FrameCount(), 0u);
  EXPECT_TRUE(a.host.Misuse().empty());
}

// The host ends camera b from inside camera a's status callback while b's stream-format query
// waits for its camera on b's SDK thread: the query is cut, b's callback returns, and the act
// returns. It waited for b's query with one level of a process-wide recursive lock given up while
// the thread still held a's level, which b's query needed to end: both waited for ever, and so
// did every other camera of the driver.
TEST_F(ForenixSdk, EndingACameraFromAnotherCamerasCallbackWaitsOnlyForItsQuery) {
  netdev_test::ScopedWait wait(&generic::SetCgiReplyWaitForTesting, 60000);
  struct Case {
    const char* name;
    bool release;  // the last release, else Disconnect
  } cases[] = {{"Disconnect", false}, {"last release", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeForenixCamera slow;
    ActingHost acting;
    Channel a(camera, 0, false), b(slow, 1, false);
    a.context = &acting;
    a.onData = &ActingHost::OnData;
    a.onStatus = &ActingHost::OnStatus;
    acting.act = [&] {
      if (!c.release) return b.device->Disconnect();
      std::exchange(b.device, nullptr)->NonDelegatingRelease();
    };
    ASSERT_EQ(a.Connect("Forenix IP Camera(Stream1)"), S_OK);
    ASSERT_EQ(b.Connect("Forenix IP Camera(Stream1)"), S_OK);
    ASSERT_EQ(a.Start(), S_OK);
    ASSERT_EQ(b.Start(), S_OK);
    const size_t queried = slow.Queries().size();
    slow.Stall(true);
    ASSERT_TRUE(doem_script::Frame(1, 2, "b", 1280, 720));
    ASSERT_TRUE(slow.WaitForQueries(queried + 1, 10000)) << "b's frame asked its camera nothing";
    ASSERT_TRUE(doem_script::Status(0, -4));
    // A deadlock cannot be left behind (its threads touch the objects): the program stops.
    constexpr int kLimitMs = 30000;
    if (!WaitUntil([&] { return acting.ms.load() >= 0; }, kLimitMs)) {
      std::fprintf(stderr, "%s of b from inside a's callback has not returned after %d ms; stopping the program\n",
                   c.name, kLimitMs);
      std::fflush(stderr);
      std::abort();
    }
    std::printf("[ measured ] %s of b from inside a's callback: %lld ms\n", c.name, acting.ms.load());
    EXPECT_LT(acting.ms.load(), 5000);
    if (!c.release) b.host.MarkStopped();
    slow.Stall(false);
    // a streams on.
    ASSERT_TRUE(doem_script::Frame(0, 2, "a", 704, 480));
    EXPECT_TRUE(WaitUntil([&] { return acting.frames.load() >= 1; }, 10000)) << "a's frame never came";
    ASSERT_TRUE(doem_script::WaitIdle(10000));
    EXPECT_EQ(b.host.FrameCount(), 0u);
    EXPECT_TRUE(b.host.Misuse().empty());
  }
}

}  // namespace
