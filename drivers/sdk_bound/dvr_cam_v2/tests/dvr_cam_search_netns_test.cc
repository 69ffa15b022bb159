// The recorder search inside a network namespace of the test's own, where the probe's fixed port
// 19117 may be bound: responders on 127.0.0.x answer the web server information (a port of -1
// counts as no answer), and local addresses outside 192.168.x.y give no candidate.
#include <gtest/gtest.h>

#include <cstring>

#include "driver_log.h"
#include "dvr_cam_device.h"
#include "host/stand_in_host.h"
#include "korvel_fake.h"

using Device = netdev::CDriverModule<dvr::CDvrCamDevice>;
using korvel_test::WebServerInfoResponder;

TEST(DvrSearchNetns, ProbesEveryCandidateOnceAndListsThoseNamingAWebPort) {
  host::HostFolder folder;
  WebServerInfoResponder found("127.0.0.2", 19117,
                               "{\"bEnableWebServer\":true,\"nWebServerPort\":8080,\"bHTTPS\":false,\"bIsSmartCam\":false}");
  WebServerInfoResponder refused("127.0.0.3", 19117,
                                 "{\"bEnableWebServer\":true,\"nWebServerPort\":-1,\"bHTTPS\":false,\"bIsSmartCam\":false}");
  WebServerInfoResponder other("127.0.0.5", 19117, "{\"somethingElse\":1}");
  ASSERT_TRUE(found.Listening() && refused.Listening() && other.Listening());
  auto* device = new Device();
  device->NonDelegatingAddRef();
  dvr::CDvrCamDevice::SetSearchCandidatesForTesting(
      [] { return std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}; });
  int count = -1;
  EXPECT_EQ(device->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 1);
  char model[128] = "", address[128] = "";
  int port = 0;
  EXPECT_EQ(device->GetIPCamModelFromSearch(0, model, address, &port), 0);
  EXPECT_STREQ(model, "KorvelCam - IPCam");
  EXPECT_STREQ(address, "127.0.0.2");
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(found.Requests(), 1);
  EXPECT_EQ(refused.Requests(), 1);
  EXPECT_EQ(other.Requests(), 1);

  // From the address table: a host whose only address is 10.0.0.5 finds nothing.
  dvr::CDvrCamDevice::SetSearchCandidatesForTesting(nullptr);
  dvr::CDvrCamDevice::SetAddressTableForTesting([] { return std::vector<std::string>{"10.0.0.5"}; });
  EXPECT_EQ(device->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
  dvr::CDvrCamDevice::SetAddressTableForTesting(nullptr);
  device->NonDelegatingRelease();
}

TEST(DvrSearchNetns, ACgiProbeFollowsAFailedEventPortProbe) {
  host::HostFolder folder;
  auto* device = new Device();
  device->NonDelegatingAddRef();
  korvel_test::KorvelRecorder recorder({});  // on 127.0.0.1, no web server information answer
  dvr::DriverSettings s;
  s.searchByCgi = 1;
  s.httpMode = 0;
  s.httpPorts = {1, recorder.HttpPort()};
  dvr::SetDriverSettingsForTesting(s, folder.Path());
  dvr::CDvrCamDevice::SetSearchCandidatesForTesting([] { return std::vector<std::string>{"127.0.0.1"}; });
  int count = -1;
  EXPECT_EQ(device->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 1);
  char model[128] = "", address[128] = "";
  int port = 0;
  device->GetIPCamModelFromSearch(0, model, address, &port);
  EXPECT_EQ(port, recorder.HttpPort());
  EXPECT_TRUE(recorder.HttpsRequests().empty());
  dvr::CDvrCamDevice::SetSearchCandidatesForTesting(nullptr);
  dvr::SetDriverSettingsForTesting({}, folder.Path());
  device->NonDelegatingRelease();
}
