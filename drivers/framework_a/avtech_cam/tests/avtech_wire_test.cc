// avtech_cam against a fake AVTECH camera: serial-port PTZ bytes and their stops, presets by name,
// the one input and relay over IO.cgi, the polling thread and its end, and the H.264 report.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "avtech_device.h"
#include "common/sock_helper.h"
#include "fake_avtech_camera.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/scoped_wait.h"
#include "platform/ini_file.h"

namespace {

using Clock = std::chrono::steady_clock;
using Device = generic_test::DeviceOnFixture<CAvtechDevice>;

std::string ShippedIni() { return host::BinFolder() + "avtech_cam.ini"; }

// The targets are written out in full, not made with SerialPath, so a change in its escaping shows
// up here.
constexpr const char* kLeft =
    "/cgi-bin/user/Serial.cgi?action=write&device=MASTER&channel=1&data=07%20D0%2001%2055%204B%20BF%20FF%202F%2000%2023";
constexpr const char* kStop =
    "/cgi-bin/user/Serial.cgi?action=write&device=MASTER&channel=1&data=07%20D0%2000%2000%204B%20FF%20FF%2000";
constexpr const char* kAutopan =
    "/cgi-bin/user/Serial.cgi?action=write&device=MASTER&channel=1&data=07%20D0%2001%2055%204B%20FF%20EF%205F%2000%2023";

// Requests the PTZ worker sent (identification pages left out).
std::vector<std::string> PtzTargets(fakes::FakeAvtechCamera& cam) {
  std::vector<std::string> out;
  for (const auto& r : cam.Answered())
    if (r.target.find("Machine.cgi") == std::string::npos) out.push_back(r.target);
  return out;
}

// Each test gets a fake camera and a device whose PTZ worker reads the test's clock instead of
// real time, so a timed stop comes when the test moves that clock.
struct AvtechPtzFixture : ::testing::Test {
  void SetUp() override {
    dev.dev->SetPtzClock([this] { return now.load(); });
    std::string ip = "127.0.0.1", user = "admin", password = "admin";
    ASSERT_EQ(dev.dev->InitPTZCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
  }
  void TearDown() override { dev.dev->DeinitPTZCtrl(); }
  // Members are destroyed in reverse order, so the device goes before the camera and the host
  // folder it uses.
  host::HostFolder folder;
  fakes::FakeAvtechCamera cam;
  Device dev{ShippedIni()};
  _tagPTZINFO info{};
  // Atomic because the worker may read it on its own thread while a test advances it.
  std::atomic<uint32_t> now{1000};
};

TEST_F(AvtechPtzFixture, CapabilitiesAreTheFixedRecord) {
  // Ones at 0, 2, 4 and 5 come from the numbered positions in kPtz; those at 8 and 10 are its two
  // named ones, focus and autopan start. Comparing all 16 bytes also proves the rest are zero.
  const BYTE want[16] = {1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, want, 16), 0);
  EXPECT_EQ(info.panSpeedMin, 1);
  EXPECT_EQ(info.panSpeedMax, 255);
  EXPECT_EQ(info.panSpeedDefault, 128);
  EXPECT_EQ(info.tiltSpeedDefault, 128);
  EXPECT_EQ(info.presetCount, 16);
  EXPECT_STREQ(info.pText, "AVM521");
}

TEST_F(AvtechPtzFixture, PanLeftSendsTheLeftBytesAndTheStopAfterTheRepeatTime) {
  dev.dev->PanLeft(true);
  ASSERT_TRUE(cam.WaitForAnswered("data=07%20D0%2001", 1, 10000));
  // The camera can answer before the worker has noted the move as pending. If the clock moved in
  // between, the repeat time could count from the later value and the stop would never fall due.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (dev.dev->PtzWorker().PendingAction() != kPtzPanLeft && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The clock stands still: no stop yet, however long the worker waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(cam.AnsweredContaining("data=07%20D0%2000").empty());
  now += 351;
  ASSERT_TRUE(cam.WaitForAnswered("data=07%20D0%2000", 1, 10000));
  EXPECT_EQ(PtzTargets(cam), (std::vector<std::string>{kLeft, kStop}));
}

TEST_F(AvtechPtzFixture, AutopanThenPanLeftSendsTheAutopanBytesAgainFirst) {
  dev.dev->AutopanStart();
  ASSERT_TRUE(cam.WaitForAnswered(kAutopan, 1, 10000));
  dev.dev->PanLeft(true);
  ASSERT_TRUE(cam.WaitForAnswered(kLeft, 1, 10000));
  // kAutopan is expected twice and kStop not at all: BuildPTZCommand gives the same bytes for
  // kPtzAutopanStart with stop set as without it.
  EXPECT_EQ(PtzTargets(cam), (std::vector<std::string>{kAutopan, kAutopan, kLeft}));
}

TEST_F(AvtechPtzFixture, GotoPresetLooksUpTheNameFromTheListsFirstIndex) {
  // The list starts at "1.Name": preset 2 is the key "3.Name", a name with a blank.
  dev.dev->GotoPreset(2);
  // "Preset.cgi" does not contain this text, so the wait ends at the goto and not at the list
  // request before it.
  ASSERT_TRUE(cam.WaitForAnswered("PTZ.cgi", 1, 10000));
  EXPECT_EQ(PtzTargets(cam), (std::vector<std::string>{"/cgi-bin/supervisor/Preset.cgi?action=list",
                                                       "/cgi-bin/user/PTZ.cgi?action=goto&preset_name=Back%20Gate"}));
}

TEST_F(AvtechPtzFixture, PresetMissingFromTheListSendsNoGoto) {
  // The list starts at 1, so preset 9 looks for "10.Name", which it does not hold.
  dev.dev->GotoPreset(9);
  // A goto that is not sent cannot be waited for. The move queued behind it serves as a marker:
  // once its bytes arrive, a goto would already be in the list.
  dev.dev->PanLeft(true);
  ASSERT_TRUE(cam.WaitForAnswered(kLeft, 1, 10000));
  EXPECT_EQ(PtzTargets(cam), (std::vector<std::string>{"/cgi-bin/supervisor/Preset.cgi?action=list", kLeft}));
}

TEST_F(AvtechPtzFixture, CommandsTheCameraLacksSendNothing) {
  // None of these calls has a path in BuildPTZCommand, and the pan speed is stored in the worker
  // without a request.
  dev.dev->SetPreset(1);
  dev.dev->IrisOpen(true);
  dev.dev->FocusAutoOn();
  dev.dev->Reset();
  dev.dev->SetPanSpeed(30);
  // Moves are dropped while two messages wait: the marker move goes once the queue is empty.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (dev.dev->PtzWorker().WaitingMessages() > 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  dev.dev->PanLeft(true);
  ASSERT_TRUE(cam.WaitForAnswered(kLeft, 1, 10000));
  EXPECT_EQ(PtzTargets(cam), std::vector<std::string>{kLeft});
  // Sending nothing is not the same as ignoring the call: the speed must have reached the worker's
  // store.
  EXPECT_EQ(dev.dev->PtzWorker().Values().panSpeed, 30);
}

TEST(AvtechPtz, BuildPTZCommandTable) {
  // No camera runs here. That is why kPtzGotoPreset appears with stop set: without it the builder
  // would go out and ask for the preset list.
  host::HostFolder folder;
  Device dev(ShippedIni());
  struct Case {
    int code, stop;
    const char* bytes;  // nullptr: no path
  } cases[] = {{kPtzPanRight, 0, "07 D0 01 55 4B 7F FF EF 00 23"}, {kPtzTiltUp, 0, "07 D0 01 55 4B EF FF 5F 00 23"},
               {kPtzTiltDown, 0, "07 D0 01 55 4B DF FF 4F 00 23"}, {kPtzZoomIn, 0, "07 D0 01 55 4B FE FF 6E 00 23"},
               {kPtzZoomOut, 0, "07 D0 01 55 4B FD FF 6D 00 23"}, {kPtzFocusNear, 0, "07 D0 01 55 4B F7 FF 67 00 23"},
               {kPtzFocusFar, 0, "07 D0 01 55 4B FB FF 6B 00 23"}, {kPtzZoomIn, 1, "07 D0 00 00 4B FF FF 00"},
               {kPtzAutopanStart, 1, "07 D0 01 55 4B FF EF 5F 00 23"}, {kPtzAutopanStop, 0, "07 D0 00 00 4B FF FF 00"},
               {kPtzAutopanStop, 1, "07 D0 00 00 4B FF FF 00"}, {kPtzGotoPreset, 1, nullptr},
               {kPtzSetPreset, 0, nullptr}, {kPtzFocusAuto, 0, nullptr}, {kPtzIrisOpen, 0, nullptr},
               {kPtzIrisAuto, 0, nullptr}, {kPtzReset, 0, nullptr}, {19, 0, nullptr}, {9, 0, nullptr},
               {kPtzTiltSpeed, 0, nullptr}};
  for (const Case& c : cases) {
    std::string out;
    // A value other than the expected 1, so the check proves the builder writes the method for
    // codes it has no path for as well.
    int method = 3;
    const int built = dev.dev->BuildPTZCommand(c.code, c.stop, &out, 7, &method);
    EXPECT_EQ(method, 1) << c.code;
    if (c.bytes) {
      EXPECT_EQ(built, 1) << c.code;
      // SerialPath makes the expected path too, so these rows check the choice of bytes; its
      // escaping is checked by kLeft, kStop and kAutopan.
      EXPECT_EQ(out, CAvtechDevice::SerialPath(c.bytes)) << c.code;
    } else {
      EXPECT_EQ(built, 0) << c.code;
    }
  }
  // The 7 passed as parameter for each row is stored by the kPtzTiltSpeed row alone, which still
  // returns 0.
  EXPECT_EQ(dev.dev->PtzWorker().Values().tiltSpeed, 7);
}

// ---- digital I/O ----

TEST(AvtechDio, InputAndRelayOverIoCgi) {
  host::HostFolder folder;
  fakes::FakeAvtechCamera cam;
  Device dev(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "admin";
  EXPECT_EQ(dev.dev->InitDioCtrl(nullptr, cam.Port(), user.data(), password.data(), nullptr), E_FAIL);
  ASSERT_EQ(dev.dev->InitDioCtrl(ip.data(), cam.Port(), user.data(), password.data(), nullptr), S_OK);
  int inputs = 0, outputs = 0;
  EXPECT_EQ(dev.dev->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 1);
  EXPECT_EQ(outputs, 1);
  cam.SetInput(1);
  int state = -1;
  // Port 1 works as well as 0, because GetDiStatus ignores the port.
  ASSERT_EQ(dev.dev->GetDiStatus(1, &state), S_OK);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(dev.dev->SetDoStatus(0, 1), S_OK);
  EXPECT_EQ(cam.Output(), 1);
  ASSERT_EQ(dev.dev->GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  // Three requests in all: InitDioCtrl and GetCountsOfDioPorts cause none, and each status call
  // asks the camera afresh.
  std::vector<std::string> io;
  for (const auto& r : cam.AnsweredContaining("IO.cgi")) io.push_back(r.target);
  EXPECT_EQ(io, (std::vector<std::string>{"/cgi-bin/user/IO.cgi?action=query&command=status",
                                          "/cgi-bin/user/IO.cgi?action=set&command=output&number=1&value=1",
                                          "/cgi-bin/user/IO.cgi?action=query&command=status"}));
  EXPECT_EQ(dev.dev->GetAlarmMode(), 0u);
  EXPECT_EQ(dev.dev->SetAlarmInterval(5), E_FAIL);
}

TEST(AvtechDio, RefusedLoginAndNoCameraGiveEFail) {
  host::HostFolder folder;
  fakes::FakeAvtechCamera cam;
  Device dev(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "wrong";
  // The wrong password is accepted here, since InitDioCtrl just stores it; the refusal comes with
  // the first request.
  ASSERT_EQ(dev.dev->InitDioCtrl(ip.data(), cam.Port(), user.data(), password.data(), nullptr), S_OK);
  int state = -1;
  EXPECT_EQ(dev.dev->GetDiStatus(0, &state), E_FAIL);
  EXPECT_EQ(dev.dev->SetDoStatus(0, 1), E_FAIL);
  EXPECT_EQ(state, -1);
}

TEST(AvtechDio, ThreadWritesTheStatesAndDisconnectEndsItWhileTheCameraStalls) {
  host::HostFolder folder;
  fakes::FakeAvtechCamera cam;
  Device dev(ShippedIni());
  // The base keeps the first host folder of the process; this test's is the one to write.
  std::snprintf(CNetDevice::m_szAppPath, sizeof CNetDevice::m_szAppPath, "%s", folder.Path().c_str());
  dev.dev->DioPoller().SetIntervalMs(20);
  // A reply wait no scheduler delay comes near, so only a cut ends the stalled read in time.
  dev.dev->DioPoller().SetReplyWaitMs(60000);
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "admin", password = "admin", model = "AVM521(H.264)";
  // The 3 is the camera number, which the poller's callback passes on and which ends up as section
  // "Channel03" below.
  ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 3, cam.Port(), user.data(), password.data(), 0, CODEC_H264,
                             model.data()),
            S_OK);
  // Whatever the client reported, the stream is H.264 without decoder data.
  EXPECT_EQ(dev.dev->m_VideoParams.codec, CODEC_H264);
  EXPECT_EQ(dev.dev->m_VideoParams.nExtraDataLen, 0);
  ASSERT_EQ(dev.video.Opens().size(), 1u);
  EXPECT_EQ(dev.video.Opens()[0].url, "rtsp://127.0.0.1:554/live/h264");
  ASSERT_EQ(dev.dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The default "?" keeps a key that was never written apart from a written 0.
  auto value = [&](const char* key) {
    return platform::IniFile::ReadString(folder.LatestSettingsFile(), "Channel03", key, "?");
  };
  auto waitFor = [&](const char* key, const char* want) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (value(key) != want && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return value(key) == want;
  };
  cam.SetInput(1);
  EXPECT_TRUE(waitFor("DigitalInput0", "1"));
  EXPECT_TRUE(waitFor("DigitalOutput0", "0"));
  // Both states are turned round, so values left from the first pass cannot satisfy the checks.
  cam.SetInput(0);
  cam.SetOutput(1);
  EXPECT_TRUE(waitFor("DigitalInput0", "0"));
  EXPECT_TRUE(waitFor("DigitalOutput0", "1"));

  cam.StallIo(true);
  const int before = cam.StalledRequests();
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (cam.StalledRequests() == before && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A request must be held by the camera at this point, or Disconnect would have nothing to cut
  // and the timing would prove nothing.
  ASSERT_GT(cam.StalledRequests(), before);
  const auto start = Clock::now();
  dev.dev->Disconnect();
  // The read of IO.cgi would wait 60 s; Disconnect shuts it down instead of waiting for it.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_FALSE(dev.dev->DioPoller().Running());
  EXPECT_EQ(dev.video.stops, 1);
  cam.StallIo(false);

  // A later StartRecieve starts a new thread.
  ASSERT_EQ(dev.dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(dev.dev->DioPoller().Running());
  dev.dev->Disconnect();
}

// A port on 127.0.0.1 where a new connect never completes: the listener accepts nothing and its
// queue is full, so the kernel drops every further SYN (the camera is unreachable).
class UnreachablePort {
 public:
  // On failure the port stays 0 or Full() stays false, so a test must check Full() before it
  // relies on the port.
  UnreachablePort() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 asks the kernel for a free port; getsockname then reads which one it gave.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Even with a backlog of 0 Linux lets a connection into the queue, which is why fillers are
    // needed.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
    // Connects until one stays pending: from then on the queue is full.
    for (int i = 0; i < 8; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      m_fillers.push_back(fd);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      pollfd p{fd, POLLOUT, 0};
      // poll returns 0 when the socket is not writable within 200 ms, meaning the SYN went
      // unanswered; a completed connect returns 1 and the loop tries another.
      if (::poll(&p, 1, 200) == 0) {
        m_full = true;
        break;
      }
    }
  }
  ~UnreachablePort() {
    for (int fd : m_fillers) ::close(fd);
    if (m_listener >= 0) ::close(m_listener);
  }
  int Port() const { return m_port; }
  bool Full() const { return m_full; }
  // Whether a connect to the port other than the queue's own fillers waits for its SYN's answer.
  bool OtherConnectPending() const {
    // The last filler also waits in the SYN state with the same remote port, so the fillers are
    // told apart by their local ports.
    std::set<unsigned> fillers;
    for (int fd : m_fillers) {
      sockaddr_in a{};
      socklen_t len = sizeof a;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) fillers.insert(ntohs(a.sin_port));
    }
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      unsigned localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
      // For a line such as "0: 0100007F:9C40 0100007F:1F90 02" the slot and the local address are
      // skipped, and the result counts the four stored fields: local port, remote address, remote
      // port and state.
      if (std::sscanf(line.c_str(), "%*s %*x:%x %x:%x %x", &localPort, &remoteAddress, &remotePort, &state) == 4 &&
          state == kSynSent && remoteAddress == kLoopbackAsListed && remotePort == static_cast<unsigned>(m_port) &&
          !fillers.contains(localPort))
        return true;
    }
    return false;
  }

 private:
  // /proc/net/tcp lists addresses as their bytes in memory order, so 127.0.0.1 reads 0100007F.
  static constexpr unsigned kLoopbackAsListed = 0x0100007F;
  static constexpr unsigned kSynSent = 2;  // its state column
  int m_listener = -1;
  int m_port = 0;
  bool m_full = false;
  std::vector<int> m_fillers;
};

TEST(AvtechDio, DisconnectCutsARequestWhoseConnectNeverCompletes) {
  host::HostFolder folder;
  // A connect limit no scheduler delay comes near, so only the cut ends the connect in time.
  netdev_test::ScopedWait limit(&SetHelperConnectLimitForTesting, 60000);
  UnreachablePort unreachable;
  ASSERT_TRUE(unreachable.Full());
  Device dev(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "admin";
  ASSERT_EQ(dev.dev->InitDioCtrl(ip.data(), unreachable.Port(), user.data(), password.data(), nullptr), S_OK);
  // result can be a plain variable, as it is read after the join; done is polled while the thread
  // runs.
  std::atomic<bool> done{false};
  HRESULT result = S_OK;
  std::thread request([&] {
    int state = 0;
    result = dev.dev->GetDiStatus(0, &state);
    done = true;
  });
  // Disconnect once the request's own SYN is out: it is inside the connect then.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (!unreachable.OtherConnectPending() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(unreachable.OtherConnectPending());
  // Still running here means the request is held in its connect and did not fail early for another
  // reason.
  EXPECT_FALSE(done.load());
  const auto start = Clock::now();
  dev.dev->Disconnect();
  // The cap of 30 s lies below the 60 s connect limit. Without a cut, the loop gives up, the join
  // waits for the limit and the time check fails.
  while (!done && Clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto took = Clock::now() - start;
  request.join();
  EXPECT_EQ(result, E_FAIL);
  // Generous beside the prompt answer, far below the connect's own limit.
  EXPECT_LT(took, std::chrono::seconds(20));
  std::printf("[ measured ] avtech digital-I/O connect cut by Disconnect after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(AvtechPresetList, NamesFromListsGoodAndBad) {
  // Each preset is added to the digit before the first ".Name": 5 on a list from 1 looks for
  // "6.Name". ".Name" at the very start has no character before it to read, "1.Name" has no "=",
  // and the two extreme numbers check that the sum does not overflow.
  struct Case {
    const char* reply;
    int preset;
    int found;
    const char* name;
  } cases[] = {
      {"1.Name=Home\r\n2.Name=Front Door\r\n3.Name=Back Gate\r\n", 2, 1, "Back Gate"},
      {"0.Name=Home\r\n1.Name=Pool\r\n", 1, 1, "Pool"},
      {"x.Name=x\r\n1.Name=Pool", 1, 1, "Pool"},  // no digit before the first ".Name": from 0
      {"1.Name=Home\r\n2.Name=\r\n", 1, 0, ""},  // an empty name is no preset
      {"1.Name=Home", 5, 0, ""},
      {"", 1, 0, ""},
      {".Name", 1, 0, ""},
      {"1.Name", 0, 0, ""},
      {"1.Name=A", 2147483647, 0, ""},
      {"1.Name=A", -2147483647 - 1, 0, ""},
  };
  for (const Case& c : cases) {
    std::string name;
    EXPECT_EQ(CAvtechDevice::PresetNameFromList(c.reply, c.preset, &name), c.found) << c.reply;
    EXPECT_EQ(name, c.name) << c.reply;
  }
  // A name too long for the buffer is cut and still counts as found.
  const std::string huge = "1.Name=" + std::string(5000, 'x');
  std::string name;
  ASSERT_EQ(CAvtechDevice::PresetNameFromList(huge, 0, &name), 1);
  EXPECT_EQ(name.size(), 1023u);  // bounded by the value buffer
}

TEST(AvtechSearchText, ModelOfSearchText) {
  // The prefix with no word after it, and text without the prefix, come back unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"IP CAMERA (Fixed) AV123-B", "AV123"}, {"IP CAMERA (Fixed) AV-12-3C extra", "AV-12"},
               {"IP CAMERA (Fixed) AVM521", "AVM521"}, {"IP CAMERA (Fixed) ", "IP CAMERA (Fixed) "},
               {"AVM521", "AVM521"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(CAvtechDevice::ModelOfSearchText(c.in), c.out) << c.in;
}

TEST(AvtechModule, CreateReadsTheShippedDescriptionFile) {
  host::HostFolder folder;
  // This goes through the built library and its exported entry, while the tests above create the
  // class directly.
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "avtech_cam.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brands, std::vector<std::string>{"AVTECH"});
  ASSERT_FALSE(d.models.empty());
  EXPECT_EQ(d.models.front(), "AVTECH - AVM521(H.264)");
}

}  // namespace
