// Framework B's SOAP exchange against the fake ONVIF device: exact request bytes, the head scan
// and the "<?xml" rule, the single Basic resend, the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device_msgs.h"
#include "framework_b/onvif_device.h"
#include "fwb_test_util.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::SoapReply;
using netdev_test::SoapRequestRecord;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kBody = FakeOnvifDevice::Envelope(
    "<tds:GetDeviceInformationResponse><tds:Manufacturer>Big Co</tds:Manufacturer><tds:Model>X1</tds:Model>"
    "</tds:GetDeviceInformationResponse>");

class FwbSoap : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new fwb_test::OnvifDevice();
    device->BindSecurityAddOn("");
  }
  void TearDown() override { delete device; }
  std::string Send(const std::string& request = onvif::BuildGetDeviceInformationRequest()) {
    return device->SendSoapRequest("127.0.0.1", fake.Port(), "admin", "pa:ss", "onvif/device_service", request,
                                   "GetDeviceInfo", 1);
  }
  void ReplyRaw(std::string raw) {
    fake.On("GetDeviceInformation", [raw](const SoapRequestRecord&) {
      SoapReply r;
      r.raw = raw;
      return r;
    });
  }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  fwb::COnvifDevice* device = nullptr;
};

TEST_F(FwbSoap, ExactPostBytesWithoutTrailingLineBreaks) {
  const std::string request = onvif::BuildGetDeviceInformationRequest() + "\r\n\r\n";
  EXPECT_NE(Send(request).find("Acme Vision"), std::string::npos);
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string trimmed = request.substr(0, request.size() - 4);
  EXPECT_EQ(requests[0].raw,
            "POST /onvif/device_service HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/soap+xml; charset=utf-8\r\nConnection: Close\r\nCache-Control: no-cache\r\n"
            "Content-Length: " + std::to_string(trimmed.size() + 38) +
                "\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + trimmed);
}

TEST_F(FwbSoap, ReplyForms) {
  const std::string xml = kBody;  // starts with the declaration
  const std::string bare = kBody.substr(kBody.find('\n') + 1);
  auto head = [](const std::string& lengthLine) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n" + lengthLine + "\r\nConnection: close\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string raw;
    bool ok;
  } cases[] = {
      {"plain", head("Content-Length: " + std::to_string(xml.size())) + xml, true},
      {"lower-case l", head("Content-length: " + std::to_string(xml.size())) + xml, true},
      // Bytes before the declaration are skipped; length - 5 bytes are read after "<?xml".
      {"BOM", head("Content-Length: " + std::to_string(xml.size() + 3)) + "\xEF\xBB\xBF" + xml, true},
      {"no length", head("X-Other: 1") + xml, false},
      {"length 0", head("Content-Length: 0") + xml, false},
      {"over the cap", head("Content-Length: 999999999") + xml, false},
      {"no declaration", head("Content-Length: " + std::to_string(bare.size())) + bare, false},
      // "Content-Length:" ending past the first 255 bytes.
      {"256-byte head", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(256, 'a') + "\r\n" +
                            "Content-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml,
       false},
      {"upper-case LENGTH", head("CONTENT-LENGTH: " + std::to_string(xml.size())) + xml, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Clear();
    ReplyRaw(c.raw);
    const std::string reply = Send();
    if (c.ok) {
      EXPECT_TRUE(reply.starts_with("<?xml")) << reply;
      EXPECT_NE(reply.find("</SOAP-ENV:Envelope>"), std::string::npos) << reply;
      EXPECT_EQ(fake.RequestCount(), 1u);
    } else {
      EXPECT_EQ(reply, "");
      // The empty reply brings exactly one resend, with Basic authorization.
      auto requests = fake.Requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_FALSE(requests[0].HasHeader("Authorization"));
      EXPECT_EQ(requests[1].Header("Authorization"), "Basic YWRtaW46cGE6c3M=");
    }
  }
}

TEST_F(FwbSoap, NotAuthorizedBringsOneBasicResendWhateverItGives) {
  fake.On("GetDeviceInformation", [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:NotAuthorized"); });
  EXPECT_NE(Send().find("NotAuthorized"), std::string::npos);
  EXPECT_EQ(fake.RequestCount(), 2u);
}

TEST_F(FwbSoap, TooLongRequestIsNotSent) {
  EXPECT_EQ(Send(std::string(5u << 20, 'x')), "");
  EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(FwbSoap, LogEntryWithoutSecretsAndItsRotation) {
  fake.On("GetStreamUri", [](const SoapRequestRecord&) {
    return FakeOnvifDevice::Ok(
        "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://admin:secret@127.0.0.1:554/live</tt:Uri>"
        "</trt:MediaUri></trt:GetStreamUriResponse>");
  });
  const std::string log = folder.Path() + "onvif_cam.log";
  {
    std::ofstream big(log);
    big << std::string(2000001, 'z');
  }
  device->SetConnectInfo(4, "127.0.0.1", fake.Port(), "admin", "secret");
  device->m_bstrMediaPath = "onvif/media";
  std::string uri;
  ASSERT_EQ(device->GetStreamUri("Profile_1", "RTSP", &uri), 1);
  EXPECT_EQ(uri, "rtsp://127.0.0.1:554/live");
  struct stat st {};
  ASSERT_EQ(::stat((folder.Path() + "onvif_cam1.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2000001);
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadAll(log);
  EXPECT_TRUE(text.starts_with("<Message><Time>")) << text;
  EXPECT_NE(text.find("<CameraID>0</CameraID><IP>127.0.0.1</IP><Port>" + std::to_string(fake.Port()) +
                      "</Port><Request>GetStreamUri(Profile_1, RTSP)</Request><HttpCode>200</HttpCode><Response>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("rtsp://***@127.0.0.1:554/live"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(FwbSoap, SecurityAddOnPresentAbsentAndReturningNull) {
  ASSERT_TRUE(device->BindSecurityAddOn(host::BinFolder() + "onvif_cam_sec.so"));
  fake.RequireWsSecurity("admin", "pa:ss");
  EXPECT_NE(Send().find("Acme Vision"), std::string::npos);
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].wsSecurityValid);
  // No user: the add-on gives NULL and the request goes out unchanged (and is refused here).
  fake.Clear();
  const std::string request = onvif::BuildGetDeviceInformationRequest();
  device->SendSoapRequest("127.0.0.1", fake.Port(), "", "", "onvif/device_service", request, "GetDeviceInfo", 1);
  requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);  // the NotAuthorized fault brings the Basic resend
  EXPECT_FALSE(requests[0].hasWsSecurity);
  EXPECT_EQ(requests[0].body, std::string(onvif::kXmlDeclaration) + request);
  // Absent: nothing is added.
  device->BindSecurityAddOn("");
  fake.Clear();
  Send();
  EXPECT_FALSE(fake.Requests().at(0).hasWsSecurity);
}

}  // namespace
