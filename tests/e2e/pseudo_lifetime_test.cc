// pseudo_cam through the lifetime suite: dorn_cam as its sub-driver against the fake group camera,
// from a library folder of its own (pseudo_cam's INI beside it names dorn_cam.so).
#include "drivers/aggregate/pseudo_cam/tests/pseudo_cam_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {PseudoCamOverDornCase()};

INSTANTIATE_TEST_SUITE_P(Pseudo, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
