// The early drivers (appro, flexwatch, messoa, starvedia) through the lifetime suite, in a network
// namespace of its own (the StarVedia helper and the MESSOA RTSP stream use fixed ports).
#include "common/drivers/appro_cam/tests/appro_lifetime_row.h"
#include "common/drivers/flexwatch_cam/tests/flexwatch_lifetime_row.h"
#include "common/drivers/messoa_cam/tests/messoa_lifetime_row.h"
#include "common/drivers/starvedia_cam/tests/starvedia_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {ApproCase(), FlexWatchCase(), MessoaCase(), MessoaRtspCase(), StarVediaCase()};

INSTANTIATE_TEST_SUITE_P(EveryDriver, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
