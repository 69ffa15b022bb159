// The helper program as a child process, the host classification and the configuration.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gss_helper_process.h"
#include "platform/thread.h"
#include "starvedia_config.h"

namespace starvedia {
namespace {

// Both kinds of separator count, and case does not matter. Names must match whole: a folder bin1
// is found but xbin1 is not, and notvelmar is not velmar.
TEST(ClassifyHost, ByExecutableName) {
  struct Case {
    const char* path;
    HostKind kind;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Velmar\\VELMAR.EXE", HostKind::Velmar},
      {"/opt/velmar/velmar", HostKind::Velmar},
      {"C:\\x\\bin1\\live.exe", HostKind::Bin1},
      {"/srv/host/BIN1/Live", HostKind::Bin1},
      {"C:\\x\\bin2\\live.exe", HostKind::Bin2Or3},
      {"/srv/host/bin3/live", HostKind::Bin2Or3},
      {"C:\\x\\live.exe", HostKind::Plain},
      {"/usr/bin/notvelmar", HostKind::Plain},
      {"/srv/xbin1/live", HostKind::Plain},
      {"", HostKind::Plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ClassifyHost(c.path), c.kind);
  }
}

class HelperProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("starvedia_helper_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // An executable script; started directly by path, no shell of ours involved.
  std::string Script(const std::string& name, const std::string& body) {
    const auto path = m_dir / name;
    // The stream is a temporary and closes at the end of this statement. Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  // Signal 0 sends nothing and only asks whether the pid exists. A dead child that was not yet
  // waited for still exists, so false also means it was reaped.
  static bool Alive(pid_t pid) { return ::kill(pid, 0) == 0; }

  std::filesystem::path m_dir;
};

TEST_F(HelperProcessTest, RefusesARelativePathOrAMissingProgram) {
  CHelperProcess p;
  EXPECT_FALSE(p.Start("starvedia_helper"));
  EXPECT_FALSE(p.Start("./starvedia_helper"));
  EXPECT_FALSE(p.Start(""));
  EXPECT_FALSE(p.Start((m_dir / "missing").string()));
  EXPECT_FALSE(p.IsRunning());
  p.Terminate();  // nothing started: nothing happens
}

TEST_F(HelperProcessTest, StartsWithoutTheHostsDescriptorsAndEndsByItsPid) {
  // A descriptor the host left inheritable must not reach the helper.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // dup2() leaves close-on-exec off on the copy, so 57 would pass to a child unless Start()
  // prevents it. The fixed number lets the script look for it.
  ASSERT_EQ(::dup2(fds[1], 57), 57);
  const std::string marks = (m_dir / "marks").string();
  // The final exec replaces the shell and keeps its pid, so ending that pid ends the sleep too.
  const std::string script =
      Script("helper", "if [ -e /proc/$$/fd/57 ]; then echo inherited; else echo clean; fi > " + marks +
                           "\nexec sleep 30");
  CHelperProcess p;
  ASSERT_TRUE(p.Start(script));
  const pid_t pid = p.Pid();
  EXPECT_TRUE(p.IsRunning());
  EXPECT_FALSE(p.Start(script));  // one at a time
  std::string seen;
  const uint32_t start = platform::GetTickCount();
  // The shell creates the file before echo writes to it, so the loop waits for a line and not just
  // for the file.
  while (seen.empty() && platform::TicksSince(start) < 5000) {
    std::ifstream in(marks);
    std::getline(in, seen);
    if (seen.empty()) platform::SleepMs(5);
  }
  EXPECT_EQ(seen, "clean");
  p.Terminate();
  EXPECT_FALSE(p.IsRunning());
  EXPECT_FALSE(Alive(pid));  // ended and reaped
  EXPECT_EQ(p.Pid(), -1);
  ::close(57);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(HelperProcessTest, KillsAHelperThatIgnoresTheRequestToEnd) {
  const auto armed = m_dir / "armed";
  CHelperProcess p;
  // An ignored signal stays ignored across exec, so the sleep ignores TERM as the shell did. The
  // file is touched after the trap, so once it exists the request to end cannot come too early.
  ASSERT_TRUE(p.Start(Script("stubborn", "trap '' TERM\ntouch " + armed.string() + "\nexec sleep 30")));
  const pid_t pid = p.Pid();
  const uint32_t start = platform::GetTickCount();
  while (!std::filesystem::exists(armed) && platform::TicksSince(start) < 5000) platform::SleepMs(5);
  ASSERT_TRUE(std::filesystem::exists(armed));
  p.Terminate(200);
  EXPECT_GE(platform::TicksSince(start), 200u);  // it was asked first, then killed
  EXPECT_FALSE(Alive(pid));
}

// IsRunning() must notice the exit by itself, since no Terminate() comes before the check.
TEST_F(HelperProcessTest, NoticesAHelperThatEnded) {
  CHelperProcess p;
  ASSERT_TRUE(p.Start(Script("short", "exit 3")));
  const uint32_t start = platform::GetTickCount();
  while (p.IsRunning() && platform::TicksSince(start) < 5000) platform::SleepMs(5);
  EXPECT_FALSE(p.IsRunning());
}

TEST(StarVediaConfigTest, ReadsTheShippedFile) {
  const StarVediaConfig c = StarVediaConfig::Load(std::string(NETDEV_SOURCE_DIR) + "/config/starvedia_cam.ini");
  EXPECT_EQ(c.login.user, "admin");
  EXPECT_EQ(c.login.password, "");
  // Start() refuses a relative path, so the file must name the helper from the root.
  EXPECT_EQ(c.helperPath.front(), '/');

  // A missing file gives empty values, not an error; Start() refuses such an empty path.
  const StarVediaConfig missing = StarVediaConfig::Load("/nonexistent/starvedia_cam.ini");
  EXPECT_EQ(missing.login.user, "");
  EXPECT_EQ(missing.helperPath, "");
}

TEST(StarVediaConfigTest, TheBuildFolderCopyNamesTheStandInHelper) {
  const char* bin = std::getenv("NETDEV_BIN_DIR");
  // The test stops here when the variable is unset, because building a std::string from a null
  // pointer is undefined.
  ASSERT_NE(bin, nullptr);
  const StarVediaConfig c = StarVediaConfig::Load(std::string(bin) + "/starvedia_cam.ini");
  EXPECT_EQ(c.login.user, "admin");
  EXPECT_EQ(c.helperPath, std::string(bin) + "/starvedia_helper");
}

}  // namespace
}  // namespace starvedia
