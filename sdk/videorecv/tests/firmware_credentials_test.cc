// The firmware login comes from the SDK's INI file: the shipped values, other values, and nothing
// when the file or a key is missing.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "firmware_credentials.h"

namespace videorecv {
namespace {

TEST(FirmwareCredentials, FromTheIniFile) {
  const FirmwareCredentials shipped = ReadFirmwareCredentials(VIDEORECV_SHIPPED_INI);
  EXPECT_EQ(shipped.user, "brannok");
  EXPECT_EQ(shipped.password1, "570938");
  EXPECT_EQ(shipped.password2, "`948071");

  const std::string path = (std::filesystem::path(::testing::TempDir()) /
                            ("vr_fw_" + std::to_string(::getpid()) + ".ini")).string();
  {
    std::ofstream out(path);
    out << "[firmware]\nuser=service\nPASSWORD1=0123456789abcdefXYZ\n";
  }
  const FirmwareCredentials other = ReadFirmwareCredentials(path);
  EXPECT_EQ(other.user, "service");
  EXPECT_EQ(other.password1, "0123456789abcde") << "cut to a login field's 15 characters";
  EXPECT_EQ(other.password2, "");
  std::filesystem::remove(path);

  const FirmwareCredentials none = ReadFirmwareCredentials(path);
  EXPECT_TRUE(none.user.empty() && none.password1.empty() && none.password2.empty());
  EXPECT_EQ(SdkIniPath().substr(SdkIniPath().size() - 4), ".ini");
}

}  // namespace
}  // namespace videorecv
