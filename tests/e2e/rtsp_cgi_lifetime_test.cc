// The RTSP-and-CGI drivers (rtsp_cam) through the lifetime suite, each streaming from GStreamer's
// RTSP server through the host's RTSP client library.
#include "drivers/rtsp_cgi/rtsp_cam/tests/rtsp_cam_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {RtspCamCase()};

INSTANTIATE_TEST_SUITE_P(RtspCgi, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
