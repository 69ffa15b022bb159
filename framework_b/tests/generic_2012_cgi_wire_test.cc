// The INI-driven class of framework B in its 2012 build against an HTTP fake camera: requests
// without the authorization template, POST and PUT bodies after the '?', the older value cut, the
// [brand] and [model] alias tables, no model_name.match exclusion; the CGI PTZ counting only 200,
// storing speeds without a request and answering InitPTZCtrl with S_OK without ptz.support.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "framework_b/generic_device.h"
#include "fwb_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "platform/thread.h"

namespace {

using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;

using fwb_test::Fixture;

struct Released {
  void operator()(fwb::CGenericCamDevice* d) const {
    d->DeinitPTZCtrl();
    delete d;
  }
};
using Device = std::unique_ptr<fwb::CGenericCamDevice, Released>;

Device Make(const BuildOptions& build) {
  Device d(new fwb::CGenericCamDevice(build));
  d->NonDelegatingAddRef();
  d->SetDescriptionFiles(Fixture("build2012.ini"), Fixture("none.inc"));
  return d;
}

class Generic2012 : public ::testing::Test {
 protected:
  Generic2012() : dev(Make(builds::kFrameworkB2012)) {
    dev->PtzWorker().SetClock([this] { return clock.load(); });
    dev->PtzWorker().SetTiming(5, 350);
    server.RequireDigest("admin", "secret");
    server.On("GET", "/sys.cgi", [this](const HttpRequestRecord& r) {
      if (r.query == "brand") return HttpReply{200, "brand=OEMCAM;x\r\n"};
      if (r.query == "model") {
        std::lock_guard<std::mutex> g(mutex);
        return HttpReply{200, "model=" + cameraModel + "\r\n"};
      }
      if (r.query == "bright") return HttpReply{200, "bright= 55;\r\n"};
      return HttpReply{404, "no"};
    });
    for (const char* method : {"POST", "PUT"})
      server.On(method, "/set.cgi", [](const HttpRequestRecord&) { return HttpReply{200, "OK"}; });
    server.On("GET", "/ptz.cgi", [this](const HttpRequestRecord& r) {
      std::lock_guard<std::mutex> g(mutex);
      ptz.push_back(r.target);
      return ptzStatus.load() == 204 ? HttpReply{204, ""} : HttpReply{ptzStatus.load(), "OK"};
    });
  }
  // The requests that passed the Digest challenge.
  std::vector<HttpRequestRecord> Answered() {
    std::vector<HttpRequestRecord> out;
    for (const auto& r : server.Requests())
      if (r.Header("Authorization").starts_with("Digest ")) out.push_back(r);
    return out;
  }
  std::vector<std::string> Ptz() {
    std::lock_guard<std::mutex> g(mutex);
    return ptz;
  }
  void WaitPtz(size_t n) {
    for (int i = 0; i < 2000 && Ptz().size() < n; ++i) platform::SleepMs(5);
  }
  void WaitIdle() {
    for (int i = 0; i < 2000 && !dev->PtzWorker().Idle(); ++i) platform::SleepMs(5);
  }
  HRESULT InitPtz(const char* user = "admin", const char* password = "secret", _tagPTZINFO* info = nullptr) {
    std::string ip = "127.0.0.1", u = user, p = password;
    return dev->InitPTZCtrl(0, ip.data(), server.Port(), u.data(), p.data(), info);
  }

  host::HostFolder folder;
  netdev_test::HttpFakeServer server;
  std::atomic<uint32_t> clock{5000};
  std::atomic<int> ptzStatus{200};
  std::mutex mutex;
  std::vector<std::string> ptz;
  std::string cameraModel = "XC-500";
  Device dev;
};

TEST_F(Generic2012, RequestsWithoutTheTemplateAndBodiesAfterTheQuestionMark) {
  const char* host = "127.0.0.1";
  ASSERT_EQ(dev->SetCgiProperty(host, server.Port(), "admin", "secret", "model1", "contrast.cgi.setproperty", 40,
                                nullptr, 0),
            S_OK);
  ASSERT_EQ(dev->SetCgiProperty(host, server.Port(), "admin", "secret", "model1", "brightness.cgi.setproperty", 9,
                                nullptr, 0),
            S_OK);
  std::string value;
  ASSERT_EQ(dev->GetCgiProperty(host, server.Port(), "admin", "secret", "model1", "brightness.cgi.getproperty",
                                &value),
            S_OK);
  // The blank behind the start text stays in the value.
  EXPECT_EQ(value, " 55");
  ASSERT_EQ(dev->CgiGetValue(host, server.Port(), "admin", "secret", "sys.cgi?bright", "bright", "=", ";", &value),
            S_OK);
  EXPECT_EQ(value, " 55");
  const auto answered = Answered();
  ASSERT_EQ(answered.size(), 4u);
  EXPECT_EQ(answered[0].method, "POST");
  EXPECT_EQ(answered[0].path, "/set.cgi");
  EXPECT_EQ(answered[0].body, "c=40");
  EXPECT_EQ(answered[0].Header("Content-Length"), "4");
  EXPECT_EQ(answered[1].method, "PUT");
  EXPECT_EQ(answered[1].body, "b=9");
  // [brand] authorization is not put into any query.
  EXPECT_EQ(answered[2].target, "/sys.cgi?bright");
  EXPECT_EQ(answered[3].target, "/sys.cgi?bright");
}

TEST_F(Generic2012, AliasTablesAndNoMatchKeyExclusion) {
  const Device later = Make(builds::kFrameworkB2015);
  struct Case {
    fwb::CGenericCamDevice* device;
    const char* brand;
    const char* brandOut;
    const char* model;
    const char* modelOut;
  } cases[] = {
      {dev.get(), "OEMCAM", "Acme Vision", "XC-500", "XC-5"},
      {dev.get(), "Unknown", "Unknown", "XC-5", "XC-5"},
      {dev.get(), "", "", "", ""},
      {later.get(), "OEMCAM", "Other Maker", "XC-500", "ZZ-1"},
  };
  for (const Case& c : cases) {
    std::string brand = c.brand, model = c.model;
    c.device->ApplyBrandAlias(&brand);
    c.device->ApplyModelAlias(&model);
    EXPECT_EQ(brand, c.brandOut) << c.brand;
    EXPECT_EQ(model, c.modelOut) << c.model;
  }
  // model_name.match 'QQ' excludes every model but in the 2012 build.
  EXPECT_EQ(dev->IsModelExcluded("XC-5"), 0);
  EXPECT_EQ(later->IsModelExcluded("XC-5"), 1);

  // Identification over the tables: brand 'OEMCAM' holds "acme" once aliased, 'XC-500' names model1.
  std::string ip = "127.0.0.1", u = "admin", p = "secret";
  char model[128] = {}, mac[32] = {};
  ASSERT_EQ(dev->GetIPCamModel(ip.data(), server.Port(), u.data(), p.data(), model, mac), S_OK);
  EXPECT_STREQ(model, "Acme - XC-5");
  for (const auto& r : Answered()) EXPECT_TRUE(r.query == "brand" || r.query == "model") << r.query;
  // 'ZZ-1X' finds model1 by its name 'ZZ-1'; model_name.partial_match is not read, so the camera's
  // own text is reported.
  {
    std::lock_guard<std::mutex> g(mutex);
    cameraModel = "ZZ-1X";
  }
  ASSERT_EQ(dev->GetIPCamModel(ip.data(), server.Port(), u.data(), p.data(), model, mac), S_OK);
  EXPECT_STREQ(model, "Acme - ZZ-1X");
  // The later build puts the [brand] template into the query (this fake camera knows no such page).
  server.Clear();
  EXPECT_EQ(later->GetIPCamModel(ip.data(), server.Port(), u.data(), p.data(), model, mac), E_FAIL);
  ASSERT_FALSE(Answered().empty());
  EXPECT_TRUE(Answered().front().query.starts_with("user=admin&pwd=secret&")) << Answered().front().query;
}

TEST_F(Generic2012, PtzWithoutTheSupportKeyAndSpeedsWithoutRequests) {
  _tagPTZINFO info{};
  // ptz.support=0 is not read: the call succeeds and the caps still say no PTZ.
  ASSERT_EQ(InitPtz("admin", "secret", &info), S_OK);
  EXPECT_STREQ(info.pText, "XC-5");
  _tagIPCAM_SUPPORTED_CAPS caps{};
  ASSERT_EQ(dev->GetSupportedCaps(&caps), S_OK);
  EXPECT_EQ(caps.bPTZ, 0);
  dev->SetPanSpeed(500);
  WaitIdle();
  EXPECT_TRUE(Ptz().empty());
  dev->PanLeft(true);
  WaitPtz(1);
  WaitIdle();
  clock += 351;
  WaitPtz(2);
  WaitIdle();
  EXPECT_EQ(Ptz(), (std::vector<std::string>{"/ptz.cgi?move=left&speed=100", "/ptz.cgi?move=stop"}));
}

TEST_F(Generic2012, MoveAnsweredNoContentIsNotRecorded) {
  ASSERT_EQ(InitPtz(), S_OK);
  ptzStatus = 204;
  dev->PanLeft(true);
  WaitPtz(1);
  WaitIdle();
  EXPECT_EQ(dev->PtzWorker().PendingAction(), 0u);
  clock += 2000;
  platform::SleepMs(100);
  WaitIdle();
  EXPECT_EQ(Ptz(), (std::vector<std::string>{"/ptz.cgi?move=left&speed=50"}));
}

TEST_F(Generic2012, PtzLoginAsGivenAndTheModelTextKeptWithoutIdentification) {
  // An empty user keeps its password: no default login replaces it.
  ASSERT_EQ(InitPtz("", "only-password"), S_OK);
  EXPECT_EQ(dev->m_szPTZUser, "");
  EXPECT_EQ(dev->m_szPTZPassword, "only-password");
  // No camera answers: the PTZ model text stays what it was.
  std::snprintf(dev->m_szPTZModel, sizeof dev->m_szPTZModel, "%s", "Brand");
  std::string ip = "127.0.0.1", u = "admin", p = "secret";
  _tagPTZINFO info{};
  ASSERT_EQ(dev->InitPTZCtrl(0, ip.data(), 1, u.data(), p.data(), &info), S_OK);
  EXPECT_STREQ(info.pText, "Brand");
}

}  // namespace
