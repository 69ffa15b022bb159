// asoni_cam_v3's search inside a network namespace of its own: of the devices the UPnP search
// finds only those that identify with the description file's default login stay, under the
// identified model text.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "asoni_device.h"
#include "devbase/upnp_seeker.h"
#include "fake_asoni_camera.h"
#include "fake_upnp_device.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"

namespace {

TEST(AsoniSearch, OnlyDevicesThatIdentifyStay) {
  host::HostFolder folder;
  fake_upnp::SsdpResponder responder;
  fake_upnp::DescriptionServer http;
  ASSERT_TRUE(responder.Running()) << "run inside run_in_netns.sh";
  CUPnPDeviceSeeker::Tuning t;
  t.find.search.mxSeconds = 1;
  t.find.search.windowMs = 500;
  t.find.fetchTimeoutMs = 2000;
  t.countSettleMs = 10;
  CUPnPDeviceSeeker::SetTuning(t);
  // One camera answers identification with the factory login; the other refuses that login.
  fakes::FakeAsoniCamera answering;
  fakes::AsoniCameraConfig locked;
  locked.password = "changed";
  fakes::FakeAsoniCamera refusing(locked);
  const std::string a = "http://127.0.0.1:" + std::to_string(answering.Port()) + "/";
  const std::string b = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/";
  http.Serve("/a.xml", fake_upnp::Description("uuid:a", "Cam", "Asoni", "", "CAM2M", "1", a));
  http.Serve("/b.xml", fake_upnp::Description("uuid:b", "Cam", "Asoni", "", "CAM1M", "1", b));
  responder.AddAnswer("upnp:rootdevice", http.Url("/a.xml"), "uuid:a::upnp:rootdevice");
  responder.AddAnswer("upnp:rootdevice", http.Url("/b.xml"), "uuid:b::upnp:rootdevice");

  generic_test::DeviceOnFixture<CAsoniDevice> dev(host::BinFolder() + "asoni_cam_v3.ini");
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s",
                (folder.Path() + "devbase_search.ini").c_str());
  int count = 0;
  ASSERT_EQ(dev.dev->SearchIPCam(0, &count), S_OK);
  std::vector<std::pair<std::string, int>> found;
  for (int i = 0; i < count; ++i) {
    char model[128] = {}, address[128] = {};
    int port = 0;
    ASSERT_TRUE(SUCCEEDED(dev.dev->GetIPCamModelFromSearch(i, model, address, &port)));
    EXPECT_STREQ(address, "127.0.0.1");
    found.emplace_back(model, port);
  }
  // Listed under what the camera itself says, not what its description says.
  EXPECT_EQ(found, (std::vector<std::pair<std::string, int>>{{"Asoni - CAM5M", answering.Port()}}));
  EXPECT_FALSE(refusing.Http().Requests().empty());
  CUPnPDeviceSeeker::SetTuning({});
}

}  // namespace
