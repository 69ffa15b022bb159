// The row of framework A's ONVIF test driver (onvif_test_cam) in the lifetime suite: the fake
// ONVIF device, the stream from the RTSP server it names.
#pragma once

#include <memory>
#include <string>

#include "netdev_lifetime/rtsp_pages_camera.h"
#include "rtsp_client/rtsp_client.h"

namespace netdev_lifetime {

inline std::unique_ptr<FakeCamera> OnvifTestCamera() {
  StreamPlan plan;
  plan.reopensOverPages = true;
  return MakeRtspCamera(plan, [](int rtspPort) { return OnvifPages(rtspPort, "Acme Vision", "AV-100"); });
}

// RTSP over TCP: with the driver's own default, the HTTP tunnel, this server now and then brought
// no first packet within the client's limit in a busy run.
inline DriverCase OnvifTestCase() {
  DriverCase c{"onvif_test",
               "onvif_test_cam.so",
               "admin",
               "4321",
               "ONVIF(MainStream)",
               CODEC_H264,
               [](const std::string&) { return OnvifTestCamera(); },
               true,
               RTSP_TRANSPORT_TCP};
  // Host calls of the second thread's case that fail against the row's camera: profiles: SetProfileSettings
  // (E_NOTIMPL).
  c.failingHostCalls = {"SetProfileSettings"};
  return c;
}

}  // namespace netdev_lifetime
