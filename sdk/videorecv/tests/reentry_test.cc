// Exports called from inside the SDK's own callbacks: a stream or session hook that disconnects
// its connection or logs its session out, a sound switch while a disconnect waits for the hook's
// thread, and a logout inside the alarm window's handler. None of them waits for its own thread,
// and a handle that went away inside a hook is refused by every export afterwards.
#include "sdk_fixture.h"

#include "connect_agent.h"
#include "equip_session.h"

using namespace videorecv_test;
using netdev_test::KlepLogin;
using netdev_test::KlepPacket;
using netdev_test::PutLe32;
using netdev_test::TcpConnection;
using netdev_test::VideoFrameSlices;

namespace {

// What a hook did, for the test thread to wait for.
struct HookCall {
  std::mutex lock;
  std::condition_variable changed;
  int calls = 0;
  int result = -1;
  void Done(int r) {
    std::lock_guard<std::mutex> g(lock);
    if (calls++ == 0) result = r;
    changed.notify_all();
  }
  bool WaitDone(int ms = 20000) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return calls > 0; });
  }
  int Result() {
    std::lock_guard<std::mutex> g(lock);
    return result;
  }
  int Calls() {
    std::lock_guard<std::mutex> g(lock);
    return calls;
  }
};

// The handles a hook acts on, and what it does with them.
struct Target {
  PK_HLOGIN login = nullptr;
  PK_HVIDEO video = nullptr;
  enum class Act { Disconnect, Logout, Destroy } act = Act::Disconnect;
  HookCall call;
  int Run() {
    switch (act) {
      case Act::Disconnect:
        return PK_DisconnectVideo(video);
      case Act::Logout:
        return PK_LoginOut(login);
      case Act::Destroy:
        return PK_Destroy();
    }
    return -1;
  }
};

void OnFrameAct(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void* user) {
  auto* t = static_cast<Target*>(user);
  // Only the first frame acts; later calls only count (there must be none).
  if (t->call.Calls() == 0) {
    t->call.Done(t->Run());
  } else {
    t->call.Done(-1);
  }
}

class Reentry : public SdkTest {
 protected:
  PK_HLOGIN Login(HWND window = nullptr, int alarm = 0) {
    PK_LoginInfo info = LoginFor(recorder.Port());
    info.bAlarmConnect = alarm;
    return PK_LoginII(&info, window);
  }
  // Frames until the connection drops.
  void StreamFrames() {
    recorder.onVideo = [&](TcpConnection& c, const KlepLogin&) {
      hooked.Wait(10000);
      for (uint32_t n = 1; n <= 3; ++n)
        for (const std::string& p : VideoFrameSlices(n, std::string(500, static_cast<char>('a' + n)), 0)) c.Send(p);
      c.WaitForDrop();
    };
  }
  platform::Event hooked{true, false};
};

// Inside the stream hook, on the connection's receive thread: a disconnect of that connection, a
// logout of its session, the deletion of every session. Each succeeds, no frame follows, and the
// handles are gone for every export.
TEST_F(Reentry, StreamHookEndsItsOwnConnection) {
  StreamFrames();
  for (Target::Act act : {Target::Act::Disconnect, Target::Act::Logout, Target::Act::Destroy}) {
    SCOPED_TRACE(static_cast<int>(act));
    Target t;
    t.act = act;
    t.login = Login();
    ASSERT_NE(t.login, nullptr);
    t.video = PK_ConnectVideo(t.login, 1, nullptr, 2);
    ASSERT_NE(t.video, nullptr);
    ASSERT_EQ(PK_SetStreamHook(t.video, &OnFrameAct, &t), 1);
    hooked.Set();
    ASSERT_TRUE(t.call.WaitDone());
    EXPECT_EQ(t.call.Result(), 1);
    platform::DrainJoiner();
    EXPECT_EQ(t.call.Calls(), 1);
    EXPECT_EQ(PK_DisconnectVideo(t.video), 0);
    EXPECT_EQ(PK_SetStreamHook(t.video, &OnFrameAct, &t), 0);
    EXPECT_EQ(PK_GetConnectState(t.video), 0);
    if (act == Target::Act::Disconnect) {
      EXPECT_EQ(PK_LoginOut(t.login), 1);
    } else {
      EXPECT_EQ(PK_LoginOut(t.login), 0);
      EXPECT_EQ(PK_LoginClose(t.login), 0);
      EXPECT_EQ(PK_ConnectVideo(t.login, 1, nullptr, 2), nullptr);
    }
    hooked.Reset();
  }
}

// The session hook runs on a connection's receive thread from its first step (connecting), while
// PK_ConnectVideo may not have returned: a logout there finds the connection listed and leaves
// both to end without waiting for the hook's own thread.
TEST_F(Reentry, SessionHookLogsOutWhileTheConnectionConnects) {
  Target t;
  t.act = Target::Act::Logout;
  t.login = Login();
  ASSERT_NE(t.login, nullptr);
  auto hook = +[](uint32_t, uint32_t code, intptr_t, void* user) {
    auto* target = static_cast<Target*>(user);
    if (code == PK_NOTIFY_VIDEO_CONNECTING) target->call.Done(target->Run());
  };
  ASSERT_EQ(PK_SetSessionHook(t.login, hook, &t), 1);
  PK_HVIDEO video = PK_ConnectVideo(t.login, 0, nullptr, 2);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(t.call.WaitDone());
  EXPECT_EQ(t.call.Result(), 1);
  platform::DrainJoiner();
  // Nothing reached the hook after the logout began.
  EXPECT_EQ(t.call.Calls(), 1);
  EXPECT_EQ(PK_DisconnectVideo(video), 0);
  EXPECT_EQ(PK_LoginOut(t.login), 0);
}

// A hook switches the sound while a disconnect from another thread waits for the hook's thread:
// the switch does not wait for the disconnect's lock, and the disconnect ends.
TEST_F(Reentry, SoundSwitchInsideAHookDuringADisconnect) {
  StreamFrames();
  PK_HLOGIN login = Login();
  ASSERT_NE(login, nullptr);
  PK_HVIDEO video = PK_ConnectVideo(login, 1, nullptr, 2);
  ASSERT_NE(video, nullptr);
  struct Switch {
    videorecv::CConnectAgent* agent;
    platform::Event entered{true, false};
    HookCall call;
  } sw{static_cast<videorecv::CConnectAgent*>(video)};
  auto onFrame = +[](const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void* user) {
    auto* s = static_cast<Switch*>(user);
    if (s->call.Calls()) return;
    s->entered.Set();
    // Until the disconnect has asked this connection to stop (and is waiting for this thread).
    WaitUntil([&] { return s->agent->StopRequested(); }, 20000);
    s->call.Done(s->agent->SetAudioOn(1) + s->agent->SetAudioOn(0));
  };
  ASSERT_EQ(PK_SetStreamHook(video, onFrame, &sw), 1);
  hooked.Set();
  ASSERT_TRUE(sw.entered.Wait(20000));
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
  ASSERT_TRUE(sw.call.WaitDone());
  EXPECT_EQ(sw.call.Result(), 2);
  EXPECT_EQ(PK_LoginOut(login), 1);
}

// An alarm packet with nothing but its type and name filled in.
std::string CleanAlarmPacket(uint32_t type, const std::string& name = "") {
  std::string p = KlepPacket(0x30001);
  PutLe32(p, 24, type);
  if (!name.empty()) p.replace(84, name.size(), name);
  return p;
}

// The alarm window's handler logs the session out: the logout waits a bounded time for the alarm
// watch (which waits for this very handler), then returns; the watch ends once the handler has.
TEST_F(Reentry, AlarmHandlerLogsTheSessionOut) {
  constexpr uint32_t kAlarmMessage = 1043;
  recorder.onAlarm = [&](TcpConnection& c, const KlepLogin&) {
    hooked.Wait(10000);
    c.Send(CleanAlarmPacket(1));
    c.WaitForDrop();
  };
  Target t;
  t.act = Target::Act::Logout;
  platform::MessageTarget alarms([&](UINT message, platform::WPARAM, platform::LPARAM) -> platform::LRESULT {
    if (message == kAlarmMessage) t.call.Done(t.Run());
    return 0;
  });
  PK_Initialize(kAlarmMessage, alarms.Handle());
  t.login = Login(nullptr, 1);
  ASSERT_NE(t.login, nullptr);
  hooked.Set();
  ASSERT_TRUE(t.call.WaitDone(30000));
  EXPECT_EQ(t.call.Result(), 1);
  platform::DrainJoiner();
  EXPECT_EQ(PK_LoginOut(t.login), 0);
  PK_Initialize(0, nullptr);
}

}  // namespace
