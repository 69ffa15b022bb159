// dorn_cam.so as the host loads it, over the real ipcam_sdk.so beside it and the fake group camera:
// the second stream's format asked for a "streaming2" model, MPEG-4 frames of the camera's HTTP
// record stream at the host, a refused login reported as 91, the last release ending the SDK
// with every thread it ran, two objects streaming at once whatever camera ids the host gave, and a
// talk-back switch waiting on a talk port that does not answer while the other calls go on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/tcp_table.h"
#include "netdev_test/thread_count.h"
#include "streams_without_pictures.h"
#include "two_objects_at_once.h"

namespace {

using netdev_test::ThreadCount;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ServeRecordStream(fakes::FakeDornCamera& camera) {
  fakes::ServeHttpRecordStream(camera, 352, 288, "Video_Size=352x288<br>Fps=25<br>Mode=mpeg4<br>");
}

TEST(DornCamRealSdk, FramesStatusesAndNoThreadLeft) {
  host::HostFolder folder;
  fakes::FakeDornCamera camera, locked;
  ServeRecordStream(camera);
  ServeRecordStream(locked);
  locked.RequireLogin("cmVmdXNlZDpyZWZ1c2Vk");
  // ipcam_sdk keeps its process-wide state in objects it never frees; it stays loaded after the
  // driver goes, so that state is not taken for a leak of the driver's.
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "dorn_cam.so")) << lib.Error();
  const int before = ThreadCount();
  host::CallbackRecorder recorder;
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  EXPECT_GT(ThreadCount(), before) << "the SDK's watchdog, started by the first device";
  std::string address = "127.0.0.1", user = "admin", password = "pw", model = "DN-60 streaming2";
  ASSERT_EQ(device->Connect(recorder.Context(), address.data(), 1, camera.Port(), user.data(), password.data(), 1,
                            CODEC_MPEG4, model.data()),
            S_OK);
  EXPECT_EQ(camera.QueriesOf("GetMultimedia.cgi"), std::vector<std::string>{"CH=1"});
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(recorder.WaitForFrames(3, 30000));
  const auto frame = recorder.Frames().front();
  EXPECT_EQ(frame.codec, CODEC_MPEG4);
  EXPECT_EQ(frame.kind, FRAME_I);
  EXPECT_EQ(frame.width, 352);
  EXPECT_EQ(frame.height, 288);

  device->Disconnect();
  recorder.MarkStopped();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_TRUE(recorder.Misuse().empty());

  // A camera that refuses the login: the watchdog's -4 is 91.
  host::CallbackRecorder refused;
  device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Connect(refused.Context(), address.data(), 2, locked.Port(), user.data(), password.data(), 1,
                            CODEC_MPEG4, model.data()),
            S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(refused.WaitForStatus(91, 30000));
  EXPECT_EQ(refused.FrameCount(), 0u);
  device->Disconnect();
  refused.MarkStopped();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_TRUE(refused.Misuse().empty());
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }, 10000))
      << ThreadCount() << " threads, " << before << " before";
}

TEST(DornCamRealSdk, TwoObjectsStreamAtOnceWhateverTheirCameraIds) {
  host::HostFolder folder;
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "dorn_cam.so")) << lib.Error();
  fakes::ExpectTwoObjectsStreamAtOnce(lib, "DN-60", ServeRecordStream);
}

TEST(DornCamRealSdk, AStreamWithoutPicturesTheHostTakesReachesTheHostAsAStatus) {
  host::HostFolder folder;
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "dorn_cam.so")) << lib.Error();
  fakes::ExpectStreamsWithoutPicturesReachTheHost(lib, "DN-60 streaming1", ServeRecordStream);
}

TEST(DornCamRealSdk, WholeJpegRecordsReachTheHostAsTheCameraSentThem) {
  host::HostFolder folder;
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "dorn_cam.so")) << lib.Error();
  fakes::ExpectWholeJpegRecordsReachTheHost(lib, "DN-60 streaming1", ServeRecordStream);
}

// Object a's camera has a talk port that no longer answers (its SYNs unanswered), object b's a
// live one. While a's switch on waits for that connect (the SDK's send time-out, 10 s), the call
// of each row returns within the bound, and the waiting switch ends soon after with E_FAIL.
TEST(DornCamRealSdk, ATalkBackSwitchWaitingOnAnUnansweredTalkPortHoldsUpNoOtherCall) {
  host::HostFolder folder;
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "dorn_cam.so")) << lib.Error();
  netdev_test::ScriptedTcpServer deadTalk([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  ASSERT_TRUE(deadTalk.StopAnswering());
  fakes::DornTalkPort liveTalk;
  fakes::FakeDornCamera cameraA, cameraB;
  const std::pair<fakes::FakeDornCamera*, int> talkPorts[] = {{&cameraA, deadTalk.Port()},
                                                              {&cameraB, liveTalk.Port()}};
  for (const auto& [camera, talkPort] : talkPorts) {
    fakes::ServeFamilyB(*camera, 0x129, 0, "Audio_P2I_Port=" + std::to_string(talkPort) + "<br>", 0x10);
    camera->SetCgi("GetMultimedia.cgi", "Video_Size=176x144<br>Fps=25<br>Mode=mpeg4<br>");
  }
  std::string address = "127.0.0.1", user = "admin", password = "pw", model = "DN-60";
  struct Object {
    host::CallbackRecorder host;
    IQVNetDevSrcCtrl* device = nullptr;
    IQVNetDevAudioOut* out = nullptr;
  } a, b;
  int id = 1;
  for (auto [o, camera] : {std::pair{&a, &cameraA}, std::pair{&b, &cameraB}}) {
    o->device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(o->device, nullptr);
    ASSERT_EQ(o->device->QueryInterface(IID_IQVNetDevAudioOut, reinterpret_cast<void**>(&o->out)), S_OK);
    ASSERT_EQ(o->device->Connect(o->host.Context(), address.data(), id++, camera->Port(), user.data(),
                                 password.data(), 1, CODEC_MPEG4, model.data()),
              S_OK);
    ASSERT_EQ(o->device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  }
  for (Object* o : {&a, &b}) ASSERT_TRUE(o->host.WaitForFrames(3, 30000)) << o->host.FrameCount() << " frames";

  constexpr long long kBoundMs = 5000;
  struct Case {
    const char* name;
    std::function<void()> call;   // measured
    std::function<void()> after;  // ends a's switch when the call did not
  } cases[] = {
      {"another object's switch on and off",
       [&] {
         EXPECT_EQ(b.out->EnableAudioOut(TRUE), S_OK);
         EXPECT_TRUE(liveTalk.WaitForReceived(56, 5000)) << "b's login on its talk port";
         EXPECT_EQ(b.out->EnableAudioOut(FALSE), S_OK);
       },
       [&] { EXPECT_EQ(a.out->EnableAudioOut(FALSE), S_OK); }},
      {"the object's own switch off", [&] { EXPECT_EQ(a.out->EnableAudioOut(FALSE), S_OK); }, [] {}},
      {"the object's Disconnect", [&] { a.device->Disconnect(); }, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<HRESULT> switched{S_FALSE};
    std::atomic<bool> returned{false};
    std::thread pending([&] {
      switched = a.out->EnableAudioOut(TRUE);
      returned = true;
    });
    // The connect under way: the queue's own pending one and the switch's.
    const bool waiting = WaitUntil(
        [&] {
          int synSent = 0;
          netdev_test::AnyTcpRow([&](const netdev_test::TcpRow& r) {
            if (r.state == netdev_test::kTcpSynSent && r.remotePort == static_cast<unsigned>(deadTalk.Port()))
              ++synSent;
            return false;
          });
          return synSent >= 2;
        },
        10000);
    EXPECT_TRUE(waiting) << "the switch did not try the talk port";
    const auto start = Clock::now();
    c.call();
    const long long callMs = MsSince(start);
    const bool stillWaiting = !returned;
    c.after();
    const auto cut = Clock::now();
    pending.join();
    const long long switchMs = MsSince(cut);
    std::printf("[ %s: %lld ms (the switch %s); the switch ended %lld ms after its cut ]\n", c.name, callMs,
                stillWaiting ? "still waiting" : "returned meanwhile", switchMs);
    EXPECT_LT(callMs, kBoundMs);
    EXPECT_TRUE(stillWaiting) << "the switch returned before the call ended";
    EXPECT_LT(switchMs, kBoundMs);
    EXPECT_EQ(switched.load(), E_FAIL);
  }
  b.device->Disconnect();
  for (Object* o : {&a, &b}) {
    o->host.MarkStopped();
    o->out->Release();
    EXPECT_EQ(o->device->Release(), 0u);
    EXPECT_TRUE(o->host.Misuse().empty());
  }
}

}  // namespace
