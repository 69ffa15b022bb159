// The SOAP transport against the fake ONVIF device: exact request bytes, reply forms, the single
// Basic resend, the WS-Security add-on, the request log and refused paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device.h"
#include "framework_a/onvif_device_msgs.h"
#include "framework_a/onvif_xml.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::SoapReply;
using netdev_test::SoapRequestRecord;

// Each test sends SOAP requests through a real COnvifDevice to a fake device on the loopback
// address, then compares what the fake recorded with what the caller got back. The fixture gives
// every test its own log folder, fake and device with no add-on bound, so a request carries a
// WS-Security token only after the test binds one. An empty or unusable reply and a NotAuthorized
// fault lead to one further attempt with Basic authorization, which is why many tests count
// requests. ReadAll fetches the request log and gives an empty string if the file cannot be
// opened.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folder and the fake are members, so both exist before SetUp makes the device and are still
// there when TearDown deletes it. The device never outlives the server it talks to or the folder
// it logs into.
class OnvifTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new COnvifDevice();
    device->BindSecurityAddOn("");  // each test binds the add-on when it wants it
  }
  void TearDown() override { delete device; }
  // The password holds a colon, the character that also separates user and password in Basic
  // credentials and in an RTSP URL. The label stays GetDeviceInfo whatever request is passed; it
  // only names the exchange in the log, while the fake picks its answer by the operation in the
  // body.
  std::string Send(const char* path, const std::string& request, int useSecurity = 1) {
    return device->SendSoapRequest("127.0.0.1", fake.Port(), "admin", "pa:ss", path, request, "GetDeviceInfo",
                                   useSecurity, 0);
  }
  std::string AddOnPath() { return host::BinFolder() + "onvif_cam_sec.so"; }

  host::HostFolder folder;  // the request log goes here
  FakeOnvifDevice fake;
  COnvifDevice* device = nullptr;
};

TEST_F(OnvifTransport, ExactPostBytes) {
  const std::string request = onvif::BuildGetDeviceInformationRequest() + "\r\n";
  const std::string reply = Send("onvif/device_service", request);
  EXPECT_NE(reply.find("<tds:Manufacturer>Acme Vision</tds:Manufacturer>"), std::string::npos) << reply;
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // This comparison ties the wire to the builder only; the literal text further down pins the
  // header order and spelling, which a change in the builder would otherwise carry along
  // unnoticed.
  EXPECT_EQ(requests[0].raw, onvif::BuildSoapPost("onvif/device_service", "127.0.0.1", request, ""));
  // 38 is the length of the XML declaration the transport puts before the envelope. A 300-byte
  // request ending in CR LF is thus announced as 38 + 300 - 2 = 336 bytes.
  const std::string length = std::to_string(38 + request.size() - 2);  // the trailing CR LF is cut
  EXPECT_TRUE(requests[0].raw.starts_with(
      "POST /onvif/device_service HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/soap+xml; charset=utf-8\r\nConnection: Close\r\nCache-Control: no-cache\r\n"
      "Content-Length: " + length + "\r\n\r\n<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope"))
      << requests[0].raw;
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
}

TEST_F(OnvifTransport, ReplyForms) {
  const std::string body = FakeOnvifDevice::Envelope("<tds:GetDeviceInformationResponse><tds:Model>M</tds:Model>"
                                                     "</tds:GetDeviceInformationResponse>");
  // usable says whether the caller gets a body it can parse. It also fixes the expected number of
  // requests, as the fake gives the same answer to the resend.
  struct Case {
    const char* name;
    SoapReply reply;
    bool usable;
  };
  SoapReply lower;
  lower.body = body;
  lower.lengthName = "content-length";
  SoapReply chunked;
  chunked.body = body;
  chunked.chunked = true;
  SoapReply leadingBlanks;
  leadingBlanks.body = "\r\n  " + body;
  // The body is complete here, yet without a length or chunked coding the transport gives the
  // caller nothing.
  SoapReply noLength;
  noLength.body = body;
  noLength.withLength = false;
  // Only four bytes follow the announced 999999999, so the reply has to be refused by its length
  // and not by what arrives.
  SoapReply oversized;
  oversized.raw = "HTTP/1.1 200 OK\r\nContent-Length: 999999999\r\n\r\n<a/>";
  SoapReply shortBody;
  shortBody.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n<";
  Case cases[] = {{"lower-case content-length", lower, true},
                  {"chunked", chunked, true},
                  {"blanks before the markup", leadingBlanks, true},
                  {"no length", noLength, false},
                  {"length over the cap", oversized, false},
                  {"length 1", shortBody, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.Clear();
    // The handler holds a reference to the row. That is enough because the array outlives the
    // exchange and the next round installs its own handler.
    fake.On("GetDeviceInformation", [&](const SoapRequestRecord&) { return c.reply; });
    _tagONVIF_DEVICE_INFO info{};
    const std::string reply = Send("onvif/device_service", onvif::BuildGetDeviceInformationRequest());
    EXPECT_EQ(onvif::ParseGetDeviceInformationResponse(reply, &info), c.usable ? 1 : 0);
    // An unusable (empty) reply is sent once more with Basic authorization, never more.
    EXPECT_EQ(fake.RequestCount(), c.usable ? 1u : 2u);
  }
}

TEST_F(OnvifTransport, NotAuthorizedFaultGivesOneBasicResend) {
  // The fake takes either a token or Basic. With no add-on bound the first request has neither, so
  // it is the fault that brings on the second.
  fake.RequireWsSecurity("admin", "pa:ss", /*alsoBasic=*/true);
  const std::string reply = Send("onvif/device_service", onvif::BuildGetDeviceInformationRequest());
  EXPECT_NE(reply.find("Acme Vision"), std::string::npos);
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic YWRtaW46cGE6c3M=");  // admin:pa:ss
  // The resend differs in its header only; the envelope goes out again unchanged.
  EXPECT_EQ(requests[1].body, requests[0].body);
}

TEST_F(OnvifTransport, SecondFaultIsReturnedWithoutThirdAttempt) {
  // Every request is refused here, the Basic one too. The caller then receives the text of the
  // last fault instead of an empty string, so it can still tell a refusal from a dead connection.
  fake.On("GetDeviceInformation", [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:NotAuthorized"); });
  const std::string reply = Send("onvif/device_service", onvif::BuildGetDeviceInformationRequest());
  EXPECT_NE(reply.find("NotAuthorized"), std::string::npos);
  EXPECT_EQ(onvif::IsSoapResponseOk(reply), 0);
  EXPECT_EQ(fake.RequestCount(), 2u);
}

TEST_F(OnvifTransport, EmptyReplyGivesOneBasicResend) {
  // Nothing in this reply names a fault, so the missing body alone must be enough to start the
  // resend.
  fake.RequireBasic("admin", "pa:ss");  // a 401 without body
  const std::string reply = Send("onvif/device_service", onvif::BuildGetDeviceInformationRequest());
  EXPECT_NE(reply.find("Acme Vision"), std::string::npos);
  EXPECT_EQ(fake.RequestCount(), 2u);
}

TEST_F(OnvifTransport, UnreachableDeviceCostsTwoAttempts) {
  // The port comes from a fake that is destroyed before the call, which leaves a number that was
  // just in use but has no listener any more.
  int port = 0;
  {
    FakeOnvifDevice gone;
    port = gone.Port();
  }
  EXPECT_EQ(device->SendSoapRequest("127.0.0.1", port, "a", "b", "onvif/device_service", "<x/>", "L", 0, 0), "");
  const std::string log = ReadAll(folder.Path() + "onvif_cam.log");
  // The text from the last HttpCode to the end of the log is compared, so this also proves that
  // nothing follows the closing tag. Code 0 stands for an exchange that got no HTTP status.
  EXPECT_EQ(log.substr(log.rfind("<HttpCode>")), "<HttpCode>0</HttpCode><Response></Response></Message>");
  size_t records = 0;
  // Each attempt writes its own record, the failed first one included. The search resumes one
  // character on, or it would find the same tag for ever.
  for (size_t at = log.find("<Message>"); at != std::string::npos; at = log.find("<Message>", at + 1)) ++records;
  EXPECT_EQ(records, 2u);
}

TEST_F(OnvifTransport, UsernameTokenOfTheAddOnIsAccepted) {
  ASSERT_TRUE(device->BindSecurityAddOn(AddOnPath())) << AddOnPath();
  fake.RequireWsSecurity("admin", "pa:ss");
  // The clock stands still, so the token carries the reading itself.
  device->SetDeviceClockSourcesForTesting({[]() -> int64_t { return 1000; }, nullptr});
  // The third field of SYSTEMTIME is the day of the week, so 5, 5, 17 reads as May, Friday, the
  // 17th. With 8, 30, 15 behind it the token must say 2024-05-17T08:30:15Z.
  device->SetDeviceTime(SYSTEMTIME{2024, 5, 5, 17, 8, 30, 15, 0});
  const std::string reply = Send("onvif/device_service", onvif::BuildGetDeviceInformationRequest());
  EXPECT_NE(reply.find("Acme Vision"), std::string::npos);
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].wsSecurityValid);
  EXPECT_EQ(requests[0].wsUser, "admin");
  EXPECT_NE(requests[0].body.find("<wsu:Created>2024-05-17T08:30:15Z</wsu:Created>"), std::string::npos);
  EXPECT_EQ(requests[0].operation, "GetDeviceInformation");
  // Unsigned requests (the device time) carry no token.
  fake.Clear();
  Send("onvif/device_service", onvif::BuildGetSystemDateAndTimeRequest(), 0);
  ASSERT_EQ(fake.RequestCount(), 1u);
  EXPECT_FALSE(fake.Requests()[0].hasWsSecurity);
  // A wrong password fails the token; the Basic resend follows once.
  fake.Clear();
  // The fake was told to accept tokens only, so the Basic attempt fails as well and the count
  // shows that it is not followed by a third.
  device->SendSoapRequest("127.0.0.1", fake.Port(), "admin", "wrong", "onvif/device_service",
                          onvif::BuildGetDeviceInformationRequest(), "GetDeviceInfo", 1, 0);
  ASSERT_EQ(fake.RequestCount(), 2u);
  EXPECT_TRUE(fake.Requests()[0].hasWsSecurity);
  EXPECT_FALSE(fake.Requests()[0].wsSecurityValid);
}

TEST_F(OnvifTransport, LogHoldsNoSecrets) {
  ASSERT_TRUE(device->BindSecurityAddOn(AddOnPath()));
  // The address in the reply carries the login, and its password has a colon of its own. Masking
  // has to run up to the @ sign; stopping at the second colon would leave part of the password in
  // the log.
  fake.On("GetStreamUri", [](const SoapRequestRecord&) {
    return FakeOnvifDevice::Ok("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://admin:pa:ss@127.0.0.1:554/live"
                               "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
  });
  device->SendSoapRequest("127.0.0.1", fake.Port(), "admin", "pa:ss", "onvif/media_service",
                          "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body>"
                          "<GetStreamUri xmlns=\"http://www.onvif.org/ver10/media/wsdl\"/></soap:Body></soap:Envelope>",
                          "GetStreamUri(RTP-Unicast, RTSP)", 1, 0);
  const std::string path = folder.Path() + "onvif_cam.log";
  const std::string log = ReadAll(path);
  EXPECT_NE(log.find("<Request>GetStreamUri(RTP-Unicast, RTSP)</Request><HttpCode>200</HttpCode>"), std::string::npos)
      << log;
  EXPECT_NE(log.find("rtsp://***@127.0.0.1:554/live"), std::string::npos) << log;
  EXPECT_EQ(log.find("pa:ss"), std::string::npos) << log;
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OnvifTransport, UnsafePathIsNeverSent) {
  // A blank would end the path early in the request line, and a CR LF would begin a header of the
  // caller's choosing. The count of 0 shows that the empty result does not set off the Basic
  // resend either.
  for (const char* path : {"onvif/x y", "onvif/x\r\nHost: evil", "onvif/\x01"})
    EXPECT_EQ(Send(path, onvif::BuildGetDeviceInformationRequest()), "") << path;
  EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(OnvifTransport, AbortEndsAnExchangeInFlight) {
  // Shared with the fake's connection thread, which may still be inside Wait when the test ends.
  auto release = std::make_shared<platform::Event>(true, false);
  fake.On("GetDeviceInformation", [release](const SoapRequestRecord&) {
    release->Wait(10000);
    return FakeOnvifDevice::Ok("<tds:GetDeviceInformationResponse/>");
  });
  // The pause lets the request reach the handler, which then holds its answer for up to 10 s. The
  // abort therefore meets a client that is waiting for a reply.
  std::thread aborter([&] {
    platform::SleepMs(200);
    device->AbortSoapRequests();
  });
  const std::string reply = Send("onvif/device_service", onvif::BuildGetDeviceInformationRequest());
  aborter.join();
  // Set only after Send has returned, so the empty reply can come from the abort alone. It also
  // frees the handler from the rest of its wait.
  release->Set();
  EXPECT_EQ(reply, "");
  // Once aborted, nothing more goes out until resumed.
  EXPECT_EQ(Send("onvif/device_service", onvif::BuildGetDeviceInformationRequest()), "");
  // The abort is a lasting state of the device and not a single event; without this call the last
  // Send would come back empty like the one before it.
  device->ResumeSoapRequests();
  fake.On("GetDeviceInformation", [](const SoapRequestRecord&) {
    return FakeOnvifDevice::Ok("<tds:GetDeviceInformationResponse><tds:Model>M</tds:Model></tds:GetDeviceInformationResponse>");
  });
  EXPECT_NE(Send("onvif/device_service", onvif::BuildGetDeviceInformationRequest()), "");
}

}  // namespace
