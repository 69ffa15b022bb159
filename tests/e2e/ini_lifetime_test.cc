// The settings-file drivers (samsung_cam_v2, acti_cam_v3, stardot_cam, fitivision_cam,
// etrovision_cam_v2, mrs_cam) through the lifetime suite, each identified by its fake camera's pages and streaming from GStreamer's RTSP
// server through the host's RTSP client library (the Ex generation, mrs_cam's the Ex2), whose own thread calls the driver.
// In a network namespace of its own (the servers listen on the models' fixed ports).
#include "drivers/ini/acti_cam_v3/tests/acti_lifetime_row.h"
#include "drivers/ini/etrovision_cam_v2/tests/etrovision_lifetime_row.h"
#include "drivers/ini/fitivision_cam/tests/fitivision_lifetime_row.h"
#include "drivers/ini/mrs_cam/tests/mrs_lifetime_row.h"
#include "drivers/ini/samsung_cam_v2/tests/samsung_lifetime_row.h"
#include "drivers/ini/stardot_cam/tests/stardot_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {SamsungV2Case(), ActiV3Case(), StarDotCase(), FitivisionCase(),
                               EtrovisionV2Case(), MrsCase()};

INSTANTIATE_TEST_SUITE_P(IniDrivers, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
