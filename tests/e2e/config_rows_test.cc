// The configuration row every driver over the RTSP skeleton and the INI class carries, pinned
// field by field with the values the driver ran with before the rows took the common case as
// their defaults: a row that now leaves a field to the defaults must still hold what the driver
// had. A new field needs its column in Describe; a new driver its row here.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "acti_device.h"
#include "alinking_device.h"
#include "amtk_device.h"
#include "beneston_device.h"
#include "brickcom_device.h"
#include "cnb_device.h"
#include "compro_device.h"
#include "etrovision_device.h"
#include "fitivision_device.h"
#include "intelbras_device.h"
#include "itx_device.h"
#include "lilin_device.h"
#include "mrs_device.h"
#include "nvc_device.h"
#include "pixord_device.h"
#include "samsung_device.h"
#include "sanyo_device.h"
#include "stardot_device.h"
#include "truen_device.h"
#include "vivotek_device.h"
#include "viz_avirad_device.h"
#include "yoko_device.h"
#include "zavio_device.h"
#include "tests/test_driver/skeleton_test_cam.h"

namespace {

std::string Text(const char* s) { return s ? s : "-"; }

std::string Describe(const rtsp_cgi::RtspSkeletonConfig& c) {
  std::ostringstream o;
  o << "marker=" << static_cast<int>(c.marker) << " callbacks=" << static_cast<int>(c.callbacks)
    << " transport=" << c.openTransport << " audioAlways=" << c.audioAlwaysSetUp << " setupAudio=" << c.setupAudio
    << " stopUnderLock=" << c.stopUnderLock << " mask=" << c.queryStreamMask
    << " formats=" << static_cast<int>(c.formatSetup) << " answersOpen=" << c.afterConnectAnswersOpen
    << " slots=" << c.createIPCamSlots << '/' << c.srcCtrlSlots << " upnp=" << Text(c.upnp.makerWord)
    << " dio=" << c.dioPorts << '/' << c.dioStateThread;
  return o.str();
}

std::string Describe(const ini::IniDeviceConfig& c) {
  const ini::PtzMessages& m = c.messages;
  std::ostringstream o;
  o << "name=" << Text(c.deviceName) << " caps=" << c.capsAudio << '/' << c.capsPtz << '/' << c.capsDio
    << " revision=" << static_cast<int>(c.revision) << " modelFirst=" << c.modelFirst
    << " authorizationKey=" << c.authorizationKey << " upnpFriendlyName=" << c.upnpFriendlyName
    << " slots=" << c.createIPCamSlots << '/' << c.srcCtrlSlots << " ptz=" << c.ptz << " messages=" << m.panLeft
    << ',' << m.panRight << ',' << m.tiltUp << ',' << m.tiltDown << ',' << m.zoomIn << ',' << m.zoomOut << ','
    << m.setPreset << ',' << m.gotoPreset << ',' << m.focusNear << ',' << m.focusFar << ',' << m.focusAutoOn << ','
    << m.focusAutoOff << ',' << m.irisOpen << ',' << m.irisClose << ',' << m.autopanStart << ',' << m.autopanStop
    << ',' << m.reset << " quietMs=" << c.ptzQuietMs << " giveUpMs=" << c.ptzStopGiveUpMs
    << " autoStop=" << c.ptzAutoStop << " startSpeed=" << c.ptzStartSpeed << " maxSpeed=" << c.maxSpeed
    << " defaultBrand=" << Text(c.defaultBrand) << " aliasSection=" << Text(c.brandAliasSection)
    << " merge=" << c.mergeEqualH264Mpeg4 << " streamSetup=" << static_cast<int>(c.streamSetup)
    << " generation=" << c.rtspGeneration;
  return o.str();
}

struct SkeletonRow {
  const char* driver;
  rtsp_cgi::RtspSkeletonConfig config;
  const char* pinned;
};

const SkeletonRow kSkeletonRows[] = {
    {"truen_cam", truen::CTruenDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=12/16 upnp=- dio=0/0"},
    {"intelbras_cam", intelbras::CIntelbrasDevice::kConfig,
     "marker=1 callbacks=0 transport=1 audioAlways=1 setupAudio=1 stopUnderLock=0 mask=0 formats=0 answersOpen=0 slots=10/14 upnp=- dio=0/0"},
    {"vivotek_cam_v2", vivotek::CVivotekV2Device::kConfig,
     "marker=1 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=0 mask=2 formats=0 answersOpen=0 slots=12/16 upnp=vivotek dio=1/0"},
    {"alinking_cam", alinking::CAlinkingDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=ALINKING dio=0/0"},
    {"nvc_cam", nvc::CNvcDevice::kConfig,
     "marker=3 callbacks=2 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=- dio=0/0"},
    {"amtk_cam", amtk::CAmtkDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=AMTK dio=0/0"},
    {"itx_cam", itx::CItxDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=iTX dio=0/0"},
    {"pixord_cam", pixord::CPixordDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=PIXORD dio=0/0"},
    {"cnb_cam", cnb::CCnbDevice::kConfig,
     "marker=0 callbacks=2 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=CNB dio=0/0"},
    {"compro_cam", compro::CComproDevice::kConfig,
     "marker=3 callbacks=2 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=compro dio=0/0"},
    {"beneston_cam", beneston::CBenestonDevice::kConfig,
     "marker=2 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=BENESTON dio=1/0"},
    {"rtsp_cam", CVizAviradDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=1 answersOpen=0 slots=12/16 upnp=- dio=0/0"},
    {"yoko_cam", yoko::CYokoDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=- dio=0/0"},
    {"brickcom_cam", brickcom::CBrickcomDevice::kConfig,
     "marker=1 callbacks=1 transport=2 audioAlways=0 setupAudio=1 stopUnderLock=0 mask=2 formats=0 answersOpen=1 slots=10/15 upnp=Brickcom dio=1/1"},
    {"sanyo_cam", sanyo::CSanyoDevice::kConfig,
     "marker=0 callbacks=2 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=- dio=0/0"},
    {"lilin_cam", lilin_cam::CLilinDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=0 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=- dio=1/0"},
    {"zavio_cam", zavio::CZavioDevice::kConfig,
     "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=- dio=0/0"},
    // The skeleton's own test drivers, on the Ex and the first client form.
    {"rtsp_skeleton_test_cam", CSkeletonTestDevice::DefaultConfig(),
     "marker=1 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=0 mask=2 formats=0 answersOpen=0 slots=12/16 upnp=- dio=0/0"},
    {"rtsp_skeleton_test_cam gen1", CSkeletonGen1TestDevice::DefaultConfig(),
     "marker=2 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 answersOpen=0 slots=10/14 upnp=- dio=0/0"},
};

TEST(ConfigRows, EverySkeletonDriverKeepsItsConfiguration) {
  for (const SkeletonRow& r : kSkeletonRows) EXPECT_EQ(Describe(r.config), r.pinned) << r.driver;
}

// The defaults are the common case: what most of the drivers above ran with.
TEST(ConfigRows, TheSkeletonDefaultsAreTheCommonCase) {
  EXPECT_EQ(Describe(rtsp_cgi::RtspSkeletonConfig{}),
            "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 "
            "answersOpen=0 slots=10/14 upnp=- dio=0/0");
}

struct IniRow {
  const char* driver;
  ini::IniDeviceConfig config;
  GUID driverId;
  const char* pinned;
};

const IniRow kIniRows[] = {
    {"acti_cam_v3", acti::CActiV3Device::kConfig, acti::kActiDriverId,
     "name=ACTi_V2 caps=1/1/0 revision=1 modelFirst=1 authorizationKey=1 upnpFriendlyName=0 slots=12/16 ptz=1 messages=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17 quietMs=100 giveUpMs=30000 autoStop=1 startSpeed=3 maxSpeed=5 defaultBrand=- aliasSection=brand_alias merge=0 streamSetup=0 generation=2"},
    {"fitivision_cam", fitivision::CFitivisionDevice::kConfig, fitivision::kFitivisionDriverId,
     "name=Fitivision caps=1/1/0 revision=0 modelFirst=0 authorizationKey=0 upnpFriendlyName=1 slots=10/14 ptz=1 messages=1,2,3,4,5,6,7,8,9,10,0,0,11,12,13,14,15 quietMs=350 giveUpMs=0 autoStop=0 startSpeed=2 maxSpeed=3 defaultBrand=- aliasSection=brand_alias merge=1 streamSetup=1 generation=2"},
    {"etrovision_cam_v2", etrovision::CEtrovisionV2Device::kConfig, etrovision::kEtrovisionV2DriverId,
     "name=Etro_V2 caps=1/0/0 revision=0 modelFirst=0 authorizationKey=0 upnpFriendlyName=1 slots=10/14 ptz=0 messages=1,2,3,4,5,6,7,8,9,10,0,0,11,12,13,14,15 quietMs=350 giveUpMs=0 autoStop=1 startSpeed=3 maxSpeed=6 defaultBrand=Etrovision_V2 aliasSection=brand merge=0 streamSetup=1 generation=2"},
    {"stardot_cam", stardot::CStarDotDevice::kConfig, stardot::kStarDotDriverId,
     "name=StarDot caps=1/0/0 revision=1 modelFirst=0 authorizationKey=0 upnpFriendlyName=1 slots=10/14 ptz=0 messages=1,2,3,4,5,6,7,8,9,10,0,0,11,12,13,14,15 quietMs=350 giveUpMs=0 autoStop=1 startSpeed=3 maxSpeed=6 defaultBrand=- aliasSection=brand_alias merge=0 streamSetup=0 generation=2"},
    {"mrs_cam", mrs::CMrsDevice::kConfig, mrs::kMrsDriverId,
     "name=MRS caps=1/0/0 revision=0 modelFirst=0 authorizationKey=0 upnpFriendlyName=1 slots=10/14 ptz=0 messages=1,2,3,4,5,6,7,8,9,10,0,0,11,12,13,14,15 quietMs=350 giveUpMs=0 autoStop=1 startSpeed=3 maxSpeed=6 defaultBrand=- aliasSection=brand_alias merge=0 streamSetup=0 generation=3"},
    {"samsung_cam_v2", samsung::CSamsungDevice::kConfig, samsung::kSamsungDriverId,
     "name=Samsung_V2 caps=1/1/0 revision=0 modelFirst=0 authorizationKey=0 upnpFriendlyName=1 slots=10/14 ptz=1 messages=1,2,3,4,5,6,7,8,9,10,0,0,11,12,13,14,15 quietMs=350 giveUpMs=0 autoStop=1 startSpeed=3 maxSpeed=6 defaultBrand=- aliasSection=brand_alias merge=0 streamSetup=0 generation=2"},
};

TEST(ConfigRows, EveryIniDriverKeepsItsConfiguration) {
  for (const IniRow& r : kIniRows) {
    EXPECT_EQ(Describe(r.config), r.pinned) << r.driver;
    EXPECT_TRUE(r.config.driverId == r.driverId) << r.driver;
  }
}

}  // namespace
