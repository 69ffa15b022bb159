// The cases of the lifetime suite (netdev_lifetime/lifetime_suite.h), registered for every group
// program that instantiates the suite.
#include "netdev_lifetime/lifetime_suite.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "netdev_test/scripted_tcp_server.h"

namespace netdev_lifetime {

namespace {

// An HRESULT as the host's log shows it, so a failed check names the code.
std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

TEST_P(DriverLifetime, ReleasedWhileStreamingWithoutDisconnect) {
  const int threadsBefore = ThreadCount();
  ActingHost host;
  IQVNetDevSrcCtrl* device = Streaming(host);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 3; }, 60000));
  // A frame may still arrive while Release runs; none after it returns.
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  host.released = true;
  // Released means gone: the object's threads were joined inside Release.
  EXPECT_TRUE(ObjectsGone());
  EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
  m_camera.reset();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 10000))
      << ThreadCount() << " threads, " << threadsBefore << " before";
}

struct InsideCase {
  const char* name;
  Inside onData;
  Inside onStatus;
};

TEST_P(DriverLifetime, HostActsInsideEachCallback) {
  const InsideCase cases[] = {
      {"calls every method from the data callback", Inside::CallEverything, Inside::Nothing},
      {"disconnects from the data callback", Inside::Disconnect, Inside::Nothing},
      {"releases from the data callback", Inside::Release, Inside::Nothing},
      {"calls every method from the status callback", Inside::Nothing, Inside::CallEverything},
      {"disconnects from the status callback", Inside::Nothing, Inside::Disconnect},
      {"releases from the status callback", Inside::Nothing, Inside::Release},
  };
  for (const InsideCase& c : cases) {
    // No status ever comes from a local source, nor from a driver that reports none.
    if (c.onStatus != Inside::Nothing && (GetParam().localSource || !GetParam().reportsStatus)) continue;
    SCOPED_TRACE(c.name);
    if (!m_camera) m_camera = GetParam().camera(m_folder.Path());
    ActingHost host;
    host.onData = c.onData;
    host.onStatus = c.onStatus;
    host.camera = m_camera.get();
    IQVNetDevSrcCtrl* device = Streaming(host);
    ReleaseOnFailure guard{device, &host};
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return host.frames >= 1; }, 60000));
    if (c.onStatus != Inside::Nothing) m_camera->EndStream();
    // Generous: the action is a handful of calls; a deadlock would never end it.
    ASSERT_TRUE(WaitUntil([&] { return host.actionDone.load(); }, 60000));
    if (c.onData == Inside::Release || c.onStatus == Inside::Release) {
      device = nullptr;
    } else {
      device->Disconnect();
      // As for a release inside a callback: the PTZ worker the host's calls left may still report
      // while Release winds it down (a command that fails reports its status); none after.
      EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
      host.released = true;
    }
    // A release inside a callback finishes on the library's joiner thread.
    EXPECT_TRUE(WaitUntil([&] { return ObjectsGone(); }, 30000));
    EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
    m_camera.reset();
  }
}

// However the camera behaves once streaming has begun, Disconnect cuts every exchange short
// instead of waiting for the camera. Silent and trickling cameras drop the stream, so the video
// thread is identifying the camera again when Disconnect comes; a camera that stops mid-stream
// leaves it inside the frame. A Disconnect that waited for a trickling camera took tens of seconds
// (every byte restarted the exchange's wait). A driver whose Disconnect meets the camera
// (DriverCase::disconnectMeetsCamera) also has its camera leave the network while it streams: the
// session's end keeps to the same bound instead of waiting out that connect's own limit. The
// bound is generous, the measured figure is printed.
TEST_P(DriverLifetime, DisconnectIsPromptWhateverTheCameraDoes) {
  constexpr long long kGenerousBoundMs = 5000;
  std::vector<HostileCase> cases(std::begin(kHostileCases), std::end(kHostileCases));
  if (GetParam().disconnectMeetsCamera) cases.push_back({"gone", HostileProxy::Mode::kGone});
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_camera.reset();  // SetUp's, or the last case's: a camera may hold a fixed port
    m_camera = HostileCameraFor(GetParam(), m_folder.Path());
    ActingHost host;
    IQVNetDevSrcCtrl* device = nullptr;
    ReleaseOnFailure guard{device};
    const HostileDisconnect r = DisconnectWhileHostile(m_lib, GetParam(), *m_camera, c.mode, host, device);
    ASSERT_EQ(r.failure, "");
    const long long ms = r.ms;
    std::printf("[ measured ] %s, %s camera: Disconnect took %lld ms\n", GetParam().name, c.name, ms);
    RecordProperty(std::string(c.name == std::string("stopping mid-stream") ? "midstream" : c.name) + "_disconnect_ms",
                   static_cast<int>(ms));
    EXPECT_LT(ms, kGenerousBoundMs);
    host.released = true;
    EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
    EXPECT_TRUE(ObjectsGone());
    EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
    m_camera.reset();
  }
}

// A Connect meeting a silent or trickling camera waits on it for the limits of each of its
// requests, one after the other; a Disconnect from another thread cuts it short, and the Connect
// fails. The bound is generous, the measured figure is printed.
TEST_P(DriverLifetime, DisconnectCutsAConnectInFlight) {
  if (GetParam().localSource) GTEST_SKIP() << GetParam().name << " plays a local source: its Connect waits on no camera";
  if (!GetParam().connectMeetsCamera) GTEST_SKIP() << GetParam().name << "'s Connect exchanges nothing with the camera";
  constexpr long long kGenerousBoundMs = 5000;
  for (const HostileCase& c : kHostileCases) {
    if (c.mode == HostileProxy::Mode::kMidStream) continue;  // a Connect meets no stream
    SCOPED_TRACE(c.name);
    m_camera.reset();  // SetUp's, or the last case's: a camera may hold a fixed port
    m_camera = GetParam().camera(m_folder.Path());
    ActingHost host;
    IQVNetDevSrcCtrl* device = nullptr;
    ReleaseOnFailure guard{device};
    const ConnectCut r = CutConnectInFlight(m_lib, GetParam(), *m_camera, c.mode, host, device);
    ASSERT_EQ(r.failure, "");
    std::printf("[ measured ] %s, %s camera: Disconnect took %lld ms, the Connect returned %lld ms after it began\n",
                GetParam().name, c.name, r.disconnectMs, r.cutMs);
    RecordProperty(std::string(c.name) + "_connect_cut_ms", static_cast<int>(r.cutMs));
    // A positive code is a success to the host, which would go on to stream from a cut Connect.
    EXPECT_TRUE(FAILED(r.connect)) << HresultText(r.connect);
    EXPECT_LT(r.cutMs, kGenerousBoundMs);
    EXPECT_LT(r.disconnectMs, kGenerousBoundMs);
    host.released = true;
    EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
    EXPECT_TRUE(ObjectsGone());
    EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
    m_camera.reset();
  }
}


// Talk-back switched on on a second host thread toward a camera that takes connections and never
// answers, then toward one gone from the network (its connections unanswered), the stream live when
// the first begins: the host's switch-off on its own thread returns at once instead of waiting out
// the switch-on's connect or requests. Rows without talk-back are left out. The times are printed.
TEST_P(DriverLifetime, TalkBackOffIsPromptWhileASwitchOnWaitsOnTheCamera) {
  if (GetParam().localSource) GTEST_SKIP() << GetParam().name << " plays a local source";
  constexpr long long kOffBoundMs = 1000;  // the rule's 500 ms, loosened for a loaded machine
  m_camera.reset();  // SetUp's camera may hold a fixed port
  m_camera = HostileCameraFor(GetParam(), m_folder.Path());
  ActingHost host;
  std::string failure;
  IQVNetDevSrcCtrl* device = PrepareObject(m_lib, GetParam(), host, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(failure, "");
  IQVNetDevAudioOut* out = nullptr;
  if (FAILED(device->QueryInterface(IID_IQVNetDevAudioOut, reinterpret_cast<void**>(&out))) || !out)
    GTEST_SKIP() << GetParam().name << " has no talk-back";
  struct ReleaseOut {
    IQVNetDevAudioOut*& out;
    ~ReleaseOut() {
      if (out) out->Release();
    }
  } releaseOut{out};
  ASSERT_EQ(ConnectObject(device, GetParam(), m_camera->Port(), host), S_OK);
  ASSERT_EQ(device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), S_OK);
  host.started = true;
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  using Clock = std::chrono::steady_clock;
  const auto msSince = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  };
  for (const HostileCase& c : {HostileCase{"silent", HostileProxy::Mode::kSilent},
                               HostileCase{"gone", HostileProxy::Mode::kGone}}) {
    SCOPED_TRACE(c.name);
    // The maker's fixed talk-back port, where the driver uses one, plays the camera's part too.
    std::optional<netdev_test::ScriptedTcpServer> talkPort;
    if (GetParam().talkBackPort) {
      talkPort.emplace([](netdev_test::TcpConnection& t) { t.WaitForDrop(); }, GetParam().talkBackPort);
      if (c.mode == HostileProxy::Mode::kGone) {
        ASSERT_TRUE(talkPort->StopAnswering());
      }
    }
    m_camera->Turn(c.mode);
    const auto onStart = Clock::now();
    std::atomic<long long> onMs{-1};
    std::thread second([&] {
      out->EnableAudioOut(TRUE);
      onMs = msSince(onStart);
    });
    struct Joiner {
      std::thread& t;
      ~Joiner() { t.join(); }
    } joiner{second};
    // Well inside the switch-on's wait on the camera.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto offStart = Clock::now();
    out->EnableAudioOut(FALSE);
    const long long offMs = msSince(offStart);
    // Generous: a switch-on nothing cuts ends after its own limits.
    if (!WaitUntil([&] { return onMs.load() >= 0; }, 60000)) {
      std::fprintf(stderr, "%s: the switch-on has not returned after 60 s; stopping the program\n", GetParam().name);
      std::fflush(stderr);
      std::abort();
    }
    std::printf("[ measured ] %s, %s camera: the switch-off took %lld ms, the switch-on returned after %lld ms\n",
                GetParam().name, c.name, offMs, onMs.load());
    RecordProperty(std::string(c.name) + "_talk_back_off_ms", static_cast<int>(offMs));
    EXPECT_LT(offMs, kOffBoundMs);
    if (talkPort) talkPort->DropAll();
  }
  std::exchange(out, nullptr)->Release();
  device->Disconnect();
  host.released = true;
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  EXPECT_TRUE(ObjectsGone());
  EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
}

// ---- A careless host: calls out of order ----

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The host's Connect of device to port, on another thread; waits up to limitMs for it. A Connect
// that never returns cannot be left behind (its thread touches the object), so the program stops
// with a message instead of hanging until the test's time-out.
struct TimedConnect {
  HRESULT hr = E_FAIL;
  long long ms = -1;
};
TimedConnect ConnectWithin(IQVNetDevSrcCtrl* device, const DriverCase& c, int port, ActingHost& host, int limitMs) {
  TimedConnect r;
  std::atomic<bool> returned{false};
  const auto start = Clock::now();
  std::thread connecting([&] {
    r.hr = ConnectObject(device, c, port, host);
    r.ms = MsSince(start);
    returned = true;
  });
  if (!WaitUntil([&] { return returned.load(); }, limitMs)) {
    std::fprintf(stderr, "%s: Connect has not returned after %d ms; stopping the program\n", c.name, limitMs);
    std::fflush(stderr);
    std::abort();
  }
  connecting.join();
  return r;
}

// A Connect that waits on nothing it cannot cut returns well inside this (the camera is fine).
constexpr int kConnectReturnsMs = 60000;

}  // namespace

// StartRecieve before any Connect is refused and starts nothing: no thread, no callback (a status
// relay with no context crashed the host, and the base's video thread held the main lock the
// host's later Connect waited for, for ever). The object then connects and streams as usual.
TEST_P(DriverLifetime, StartRecieveBeforeConnectIsRefused) {
  ActingHost host;
  std::string failure;
  IQVNetDevSrcCtrl* device = PrepareObject(m_lib, GetParam(), host, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(failure, "");
  const int threadsBefore = ThreadCount();
  EXPECT_EQ(device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), E_FAIL);
  EXPECT_LE(ThreadCount(), threadsBefore);
  const TimedConnect connect = ConnectWithin(device, GetParam(), m_camera->Port(), host, kConnectReturnsMs);
  EXPECT_EQ(connect.hr, S_OK);
  EXPECT_EQ(host.frames.load() + host.statuses.load(), 0) << "a callback before the host's StartRecieve";
  EXPECT_EQ(device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), S_OK);
  host.started = true;
  EXPECT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  DisconnectAndRelease(device, host);
}

// A host that connects twice, and one that connects again while the object streams: each Connect
// returns (the second one while streaming within Disconnect's bound, generously checked; the
// measured figure is printed) and the frames come on after it.
TEST_P(DriverLifetime, ConnectTwiceAndWhileStreamingReturn) {
  constexpr long long kGenerousBoundMs = 5000;
  ActingHost host;
  std::string failure;
  IQVNetDevSrcCtrl* device = PrepareObject(m_lib, GetParam(), host, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(failure, "");
  const int port = m_camera->Port();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "the first Connect" : "the second Connect before StartRecieve");
    EXPECT_EQ(ConnectWithin(device, GetParam(), port, host, kConnectReturnsMs).hr, S_OK);
  }
  ASSERT_EQ(device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), S_OK);
  host.started = true;
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  const TimedConnect again = ConnectWithin(device, GetParam(), port, host, kConnectReturnsMs);
  std::printf("[ measured ] %s: a Connect while streaming returned after %lld ms\n", GetParam().name, again.ms);
  RecordProperty("connect_while_streaming_ms", static_cast<int>(again.ms));
  EXPECT_EQ(again.hr, S_OK);
  EXPECT_LT(again.ms, kGenerousBoundMs);
  const int frames = host.frames;
  EXPECT_TRUE(WaitUntil([&] { return host.frames >= frames + 2; }, 60000))
      << "no frame after the Connect while streaming (" << host.frames.load() << ")";
  DisconnectAndRelease(device, host);
}

// A camera that trickles its answers (a byte every gap, so no gap ever runs out) through the
// whole of a Connect nobody cuts: the Connect still returns, by its deadline at the latest (the
// longest a driver names is 35 s, framework A's ONVIF chain; a chain of exchanges each within its
// own limits took up to 96 s). The bound leaves room for a loaded machine; the measured figure is
// printed.
TEST_P(DriverLifetime, ConnectAgainstATricklingCameraReturns) {
  constexpr long long kLooseBoundMs = 50000;
  constexpr int kReturnsMs = 300000;
  m_camera.reset();  // SetUp's camera may hold a fixed port
  m_camera = GetParam().camera(m_folder.Path());
  ActingHost host;
  std::string failure;
  IQVNetDevSrcCtrl* device = PrepareObject(m_lib, GetParam(), host, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(failure, "");
  const int port = m_camera->TurnBeforeConnect(HostileProxy::Mode::kTrickle);
  const TimedConnect r = ConnectWithin(device, GetParam(), port, host, kReturnsMs);
  std::printf("[ measured ] %s, trickling camera: Connect returned %s after %lld ms\n", GetParam().name,
              r.hr == S_OK ? "S_OK" : "a failure", r.ms);
  RecordProperty("trickling_connect_ms", static_cast<int>(r.ms));
  EXPECT_LT(r.ms, kLooseBoundMs);
  const auto start = Clock::now();
  DisconnectAndRelease(device, host);
  EXPECT_LT(MsSince(start), 5000);
}


// ---- A host with several objects, and a stream that comes back ----

namespace {

// Disconnect's bound in the cases below: the rule is half a second, loosened for a loaded
// machine, and still short of the waits these cases catch (a cut Connect's three seconds, a
// callback's thirty). The measured figure is printed.
constexpr long long kPromptDisconnectMs = 2000;

// Waits up to limitMs for done. Past it the object cannot be left behind (a thread of it, or of
// the test, still runs inside it), so the program stops with a message instead of hanging until
// the test's time-out.
void WaitOrStop(const std::function<bool()>& done, int limitMs, const char* row, const char* what) {
  if (WaitUntil(done, limitMs)) return;
  std::fprintf(stderr, "%s: %s after %d ms; stopping the program\n", row, what, limitMs);
  std::fflush(stderr);
  std::abort();
}

struct CallbackCase {
  const char* name;
  bool fromStatus;
};
constexpr CallbackCase kCallbackCases[] = {
    {"from the frame callback", false},
    {"from the status callback", true},
};

// Whether the row gives the status callback the case needs.
bool RowHasStatus(const DriverCase& c) { return !c.localSource && c.reportsStatus; }

// The callbacks a case with two objects acts from: a row whose camera ends the stream of only one
// object of the process (DriverCase::oneStreamEnds) has no status the first object is sure to get.
bool ActsFromStatus(const DriverCase& c) { return RowHasStatus(c) && !c.oneStreamEnds; }

}  // namespace

// A host acting on a second object of the same driver from inside a callback of the first: a
// Connect while it streams, StartRecieve again, Disconnect and its last Release. Every call
// returns, the first object streams on, and both objects are gone after.
TEST_P(DriverLifetime, SecondObjectActedOnInsideEachCallback) {
  for (const CallbackCase& c : kCallbackCases) {
    if (c.fromStatus && !ActsFromStatus(GetParam())) continue;
    SCOPED_TRACE(c.name);
    if (!m_camera) m_camera = GetParam().camera(m_folder.Path());
    ActingHost first, second;
    IQVNetDevSrcCtrl* other = Streaming(second);
    ReleaseOnFailure otherGuard{other};
    ASSERT_NE(other, nullptr);
    long long otherDisconnectMs = -1;
    first.camera = m_camera.get();
    (c.fromStatus ? first.onStatus : first.onData) = Inside::Custom;
    first.custom = [&] {
      ConnectObject(other, GetParam(), m_camera->Port(), second);
      other->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus);
      const auto start = Clock::now();
      other->Disconnect();
      otherDisconnectMs = MsSince(start);
      second.released = true;
      other->Release();
    };
    IQVNetDevSrcCtrl* device = Streaming(first);
    ReleaseOnFailure guard{device};
    ASSERT_NE(device, nullptr);
    WaitOrStop([&] { return first.frames >= 1; }, 60000, GetParam().name, "no frame");
    if (c.fromStatus) m_camera->EndStream();
    // Generous: a Connect and a handful of calls; a deadlock never ends them.
    WaitOrStop([&] { return first.actionDone.load(); }, 120000, GetParam().name,
               "the calls on the second object inside the first one's callback have not returned");
    other = nullptr;  // released inside the callback
    std::printf("[ measured ] %s, %s: the second object's Disconnect took %lld ms\n", GetParam().name, c.name,
                otherDisconnectMs);
    EXPECT_LT(otherDisconnectMs, kPromptDisconnectMs);
    const int frames = first.frames;
    if (!c.fromStatus) {
      EXPECT_TRUE(WaitUntil([&] { return first.frames >= frames + 2; }, 60000)) << "the first object stopped";
    }
    DisconnectAndRelease(device, first);
    EXPECT_EQ(second.afterRelease.load(), 0) << second.Late();
    m_camera.reset();
  }
}

// A host whose callback waits for another host thread that is disconnecting a second object of
// the same driver: that Disconnect needs nothing the callback's thread holds, so it returns
// promptly and the callback's wait ends. The callback waits at most thirty seconds, so a
// Disconnect that needed it shows as a slow one instead of a hang.
TEST_P(DriverLifetime, CallbackWaitsForADisconnectOfAnotherObject) {
  for (const CallbackCase& c : kCallbackCases) {
    if (c.fromStatus && !ActsFromStatus(GetParam())) continue;
    SCOPED_TRACE(c.name);
    if (!m_camera) m_camera = GetParam().camera(m_folder.Path());
    ActingHost first, second;
    IQVNetDevSrcCtrl* other = Streaming(second);
    ReleaseOnFailure otherGuard{other};
    ASSERT_NE(other, nullptr);
    std::atomic<bool> asked{false}, otherDisconnected{false}, waitEnded{false};
    first.camera = m_camera.get();
    (c.fromStatus ? first.onStatus : first.onData) = Inside::Custom;
    first.custom = [&] {
      asked = true;
      waitEnded = WaitUntil([&] { return otherDisconnected.load(); }, 30000);
    };
    IQVNetDevSrcCtrl* device = Streaming(first);
    ReleaseOnFailure guard{device};
    ASSERT_NE(device, nullptr);
    WaitOrStop([&] { return first.frames >= 1 && second.frames >= 1; }, 60000, GetParam().name, "no frames");
    if (c.fromStatus) m_camera->EndStream();
    WaitOrStop([&] { return asked.load(); }, 60000, GetParam().name, "the callback never came");
    const auto start = Clock::now();
    other->Disconnect();
    const long long ms = MsSince(start);
    otherDisconnected = true;
    WaitOrStop([&] { return first.actionDone.load(); }, 60000, GetParam().name, "the callback never returned");
    std::printf("[ measured ] %s, %s: the other object's Disconnect took %lld ms\n", GetParam().name, c.name, ms);
    EXPECT_LT(ms, kPromptDisconnectMs);
    EXPECT_TRUE(waitEnded.load()) << "the callback's wait ran out";
    second.released = true;
    EXPECT_EQ(std::exchange(other, nullptr)->Release(), 0u);
    DisconnectAndRelease(device, first);
    EXPECT_EQ(second.afterRelease.load(), 0) << second.Late();
    m_camera.reset();
  }
}

// A camera whose stream open stalls (its RTSP server takes the connection and never answers)
// while the host connects: a Connect that opens the stream waits in that open, and a Disconnect
// from another thread cuts it; a driver that opens its stream after Connect meets the stall on
// its stream thread, and Disconnect cuts that. A camera that cannot stall its stream alone turns
// silent once the Connect has returned.
TEST_P(DriverLifetime, DisconnectWhileTheStreamOpenStalls) {
  m_camera.reset();  // SetUp's camera may hold a fixed port
  m_camera = GetParam().camera(m_folder.Path());
  ActingHost host;
  std::string failure;
  IQVNetDevSrcCtrl* device = PrepareObject(m_lib, GetParam(), host, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(failure, "");
  const bool stalled = m_camera->StallStream();
  std::atomic<bool> returned{false};
  HRESULT connected = E_FAIL;
  std::thread connecting([&] {
    connected = ConnectObject(device, GetParam(), m_camera->Port(), host);
    returned = true;
  });
  struct Joiner {
    std::thread& t;
    ~Joiner() { t.join(); }
  } joiner{connecting};
  // A Connect that opens the stream is inside the stalled open by then, well before the open's
  // own limits: the camera tells when the open began; else its identification takes moments.
  if (stalled && m_camera->TellsStreamOpen())
    WaitUntil([&] { return returned.load() || m_camera->StreamOpenBegan(); }, 30000);
  else if (stalled)
    WaitUntil([&] { return returned.load(); }, 1000);
  else
    WaitOrStop([&] { return returned.load(); }, kConnectReturnsMs, GetParam().name, "Connect has not returned");
  const bool inConnect = !returned;
  if (!inConnect) {
    if (!stalled) m_camera->Turn(HostileProxy::Mode::kSilent);
    device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus);
    host.started = true;
    // Where the camera tells, the stream thread is waited for inside the stalled open; else a
    // moment suffices.
    if (stalled && m_camera->TellsStreamOpen())
      WaitUntil([&] { return m_camera->StreamOpenBegan(); }, 30000);
    else if (stalled || !m_camera->WaitUntilHostile(30000))
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const auto start = Clock::now();
  device->Disconnect();
  const long long ms = MsSince(start);
  // Generous: a Connect nothing cuts ends after its own limits.
  WaitOrStop([&] { return returned.load(); }, 120000, GetParam().name, "the cut Connect never returned");
  // A Connect still slow in its first steps may end well just as the Disconnect comes: its result
  // is printed, not judged.
  const char* where = inConnect ? "Connect inside the stalled stream open"
                                : (stalled ? "stream thread inside the stalled stream open" : "stream thread on the silent camera");
  std::printf("[ measured ] %s, %s: Disconnect took %lld ms (the Connect returned %s)\n", GetParam().name, where, ms,
              connected == S_OK ? "S_OK" : "a failure");
  RecordProperty("stalled_open_disconnect_ms", static_cast<int>(ms));
  EXPECT_LT(ms, kPromptDisconnectMs);
  host.released = true;
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  EXPECT_TRUE(ObjectsGone());
  EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
}

// A Disconnect while the Connect still waits on a silent camera whose stream open stalls too: the
// Disconnect stops stream clients that have not opened yet, and a Connect that goes on to open
// its stream after the cut meets the stalled open there. That open is cut as well, and the
// Disconnect stays prompt instead of waiting out the Connect.
TEST_P(DriverLifetime, DisconnectWhileIdentifyingBeforeAStalledOpen) {
  if (GetParam().localSource) GTEST_SKIP() << GetParam().name << " plays a local source: its Connect waits on no camera";
  if (!GetParam().connectMeetsCamera) GTEST_SKIP() << GetParam().name << "'s Connect exchanges nothing with the camera";
  m_camera.reset();  // SetUp's camera may hold a fixed port
  m_camera = GetParam().camera(m_folder.Path());
  if (!m_camera->StallStream()) GTEST_SKIP() << GetParam().name << "'s camera cannot stall its stream alone";
  ActingHost host;
  IQVNetDevSrcCtrl* device = nullptr;
  ReleaseOnFailure guard{device};
  const ConnectCut r = CutConnectInFlight(m_lib, GetParam(), *m_camera, HostileProxy::Mode::kSilent, host, device);
  ASSERT_EQ(r.failure, "");
  std::printf("[ measured ] %s: Disconnect while identifying took %lld ms, the Connect returned %lld ms after it began\n",
              GetParam().name, r.disconnectMs, r.cutMs);
  RecordProperty("identifying_disconnect_ms", static_cast<int>(r.disconnectMs));
  EXPECT_TRUE(FAILED(r.connect)) << HresultText(r.connect);
  EXPECT_LT(r.disconnectMs, kPromptDisconnectMs);
  EXPECT_LT(r.cutMs, kPromptDisconnectMs);
  host.released = true;
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  EXPECT_TRUE(ObjectsGone());
  EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
}

// A host that calls StartRecieve twice while the stream is lost and the driver reconnects: no
// second stream starts beside the first, the frames come back once the camera does, Disconnect
// stays prompt and no thread is left after the release.
TEST_P(DriverLifetime, StartRecieveTwiceWhileTheStreamReconnects) {
  m_camera.reset();
  const int threadsBefore = ThreadCount();
  m_camera = GetParam().camera(m_folder.Path());
  ActingHost host;
  IQVNetDevSrcCtrl* device = Streaming(host);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  const bool reconnects = RowHasStatus(GetParam());
  if (reconnects) {
    m_camera->EndStream();
    ASSERT_TRUE(WaitUntil([&] { return host.statuses >= 1; }, 60000)) << "no status after the stream ended";
  }
  for (int i = 0; i < 2; ++i) device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus);
  if (reconnects) m_camera->Resume();
  const int frames = host.frames;
  EXPECT_TRUE(WaitUntil([&] { return host.frames >= frames + 2; }, 60000))
      << "no frames after the second StartRecieve (" << host.frames.load() << ")";
  const auto start = Clock::now();
  device->Disconnect();
  const long long ms = MsSince(start);
  std::printf("[ measured ] %s: Disconnect after StartRecieve twice while reconnecting took %lld ms\n",
              GetParam().name, ms);
  RecordProperty("restarted_disconnect_ms", static_cast<int>(ms));
  EXPECT_LT(ms, kPromptDisconnectMs);
  host.released = true;
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  EXPECT_TRUE(ObjectsGone());
  EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
  m_camera.reset();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 10000))
      << ThreadCount() << " threads, " << threadsBefore << " before";
}

// ---- A camera that goes wrong in the middle of a good stream ----

namespace {

// Beyond the row's silence limit, for a loaded machine: the status comes from a timer's check,
// so it is late by moments, never by this much.
constexpr int kStatusMarginMs = 15000;

}  // namespace

// A camera that trickles, stalls, sends a part without end, a length beyond any picture or
// pictures too big to take, once its stream is up: the driver hands the host no picture, and it
// tells the host so with a status within its silence limit, whatever keeps the pictures back;
// once the camera behaves, frames come again. The time from the fault to the status is printed.
TEST_P(StreamFaultLifetime, ReachesTheHostAsAStatusAndStreamsAgain) {
  const DriverCase& row = GetParam().row;
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + row.library)) << lib.Error();
  std::unique_ptr<FakeCamera> camera = HostileCameraFor(row, folder.Path());
  ActingHost host;
  std::string failure;
  IQVNetDevSrcCtrl* device = StartStreaming(lib, row, camera->Port(), host, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(failure, "");
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  const int statuses = host.statuses;
  ASSERT_TRUE(camera->PlayFault(GetParam().fault))
      << "the camera cannot play " << StreamFaultName(GetParam().fault);
  const auto start = Clock::now();
  const int boundMs = FaultStatusBoundMs(GetParam().fault, row.silenceLimitMs, kStatusMarginMs);
  // A status that came only once the bound had passed is no answer to it (the wait looks every 10 ms).
  const bool reported = WaitUntil([&] { return host.statuses > statuses; }, boundMs);
  const long long ms = MsSince(start);
  EXPECT_TRUE(!reported || ms < boundMs) << "the status came " << ms << " ms into the fault, past " << boundMs << " ms";
  if (reported) {
    std::printf("[ measured ] %s, %s: the first status came %lld ms after the fault (silence limit %d ms, status %d)\n",
                row.name, StreamFaultName(GetParam().fault), ms, row.silenceLimitMs, host.lastStatus.load());
  } else {
    std::printf("[ measured ] %s, %s: no status in %lld ms (silence limit %d ms)\n", row.name,
                StreamFaultName(GetParam().fault), ms, row.silenceLimitMs);
  }
  RecordProperty("fault_status_ms", static_cast<int>(reported ? ms : -1));
  EXPECT_TRUE(reported) << "no status " << boundMs << " ms into the fault";
  camera->Behave();
  if (reported) {
    const int frames = host.frames;
    EXPECT_TRUE(WaitUntil([&] { return host.frames >= frames + 2; }, 60000))
        << "no frames once the camera behaved (" << host.frames.load() << ")";
  }
  EXPECT_EQ(host.broken.load(), 0) << "pictures handed on that the camera did not send whole";
  EXPECT_EQ(host.oversized.load(), 0) << "pictures handed on larger than any the driver takes";
  const auto disconnecting = Clock::now();
  device->Disconnect();
  EXPECT_LT(MsSince(disconnecting), kPromptDisconnectMs);
  host.released = true;
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  EXPECT_TRUE(CNetDevice::LiveObjectCount() == 0 && (!row.proxiedDriver || !HasChildProcess()));
  EXPECT_EQ(host.afterRelease.load(), 0) << host.Late();
}

// A group whose rows name no fault runs no case of it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StreamFaultLifetime);

// ---- A camera that is gone ----

namespace {

// Each pace case watches for ten seconds.
constexpr auto kGoneWindow = std::chrono::seconds(10);
// About one connection a second, whatever the object's loops; a slower machine only makes fewer.
constexpr long kMostConnectionsInTheWindow = 12;

// Why row c runs no pace case; nullptr when it runs them.
const char* NotPaced(const DriverCase& c) {
  if (c.notPaced) return c.notPaced;
  if (c.localSource) return "it plays a local source: no camera to be gone";
  return nullptr;
}

// The TCP ports listening in this test's network namespace (IPv4 and IPv6): the camera's, since
// nothing else of the namespace listens.
std::vector<int> ListeningPorts() {
  std::vector<int> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      char local[128] = "", remote[128] = "";
      unsigned state = 0;
      if (std::sscanf(line.c_str(), "%*d: %127s %127s %x", local, remote, &state) != 3 || state != 0x0A) continue;
      const char* colon = std::strrchr(local, ':');
      if (colon) ports.push_back(static_cast<int>(std::strtol(colon + 1, nullptr, 16)));
    }
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

// How a camera refuses a connection: it closes it at once (a camera gone from its ports), or it
// reads what the client sends first and answers a challenge no login meets, or bytes no protocol
// reads, and closes.
enum class Refusal { kClose, kUnauthorized, kGarbage };

// The camera gone from the ports it listened on: each takes a connection and refuses it, in turn
// the ways refusals gives (in that order, again and again).
class GoneCamera {
 public:
  GoneCamera(const std::vector<int>& ports, std::vector<Refusal> refusals = {Refusal::kClose})
      : m_refusals(std::move(refusals)) {
    for (int port : ports)
      m_ports.push_back(std::make_unique<ScriptedTcpServer>([this](TcpConnection& c) { Refuse(c); }, port));
  }
  int Taken() const { return m_taken.load(); }
  // When each connection came, in ms from start, in order: "0 12 1003 ...".
  std::string Times(Clock::time_point start) {
    std::vector<long long> ms;
    for (auto& port : m_ports)
      for (auto t : port->AcceptTimes()) ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
    std::sort(ms.begin(), ms.end());
    std::string text;
    for (long long m : ms) text += (text.empty() ? "" : " ") + std::to_string(m);
    return text;
  }

 private:
  void Refuse(TcpConnection& c) {
    const Refusal refusal = m_refusals[static_cast<size_t>(m_taken++) % m_refusals.size()];
    if (refusal == Refusal::kClose) return;
    std::string request;
    c.ReceiveSome(&request, 300);
    c.Send(refusal == Refusal::kUnauthorized
               ? "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\nContent-Length: 0\r\n\r\n"
               : std::string("\x17\x03\x03\x01\x02\x02\x28 no camera speaks this \xff\xfe\r\n\r\n"));
  }
  const std::vector<Refusal> m_refusals;
  std::atomic<int> m_taken{0};
  std::vector<std::unique_ptr<ScriptedTcpServer>> m_ports;
};

}  // namespace

// A camera that is gone while the object streams (each of its ports then refuses every answer: it
// takes a connection and closes it at once, or answers a challenge no login meets, or bytes no
// protocol reads, in turn) is asked again at the object's one pace, whichever of its loops asks:
// the stream's reconnect, an I/O poll, a notification stream, an RTSP client's or an SDK's retry.
// The loops each paused, but together one object made up to 27 connections in ten seconds. Every
// row runs this case and the next, or names in its row why it cannot (DriverCase::notPaced). The
// measured figure and when each connection came are printed.
TEST_P(DriverLifetime, ACameraGoneWhileStreamingIsAskedAtOnePace) {
  if (const char* why = NotPaced(GetParam())) GTEST_SKIP() << GetParam().name << " runs no pace case: " << why;
  ActingHost host;
  IQVNetDevSrcCtrl* device = Streaming(host);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  const std::vector<int> ports = ListeningPorts();
  m_camera.reset();
  GoneCamera gone(ports, {Refusal::kClose, Refusal::kUnauthorized, Refusal::kGarbage});
  const long before = ActiveOpens();
  const auto start = Clock::now();
  std::this_thread::sleep_for(kGoneWindow);
  const long opens = ActiveOpens() - before;
  std::printf("[ measured ] %s: connections at %s ms\n", GetParam().name, gone.Times(start).c_str());
  std::printf("[ measured ] %s: %ld connections (%d taken) in 10 s to the camera gone while streaming\n",
              GetParam().name, opens, gone.Taken());
  RecordProperty("gone_while_streaming_connections", static_cast<int>(opens));
  EXPECT_LE(opens, kMostConnectionsInTheWindow);
  DisconnectAndRelease(device, host);
}

// The same for a camera gone before the host connects, which connects and starts the stream all
// the same: whatever the Connect answered, the loops StartRecieve starts keep the object's pace
// from then on (the Connect's own requests are the host's asking, before them).
TEST_P(DriverLifetime, ACameraGoneBeforeConnectIsAskedAtOnePace) {
  if (const char* why = NotPaced(GetParam())) GTEST_SKIP() << GetParam().name << " runs no pace case: " << why;
  const int port = m_camera->Port();
  const std::vector<int> ports = ListeningPorts();
  m_camera.reset();
  GoneCamera gone(ports);
  ActingHost host;
  std::string failure;
  IQVNetDevSrcCtrl* device = PrepareObject(m_lib, GetParam(), host, &failure);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  const HRESULT connected = ConnectObject(device, GetParam(), port, host);
  const long before = ActiveOpens();
  const int takenBefore = gone.Taken();
  const auto start = Clock::now();
  const HRESULT started = device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus);
  host.started = true;
  std::this_thread::sleep_until(start + kGoneWindow);
  const long opens = ActiveOpens() - before;
  std::printf("[ measured ] %s: connections at %s ms\n", GetParam().name, gone.Times(start).c_str());
  std::printf("[ measured ] %s: %ld connections (%d taken) in 10 s from StartRecieve to a camera gone before "
              "Connect (Connect %s, StartRecieve %s)\n",
              GetParam().name, opens, gone.Taken() - takenBefore, SUCCEEDED(connected) ? "succeeded" : "failed",
              SUCCEEDED(started) ? "succeeded" : "failed");
  RecordProperty("gone_before_connect_connections", static_cast<int>(opens));
  EXPECT_LE(opens, kMostConnectionsInTheWindow);
  DisconnectAndRelease(device, host);
}

}  // namespace netdev_lifetime
