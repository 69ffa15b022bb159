// Framework B's INI search over the base's UPnP seeker against fake devices on the SSDP group,
// inside a network namespace of the test's own: the manufacturer filter with its alias, the
// white brand, the model property, presentation URLs with and without a port.
#include <gtest/gtest.h>

#include "fake_upnp_device.h"
#include "framework_b/generic_device.h"
#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class FwbGenericSearch : public upnp_test::UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    ASSERT_TRUE(responder.Running()) << "run inside run_in_netns.sh";
    ASSERT_TRUE(http.Running());
  }
  void AddDevice(const std::string& path, const std::string& body) {
    http.Serve(path, body);
    responder.AddAnswer("upnp:rootdevice", http.Url(path), "uuid:" + path + "::upnp:rootdevice");
  }
  fake_upnp::SsdpResponder responder;
  fake_upnp::DescriptionServer http;
};

TEST_F(FwbGenericSearch, ListsTheMakersModelsAtTheirPresentationAddress) {
  // manufacturer, model number (the property the description file names), presentation URL
  AddDevice("/a.xml", Description("uuid:a", "A", "OEMCAM", "", "ignored", "XC-500", "http://127.0.0.1:8080/"));
  AddDevice("/b.xml", Description("uuid:b", "B", "Other Maker", "", "XC-500", "XC-500", "http://127.0.0.1:81/"));
  AddDevice("/c.xml", Description("uuid:c", "C", "Acme Cams", "", "x", "ZZ-1", "http://127.0.0.1/index.html"));
  AddDevice("/d.xml", Description("uuid:d", "D", "Acme", "", "x", "QQ-9", "http://127.0.0.1:82/"));
  auto* dev = new fwb::CGenericCamDevice;
  dev->NonDelegatingAddRef();
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
  dev->SetDescriptionFiles(std::string(NETDEV_SOURCE_DIR) + "/framework_b/tests/testdata/generic/features.ini",
                           "none.inc");
  int count = -1;
  ASSERT_EQ(dev->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  struct Found {
    std::string model, address;
    int port;
  };
  std::vector<Found> found;
  for (int i = 0; i < count; ++i) {
    char model[128] = {}, address[128] = {};
    int port = 0;
    ASSERT_EQ(dev->GetIPCamModelFromSearch(i, model, address, &port), S_OK);
    found.push_back({model, address, port});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.port < b.port; });
  // "Other Maker" holds no "acme"; QQ-9 matches no model section of the white brand.
  EXPECT_EQ(found[0].model, "Acme - ZZ-1");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_EQ(found[1].model, "Acme - XC-5");
  EXPECT_EQ(found[1].port, 8080);
  delete dev;
}

}  // namespace
