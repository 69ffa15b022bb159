// wisenet_cam's UPnP search inside a network namespace of its own: the maker filter, the model
// from the model-number field, and host and port from the presentation URL.
#include <gtest/gtest.h>

#include <cstdio>

#include "devbase/upnp_seeker.h"
#include "fake_upnp_device.h"
#include "wisenet_test_util.h"

namespace {

TEST(WisenetSearch, ListsTheMakersCamerasWithThePresentationHostAndPort) {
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
  struct Dev {
    const char* path;
    const char* maker;
    const char* number;
    const char* presentation;
  } devs[] = {{"/a.xml", "Wisenet", "XNP-6320H", "http://10.0.0.5:8080/index.html"},
              {"/b.xml", "Wisenet", "XNV-6080", "http://10.0.0.6"},
              {"/c.xml", "Other Maker", "OM-1", "http://10.0.0.7/"}};
  for (const auto& d : devs) {
    http.Serve(d.path, fake_upnp::Description(std::string("uuid:") + d.number, "Cam", d.maker, "", "Name",
                                              d.number, d.presentation));
    responder.AddAnswer("upnp:rootdevice", http.Url(d.path), std::string("uuid:") + d.number + "::upnp:rootdevice");
  }
  wisenet_test::Device dev(wisenet_test::ShippedIni());
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s",
                (folder.Path() + "devbase_search.ini").c_str());
  // The base's UPnP records name the host a description came from (never an address a document
  // merely claims); the port is the presentation URL's, 80 when it names none.
  int count = 0;
  ASSERT_EQ(dev.dev->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  struct Want {
    const char* model;
    const char* host;
    int port;
  } wants[] = {{"Wisenet - XNP-6320H", "127.0.0.1", 8080}, {"Wisenet - XNV-6080", "127.0.0.1", 80}};
  for (int i = 0; i < 2; ++i) {
    char model[128] = {}, address[128] = {};
    int port = 0;
    ASSERT_EQ(dev.dev->GetIPCamModelFromSearch(i, model, address, &port), S_OK);
    EXPECT_STREQ(model, wants[i].model);
    EXPECT_STREQ(address, wants[i].host);
    EXPECT_EQ(port, wants[i].port);
  }
  CUPnPDeviceSeeker::SetTuning({});
}

}  // namespace
