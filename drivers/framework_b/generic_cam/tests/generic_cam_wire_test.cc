// generic_cam as the host loads it: the brand of its INI file, the ONVIF identification, and the
// profile settings this build never changes.
#include <gtest/gtest.h>

#include <string>

#include "fake_onvif_device.h"
#include "generic_cam_device.h"
#include "host/stand_in_host.h"

namespace {

TEST(GenericCam, BrandIdentificationAndNoProfileSettings) {
  host::HostFolder folder;
  netdev_test::FakeOnvifDevice camera;
  netdev_test::FakeOnvifIdentity id;
  id.manufacturer = "Acme";
  id.model = "AV-100";
  camera.SetIdentity(id);
  auto* dev = new CGenericCam2014;
  dev->NonDelegatingAddRef();
  dev->SetDescriptionFiles(host::BinFolder() + "generic_cam.ini", host::BinFolder() + "none.inc");
  dev->BindSecurityAddOn("");
  EXPECT_EQ(dev->m_szBrandName, "Generic");
  std::string ip = "127.0.0.1", user = "admin", password = "secret";
  char model[128] = {}, mac[128] = {};
  // Every maker's ONVIF camera is taken, under the driver's brand.
  EXPECT_EQ(dev->GetIPCamModel(ip.data(), camera.Port(), user.data(), password.data(), model, mac), S_OK);
  EXPECT_STREQ(model, "Generic - AV-100");
  std::string text = "Generic - ONVIF";
  ASSERT_EQ(dev->InitProfileCtrl(0, ip.data(), camera.Port(), user.data(), password.data(), text.data()), S_OK);
  char settings[] = "Bitrate=512\r\n";
  EXPECT_EQ(dev->SetProfileSettings(0, settings), E_NOTIMPL);
  delete dev;
}

}  // namespace
