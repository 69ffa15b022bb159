// The lifetime case of a second host thread and of a camera gone from the network: while frames
// flow, a host's other thread asks and commands the object through every interface it offers, and
// none of those calls waits for the stream; a camera that leaves the network then lets Disconnect
// return at once.
#include <algorithm>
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

// The camera the second thread identifies: the row's side camera, else a refused port.
struct SideIdentification {
  int port = 0;
  bool live = false;        // a camera, not the refused port
  HRESULT expected = S_OK;  // S_OK with a model text, or any FAILED() code
  std::string answers;      // "" while every answer was the expected one, else what came instead
};

constexpr const char* kSideModelQuery = "GetIPCamModel of another address";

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
  // A call that answers an HRESULT: timed, and its answer kept for Unexpected.
  template <typename Call>
  void Ask(const char* name, Call&& call) {
    const auto start = Clock::now();
    const HRESULT hr = call();
    Note(name, MsSinceStart(start));
    m_answers[name] = hr;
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
  // The answers that differ from what the row declares: a FAILED() code for the calls it names as
  // failing (a call that did nothing answers so, never S_OK or a positive code), SUCCEEDED for
  // the others; the model query of another address fails toward a refused port and answers as the
  // row's side camera does toward that.
  std::string Unexpected(const DriverCase& row, const SideIdentification& side) const {
    std::string out;
    const auto named = [&](const std::vector<std::string>& calls, const std::string& name) {
      return std::find(calls.begin(), calls.end(), name) != calls.end();
    };
    for (const auto& [name, hr] : m_answers) {
      if (named(row.uncheckedHostCalls, name)) continue;
      bool fails = named(row.failingHostCalls, name);
      if (name == kSideModelQuery) fails = fails || !side.live || FAILED(side.expected);
      if (fails ? FAILED(hr) : SUCCEEDED(hr)) continue;
      char code[16];
      std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(hr));
      out += name + " " + code + (fails ? " (declared failing)" : "") + "; ";
    }
    return out;
  }

 private:
  const TimedCalls* m_idle;
  std::map<std::string, long long> m_ms;
  std::map<std::string, HRESULT> m_answers;
  std::string m_slow;
  long long m_slowestMs = -1;
  const char* m_slowest = "";
};

template <typename Interface>
Interface* Offered(IQVNetDevSrcCtrl* device, REFIID iid) {
  void* out = nullptr;
  return SUCCEEDED(device->QueryInterface(iid, &out)) ? static_cast<Interface*>(out) : nullptr;
}

// Every query and command of the interfaces the object offers, as a host's second thread makes
// them: the stream's records, an identification and a model query of another address, the model
// list and capabilities, the image records and changes, the PTZ set-up and moves, the profiles (a
// reload beside reads and changes too), the digital-I/O states, the audio switch and talk-back's
// switch-off. The stream-mode query is the host's choice of how the object streams, made before
// Connect, and is not among them. Each answer of an HRESULT is kept (TimedCalls::Unexpected).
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
  t.Time("SetAudio on and off", [&] {
    device->SetAudio(1);
    device->SetAudio(0);
  });
  // The transport the host chose before Connect, chosen again: nothing the stream goes by changes.
  // The RTSP command text names what the stream opens and, like the stream mode, is the host's
  // choice before Connect.
  if (row.rtspTransport >= 0)
    t.Ask("SetRTSPTransport", [&] { return device->SetRTSPTransport(row.rtspTransport); });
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
    t.Ask(kSideModelQuery, [&] {
      char found[128] = "", mac[128] = "";
      return create->GetIPCamModel(address.data(), side.port, user.data(), password.data(), found, mac);
    });
    t.Ask("GetSupportedIPCamModelCount", [&] {
      int count = 0;
      return create->GetSupportedIPCamModelCount(&count);
    });
    t.Ask("GetIPCamCaps", [&] {
      _tagIPCAM_SUPPORTED_CAPS caps{};
      return create->GetIPCamCaps(0, &caps);
    });
    create->Release();
  }
  if (auto* amp = Offered<IQVNetDevVideoProcAmp>(device, IID_IQVNetDevVideoProcAmp)) {
    LONG min = 0, max = 0, step = 0, def = 0, value = 0;
    t.Ask("GetVideoProcRange", [&] { return amp->GetVideoProcRange(0, &min, &max, &step, &def); });
    t.Ask("GetVideoProcAmp", [&] { return amp->GetVideoProcAmp(0, &value); });
    t.Ask("SetVideoProcAmp", [&] { return amp->SetVideoProcAmp(0, value); });
    amp->Release();
  }
  if (auto* imaging = Offered<IQVNetDevImaging>(device, IID_IQVNetDevImaging)) {
    _tagImagingOptions options{};
    _tagImagingSettings settings{};
    t.Ask("GetImagingOptions", [&] { return imaging->GetImagingOptions(&options); });
    t.Ask("GetImagingSettings", [&] { return imaging->GetImagingSettings(&settings); });
    t.Ask("SetImagingSettings", [&] { return imaging->SetImagingSettings(&settings); });
    imaging->Release();
  }
  if (auto* ptz = Offered<IQVNetDevPTZCtrl>(device, IID_IQVNetDevPTZCtrl)) {
    _tagPTZINFO info{};
    t.Ask("InitPTZCtrl",
          [&] { return ptz->InitPTZCtrl(1, address.data(), port, user.data(), password.data(), &info); });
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
    t.Ask("InitProfileCtrl", [&] {
      return profiles->InitProfileCtrl(1, address.data(), port, user.data(), password.data(), model.data());
    });
    t.Ask("LoadProfiles", [&] { return profiles->LoadProfiles(); });
    int count = 0, size = 0;
    char settings[1024] = "";
    t.Ask("GetCountOfProfiles", [&] { return profiles->GetCountOfProfiles(&count); });
    t.Ask("GetProfileSettingsSize", [&] { return profiles->GetProfileSettingsSize(0, &size); });
    t.Ask("GetProfileSettings", [&] { return profiles->GetProfileSettings(0, settings, sizeof settings); });
    t.Ask("SetProfileSettings", [&] { return profiles->SetProfileSettings(0, settings); });
    // Each reload and each round of reads and changes is a host call; the whole has their bound
    // together.
    const auto start = Clock::now();
    netdev_test::ReloadBesideReads(profiles, kReloadRounds, std::min(count, 4), settings[0] ? settings : nullptr);
    t.Note("LoadProfiles beside Get/SetProfileSettings, per reload", MsSinceStart(start) / kReloadRounds);
    t.Ask("DeinitProfileCtrl", [&] { return profiles->DeinitProfileCtrl(); });
    profiles->Release();
  }
  if (auto* dio = Offered<IQVNetDevDioCtrl>(device, IID_IQVNetDevDioCtrl)) {
    t.Ask("InitDioCtrl",
          [&] { return dio->InitDioCtrl(address.data(), port, user.data(), password.data(), model.data()); });
    int inputs = 0, outputs = 0, state = 0;
    t.Ask("GetCountsOfDioPorts", [&] { return dio->GetCountsOfDioPorts(&inputs, &outputs); });
    t.Ask("GetDiStatus", [&] { return dio->GetDiStatus(0, &state); });
    t.Ask("GetDoStatus", [&] { return dio->GetDoStatus(0, &state); });
    t.Ask("SetDoStatus", [&] { return dio->SetDoStatus(0, state); });
    t.Time("DeinitDioCtrl", [&] { dio->DeinitDioCtrl(); });
    dio->Release();
  }
  // Talk-back switched off (it was never on): prompt whatever the stream does. Its answer is not
  // checked: off is where it was, and drivers tell that apart differently. A switch-on meets the
  // camera's talk-back within its own limits, and has a case of its own.
  if (auto* out = Offered<IQVNetDevAudioOut>(device, IID_IQVNetDevAudioOut)) {
    t.Time("EnableAudioOut off", [&] { out->EnableAudioOut(FALSE); });
    out->Release();
  }
}

}  // namespace

// While frames flow, a host's second thread asks and commands the object through each interface
// it offers (the stream's records read beside it on a third): every call returns within a second
// (beyond what it took on the connected object before StartRecieve), whatever the stream is
// doing, answers before and while streaming as the row declares (DriverCase::failingHostCalls),
// and the frames go on. A call that waits for the stream's lock or its exchanges would take
// the stream's seconds. Then the camera leaves the network: its open connections go quiet and stay
// open, and new ones are never taken (their SYNs go unanswered). Disconnect cuts whatever waits
// on it, a read of the quiet stream or the connect of a reconnect, instead of waiting out their
// limits, and once the camera is back no frame comes after it returned. The second thread's
// identification of a live camera of another address (DriverCase::sideCamera) changes nothing the
// stream or the Disconnect go by. A driver that opens a connection per picture has none open to go
// quiet: it meets the gone camera in its next connect, which the moment before the Disconnect
// leaves it in. One stream for both, so the suite's time grows by one start of each row's stream. The slowest
// call and the Disconnect are printed.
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
  EXPECT_EQ(idle.Unexpected(GetParam(), side), "") << "answers before the stream";
  EXPECT_EQ(calls.Unexpected(GetParam(), side), "") << "answers while streaming";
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
