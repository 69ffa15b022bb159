// What callers may do from inside the SDK's callbacks and from other threads at once: a stream or
// session hook (also one called inside an export, as the closed-file record is) or the alarm
// handler switching the sound or disconnecting, and an export still inside a connection while
// another thread disconnects it. Nothing waits for itself, nothing is read after it was freed.
#include <filesystem>

#include "sdk_fixture.h"

#include "connect_agent.h"

using namespace videorecv_test;
using netdev_test::KlepLogin;
using netdev_test::KlepPacket;
using netdev_test::PutLe32;
using netdev_test::TcpConnection;
using netdev_test::VideoFrameSlices;

namespace {

class HookRules : public SdkTest {
 protected:
  PK_HLOGIN Login(int alarm = 0) {
    PK_LoginInfo info = LoginFor(recorder.Port());
    info.bAlarmConnect = alarm;
    PK_HLOGIN l = PK_Login(&info);
    EXPECT_NE(l, nullptr);
    return l;
  }
  void StreamFrames(int count) {
    recorder.onVideo = [this, count](TcpConnection& c, const KlepLogin&) {
      go.Wait(10000);
      for (int n = 1; n <= count; ++n)
        for (const std::string& p : VideoFrameSlices(n, std::string(300, 'f'), 0)) c.Send(p);
      c.WaitForDrop();
    };
  }
  platform::Event go{true, false};
};

struct Outcome {
  std::atomic<int> calls{0};
  std::atomic<int> first{-1}, second{-1};
  platform::Event done{true, false};
  PK_HLOGIN login = nullptr;
  PK_HVIDEO video = nullptr;
};

// Inside the stream hook: sound on and off through the exports, then a disconnect; each returns 1.
TEST_F(HookRules, StreamHookSwitchesTheSoundAndDisconnects) {
  StreamFrames(3);
  Outcome o;
  o.login = Login();
  o.video = PK_ConnectVideo(o.login, 1, nullptr, 1);
  ASSERT_NE(o.video, nullptr);
  auto hook = +[](const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void* user) {
    auto* k = static_cast<Outcome*>(user);
    if (k->calls++ != 0) return;
    k->first = PK_SetMute(k->video, 1) + PK_SetMute(k->video, 0);
    k->second = PK_DisconnectVideo(k->video);
    k->done.Set();
  };
  ASSERT_EQ(PK_SetStreamHook(o.video, hook, &o), 1);
  go.Set();
  ASSERT_TRUE(o.done.Wait(20000));
  platform::DrainJoiner();
  EXPECT_EQ(o.first.load(), 2);
  EXPECT_EQ(o.second.load(), 1);
  EXPECT_EQ(o.calls.load(), 1);
  EXPECT_EQ(PK_SetMute(o.video, 1), 0);
  EXPECT_EQ(PK_LoginOut(o.login), 1);
}

// The closed-file record reaches the session hook inside PK_StopRecord, on the caller's thread: a
// disconnect there (of the connection the export is inside) and a logout return at once, and the
// export then returns too.
TEST_F(HookRules, SessionHookInsideAnExportDisconnectsOrLogsOut) {
  const std::string dir = (std::filesystem::path(::testing::TempDir()) / ("vr_hooks_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  MessageLog window;  // closed files are reported while the video window is a window
  for (bool logout : {false, true}) {
    SCOPED_TRACE(logout);
    Outcome o;
    o.login = Login();
    o.video = PK_ConnectVideo(o.login, 1, window.Handle(), 1);
    ASSERT_NE(o.video, nullptr);
    ASSERT_EQ(PK_StartRecord(o.video, (dir + "/hook.dat").c_str()), 1);
    auto hook = +[](uint32_t, uint32_t code, intptr_t, void* user) {
      auto* k = static_cast<Outcome*>(user);
      if (code != PK_NOTIFY_RECORD_FILE_CLOSED || k->calls++ != 0) return;
      k->first = k->second.load() == 1 ? PK_LoginOut(k->login) : PK_DisconnectVideo(k->video);
      k->done.Set();
    };
    o.second = logout ? 1 : 0;
    ASSERT_EQ(PK_SetSessionHook(o.login, hook, &o), 1);
    EXPECT_EQ(PK_StopRecord(o.video), 1);
    ASSERT_TRUE(o.done.Wait(20000));
    platform::DrainJoiner();
    EXPECT_EQ(o.first.load(), 1);
    EXPECT_EQ(PK_StopRecord(o.video), 0);
    EXPECT_EQ(PK_LoginOut(o.login), logout ? 0 : 1);
  }
  std::filesystem::remove_all(dir);
}

// A snapshot waits for a frame that never comes; a disconnect from another thread ends the wait
// (the snapshot gives 0) and frees the connection only after the snapshot has left it.
TEST_F(HookRules, DisconnectWhileAnExportIsInsideTheConnection) {
  MessageLog window;
  recorder.onVideo = [](TcpConnection& c, const KlepLogin&) { c.WaitForDrop(); };
  PK_HLOGIN login = Login();
  PK_HVIDEO video = PK_ConnectVideo(login, 1, window.Handle(), 2);
  ASSERT_NE(video, nullptr);
  // The black picture is on the surface once the play thread has shown the first status.
  ASSERT_TRUE(WaitUntil([&] { return platform::WindowPicture(window.Handle()).serial > 0; }));
  const std::string path = ::testing::TempDir() + "/vr_never_" + std::to_string(::getpid()) + ".jpg";
  std::atomic<int> snapshot{-1};
  std::thread caller([&] { snapshot = PK_Snapshot(video, path.c_str()); });
  ASSERT_TRUE(WaitUntil([&] { return static_cast<videorecv::CConnectAgent*>(video)->Uses().Busy(); }));
  EXPECT_EQ(PK_Snapshot(video, path.c_str()), 0);  // one at a time
  EXPECT_EQ(PK_DisconnectVideo(video), 1);
  caller.join();
  EXPECT_EQ(snapshot.load(), 0);
  EXPECT_EQ(PK_Snapshot(video, path.c_str()), 0);
  EXPECT_EQ(PK_LoginOut(login), 1);
}

// The alarm window's handler switches the sound of the connection the alarm names and disconnects
// it; both return 1 and the alarm watch ends with the session.
TEST_F(HookRules, AlarmHandlerSwitchesTheSoundAndDisconnects) {
  constexpr uint32_t kAlarmMessage = 1044;
  recorder.onAlarm = [this](TcpConnection& c, const KlepLogin&) {
    go.Wait(10000);
    std::string p = KlepPacket(0x30001);
    PutLe32(p, 24, 1);
    c.Send(p);
    c.WaitForDrop();
  };
  recorder.onVideo = [](TcpConnection& c, const KlepLogin&) { c.WaitForDrop(); };
  Outcome o;
  platform::MessageTarget alarms([&](UINT message, platform::WPARAM w, platform::LPARAM) -> platform::LRESULT {
    if (message != kAlarmMessage || o.calls++ != 0) return 0;
    PK_HVIDEO named = nullptr;
    std::memcpy(&named, reinterpret_cast<const uint8_t*>(w) + offsetof(PK_AlarmRecord, hVideo), sizeof named);
    o.first = PK_SetMute(named, 1) + PK_SetMute(named, 0);
    o.second = PK_DisconnectVideo(named);
    o.done.Set();
    return 0;
  });
  PK_Initialize(kAlarmMessage, alarms.Handle());
  o.login = Login(1);
  o.video = PK_ConnectVideo(o.login, 1, nullptr, 1);
  ASSERT_NE(o.video, nullptr);
  go.Set();
  ASSERT_TRUE(o.done.Wait(30000));
  EXPECT_EQ(o.first.load(), 2);
  EXPECT_EQ(o.second.load(), 1);
  EXPECT_EQ(PK_DisconnectVideo(o.video), 0);
  EXPECT_EQ(PK_LoginOut(o.login), 1);
  PK_Initialize(0, nullptr);
}

}  // namespace
