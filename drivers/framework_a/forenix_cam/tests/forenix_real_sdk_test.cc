// forenix_cam.so as the host loads it, over the real ipcam_sdk.so beside it: two devices of the
// process start the SDK once, a camera the SDK cannot speak to reaches the host as status 82, the
// last release ends the SDK with every thread it ran, and two devices stream at once whatever
// camera ids the host gave.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dorn_cgi.h"
#include "fake_forenix_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/thread_count.h"
#include "streams_without_pictures.h"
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

TEST(ForenixRealSdk, OneInitForTwoDevicesStatus82AndNoThreadLeft) {
  host::HostFolder folder;
  fakes::FakeForenixCamera camera;
  // ipcam_sdk keeps its process-wide state in objects it never frees; it stays loaded after the
  // driver goes, so that state is not taken for a leak of the driver's.
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "forenix_cam.so")) << lib.Error();
  const int before = ThreadCount();
  host::CallbackRecorder hostA, hostB;
  auto* a = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  auto* b = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::string address = "127.0.0.1", user = "admin", password = "pw", model = "Forenix IP Camera(Stream1)";
  ASSERT_EQ(a->Connect(hostA.Context(), address.data(), 1, camera.Port(), user.data(), password.data(), 1, CODEC_H264,
                       model.data()),
            S_OK);
  const int afterFirst = ThreadCount();
  EXPECT_GT(afterFirst, before) << "the SDK's watchdog";
  ASSERT_EQ(b->Connect(hostB.Context(), address.data(), 2, camera.Port(), user.data(), password.data(), 1, CODEC_H264,
                       model.data()),
            S_OK);
  // A second Init would start a second watchdog.
  EXPECT_EQ(ThreadCount(), afterFirst);
  EXPECT_GE(camera.Queries().size(), 2u);
  ASSERT_EQ(a->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The fake answers no protocol the SDK knows: the SDK's state code -15 becomes 82.
  EXPECT_TRUE(hostA.WaitForStatus(82, 30000));
  a->Disconnect();
  b->Disconnect();
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_GT(ThreadCount(), before) << "b still holds the SDK";
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }, 10000))
      << ThreadCount() << " threads, " << before << " before";
}

// From the camera of the SDK's group forenix_cam's lifetime row streams from.
TEST(ForenixRealSdk, TwoDevicesStreamAtOnceWhateverTheirCameraIds) {
  host::HostFolder folder;
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "forenix_cam.so")) << lib.Error();
  fakes::ExpectTwoObjectsStreamAtOnce(lib, "Forenix IP Camera(Stream1)", [](fakes::FakeDornCamera& camera) {
    fakes::ServeHttpRecordStream(camera, 176, 144, "Video_Size=176x144<br>Fps=25<br>Mode=mpeg4<br>Audio_Type=2<br>");
  });
}

// As dorn_cam's: a stream without a picture the host takes reaches the host as 82
// (streams_without_pictures.h). forenix_cam labels frames with the codec of the camera's stream
// format, which names the JPEG pictures here.
TEST(ForenixRealSdk, WholeJpegRecordsReachTheHostAsTheCameraSentThem) {
  host::HostFolder folder;
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "forenix_cam.so")) << lib.Error();
  fakes::ExpectWholeJpegRecordsReachTheHost(lib, "Forenix IP Camera(Stream1)", [](fakes::FakeDornCamera& camera) {
    fakes::ServeHttpRecordStream(camera, 352, 288, "Video_Size=352x288<br>Fps=25<br>Mode=mjpeg<br>Audio_Type=2<br>");
  });
}

TEST(ForenixRealSdk, AStreamWithoutPicturesTheHostTakesReachesTheHostAsAStatus) {
  host::HostFolder folder;
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "forenix_cam.so")) << lib.Error();
  fakes::ExpectStreamsWithoutPicturesReachTheHost(lib, "Forenix IP Camera(Stream1)", [](fakes::FakeDornCamera& camera) {
    fakes::ServeHttpRecordStream(camera, 352, 288, "Video_Size=352x288<br>Fps=25<br>Mode=mjpeg<br>Audio_Type=2<br>");
  });
}

}  // namespace
