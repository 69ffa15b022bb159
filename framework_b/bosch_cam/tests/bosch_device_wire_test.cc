// bosch_cam against a fake RCP page on 127.0.0.1 (Digest after the Basic attempt): identity,
// identification, the image values and the brand check.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "bosch_device.h"
#include "bosch_test_files.h"
#include "fake_rcp_server.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeRcpServer;
using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;

using bosch_test::Config;
using bosch_test::Fixture;
using bosch_test::NoInc;

// The device with the connection the image slots use.
class TestDevice : public bosch::CBoschDevice {
 public:
  void Point(int port, const char* user, const char* password) {
    std::snprintf(m_szIPAddr, sizeof m_szIPAddr, "%s", "127.0.0.1");
    m_nHttpPort = port;
    std::snprintf(m_szUser, sizeof m_szUser, "%s", user);
    std::snprintf(m_szPassword, sizeof m_szPassword, "%s", password);
  }
};

class Bosch : public ::testing::Test {
 protected:
  Bosch() {
    dev = new TestDevice;
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(Config(), NoInc());
    rcp.SetValue("0x097c", "str", "NBN-832");
    rcp.SetValue("0x00bc", "str", "00:10:7f:aa:bb:0c");
    rcp.SetValue("0x0a63", "dec", "8554");
  }
  ~Bosch() override { delete dev; }
  HRESULT Detect(char* model, char* mac, const char* user = "service", const char* password = "secret") {
    std::string ip = "127.0.0.1", u = user, p = password;
    return dev->GetIPCamModel(ip.data(), rcp.Port(), u.data(), p.data(), model, mac);
  }
  std::vector<std::string> Queries() {
    std::vector<std::string> out;
    for (const auto& r : rcp.Authorized()) out.push_back(r.target);
    return out;
  }

  host::HostFolder folder;
  FakeRcpServer rcp;
  TestDevice* dev;
};

TEST_F(Bosch, IdentityValues) {
  EXPECT_EQ(dev->GetVersion(), 20100511u);
  EXPECT_EQ(dev->GetBrandCount(), 1);
  char name[256] = {};
  ASSERT_EQ(dev->GetDriverName(name), S_OK);
  EXPECT_STREQ(name, "Bosch");
  EXPECT_TRUE(dev->GetDriverClassID() == platform::Guid("{69D6597B-F59C-4997-94D5-6F56A09566F9}"));
  EXPECT_TRUE(dev->GetDriverID() == platform::Guid("{21557028-3F46-4CB9-BAFF-4AF8F2FFB6FA}"));
  EXPECT_EQ(dev->GetDriverVersion(), 2012110101);
  char text[256] = {};
  ASSERT_EQ(dev->GetSupportedIPCamModel(0, text), S_OK);
  EXPECT_STREQ(text, "Bosch - NBN-832");
  EXPECT_TRUE(dev->m_szIniDefaultUser.empty());
  EXPECT_STREQ(dev->m_szPTZModel, "Bosch");
  _tagIPCAM_SUPPORTED_CAPS caps{};
  ASSERT_EQ(dev->GetSupportedCaps(&caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 0);
  EXPECT_EQ(caps.bDio, 0);
}

TEST_F(Bosch, IdentificationOverRcp) {
  char model[64] = {}, mac[32] = {};
  ASSERT_EQ(Detect(model, mac), S_OK);
  EXPECT_STREQ(model, "Bosch - NBN-832");
  EXPECT_STREQ(mac, "00-10-7F-AA-BB-0C");
  EXPECT_EQ(dev->m_nRtspPort, 8554);
  const auto q = Queries();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0], std::string("/") + bosch::rcp::kModelName);
  EXPECT_EQ(q[1], std::string("/") + bosch::rcp::kMacAddress);
  EXPECT_EQ(q[2], std::string("/") + bosch::rcp::kRtspPort);
  // Each went with Basic first and was answered once with Digest.
  auto all = rcp.Http().Requests();
  ASSERT_EQ(all.size(), 6u);
  for (size_t i = 0; i < all.size(); i += 2) {
    EXPECT_TRUE(all[i].Header("Authorization").starts_with("Basic ")) << i;
    EXPECT_TRUE(all[i + 1].Header("Authorization").starts_with("Digest ")) << i;
  }
}

TEST_F(Bosch, PortZeroAndFailedReads) {
  char model[64] = {}, mac[32] = {};
  rcp.SetValue("0x0a63", "dec", "0");
  ASSERT_EQ(Detect(model, mac), S_OK);
  EXPECT_EQ(dev->m_nRtspPort, 0);  // the camera's value, whatever it is
  // No MAC answer: an empty MAC text; no port answer: the section's default.
  rcp.SetBody("0x00bc", "<rcp><err>0x40</err></rcp>");
  rcp.SetBody("0x0a63", "<rcp></rcp>");
  std::strcpy(mac, "old");
  ASSERT_EQ(Detect(model, mac), S_OK);
  EXPECT_STREQ(mac, "");
  EXPECT_EQ(dev->m_nRtspPort, 554);
  // A failed model read: E_FAIL, the caller's buffers untouched, the port still read.
  rcp.SetBody("0x097c", "nothing here");
  rcp.SetValue("0x0a63", "dec", "1554");
  std::strcpy(model, "kept");
  std::strcpy(mac, "kept");
  EXPECT_EQ(Detect(model, mac), E_FAIL);
  EXPECT_STREQ(model, "kept");
  EXPECT_STREQ(mac, "kept");
  EXPECT_EQ(dev->m_nRtspPort, 1554);
}

TEST_F(Bosch, LongModelTextIsCutToTheField) {
  char model[80];
  std::memset(model, 'Z', sizeof model);
  char mac[32] = {};
  rcp.SetValue("0x097c", "str", std::string(200, 'M'));
  ASSERT_EQ(Detect(model, mac), S_OK);  // not a white brand: unknown models pass
  EXPECT_EQ(std::strlen(model), 63u);
  EXPECT_EQ(std::string(model).substr(0, 8), "Bosch - ");
  EXPECT_EQ(model[64], 'Z');  // nothing written beyond the 64-byte field
}

TEST_F(Bosch, BrandCheck) {
  dev->SetDescriptionFiles(Fixture("brand.ini"), NoInc());
  std::string brand = "BOSCH Security";
  rcp.Http().On("GET", "/brand.cgi", [&brand](const HttpRequestRecord&) {
    return HttpReply{200, "brand=" + brand + "\r\n", "text/plain", {}};
  });
  char model[64] = {}, mac[32] = {};
  // [brand] name is absent: the default "Bosch" is looked for, both lower-cased.
  ASSERT_EQ(Detect(model, mac), S_OK);
  EXPECT_STREQ(model, "Bosch - NBN-832");
  EXPECT_EQ(dev->m_nRtspPort, 8554);
  rcp.Http().Clear();
  brand = "Acme";
  EXPECT_EQ(Detect(model, mac), E_FAIL);
  for (const auto& r : rcp.Http().Requests()) EXPECT_NE(r.path, "/rcp.xml") << r.target;
  // A white brand refuses a model no section names.
  brand = "bosch";
  rcp.SetValue("0x097c", "str", "QQ-1");
  EXPECT_EQ(Detect(model, mac), E_FAIL);
}

TEST_F(Bosch, ImageValuesOverRcp) {
  dev->Point(rcp.Port(), "service", "secret");
  rcp.SetBody("0x092a", "<rcp><dec>3</dec><sessionid>0x1</sessionid><result><dec> 128</dec></result></rcp>");
  rcp.SetValue("0x092b", "dec", "40");
  LONG value = -1;
  ASSERT_EQ(dev->GetVideoProcAmpImpl(0, &value), S_OK);
  EXPECT_EQ(value, 128);
  ASSERT_EQ(dev->GetVideoProcAmpImpl(1, &value), S_OK);
  EXPECT_EQ(value, 40);
  // Saturation has no answer: E_FAIL, the value untouched.
  value = 7;
  EXPECT_EQ(dev->GetVideoProcAmpImpl(3, &value), E_FAIL);
  EXPECT_EQ(value, 7);
  rcp.Http().Clear();
  ASSERT_EQ(dev->SetVideoProcAmpImpl(1, 60), S_OK);
  auto q = Queries();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0], "/rcp.xml?command=0x092b&type=T_OCTET&direction=WRITE&num=1&idstring=input_contrast&payload=60");
  ASSERT_EQ(dev->SetVideoProcAmpImpl(3, -2), S_OK);
  EXPECT_TRUE(Queries().back().ends_with("idstring=input_saturation&payload=-2"));
  // Hue has no command: E_FAIL and nothing sent.
  rcp.Http().Clear();
  EXPECT_EQ(dev->GetVideoProcAmpImpl(2, &value), E_FAIL);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(2, 10), E_FAIL);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(5, 10), E_FAIL);
  EXPECT_EQ(rcp.Http().RequestCount(), 0u);
  // A write answered 500: E_FAIL, not retried.
  rcp.SetWriteStatus(500);
  EXPECT_EQ(dev->SetVideoProcAmpImpl(0, 10), E_FAIL);
  EXPECT_EQ(Queries().size(), 1u);
}

TEST_F(Bosch, NoProfilesWithoutOnvif) {
  std::string ip = "127.0.0.1", u = "service", p = "secret", model = "NBN-832";
  ASSERT_EQ(dev->InitProfileCtrl(0, ip.data(), rcp.Port(), u.data(), p.data(), model.data()), S_OK);
  EXPECT_EQ(dev->LoadProfiles(), E_NOTIMPL);
  int count = -1;
  ASSERT_EQ(dev->GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(Bosch, ImageRangesFromTheDescriptionFile) {
  dev->SetModelSection("model1");
  LONG min = -1, max = -1, step = -1, def = -1;
  ASSERT_EQ(dev->GetVideoProcRangeImpl(2, &min, &max, &step, &def), S_OK);  // hue too
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 255);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(def, 128);
  EXPECT_EQ(dev->GetVideoProcRangeImpl(4, &min, &max, &step, &def), E_INVALIDARG);
}

TEST_F(Bosch, PtzOfThisBuild) {
  std::string ip = "127.0.0.1", u = "service", p = "secret";
  _tagPTZINFO info{};
  // No ptz.support key: S_OK all the same; the model text is the identified model.
  ASSERT_EQ(dev->InitPTZCtrl(0, ip.data(), rcp.Port(), u.data(), p.data(), &info), S_OK);
  EXPECT_STREQ(info.pText, "NBN-832");
  dev->DeinitPTZCtrl();
  // A failed model read leaves the brand as the PTZ model text.
  dev->SetDescriptionFiles(Config(), NoInc());
  rcp.SetBody("0x097c", "nothing here");
  ASSERT_EQ(dev->InitPTZCtrl(0, ip.data(), rcp.Port(), u.data(), p.data(), &info), S_OK);
  EXPECT_STREQ(info.pText, "Bosch");
  dev->DeinitPTZCtrl();
  _tagIPCAM_SUPPORTED_CAPS caps{};
  ASSERT_EQ(dev->GetSupportedCaps(&caps), S_OK);
  EXPECT_EQ(caps.bPTZ, 0);
}

}  // namespace
