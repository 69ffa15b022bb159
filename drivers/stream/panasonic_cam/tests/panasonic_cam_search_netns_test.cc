// panasonic_cam's UPnP search as the host loads it, against fake devices on the SSDP group inside a
// network namespace of the test's own: "panasonic" in any case, the model number for devices named
// only "Network Camera", the presentation URL's port at the answering address.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class PanasonicCamSearch : public upnp_test::UpnpDevicesTest {
 protected:
  void SetUp() override {
    UpnpDevicesTest::SetUp();
    ASSERT_TRUE(lib.Load(host::BinFolder() + "panasonic_cam.so")) << lib.Error();
  }
  HRESULT Search(int* count, std::vector<upnp_test::Searched>* found) {
    auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    if (!create) return E_POINTER;
    std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s",
                  settingsFile.c_str());
    const HRESULT hr = create->SearchIPCam(0, count);
    *found = upnp_test::SearchedByPort(*create, *count);
    EXPECT_EQ(create->Release(), 0u);
    return hr;
  }
  host::DriverLibrary lib;
};

TEST_F(PanasonicCamSearch, ListsPanasonicDevicesWithTheirModel) {
  struct Case {
    const char* path;
    const char* manufacturer;
    const char* modelName;
    const char* modelNumber;
    const char* url;
  };
  const Case devices[] = {
      {"/a.xml", "Panasonic System Networks", "BB-HCM735", "x",
       "http://10.1.1.5:8080/"},                                                   // another address named
      {"/b.xml", "PANASONIC", "Network Camera", "WV-NS202", "http://127.0.0.1/"},  // no port: 80
      {"/c.xml", "Other Maker", "BB-HCM735", "x", "http://127.0.0.1:82/"},
      {"/d.xml", "Panasonic", "BL-C30", "x", "rtsp://127.0.0.1:83/"},  // no http:// host
  };
  for (const Case& c : devices)
    AddDevice(c.path, Description(std::string("uuid:") + c.path, "F", c.manufacturer, "", c.modelName,
                                  c.modelNumber, c.url));
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(Search(&count, &found), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(found[0].model, "Panasonic - WV-NS202");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_EQ(found[1].model, "Panasonic - BB-HCM735");
  EXPECT_EQ(found[1].address, "127.0.0.1");  // where it answered from
  EXPECT_EQ(found[1].port, 8080);
}

TEST_F(PanasonicCamSearch, FailsWhenNoDeviceAnswers) {
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(Search(&count, &found), E_FAIL);
  EXPECT_EQ(count, 0);
}

}  // namespace
