// etrovision_cam_v2's stream profiles: the reply parsers (with bad inputs), the frame-rate and
// sensor-mode tables, and the profile service against the fake camera's config/video.cgi (the
// exact change query, the results of a change, profiles added past the camera's count).
#include "etrovision_profiles.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "etrovision_device.h"
#include "etrovision_test_folder.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/profile_reload.h"

namespace {

using Device = netdev::CObjectLifetime<etrovision::CEtrovisionV2Device>;
using etrovision::CStreamProfile;

// A video.cgi reply with two profiles and the sensor mode. It is not strict JSON: commas stand
// before closing braces and numbers come as quoted text, so the parsers have to work by searching
// for keys. The fixture serves the same text as the camera's starting state, so changes here alter
// the expected queries further down.
constexpr const char* kVideo2 =
    "{\"profile_id_1\":{\"codec\":\"H264\",\"resolution\":\"1280x720\",\"quality\":\"good\",\"bitrate\":"
    "\"4000\","
    "\"framerate\":\"25\",\"gopsize\":\"50\",\"ratecontrol\":\"VBR\",},\n"
    "\"profile_id_2\":{\"codec\":\"MJPEG\",\"resolution\":\"640x480\",\"quality\":\"normal\",\"bitrate\":"
    "\"2000\","
    "\"framerate\":\"15\",\"gopsize\":\"30\",\"ratecontrol\":\"CBR\",},\n\"sensor_mode\":\"1080p\",}";
// Picture sizes for four profiles, while kVideo2 configures only two: the sizes a camera offers
// and the profiles it has set up are separate replies.
constexpr const char* kInfo =
    "{\"profile_id_1\":[\"1920x1080\",\"1280x720\"],\"profile_id_2\":[\"640x480\"],"
    "\"profile_id_3\":[\"320x240\"],\"profile_id_4\":[\"320x240\"],}";

TEST(EtrovisionProfileReplies, CountValuesAndBadInputs) {
  // The count is the highest profile number found, not the number of keys: profiles 1 and 3
  // without 2 give 3, and a lone profile 2 gives 2. Gaps therefore keep their place in the list,
  // and an index goes on matching the camera's own number.
  EXPECT_EQ(etrovision::CountProfiles(kVideo2), 2);
  EXPECT_EQ(etrovision::CountProfiles("\"profile_id_1\" \"profile_id_3\""), 3);
  EXPECT_EQ(etrovision::CountProfiles("\"profile_id_2\":{}"), 2);
  EXPECT_EQ(etrovision::CountProfiles("profile_id_5 profile_id_0"), 0);
  EXPECT_EQ(etrovision::ReadSensorMode(kVideo2), "1080p");
  EXPECT_EQ(etrovision::ReadSensorMode("\"sensor_mode\" 5mp"), std::nullopt);  // no separator
  // Far longer than the value reader takes, so the row that uses it shows where a value is cut
  // off.
  const std::string big(5000, 'x');
  // The index i counts from 0, so i = 1 reads profile_id_2. The found flag says only that the
  // profile's key is there: the reply cut off after "codec" is found with an empty codec. The last
  // row shows that the search for a value does not stop at the profile's closing brace, so an
  // empty profile 1 takes MPEG4 from profile 2.
  struct Case {
    const char* name;
    std::string reply;
    int i;
    bool found;
    std::string codec, size;
    int bitrate;
    double fps;
  } cases[] = {
      {"second profile", kVideo2, 1, true, "MJPEG", "640x480", 2000, 15},
      {"missing profile", kVideo2, 2, false, "", "", 0, 0},
      {"truncated inside a value", "\"profile_id_1\":{\"codec\":\"H2", 0, true, "H2", "", 0, 0},
      {"truncated after a key", "\"profile_id_1\":{\"codec\"", 0, true, "", "", 0, 0},
      {"key without colon", "\"profile_id_1\" \"codec\" \"H264\",\"bitrate\": 77,", 0, true, "", "", 77, 0},
      // 1023 characters are read, its opening quotation mark among them.
      {"oversized value", "\"profile_id_1\":{\"resolution\":\"" + big + "\",", 0, true, "",
       big.substr(0, 1022), 0, 0},
      {"values of a later profile only", "\"profile_id_1\":{},\"profile_id_2\":{\"codec\":\"MPEG4\",}", 0,
       true, "MPEG4", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh profile for each row, so a field the parser leaves alone shows its initial value and
    // not one from the row before.
    CStreamProfile p;
    // The mask 0x7f asks for all seven settings, the same value the fixture's settings file
    // produces below.
    EXPECT_EQ(etrovision::ParseProfileValues(c.reply, c.i, 0x7f, &p), c.found);
    EXPECT_EQ(p.compressionFormat, c.codec);
    EXPECT_EQ(p.videoDimension, c.size);
    EXPECT_EQ(p.bitrate, c.bitrate);
    EXPECT_EQ(p.frameRate, c.fps);
    // The name comes from the index, not from the reply, and is set as soon as the key is found,
    // even when no value follows. An empty name therefore marks a profile that the camera did not
    // report.
    EXPECT_EQ(p.name, c.found ? "Stream" + std::to_string(c.i + 1) : "");
  }
  CStreamProfile p;
  // The mask 4 selects the compression format alone. The size list is filled all the same, but the
  // options text gets just the one line.
  etrovision::FillProfileOptions(kInfo, 0, 2, "1080p", 4, &p);
  EXPECT_EQ(p.videoDimensionOptions, "1920x1080,1280x720");
  EXPECT_EQ(p.compressionFormatOptions, "MJPEG,MPEG4,H264");
  EXPECT_EQ(p.optionsText, "Compression format=MJPEG,MPEG4,H264\r\n");
  // A size list that cannot be read leaves the earlier one in place and does not clear it.
  CStreamProfile unchanged;
  unchanged.videoDimensionOptions = "kept";
  etrovision::FillProfileOptions("\"profile_id_1\" no colon", 0, 1, "", 0, &unchanged);
  EXPECT_EQ(unchanged.videoDimensionOptions, "kept");
}

TEST(EtrovisionProfileReplies, FrameRateRangesBySensorMode) {
  // Here n is the number of profiles and i the index of the one asked about. In 1080p the upper
  // limit falls as streams are added: 30 for a single profile, 25 and 20 for the first and second
  // of two. An empty mode still yields a usable range.
  struct Case {
    const char* mode;
    int n, i;
    const char* range;
  } cases[] = {
      {"5MP", 3, 2, "1-10"},   {"3mp", 1, 0, "1-20"},   {"1080p", 1, 0, "1-30"}, {"1080p", 2, 0, "1-25"},
      {"1080p", 2, 1, "1-20"}, {"1080P", 4, 0, "1-20"}, {"720pb", 2, 1, "1-30"}, {"", 3, 0, "1-20"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(etrovision::FrameRateRange(c.mode, c.n, c.i), c.range) << c.mode << " " << c.n << " " << c.i;
}

TEST(EtrovisionProfileReplies, SensorModeOfANewFirstSize) {
  CStreamProfile first;
  // The sizes the camera offers in its present mode. The 1280x720 row asks for one of them and
  // keeps the mode, while 2048x1536 is not listed and moves it to 3mp.
  first.videoDimensionOptions = "1920x1080,1280x720";
  // "cur" stands for the present mode, so a row that expects it means no change. That is also the
  // outcome for a size no mode is found for (100x100), for text that is no size, and for settings
  // without a size line.
  struct Case {
    const char* settings;
    const char* mode;
  } cases[] = {
      {"Video dimension=2048x1536\r\n", "3mp"},
      {"Video dimension=1280x720\r\n", "cur"},
      {"Video dimension=2592x1920\r\n", "5mp"},
      {"Video dimension=1280x1024\r\n", "1mp"},
      {"Video dimension=100x100\r\n", "cur"},
      {"Video dimension=wide\r\n", "cur"},
      {"Frame rate=5\r\n", "cur"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(etrovision::DeriveSensorMode(c.settings, &first, "cur"), c.mode) << c.settings;
  // Without a first profile there is no size list to compare with, so the mode stays, although the
  // same text gives 3mp above.
  EXPECT_EQ(etrovision::DeriveSensorMode("Video dimension=2048x1536\r\n", nullptr, "cur"), "cur");
}

TEST(EtrovisionProfileReplies, QueryValuesAreEncodedAndLineBreaksRefused) {
  CStreamProfile p;
  // Quality and GOP come from the settings text below, the other five values from these defaults.
  // Index 0 becomes the suffix _p1.
  etrovision::SetDefaultProfileValues(&p);
  std::string query = "config/video.cgi?";
  // An unencoded ampersand in the quality would start a new parameter, and a space would end the
  // request target, hence %26 and %20 in the expected query.
  ASSERT_TRUE(etrovision::AppendProfileParams(&query, "Quality level=a&b c\r\nGOP=12\r\n", p, 0));
  EXPECT_EQ(query,
            "config/video.cgi?codec_p1=H264&resolution_p1=640x480&quality_p1=a%26b%20c&bitrate_p1=1000"
            "&framerate_p1=30&ratecontrol_p1=VBR&gopsize_p1=12");
  // This time the line break sits in a stored value and the settings text is empty, so the check
  // has to cover both sources. A line break in the query would end the request line and turn the
  // rest into a header.
  p.bitrateControl = "VBR\r\nX-Injected: 1";
  const std::string before = query;
  EXPECT_FALSE(etrovision::AppendProfileParams(&query, "", p, 1));
  // A refused profile leaves the query as it was, with no half-written parameters for profile 2.
  EXPECT_EQ(query, before);
  // The outcome is read from the body: an echoed sensor mode is success, "not ready" is E_ABORT,
  // and other text or an empty body is E_INVALIDARG.
  struct Case {
    const char* reply;
    HRESULT result;
  } cases[] = {
      {"\"sensor_mode\":\"3mp\"", S_OK}, {"not ready", E_ABORT}, {"error", E_INVALIDARG}, {"", E_INVALIDARG}};
  for (const Case& c : cases) EXPECT_EQ(etrovision::CheckVideoSetReply(c.reply), c.result) << c.reply;
}

// The profile service on the fake camera.
class EtrovisionProfiles : public ::testing::Test {
 protected:
  // Each entry of [pmodel1] names a setting with what is allowed for it. Quality alone lacks
  // "cap", which lets the tests tell the settings mask from the capability mask.
  EtrovisionProfiles() {
    const std::string ini = folder.Path() + "profiles.ini";
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before SetIniPath is given its path.
    std::ofstream(ini)
        << "[brand]\nname=Etro\ndefault_username=dflt\ndefault_password=dpw\n"
           "[model1]\nname=C\nrtsp.url=x\n"
           "[pmodel1]\nVideo Dimension=get,cap\nFrame Rate=get,cap\nCompression Format=get,cap\n"
           "Quality=get\nBitrate Control=get,cap\nBitrate=get,cap\nGOP=get,cap\n";
    d.SetIniPath(ini);
    camera.SetPage("/config/video_info.cgi", kInfo);
    // One path serves both reads and changes: a request without a query gets the profile list, one
    // with a query gets the result of a change. The lock is needed because tests replace both
    // strings while the camera may be answering.
    camera.SetPage("/config/video.cgi", [this](const netdev_test::HttpRequestRecord& r) {
      std::lock_guard<std::mutex> g(mutex);
      return netdev_test::TextReply(r.query.empty() ? video : setReply);
    });
  }
  // The host interface takes writable character pointers, so the arguments are copied into local
  // strings first. An empty user selects the brand's default login.
  void Init(const char* user = "admin") {
    std::string address = "127.0.0.1", u = user, pw = "4321", model = "Etro - C(Stream1)";
    ASSERT_EQ(d.InitProfileCtrl(0, address.data(), camera.Port(), u.data(), pw.data(), model.data()), S_OK);
  }
  std::vector<std::string> Changes() {
    std::vector<std::string> out;
    // The question mark in the search text leaves out plain reads of the same path, so only change
    // requests are returned.
    for (const auto& r : camera.RequestsContaining("/config/video.cgi?")) out.push_back(r.target);
    return out;
  }
  std::string Name(int i) {
    // The "-" shows up in a comparison if the call reports success without writing a name, while
    // "(none)" stands for a failed call.
    char name[32] = "-";
    return SUCCEEDED(d.GetProfileName(i, name, sizeof name)) ? name : "(none)";
  }
  host::HostFolder& folder = etrovision_test::Folder();
  fakes::FakeIniCamera camera;
  Device d;
  std::mutex mutex;
  std::string video = kVideo2;
  std::string setReply = "\"sensor_mode\":\"1080p\"";
};

TEST_F(EtrovisionProfiles, LoadsTheCamerasProfiles) {
  Init("");
  EXPECT_EQ(d.SettingsMask(), 0x7f);
  // 0x7f less 0x77 is 0x08, the bit of Quality, the one setting without "cap".
  EXPECT_EQ(d.CapsMask(), 0x77);
  struct Case {
    const char* name;
    std::string video;
    // The list is as long as the highest profile number. With profile 2 alone it has two entries,
    // the first with an empty name.
    std::vector<std::string> names;
  } cases[] = {
      {"three",
       "\"profile_id_1\":{},\"profile_id_2\":{},\"profile_id_3\":{},",
       {"Stream1", "Stream2", "Stream3"}},
      {"the second only: the first has no values", "\"profile_id_2\":{\"codec\":\"H264\",}", {"", "Stream2"}},
      {"none", "{}", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(mutex);
      video = c.video;
    }
    // The same device loads each reply in turn, so the counts 3, 2 and 0 also show that a load
    // replaces the old list and does not add to it.
    ASSERT_EQ(d.LoadProfiles(), S_OK);
    int count = -1;
    ASSERT_EQ(d.GetCountOfProfiles(&count), S_OK);
    ASSERT_EQ(count, static_cast<int>(c.names.size()));
    for (int i = 0; i < count; ++i) EXPECT_EQ(Name(i), c.names[i]);
    int size = 0;
    if (count == 2) {
      // The size includes the terminating zero, so the empty name of the missing first profile
      // needs 1.
      EXPECT_EQ(d.GetProfileNameSize(0, &size), S_OK);
      EXPECT_EQ(size, 1);
    }
    // An index equal to the count is already past the end; for the empty list that is index 0.
    EXPECT_EQ(d.GetProfileNameSize(count, &size), E_FAIL);
  }
  // The brand's default login when the host gives no user.
  EXPECT_EQ(camera.Requests().back().authorization, "Basic ZGZsdDpkcHc=");
}

TEST_F(EtrovisionProfiles, SettingsAndOptionTextsOfALoadedProfile) {
  Init();
  ASSERT_EQ(d.LoadProfiles(), S_OK);
  char text[512] = {};
  ASSERT_EQ(d.GetProfileSettings(0, text, sizeof text), S_OK);
  EXPECT_STREQ(
      text,
      "Compression format=H264\r\nVideo dimension=1280x720\r\nFrame rate=25\r\nBitrate control=VBR\r\n"
      "Bitrate=4000\r\nGOP=50\r\nQuality level=good\r\n");
  // The frame rate 1-20 follows from mode 1080p, two profiles and index 1. Quality has no line
  // because it lacks "cap", and the codecs are asked for through GetProfileCodecCap.
  ASSERT_EQ(d.GetProfileCap(1, "H264", text, sizeof text), S_OK);
  EXPECT_STREQ(
      text,
      "Video dimension=640x480\r\nFrame rate=1-20\r\nBitrate control=CBR,VBR\r\nBitrate=1000-12000\r\n"
      "GOP=1-120\r\n");
  EXPECT_EQ(d.GetProfileCap(2, "H264", text, sizeof text), E_INVALIDARG);
  ASSERT_EQ(d.GetProfileCodecCap(0, text, sizeof text), S_OK);
  EXPECT_STREQ(text, "Compression format=MJPEG,MPEG4,H264\r\n");
  EXPECT_EQ(d.SensorMode(), "1080p");
}

TEST_F(EtrovisionProfiles, TheChangeQueryAndItsResults) {
  Init();
  ASSERT_EQ(d.LoadProfiles(), S_OK);
  char settings[] = "Video dimension=2048x1536\r\n";
  ASSERT_EQ(d.SetProfileSettings(0, settings), S_OK);
  ASSERT_EQ(Changes().size(), 1u);
  // A change sends every profile, not just the edited one: profile 2 goes out with the values
  // loaded before. The mode becomes 3mp because 2048x1536 is not among the sizes offered for the
  // first profile.
  EXPECT_EQ(Changes()[0],
            "/config/"
            "video.cgi?codec_p1=H264&resolution_p1=2048x1536&quality_p1=good&bitrate_p1=4000&framerate_p1=25"
            "&ratecontrol_p1=VBR&gopsize_p1=50&codec_p2=MJPEG&resolution_p2=640x480&quality_p2=normal"
            "&bitrate_p2=2000&framerate_p2=15&ratecontrol_p2=CBR&gopsize_p2=30&sensor_mode=3mp");
  struct Case {
    const char* reply;
    HRESULT result;
  } cases[] = {{"camera not ready", E_ABORT}, {"bad value", E_INVALIDARG}};
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> g(mutex);
      setReply = c.reply;
    }
    char amp[] = "Quality level=a&b\r\n";
    // The HTTP exchange succeeds here, so the result comes from the text of the reply alone.
    EXPECT_EQ(d.SetProfileSettings(1, amp), c.result) << c.reply;
    EXPECT_NE(Changes().back().find("&quality_p2=a%26b&"), std::string::npos) << Changes().back();
    EXPECT_NE(Changes().back().find("&sensor_mode=1080p"), std::string::npos);  // not the first profile
  }
  EXPECT_EQ(d.SetProfileSettings(0, nullptr), E_POINTER);
  // Placed last because the camera refuses every request from here on. A refused login is E_FAIL,
  // distinct from the two results a reply's text can give.
  camera.RefuseAll(401);
  EXPECT_EQ(d.SetProfileSettings(0, settings), E_FAIL);
}

TEST_F(EtrovisionProfiles, AnIndexPastTheCountAddsProfilesWithDefaults) {
  Init();
  ASSERT_EQ(d.LoadProfiles(), S_OK);
  {
    std::lock_guard<std::mutex> g(mutex);
    // The reply to the change lists four profiles, and the count checked at the end is 4 without
    // another LoadProfiles call in this test.
    setReply = std::string(kVideo2) +
               ",\"profile_id_3\":{\"codec\":\"MPEG4\",},\"profile_id_4\":{\"codec\":\"MPEG4\",}";
  }
  char settings[] = "Compression format=MPEG4\r\n";
  // Index 3 is the fourth profile and the camera has two, so the third is added as well to close
  // the gap. Both new ones take MPEG4 from the settings text and defaults for the rest.
  ASSERT_EQ(d.SetProfileSettings(3, settings), S_OK);
  // With no request recorded, at() throws and fails the test, where [] would read past the end.
  const std::string query = Changes().at(0);
  for (const char* p :
       {"&codec_p3=MPEG4&resolution_p3=640x480&quality_p3=normal&bitrate_p3=1000&framerate_p3=30"
        "&ratecontrol_p3=VBR&gopsize_p3=30&",
        "&codec_p4=MPEG4&resolution_p4=640x480&quality_p4=normal&bitrate_p4=1000&framerate_p4=30"
        "&ratecontrol_p4=VBR&gopsize_p4=30&sensor_mode=1080p"})
    EXPECT_NE(query.find(p), std::string::npos) << query;
  int count = 0;
  d.GetCountOfProfiles(&count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(Name(3), "Stream4");
}

TEST_F(EtrovisionProfiles, AnIndexPastTheLastProfileACameraHoldsIsRefused) {
  Init();
  ASSERT_EQ(d.LoadProfiles(), S_OK);
  char settings[] = "Compression format=MPEG4\r\n";
  // Valid indexes are 0 to 3. INT_MAX also covers arithmetic such as index + 1, which would
  // overflow if done before the range check.
  for (int index : {-1, 4, 5, 1000000, INT_MAX})
    EXPECT_EQ(d.SetProfileSettings(index, settings), E_INVALIDARG) << index;
  // The refusal comes before any request is sent, and the list keeps its two profiles.
  EXPECT_TRUE(Changes().empty());
  int count = 0;
  d.GetCountOfProfiles(&count);
  EXPECT_EQ(count, 2);
}

TEST_F(EtrovisionProfiles, ACameraValueWithALineBreakRefusesTheChange) {
  {
    std::lock_guard<std::mutex> g(mutex);
    video = "\"profile_id_1\":{\"codec\":\"H264\",\"quality\":\"good\r\nX-Injected: 1\",}";
  }
  // Quality is not among the settings text's lines: the stored value would go into the query.
  const std::string ini = folder.Path() + "no_quality.ini";
  std::ofstream(ini) << "[brand]\nname=Etro\n[model1]\nname=C\nrtsp.url=x\n[pmodel1]\nGOP=get\n";
  // Replaces the fixture's settings file, and has to come before Init and LoadProfiles so that
  // both work with the shorter list of settings.
  d.SetIniPath(ini);
  Init();
  ASSERT_EQ(d.LoadProfiles(), S_OK);
  char settings[] = "GOP=10\r\n";
  EXPECT_EQ(d.SetProfileSettings(0, settings), E_INVALIDARG);
  // The result code alone could also come from the camera's reply; the empty list proves that
  // nothing was sent.
  EXPECT_TRUE(Changes().empty());
}

// One host thread reloads the list while another changes a profile and reads the profiles: each
// sees the list before a reload or after it, never one emptied or half refilled under it.
TEST_F(EtrovisionProfiles, AReloadBesideAChangeAndReadsOnAnotherHostThread) {
  Init();
  ASSERT_EQ(d.LoadProfiles(), S_OK);
  constexpr int kRounds = 60;
  const netdev_test::ProfileReloadRun run =
      netdev_test::ReloadBesideReads(static_cast<IQVNetDevStreamProfile*>(&d), kRounds, 2, "Frame rate=10\r\n", 1);
  EXPECT_EQ(run.reloads, kRounds);
  EXPECT_EQ(run.changes, run.readRounds);
  // A reader that met an emptied list would lower the minimum, and one that met entries added
  // twice would raise the maximum, so both have to stay at 2.
  EXPECT_EQ(run.minCount, 2);
  EXPECT_EQ(run.maxCount, 2);
  // One more load after both threads are done shows that the list is still intact and in order.
  ASSERT_EQ(d.LoadProfiles(), S_OK);
  EXPECT_EQ(Name(0), "Stream1");
  EXPECT_EQ(Name(1), "Stream2");
}

}  // namespace
