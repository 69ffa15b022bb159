// everfocus_cam's UPnP search as the host loads it, against fake devices on the SSDP group inside a
// network namespace of the test's own: the maker word as written, the model name (not the model
// number), the presentation URL's port at the answering address, long model names cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class EverFocusSearch : public upnp_test::UpnpDevicesTest {
 protected:
  void SetUp() override {
    UpnpDevicesTest::SetUp();
    ASSERT_TRUE(lib.Load(host::BinFolder() + "everfocus_cam.so")) << lib.Error();
  }
  // The driver's search: its result, the searched count and the list.
  HRESULT Search(int* count, std::vector<upnp_test::Searched>* found) {
    auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    if (!create) return E_POINTER;
    // The test's search record in place of devbase's shared one.
    std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
    const HRESULT hr = create->SearchIPCam(0, count);
    *found = upnp_test::SearchedByPort(*create, *count);
    EXPECT_EQ(create->Release(), 0u);
    return hr;
  }
  host::DriverLibrary lib;
};

TEST_F(EverFocusSearch, ListsTheMakersDevicesByModelNameAtTheirPort) {
  const std::string longName = "EAN-" + std::string(40, 'X');
  struct Case {
    const char* path;
    const char* manufacturer;
    std::string modelName;
    const char* url;
  };
  const Case devices[] = {
      {"/a.xml", "EverFocus Electronics Corp.", "EAN3300", "http://10.1.1.5:8080/"},  // another address named
      {"/b.xml", "EverFocus", longName, "http://127.0.0.1/"},                           // no port: 80
      {"/c.xml", "everfocus", "EAN2218", "http://127.0.0.1:81/"},                       // the word as written only
      {"/d.xml", "Other Maker", "EAN3300", "http://127.0.0.1:82/"},
      {"/e.xml", "EverFocus", "EZN268", "rtsp://127.0.0.1:83/"},                        // no http:// host
  };
  for (const Case& c : devices)
    AddDevice(c.path, Description(std::string("uuid:") + c.path, "F", c.manufacturer, "", c.modelName, "number-ignored",
                                  c.url));
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(Search(&count, &found), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_TRUE(SUCCEEDED(found[0].hr));
  EXPECT_EQ(found[0].model, "EverFocus - " + longName.substr(0, 31));
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_TRUE(SUCCEEDED(found[1].hr));
  EXPECT_EQ(found[1].model, "EverFocus - EAN3300");
  EXPECT_EQ(found[1].address, "127.0.0.1");  // where it answered from, not the address its URL names
  EXPECT_EQ(found[1].port, 8080);
}

TEST_F(EverFocusSearch, FailsWhenNoDeviceAnswers) {
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(Search(&count, &found), E_FAIL);
  EXPECT_EQ(count, 0);
  EXPECT_GT(responder.Searches(), 0);
}

}  // namespace
