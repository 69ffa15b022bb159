// hikvision_cam's row of the lifetime suite: the fake ONVIF device as the maker's camera, its
// stream from the RTSP server; the digital-input polling runs beside the stream against the same
// hostile pages.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/rtsp_pages_camera.h"

namespace netdev_lifetime {

inline DriverCase HikvisionCase() {
  DriverCase
      c{
          "hikvision_cam",
          "hikvision_cam.so",
          "admin",
          "4321",
          "DS-2CD2042WD",
          CODEC_H264,
          [](const std::string&) {
            return MakeRtspCamera({0, {}, true},
                                  [](int rtspPort) { return OnvifPages(rtspPort, "Hikvision", "DS-2CD2042WD"); });
          },
          true};
  // Host calls of the second thread's case that fail against the row's camera: digital I/O: GetDiStatus,
  // GetDoStatus, SetDoStatus (E_FAIL); image adjustment: SetVideoProcAmp (E_FAIL); profiles: LoadProfiles,
  // GetProfileSettingsSize, GetProfileSettings, SetProfileSettings (E_FAIL, E_INVALIDARG).
  c.failingHostCalls = {"GetDiStatus",  "GetDoStatus", "GetProfileSettings", "GetProfileSettingsSize",
                        "LoadProfiles", "SetDoStatus", "SetProfileSettings", "SetVideoProcAmp"};
  return c;
}

}  // namespace netdev_lifetime
