// onvif_cam's SOAP transport against the fake ONVIF device: one answer to a 401 (Basic or
// Digest), HTTP outcomes as status codes with their messages, the two request logs and the text
// log, and the device object's own interface.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/read_file.h"
#include "onvif_cam_device.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::SoapReply;
using netdev_test::SoapRequestRecord;

struct Report {
  int code;
  std::string message;
};
std::vector<Report>* g_reports = nullptr;
void OnExtStatus(void*, int code, char* message) { g_reports->push_back({code, message ? message : ""}); }
std::vector<int>* g_plain = nullptr;
void OnStatus(void*, int code) { g_plain->push_back(code); }

using netdev_test::ReadFile;

class OnvifCamTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports = &reports;
    g_plain = &plain;
    device = new onvifcam::COnvifDevice();
    device->BindSecurityAddOn("");
    device->SetConnectInfo(4, "127.0.0.1", fake.Port(), "admin", "s3cret-pw");
  }
  void TearDown() override {
    delete device;
    g_reports = nullptr;
    g_plain = nullptr;
  }
  std::string Send(const std::string& label, int* status, int report = 1) {
    return device->SendSoapToDevice("onvif/device_service", onvif::BuildGetDeviceInformationRequest(), label, 0, 0,
                                    status, report, 0);
  }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  onvifcam::COnvifDevice* device = nullptr;
  std::vector<Report> reports;
  std::vector<int> plain;
};

TEST_F(OnvifCamTransport, DigestChallengeIsAnsweredOnceInRfc7616Form) {
  fake.RequireDigest("admin", "s3cret-pw");
  int status = 0;
  const std::string reply = Send("GetDeviceInfo", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(reply.find("GetDeviceInformationResponse"), std::string::npos);
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  const std::string auth = requests[1].Header("Authorization");
  EXPECT_EQ(auth.rfind("Digest username=\"admin\"", 0), 0u) << auth;
  EXPECT_NE(auth.find("uri=\"/onvif/device_service\""), std::string::npos);
  EXPECT_NE(auth.find(", qop=auth, nc=00000001, "), std::string::npos) << auth;
  // An answered challenge is no refusal: the host hears nothing.
  EXPECT_TRUE(reports.empty());

  // A device that refuses the answer as well: exactly one resend, its 401 final.
  fake.Clear();
  fake.RequireDigest("admin", "other");
  device->SetExtStatusCallback(&OnExtStatus);
  reports.clear();
  Send("GetDeviceInfo", &status);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(fake.RequestCount(), 2u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 91);
  EXPECT_EQ(reports[0].message.rfind("GetDeviceInfo Error\tHttpCode: 401\n", 0), 0u) << reports[0].message;
}

// A machine that has been up for ten days; tests move its clock on by hand.
std::atomic<int64_t> g_extraUpMs{0};
int64_t TenDaysUpMs() {
  const int64_t real = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
  return 10LL * 24 * 3600 * 1000 + real + g_extraUpMs.load();
}

// The identity's clock fields for a time secondsFromNow away from this machine's UTC clock.
void SetDeviceUtc(netdev_test::FakeOnvifIdentity* id, int64_t secondsFromNow) {
  const time_t when = ::time(nullptr) + static_cast<time_t>(secondsFromNow);
  std::tm t{};
  gmtime_r(&when, &t);
  const int fields[6] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  std::copy(std::begin(fields), std::end(fields), id->utc);
}

TEST_F(OnvifCamTransport, TheTokenTimeIsThisMachinesClockUntilTheDeviceToldItsOwn) {
  ASSERT_TRUE(device->BindSecurityAddOn(host::BinFolder() + "onvif_cam_sec.so"));
  device->SetDeviceClockSourcesForTesting({&TenDaysUpMs, nullptr});
  netdev_test::FakeOnvifIdentity id;
  SetDeviceUtc(&id, 0);
  fake.SetIdentity(id);
  fake.RequireWsSecurity("admin", "s3cret-pw");
  fake.RejectCreatedOffBy(300);
  auto signedRequest = [&] {
    int status = 0;
    device->SendSoapToDevice("onvif/device_service", onvif::BuildGetDeviceInformationRequest(), "GetDeviceInfo", 1,
                             0, &status, 0, 0);
    return status;
  };
  // No reading of the device's clock yet: the token is stamped with this machine's time.
  EXPECT_EQ(signedRequest(), 200);
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  int64_t created = 0, now = static_cast<int64_t>(::time(nullptr));
  ASSERT_TRUE(netdev_test::UtcSecondsOfDateTime(requests[0].wsCreated, &created)) << requests[0].wsCreated;
  EXPECT_LE(std::llabs(created - now), 60) << requests[0].wsCreated;

  // A camera whose clock is two hours behind: once read, its time plus what passed since.
  SetDeviceUtc(&id, -7200);
  fake.SetIdentity(id);
  fake.Clear();
  device->SyncDeviceTime();
  g_extraUpMs += 90'000;
  EXPECT_EQ(signedRequest(), 200);
  g_extraUpMs = 0;
  requests = fake.RequestsFor("GetDeviceInformation");
  ASSERT_EQ(requests.size(), 1u);
  now = static_cast<int64_t>(::time(nullptr));
  ASSERT_TRUE(netdev_test::UtcSecondsOfDateTime(requests[0].wsCreated, &created));
  EXPECT_LE(std::llabs(created - (now - 7200 + 90)), 60) << requests[0].wsCreated;
}

TEST_F(OnvifCamTransport, BasicChallengeIsAnsweredOnce) {
  fake.RequireBasic("admin", "s3cret-pw");
  int status = 0;
  Send("GetDeviceInfo", &status);
  EXPECT_EQ(status, 200);
  auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Authorization"), "Basic YWRtaW46czNjcmV0LXB3");
}

TEST_F(OnvifCamTransport, HttpOutcomesReachTheExtendedStatusCallback) {
  device->SetExtStatusCallback(&OnExtStatus);
  ASSERT_EQ(reports.size(), 1u);  // the event-support report
  EXPECT_EQ(reports[0].code, 0);
  EXPECT_EQ(reports[0].message, "Event notifications are not supported.");
  struct Case {
    const char* name;
    SoapReply reply;
    int code;
    std::string message;
  } cases[] = {
      {"400 NotAuthorized", FakeOnvifDevice::Fault("ter:NotAuthorized", "Sender not Authorized"), 91,
       "GetDeviceInfo Error\tHttpCode: 400\nCode/Subcode: Sender/NotAuthorized\nReason: Sender not Authorized"},
      {"400 other fault", FakeOnvifDevice::Fault("ter:InvalidArgVal", "bad"), 92,
       "GetDeviceInfo Error\tHttpCode: 400\nCode/Subcode: Sender/InvalidArgVal\nReason: bad"},
      {"401 without challenge", SoapReply{401, "", ""}, 91, "GetDeviceInfo Error\tHttpCode: 401\n1.1 401 Error"},
      {"404", SoapReply{404, "", ""}, 96, "GetDeviceInfo Error\tHttpCode: 404\n1.1 404 Error"},
      {"500 fault", FakeOnvifDevice::Fault("ter:Action", "Busy", 500), 92,
       "GetDeviceInfo Error\tHttpCode: 500\nCode/Subcode: Sender/Action\nReason: Busy"},
  };
  for (const Case& c : cases) {
    reports.clear();
    fake.Clear();
    fake.On("GetDeviceInformation", [&](const SoapRequestRecord&) { return c.reply; });
    int status = 0;
    const std::string reply = Send("GetDeviceInfo", &status);
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].code, c.code) << c.name;
    EXPECT_EQ(reports[0].message, c.message) << c.name;
    // A reply without a body is no reply for the parsers.
    if (c.reply.body.empty()) {
      EXPECT_EQ(reply, "") << c.name;
    }
  }
  // 200 without a fault: no report.
  reports.clear();
  fake.On("GetDeviceInformation", [](const SoapRequestRecord&) { return FakeOnvifDevice::Ok("<tds:X/>"); });
  Send("GetDeviceInfo", nullptr);
  EXPECT_TRUE(reports.empty());
}

TEST_F(OnvifCamTransport, NoConnectionIsReportedAsRequestFailed) {
  device->SetExtStatusCallback(&OnExtStatus);
  reports.clear();
  int status = -1;
  const std::string reply = device->SendSoapRequest("127.0.0.1", 1, "u", "p", "onvif/device_service",
                                                    onvif::BuildGetDeviceInformationRequest(), "GetDeviceInfo", 0, 0,
                                                    &status, 1, 0);
  EXPECT_EQ(reply, "");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 92);
  EXPECT_EQ(reports[0].message, "GetDeviceInfo Error\tHttpCode: 0");
}

TEST_F(OnvifCamTransport, WithoutExtendedCallbackThePlainOneGetsTheCode) {
  // Never connected by a host: refused, nothing starts; the callback is set directly below.
  ASSERT_EQ(device->StartRecieve(nullptr, nullptr), E_FAIL);
  device->SetHostCallbacks(nullptr, &OnStatus);
  fake.On("GetDeviceInformation", [](const SoapRequestRecord&) { return SoapReply{404, "", ""}; });
  Send("GetDeviceInfo", nullptr);
  EXPECT_EQ(plain, std::vector<int>{96});
}

TEST_F(OnvifCamTransport, BackgroundRequestsGoToTheirOwnLogAndReportNothing) {
  device->SetExtStatusCallback(&OnExtStatus);
  device->SetHostCallbacks(nullptr, &OnStatus);
  reports.clear();
  fake.RequireBasic("admin", "s3cret-pw");
  fake.On("GetDeviceInformation", [](const SoapRequestRecord&) { return SoapReply{500, "", ""}; });
  Send("PullMessages", nullptr, /*report=*/0);
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(plain.empty());
  const std::string background = ReadFile(folder.Path() + "onvif_camP.log");
  EXPECT_NE(background.find("<Request>PullMessages</Request>"), std::string::npos);
  EXPECT_EQ(ReadFile(folder.Path() + "onvif_cam.log").find("PullMessages"), std::string::npos);
  Send("GetDeviceInfo", nullptr, 1);
  const std::string foreground = ReadFile(folder.Path() + "onvif_cam.log");
  EXPECT_NE(foreground.find("<Request>GetDeviceInfo</Request>"), std::string::npos);
  for (const char* name : {"onvif_cam.log", "onvif_camP.log"}) {
    struct stat st{};
    ASSERT_EQ(::stat((folder.Path() + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(OnvifCamTransport, NoSecretInAnyLog) {
  ASSERT_TRUE(device->BindSecurityAddOn(host::BinFolder() + "/onvif_cam_sec.so"));
  fake.RequireDigest("admin", "s3cret-pw");
  fake.On("GetDeviceInformation", [](const SoapRequestRecord& r) {
    // A device that echoes the request (some do in their faults).
    return FakeOnvifDevice::Fault("ter:Echo", r.raw, 400);
  });
  Send("GetDeviceInfo", nullptr);
  device->m_bEventLog = 1;
  device->WriteTextLog("Authorization: Basic YWRtaW46czNjcmV0LXB3\r\n\r\nrtsp://admin:s3cret-pw@h/x\nlast line");
  const std::string log = ReadFile(folder.Path() + "onvif_cam.log");
  ASSERT_FALSE(log.empty());
  const std::string text = ReadFile(folder.Path() + device->TextLogPath());
  for (const char* secret : {"s3cret-pw", "YWRtaW46czNjcmV0LXB3", "response="}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // Three lines, stamped with the camera id.
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 3u) << text;
  EXPECT_NE(text.find("] CameraID:4 last line\n"), std::string::npos) << text;
  struct stat st{};
  ASSERT_EQ(::stat((folder.Path() + device->TextLogPath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(OnvifCamAuth, HeaderBuilders) {
  std::string h;
  EXPECT_FALSE(onvifcam::COnvifDevice::BuildBasicAuthHeader("u", "p", "Digest realm=\"r\", nonce=\"n\"", &h));
  ASSERT_TRUE(onvifcam::COnvifDevice::BuildBasicAuthHeader("u", "p", "Basic realm=\"x\"", &h));
  EXPECT_EQ(h, "Authorization: Basic dTpw");
  // RFC 2617 section 3.5's example, answered with POST and the fixed cnonce.
  ASSERT_TRUE(onvifcam::COnvifDevice::BuildDigestAuthHeader(
      "Mufasa", "Circle Of Life", "dir/index.html", 1,
      "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
      "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
      &h, "0a4f113b"));
  EXPECT_EQ(h,
            "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, nc=00000001, "
            "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  EXPECT_FALSE(onvifcam::COnvifDevice::BuildDigestAuthHeader("u", "p", "x", 2, "Digest nonce=\"n\"", &h));
  EXPECT_FALSE(onvifcam::COnvifDevice::BuildDigestAuthHeader("u", "p", "x", 2, "Digest realm=\"r\"", &h));
}

TEST(OnvifCamDevice, InterfacesCapsAndBrand) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "/onvif_cam.so")) << lib.Error();
  auto* ext = lib.CreateAs<IQVNetDevExtStatusCallback>(IID_IQVNetDevExtStatusCallback);
  ASSERT_NE(ext, nullptr);
  std::vector<Report> seen;
  g_reports = &seen;
  EXPECT_EQ(ext->SetExtStatusCallback(&OnExtStatus), S_OK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, 0);
  g_reports = nullptr;
  IDVRCreateIPCam* cam = nullptr;
  ASSERT_EQ(ext->QueryInterface(IID_IDVRCreateIPCam, reinterpret_cast<void**>(&cam)), S_OK);
  _tagIPCAM_SUPPORTED_CAPS caps{};
  for (int i : {0, 5}) {
    ASSERT_EQ(cam->GetIPCamCaps(i, &caps), S_OK);
    EXPECT_EQ(caps.bAudio, 1);
    EXPECT_EQ(caps.bPTZ, 1);
  }
  int count = -1;
  cam->GetSupportedIPCamModelCount(&count);
  EXPECT_EQ(count, 0);  // no model of its own
  cam->Release();
  ext->Release();

  // The host's settings name the models and their audio flags.
  std::ofstream(folder.ModelListFile()) << "[ONVIF]\nModelNum=1\nModel0=ONVIF Camera\nModel1Audio=0\n";
  auto* cam2 = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(cam2, nullptr);
  cam2->GetSupportedIPCamModelCount(&count);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(cam2->GetIPCamCaps(1, &caps), S_OK);
  EXPECT_EQ(caps.bAudio, 0);
  ASSERT_EQ(cam2->GetIPCamCaps(0, &caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  auto* brand = static_cast<IQVNetDevBrandInfo*>(nullptr);
  ASSERT_EQ(cam2->QueryInterface(IID_IQVNetDevBrandInfo, reinterpret_cast<void**>(&brand)), S_OK);
  char name[64] = {};
  char* names = name;
  ASSERT_EQ(brand->GetBrandNames(&names), S_OK);
  EXPECT_STREQ(name, "ONVIF");
  brand->Release();
  cam2->Release();
}

}  // namespace
