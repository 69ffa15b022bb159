// compro_cam's UPnP search as the host loads it, against fake devices on the SSDP group inside a
// network namespace of the test's own: the maker word in any case, the model read after "Compro"
// in the model name, the presentation URL's port at the answering address, S_OK with no device.
#include <gtest/gtest.h>

#include <string>

#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class ComproSearch : public upnp_test::UpnpDevicesTest {
 protected:
  void SetUp() override {
    UpnpDevicesTest::SetUp();
    ASSERT_TRUE(lib.Load(host::BinFolder() + "compro_cam.so")) << lib.Error();
  }
  host::DriverLibrary lib;
};

TEST_F(ComproSearch, ListsTheMakersDevicesByTheWordAfterCompro) {
  struct Case {
    const char* path;
    const char* manufacturer;
    const char* modelName;
    const char* url;
  } devices[] = {
      {"/a.xml", "COMPRO Technology", "Compro IP540 Camera", "http://10.1.1.5:8080/"},
      {"/b.xml", "compro", "IP70", "http://127.0.0.1/index.html"},  // no "Compro " before the model
      {"/c.xml", "Other Maker", "Compro IP530", "http://127.0.0.1:82/"},
  };
  for (const Case& c : devices)
    AddDevice(c.path, Description(std::string("uuid:") + c.path, "F", c.manufacturer, "", c.modelName, "n", c.url));
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(upnp_test::SearchThroughDriver(lib, settingsFile, &count, &found), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(found[0].model, "COMPRO - ");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_EQ(found[1].model, "COMPRO - IP540");
  EXPECT_EQ(found[1].address, "127.0.0.1");
  EXPECT_EQ(found[1].port, 8080);
}

TEST_F(ComproSearch, NoDeviceAnswersSuccess) {
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(upnp_test::SearchThroughDriver(lib, settingsFile, &count, &found), S_OK);
  EXPECT_EQ(count, 0);
}

}  // namespace
