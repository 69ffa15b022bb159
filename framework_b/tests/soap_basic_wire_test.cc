// The SOAP exchange of the build without WS-Security: Basic on every request with its own header
// set, the request sent as given, one attempt.
#include <gtest/gtest.h>

#include <cstring>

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
  fwb_test::OnvifDevice device{builds::kFrameworkB2012};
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

// Identification in this build: one GetDeviceInformation with Basic of the given login,
// "Manufacturer - Model" cut to 63 characters; a fault or no answer fails with the buffer untouched.
TEST_F(FwbBasicSoap, CheckIPCamModelAsksOnceWithBasic) {
  netdev_test::FakeOnvifIdentity id;
  id.manufacturer = std::string(40, 'A');
  id.model = std::string(40, 'M');
  fake.SetIdentity(id);
  fake.RequireBasic("admin", "secret");
  char ip[] = "127.0.0.1", user[] = "admin", password[] = "secret";
  char model[80];
  std::memset(model, '#', sizeof model);
  ASSERT_EQ(device.CheckIPCamModel(ip, fake.Port(), user, password, model), S_OK);
  EXPECT_EQ(std::string(model), (id.manufacturer + " - " + id.model).substr(0, 63));
  EXPECT_EQ(model[64], '#');  // nothing written past the 64-byte field
  auto asked = fake.RequestsFor("GetDeviceInformation");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
  EXPECT_FALSE(asked[0].hasWsSecurity);

  fake.Clear();
  char wrong[] = "wrong";
  std::memset(model, '#', sizeof model);
  EXPECT_EQ(device.CheckIPCamModel(ip, fake.Port(), user, wrong, model), E_FAIL);
  EXPECT_EQ(model[0], '#');
  EXPECT_EQ(fake.RequestCount(), 1u);  // the refusal is not answered with a second request
}

}  // namespace
