// itx_cam's UPnP search as the host loads it, against fake devices on the SSDP group inside a
// network namespace of the test's own: the two spellings of the maker taken as the whole text,
// others (another case, a longer text) left out, devices whose description cannot be read skipped,
// the answering address listed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class ItxSearch : public upnp_test::UpnpDevicesTest {
 protected:
  void SetUp() override {
    UpnpDevicesTest::SetUp();
    ASSERT_TRUE(lib.Load(host::BinFolder() + "itx_cam.so")) << lib.Error();
  }
  HRESULT Search(int* count, std::vector<upnp_test::Searched>* found) {
    auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    if (!create) return E_POINTER;
    std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
    const HRESULT hr = create->SearchIPCam(0, count);
    *found = upnp_test::SearchedByPort(*create, *count);
    EXPECT_EQ(create->Release(), 0u);
    return hr;
  }
  host::DriverLibrary lib;
};

TEST_F(ItxSearch, BothSpellingsAsTheWholeTextAtTheAnsweringAddress) {
  struct Case {
    const char* path;
    const char* manufacturer;
    const char* model;
    const char* url;
  };
  const Case devices[] = {
      {"/a.xml", "iTX", "IPC-100", "http://10.1.1.5:8080/"},  // another address named
      {"/b.xml", "ITX", "IPC-200", "http://127.0.0.1:81/"},
      {"/c.xml", "itx", "IPC-300", "http://127.0.0.1:82/"},       // another case
      {"/d.xml", "iTX Corp", "IPC-400", "http://127.0.0.1:83/"},  // a longer text
  };
  for (const Case& c : devices)
    AddDevice(c.path, Description(std::string("uuid:") + c.path, "F", c.manufacturer, "", c.model, "n", c.url));
  // Announced, but its description cannot be fetched.
  responder.AddAnswer("upnp:rootdevice", http.Url("/missing.xml"), "uuid:missing::upnp:rootdevice");
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(Search(&count, &found), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(found[0].model, "iTX - IPC-200");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 81);
  EXPECT_EQ(found[1].model, "iTX - IPC-100");
  EXPECT_EQ(found[1].address, "127.0.0.1");  // where it answered from
  EXPECT_EQ(found[1].port, 8080);
}

TEST_F(ItxSearch, FailsWhenNoDeviceAnswers) {
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(Search(&count, &found), E_FAIL);
  EXPECT_EQ(count, 0);
}

}  // namespace
