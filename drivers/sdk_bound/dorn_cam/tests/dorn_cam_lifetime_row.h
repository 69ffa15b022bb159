// dorn_cam's row of the lifetime suite: dorn_cam.so as shipped, streaming through the real
// ipcam_sdk.so from the fake camera of the SDK's group (netdev_lifetime/sdk_group_camera.h). The
// SDK's camera and watchdog threads call the driver, which calls the host; an ended stream is
// refused its login, so the SDK's watchdog reports it and the host acts inside that status callback.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_lifetime/sdk_group_camera.h"

namespace netdev_lifetime {

inline DriverCase DornCamCase() {
  DriverCase c{"dorn", "dorn_cam.so", "admin", "pw", "DN-60 streaming1", CODEC_MPEG4, [](const std::string&) {
                 return SdkGroupCameraKeepingTheSdk();
               }};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: SetDoStatus
  // (E_FAIL); no PTZ set-up; image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL).
  c.failingHostCalls = {"GetVideoProcAmp", "InitPTZCtrl", "SetDoStatus", "SetVideoProcAmp"};
  // The other driver over the one SDK.
  c.neighbour = SdkGroupNeighbour("forenix_cam.so", "Forenix IP Camera(Stream1)");
  return WithSdkStreamFaults(c, {{StreamFault::kEndlessHeader},
                                 {StreamFault::kEndlessBody},
                                 {StreamFault::kHugeLength},
                                 {StreamFault::kPictureTooBig},
                                 {StreamFault::kTrickle},
                                 {StreamFault::kStall}});
}

}  // namespace netdev_lifetime
