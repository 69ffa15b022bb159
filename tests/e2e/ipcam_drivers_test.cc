// dorn_cam and forenix_cam in one host process, both over the one ipcam_sdk.so they load: each
// camera's frames and statuses must reach the object that streams from it, whichever driver
// started last, and one driver's library may go while the other's objects stream on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "dorn_cgi.h"
#include "fake_dorn_camera.h"
#include "host/stand_in_host.h"

namespace {

// An ended stream is refused its login, so the SDK's watchdog reports it.
constexpr char kRefusedLogin[] = "cmVmdXNlZDpyZWZ1c2Vk";

struct Driver {
  const char* library;
  const char* model;
};
constexpr Driver kDorn{"dorn_cam.so", "DN-60 streaming1"};
constexpr Driver kForenix{"forenix_cam.so", "Forenix IP Camera(Stream1)"};

TEST(IpcamDrivers, EachObjectGetsItsCamerasFramesAndStatusesWhicheverDriverStartedLast) {
  host::HostFolder folder;
  // ipcam_sdk keeps its process-wide state in objects it never frees; it stays loaded after the
  // drivers go, so that state is not taken for a leak of theirs.
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  host::DriverLibrary dorn, forenix;
  ASSERT_TRUE(dorn.Load(host::BinFolder() + kDorn.library)) << dorn.Error();
  ASSERT_TRUE(forenix.Load(host::BinFolder() + kForenix.library)) << forenix.Error();
  const struct Case {
    const char* name;
    host::DriverLibrary* first;
    Driver firstDriver;
    host::DriverLibrary* last;
    Driver lastDriver;
  } cases[] = {{"forenix_cam first, dorn_cam last", &forenix, kForenix, &dorn, kDorn},
               {"dorn_cam first, forenix_cam last", &dorn, kDorn, &forenix, kForenix}};
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Object {
      const char* library;
      fakes::FakeDornCamera camera;
      host::CallbackRecorder host;
      IQVNetDevSrcCtrl* device = nullptr;
    } objects[2];
    const struct {
      host::DriverLibrary* lib;
      Driver driver;
    } made[] = {{c.first, c.firstDriver}, {c.last, c.lastDriver}};
    for (int i = 0; i < 2; ++i) {
      Object& o = objects[i];
      o.library = made[i].driver.library;
      fakes::ServeHttpRecordStream(o.camera, 176, 144, "Video_Size=176x144<br>Fps=25<br>Mode=mpeg4<br>");
      o.device = made[i].lib->CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
      ASSERT_NE(o.device, nullptr);
      std::string model = made[i].driver.model;
      ASSERT_EQ(o.device->Connect(o.host.Context(), address.data(), i + 1, o.camera.Port(), user.data(),
                                  password.data(), 1, CODEC_MPEG4, model.data()),
                S_OK);
      ASSERT_EQ(o.device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    }
    for (Object& o : objects)
      EXPECT_TRUE(o.host.WaitForFrames(3, 30000)) << o.library << "'s object: " << o.host.FrameCount() << " frames";
    for (Object& o : objects) {
      o.camera.RequireLogin(kRefusedLogin);
      o.camera.DropAll();
    }
    for (Object& o : objects)
      EXPECT_TRUE(o.host.WaitFor([&] { return !o.host.Statuses().empty(); }, 30000)) << o.library << "'s object: no status";
    for (Object& o : objects)
      std::printf("[ measured ] %s, %s's object: %zu frames, %zu statuses\n", c.name, o.library, o.host.FrameCount(),
                  o.host.Statuses().size());
    for (Object& o : objects) {
      o.device->Disconnect();
      o.host.MarkStopped();
      EXPECT_EQ(o.device->Release(), 0u);
      EXPECT_TRUE(o.host.Misuse().empty());
    }
  }
}

// A host's driver reload beside a stream: while one driver's object streams, an object of the other
// driver is made, streams, is released and its library unloaded. The SDK's callbacks for the
// streaming camera must still be that camera's own driver's: its frames and then its status reach
// its object, and nothing calls into the library that is gone.
TEST(IpcamDrivers, OneDriverStreamsOnWhileTheOtherIsReleasedAndUnloaded) {
  host::HostFolder folder;
  // As above: the SDK's process-wide state outlives the drivers.
  ASSERT_NE(::dlopen((host::BinFolder() + "ipcam_sdk.so").c_str(), RTLD_NOW | RTLD_NODELETE), nullptr) << ::dlerror();
  const struct Case {
    const char* name;
    Driver streaming, unloaded;
  } cases[] = {{"dorn_cam streams, forenix_cam unloaded", kDorn, kForenix},
               {"forenix_cam streams, dorn_cam unloaded", kForenix, kDorn}};
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::DriverLibrary streamingLib;
    ASSERT_TRUE(streamingLib.Load(host::BinFolder() + c.streaming.library)) << streamingLib.Error();
    std::optional<host::DriverLibrary> unloadedLib(std::in_place);
    ASSERT_TRUE(unloadedLib->Load(host::BinFolder() + c.unloaded.library)) << unloadedLib->Error();
    fakes::FakeDornCamera camera, otherCamera;
    fakes::ServeHttpRecordStream(camera, 176, 144, "Video_Size=176x144<br>Fps=25<br>Mode=mpeg4<br>");
    fakes::ServeHttpRecordStream(otherCamera, 176, 144, "Video_Size=176x144<br>Fps=25<br>Mode=mpeg4<br>");
    host::CallbackRecorder streamingHost;
    IQVNetDevSrcCtrl* device = streamingLib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(device, nullptr);
    std::string model = c.streaming.model;
    ASSERT_EQ(device->Connect(streamingHost.Context(), address.data(), 1, camera.Port(), user.data(), password.data(), 1,
                              CODEC_MPEG4, model.data()),
              S_OK);
    ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(streamingHost.WaitForFrames(3, 30000)) << streamingHost.FrameCount() << " frames";
    {
      // The other driver registers its callbacks with the SDK last.
      host::CallbackRecorder otherHost;
      IQVNetDevSrcCtrl* other = unloadedLib->CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
      ASSERT_NE(other, nullptr);
      std::string otherModel = c.unloaded.model;
      ASSERT_EQ(other->Connect(otherHost.Context(), address.data(), 2, otherCamera.Port(), user.data(),
                               password.data(), 1, CODEC_MPEG4, otherModel.data()),
                S_OK);
      ASSERT_EQ(other->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
      EXPECT_TRUE(otherHost.WaitForFrames(3, 30000)) << otherHost.FrameCount() << " frames";
      other->Disconnect();
      otherHost.MarkStopped();
      EXPECT_EQ(other->Release(), 0u);
      EXPECT_TRUE(otherHost.Misuse().empty());
    }
    unloadedLib.reset();
    const size_t before = streamingHost.FrameCount();
    EXPECT_TRUE(streamingHost.WaitForFrames(before + 3, 10000))
        << streamingHost.FrameCount() - before << " frames after the other library went";
    camera.RequireLogin(kRefusedLogin);
    camera.DropAll();
    EXPECT_TRUE(streamingHost.WaitFor([&] { return !streamingHost.Statuses().empty(); }, 30000)) << "no status";
    std::printf("[ measured ] %s: %zu frames after the other library went, %zu statuses\n", c.name,
                streamingHost.FrameCount() - before, streamingHost.Statuses().size());
    device->Disconnect();
    streamingHost.MarkStopped();
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(streamingHost.Misuse().empty());
  }
}

}  // namespace
