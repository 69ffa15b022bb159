// The self-parsing stream drivers (atop_cam, icantek_cam, everfocus_cam, arecontvision_cam) through
// the lifetime suite, each against its maker's fake.
#include "drivers/stream/arecontvision_cam/tests/arecont_lifetime_row.h"
#include "drivers/stream/atop_cam/tests/atop_lifetime_row.h"
#include "drivers/stream/everfocus_cam/tests/everfocus_lifetime_row.h"
#include "drivers/stream/icantek_cam/tests/icantek_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {AtopCase(), IcantekCase(), EverFocusCase(), ArecontCase()};

INSTANTIATE_TEST_SUITE_P(StreamDrivers, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
