// A feature whose method reads "ONVIF" goes to COnvifDevice's code: identification against the
// fake ONVIF device, with no CGI request.
#include <gtest/gtest.h>

#include "fake_onvif_device.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"

using generic_test::DeviceOnFixture;
using generic_test::Fixture;

namespace {

TEST(GenericOnvifRoute, DetectMethodOnvifIdentifiesOverSoap) {
  host::HostFolder folder;
  netdev_test::FakeOnvifDevice onvif;
  DeviceOnFixture<CGenericCamDevice> f(Fixture("onvif_route.ini"));
  char model[64] = {}, mac[18] = {};
  std::string ip = "127.0.0.1", user = "admin", password = "pw";
  ASSERT_EQ(f.dev->GetIPCamModel(ip.data(), onvif.Port(), user.data(), password.data(), model, mac), S_OK);
  EXPECT_STREQ(model, "Acme - AV-100");
  EXPECT_STREQ(mac, "00-1A-2B-3C-4D-5E");
  EXPECT_FALSE(onvif.RequestsFor("GetDeviceInformation").empty());
  // The model's stream is ONVIF: the model is listed bare.
  char text[128] = {};
  ASSERT_EQ(f.dev->GetSupportedIPCamModel(0, text), S_OK);
  EXPECT_STREQ(text, "Acme - AV-100");
}

TEST(GenericOnvifRoute, ForeignManufacturerOverOnvifIsRefused) {
  host::HostFolder folder;
  netdev_test::FakeOnvifDevice onvif;
  netdev_test::FakeOnvifIdentity id;
  id.manufacturer = "Other Maker";
  onvif.SetIdentity(id);
  DeviceOnFixture<CGenericCamDevice> f(Fixture("onvif_route.ini"));
  char model[64] = {}, mac[18] = {};
  std::string ip = "127.0.0.1", user = "admin", password = "pw";
  EXPECT_EQ(f.dev->GetIPCamModel(ip.data(), onvif.Port(), user.data(), password.data(), model, mac), E_FAIL);
  EXPECT_STREQ(model, "Acme - AV-100");
}

}  // namespace
