// dorn_cam.so as the host loads it, over the real ipcam_sdk.so beside it and the fake group camera:
// the second stream's format asked for a "streaming2" model, MPEG-4 frames of the camera's HTTP
// record stream at the host, a refused login reported as 91, the last release ending the SDK
// with every thread it ran, and two objects streaming at once whatever camera ids the host gave.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/thread_count.h"
#include "two_objects_at_once.h"

namespace {

using netdev_test::ThreadCount;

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

}  // namespace
