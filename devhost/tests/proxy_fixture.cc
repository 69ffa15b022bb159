/*
 * Loads the proxy driver library into the test process and lets a test look at the processes that
 * send its frames. SetUp writes the control file and puts its path in the environment before the
 * library loads, then finds the create2 pointer that NewProxy needs. Frames reaching the recorder
 * carry a FrameStamp at their head, and the pid in it leads to that process's report file,
 * descriptors and command line. TearDown checks that no child process is left.
 */
#include "proxy_fixture.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/ini_file.h"

void ProxyCamTest::SetUp() {
  control = folder.Path() + "control.ini";
  setenv("FRAMECAM_CONTROL", control.c_str(), 1);
  Control("interval_ms", 20);
  driverPath = host::BinFolder() + "frame_test_cam.so";
  ASSERT_TRUE(lib.Load(host::BinFolder() + "proxy_cam.so")) << lib.Error();
  EXPECT_FALSE(lib.HasCreate());  // proxy_cam exports Create2 only
  create2 = reinterpret_cast<PFN_CREATE2>(lib.Symbol("Create2"));
  ASSERT_NE(create2, nullptr);
}

void ProxyCamTest::TearDown() { EXPECT_FALSE(HasChildren()); }

IQVNetDevSrcCtrl* ProxyCamTest::NewProxy(int cameraNumber, const std::string& path) {
  std::string p = path.empty() ? driverPath : path;
  void* out = nullptr;
  if (FAILED(create2(IID_IQVNetDevSrcCtrl, &out, cameraNumber, p.data()))) return nullptr;
  return static_cast<IQVNetDevSrcCtrl*>(out);
}

bool ProxyCamTest::ConnectAndStart(IQVNetDevSrcCtrl* proxy, host::CallbackRecorder& recorder, int cameraId,
                                   bool extended) {
  char address[] = "127.0.0.1", user[] = "admin", password[] = "s3cret", model[] = "FC-1(main)";
  if (FAILED(proxy->Connect(recorder.Context(), address, cameraId, 80, user, password, 0, CODEC_H264, model)))
    return false;
  if (extended) {
    auto* ext = As<IQVNetDevExtDataCallback>(proxy, IID_IQVNetDevExtDataCallback);
    HRESULT hr = ext ? ext->SetExtDataCallback(&host::CallbackRecorder::OnExtData) : E_NOINTERFACE;
    // The reference from As is dropped before hr is tested, so a refused callback does not leak
    // it.
    if (ext) ext->Release();
    if (FAILED(hr)) return false;
  }
  return SUCCEEDED(proxy->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus));
}

void ProxyCamTest::Control(const char* key, int value) { platform::IniFile::WriteInt(control, "cam", key, value); }

std::string ProxyCamTest::Reported(pid_t pid, const char* key) {
  return platform::IniFile::ReadString(control + "." + std::to_string(pid), "report", key, "<none>");
}

FrameStamp ProxyCamTest::StampOf(const host::FrameRecord& frame) {
  FrameStamp s{};
  // A frame shorter than a stamp leaves s zeroed, so its pid reads as 0, which WaitForFrameFrom
  // treats as no frame yet.
  if (frame.head.size() >= sizeof s) std::memcpy(&s, frame.head.data(), sizeof s);
  return s;
}

void ProxyCamTest::ExpectExtendedWithStamps(const std::vector<host::FrameRecord>& frames) {
  for (const auto& f : frames) {
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(f.stamp, FrameTimeStamp(StampOf(f).sequence));
  }
}

pid_t ProxyCamTest::DevhostOf(host::CallbackRecorder& recorder) {
  auto frames = recorder.Frames();
  return frames.empty() ? 0 : static_cast<pid_t>(StampOf(frames.back()).pid);
}

bool ProxyCamTest::WaitForFrameFrom(host::CallbackRecorder& recorder, pid_t notFrom, int timeoutMs) {
  return recorder.WaitFor(
      [&] {
        pid_t pid = DevhostOf(recorder);
        // With notFrom 0 a frame from any process will do; with an old pid the wait lasts until
        // its successor delivers.
        return pid != 0 && pid != notFrom;
      },
      timeoutMs);
}

std::vector<uint8_t> ProxyCamTest::ReadDevhostFd(pid_t pid, int fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ProxyCamTest::DevhostArgs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  // The arguments in cmdline each end with a NUL, so "a\0b\0" comes back as "a b " with a trailing
  // space. The extra parentheses keep this from being parsed as a function declaration.
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

int ProxyCamTest::OpenDescriptorCount() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n - 1;  // the directory's own descriptor
}

bool ProxyCamTest::HasChildren() {
  // Reaps nothing that is still running; an exited child that nobody reaped counts too.
  siginfo_t info{};
  // WNOWAIT leaves an exited child to be reaped by its owner, and WNOHANG returns 0 at once while
  // children still run. ECHILD is the one result that means there are none; another error counts
  // as having children.
  int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  return !(rc == -1 && errno == ECHILD);
}
