// The encoder-configuration build of the ONVIF class against the fake ONVIF device: profiles read
// with their encoder options, the codec list and capability texts, and a profile changed by
// SetVideoEncoderConfiguration.
#include <gtest/gtest.h>

#include <string>

#include "fake_onvif_device.h"
#include "framework_a/onvif_device.h"
#include "framework_a/onvif_xml.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;
using netdev_test::SoapReply;
using netdev_test::SoapRequestRecord;

// H.264 and JPEG resolutions, none for MPEG-4; the H.264 bitrate range only below Extension.
const char kOptions[] =
    "<trt:GetVideoEncoderConfigurationOptionsResponse><trt:Options>"
    "<tt:QualityRange><tt:Min>0</tt:Min><tt:Max>10</tt:Max></tt:QualityRange>"
    "<tt:JPEG><tt:ResolutionsAvailable><tt:Width>640</tt:Width><tt:Height>360</tt:Height></tt:ResolutionsAvailable>"
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>15</tt:Max></tt:FrameRateRange></tt:JPEG>"
    "<tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:ResolutionsAvailable>"
    "<tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>100</tt:Max></tt:GovLengthRange>"
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange></tt:H264>"
    "<tt:Extension><tt:H264><tt:ResolutionsAvailable><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>"
    "</tt:ResolutionsAvailable><tt:GovLengthRange><tt:Min>1</tt:Min><tt:Max>100</tt:Max></tt:GovLengthRange>"
    "<tt:FrameRateRange><tt:Min>1</tt:Min><tt:Max>25</tt:Max></tt:FrameRateRange>"
    "<tt:BitrateRange><tt:Min>32</tt:Min><tt:Max>16384</tt:Max></tt:BitrateRange></tt:H264></tt:Extension>"
    "</trt:Options></trt:GetVideoEncoderConfigurationOptionsResponse>";

// Fixture that runs a device object against the fake server over the loopback address. SetUp
// registers the replies but sends nothing, so a test may replace a reply before it calls Load,
// which is what connects and reads the profiles. The helpers return text as std::string and hand
// back the HRESULT separately, so a test can check both.
class OnvifEncoderConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The k2018 build is the one that reads encoder options and accepts changed settings. A device
    // made without this argument answers the same calls with E_NOTIMPL, as the last test in the
    // file shows.
    device = new COnvifDevice(builds::k2018);
    device->BindSecurityAddOn("");
    fake.On("GetVideoEncoderConfigurationOptions",
            [](const SoapRequestRecord&) { return FakeOnvifDevice::Ok(kOptions); });
    // The lambda reads setReply when a request arrives, not when it is registered. A test can
    // therefore assign a new setReply between two changes without calling On again.
    fake.On("SetVideoEncoderConfiguration", [this](const SoapRequestRecord&) { return setReply; });
  }
  // gtest runs TearDown before it destroys the fixture's members, so the device goes away while
  // fake and folder still exist. Keep the delete here or in another place that runs before the
  // members are destroyed.
  void TearDown() override { delete device; }
  // A failed ASSERT leaves Load but not the test that called it, so later checks in that test
  // still run and may fail as a consequence. The first reported failure is the one to look at.
  void Load() {
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
    ASSERT_EQ(device->InitProfileCtrl(3, address, fake.Port(), user, pw, nullptr), S_OK);
    ASSERT_EQ(device->LoadProfiles(), S_OK);
  }
  // The getters passed here share one signature, so a pointer to member serves them all. The
  // buffer starts with a known text, which keeps the returned string well defined when a getter
  // fails without writing; callers that expect a failure look at hr and ignore the string.
  std::string Text(HRESULT (COnvifDevice::*get)(int, char*, int), int index, HRESULT* hr) {
    char buffer[512] = "untouched";
    *hr = (device->*get)(index, buffer, sizeof buffer);
    return buffer;
  }
  std::string Settings(int index, HRESULT* hr) { return Text(&COnvifDevice::GetProfileSettings, index, hr); }
  std::string CodecList(int index, HRESULT* hr) { return Text(&COnvifDevice::GetProfileCodecCap, index, hr); }
  // Asks for the size first and the text second, as a caller that allocates its own buffer would.
  // The two calls must agree: the size counts the terminating null, so it is one more than the
  // length of the text.
  std::string Cap(int index, const char* selector) {
    char buffer[512] = {};
    int size = 0;
    EXPECT_EQ(device->GetProfileCapSize(index, selector, &size), S_OK);
    EXPECT_EQ(device->GetProfileCap(index, selector, buffer, sizeof buffer), S_OK);
    EXPECT_EQ(static_cast<size_t>(size), std::string(buffer).size() + 1);
    return buffer;
  }
  HRESULT Set(int index, const char* text) {
    // The copy gives the call a writable buffer that lives until it returns; a string literal
    // could not be passed as a non-const pointer.
    std::string copy = text;
    return device->SetProfileSettings(index, copy.data());
  }

  // Members are constructed in this order and destroyed in reverse, so folder exists before fake
  // and outlives it. The device is created later still, in SetUp.
  host::HostFolder folder;
  FakeOnvifDevice fake;
  COnvifDevice* device = nullptr;
  SoapReply setReply = FakeOnvifDevice::Ok("<trt:SetVideoEncoderConfigurationResponse/>");
};

TEST_F(OnvifEncoderConfig, ProfilesCarryCodecListOptionsAndSettings) {
  Load();
  auto asked = fake.RequestsFor("GetVideoEncoderConfigurationOptions");
  // One options request per profile: the fake reports two profiles, and each request names its
  // own.
  ASSERT_EQ(asked.size(), 2u);
  // The search text begins at the closing bracket of the start tag, so it matches whatever
  // namespace attribute the element carries.
  const size_t configuration = asked[0].body.find(">VEC_Profile_1</ConfigurationToken>");
  const size_t profile = asked[0].body.find(">Profile_1</ProfileToken>");
  ASSERT_NE(configuration, std::string::npos) << asked[0].body;
  ASSERT_NE(profile, std::string::npos) << asked[0].body;
  // Finding both tokens is not enough. The configuration token has to come before the profile
  // token, because the message schema defines a sequence.
  EXPECT_LT(configuration, profile);
  EXPECT_NE(asked[1].body.find(">Profile_2</ProfileToken>"), std::string::npos);

  HRESULT hr = E_FAIL;
  // A codec is listed when the options reply gave it at least one resolution. kOptions has
  // resolutions for H.264 and JPEG, so MPEG4 is missing from the text.
  EXPECT_EQ(CodecList(0, &hr), "Compression format=H.264,MJPEG\r\n");
  EXPECT_EQ(hr, S_OK);
  int size = 0;
  ASSERT_EQ(device->GetProfileCodecCapSize(0, &size), S_OK);
  // 19 characters for "Compression format=", 11 for "H.264,MJPEG", 2 for the line end and 1 for
  // the terminating null make 33.
  EXPECT_EQ(size, 33);
  EXPECT_EQ(Settings(0, &hr),
            "Compression format=H.264\r\nVideo dimension=1920x1080\r\nFrame rate=25\r\nBitrate=4096\r\nGOP=50\r\n"
            "Quality level=6\r\n");
  EXPECT_EQ(Settings(1, &hr),
            "Compression format=MJPEG\r\nVideo dimension=640x360\r\nFrame rate=10\r\nBitrate=4096\r\nGOP=50\r\n"
            "Quality level=4\r\n");
  // The text is merged from several places in the reply: the bitrate range from the H264 element
  // below Extension, and the quality range from the element that stands outside the codecs and
  // applies to each of them.
  EXPECT_EQ(Cap(0, "H.264"),
            "Video dimension=1920x1080\r\nFrame rate=1-25\r\nBitrate=32-16384\r\nQuality level=0-10\r\nGOP=1-100\r\n");
  // JPEG options carry no GOP and no bitrate range; any selector but "H.264" and "MPEG4" is JPEG.
  const std::string jpeg = "Video dimension=640x360\r\nFrame rate=1-15\r\nBitrate=0-0\r\nQuality level=0-10\r\nGOP=0-0\r\n";
  EXPECT_EQ(Cap(0, "MJPEG"), jpeg);
  EXPECT_EQ(Cap(0, "h.264"), jpeg);
  EXPECT_EQ(device->Reserved1(), S_OK);

  // The calls run while the array is being filled, in the order written, and the loop afterwards
  // just compares. The rows with a bad index pass a valid pointer, so the index alone must cause
  // E_INVALIDARG; the rows with a null pointer use a valid index.
  struct Case {
    const char* name;
    HRESULT got, expected;
  } cases[] = {
      {"codec list size, null", device->GetProfileCodecCapSize(0, nullptr), E_POINTER},
      {"codec list, null", device->GetProfileCodecCap(0, nullptr, 8), E_POINTER},
      {"codec list past the end", device->GetProfileCodecCap(2, reinterpret_cast<char*>(&size), 4), E_INVALIDARG},
      {"codec list negative", device->GetProfileCodecCapSize(-1, &size), E_INVALIDARG},
      {"cap size, null", device->GetProfileCapSize(0, "H.264", nullptr), E_POINTER},
      {"cap past the end", device->GetProfileCapSize(2, "H.264", &size), E_INVALIDARG},
      {"set, null", device->SetProfileSettings(0, nullptr), E_POINTER},
      {"set past the end", Set(2, "Bitrate=1\r\n"), E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // Both a null text and an index past the end are turned down before anything is sent to the
  // camera.
  EXPECT_TRUE(fake.RequestsFor("SetVideoEncoderConfiguration").empty());
}

TEST_F(OnvifEncoderConfig, ABitrateLineChangesOnlyTheBitrateLimit) {
  Load();
  ASSERT_EQ(Set(0, "Bitrate=2048\r\n"), S_OK);
  auto sent = fake.RequestsFor("SetVideoEncoderConfiguration");
  // A one-line change still sends the whole configuration, in a single request. The fields not
  // named in the text are filled from the profile read earlier.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].target.find("onvif/media_service"), std::string::npos);
  const std::string& body = sent[0].body;
  // Everything else as the camera reported it.
  for (const char* part :
       {"<tt:Configuration token=\"VEC_Profile_1\"><Name>VE</Name><UseCount>1</UseCount><Encoding>H264</Encoding>"
        "<tt:Resolution><Width>1920</Width><Height>1080</Height></tt:Resolution><Quality>6</Quality>"
        "<tt:RateControl><FrameRateLimit>25</FrameRateLimit><EncodingInterval>1</EncodingInterval>"
        "<BitrateLimit>2048</BitrateLimit></tt:RateControl><tt:H264><GovLength>50</GovLength>"
        "<H264Profile>Main</H264Profile></tt:H264></tt:Configuration><ForcePersistence>true</ForcePersistence>"}) {
    // The adjacent literals form one long string, so this checks the order of the elements as well
    // as their values, and that nothing stands between them. Only the bitrate differs from what
    // was loaded: 2048 in place of 4096.
    EXPECT_NE(body.find(part), std::string::npos) << body;
  }
  EXPECT_EQ(body.find("tt:Multicast"), std::string::npos) << "no multicast type, no element";
  // The changed profile shows no settings or codec list until the next load; its options stay.
  HRESULT hr = S_OK;
  // hr starts as S_OK, so E_FAIL afterwards proves that the getter refused.
  Settings(0, &hr);
  EXPECT_EQ(hr, E_FAIL);
  int size = 0;
  EXPECT_EQ(device->GetProfileSettingsSize(0, &size), E_FAIL);
  CodecList(0, &hr);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(device->GetProfileCodecCapSize(0, &size), E_FAIL);
  // The capability text is built from the options, which a change of settings does not touch, so
  // it can still be read while the settings text cannot.
  EXPECT_NE(Cap(0, "H.264").find("Bitrate=32-16384"), std::string::npos);
  Settings(1, &hr);
  EXPECT_EQ(hr, S_OK) << "the other profile keeps its text";
  // The fake does not apply the change it accepted and reports 4096 again. Seeing that value, and
  // not 2048, shows that the settings text comes from the new reply and not from what was sent.
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  EXPECT_NE(Settings(0, &hr).find("Bitrate=4096"), std::string::npos) << "the camera's own values again";
  EXPECT_EQ(hr, S_OK);
}

TEST_F(OnvifEncoderConfig, EveryKeyOfTheSettingsTextGoesToTheCamera) {
  Load();
  // The MJPEG profile: no codec element.
  ASSERT_EQ(Set(1, "Compression format=MJPEG\r\nVideo dimension=320x180\r\nFrame rate=5\r\nQuality level=3\r\n"
                   "GOP=7\r\n"),
            S_OK);
  auto sent = fake.RequestsFor("SetVideoEncoderConfiguration");
  ASSERT_EQ(sent.size(), 1u);
  const std::string& body = sent[0].body;
  // The text uses the display names and the request uses the names of the schema: "MJPEG" becomes
  // JPEG, and "320x180" is split into width and height.
  for (const char* part : {"<Encoding>JPEG</Encoding>", "<Width>320</Width><Height>180</Height>",
                           "<Quality>3</Quality>", "<FrameRateLimit>5</FrameRateLimit>"})
    EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
  // GOP=7 was part of the text, but a JPEG configuration has no codec element to carry a GOP
  // length, so neither of the two may appear.
  EXPECT_EQ(body.find("tt:H264"), std::string::npos);
  EXPECT_EQ(body.find("tt:MPEG4"), std::string::npos);
  // The H.264 profile made MPEG-4: its codec element follows.
  ASSERT_EQ(Set(0, "Compression format=MPEG4\r\nGOP=12\r\n"), S_OK);
  // The fake keeps earlier requests, so the second change is at index 1. This assignment replaces
  // the container that body refers into; use sent[1] and not body from here on.
  sent = fake.RequestsFor("SetVideoEncoderConfiguration");
  ASSERT_EQ(sent.size(), 2u);
  // The codec profile "Main" was read from the H.264 element and is carried over under the MPEG-4
  // element name, while the GOP length 12 comes from the text.
  EXPECT_NE(sent[1].body.find("<tt:MPEG4><GovLength>12</GovLength><Mpeg4Profile>Main</Mpeg4Profile></tt:MPEG4>"),
            std::string::npos)
      << sent[1].body;
}

TEST_F(OnvifEncoderConfig, ARefusedChangeKeepsTheProfile) {
  Load();
  HRESULT hr = E_FAIL;
  // Taken before any change is tried, so every refused attempt can be compared with the same
  // loaded text.
  const std::string before = Settings(0, &hr);
  struct Case {
    const char* name;
    SoapReply reply;
  } cases[] = {
      {"fault", FakeOnvifDevice::Fault("ter:InvalidArgVal", "Bitrate out of range")},
      {"fault with 200", [] {
         SoapReply r = FakeOnvifDevice::Fault("ter:InvalidArgVal");
         // A fault sent with a success status: the body alone has to mark the change as refused.
         r.status = 200;
         return r;
       }()},
      {"empty", [] {
         SoapReply r;
         r.body = "";
         return r;
       }()},
      {"not xml", [] {
         SoapReply r;
         r.body = "ok";
         return r;
       }()},
      {"server error", [] {
         SoapReply r = FakeOnvifDevice::Ok("<trt:SetVideoEncoderConfigurationResponse/>");
         // The reverse of the case above: the body reports success, and the status alone has to
         // mark the change as refused.
         r.status = 500;
         return r;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setReply = c.reply;
    EXPECT_EQ(Set(0, "Bitrate=2048\r\n"), E_FAIL);
    // An accepted change takes away the settings text and the codec list until the next load; a
    // refused one must leave both readable and unchanged.
    EXPECT_EQ(Settings(0, &hr), before);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(CodecList(0, &hr), "Compression format=H.264,MJPEG\r\n");
  }
  // What the camera refused was not kept either: the next change sends the camera's bitrate.
  setReply = FakeOnvifDevice::Ok("<trt:SetVideoEncoderConfigurationResponse/>");
  // This change names the GOP alone, so the bitrate in the request comes from the stored profile.
  // Had one of the refused attempts been kept, 2048 would be sent here.
  ASSERT_EQ(Set(0, "GOP=10\r\n"), S_OK);
  auto sent = fake.RequestsFor("SetVideoEncoderConfiguration");
  // Calling back() on an empty result would be undefined, so the test stops here if nothing was
  // sent.
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().body.find("<BitrateLimit>4096</BitrateLimit>"), std::string::npos);
}

TEST_F(OnvifEncoderConfig, FailedOptionsLeaveNoCodecListButACapabilityText) {
  // Takes the place of the reply registered in SetUp. It has to come before Load, which is when
  // the options are requested.
  fake.On("GetVideoEncoderConfigurationOptions",
          [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:Action"); });
  // Load also checks that LoadProfiles succeeds: refused options do not make the loading of the
  // profiles fail.
  Load();
  HRESULT hr = S_OK;
  CodecList(0, &hr);
  EXPECT_EQ(hr, E_FAIL);
  // The two texts differ in how they treat missing options. The codec list is refused with E_FAIL,
  // while the capability text is still produced, with no dimension and with zero ranges.
  EXPECT_EQ(Cap(0, "H.264"), "Video dimension=\r\nFrame rate=0-0\r\nBitrate=0-0\r\nQuality level=0-0\r\nGOP=0-0\r\n");
  // Options that come later fill the profiles kept from before (GetProfiles refused).
  fake.On("GetVideoEncoderConfigurationOptions", [](const SoapRequestRecord&) { return FakeOnvifDevice::Ok(kOptions); });
  fake.On("GetProfiles", [](const SoapRequestRecord&) { return FakeOnvifDevice::Fault("ter:Action"); });
  // The call returns S_OK although GetProfiles is refused now. The profiles from the first load
  // stay, and their options are requested again.
  ASSERT_EQ(device->LoadProfiles(), S_OK);
  EXPECT_EQ(CodecList(0, &hr), "Compression format=H.264,MJPEG\r\n");
}

// The encoder-configuration calls of the default build. Loading profiles works as before, but no
// options are requested, and the calls that depend on them answer E_NOTIMPL even for valid
// arguments.
TEST(OnvifEncoderConfigBuilds, GenerationAKeepsItsProfileSlots) {
  host::HostFolder folder;
  FakeOnvifDevice fake;
  COnvifDevice device;
  device.BindSecurityAddOn("");
  char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
  ASSERT_EQ(device.InitProfileCtrl(3, address, fake.Port(), user, pw, nullptr), S_OK);
  ASSERT_EQ(device.LoadProfiles(), S_OK);
  EXPECT_TRUE(fake.RequestsFor("GetVideoEncoderConfigurationOptions").empty());
  int size = 0;
  char text[] = "Bitrate=1\r\n";
  EXPECT_EQ(device.Reserved1(), E_NOTIMPL);
  EXPECT_EQ(device.GetProfileCodecCapSize(0, &size), E_NOTIMPL);
  EXPECT_EQ(device.GetProfileCapSize(0, "H.264", &size), E_NOTIMPL);
  EXPECT_EQ(device.SetProfileSettings(0, text), E_NOTIMPL);
}

}  // namespace
