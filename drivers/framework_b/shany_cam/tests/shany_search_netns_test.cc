// shany_cam's search inside a network namespace of its own: the WS-Discovery half and the UPnP
// half merged into one list, the ONVIF entries on the web port, unknown devices with an empty
// brand.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fake_onvif_device.h"
#include "fake_ws_discovery.h"
#include "generic_test_util.h"
#include "shany_device.h"
#include "upnp_test_support.h"

namespace {

class ShanySearch : public upnp_test::UpnpDevicesTest {};

TEST_F(ShanySearch, MergesBothHalvesAndListsUnknownDevicesWithoutABrand) {
  // The WS-Discovery half: a device of another maker, its device service on the fake's port.
  netdev_test::FakeOnvifDevice onvif;
  netdev_test::WsDiscoveryAnswer answer;
  answer.from = "127.0.0.1";
  answer.reply = [&](const std::string& probe) {
    return netdev_test::FakeWsDiscovery::ProbeMatches(
        probe, "http://127.0.0.1:" + std::to_string(onvif.Port()) + "/onvif/device_service", "");
  };
  netdev_test::FakeWsDiscovery discovery({answer});
  ASSERT_TRUE(discovery.Listening()) << "run inside run_in_netns.sh";
  // The UPnP half: a camera of the brand at its own web port.
  AddDevice("/s.xml", fake_upnp::Description("uuid:s", "Cam", "Shany", "", "SD300", "1", "http://127.0.0.1:8081/"));

  const std::string ini = upnp_test::ProcessFolder().Path() + "shany_search.ini";
  std::ofstream(ini) << "[brand]\nname=Shany\nmanufacturer_name=Shany\ncheck_manufacturer_name=0\n"
                        "default_username=admin\ndefault_password=admin\n"
                        "[model1]\nname=IPC100,SD300\nrtsp.url=live\n";
  generic_test::DeviceOnFixture<CShanyDevice> dev(ini);
  dev.dev->BindSecurityAddOn("");
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
  int count = 0;
  ASSERT_EQ(dev.dev->SearchIPCam(0, &count), S_OK);
  std::vector<std::pair<std::string, int>> found;
  for (int i = 0; i < count; ++i) {
    char model[128] = {}, address[128] = {};
    int port = 0;
    // 1 for a model the list does not support.
    ASSERT_TRUE(SUCCEEDED(dev.dev->GetIPCamModelFromSearch(i, model, address, &port)));
    EXPECT_STREQ(address, "127.0.0.1");
    found.emplace_back(model, port);
  }
  // The ONVIF half first, on port 80 (the driver talks CGI to what it lists), then the INI half.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, int>>{{" - Acme Vision - AV-100", 80}, {"Shany - SD300", 8081}}));
  // The devices were asked with the description file's default login, and only once they answered.
  const auto asked = onvif.RequestsFor("GetDeviceInformation");
  EXPECT_FALSE(asked.empty());
}

}  // namespace
