// The registry stand-in: values kept byte for byte in the host folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/module.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Each test gets an empty store, because the registry keeps its values in the host folder and
// SetUp points that at a new directory. The pid in the name keeps test processes running side by
// side apart.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("netdev_registry_" + std::to_string(::getpid()));
    fs::create_directories(m_dir);
    SetHostFolder(m_dir.string());
  }
  void TearDown() override {
    // The host folder is process-wide, so it is reset before the directory it names is removed.
    SetHostFolder("");
    fs::remove_all(m_dir);
  }
  fs::path m_dir;
};

const char* kKey = "Software\\Korvellab\\Velmar\\tip";

TEST_F(RegistryTest, MissingKeyUntilCreatedThenValuesRoundTrip) {
  EXPECT_EQ(Registry::OpenKey(kKey), kRegFileNotFound);
  // Writing a value does not create its key; CreateKey has to come first.
  EXPECT_EQ(Registry::SetString(kKey, "301p", "x"), kRegFileNotFound);
  EXPECT_FALSE(Registry::GetString(kKey, "301p"));
  EXPECT_EQ(Registry::CreateKey(kKey), kRegSuccess);
  EXPECT_EQ(Registry::OpenKey(kKey), kRegSuccess);
  EXPECT_FALSE(Registry::GetString(kKey, "301p"));
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"plain", "Door"},
      {"empty", ""},
      {"blanks_at_ends", "  gate  "},
      {"line_break_injection", "a\r\n[other]\r\nx=1"},
      {"quotes_and_percent", "\"50%\";'x'"},
      {"high_bytes", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Registry::SetString(kKey, c.name, c.value), kRegSuccess) << c.name;
    auto back = Registry::GetString(kKey, c.name);
    // Checked apart from the content, because an empty stored value must come back as present and
    // not as missing.
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(*back, c.value) << c.name;
  }
  // The injected line did not make a section of its own.
  EXPECT_EQ(Registry::OpenKey("other"), kRegFileNotFound);
  // The store must not be readable by other users.
  EXPECT_EQ((fs::status(Registry::StorePath()).permissions() & fs::perms::others_read), fs::perms::none);
  EXPECT_EQ(Registry::DeleteValue(kKey, "plain"), kRegSuccess);
  EXPECT_FALSE(Registry::GetString(kKey, "plain"));
}

TEST_F(RegistryTest, BadNamesAreRefused) {
  EXPECT_EQ(Registry::CreateKey(""), kRegInvalidParameter);
  EXPECT_EQ(Registry::CreateKey("a]b"), kRegInvalidParameter);
  // The key has to exist here; otherwise the calls below could fail for the missing key and not
  // for the bad value name.
  ASSERT_EQ(Registry::CreateKey(kKey), kRegSuccess);
  EXPECT_EQ(Registry::SetString(kKey, "a=b", "v"), kRegInvalidParameter);
  EXPECT_EQ(Registry::SetString(kKey, "a\nb", "v"), kRegInvalidParameter);
}

}  // namespace
