// Two objects of a driver over ipcam_sdk streaming at once from the fake group camera, each to its
// own host, for the drivers' tests over the real SDK. The SDK keys its cameras by camera id and
// refuses an id a live camera holds, while a host may give two objects one camera id (a second
// object for a channel): both must still get frames. The camera serves several clients at once, as
// cameras do; the rows with two cameras and with two ids tell the id from the camera.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_dorn_camera.h"
#include "host/stand_in_host.h"

namespace fakes {

// lib: the driver, loaded; model: the host's model text; serve: makes a fake camera stream.
inline void ExpectTwoObjectsStreamAtOnce(host::DriverLibrary& lib, std::string model,
                                         const std::function<void(FakeDornCamera&)>& serve) {
  struct Case {
    const char* name;
    bool oneCamera;
    int secondId;
  } cases[] = {
      {"one camera, one camera id", true, 1},
      {"two cameras, one camera id", false, 1},
      {"one camera, two camera ids", true, 2},
  };
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDornCamera camera, other;
    serve(camera);
    serve(other);
    struct Object {
      host::CallbackRecorder host;
      IQVNetDevSrcCtrl* device;
      int id, port;
    } objects[] = {{{}, lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl), 1, camera.Port()},
                   {{}, lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl), c.secondId,
                    (c.oneCamera ? camera : other).Port()}};
    for (Object& o : objects) {
      ASSERT_NE(o.device, nullptr);
      EXPECT_EQ(o.device->Connect(o.host.Context(), address.data(), o.id, o.port, user.data(), password.data(), 1,
                                  CODEC_MPEG4, model.data()),
                S_OK);
    }
    for (Object& o : objects)
      EXPECT_EQ(o.device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    for (Object& o : objects)
      EXPECT_TRUE(o.host.WaitForFrames(3, 30000))
          << "the object of camera id " << o.id << " (" << (&o == objects ? "first" : "second") << "): "
          << o.host.FrameCount() << " frames";
    for (Object& o : objects) {
      o.device->Disconnect();
      o.host.MarkStopped();
      EXPECT_EQ(o.device->Release(), 0u);
      EXPECT_TRUE(o.host.Misuse().empty());
    }
  }
}

}  // namespace fakes
