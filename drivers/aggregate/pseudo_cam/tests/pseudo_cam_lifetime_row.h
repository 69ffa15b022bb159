// pseudo_cam's row of the lifetime suite: pseudo_cam.so in a library folder of its own whose INI
// names dorn_cam.so beside it (tests/e2e/testdata/pseudo_over_dorn.ini), streaming from the fake
// camera of the SDK's group (netdev_lifetime/sdk_group_camera.h). The camera's threads run in
// dorn_cam and the SDK; they reach the host through pseudo_cam's relays, so a release inside a
// callback ends on its joiner.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_lifetime/sdk_group_camera.h"
#include "platform/ini_file.h"

namespace netdev_lifetime {

inline DriverCase PseudoCamOverDornCase() {
  DriverCase c{"pseudo_over_dorn",
               "pseudo_cam.so",
               "admin",
               "pw",
               "DN-60 streaming1",
               CODEC_MPEG4,
               [](const std::string& folder) -> std::unique_ptr<FakeCamera> {
                 // The host's model list names the model for dorn_cam, so pseudo_cam's Connect finds
                 // its sub-driver in the list and connects at once (no identification beforehand).
                 platform::IniFile::WriteString(folder + "VUDEZIdiDudazu.ini", "DORN", "ModelNum", "1");
                 platform::IniFile::WriteString(folder + "VUDEZIdiDudazu.ini", "DORN", "Model0", "DN-60");
                 return SdkGroupCameraKeepingTheSdk();
               }};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: SetDoStatus
  // (E_FAIL); no PTZ set-up; image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_FAIL); profiles:
  // SetProfileSettings (E_NOTIMPL).
  c.failingHostCalls = {"GetVideoProcAmp", "InitPTZCtrl", "SetDoStatus", "SetProfileSettings",
                        "SetVideoProcAmp"};
  // The other driver over the one SDK.
  c.neighbour = SdkGroupNeighbour("forenix_cam.so", "Forenix IP Camera(Stream1)");
  // Every driver over the SDK streaming at once in the one process: dorn_cam.so beside its own
  // objects under pseudo_cam, and forenix_cam.so (the row's library folder holds both).
  c.streamingBeside = {SdkGroupNeighbour("dorn_cam.so", "DN-60 streaming1"),
                       SdkGroupNeighbour("forenix_cam.so", "Forenix IP Camera(Stream1)")};
  return WithSdkStreamFaults(c, {{StreamFault::kEndlessBody},
                                 {StreamFault::kPictureTooBig},
                                 {StreamFault::kTrickle},
                                 {StreamFault::kStall}});
}

}  // namespace netdev_lifetime
