// The aggregating and synthetic drivers that stream (file_cam, vplg_cam) through the lifetime suite, in a
// network namespace of its own.
#include "drivers/aggregate/file_cam/tests/file_cam_lifetime_row.h"
#include "drivers/aggregate/vplg_cam/tests/vplg_cam_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {FileCamCase(), VplgCamCase()};

INSTANTIATE_TEST_SUITE_P(Aggregate, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
