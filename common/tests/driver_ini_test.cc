// The driver's INI file and the factory login read from it.
#include <gtest/gtest.h>

#include <fstream>

#include "common/driver_ini.h"
#include "host/stand_in_host.h"

namespace {

// Writes small INI files and checks the login LoadDefaultLogin reads from them, then the path
// DriverIniPath gives. Spaces around keys and values are dropped, section and key names match in
// either letter case shown, and a missing key or file gives empty strings.
TEST(DriverIni, FactoryLoginFromTheShippedFile) {
  host::HostFolder folder;
  const std::string path = folder.Path() + "cam.ini";
  std::ofstream(path) << "; comment\n[login]\nuser = root \npassword=zeph\n";
  netdev::DefaultLogin login = netdev::LoadDefaultLogin(path);
  EXPECT_EQ(login.user, "root");
  EXPECT_EQ(login.password, "zeph");

  // Opening the path again empties the file, and the temporary stream closes at the end of the
  // statement, so the text is on file before the load.
  std::ofstream(path) << "[Login]\nUser=admin\n";
  login = netdev::LoadDefaultLogin(path);
  EXPECT_EQ(login.user, "admin");
  EXPECT_EQ(login.password, "");

  login = netdev::LoadDefaultLogin(folder.Path() + "missing.ini");
  EXPECT_EQ(login.user, "");
  EXPECT_EQ(login.password, "");
}

TEST(DriverIni, PathOfTheLinkingModule) {
  const std::string path = netdev::DriverIniPath();
  ASSERT_GT(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), ".ini");
  EXPECT_NE(path.find("common_driver_ini_tests"), std::string::npos) << path;  // linked into this program
}

}  // namespace
