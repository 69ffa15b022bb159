// avtech_cam's search inside a network namespace of its own: UPnP finds the cameras, entries of the
// brand are relabelled, and each is identified before it is listed.
#include <gtest/gtest.h>

#include <cstdio>

#include "avtech_device.h"
#include "devbase/upnp_seeker.h"
#include "fake_avtech_camera.h"
#include "fake_upnp_device.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"

namespace {

TEST(AvtechSearch, RelabelsTheBrandsEntriesAndListsWhatIdentificationFinds) {
  host::HostFolder folder;
  fake_upnp::SsdpResponder responder;
  fake_upnp::DescriptionServer http;
  ASSERT_TRUE(responder.Running()) << "run inside run_in_netns.sh";
  fakes::FakeAvtechCamera cam;  // answers identification at its port
  CUPnPDeviceSeeker::Tuning t;
  t.find.search.mxSeconds = 1;
  t.find.search.windowMs = 500;
  t.find.fetchTimeoutMs = 2000;
  t.countSettleMs = 10;
  CUPnPDeviceSeeker::SetTuning(t);
  // Port 9 has no listener in the namespace: identification fails there at once.
  const std::string identified = "http://127.0.0.1:" + std::to_string(cam.Port()) + "/";
  struct Dev {
    const char* path;
    const char* maker;
    const char* model;
    std::string presentation;
  } devs[] = {{"/a.xml", "AVTECH", "IP CAMERA (Fixed) AV123-B", "http://127.0.0.1:9/"},
              {"/b.xml", "AVTECH", "AVM561", identified}};
  for (const auto& d : devs) {
    http.Serve(d.path, fake_upnp::Description(std::string("uuid:") + d.path, "Cam", d.maker, "", d.model, "1",
                                              d.presentation));
    responder.AddAnswer("upnp:rootdevice", http.Url(d.path), std::string("uuid:") + d.path + "::upnp:rootdevice");
  }
  generic_test::DeviceOnFixture<CAvtechDevice> dev(host::BinFolder() + "avtech_cam.ini");
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s",
                (folder.Path() + "devbase_search.ini").c_str());
  int count = 0;
  ASSERT_EQ(dev.dev->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  std::vector<std::pair<std::string, int>> found;
  for (int i = 0; i < count; ++i) {
    char model[128] = {}, address[128] = {};
    int port = 0;
    ASSERT_EQ(dev.dev->GetIPCamModelFromSearch(i, model, address, &port), S_OK);
    EXPECT_STREQ(address, "127.0.0.1");
    found.emplace_back(model, port);
  }
  // The first is not identified: brand and the relabelled model. The second is what the camera
  // itself says (the factory login of the description file was used).
  EXPECT_EQ(found, (std::vector<std::pair<std::string, int>>{{"AVTECH - AV123", 9},
                                                              {"AVTECH - AVM521", cam.Port()}}));
  EXPECT_FALSE(cam.AnsweredContaining("Machine.cgi").empty());
  CUPnPDeviceSeeker::SetTuning({});
}

}  // namespace
