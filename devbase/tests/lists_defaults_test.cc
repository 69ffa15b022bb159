// Stored stream defaults and the model and search lists.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "test_driver/test_cam.h"

namespace {

using Driver = netdev::CDriverModule<CTestCam>;

// The files live in the process's host folder (the environment in device_object_test.cc), which
// the first device object of the process fixes.
class ListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Building a device fixes the host folder, so it has to come before the two paths are asked
    // for. Removing the files gives each test a start without stored data; a file that isn't there
    // is no error here.
    Driver first;
    std::remove(ModelListFile().c_str());
    std::remove(LatestSettingsFile().c_str());
  }
  // The file name is appended directly, so the folder's path must bring its own trailing
  // separator.
  static std::string ModelListFile() { return std::string(CNetDevice::GetApplicationPath()) + kModelListFileName; }
  static std::string LatestSettingsFile() { return CNetDevice::LatestSettingsPath(); }
};

// The cases mark the edges: width 176 to 5120, height 144 to 2880, and a width that is neither
// below the height nor four times it. 1921 x 640 still passes at slightly over 3 to 1, while 2560
// x 640, exactly 4 to 1, fails.
TEST(VideoSize, Plausibility) {
  struct Case {
    int w, h;
    bool ok;
  } cases[] = {{176, 144, true},   {175, 144, false},  {176, 143, false}, {5120, 2880, true},
               {5121, 2880, false}, {480, 640, false}, {1920, 640, true}, {1921, 640, true},
               {2560, 640, false}, {0, 0, false},      {-5, 200, false}};
  for (const auto& c : cases) {
    int w = c.w, h = c.h;
    // With false the check only answers and leaves the size as it was. With true a bad size is
    // replaced as a pair: 175 x 144 becomes 640 x 480, although its height was fine.
    EXPECT_EQ(CNetDevice::IsValidVideoSize(&w, &h, false), c.ok) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(CNetDevice::IsValidVideoSize(&w, &h, true), c.ok);
    EXPECT_EQ(w, c.ok ? c.w : 640);
    EXPECT_EQ(h, c.ok ? c.h : 480);
  }
}

// Reading ignores case but doesn't trim, so "h264 " with its space is unknown, and unknown or
// empty text gives MPEG-4. Writing loses information: the second H.264 code and H.265 are both
// stored as "mpeg4" and would be read back as MPEG-4.
TEST(CodecNames, ReadAndWrite) {
  struct Case {
    const char* text;
    CODEC_TYPE codec;
  } reads[] = {{"mpeg4", CODEC_MPEG4}, {"MJPG", CODEC_MJPEG}, {"H264", CODEC_H264}, {"h263", CODEC_H263},
               {"mxpg", CODEC_MXPEG},  {"VvTk", CODEC_VVTK},  {"atop", CODEC_ATOP}, {"h.264", CODEC_MPEG4},
               {"", CODEC_MPEG4},      {"h264 ", CODEC_MPEG4}};
  for (const auto& c : reads) EXPECT_EQ(CNetDevice::CodecFromSettingName(c.text), c.codec) << c.text;
  EXPECT_STREQ(CNetDevice::CodecSettingName(CODEC_H264_ALT), "mpeg4");
  EXPECT_STREQ(CNetDevice::CodecSettingName(CODEC_H265), "mpeg4");
  EXPECT_STREQ(CNetDevice::CodecSettingName(CODEC_H264), "h264");
  EXPECT_STREQ(CNetDevice::CodecSettingName(CODEC_MJPEG), "mjpg");
}

TEST_F(ListsTest, StoredDefaultsLoadAndSave) {
  Driver d;
  // SetUp removed the file, so these are the values a channel has with nothing stored.
  d.LoadDefStreamsPropsFromeINIFile(3);
  EXPECT_EQ(d.m_DefaultCodec, CODEC_MPEG4);
  EXPECT_EQ(d.m_nDefaultWidth, 320);
  EXPECT_EQ(d.m_nDefaultHeight, 240);

  // The section name is the channel number padded to two digits. The temporary stream closes at
  // the end of this statement, so the text is on disk before the load.
  std::ofstream(LatestSettingsFile()) << "[channel03]\nvcodec=H264\nwidth=100\nheight=240\n";
  d.LoadDefStreamsPropsFromeINIFile(3);
  EXPECT_EQ(d.m_DefaultCodec, CODEC_H264);
  EXPECT_EQ(d.m_nDefaultWidth, 640);  // implausible stored size
  EXPECT_EQ(d.m_nDefaultHeight, 480);

  // A codec without a stored name of its own: the file gets "mpeg4", while the device's own field,
  // which GetDefaultVideoProps reports, keeps the exact code.
  d.m_DefaultCodec = CODEC_H264_ALT;
  d.m_nDefaultWidth = 704;
  d.m_nDefaultHeight = 480;
  d.SetDefStreamsPropsToINIFile(12);
  const std::string f = LatestSettingsFile();
  EXPECT_EQ(platform::IniFile::ReadString(f, "channel12", "vcodec"), "mpeg4");
  EXPECT_EQ(platform::IniFile::ReadInt(f, "channel12", "width", 0), 704);
  EXPECT_EQ(platform::IniFile::ReadInt(f, "channel12", "height", 0), 480);
  EXPECT_EQ(platform::IniFile::ReadString(f, "channel03", "vcodec"), "H264");  // other sections kept
  CODEC_TYPE c;
  int w, h;
  d.GetDefaultVideoProps(&c, &w, &h);
  EXPECT_EQ(c, CODEC_H264_ALT);
  EXPECT_EQ(w, 704);
}

// Three devices, one of them on the test's own thread, save different sections of one file at the
// same time. A save that wrote back an older copy of the file would undo another channel's
// section, so the final values, the key counts and the section count are all checked.
TEST_F(ListsTest, TwoChannelsWritingAtOnceLoseNothing) {
  constexpr int kRounds = 60;
  auto writer = [](int channel, int baseWidth) {
    Driver d;
    for (int i = 0; i < kRounds; ++i) {
      // The last round is 59, an odd number, so each channel must end on H264 and a width of its
      // base plus 59, such as 759 for channel 1. An odd kRounds would end on MJPEG and break the
      // check below.
      d.m_DefaultCodec = i % 2 ? CODEC_H264 : CODEC_MJPEG;
      d.m_nDefaultWidth = baseWidth + i;
      d.m_nDefaultHeight = 480;
      d.SetDefStreamsPropsToINIFile(channel);
    }
  };
  std::thread a(writer, 1, 700);
  std::thread b(writer, 2, 1000);
  writer(3, 1300);
  a.join();
  b.join();
  const std::string f = CNetDevice::LatestSettingsPath();
  struct Want {
    const char* section;
    int width;
  } want[] = {{"channel01", 700 + kRounds - 1}, {"channel02", 1000 + kRounds - 1}, {"channel03", 1300 + kRounds - 1}};
  for (const auto& w : want) {
    EXPECT_EQ(platform::IniFile::ReadString(f, w.section, "vcodec"), "h264") << w.section;
    EXPECT_EQ(platform::IniFile::ReadInt(f, w.section, "width", 0), w.width) << w.section;
    EXPECT_EQ(platform::IniFile::ReadInt(f, w.section, "height", 0), 480) << w.section;
    EXPECT_EQ(platform::IniFile::ReadKeyNames(f, w.section).size(), 3u) << w.section;
  }
  EXPECT_EQ(platform::IniFile::ReadSectionNames(f).size(), 3u);
}

TEST_F(ListsTest, ModelListFromHostFile) {
  // One entry can hold several names separated by slashes, and empty pieces are skipped: Model0
  // gives two names and Model1 one, three in all. The OTHER section belongs to a different driver
  // and adds nothing.
  std::ofstream(ModelListFile())
      << "[TESTCAM]\nModelNum=2\nModel0=NCB855/NCB855(MJPEG)//\nModel1=NIC835\n[OTHER]\nModelNum=1\nModel0=X\n";
  Driver d;
  int count = 0;
  EXPECT_EQ(d.GetSupportedIPCamModelCount(&count), S_OK);
  ASSERT_EQ(count, 3);
  char text[80];
  const char* expected[] = {"TESTCAM - NCB855", "TESTCAM - NCB855(MJPEG)", "TESTCAM - NIC835"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d.GetSupportedIPCamModel(i, text), S_OK);
    EXPECT_STREQ(text, expected[i]);
  }
  // Past the end this call still answers S_OK, with just the prefix and no name, whereas the
  // list's own GetModelName fails. Callers have to go by the count.
  EXPECT_EQ(d.GetSupportedIPCamModel(3, text), S_OK);
  EXPECT_STREQ(text, "TESTCAM - ");
  char name[32];
  char* p = name;
  EXPECT_EQ(d.m_ModelList.GetModelName(1, &p), S_OK);
  EXPECT_STREQ(name, "NCB855(MJPEG)");
  EXPECT_EQ(d.m_ModelList.GetModelName(3, &p), E_FAIL);
  // The new name lands at index 3, after the three from the file, and is cut to 31 characters,
  // which with the NUL fill a 32-byte field.
  d.AddModelToSupportedList("a-name-longer-than-thirty-one-characters");
  EXPECT_EQ(d.m_ModelList.At(3)->size(), 31u);
  d.ClearSupportedModelList();
  // The model file is still on disk, so a count of 0 shows that a cleared list isn't filled from
  // it again.
  d.GetSupportedIPCamModelCount(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(ListsTest, SearchListDuplicatesAndModelMatching) {
  Driver d;
  d.AddModelToSupportedList("NCB855");
  d.AddModelToSupportedList("NCB855(MJPEG)");
  EXPECT_EQ(d.AddSearcheDevInfo("TESTCAM - NCB855(MJPEG)", "10.0.0.5", 80), S_OK);
  // A repeat is reported as S_OK but not added, and the first model text stays. The address alone
  // doesn't decide: port 8080 on the same address is a record of its own, which makes three.
  EXPECT_EQ(d.AddSearcheDevInfo("TESTCAM - other", "10.0.0.5", 80), S_OK);  // same address and port
  EXPECT_EQ(d.AddSearcheDevInfo("TESTCAM - ZZ900", "10.0.0.5", 8080), S_OK);
  EXPECT_EQ(d.AddSearcheDevInfo("NoDashModel", "10.0.0.6", 80), S_OK);
  EXPECT_EQ(d.GetSearchedDevCounts(), 3);
  char model[64], address[128];
  int port = 0;
  // The result is 0 for a supported model, 1 for one not in the supported list and E_FAIL for an
  // index outside the records. The text after " - " is what gets matched.
  EXPECT_EQ(d.GetIPCamModelFromSearch(0, model, address, &port), 0);
  EXPECT_STREQ(model, "TESTCAM - NCB855(MJPEG)");
  EXPECT_STREQ(address, "10.0.0.5");
  EXPECT_EQ(port, 80);
  EXPECT_EQ(d.GetIPCamModelFromSearch(1, model, address, &port), 1);
  EXPECT_EQ(port, 8080);
  EXPECT_EQ(d.GetIPCamModelFromSearch(2, model, address, &port), 0);
  EXPECT_EQ(d.GetIPCamModelFromSearch(3, model, address, &port), E_FAIL);
  EXPECT_EQ(d.GetIPCamModelFromSearch(-1, model, address, &port), E_FAIL);
  // Support is decided when a record is asked for, not when it is added: record 0 was supported
  // above and now gives 1.
  d.ClearSupportedModelList();
  EXPECT_EQ(d.GetIPCamModelFromSearch(0, model, address, &port), 1);
  EXPECT_EQ(d.GetIPCamModelFromSearch(2, model, address, &port), 0);  // no " - ": supported
  d.ClearSearchedDevInfo();
  EXPECT_EQ(d.GetSearchedDevCounts(), 0);
}

}  // namespace
