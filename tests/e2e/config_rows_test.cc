// The configuration row every driver over the RTSP skeleton and the INI class carries, pinned
// field by field with the values the driver ran with before the rows took the common case as
// their defaults: a row that now leaves a field to the defaults must still hold what the driver
// had. A new field needs its column in Describe; a new driver declares its row in its own CMake
// file (netdev_config_row; the index check below fails without it).
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "netdev_config_row_headers.inc"
#include "netdev_test/driver_index.h"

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

struct IniRow {
  const char* driver;
  ini::IniDeviceConfig config;
  GUID driverId;
  const char* pinned;
};

// The rows the drivers declare (netdev_config_row): kSkeletonRows and kIniRows.
#include "config_rows.inc"

TEST(ConfigRows, EverySkeletonDriverKeepsItsConfiguration) {
  for (const SkeletonRow& r : kSkeletonRows) EXPECT_EQ(Describe(r.config), r.pinned) << r.driver;
}

// The defaults are the common case: what most of the drivers above ran with.
TEST(ConfigRows, TheSkeletonDefaultsAreTheCommonCase) {
  EXPECT_EQ(Describe(rtsp_cgi::RtspSkeletonConfig{}),
            "marker=0 callbacks=0 transport=1 audioAlways=0 setupAudio=1 stopUnderLock=1 mask=-1 formats=0 "
            "answersOpen=0 slots=10/14 upnp=- dio=0/0");
}

TEST(ConfigRows, EveryIniDriverKeepsItsConfiguration) {
  for (const IniRow& r : kIniRows) {
    EXPECT_EQ(Describe(r.config), r.pinned) << r.driver;
    EXPECT_TRUE(r.config.driverId == r.driverId) << r.driver;
  }
}

// Every driver of the index whose class stands on the skeleton or the INI class has a row above.
TEST(ConfigRows, EveryIndexedSkeletonAndIniDriverIsPinned) {
  std::set<std::string> pinned;
  for (const SkeletonRow& r : kSkeletonRows) pinned.insert(r.driver);
  for (const IniRow& r : kIniRows) pinned.insert(r.driver);
  const std::vector<netdev_test::IndexedDriver> index = netdev_test::ReadDriverIndex(NETDEV_SOURCE_DIR);
  ASSERT_FALSE(index.empty()) << "drivers/README.md";
  std::set<std::string> standing;
  for (const netdev_test::IndexedDriver& d : index) {
    ASSERT_GT(d.cells.size(), 3u) << d.line;
    if (!d.StandsOn("rtsp_cgi::CRtspDevice") && !d.StandsOn("ini::CIniCamDevice")) continue;
    standing.insert(d.name);
    EXPECT_TRUE(pinned.count(d.name)) << d.name << " stands on the skeleton or the INI class but has no pinned configuration";
  }
  // The skeleton's test drivers are not in the index; every other row is a driver of it.
  for (const std::string& name : pinned)
    EXPECT_TRUE(standing.count(name) || name.starts_with("rtsp_skeleton_test_cam")) << name << " is no indexed driver";
}

}  // namespace
