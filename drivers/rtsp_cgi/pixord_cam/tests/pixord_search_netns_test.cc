// pixord_cam's UPnP search as the host loads it, against fake devices on the SSDP group inside a
// network namespace of the test's own: the maker word in any case, the model number (not the
// model name), the presentation URL's port at the answering address.
#include <gtest/gtest.h>

#include <string>

#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class PixordSearch : public upnp_test::UpnpDevicesTest {
 protected:
  void SetUp() override {
    UpnpDevicesTest::SetUp();
    ASSERT_TRUE(lib.Load(host::BinFolder() + "pixord_cam.so")) << lib.Error();
  }
  host::DriverLibrary lib;
};

TEST_F(PixordSearch, ListsTheMakersDevicesByModelNumber) {
  struct Case {
    const char* path;
    const char* manufacturer;
    const char* url;
  } devices[] = {
      {"/a.xml", "PiXORD Corporation", "http://10.1.1.5:8080/"},  // another address named: the answering one
      {"/b.xml", "pixord", "http://127.0.0.1/"},                  // no port: 80
      {"/c.xml", "Other Maker", "http://127.0.0.1:82/"},
  };
  for (const Case& c : devices)
    AddDevice(c.path, Description(std::string("uuid:") + c.path, "F", c.manufacturer, "", "name-ignored",
                                  std::string("P3") + (c.path + 1), c.url));
  int count = -1;
  std::vector<upnp_test::Searched> found;
  EXPECT_EQ(upnp_test::SearchThroughDriver(lib, settingsFile, &count, &found), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(found[0].model, "PIXORD - P3b.xml");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_EQ(found[1].model, "PIXORD - P3a.xml");
  EXPECT_EQ(found[1].address, "127.0.0.1");
  EXPECT_EQ(found[1].port, 8080);
}

}  // namespace
