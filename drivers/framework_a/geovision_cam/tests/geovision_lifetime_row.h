// geovision_cam's row of the lifetime suite: the fake ONVIF device as a GeoVision camera, the
// stream from the RTSP server on the camera's fixed port 8554 (free in the program's network
// namespace).
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/rtsp_pages_camera.h"
#include "rtsp_client/rtsp_client.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> GeoVisionCamera() {
  return MakeRtspCamera({8554, {{"/CH001.sdp", "/h264"}}},
                [](int rtspPort) { return OnvifPages(rtspPort, "GeoVision", "GV-BX1300"); });
}

// RTSP over TCP: the driver keeps only that transport's URL after its setup, so a stream lost over
// any other (a slow first packet in a busy run) has no URL to reconnect to.
inline DriverCase GeoVisionCase() {
  DriverCase c{"geovision",
               "geovision_cam.so",
               "admin",
               "4321",
               "GV-BX1300(H.264)",
               CODEC_H264,
               [](const std::string&) { return GeoVisionCamera(); },
               true,
               RTSP_TRANSPORT_TCP};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; PTZ set-up:
  // InitPTZCtrl (E_FAIL); image adjustment: GetVideoProcAmp, SetVideoProcAmp (E_NOINTERFACE).
  c.failingHostCalls = NoDigitalIo({"GetVideoProcAmp", "InitPTZCtrl", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
