// The RTSP-and-CGI drivers (rtsp_cam, brickcom_cam, beneston_cam, intelbras_cam, vivotek_cam_v2,
// truen_cam, nvc_cam, pixord_cam, compro_cam, amtk_cam, cnb_cam, alinking_cam, itx_cam, yoko_cam)
// through the lifetime suite, each streaming from GStreamer's RTSP server through the host's RTSP
// client library.
#include "drivers/rtsp_cgi/alinking_cam/tests/alinking_lifetime_row.h"
#include "drivers/rtsp_cgi/amtk_cam/tests/amtk_lifetime_row.h"
#include "drivers/rtsp_cgi/beneston_cam/tests/beneston_lifetime_row.h"
#include "drivers/rtsp_cgi/brickcom_cam/tests/brickcom_lifetime_row.h"
#include "drivers/rtsp_cgi/compro_cam/tests/compro_lifetime_row.h"
#include "drivers/rtsp_cgi/cnb_cam/tests/cnb_lifetime_row.h"
#include "drivers/rtsp_cgi/intelbras_cam/tests/intelbras_lifetime_row.h"
#include "drivers/rtsp_cgi/itx_cam/tests/itx_lifetime_row.h"
#include "drivers/rtsp_cgi/nvc_cam/tests/nvc_lifetime_row.h"
#include "drivers/rtsp_cgi/pixord_cam/tests/pixord_lifetime_row.h"
#include "drivers/rtsp_cgi/rtsp_cam/tests/rtsp_cam_lifetime_row.h"
#include "drivers/rtsp_cgi/truen_cam/tests/truen_lifetime_row.h"
#include "drivers/rtsp_cgi/vivotek_cam_v2/tests/vivotek_lifetime_row.h"
#include "drivers/rtsp_cgi/yoko_cam/tests/yoko_lifetime_row.h"

namespace netdev_lifetime {
namespace {

const DriverCase kDrivers[] = {RtspCamCase(), BrickcomCase(), BenestonCase(), VivotekV2Case(), IntelbrasCase(),
                                TruenCase(), NvcCase(), PixordCase(), ComproCase(), AmtkCase(), CnbCase(),
                                AlinkingCase(), ItxCase(), YokoCase()};

INSTANTIATE_TEST_SUITE_P(RtspCgi, DriverLifetime, ::testing::ValuesIn(kDrivers), CaseName);

}  // namespace
}  // namespace netdev_lifetime
