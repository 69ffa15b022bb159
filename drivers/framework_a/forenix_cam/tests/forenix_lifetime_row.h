// forenix_cam's row of the lifetime suite: forenix_cam.so as shipped, streaming through the real
// ipcam_sdk.so from the fake camera of the SDK's group (netdev_lifetime/sdk_group_camera.h). The
// SDK's threads call the driver, which calls the host; an ended stream is refused its login, so the
// SDK's watchdog reports it.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_lifetime/sdk_group_camera.h"

namespace netdev_lifetime {

inline DriverCase ForenixCase() {
  DriverCase c{"forenix",
               "forenix_cam.so",
               "admin",
               "pw",
               "Forenix IP Camera(Stream1)",
               CODEC_MPEG4,
               [](const std::string&) { return SdkGroupCameraKeepingTheSdk(); }};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: SetDoStatus
  // (E_INVALIDARG); PTZ set-up: InitPTZCtrl (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp
  // (E_NOINTERFACE).
  c.failingHostCalls = {"GetVideoProcAmp", "InitPTZCtrl", "SetDoStatus", "SetVideoProcAmp"};
  // The other driver over the one SDK.
  c.neighbour = SdkGroupNeighbour("dorn_cam.so", "DN-60 streaming1");
  return WithSdkStreamFaults(c, {{StreamFault::kEndlessBody},
                                 {StreamFault::kPictureTooBig},
                                 {StreamFault::kTrickle},
                                 {StreamFault::kStall}});
}

}  // namespace netdev_lifetime
