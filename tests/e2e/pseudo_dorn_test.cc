// pseudo_cam.so as the host loads it, from its own library folder whose INI names dorn_cam.so as
// its one sub-driver (tests/e2e/testdata/pseudo_over_dorn.ini), against the fake group camera:
// the camera identified and listed under the brand, its MPEG-4 frames at the host through
// pseudo_cam's relays, a refused login reported by dorn_cam's SDK as 91, and the driver
// information dorn_cam's once it is connected.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>

#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/ini_file.h"
#include "streams_without_pictures.h"

namespace {

TEST(PseudoOverDorn, IdentifiesListsAndStreamsUnderTheBrand) {
  host::HostFolder folder;
  platform::IniFile::WriteString(folder.ModelListFile(), "DORN", "ModelNum", "1");
  platform::IniFile::WriteString(folder.ModelListFile(), "DORN", "Model0", "DN-60");
  fakes::FakeDornCamera camera, locked;
  fakes::ServeHttpRecordStream(camera, 352, 288, "Video_Size=352x288<br>Fps=25<br>Mode=mpeg4<br>");
  fakes::ServeHttpRecordStream(locked, 352, 288, "Video_Size=352x288<br>Fps=25<br>Mode=mpeg4<br>");
  locked.RequireLogin("cmVmdXNlZDpyZWZ1c2Vk");
  camera.SetCgi("GetCameraType.cgi", "CameraType=316<br>");  // low byte 60
  // As in dorn_cam's own tests: the SDK's process-wide state stays loaded after the driver.
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "pseudo_cam.so")) << lib.Error();

  auto* cam = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam, nullptr);
  int count = 0;
  ASSERT_EQ(cam->GetSupportedIPCamModelCount(&count), S_OK);
  ASSERT_EQ(count, 1);
  char text[128] = {};
  EXPECT_EQ(cam->GetSupportedIPCamModel(0, text), S_OK);
  EXPECT_STREQ(text, "Alias - DN-60");
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  char model[128] = {};
  EXPECT_EQ(cam->CheckIPCamModel(address.data(), camera.Port(), user.data(), password.data(), model), S_OK);
  EXPECT_STREQ(model, "Alias - DN-60");
  EXPECT_EQ(cam->Release(), 0u);

  host::CallbackRecorder recorder;
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  IQVNetDevDriverInfo* info = nullptr;
  ASSERT_EQ(device->QueryInterface(IID_IQVNetDevDriverInfo, reinterpret_cast<void**>(&info)), S_OK);
  char name[64] = {};
  std::string shown = "Alias - DN-60 streaming1";
  ASSERT_EQ(device->Connect(recorder.Context(), address.data(), 1, camera.Port(), user.data(), password.data(), 1,
                            CODEC_MPEG4, shown.data()),
            S_OK);
  EXPECT_EQ(info->GetDriverName(name), S_OK);
  EXPECT_STREQ(name, "DORN");
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(recorder.WaitForFrames(3, 30000));
  const host::FrameRecord frame = recorder.Frames().front();
  EXPECT_EQ(frame.codec, CODEC_MPEG4);
  EXPECT_EQ(frame.width, 352);
  EXPECT_EQ(frame.height, 288);
  EXPECT_EQ(device->IsCamAlive(), 1);
  device->Disconnect();
  recorder.MarkStopped();
  info->Release();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_TRUE(recorder.Misuse().empty());

  host::CallbackRecorder refused;
  device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Connect(refused.Context(), address.data(), 2, locked.Port(), user.data(), password.data(), 1,
                            CODEC_MPEG4, shown.data()),
            S_OK);
  ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(refused.WaitForStatus(91, 30000));
  device->Disconnect();
  refused.MarkStopped();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_TRUE(refused.Misuse().empty());
}

// A model the host's list does not name: pseudo_cam's Connect identifies the camera through its
// sub-driver before it chooses one, and a Disconnect from another host thread cuts it there, as it
// cuts a sub-driver's Connect. The camera takes the connection and never answers.
TEST(PseudoOverDorn, DisconnectCutsAConnectStillIdentifyingTheModel) {
  host::HostFolder folder;
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "pseudo_cam.so")) << lib.Error();
  netdev_test::ScriptedTcpServer silent([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  host::CallbackRecorder recorder;
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(device, nullptr);
  std::string address = "127.0.0.1", user = "admin", password = "pw", model = "Alias - DN-60 streaming1";
  std::atomic<bool> returned{false};
  HRESULT hr = S_OK;
  std::chrono::steady_clock::time_point end;
  std::thread connecting([&] {
    hr = device->Connect(recorder.Context(), address.data(), 1, silent.Port(), user.data(), password.data(), 1,
                         CODEC_MPEG4, model.data());
    end = std::chrono::steady_clock::now();
    returned = true;
  });
  ASSERT_TRUE(silent.WaitForConnections(1, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned.load());
  const auto start = std::chrono::steady_clock::now();
  device->Disconnect();
  const auto disconnected = std::chrono::steady_clock::now();
  connecting.join();
  const auto ms = [](auto from, auto to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  };
  std::printf("[ measured ] Disconnect took %lld ms, the Connect returned %lld ms after it began\n",
              static_cast<long long>(ms(start, disconnected)), static_cast<long long>(ms(start, end)));
  EXPECT_TRUE(FAILED(hr));
  // The identification's requests wait up to 5 s each: a cut one ends well before.
  EXPECT_LT(ms(start, end), 2000);
  EXPECT_LT(ms(start, disconnected), 2000);
  silent.DropAll();
  recorder.MarkStopped();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_TRUE(recorder.Misuse().empty());
}

// Through pseudo_cam's relays as through dorn_cam alone: a stream without a picture the host takes
// reaches the host as 82 (streams_without_pictures.h).
TEST(PseudoOverDorn, AStreamWithoutPicturesTheHostTakesReachesTheHostAsAStatus) {
  host::HostFolder folder;
  platform::IniFile::WriteString(folder.ModelListFile(), "DORN", "ModelNum", "1");
  platform::IniFile::WriteString(folder.ModelListFile(), "DORN", "Model0", "DN-60");
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "pseudo_cam.so")) << lib.Error();
  fakes::ExpectStreamsWithoutPicturesReachTheHost(lib, "Alias - DN-60 streaming1", [](fakes::FakeDornCamera& camera) {
    fakes::ServeHttpRecordStream(camera, 352, 288, "Video_Size=352x288<br>Fps=25<br>Mode=mpeg4<br>");
    camera.SetCgi("GetCameraType.cgi", "CameraType=316<br>");  // low byte 60
  });
}

}  // namespace
