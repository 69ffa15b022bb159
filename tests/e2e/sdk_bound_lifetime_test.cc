// The library-bound drivers (dvr_cam_v2, dorn_cam, xvision_cam) through the lifetime suite, each against its
// maker's fake.
#include "drivers/sdk_bound/dorn_cam/tests/dorn_cam_lifetime_row.h"
#include "drivers/sdk_bound/dvr_cam_v2/tests/dvr_cam_v2_lifetime_row.h"
#include "drivers/sdk_bound/xvision_cam/tests/xvision_cam_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {DvrCamV2Case(), DornCamCase(), XvisionCase(), XvisionHttpapiCase()};

INSTANTIATE_TEST_SUITE_P(SdkBound, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
