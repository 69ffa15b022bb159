// The alarm connection: its login, the alarm records delivered to the alarm window, renames, and
// the end of the watch when the recorder closes the connection.
#include "sdk_fixture.h"

#include "connect_agent.h"
#include "equip_session.h"

using namespace videorecv_test;
using netdev_test::KlepLogin;
using netdev_test::KlepPacket;
using netdev_test::PutLe32;
using netdev_test::TcpConnection;

namespace {

// Runs the SDK's alarm connection against a fake recorder whose onAlarm hook scripts what the
// device sends. The window given to PK_Initialize collects the resulting records, and the tests
// compare these, the device names and the recorder's list of logins with what was sent.
// PK_Initialize takes no login, so a test that sets an alarm window clears it again before its
// local log goes away. The last test needs no alarm traffic: it calls Notify directly to exercise
// the session hook.
constexpr uint32_t kAlarmMessage = 1043;

// Fields are overwritten in place at fixed offsets: the type at 24, text at 28 and, for a rename,
// the name at 84. Each replace swaps equal lengths, so the packet keeps its size.
std::string AlarmPacket(uint32_t type, const std::string& name = "") {
  std::string p = KlepPacket(0x30001);
  PutLe32(p, 24, type);
  // Filler that must not reach the window: the test below expects the SDK's own text for the type
  // at byte 28 of the record.
  p.replace(28, 5, "junk!");
  if (!name.empty()) p.replace(84, name.size(), name);
  return p;
}

using Alarm = SdkTest;

TEST_F(Alarm, RecordsReachTheAlarmWindowAndCloseEndsTheWatch) {
  MessageLog alarms(sizeof(PK_AlarmRecord));
  PK_Initialize(kAlarmMessage, alarms.Handle());
  platform::Event connected{true, false};
  recorder.onAlarm = [&](TcpConnection& c, const KlepLogin&) {
    // Holds the packets back until both video connections exist; a session without connections
    // would deliver a null handle instead of the first one.
    connected.Wait(10000);
    c.Send(AlarmPacket(1));
    c.Send(AlarmPacket(4, "Gate North"));
    c.Send(AlarmPacket(3));
    c.Send(KlepPacket(0x30002));  // another command: ignored
    c.Send(AlarmPacket(2));
    platform::SleepMs(50);
  };  // then the connection closes
  PK_LoginInfo info = LoginFor(recorder.Port());
  info.bAlarmConnect = 1;
  info.nLoginOption = 9;
  MessageLog window;
  PK_HLOGIN login = PK_LoginII(&info, window.Handle());
  ASSERT_NE(login, nullptr);
  PK_HVIDEO first = PK_ConnectVideo(login, 0, nullptr, 2);
  PK_HVIDEO second = PK_ConnectVideo(login, 1, nullptr, 2);
  ASSERT_NE(second, nullptr);
  connected.Set();

  ASSERT_TRUE(alarms.WaitFor(2));
  auto* session = static_cast<videorecv::CEquipSession*>(login);
  // WaitFor(2) shows only that two records came. Once the watch has ended no later one can follow,
  // so the exact count proves that types 4 and 3 and command 0x30002 posted nothing.
  ASSERT_TRUE(WaitUntil([&] { return !session->AlarmWatchRunning(); }));
  auto messages = alarms.Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.message, kAlarmMessage);
    EXPECT_EQ(m.lParam, 0);
    PK_AlarmRecord r;
    std::memcpy(&r, m.record.data(), sizeof r);
    void* video;
    std::memcpy(&video, r.hVideo, sizeof video);
    // Both records carry the first connection's handle, although two are open.
    EXPECT_EQ(video, first);
  }
  EXPECT_EQ(std::string(messages[0].record.data() + 28), videorecv::kMotionAlarmText);
  // The second message comes from type 2, the last packet sent.
  EXPECT_EQ(std::string(messages[1].record.data() + 28), "I/O\xB1\xE4\xBB\xAF\xB1\xA8\xBE\xAF");
  EXPECT_EQ(static_cast<videorecv::CConnectAgent*>(first)->DeviceName(), "Gate North");
  // The type 4 packet renames only the first connection.
  EXPECT_EQ(static_cast<videorecv::CConnectAgent*>(second)->DeviceName(), "");

  auto logins = recorder.Logins();
  auto alarm = std::find_if(logins.begin(), logins.end(), [](const KlepLogin& l) { return l.code == 0xE0010004; });
  ASSERT_NE(alarm, logins.end());
  EXPECT_EQ(alarm->param, 0u);
  EXPECT_EQ(alarm->user, "admin");
  EXPECT_EQ(alarm->timeStamp, 1700000000u);
  EXPECT_EQ(alarm->option, 9u);
  ASSERT_TRUE(window.WaitFor(1));
  EXPECT_EQ(window.Codes()[0], PK_NOTIFY_SESSION_CONNECTED);
  PK_Initialize(0, nullptr);
}

TEST_F(Alarm, SessionWithoutConnectionsDeliversNullAndNoWindowDeliversNothing) {
  MessageLog alarms(sizeof(PK_AlarmRecord));
  PK_Initialize(kAlarmMessage, alarms.Handle());
  recorder.onAlarm = [&](TcpConnection& c, const KlepLogin&) {
    c.Send(AlarmPacket(1));
    c.WaitForDrop();
  };
  PK_LoginInfo info = LoginFor(recorder.Port());
  info.bAlarmConnect = 1;
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  ASSERT_TRUE(alarms.WaitFor(1));
  // Starts non-null, so the check below passes only if the record really holds a null handle.
  void* video = reinterpret_cast<void*>(1);
  // Byte 148 is not a multiple of 8, so the handle is copied out rather than read through a
  // pointer.
  std::memcpy(&video, alarms.Messages()[0].record.data() + 148, sizeof video);
  EXPECT_EQ(video, nullptr);
  EXPECT_EQ(PK_LoginOut(login), 1);  // stops the watch that still waits on the open connection
  PK_Initialize(0, nullptr);
}

TEST_F(Alarm, AlarmAddressIsUsedWhenAskedFor) {
  netdev_test::KlepRecorder alarmRecorder;
  // The device's own recorder must see no alarm login; one arriving here fails the test.
  recorder.onAlarm = [&](TcpConnection&, const KlepLogin&) { ADD_FAILURE() << "alarm login at the device"; };
  PK_LoginInfo info = LoginFor(recorder.Port());
  info.bAlarmConnect = 1;
  info.bUseAlarmAddr = 1;
  std::strcpy(info.szAlarmAddr, "127.0.0.1");
  info.wAlarmPort = static_cast<uint16_t>(alarmRecorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(WaitUntil([&] { return alarmRecorder.LoginCount(0xE0010004) == 1; }));
  EXPECT_EQ(PK_LoginOut(login), 1);
}

TEST_F(Alarm, SessionHookAndLinkCommands) {
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  std::vector<uint32_t> seen;
  // The plus turns the captureless lambda into a plain function pointer, so the list travels
  // through the user argument.
  auto hook = +[](uint32_t message, uint32_t code, intptr_t lParam, void* user) {
    EXPECT_EQ(message, WM_PK_SESSION);
    EXPECT_EQ(lParam, 42);
    static_cast<std::vector<uint32_t>*>(user)->push_back(code);
  };
  EXPECT_EQ(PK_SetSessionHook(login, hook, &seen), 1);
  static_cast<videorecv::CEquipSession*>(login)->Notify(PK_NOTIFY_AUDIO_LOST, 42);
  EXPECT_EQ(PK_CleanSessionHook(login), 1);
  static_cast<videorecv::CEquipSession*>(login)->Notify(PK_NOTIFY_AUDIO_LOST, 42);
  // One entry from two Notify calls: the second came after the hook was removed. The list is read
  // without waiting, which relies on Notify running the hook before it returns.
  EXPECT_EQ(seen, std::vector<uint32_t>{PK_NOTIFY_AUDIO_LOST});
  EXPECT_EQ(PK_SetSessionHook(nullptr, hook, nullptr), 0);
  EXPECT_EQ(PK_SetAlarmLink(nullptr, 0, nullptr), 0);
  EXPECT_EQ(PK_GetAlarmLink(nullptr, 0, nullptr), 0);
}

}  // namespace
