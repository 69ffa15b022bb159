// asoni_cam_v3's search inside a network namespace of its own: of the devices the UPnP search
// finds only those that identify with the description file's default login stay, under the
// identified model text.
#include <gtest/gtest.h>

#include <string>

#include "asoni_device.h"
#include "fake_asoni_camera.h"
#include "generic_test_util.h"
#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class AsoniSearch : public upnp_test::UpnpDevicesTest {};

TEST_F(AsoniSearch, OnlyDevicesThatIdentifyStay) {
  // One camera answers identification with the factory login; the other refuses that login.
  fakes::FakeAsoniCamera answering;
  fakes::AsoniCameraConfig locked;
  locked.password = "changed";
  fakes::FakeAsoniCamera refusing(locked);
  const std::string a = "http://127.0.0.1:" + std::to_string(answering.Port()) + "/";
  const std::string b = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
  AddDevice("/a.xml", Description("uuid:a", "Cam", "Asoni", "", "CAM2M", "1", a));
  AddDevice("/b.xml", Description("uuid:b", "Cam", "Asoni", "", "CAM1M", "1", b));

  generic_test::DeviceOnFixture<CAsoniDevice> dev(host::BinFolder() + "asoni_cam_v3.ini");
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
  int count = 0;
  ASSERT_EQ(dev.dev->SearchIPCam(0, &count), S_OK);
  const auto found = upnp_test::SearchedByPort(*dev.dev, count);
  // Listed under what the camera itself says, not what its description says.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(SUCCEEDED(found[0].hr));
  EXPECT_EQ(found[0].model, "Asoni - CAM5M");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, answering.Port());
  EXPECT_FALSE(refusing.Http().Requests().empty());
}

}  // namespace
