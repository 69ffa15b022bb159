// The FlexWATCH UPnP search against fake devices on the SSDP group, inside a network namespace of
// the test's own: only the maker's FlexWATCH devices are listed, labelled by their friendly name.
#include <gtest/gtest.h>

#include <cstdio>

#include "fake_upnp_device.h"
#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

// Short search times and a search record of the test's own, as the base's search tests use.
class FlexWatchSearch : public upnp_test::UpnpTest {};

TEST_F(FlexWatchSearch, ListsOnlyFlexWatchDevicesOfTheMaker) {
  fake_upnp::SsdpResponder responder;
  fake_upnp::DescriptionServer http;
  ASSERT_TRUE(responder.Running()) << "run inside run_in_netns.sh";
  auto add = [&](const std::string& path, const std::string& body) {
    http.Serve(path, body);
    responder.AddAnswer("upnp:rootdevice", http.Url(path), "uuid:" + path + "::upnp:rootdevice");
  };
  add("/fw.xml", Description("uuid:fw", "FW-1200 Lobby (10.0.0.5)", "Seyeon Tech Co., Ltd.", "http://maker/",
                             "FlexWATCH FW-1200", "1200", "http://127.0.0.1:8080/"));
  add("/other.xml", Description("uuid:other", "Gate", "Seyeon Tech Co., Ltd.", "http://maker/", "Recorder R1", "1",
                                "http://127.0.0.1:8081/"));
  add("/foreign.xml", Description("uuid:foreign", "Hall", "Example Vision", "http://example/", "FlexWATCH FW-1100",
                                  "1", "http://127.0.0.1:8082/"));

  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "flexwatch_cam.so")) << lib.Error();
  auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(create, nullptr);
  // The test's search record in place of devbase's shared one.
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
  int count = -1;
  EXPECT_EQ(create->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  char model[128] = "", address[128] = "";
  int port = 0;
  create->GetIPCamModelFromSearch(0, model, address, &port);
  EXPECT_STREQ(model, "FlexWATCH - FW-1200 Lobby ");
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(create->Release(), 0u);
}

}  // namespace
