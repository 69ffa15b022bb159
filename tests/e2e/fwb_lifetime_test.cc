// Framework B's drivers through the lifetime suite: panasonic_cam_v3 streaming the camera's own
// MJPEG over HTTP (the base's stream threads) and H.264 by the description file's RTSP path,
// bosch_cam and shany_cam streaming by their description files' RTSP paths, and the framework's INI-driven class
// streaming by its ONVIF layer (the test driver); the RTSP rows through the host's RTSP client
// library, whose own thread calls the driver; generic_cam streaming an ONVIF camera and
// messoa_cam_v3 by its description file's RTSP path, hikvision_cam by ONVIF with its digital-input
// polling beside, superview_cam by the RTSP port its port page names,
// sony_cam through its SDK stand-in, which fetches the fake camera's stream on its own thread,
// fine_cam_v2 by the RTSP port its camera's page names, lilin_cam_v2 by its description file's RTSP
// path with its digital-input polling beside, asoni_cam_v3 by its description file's RTSP path.
// In a network namespace of its own (the RTSP server of panasonic_cam_v3 listens on its fixed
// port 554).
#include "drivers/framework_b/asoni_cam_v3/tests/asoni_lifetime_row.h"
#include "drivers/framework_b/generic_cam/tests/generic_cam_lifetime_row.h"
#include "drivers/framework_b/hikvision_cam/tests/hikvision_lifetime_row.h"
#include "drivers/framework_b/lilin_cam_v2/tests/lilin_lifetime_row.h"
#include "drivers/framework_b/messoa_cam_v3/tests/messoa_v3_lifetime_row.h"
#include "drivers/framework_b/superview_cam/tests/superview_lifetime_row.h"
#include "drivers/framework_b/sony_cam/tests/sony_lifetime_row.h"
#include "drivers/framework_b/fine_cam_v2/tests/fine_v2_lifetime_row.h"
#include "framework_b/bosch_cam/tests/bosch_lifetime_row.h"
#include "framework_b/panasonic_cam_v3/tests/panasonic_lifetime_row.h"
#include "drivers/framework_b/shany_cam/tests/shany_lifetime_row.h"
#include "framework_b/tests/generic_onvif_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {PanasonicCase(), PanasonicRtspCase(), BoschCase(), GenericOnvifCase(),
                                GenericCamCase(),  MessoaV3Case(),     ShanyCase(),
                                HikvisionCase(),   SuperviewCase(),   SonyCase(),
                                FineV2Case(),      LilinCase(),       AsoniCase()};

INSTANTIATE_TEST_SUITE_P(FrameworkB, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
