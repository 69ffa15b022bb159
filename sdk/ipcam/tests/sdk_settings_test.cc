// The settings text of IPCamconfig.txt and the file's defaults.
#include "sdk_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/module.h"

namespace {

// Each text is applied to a fresh copy of the built-in values, and every field is compared, so a
// case also shows which settings its text must leave alone.
TEST(SdkSettings, Cases) {
  struct Case {
    const char* name;
    std::string text;
    SdkSettingsValues expected;
  };
  const SdkSettingsValues d;  // before any file
  // Builds an expected result from the built-in values and the few fields a text should change.
  // Most cases set the ping time-out to 0, because any text that does not switch ping on clears
  // it, even an empty one.
  auto with = [&](auto change) {
    SdkSettingsValues v = d;
    change(v);
    return v;
  };
  // A negative number ends the numeric keys: after Get_Timeout=-1 neither Set_Timeout=9000 nor
  // ConnectLimit=2 is applied, while a Ping_Timeout=100 read earlier stays. Too large a number
  // stops at 2147483647, the largest int. In the long case the key starts at offset 1000, just
  // past the part that is read.
  const Case cases[] = {
      {"defaults file", std::string(kDefaultSettingsText), with([](auto& v) {
         // The default text holds Ping_Timeout=2000, yet 0 is expected because it also switches
         // ping off. Its ConnectLimit=6 and UsePCTime=y equal the built-in values and so are not
         // listed.
         v.pingEnabled = false, v.pingTimeoutMs = 0, v.receiveTimeoutMs = 7000, v.sendTimeoutMs = 10000;
       })},
      {"ping off keeps no ping time-out", "Ping_Enable=n<E>Ping_Timeout=3000<E>",
       with([](auto& v) { v.pingTimeoutMs = 0; })},
      {"ping on", "Ping_Enable=Y<E>Ping_Timeout=3000<E>",
       with([](auto& v) { v.pingEnabled = true, v.pingTimeoutMs = 3000; })},
      {"order of entries does not matter", "Ping_Timeout=1500<E>\nPing_Enable=y<E>",
       with([](auto& v) { v.pingEnabled = true, v.pingTimeoutMs = 1500; })},
      {"negative stops the later numeric keys", "Get_Timeout=-1<E>Set_Timeout=9000<E>ConnectLimit=2<E>",
       with([](auto& v) { v.pingTimeoutMs = 0; })},
      {"negative after an earlier key", "Ping_Enable=y<E>Ping_Timeout=100<E>Get_Timeout=-5<E>Set_Timeout=1<E>",
       with([](auto& v) { v.pingEnabled = true, v.pingTimeoutMs = 100; })},
      {"key without terminator is skipped", "Set_Timeout=4321<E>\nGet_Timeout=1234\n",
       with([](auto& v) { v.pingTimeoutMs = 0, v.sendTimeoutMs = 4321; })},
      {"pc time off", "UsePCTime=N<E>", with([](auto& v) { v.pingTimeoutMs = 0, v.usePcTime = false; })},
      {"pc time anything else is on", "UsePCTime=x<E>", with([](auto& v) { v.pingTimeoutMs = 0; })},
      {"not a number reads 0", "ConnectLimit=abc<E>", with([](auto& v) { v.pingTimeoutMs = 0, v.connectLimit = 0; })},
      {"huge saturates", "Get_Timeout=99999999999999999999<E>",
       with([](auto& v) { v.pingTimeoutMs = 0, v.receiveTimeoutMs = 2147483647; })},
      {"key at the very end", "Ping_Enable=", with([](auto& v) { v.pingTimeoutMs = 0; })},
      {"past the first 1000 bytes is ignored", std::string(1000, ' ') + "Get_Timeout=5<E>",
       with([](auto& v) { v.pingTimeoutMs = 0; })},
      {"empty", "", with([](auto& v) { v.pingTimeoutMs = 0; })},
  };
  for (const Case& c : cases) {
    SdkSettingsValues v = d;
    ApplySdkSettingsText(c.text, v);
    EXPECT_EQ(v.pingEnabled, c.expected.pingEnabled) << c.name;
    EXPECT_EQ(v.pingTimeoutMs, c.expected.pingTimeoutMs) << c.name;
    EXPECT_EQ(v.receiveTimeoutMs, c.expected.receiveTimeoutMs) << c.name;
    EXPECT_EQ(v.sendTimeoutMs, c.expected.sendTimeoutMs) << c.name;
    EXPECT_EQ(v.usePcTime, c.expected.usePcTime) << c.name;
    EXPECT_EQ(v.connectLimit, c.expected.connectLimit) << c.name;
  }
}

TEST(SdkSettings, LoadReadsTheHostFolderFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("ipcam_settings_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  platform::SetHostFolder(dir.string() + "/");
  // The folder is still empty, and a missing file is reported as -2.
  EXPECT_EQ(LoadSdkSettings(), -2);
  // Set after the failed load and before the good one, so the empty address checked below is the
  // work of the successful load.
  SetDdnsAddress("10.0.0.9");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load reads it.
  std::ofstream(dir / "IPCamconfig.txt") << "Get_Timeout=1200<E>\nUsePCTime=n<E>\n";
  EXPECT_EQ(LoadSdkSettings(), 1);
  EXPECT_EQ(CurrentSdkSettings().receiveTimeoutMs, 1200);
  EXPECT_FALSE(CurrentSdkSettings().usePcTime);
  EXPECT_EQ(DdnsAddress(), "");
  // The short file from above is still there; the exact comparison below shows that the defaults
  // replace it completely.
  ASSERT_TRUE(WriteDefaultSettingsFile());
  std::ifstream in(dir / "IPCamconfig.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "Ping_Enable=n<E>\nPing_Timeout=2000<E>\nGet_Timeout=7000<E>\nSet_Timeout=10000<E>\nUsePCTime=y<E>\n"
            "ConnectLimit=6<E>\n");
  std::filesystem::remove_all(dir);
}

// Links planted at the temporary's names (the fixed one and the per-process one) are neither
// written through nor renamed over the settings file.
TEST(SdkSettings, DefaultFileIsNotWrittenThroughAPlantedLink) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("ipcam_link_" + std::to_string(getpid()));
  fs::create_directories(dir);
  platform::SetHostFolder(dir.string() + "/");
  const fs::path target = dir / "elsewhere";
  std::ofstream(target) << "untouched";
  // Kept as a string so that the temporary's suffixes can be appended to the full path.
  const std::string settings = (dir / "IPCamconfig.txt").string();
  for (const std::string& name : {settings + ".tmp", settings + ".tmp" + std::to_string(getpid())})
    fs::create_symlink(target, name);
  // The write must succeed although both names are already occupied.
  ASSERT_TRUE(WriteDefaultSettingsFile());
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
  // Had a planted link been renamed into place, the settings file would itself be a link to the
  // target.
  EXPECT_FALSE(fs::is_symlink(settings));
  std::ifstream written(settings, std::ios::binary);
  // The full default text must be there, so the links did not merely make the write do nothing.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), kDefaultSettingsText);
  fs::remove_all(dir);
}

}  // namespace
