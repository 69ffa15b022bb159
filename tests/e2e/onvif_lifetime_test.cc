// onvif_cam and proxy_cam through the lifetime suite (rows in onvif_lifetime_camera.h). In a
// network namespace of its own.
#include "onvif_lifetime_camera.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {OnvifCase(), ProxyApproCase()};

INSTANTIATE_TEST_SUITE_P(OnvifAndProxy, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
