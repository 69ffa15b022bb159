// The lifetime case of a second host thread and of a camera gone from the network: while frames
// flow, a host's other thread asks and commands the object through every interface it offers, and
// none of those calls waits for the stream; a camera that leaves the network then lets Disconnect
// return at once.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_test/profile_reload.h"
#include "netdev_test/record_reader.h"
#include "netdev_test/refused_port.h"

namespace netdev_lifetime {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSinceStart(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A host call on the second thread answers within this while the stream runs: generous for a
// loaded machine, and still short of any wait on the stream (a reconnect's exchanges, a read's
// seconds of silence).
constexpr long long kHostCallMs = 1000;
// A reload of the profiles beside reads and changes on another thread, as a whole.
constexpr int kReloadRounds = 3;
// The rule is half a second; loosened for a loaded machine, still short of a connect's limits.
constexpr long long kGoneDisconnectMs = 2000;
// How long the host watches for a frame that should not come after Disconnect: a stream left
// running sends one within this.
constexpr int kAfterDisconnectMs = 1000;

// The calls a host's second thread makes, each timed; Slow() names those that took more than
// kHostCallMs beyond twice what the same call took on the object before it streamed (idle): a
// call that exchanges with the camera takes its exchanges' time, which a loaded machine
// stretches, and a call that waits for the stream takes the stream's seconds on top.
class TimedCalls {
 public:
  explicit TimedCalls(const TimedCalls* idle = nullptr) : m_idle(idle) {}
  template <typename Call>
  void Time(const char* name, Call&& call) {
    const auto start = Clock::now();
    call();
    Note(name, MsSinceStart(start));
  }
  void Note(const char* name, long long ms) {
    m_ms[name] = ms;
    if (ms > m_slowestMs) m_slowestMs = ms, m_slowest = name;
    const long long idle = m_idle ? m_idle->Ms(name) : 0;
    if (ms > kHostCallMs + 2 * idle)
      m_slow += std::string(m_slow.empty() ? "" : ", ") + name + " " + std::to_string(ms) + " ms (" +
                std::to_string(idle) + " ms before the stream)";
  }
  long long Ms(const std::string& name) const {
    const auto it = m_ms.find(name);
    return it == m_ms.end() ? 0 : it->second;
  }
  const std::string& Slow() const { return m_slow; }
  int Count() const { return static_cast<int>(m_ms.size()); }
  long long SlowestMs() const { return m_slowestMs; }
  const char* Slowest() const { return m_slowest; }

 private:
  const TimedCalls* m_idle;
  std::map<std::string, long long> m_ms;
  std::string m_slow;
  long long m_slowestMs = -1;
  const char* m_slowest = "";
};

template <typename Interface>
Interface* Offered(IQVNetDevSrcCtrl* device, REFIID iid) {
  void* out = nullptr;
  return SUCCEEDED(device->QueryInterface(iid, &out)) ? static_cast<Interface*>(out) : nullptr;
}

// The camera the second thread identifies: the row's side camera, else a refused port.
struct SideIdentification {
  int port = 0;
  bool live = false;          // a camera, not the refused port
  HRESULT expected = S_OK;    // S_OK with a model text, or any FAILED() code
  std::string answers;       // "" while every answer was the expected one, else what came instead
};

// Every query and command of the interfaces the object offers, as a host's second thread makes
// them: the stream's records, an identification and a model query of another address, the model
// list and capabilities, the image records and changes, the PTZ set-up and moves, the profiles (a
// reload beside reads and changes too) and the digital-I/O states. The stream-mode query is the
// host's choice of how the object streams, made before Connect, and is not among them.
void CallEverythingOffered(IQVNetDevSrcCtrl* device, const DriverCase& row, int port, SideIdentification& side,
                           TimedCalls& t) {
  std::string address = "127.0.0.1", user = row.user, password = row.password, model = row.model ? row.model : "";
  t.Time("GetVideoParams", [&] {
    if (const _tagVideoParams* v = device->GetVideoParams()) CopyVideoParams(*v);
  });
  t.Time("GetAudioParams", [&] {
    if (const _tagAudioParams* a = device->GetAudioParams()) CopyAudioParams(*a);
  });
  t.Time("IsCamAlive", [&] { device->IsCamAlive(); });
  t.Time("GetModelName", [&] {
    char name[64] = "";
    device->GetModelName(name);
  });
  t.Time("GetNumbsOfVideoPort", [&] { device->GetNumbsOfVideoPort(); });
  if (auto* create = Offered<IDVRCreateIPCam>(device, IID_IDVRCreateIPCam)) {
    t.Time("CheckIPCamModel of another address", [&] {
      char found[128] = "";
      const HRESULT hr = create->CheckIPCamModel(address.data(), side.port, user.data(), password.data(), found);
      // Only a live camera's answer is the row's to declare.
      const bool expected = !side.live || (side.expected == S_OK ? hr == S_OK && found[0] : FAILED(hr));
      if (!expected)
        side.answers += "CheckIPCamModel of 127.0.0.1:" + std::to_string(side.port) + " answered " +
                        std::to_string(hr) + " \"" + found + "\"; ";
    });
    t.Time("GetIPCamModel of another address", [&] {
      char found[128] = "", mac[128] = "";
      create->GetIPCamModel(address.data(), side.port, user.data(), password.data(), found, mac);
    });
    t.Time("GetSupportedIPCamModelCount", [&] {
      int count = 0;
      create->GetSupportedIPCamModelCount(&count);
    });
    t.Time("GetIPCamCaps", [&] {
      _tagIPCAM_SUPPORTED_CAPS caps{};
      create->GetIPCamCaps(0, &caps);
    });
    create->Release();
  }
  if (auto* amp = Offered<IQVNetDevVideoProcAmp>(device, IID_IQVNetDevVideoProcAmp)) {
    LONG min = 0, max = 0, step = 0, def = 0, value = 0;
    t.Time("GetVideoProcRange", [&] { amp->GetVideoProcRange(0, &min, &max, &step, &def); });
    t.Time("GetVideoProcAmp", [&] { amp->GetVideoProcAmp(0, &value); });
    t.Time("SetVideoProcAmp", [&] { amp->SetVideoProcAmp(0, value); });
    amp->Release();
  }
  if (auto* imaging = Offered<IQVNetDevImaging>(device, IID_IQVNetDevImaging)) {
    _tagImagingOptions options{};
    _tagImagingSettings settings{};
    t.Time("GetImagingOptions", [&] { imaging->GetImagingOptions(&options); });
    t.Time("GetImagingSettings", [&] { imaging->GetImagingSettings(&settings); });
    t.Time("SetImagingSettings", [&] { imaging->SetImagingSettings(&settings); });
    imaging->Release();
  }
  if (auto* ptz = Offered<IQVNetDevPTZCtrl>(device, IID_IQVNetDevPTZCtrl)) {
    _tagPTZINFO info{};
    t.Time("InitPTZCtrl", [&] { ptz->InitPTZCtrl(1, address.data(), port, user.data(), password.data(), &info); });
    t.Time("GetPortocalCounts", [&] { ptz->GetPortocalCounts(); });
    t.Time("PanLeft", [&] { ptz->PanLeft(true); });
    t.Time("PanLeft stop", [&] { ptz->PanLeft(false); });
    t.Time("ZoomIn", [&] { ptz->ZoomIn(true); });
    t.Time("ZoomIn stop", [&] { ptz->ZoomIn(false); });
    // The other moves, each started and stopped.
    struct Move {
      const char* name;
      void (IQVNetDevPTZCtrl::*move)(bool);
    };
    for (const Move& m : {Move{"PanRight", &IQVNetDevPTZCtrl::PanRight}, Move{"TiltUp", &IQVNetDevPTZCtrl::TiltUp},
                          Move{"TiltDown", &IQVNetDevPTZCtrl::TiltDown}, Move{"ZoomOut", &IQVNetDevPTZCtrl::ZoomOut},
                          Move{"FocusNear", &IQVNetDevPTZCtrl::FocusNear}, Move{"IrisOpen", &IQVNetDevPTZCtrl::IrisOpen}})
      t.Time(m.name, [&] {
        (ptz->*m.move)(true);
        (ptz->*m.move)(false);
      });
    t.Time("GotoPreset", [&] { ptz->GotoPreset(1); });
    t.Time("DeinitPTZCtrl", [&] { ptz->DeinitPTZCtrl(); });
    ptz->Release();
  }
  if (auto* profiles = Offered<IQVNetDevStreamProfile>(device, IID_IQVNetDevStreamProfile)) {
    t.Time("InitProfileCtrl", [&] {
      profiles->InitProfileCtrl(1, address.data(), port, user.data(), password.data(), model.data());
    });
    t.Time("LoadProfiles", [&] { profiles->LoadProfiles(); });
    int count = 0, size = 0;
    char settings[1024] = "";
    t.Time("GetCountOfProfiles", [&] { profiles->GetCountOfProfiles(&count); });
    t.Time("GetProfileSettingsSize", [&] { profiles->GetProfileSettingsSize(0, &size); });
    t.Time("GetProfileSettings", [&] { profiles->GetProfileSettings(0, settings, sizeof settings); });
    t.Time("SetProfileSettings", [&] { profiles->SetProfileSettings(0, settings); });
    // Each reload and each round of reads and changes is a host call; the whole has their bound
    // together.
    const auto start = Clock::now();
    netdev_test::ReloadBesideReads(profiles, kReloadRounds, std::min(count, 4), settings[0] ? settings : nullptr);
    t.Note("LoadProfiles beside Get/SetProfileSettings, per reload", MsSinceStart(start) / kReloadRounds);
    t.Time("DeinitProfileCtrl", [&] { profiles->DeinitProfileCtrl(); });
    profiles->Release();
  }
  if (auto* dio = Offered<IQVNetDevDioCtrl>(device, IID_IQVNetDevDioCtrl)) {
    t.Time("InitDioCtrl", [&] { dio->InitDioCtrl(address.data(), port, user.data(), password.data(), model.data()); });
    int inputs = 0, outputs = 0, state = 0;
    t.Time("GetCountsOfDioPorts", [&] { dio->GetCountsOfDioPorts(&inputs, &outputs); });
    t.Time("GetDiStatus", [&] { dio->GetDiStatus(0, &state); });
    t.Time("GetDoStatus", [&] { dio->GetDoStatus(0, &state); });
    t.Time("SetDoStatus", [&] { dio->SetDoStatus(0, state); });
    t.Time("DeinitDioCtrl", [&] { dio->DeinitDioCtrl(); });
    dio->Release();
  }
}

}  // namespace

// While frames flow, a host's second thread asks and commands the object through each interface
// it offers (the stream's records read beside it on a third): every call returns within a second
// (beyond what it took on the connected object before StartRecieve), whatever the stream is
// doing, and the frames go on. A call that waits for the stream's lock or its exchanges would take
// the stream's seconds. Then the camera leaves the network: its open connections go quiet and stay
// open, and new ones are never taken (their SYNs go unanswered). Disconnect cuts whatever waits
// on it, a read of the quiet stream or the connect of a reconnect, instead of waiting out their
// limits, and once the camera is back no frame comes after it returned. The second thread's
// identification of a live camera of another address (DriverCase::sideCamera) changes nothing the
// stream or the Disconnect go by. A driver that opens a connection per picture has none open to go
// quiet: it meets the gone camera in its next connect, which the moment before the Disconnect
// leaves it in. One stream for both, so the suite's time grows by one start of each row's stream. The slowest call and the
// Disconnect are printed.
TEST_P(DriverLifetime, ASecondHostThreadsCallsReturnAndDisconnectOutlastsTheCameraLeaving) {
  m_camera.reset();  // SetUp's camera may hold a fixed port
  // Behind the hostile proxy, or a camera that plays the gone camera itself.
  m_camera = HostileCameraFor(GetParam(), m_folder.Path());
  ActingHost host;
  std::string failure;
  IQVNetDevSrcCtrl* device = PrepareObject(m_lib, GetParam(), host, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(failure, "");
  const int port = m_camera->Port();
  // A live camera of another address, identified before and while the object streams.
  std::unique_ptr<FakeCamera> sideCamera = GetParam().sideCamera ? GetParam().sideCamera(m_folder.Path()) : nullptr;
  SideIdentification side;
  side.port = sideCamera ? sideCamera->Port() : netdev_test::RefusingLoopbackPort();
  side.live = sideCamera != nullptr;
  side.expected = GetParam().sideAnswer;
  ASSERT_EQ(ConnectObject(device, GetParam(), port, host), S_OK);
  TimedCalls idle;
  CallEverythingOffered(device, GetParam(), port, side, idle);
  ASSERT_EQ(device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), S_OK);
  host.started = true;
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  TimedCalls calls(&idle);
  std::atomic<bool> done{false};
  {
    netdev_test::RecordReader records(device);
    std::thread second([&] {
      CallEverythingOffered(device, GetParam(), port, side, calls);
      done = true;
    });
    // A call that never returns cannot be left behind: its thread is inside the object.
    if (!WaitUntil([&] { return done.load(); }, 120000)) {
      std::fprintf(stderr, "%s: the second host thread's calls have not returned after 120 s; stopping the program\n",
                   GetParam().name);
      std::fflush(stderr);
      std::abort();
    }
    second.join();
  }
  std::printf("[ measured ] %s: %d calls of a second host thread while streaming, the slowest %s %lld ms (%lld ms "
              "before the stream)\n",
              GetParam().name, calls.Count(), calls.Slowest(), calls.SlowestMs(), idle.Ms(calls.Slowest()));
  RecordProperty("second_thread_slowest_call_ms", static_cast<int>(calls.SlowestMs()));
  EXPECT_EQ(calls.Slow(), "") << "calls past their bound";
  EXPECT_EQ(side.answers, "");
  const int frames = host.frames;
  EXPECT_TRUE(WaitUntil([&] { return host.frames >= frames + 2; }, 60000))
      << "no frames after the second host thread's calls (" << host.frames.load() << ")";


  m_camera->Turn(HostileProxy::Mode::kGone);
  const bool met = m_camera->WaitUntilHostile(5000);
  // Well inside any wait of the driver's, whichever it is.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto start = Clock::now();
  device->Disconnect();
  const long long ms = MsSinceStart(start);
  std::printf("[ measured ] %s, camera gone from the network%s: Disconnect took %lld ms\n", GetParam().name,
              met ? "" : " (it met no quiet connection)", ms);
  RecordProperty("gone_disconnect_ms", static_cast<int>(ms));
  EXPECT_LT(ms, kGoneDisconnectMs);
  // The object stopped what it streams by, whatever the second thread identified: with the camera
  // back, nothing it left running reaches the host.
  const int atDisconnect = host.frames;
  m_camera->Turn(HostileProxy::Mode::kPass);
  std::this_thread::sleep_for(std::chrono::milliseconds(kAfterDisconnectMs));
  EXPECT_EQ(host.frames.load(), atDisconnect) << "frames after Disconnect returned";
  host.released = true;
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  EXPECT_TRUE(ObjectsGone());
  EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
}

}  // namespace netdev_lifetime
