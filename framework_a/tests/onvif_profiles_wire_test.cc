// Stream profiles, the profile choice, imaging and the image-adjustment percent scale against the
// fake ONVIF device.
#include <gtest/gtest.h>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;
using netdev_test::SoapRequestRecord;

// Drives a COnvifDevice over HTTP on the loopback address and checks both what it returns and what
// the fake received. Attach connects, loads the profiles and then clears the record, so Count sees
// only what a test itself causes; tests about loading or choosing profiles connect on their own.
// Cache age runs on now, which a test moves by hand. TearDown deletes the device while the fake
// and now, which its clock reads, still exist.
class OnvifProfiles : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new COnvifDevice();
    device->BindSecurityAddOn("");
    device->SetSecondsClock([this] { return now; });
  }
  void TearDown() override { delete device; }
  void Attach() {
    device->SetConnectInfo(0, "127.0.0.1", fake.Port(), "admin", "pw");
    ASSERT_EQ(device->GetProfiles(), 1);
    fake.Clear();
  }
  size_t Count(const char* op) { return fake.RequestsFor(op).size(); }

  host::HostFolder folder;
  FakeOnvifDevice fake;
  COnvifDevice* device = nullptr;
  int64_t now = 1000;
};

TEST_F(OnvifProfiles, ListsTheProfilesWithTheirSettingsTexts) {
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
  ASSERT_EQ(device->InitProfileCtrl(3, address, fake.Port(), user, pw, nullptr), S_OK);
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  int count = 0;
  ASSERT_EQ(device->GetCountOfProfiles(&count), S_OK);
  ASSERT_EQ(count, 2);
  int size = 0;
  ASSERT_EQ(device->GetProfileNameSize(0, &size), S_OK);
  // "MainStream" has 10 characters and the size includes the terminating null, so it can be used
  // directly as the buffer length.
  EXPECT_EQ(size, 11);
  char name[64];
  ASSERT_EQ(device->GetProfileName(1, name, sizeof name), S_OK);
  EXPECT_STREQ(name, "SubStream");
  // A buffer of one character has room for the terminator alone: the name is cut to "" and the
  // call still succeeds.
  ASSERT_EQ(device->GetProfileName(0, name, 1), S_OK);
  EXPECT_STREQ(name, "");
  char settings[256];
  ASSERT_EQ(device->GetProfileSettings(0, settings, sizeof settings), S_OK);
  EXPECT_STREQ(settings, "Video dimension=1920x1080\r\nFrame rate=25\r\nCompression format=H264\r\nQuality level=6\r\n");
  ASSERT_EQ(device->GetProfileSettings(1, settings, sizeof settings), S_OK);
  EXPECT_STREQ(settings, "Video dimension=640x360\r\nFrame rate=10\r\nCompression format=JPEG\r\nQuality level=4\r\n");
  // With two profiles the valid indexes are 0 and 1; this line and the next try the neighbours on
  // both sides.
  EXPECT_EQ(device->GetProfileName(-1, name, sizeof name), E_INVALIDARG);
  EXPECT_EQ(device->GetProfileName(2, name, sizeof name), E_INVALIDARG);
  EXPECT_EQ(device->GetProfileSettingsSize(0, nullptr), E_POINTER);
  EXPECT_EQ(device->GetProfileCodecCapSize(0, &size), E_NOTIMPL);
  // A Fault keeps the list; DeinitProfileCtrl leaves it too.
  fake.On("GetProfiles", [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:Action"); });
  // The result does not tell a refused load from a good one; only the list of two, kept from the
  // first load, shows what happened.
  EXPECT_EQ(device->LoadProfiles(), S_OK);
  EXPECT_EQ(device->DeinitProfileCtrl(), S_OK);
  ASSERT_EQ(device->GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 2);
}

// No connection data is given here, so each call has to fail before anything goes over the
// network; the request count of 0 proves it.
TEST_F(OnvifProfiles, WithoutMediaServiceNothingLoads) {
  EXPECT_EQ(device->LoadProfiles(), E_FAIL);
  _tagImagingSettings s{};
  EXPECT_EQ(device->GetImagingSettings(&s), E_FAIL);
  LONG v = 0;
  EXPECT_EQ(device->GetVideoProcAmpImpl(0, &v), E_FAIL);
  EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(OnvifProfiles, ProfileChoice) {
  struct Case {
    const char* requested;
    const char* name;
    const char* token;
  } cases[] = {{"", "MainStream", "Profile_1"}, {"SubStream", "SubStream", "Profile_2"},
               {"substream", "SubStream", "Profile_2"},  // no exact match: the last profile
               {"Nope", "SubStream", "Profile_2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    // The field carries the wish in and the choice out: GetProfiles overwrites it with the chosen
    // name, so every round must set it again. An empty wish takes the first profile.
    device->m_bstrProfileName = c.requested;
    device->SetConnectInfo(0, "127.0.0.1", fake.Port(), "admin", "pw");
    ASSERT_EQ(device->GetProfiles(), 1);
    EXPECT_EQ(device->m_bstrProfileName, c.name);
    EXPECT_EQ(device->m_bstrProfileToken, c.token);
    EXPECT_EQ(device->m_bstrVideoSourceToken, "VideoSource_1");
  }
  // Paths are kept without host and leading slash; the slash appears only in the request target.
  EXPECT_EQ(device->m_bstrMediaPath, "onvif/media_service");
  EXPECT_EQ(device->m_bstrImagingPath, "onvif/imaging_service");
  EXPECT_EQ(device->m_bstrPTZPath, "onvif/ptz_service");
  EXPECT_EQ(device->m_bstrEventsPath, "onvif/event_service");
  EXPECT_EQ(device->m_bstrDeviceIOPath, "onvif/deviceio_service");
  EXPECT_EQ(device->m_nCapInputConnectors.load(), 2);
  EXPECT_EQ(device->m_nCapRelayOutputs.load(), 1);
}

TEST_F(OnvifProfiles, StreamUriNamesTheConnectedAddress) {
  Attach();
  std::string uri;
  ASSERT_EQ(device->GetStreamUri("Profile_1", "RTSP", &uri), 1);
  // Only the host follows SetConnectInfo. The port does not: 554 stays in the URI, not the HTTP
  // port the fake listens on.
  EXPECT_EQ(uri, "rtsp://127.0.0.1:554/h264");  // the camera said 192.0.2.10
  auto asked = fake.RequestsFor("GetStreamUri");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].body.find("<Protocol>RTSP</Protocol>"), std::string::npos);
  EXPECT_NE(asked[0].body.find("<ProfileToken>Profile_1</ProfileToken>"), std::string::npos);
}

TEST_F(OnvifProfiles, PercentagesFollowTheCameraRanges) {
  FakeOnvifIdentity id;
  // With a range of -100 to 100 the value 0 lies halfway, which is why percent 50 is expected
  // below.
  id.imaging.brightnessRange[0] = -100;
  id.imaging.brightness = 0;
  id.imaging.saturation = 33.9f;
  id.imaging.contrastRange[0] = id.imaging.contrastRange[1] = 10;  // a range of one value
  id.imaging.contrast = 10;
  fake.SetIdentity(id);
  Attach();
  LONG min = -1, max = -1, step = -1, def = -1;
  ASSERT_EQ(device->GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 100);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(def, 50);
  LONG v = -1;
  ASSERT_EQ(device->GetVideoProcAmpImpl(0, &v), S_OK);
  EXPECT_EQ(v, 50);
  ASSERT_EQ(device->GetVideoProcAmpImpl(3, &v), S_OK);
  // 33.9 is cut, not rounded; rounding would give 34.
  EXPECT_EQ(v, 33);
  ASSERT_EQ(device->GetVideoProcAmpImpl(1, &v), S_OK);  // no division by zero
  EXPECT_EQ(v, 0);
  EXPECT_EQ(device->GetVideoProcAmpImpl(2, &v), E_FAIL);  // hue
  EXPECT_EQ(device->GetVideoProcAmpImpl(7, &v), E_INVALIDARG);

  ASSERT_EQ(device->SetVideoProcAmpImpl(0, 75), S_OK);
  // 75 percent of the span of 200, counted from -100, is 50 in the camera's own units.
  EXPECT_FLOAT_EQ(fake.Imaging().brightness, 50.f);
  ASSERT_EQ(device->SetVideoProcAmpImpl(0, 150), S_OK);  // clamped to 100
  EXPECT_FLOAT_EQ(fake.Imaging().brightness, 100.f);
  ASSERT_EQ(device->SetVideoProcAmpImpl(3, -20), S_OK);  // clamped to 0
  EXPECT_FLOAT_EQ(fake.Imaging().saturation, 0.f);
  // The clock has not moved since the first read gave 50, so an accepted write must also replace
  // the cached value.
  ASSERT_EQ(device->GetVideoProcAmpImpl(0, &v), S_OK);
  EXPECT_EQ(v, 100);
}

TEST_F(OnvifProfiles, CacheRules) {
  Attach();
  LONG v = 0;
  // A value read first loads the ranges too (they are missing), then both stay for 60 s.
  ASSERT_EQ(device->GetVideoProcAmpImpl(0, &v), S_OK);
  EXPECT_EQ(Count("GetOptions"), 1u);
  EXPECT_EQ(Count("GetImagingSettings"), 1u);
  LONG min, max, step, def;
  ASSERT_EQ(device->GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  // The limit is inclusive: values read at 1000 still serve at 1060 and are read again at 1061.
  now += 60;
  ASSERT_EQ(device->GetVideoProcAmpImpl(0, &v), S_OK);
  EXPECT_EQ(Count("GetOptions"), 1u);
  EXPECT_EQ(Count("GetImagingSettings"), 1u);
  now += 1;  // 61 s after the reads
  ASSERT_EQ(device->GetVideoProcAmpImpl(0, &v), S_OK);
  EXPECT_EQ(Count("GetImagingSettings"), 2u);
  EXPECT_EQ(Count("GetOptions"), 2u);

  // A value the camera refuses does not enter the cache.
  FakeOnvifIdentity id = fake.Identity();
  id.imaging.rejectSet = true;
  fake.SetIdentity(id);
  EXPECT_EQ(device->SetVideoProcAmpImpl(0, 90), E_FAIL);
  ASSERT_EQ(device->GetVideoProcAmpImpl(0, &v), S_OK);
  // 50 was cached by the read at 61 s. Had the cache taken 90 before the camera's answer, this
  // would read 90.
  EXPECT_EQ(v, 50);
  EXPECT_EQ(Count("GetImagingSettings"), 2u);  // answered from the cache
}

TEST_F(OnvifProfiles, ImagingInterface) {
  Attach();
  _tagImagingOptions o{};
  ASSERT_EQ(device->GetImagingOptions(&o), S_OK);
  // 15 is the four low bits, one for each of the four settings.
  EXPECT_EQ(o.mask, 15u);
  EXPECT_FLOAT_EQ(o.sharpness.fMax, 10.f);
  _tagImagingSettings s{};
  s.brightness = -7;
  ASSERT_EQ(device->GetImagingSettings(&s), S_OK);
  EXPECT_EQ(s.mask, 15u);
  EXPECT_FLOAT_EQ(s.sharpness, 5.f);
  // 0x12 sets bits 1 and 4. Bit 1 selects the saturation; bit 4 lies outside the mask of 15 and
  // adds nothing to the request.
  _tagImagingSettings set{0x12, 1, 42.9f, 3, 4};
  ASSERT_EQ(device->SetImagingSettings(&set), S_OK);
  auto sent = fake.RequestsFor("SetImagingSettings");
  ASSERT_EQ(sent.size(), 1u);
  // 42.9 is sent as 42. The closing tag follows at once, so neither contrast nor sharpness comes
  // after it, though the struct holds values for them.
  EXPECT_NE(sent[0].body.find(">42</ColorSaturation></ImagingSettings>"), std::string::npos) << sent[0].body;
  EXPECT_EQ(sent[0].body.find("Brightness"), std::string::npos);
  EXPECT_EQ(device->GetImagingOptions(nullptr), E_POINTER);
  FakeOnvifIdentity id = fake.Identity();
  id.imaging.rejectSet = true;
  fake.SetIdentity(id);
  EXPECT_EQ(device->SetImagingSettings(&set), E_FAIL);
}

}  // namespace
