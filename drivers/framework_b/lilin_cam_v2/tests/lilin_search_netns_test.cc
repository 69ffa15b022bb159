// lilin_cam_v2's search inside a network namespace of its own: of the UPnP devices only LILIN's
// are listed, as "lilin - <model>" with the model cut before its number, at the answering address
// and the port of the presentation URL.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <utility>
#include <vector>

#include "devbase/upnp_seeker.h"
#include "fake_upnp_device.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "lilin_device.h"

namespace {

TEST(LilinSearch, OnlyLilinDevicesAreListedWithTheirModelAndPort) {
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
  // The maker in any case, its URL naming another host (listed at the answering address, on the
  // URL's port); another maker's camera; a LILIN camera whose URL names no port.
  http.Serve("/l.xml", fake_upnp::Description("uuid:l", "Cam", "Merit LiLin Ent.", "", "IPR-1052", "1052",
                                              "http://10.0.0.5:8080/index.html"));
  http.Serve("/o.xml", fake_upnp::Description("uuid:o", "Cam", "Other Vision", "", "OV-1", "1",
                                              "http://127.0.0.1:8081/"));
  http.Serve("/p.xml", fake_upnp::Description("uuid:p", "Dome", "LILIN", "", "PIH-2622", "", "http://127.0.0.1"));
  responder.AddAnswer("upnp:rootdevice", http.Url("/l.xml"), "uuid:l::upnp:rootdevice");
  responder.AddAnswer("upnp:rootdevice", http.Url("/o.xml"), "uuid:o::upnp:rootdevice");
  responder.AddAnswer("upnp:rootdevice", http.Url("/p.xml"), "uuid:p::upnp:rootdevice");

  generic_test::DeviceOnFixture<CLilinDevice> dev(host::BinFolder() + "lilin_cam_v2.ini");
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s",
                (folder.Path() + "devbase_search.ini").c_str());
  // An earlier result is not kept.
  dev.dev->AddSearcheDevInfo("old - one", "127.0.0.9", 80);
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
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::pair<std::string, int>>{{"lilin - IPR", 8080}, {"lilin - PIH-2622", 80}}));
  CUPnPDeviceSeeker::SetTuning({});
}

}  // namespace
