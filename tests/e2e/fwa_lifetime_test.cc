// Framework A's drivers (wisenet_cam, onvif_test_cam, avtech_cam, geovision_cam, fine_cam_v4,
// hisharp_cam, forenix_cam) through the lifetime suite. Each but forenix_cam streams H.264 from
// GStreamer's RTSP server through the host's RTSP client library, forenix_cam through ipcam_sdk from
// a fake camera of the SDK's group; the pages (CGI or SOAP) come from the fake camera its own tests
// use. In a network namespace of its own (several cameras keep their RTSP server on a fixed port).
#include "drivers/framework_a/avtech_cam/tests/avtech_lifetime_row.h"
#include "drivers/framework_a/fine_cam_v4/tests/fine_lifetime_row.h"
#include "drivers/framework_a/forenix_cam/tests/forenix_lifetime_row.h"
#include "drivers/framework_a/geovision_cam/tests/geovision_lifetime_row.h"
#include "drivers/framework_a/hisharp_cam/tests/hisharp_lifetime_row.h"
#include "framework_a/tests/onvif_test_lifetime_row.h"
#include "framework_a/wisenet_cam/tests/wisenet_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {WisenetCase(),   OnvifTestCase(), AvtechCase(),
                               GeoVisionCase(), FineCase(),      HisharpCase(),  ForenixCase()};

INSTANTIATE_TEST_SUITE_P(FrameworkA, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
