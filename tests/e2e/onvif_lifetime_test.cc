// onvif_cam and proxy_cam through the lifetime suite, in a network namespace of its own.
#include "devhost/tests/proxy_cam_lifetime_row.h"
#include "onvif_cam/tests/onvif_cam_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {OnvifCase(), ProxyApproCase()};

INSTANTIATE_TEST_SUITE_P(OnvifAndProxy, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
