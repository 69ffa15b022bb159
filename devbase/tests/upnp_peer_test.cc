// The UPnP search against a real UPnP device from Debian's packages: minidlna's media server,
// started inside the test's network namespace on "lo".
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/thread.h"
#include "platform/upnp_finder.h"
#include "upnp_test_support.h"

namespace {

using namespace upnp_test;
namespace fs = std::filesystem;

constexpr const char* kMinidlna = "/usr/sbin/minidlnad";
constexpr const char* kMediaServer = "urn:schemas-upnp-org:device:MediaServer:1";

// minidlnad in the foreground, with its files in a folder of its own; ended by its pid.
class Minidlna {
 public:
  // If mkdtemp fails, m_dir stays empty and m_pid stays -1, so WaitReady returns false and the
  // destructor has nothing to end or remove.
  Minidlna() {
    char tmpl[] = "/tmp/netdev_minidlnaXXXXXX";
    if (!mkdtemp(tmpl)) return;
    m_dir = tmpl;
    fs::create_directories(m_dir / "media");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the fork below.
    std::ofstream(m_dir / "minidlna.conf") << "media_dir=" << (m_dir / "media").string() << "\n"
                                           << "db_dir=" << m_dir.string() << "\n"
                                           << "log_dir=" << m_dir.string() << "\n"
                                           << "network_interface=lo\nport=8200\nfriendly_name=netns-peer\n"
                                           << "inotify=no\nnotify_interval=60\n";
    // These strings are built before the fork and outlive it, so the pointers in argv stay valid
    // and the child allocates nothing before execv.
    const std::string conf = (m_dir / "minidlna.conf").string();
    const std::string pidFile = (m_dir / "minidlna.pid").string();
    const std::string log = (m_dir / "out.log").string();
    const char* argv[] = {kMinidlna, "-S", "-f", conf.c_str(), "-P", pidFile.c_str(), "-m", "M-42", nullptr};
    m_pid = fork();
    if (m_pid == 0) {
      // The signal setting survives execv, so minidlnad is killed even when the test program dies
      // without running the destructor.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      execv(kMinidlna, const_cast<char* const*>(argv));
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
      // the test program, and the ended child makes WaitReady give up early.
      _exit(127);
    }
  }
  ~Minidlna() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      // Waits for the server to end before its folder is removed, so it no longer writes there.
      waitpid(m_pid, &status, 0);
    }
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
  }
  // Waits until its description answers over HTTP.
  bool WaitReady(uint32_t timeoutMs) {
    const platform::HttpUrl url = *platform::ParseHttpUrl("http://127.0.0.1:8200/rootDesc.xml");
    const uint32_t start = platform::GetTickCount();
    while (platform::TicksSince(start) < timeoutMs) {
      // waitpid with WNOHANG gives 0 while the child runs. The test of m_pid comes first because
      // waitpid(-1) would take any child of the program.
      if (m_pid <= 0 || waitpid(m_pid, nullptr, WNOHANG) != 0) return false;  // it has ended
      if (platform::HttpGetBounded(url, 500, platform::kMaxDescriptionBytes)) return true;
      platform::SleepMs(50);
    }
    return false;
  }

 private:
  fs::path m_dir;
  pid_t m_pid = -1;
};

class UpnpPeer : public UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    ASSERT_TRUE(fs::exists(kMinidlna)) << "minidlna is missing: run tools/install-deps.sh";
    // Starts from the current tuning so that only the search window changes.
    CUPnPDeviceSeeker::Tuning t = CUPnPDeviceSeeker::CurrentTuning();
    t.find.search.windowMs = 1500;  // minidlna may delay its answer within MX
    CUPnPDeviceSeeker::SetTuning(t);
    ASSERT_TRUE(server.WaitReady(10000)) << "minidlnad did not start";
  }
  // Built with the fixture, so each test has its own minidlnad, already forked when SetUp runs.
  Minidlna server;
};

TEST_F(UpnpPeer, FindsTheMediaServerAndReadsItsDescription) {
  auto dev = NewDevice();
  ASSERT_EQ(dev->SearchIPCamByUPnP(nullptr), S_OK);
  ASSERT_EQ(dev->GetUPnP_DeviceCounts(), 1);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_FriendlyName, 0).text, "netns-peer");
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_Type, 0).text, kMediaServer);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_ModelNumber, 0).text, "M-42");
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_PresentationURL, 0).text, "http://127.0.0.1:8200/");
  // Searching backwards from position 0 can match only there, so 0 means the name starts with the
  // prefix.
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_UniqueDeviceName, 0).text.rfind("uuid:", 0), 0u);
  EXPECT_FALSE(Read(*dev, &CNetDevice::GetUPnP_Manufacturer, 0).text.empty());
  EXPECT_FALSE(Read(*dev, &CNetDevice::GetUPnP_ModelName, 0).text.empty());
}

// The first search shows that the server answers, so the zero for a printer comes from the type
// asked for and not from a silent server.
TEST_F(UpnpPeer, FindsItByItsDeviceTypeAndNotByAnother) {
  auto dev = NewDevice();
  ASSERT_EQ(dev->SearchIPCamByUPnP(kMediaServer), S_OK);
  ASSERT_EQ(dev->GetUPnP_DeviceCounts(), 1);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_FriendlyName, 0).text, "netns-peer");

  CNetDevice::ResetUPnPSearchingStuff();
  ASSERT_EQ(dev->SearchIPCamByUPnP("urn:schemas-upnp-org:device:Printer:1"), S_OK);
  EXPECT_EQ(dev->GetUPnP_DeviceCounts(), 0);
}

}  // namespace
