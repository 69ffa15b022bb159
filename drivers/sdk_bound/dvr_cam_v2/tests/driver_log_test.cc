// The settings file and the log: port lists, the level filter, file mode 0600, and the rotation
// of a file that has grown beyond 2,047,999 bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "driver_log.h"

using namespace dvr;
namespace fs = std::filesystem;

namespace {
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
// A scratch directory for one test, removed with its contents at scope end. The removal takes an
// error_code so that a file system error does not throw out of the destructor.
struct Folder {
  std::string path;
  Folder() {
    path = (fs::temp_directory_path() / "dvr-log-XXXXXX").string();
    ::mkdtemp(path.data());
    // Appended after mkdtemp, which needs the six X at the very end of the string it rewrites in
    // place; the tests then join file names directly.
    path += "/";
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
}  // namespace

TEST(DriverSettings, PortListsAndDefaults) {
  struct Case {
    const char* text;
    std::vector<int> ports;
  };
  // An entry that is empty or not a number still yields a 0 in its place: "81," gives 81 and 0.
  // Ten entries are cut to the first eight.
  const Case cases[] = {{"80,8080", {80, 8080}}, {"", {0}}, {"x,443", {0, 443}},
                        {"1,2,3,4,5,6,7,8,9,10", {1, 2, 3, 4, 5, 6, 7, 8}}, {"81,", {81, 0}}};
  for (const Case& c : cases) EXPECT_EQ(ParsePortList(c.text), c.ports) << c.text;
  Folder f;
  // No settings file exists yet, so this reads the defaults.
  const DriverSettings d = ReadDriverSettings(f.path + kSettingsFileName);
  EXPECT_EQ(d.dbgStr, 0);
  EXPECT_EQ(d.httpMode, 2);
  EXPECT_EQ(d.httpPorts, std::vector<int>{0});
  std::ofstream(f.path + kSettingsFileName) << "[SETTING]\nDbgStr=2\nDbgLevel=1\nSearchByCGI=1\nHttpMode=0\nHttpPorts=80,8080\n"
                                               "CaFile=/etc/korvel/ca.pem\n";
  const DriverSettings s = ReadDriverSettings(f.path + kSettingsFileName);
  EXPECT_EQ(s.dbgStr, 2);
  EXPECT_EQ(s.dbgLevel, 1);
  EXPECT_EQ(s.searchByCgi, 1);
  EXPECT_EQ(s.httpMode, 0);
  EXPECT_EQ(s.httpPorts, (std::vector<int>{80, 8080}));
  EXPECT_EQ(s.caFile, "/etc/korvel/ca.pem");
}

TEST(DriverLog, LinesOfTheConfiguredLevelGoToAPrivateFile) {
  Folder f;
  CDriverLog log;
  // The second argument is the level limit: the level 1 lines are kept and the level 2 line below
  // is dropped.
  log.Configure(2, 1, f.path);
  log.Print(-1, 1, "Debug Level is %d.", 1);
  log.Print(7, 1, "GetRTSPServerInfo");
  log.Print(7, 2, "CGI response : %s.", "dropped");
  const std::string text = Read(log.FilePath());
  EXPECT_NE(text.find(" : Debug Level is 1.\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": CameraID:7 : GetRTSPServerInfo\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(log.FilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(log.FilePath(), f.path + "KorvelCam.log");
  CDriverLog off;
  off.Configure(0, 9, f.path + "none/");
  off.Print(-1, 0, "nothing");
  EXPECT_FALSE(fs::exists(f.path + "none/KorvelCam.log"));
}

TEST(DriverLog, AFileBeyondTheLimitIsCopiedToTheBackupAndRestarted) {
  struct Case {
    size_t size;
    bool rotates;
  };
  // The two sizes sit on either side of the limit, and the length that counts is the one before
  // the new line: 2047999 bytes plus the line stay in one file, while at 2048000 the backup holds
  // exactly the old size and the log restarts with the new line.
  for (const Case& c : {Case{2047999, false}, Case{2048000, true}}) {
    Folder f;
    {
      std::ofstream out(f.path + "KorvelCam.log", std::ios::binary);
      out << std::string(c.size, 'x');
    }
    CDriverLog log;
    log.Configure(2, 2, f.path);
    log.Print(-1, 1, "next line");
    const std::string text = Read(log.FilePath());
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(log.BackupPath()), c.size);
      EXPECT_LT(text.size(), 200u);
      EXPECT_NE(text.find("next line"), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(log.BackupPath()));
      EXPECT_GT(text.size(), c.size);
    }
  }
}

// A backup that cannot be written still restarts the log, so it stays bounded; a link planted in
// place of the log or its backup is never followed, so its target keeps its bytes.
TEST(DriverLog, StaysBoundedAndFollowsNoLinkWhenTheBackupFails) {
  enum Planted { kBackupLink, kBackupFolder, kLogLink };
  for (Planted planted : {kBackupLink, kBackupFolder, kLogLink}) {
    Folder f;
    const std::string target = f.path + "target.txt", log = f.path + "KorvelCam.log",
                      backup = f.path + "KorvelCam1.log";
    std::ofstream(target, std::ios::binary) << "kept";
    if (planted == kLogLink) {
      fs::create_symlink(target, log);
    } else {
      // One byte past the limit, the smallest size that makes the first Print rotate and so meet
      // the planted backup.
      std::ofstream(log, std::ios::binary) << std::string(CDriverLog::kRotateAbove + 1, 'x');
      if (planted == kBackupLink) fs::create_symlink(target, backup);
      if (planted == kBackupFolder) fs::create_directory(backup);
    }
    CDriverLog driverLog;
    driverLog.Configure(2, 2, f.path);
    for (int i = 0; i < 3; ++i) driverLog.Print(-1, 1, "line %d", i);
    // Compared with == inside EXPECT_TRUE so that a failure prints a byte count and not megabytes
    // of content.
    EXPECT_TRUE(Read(target) == "kept") << planted << ", target of " << Read(target).size() << " bytes";
    if (planted == kLogLink) {
      // The link itself must survive too. The checks below are skipped, since reading through the
      // link would show the target.
      EXPECT_TRUE(fs::is_symlink(log));
      continue;
    }
    const std::string text = Read(log);
    // The log must have been restarted despite the failed backup: three short lines fit in 300
    // bytes, the two megabytes of x do not.
    EXPECT_LT(text.size(), 300u) << planted;
    EXPECT_NE(text.find("line 2"), std::string::npos) << planted;
  }
}
