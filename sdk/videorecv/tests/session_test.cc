// The login session against the fake recorder: login outcomes and limits, the command exchange
// (split replies, leftovers, refusals), re-logins, and the exports' handle rules.
#include "sdk_fixture.h"

#include "equip_session.h"
#include "klep.h"
#include "sdk_context.h"

using namespace videorecv_test;
using netdev_test::GetLe32;
using netdev_test::KlepPacket;
using netdev_test::KlepRecorder;

namespace {

using Session = SdkTest;

TEST_F(Session, AcceptedLoginReturnsTheHandleAndTheRecordersParam) {
  recorder.loginParam = 0x1234;
  MessageLog window;
  PK_LoginInfo info = LoginFor(recorder.Port());
  int32_t result = 0;
  PK_HLOGIN login = PK_LoginIII(&info, window.Handle(), &result);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(result, 0x1234);
  // Waits for the message instead of reading the log at once, so the test does not depend on when
  // it is delivered.
  ASSERT_TRUE(window.WaitFor(1));
  EXPECT_EQ(window.Messages()[0].message, WM_PK_SESSION);
  EXPECT_EQ(window.Codes(), std::vector<uint32_t>{PK_NOTIFY_SESSION_CONNECTED});

  auto logins = recorder.Logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].code, 0xE0010003u);
  EXPECT_EQ(logins[0].length, 60u);
  EXPECT_EQ(logins[0].user, "admin");
  EXPECT_EQ(logins[0].password, "secret");
  // FakeEnv::Now returns this fixed value, which shows that the login takes its time stamp from
  // the environment and not from the system clock.
  EXPECT_EQ(logins[0].timeStamp, 1700000000u);
  EXPECT_EQ(logins[0].option, 5u);
  // The recorder is not on this host's /24 network (10.9.8.7): 10 s.
  EXPECT_EQ(env.Waits(), std::vector<uint32_t>{10000});
  // The first logout ends the session and its handle with it, so the second finds nothing to act
  // on and returns 0.
  EXPECT_EQ(PK_LoginOut(login), 1);
  EXPECT_EQ(PK_LoginOut(login), 0);
}

TEST_F(Session, RefusedLoginGivesNullAndPostsCodeOne) {
  recorder.loginPolicy = KlepRecorder::LoginPolicy::Refuse;
  // A parameter that must not reach the caller: a refused login sets the result to -1, not 77.
  recorder.loginParam = 77;
  MessageLog window;
  PK_LoginInfo info = LoginFor(recorder.Port());
  int32_t result = 0;
  EXPECT_EQ(PK_LoginIII(&info, window.Handle(), &result), nullptr);
  EXPECT_EQ(result, -1);
  ASSERT_TRUE(window.WaitFor(1));
  EXPECT_EQ(window.Codes(), std::vector<uint32_t>{PK_NOTIFY_LOGIN_FAILED});
  EXPECT_EQ(PK_Login(&info), nullptr);
}

TEST_F(Session, UnreachableRecorderFailsTheLogin) {
  // The port is read while the server still listens; the login then goes to an address that was
  // valid but no longer accepts connections.
  int port = recorder.Port();
  recorder.Server().StopListening();
  PK_LoginInfo info = LoginFor(port);
  EXPECT_EQ(PK_LoginII(&info, nullptr), nullptr);
  EXPECT_EQ(PK_Login(nullptr), nullptr);
}

TEST_F(Session, LoginPastItsLimitFailsAndTheThreadIsWoken) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ownAddresses;
    // The recorder is reached at 127.0.0.1. In the first case only the second own address shares
    // its first three octets, so the whole list has to be searched and not just its head. An empty
    // list counts as another network and gets the longer limit.
    uint32_t limit;
  } cases[] = {
      {"same /24", {Ip("10.0.0.1"), Ip("127.0.0.200")}, 5000},
      {"other network", {Ip("10.0.0.1")}, 10000},
      {"no address list", {}, 10000},
  };
  recorder.loginPolicy = KlepRecorder::LoginPolicy::Silent;
  // FakeEnv records the requested limit and then reports the wait as expired at once, so limits of
  // 5 and 10 seconds are checked without spending them.
  env.expireWaits = true;
  for (const Case& c : cases) {
    env.addresses = c.ownAddresses;
    // The environment keeps its waits across the cases, so each case compares against the count
    // before its own login and expects exactly one more.
    size_t before = env.Waits().size();
    MessageLog window;
    PK_LoginInfo info = LoginFor(recorder.Port());
    EXPECT_EQ(PK_LoginII(&info, window.Handle()), nullptr) << c.name;
    auto waits = env.Waits();
    ASSERT_EQ(waits.size(), before + 1) << c.name;
    EXPECT_EQ(waits.back(), c.limit) << c.name;
    // An abandoned login reports nothing.
    EXPECT_TRUE(window.Messages().empty()) << c.name;
  }
}

TEST_F(Session, AlternateCommandAddressIsUsedForTheCommandChannel) {
  PK_LoginInfo info = LoginFor(1);  // nothing listens on the device port
  std::strcpy(info.szCommandAddr, "127.0.0.1");
  info.wCommandPort = static_cast<uint16_t>(recorder.Port());
  info.bUseCommandAddr = 1;
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  // The login alone might not show which address later commands use, so a command is sent as well.
  EXPECT_EQ(PK_RebootHost(login), 1);
}

TEST_F(Session, ReplySplitInTwoSegmentsIsReassembled) {
  recorder.splitLoginReply = true;
  recorder.responder = [](const std::string& req) {
    // The recorder answers with the request's code, read at offset 4, plus one; the last flag has
    // the answer sent in two pieces. Together with splitLoginReply this covers both the login
    // reply and a command reply.
    return KlepRecorder::Answer{KlepPacket(GetLe32(req, 4) + 1), false, true};
  };
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(PK_RebootHost(login), 1);
}

TEST_F(Session, LeftoverBytesAreDrainedBeforeTheNextRequest) {
  int n = 0;
  recorder.responder = [&](const std::string& req) {
    std::string bytes = KlepPacket(GetLe32(req, 4) + 1);
    // Left unread, these bytes would be taken for the start of the next reply, and its header
    // would not match.
    if (n++ == 0) bytes += std::string(100, 'j');  // a stray tail after the first reply
    return KlepRecorder::Answer{bytes};
  };
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(PK_RebootHost(login), 1);
  platform::SleepMs(50);  // the tail has arrived
  EXPECT_EQ(PK_RebootHost(login), 1);
  // A third command shows that the channel is still in step after the drain.
  EXPECT_EQ(PK_RebootHost(login), 1);
}

TEST_F(Session, StatusOrReplyCodeOtherThanExpectedFailsTheCommand) {
  struct Case {
    const char* name;
    uint32_t add;
    uint32_t status;
    // Both conditions must hold: a status of 0 and a reply code exactly one above the request's.
    // The right code with status 1 fails, and so does status 0 with a code that is off by one
    // either way.
    int32_t expected;
  } cases[] = {{"accepted", 1, 0, 1}, {"status 1", 1, 1, 0}, {"same code", 0, 0, 0}, {"code plus two", 2, 0, 0}};
  const Case* current = nullptr;
  recorder.responder = [&](const std::string& req) {
    return KlepRecorder::Answer{KlepPacket(GetLe32(req, 4) + current->add, 0, 0, current->status)};
  };
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  for (const Case& c : cases) {
    // Set before the command goes out, because the responder reads it while answering; each
    // command has finished before the pointer moves on.
    current = &c;
    EXPECT_EQ(PK_RebootHost(login), c.expected) << c.name;
  }
  EXPECT_EQ(recorder.LoginCount(0xE0010003), 1);  // a refused command keeps the channel
}

TEST_F(Session, RecorderClosingBetweenCommandsCausesOneRelogin) {
  int n = 0;
  recorder.responder = [&](const std::string& req) {
    // Only the first answer is followed by a close, so the second command finds a dead channel and
    // the third login never becomes necessary.
    return KlepRecorder::Answer{KlepPacket(GetLe32(req, 4) + 1), n++ == 0};
  };
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(PK_RebootHost(login), 1);
  platform::SleepMs(50);  // the close has arrived
  EXPECT_EQ(PK_RebootHost(login), 1);
  EXPECT_EQ(recorder.LoginCount(0xE0010003), 2);
  auto requests = recorder.Requests();
  // Two commands give exactly two requests: the command that had to log in again reached the
  // recorder once and was not repeated.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(GetLe32(requests[1], 4), 0xD0005u);
}

TEST_F(Session, ACommandReloginsAtMostOnce) {
  recorder.closeAfterLoginFrom = 1;  // every new login is closed at once
  recorder.responder = [](const std::string&) { return KlepRecorder::Answer{"", true}; };
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(PK_RebootHost(login), 0);  // the recorder closes instead of answering
  platform::SleepMs(50);
  EXPECT_EQ(PK_RebootHost(login), 0);
  // The original login and one more across both failed commands. A command that kept retrying
  // against a recorder that closes every new login would push this count up, or never return.
  EXPECT_EQ(recorder.LoginCount(0xE0010003), 2);
}

TEST_F(Session, LoginCloseMakesTheNextCommandLogInAgain) {
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(PK_LoginClose(login), 1);
  // Closing drops the command channel but keeps the session and its handle, unlike PK_LoginOut, so
  // the next command can still restore the channel by itself.
  EXPECT_EQ(PK_RebootHost(login), 1);
  EXPECT_EQ(recorder.LoginCount(0xE0010003), 2);
}

TEST_F(Session, NoReplyInTimeFailsTheCommand) {
  // An empty answer sends nothing and keeps the connection open, so the command can end only by
  // running out of time, not by noticing a close.
  recorder.responder = [](const std::string&) { return KlepRecorder::Answer{}; };
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN login = PK_Login(&info);
  ASSERT_NE(login, nullptr);
  // PK_RebootHost takes nothing but the handle, so the session is called directly to pass a small
  // last argument. The handle is the session pointer itself, which is why the cast works.
  auto* s = static_cast<videorecv::CEquipSession*>(login);
  auto request = videorecv::MakeCommand(0xD0005, 0);
  uint8_t reply[276];
  EXPECT_EQ(s->SendCommand(request.data(), 276, reply, sizeof reply, 1), 0);
}

TEST_F(Session, DestroyDeletesEverySessionAndUnknownHandlesAreRefused) {
  PK_LoginInfo info = LoginFor(recorder.Port());
  PK_HLOGIN a = PK_Login(&info);
  PK_HLOGIN b = PK_Login(&info);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(PK_Destroy(), 1);
  // The session is already deleted, so the pointer serves only as a key to look up and must not be
  // dereferenced. The exports below refuse it in the same way as a null handle. TearDown calls
  // PK_Destroy again, which therefore has to cope with having no sessions left.
  EXPECT_FALSE(videorecv::CSdkContext::Instance().HasSession(static_cast<videorecv::CEquipSession*>(a)));
  EXPECT_EQ(PK_LoginOut(a), 0);
  EXPECT_EQ(PK_LoginOut(nullptr), 0);
  EXPECT_EQ(PK_LoginClose(nullptr), 0);
}

}  // namespace
