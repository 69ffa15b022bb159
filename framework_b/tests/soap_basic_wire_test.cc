// The SOAP exchange of the build without WS-Security: Basic on every request with its own header
// set, the request sent as given, one attempt.
#include <gtest/gtest.h>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device_msgs.h"
#include "framework_b/onvif_device.h"
#include "fwb_test_util.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::SoapRequestRecord;

class FwbBasicSoap : public ::testing::Test {
 protected:
  std::string Send(const std::string& request, const char* user, const char* password) {
    return device.SendSoapRequest("127.0.0.1", fake.Port(), user, password, "onvif/device_service", request,
                                  "GetDeviceInfo", 1);
  }
  host::HostFolder folder;
  FakeOnvifDevice fake;
  fwb_test::OnvifDevice device{fwb::BuildOptions::For(fwb::Build::k2012)};
};

TEST_F(FwbBasicSoap, ExactHeaderBytes) {
  struct Case {
    const char* user;
    const char* password;
    std::string tail;
    const char* base64;
  } cases[] = {
      {"admin", "pa:ss", "", "YWRtaW46cGE6c3M="},
      {"", "", "", "Og=="},  // empty credentials still send Basic: the Base64 of ":"
      {"admin", "pa:ss", "\r\n", "YWRtaW46cGE6c3M="},  // the line end is sent and counted
  };
  for (const Case& c : cases) {
    fake.Clear();
    const std::string request = onvif::BuildGetDeviceInformationRequest() + c.tail;
    EXPECT_NE(Send(request, c.user, c.password).find("Acme Vision"), std::string::npos);
    auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw,
              "POST /onvif/device_service HTTP/1.1\r\nHost: 127.0.0.1\r\n"
              "Content-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
                  std::to_string(request.size() + 38) + "\r\nAuthorization: Basic " + c.base64 +
                  "\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + request);
  }
}

TEST_F(FwbBasicSoap, NotAuthorizedIsNotSentAgain) {
  fake.On("GetDeviceInformation", [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:NotAuthorized"); });
  EXPECT_NE(Send(onvif::BuildGetDeviceInformationRequest(), "admin", "x").find("NotAuthorized"), std::string::npos);
  EXPECT_EQ(fake.RequestCount(), 1u);
}

}  // namespace
