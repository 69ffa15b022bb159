// The self-parsing stream drivers (atop_cam, icantek_cam, everfocus_cam, acti_cam, apexx_cam,
// panasonic_cam, sanyo_cam, mobotix_cam, iqeye_cam, keekoon_cam, arecontvision_cam, lilin_cam,
// zavio_cam), and etrovision_cam, which also reads its own stream over CNetDevice, through the
// lifetime suite, each against its maker's fake.
#include "drivers/config_protocol/etrovision_cam/tests/etrovision_lifetime_row.h"
#include "drivers/stream/acti_cam/tests/acti_lifetime_row.h"
#include "drivers/stream/apexx_cam/tests/apexx_lifetime_row.h"
#include "drivers/stream/arecontvision_cam/tests/arecont_lifetime_row.h"
#include "drivers/stream/atop_cam/tests/atop_lifetime_row.h"
#include "drivers/stream/everfocus_cam/tests/everfocus_lifetime_row.h"
#include "drivers/stream/icantek_cam/tests/icantek_lifetime_row.h"
#include "drivers/stream/iqeye_cam/tests/iqeye_lifetime_row.h"
#include "drivers/stream/keekoon_cam/tests/keekoon_lifetime_row.h"
#include "drivers/stream/lilin_cam/tests/lilin_lifetime_row.h"
#include "drivers/stream/mobotix_cam/tests/mobotix_lifetime_row.h"
#include "drivers/stream/panasonic_cam/tests/panasonic_cam_lifetime_row.h"
#include "drivers/stream/sanyo_cam/tests/sanyo_lifetime_row.h"
#include "drivers/stream/zavio_cam/tests/zavio_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {AtopCase(),        IcantekCase(),      EverFocusCase(),    ActiCase(),
                               ApexxCase(),       PanasonicCamCase(), SanyoCase(),        MobotixCase(),
                               IqeyeCase(),       KeekoonCase(),      ArecontCase(),      EtrovisionCase(),
                               EtrovisionRtspCase(), LilinCamCase(),  ZavioCase(),        ZavioPushCase()};

INSTANTIATE_TEST_SUITE_P(StreamDrivers, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
