// onvif_cam's WS-Discovery search inside a network namespace: the host's search time gives the
// number of probes, makers listed in onvif_cam.ini are not asked for device information, and the
// aliases apply only under the manufacturer check.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fake_onvif_device.h"
#include "fake_ws_discovery.h"
#include "host/stand_in_host.h"
#include "onvif_cam_device.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeWsDiscovery;
using netdev_test::WsDiscoveryAnswer;

class OnvifCamSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new onvifcam::COnvifDevice();
    device->BindSecurityAddOn("");
    device->SetDiscoveryTiming(0, 50);
    WriteIni("[brand]\nname=ONVIF\n", "");
  }
  void TearDown() override { delete device; }
  void WriteIni(const std::string& plugin, const std::string& onvif) {
    std::ofstream(folder.Path() + "plugin.ini") << plugin;
    device->SetIniPath(folder.Path() + "plugin.ini");
    std::ofstream(folder.Path() + "onvif_cam.ini") << onvif;
    device->SetOnvifIniPath(folder.Path() + "onvif_cam.ini");
  }
  std::vector<CSearchedIPCamDevInfo::Entry> Search(int option) {
    int count = -1;
    EXPECT_EQ(device->SearchIPCam(option, &count), S_OK);
    std::vector<CSearchedIPCamDevInfo::Entry> out;
    for (int i = 0; i < count; ++i) out.push_back(*device->m_SearchedDevList.At(i));
    return out;
  }
  FakeWsDiscovery Responder(const std::string& scopes) {
    const int port = fake.Port();
    WsDiscoveryAnswer a;
    a.reply = [port, scopes](const std::string& probe) {
      return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service",
                                           scopes);
    };
    return FakeWsDiscovery({a});
  }
  host::HostFolder folder;
  FakeOnvifDevice fake;
  onvifcam::COnvifDevice* device = nullptr;
};

TEST_F(OnvifCamSearch, SearchTimeGivesTheProbesAndDefaultLoginIsUsed) {
  auto responder = Responder("onvif://www.onvif.org/hardware/AV-100 onvif://www.onvif.org/name/Acme");
  ASSERT_TRUE(responder.Listening());
  WriteIni("[brand]\nname=ONVIF\ndefault_username=viewer\ndefault_password=factory\n", "");
  fake.RequireBasic("viewer", "factory");
  auto found = Search(2500);
  EXPECT_EQ(responder.Probes().size(), 2u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Acme Vision - AV-100");
  auto asked = fake.RequestsFor("GetDeviceInformation");
  ASSERT_EQ(asked.size(), 2u);  // the challenge and its answer
  EXPECT_EQ(asked[1].Header("Authorization"), "Basic dmlld2VyOmZhY3Rvcnk=");
}

TEST_F(OnvifCamSearch, NoSearchTimeSendsNothing) {
  auto responder = Responder("");
  EXPECT_TRUE(Search(0).empty());
  EXPECT_TRUE(Search(999).empty());
  EXPECT_TRUE(responder.Probes().empty());
}

TEST_F(OnvifCamSearch, ExcludedMakersAreNotAsked) {
  auto responder = Responder("onvif://www.onvif.org/hardware/DS-2CD onvif://www.onvif.org/name/HIKVISION%20Cam");
  // The shipped default excludes Hikvision.
  WriteIni("[brand]\nname=ONVIF\n", "[brand]\n");
  auto found = Search(1000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "HIKVISION Cam - DS-2CD");
  EXPECT_EQ(fake.RequestCount(), 0u);
  // Another list: the device is asked again.
  WriteIni("[brand]\nname=ONVIF\n", "[brand]\nexclude_device_from_request_on_search=Axis,Bosch\n");
  found = Search(1000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Acme Vision - AV-100");
  EXPECT_EQ(fake.RequestsFor("GetDeviceInformation").size(), 1u);
  // An empty value (an empty entry) matches every maker.
  fake.Clear();
  WriteIni("[brand]\nname=ONVIF\n", "[brand]\nexclude_device_from_request_on_search=\n");
  Search(1000);
  EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(OnvifCamSearch, AliasesOnlyUnderTheManufacturerCheck) {
  auto responder = Responder("");
  WriteIni("[brand]\nname=Brand\ncheck_manufacturer_name=0\nmanufacturer_name=acme\n[brand_alias]\nAcme Vision=Alias\n",
           "[brand]\nexclude_device_from_request_on_search=None\n");
  auto found = Search(1000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Acme Vision - AV-100");
  WriteIni("[brand]\nname=Brand\nmanufacturer_name=acme\n[model_alias]\nAV-100=AV-1\n",
           "[brand]\nexclude_device_from_request_on_search=None\n");
  found = Search(1000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Brand - AV-1");
}

TEST(OnvifCamExclusion, EntryTable) {
  host::HostFolder folder;
  onvifcam::COnvifDevice device;
  struct Case {
    const char* list;  // nullptr: key absent
    const char* maker;
    bool excluded;
  } cases[] = {{nullptr, "Hikvision", true},   {nullptr, "HIKVISION Digital", true}, {nullptr, "Hik", false},
               {"Axis,Bosch", "bosch security", true}, {"Axis,Bosch", "Acme", false}, {"", "Acme", true},
               {"Axis,,Bosch", "Acme", true},  {"Axis,", "Acme", true}};
  for (const Case& c : cases) {
    std::ofstream(folder.Path() + "o.ini") << "[brand]\n"
                                           << (c.list ? std::string("exclude_device_from_request_on_search=") + c.list
                                                      : std::string())
                                           << "\n";
    device.SetOnvifIniPath(folder.Path() + "o.ini");
    EXPECT_EQ(device.IsDeviceExcludedFromSearchRequest(c.maker), c.excluded) << (c.list ? c.list : "-") << c.maker;
  }
}

// On a machine with two networks besides loopback, every probe goes out of both links and of
// loopback: a device on either network, and a camera or simulator on this machine, is found.
using OnvifCamSearchLinks = OnvifCamSearch;

TEST_F(OnvifCamSearchLinks, EveryLinkAndLoopbackAreProbed) {
  auto onLoopback = FakeWsDiscovery::DeviceOn("127.0.0.1", fake.Port());
  const auto onLinks = FakeWsDiscovery::DevicesOnNetnsLinks();
  ASSERT_EQ(onLinks.size(), 2u);
  WriteIni("[brand]\nname=ONVIF\n", "[brand]\nexclude_device_from_request_on_search=None\n");
  std::vector<std::string> addresses;
  for (const auto& entry : Search(2000)) addresses.push_back(entry.address);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.77.1.1", "10.77.2.1", "127.0.0.1"}));
  for (const auto& responder : onLinks) EXPECT_EQ(responder->Probes().size(), 2u);
  EXPECT_EQ(onLoopback->Probes().size(), 2u);
}

}  // namespace
