// onvif_cam's capability query, media2 profiles and stream URIs before media 1.0, repeated profile
// names renamed, and the codec-capability texts, against the fake ONVIF device.
#include <gtest/gtest.h>

#include "fake_onvif_device.h"
#include "host/stand_in_host.h"
#include "onvif_cam_device.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;
using netdev_test::SoapReply;
using netdev_test::SoapRequestRecord;

// One profile as AddMedia2 serves it. The source token matters most: when two profiles share a
// name, the prefix of the renamed one comes from it.
struct Media2Profile {
  std::string name, token, source, encoding;
};

// The media2 service of a camera: GetServices names it, GetProfiles and GetStreamUri answer on its
// path (the media 1.0 ones keep the fake's canned answers).
void AddMedia2(FakeOnvifDevice& fake, std::vector<Media2Profile> profiles, std::string uri) {
  // The port is chosen at run time, so the service addresses are built from the running fake. The
  // handlers below capture the text by value because they outlive this call.
  const std::string base = "http://127.0.0.1:" + std::to_string(fake.Port()) + "/onvif/";
  fake.On("GetServices", [base](const SoapRequestRecord&) {
    return FakeOnvifDevice::Ok(
        "<tds:GetServicesResponse><tds:Service><tds:Namespace>http://www.onvif.org/ver10/device/wsdl</tds:Namespace>"
        "<tds:XAddr>" + base + "device_service</tds:XAddr></tds:Service><tds:Service><tds:Namespace>"
        "http://www.onvif.org/ver20/media/wsdl</tds:Namespace><tds:XAddr>" + base + "media2_service</tds:XAddr>"
        "</tds:Service></tds:GetServicesResponse>");
  });
  std::shared_ptr<FakeOnvifDevice*> self = std::make_shared<FakeOnvifDevice*>(&fake);
  // Both media services use the operation name GetProfiles, so one handler answers for both and
  // tells them apart by the request path. Any path but media2's gets a single profile named
  // "Media1", which lets a test see from the names which service was used.
  fake.On("GetProfiles", [profiles, self](const SoapRequestRecord& r) -> SoapReply {
    if (r.target != "/onvif/media2_service") {
      std::string body = "<trt:GetProfilesResponse><trt:Profiles token=\"M1\"><tt:Name>Media1</tt:Name>"
                         "</trt:Profiles></trt:GetProfilesResponse>";
      return FakeOnvifDevice::Ok(body);
    }
    std::string body = "<tr2:GetProfilesResponse xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\">";
    // With no profiles given, the response is valid but empty. The encoder carries no
    // ConstantBitRate, which the driver's settings text shows as VBR.
    for (const auto& p : profiles)
      body += "<tr2:Profiles token=\"" + p.token + "\"><tr2:Name>" + p.name + "</tr2:Name><tr2:Configurations>"
              "<tr2:VideoSource token=\"VSC\"><tt:SourceToken>" + p.source + "</tt:SourceToken></tr2:VideoSource>"
              "<tr2:VideoEncoder token=\"E\" GovLength=\"30\"><tt:Encoding>" + p.encoding + "</tt:Encoding>"
              "<tt:Resolution><tt:Width>320</tt:Width><tt:Height>240</tt:Height></tt:Resolution></tr2:VideoEncoder>"
              "</tr2:Configurations></tr2:Profiles>";
    return FakeOnvifDevice::Ok(body + "</tr2:GetProfilesResponse>");
  });
  // Split by path as above. The media 1.0 answer has an address of its own, so the resulting URI
  // shows which service supplied it.
  fake.On("GetStreamUri", [uri](const SoapRequestRecord& r) -> SoapReply {
    if (r.target != "/onvif/media2_service")
      return FakeOnvifDevice::Ok("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://192.0.2.1/media1</tt:Uri>"
                                 "</trt:MediaUri></trt:GetStreamUriResponse>");
    return FakeOnvifDevice::Ok("<tr2:GetStreamUriResponse xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"><tr2:Uri>" +
                               uri + "</tr2:Uri></tr2:GetStreamUriResponse>");
  });
}

// Each test gets a fresh fake and a fresh device. The device is deleted in TearDown, while the
// fake and the folder, as members of the fixture, still exist.
class OnvifCamProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new onvifcam::COnvifDevice();
    device->BindSecurityAddOn("");
  }
  void TearDown() override { delete device; }
  // Connects the profile interface to the fake. A failed ASSERT in this helper returns from the
  // helper only; the test body would go on.
  void Init() {
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
    ASSERT_EQ(device->InitProfileCtrl(0, address, fake.Port(), user, pw, nullptr), S_OK);
  }
  // Reads the names the way a host does: the count first, then each index. The buffer is cleared
  // for each one, so a call that fails and writes nothing shows up as an empty name.
  std::vector<std::string> Names() {
    int count = 0;
    device->GetCountOfProfiles(&count);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
      char name[128] = {};
      device->GetProfileName(i, name, sizeof name);
      out.push_back(name);
    }
    return out;
  }
  // The paths an operation was sent to, which tell media2 requests from media 1.0 ones.
  std::vector<std::string> Targets(const char* op) {
    std::vector<std::string> out;
    for (const auto& r : fake.RequestsFor(op)) out.push_back(r.target);
    return out;
  }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  onvifcam::COnvifDevice* device = nullptr;
};

TEST_F(OnvifCamProfiles, WithoutMedia2TheMediaServiceServes) {
  Init();
  EXPECT_EQ(device->m_bstrMedia2Path, "");
  // The service list is asked for once during initialization, even though this fake has no answer
  // for it.
  EXPECT_EQ(fake.RequestsFor("GetServices").size(), 1u);
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"MainStream", "SubStream"}));
  char cap[64];
  int size = 0;
  ASSERT_EQ(device->GetProfileCodecCapSize(1, &size), S_OK);
  ASSERT_EQ(device->GetProfileCodecCap(1, cap, sizeof cap), S_OK);
  EXPECT_STREQ(cap, "Compression format=MJPEG\r\n");
  // The reported size counts the terminating NUL: the text has 26 characters, so the size is 27.
  EXPECT_EQ(size, static_cast<int>(std::strlen(cap)) + 1);
  // With two profiles the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(device->GetProfileCodecCap(2, cap, sizeof cap), E_INVALIDARG);
  EXPECT_EQ(device->GetProfileCodecCapSize(0, nullptr), E_POINTER);
  std::string uri;
  // Set to a value that must not show up below: transport 1 keeps the RTSP port 554.
  device->m_nHttpPort = 8080;
  // Success is 1 here, not S_OK, so the result must not be tested as an HRESULT.
  ASSERT_EQ(device->GetStreamUriFor("Profile_1", 1, &uri), 1);
  EXPECT_EQ(uri, "rtsp://127.0.0.1:554/h264");
  EXPECT_NE(fake.RequestsFor("GetStreamUri").back().body.find("<Protocol>RTSP</Protocol>"), std::string::npos);
}

// The first "Main" keeps its name. The second becomes "Ch2_Main", the 2 coming from its token
// VideoSource_2. "Sub" stays as it is although it shares VideoSource_1, since only a repeated name
// is changed.
TEST_F(OnvifCamProfiles, Media2ComesFirstAndRepeatedNamesAreRenamed) {
  AddMedia2(fake,
            {{"Main", "P1", "VideoSource_1", "H264"}, {"Main", "P2", "VideoSource_2", "H265"},
             {"Sub", "P3", "VideoSource_1", "JPEG"}},
            "rtsp://192.168.0.20:554/stream");
  Init();
  EXPECT_EQ(device->m_bstrMedia2Path, "onvif/media2_service");
  // Drops the requests recorded during initialization; the handlers stay, so what follows shows
  // only the load.
  fake.Clear();
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Main", "Ch2_Main", "Sub"}));
  // Media 1.0 is not asked when media2 supplied profiles.
  EXPECT_EQ(Targets("GetProfiles"), std::vector<std::string>{"/onvif/media2_service"});
  char cap[64];
  ASSERT_EQ(device->GetProfileCodecCap(1, cap, sizeof cap), S_OK);
  EXPECT_STREQ(cap, "Compression format=H.265\r\n");
  char settings[256];
  ASSERT_EQ(device->GetProfileSettings(0, settings, sizeof settings), S_OK);
  EXPECT_NE(std::string(settings).find("Bitrate control=VBR\r\n"), std::string::npos);

  // The HTTP tunnel goes through the host's HTTP port, on the connected address.
  fake.Clear();
  device->m_nHttpPort = 80;
  std::string uri;
  ASSERT_EQ(device->GetStreamUriFor("P1", 2, &uri), 1);
  EXPECT_EQ(uri, "rtsp://127.0.0.1:80/stream");
  auto asked = fake.RequestsFor("GetStreamUri");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/onvif/media2_service");
  EXPECT_NE(asked[0].body.find("<Protocol>RtspOverHttp</Protocol>"), std::string::npos);
  // Transport 0 also takes the connected host but keeps the device's port 554, and it asks with
  // media2's own protocol word.
  ASSERT_EQ(device->GetStreamUriFor("P1", 0, &uri), 1);
  EXPECT_EQ(uri, "rtsp://127.0.0.1:554/stream");
  EXPECT_NE(fake.RequestsFor("GetStreamUri").back().body.find("<Protocol>RtspUnicast</Protocol>"), std::string::npos);
}

// "SourceB" has no digits to make a channel number from, so the whole token becomes the prefix.
TEST_F(OnvifCamProfiles, TokensWithoutDigitsPrefixTheToken) {
  AddMedia2(fake, {{"Main", "P1", "SourceA", "H264"}, {"Main", "P2", "SourceB", "H264"}}, "rtsp://h/s");
  Init();
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Main", "SourceB_Main"}));
}

// Media2 is advertised here but lists nothing. The paths show the order: media2 is asked first,
// then the media 1.0 service.
TEST_F(OnvifCamProfiles, Media2WithoutProfilesFallsBackToMedia1) {
  AddMedia2(fake, {}, "");
  Init();
  fake.Clear();
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  EXPECT_EQ(Targets("GetProfiles"), (std::vector<std::string>{"/onvif/media2_service", "/onvif/media_service"}));
  EXPECT_EQ(Names(), std::vector<std::string>{"Media1"});
  // An empty media2 URI falls back to the media service.
  std::string uri;
  ASSERT_EQ(device->GetStreamUriFor("P1", 1, &uri), 1);
  // The host is replaced by the connected one here too, and an address without a port is left
  // without one.
  EXPECT_EQ(uri, "rtsp://127.0.0.1/media1");
}

// A failed reload must not cost the host the profiles it already has: the call reports E_FAIL
// while the two loaded before remain. The index checks then probe one below and one above that
// list.
TEST_F(OnvifCamProfiles, NoProfileKeepsTheListAndAnswersFail) {
  Init();
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  fake.On("GetProfiles", [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:Action"); });
  EXPECT_EQ(device->LoadProfiles(), E_FAIL);
  EXPECT_EQ(Names().size(), 2u);
  int size = 0;
  EXPECT_EQ(device->GetProfileNameSize(-1, &size), E_INVALIDARG);
  EXPECT_EQ(device->GetProfileNameSize(2, &size), E_INVALIDARG);
  EXPECT_EQ(device->GetProfileAt(-1), nullptr);
  EXPECT_EQ(device->GetProfileAt(2), nullptr);
}

// A profile with a token but no name is still loaded; asking for its name fails instead of
// returning empty text.
TEST_F(OnvifCamProfiles, UnnamedProfileHasNoName) {
  FakeOnvifIdentity id;
  id.profiles = {{"", "P1"}};
  fake.SetIdentity(id);
  Init();
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  int size = 0;
  char name[8];
  EXPECT_EQ(device->GetProfileNameSize(0, &size), E_FAIL);
  EXPECT_EQ(device->GetProfileName(0, name, sizeof name), E_FAIL);
}

TEST_F(OnvifCamProfiles, SilentDeviceHasNoCapabilities) {
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
  // Initialization succeeds without an answer from the camera, so an unreachable device is noticed
  // only when the profiles are loaded.
  ASSERT_EQ(device->InitProfileCtrl(0, address, 1, user, pw, nullptr), S_OK);
  EXPECT_EQ(device->LoadProfiles(), E_FAIL);
  EXPECT_EQ(device->GetProfiles(), 0);
}

}  // namespace
