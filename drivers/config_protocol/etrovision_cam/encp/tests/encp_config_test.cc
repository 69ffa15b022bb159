// The configuration transactions against the fake encp video server on 127.0.0.1.
#include "encp/encp_config.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "encp/encp_wire.h"
#include "encp_device_fake.h"
#include "platform/resolve.h"
#include "platform/socket_set.h"
#include "platform/sync.h"

using netdev_test::EncpDeviceFake;
using netdev_test::EncpFakeHeader;
using netdev_test::EncpFakeMessage;
using netdev_test::EncpStep;

namespace {

// Runs the configuration client against EncpDeviceFake, a scripted device on loopback, and checks
// result codes, error texts and the commands that arrived. The fixture points cfg at the fake,
// Login opens and logs in the socket s, and the tests then read or write texts over it. Plan sets
// the answers to the next request of one command; when a plan runs out, the fake answers in its
// ordinary way. Where the full list of commands matters, a test closes s and waits for the
// connection to end before reading it. The tests outside the fixture check limits, product types
// and the handler slots.
int Count(const std::vector<std::string>& v, const std::string& s) { return int(std::count(v.begin(), v.end(), s)); }

class EncpConfigWire : public ::testing::Test {
 protected:
  EncpConfigWire() : device("user", "secret", 4) {
    // The fatal ASSERT macros cannot be used in a constructor, so a failure here is recorded and
    // the test body still runs.
    EXPECT_EQ(encp_ConfigInitialise(&cfg, "user", "secret", "127.0.0.1", uint16_t(device.Port()), 0), 0);
    cfg.timeoutMs = 2000;
  }
  // The body runs before the members are destroyed, so the client's socket is closed while the
  // fake still exists.
  ~EncpConfigWire() override { encp_ConfigClose(&s); }

  // Connects and logs in; the login's result.
  int Login() {
    // A failed connect is returned as it is, without trying the login. A failed login leaves s
    // open, so a test closes it before calling Login again.
    int r = encp_ConfigConnect(&cfg, &s);
    return r ? r : encp_ConfigLogin(&cfg, s);
  }

  EncpDeviceFake device;
  ENCPCONFIG cfg;
  // Tests that never connect still reach the destructor, which then closes this value;
  // encp_ConfigClose has to accept it.
  SOCKET s = INVALID_SOCKET;
};

TEST_F(EncpConfigWire, LoginSendsTheExpectedBytes) {
  ASSERT_EQ(Login(), 0);
  // Initialising leaves the product type at 0; the 4 given to the fake reaches cfg through the
  // login answer.
  EXPECT_EQ(cfg.productType, 4);
  ASSERT_EQ(encp_ConfigLogout(&cfg, s), 0);
  encp_ConfigClose(&s);
  // Without this wait the logout might not have arrived yet, and the count of three messages below
  // would depend on timing.
  ASSERT_TRUE(device.WaitForEnded(1));
  EXPECT_TRUE(device.LoginFaults().empty());
  EXPECT_EQ(device.LastPassword(), "secret");
  auto got = device.Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].command, "LOGI");
  ASSERT_EQ(got[0].payload.size(), 50u);  // 70 bytes in all with the header
  // Two leading bytes and a 16-byte name field make 18: "user" is followed by 12 NULs.
  EXPECT_EQ(got[0].payload.substr(0, 18), std::string("\x08\x04user\0\0\0\0\0\0\0\0\0\0\0\0", 18));
  // The last 16 bytes are compared with their own first one, so the test demands that they are
  // equal and leaves open which value they have.
  EXPECT_EQ(got[0].payload.substr(34), std::string(16, got[0].payload[34]));
  EXPECT_EQ(got[1].command, "ACK_");
  EXPECT_EQ(got[2].command, "LOGO");
}

// A name the resolver answers too late: the connect gives up within its own limit (the system's
// resolver may take far longer), and a name it answers connects to that address.
TEST_F(EncpConfigWire, NameLookupIsBoundByTheTimeOut) {
  struct Held {
    platform::Event release{true, false};
    std::atomic<bool> answered{false};
  };
  // The lookup can outlive the connect that gave up on it, and even this test body. The hook holds
  // its own share, so the event and the flag stay valid until the lookup returns.
  auto held = std::make_shared<Held>();
  platform::SetNameLookupForTesting([held](const std::string& name) -> std::optional<in_addr> {
    in_addr loopback{};
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    if (name == "camera.answers") return loopback;
    // The wait has a limit of its own, so a lookup that is never released still ends after 60
    // seconds.
    held->release.Wait(60000);
    held->answered = true;
    return std::nullopt;
  });
  std::strcpy(cfg.address, "camera.silent");
  cfg.timeoutMs = 300;
  EXPECT_EQ(encp_ConfigConnect(&cfg, &s), ENCP_CFG_TIMEOUT);
  EXPECT_FALSE(held->answered.load());  // given up while the lookup was still unanswered
  EXPECT_STREQ(cfg.errorText, "Connect Fail:no IP\n");
  held->release.Set();
  encp_ConfigClose(&s);

  std::strcpy(cfg.address, "camera.answers");
  cfg.timeoutMs = 2000;
  // This is an EXPECT so that a failure still reaches the line below that removes the hook; the
  // hook does not belong to the fixture and would otherwise stay set for later tests.
  EXPECT_EQ(Login(), 0);
  EXPECT_STREQ(cfg.address, "127.0.0.1");
  platform::SetNameLookupForTesting(nullptr);
}

TEST_F(EncpConfigWire, FakeNoticesAMalformedLogin) {
  // The fake's byte checks are what the login test relies on; show they catch a wrong form.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(device.Port()));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The lengths are right and only the contents are wrong: 2 + 4 + 12 bytes here, then 16, then 15
  // + 1, which makes the 50 of a proper login. Each fault reported below therefore comes from a
  // byte check.
  std::string payload = std::string("\x08\x05user") + std::string(12, 'x');  // no NUL after the name
  payload += std::string(16, '\0') + std::string(15, 'K') + "L";
  std::string m = EncpFakeMessage("LOGI", payload);
  ASSERT_EQ(send(fd, m.data(), m.size(), MSG_NOSIGNAL), ssize_t(m.size()));
  char answer[24] = {};
  // The answer is a 20-byte header, whose last four bytes are the command, and a four-byte reason.
  // MSG_WAITALL keeps a split delivery from ending the read early.
  ASSERT_EQ(recv(fd, answer, sizeof answer, MSG_WAITALL), 24);
  EXPECT_EQ(std::string(answer + 16, 8), "LFAIAUTH");
  close(fd);
  ASSERT_TRUE(device.WaitForEnded(1));
  EXPECT_EQ(device.LoginFaults(),
            (std::vector<std::string>{"bytes 0-1 are not 08 04", "user name without NUL", "key byte 49 differs"}));
}

TEST_F(EncpConfigWire, BusyDeviceIsAcknowledgedUntilItAccepts) {
  device.SetProductType(3);
  device.Plan("LOGI", {EncpStep::Dost(), EncpStep::Dost()});
  ASSERT_EQ(Login(), 0);
  EXPECT_EQ(cfg.productType, 3);
  encp_ConfigClose(&s);
  ASSERT_TRUE(device.WaitForEnded(1));
  // One acknowledgement for each of the two busy answers and one for the acceptance.
  EXPECT_EQ(Count(device.Commands(), "ACK_"), 3);
}

TEST_F(EncpConfigWire, LoginRefusals) {
  struct Case {
    const char* reason;
    int result;
  } cases[] = {{"AUTH", -4}, {"OVMX", -5}};
  for (const Case& c : cases) {
    // The silence after the refusal keeps the connection open, so the result has to come from the
    // reason word and not from a close.
    device.Plan("LOGI", {EncpStep::Lfai(c.reason), EncpStep::Silence()});
    std::strcpy(cfg.errorText, "before");
    EXPECT_EQ(Login(), c.result) << c.reason;
    EXPECT_STREQ(cfg.errorText, "Login Fail") << c.reason;
    EXPECT_EQ(cfg.productType, 0);
    encp_ConfigClose(&s);
  }
  // Wrong credentials get the device's own refusal.
  std::strcpy(cfg.password, "wrong");
  EXPECT_EQ(Login(), -4);
}

TEST_F(EncpConfigWire, UnknownRefusalKeepsTheLoginWaiting) {
  // None of these ends the login: an unknown reason, an unknown command, and 20 bytes that are as
  // long as a header but form no message. The fake's ordinary answer after them completes it.
  device.Plan("LOGI", {EncpStep::Lfai("XXXX"), EncpStep::Message("ZZZZ", "x"), EncpStep::Raw(std::string(20, 'G'))});
  ASSERT_EQ(Login(), 0);
  EXPECT_EQ(cfg.productType, 4);
}

TEST_F(EncpConfigWire, EndlessUnknownRefusalsEndAtTheBound) {
  // The client's own limit has to fall within these hundred answers. After them comes silence, and
  // the test would sit out the full minute, which also ends in -2.
  std::vector<EncpStep> steps(100, EncpStep::Lfai("XXXX"));
  steps.push_back(EncpStep::Silence());
  device.Plan("LOGI", steps);
  cfg.timeoutMs = 60000;  // the count ends the wait, not the clock
  EXPECT_EQ(Login(), -2);
  EXPECT_STREQ(cfg.errorText, "Login Fail");
}

TEST_F(EncpConfigWire, EndlessBusyAnswersEndAtTheBound) {
  // Busy answers are normal and get acknowledged, but they are counted too; a device that stays
  // busy cannot hold the login until the time-out.
  std::vector<EncpStep> steps(100, EncpStep::Dost());
  steps.push_back(EncpStep::Silence());
  device.Plan("LOGI", steps);
  cfg.timeoutMs = 60000;
  EXPECT_EQ(Login(), -2);
}

TEST_F(EncpConfigWire, DeviceClosingAfterTheLoginRequest) {
  device.Plan("LOGI", {EncpStep::Close()});
  EXPECT_EQ(Login(), -3);
  EXPECT_STREQ(cfg.errorText, "Login Fail");
}

TEST_F(EncpConfigWire, DeviceClosingInsideAnAnswer) {
  // The header announces 10 bytes, one follows and the device closes. A started success answer
  // must not count as a login.
  device.Plan("LOGI", {EncpStep::Raw(EncpFakeHeader("LSUC", 10) + "\x04"), EncpStep::Close()});
  EXPECT_EQ(Login(), -3);
}

TEST_F(EncpConfigWire, SilentDeviceTimesOut) {
  device.Plan("LOGI", {EncpStep::Silence()});
  cfg.timeoutMs = 200;
  EXPECT_EQ(Login(), -2);
  EXPECT_STREQ(cfg.errorText, "Login Fail");

  // The timed-out login left its connection open; a new one is needed, since the fake has already
  // used up its plan for the old request.
  encp_ConfigClose(&s);
  ASSERT_EQ(Login(), 0);
  device.Plan("GETC", {EncpStep::Silence()});
  std::string text;
  EXPECT_EQ(encp_ConfigGet(&cfg, s, &text, "/etc/x", "GETC"), -2);
  // A time-out is reported with the Winsock number 10060 here and in ConnectTimesOut, whereas a
  // refused connect carries the system's own errno.
  EXPECT_STREQ(cfg.errorText, "Get Config Fail:errorCode=10060\n");
}

TEST_F(EncpConfigWire, OversizedAnnouncementIsRefused) {
  device.Plan("LOGI", {EncpStep::Raw(EncpFakeHeader("LSUC", 20000)), EncpStep::Silence()});
  EXPECT_EQ(Login(), -3);
  EXPECT_STREQ(cfg.errorText, "Login Fail");
  ASSERT_TRUE(device.WaitForEnded(1));  // the connection is closed at once, before encp_ConfigClose

  encp_ConfigClose(&s);
  ASSERT_EQ(Login(), 0);
  // 16385 is one more than 16 KiB. No payload follows, because the header alone must lead to the
  // refusal.
  device.Plan("GETC", {EncpStep::Raw(EncpFakeHeader("GETC", 16385))});
  std::string text;
  EXPECT_EQ(encp_ConfigGet(&cfg, s, &text, "/etc/x", "GETC"), -3);
  EXPECT_STREQ(cfg.errorText, "Get Config Fail:errorCode=10040\n");
}

TEST_F(EncpConfigWire, GetAndSetTexts) {
  device.SetText(4, "/sysconf/conf.osd", "TITLE=cam\n");
  ASSERT_EQ(Login(), 0);
  std::string text;
  ASSERT_EQ(encp_ConfigGet(&cfg, s, &text, "/sysconf/conf.osd", "GETC"), 0);
  EXPECT_EQ(text, "TITLE=cam\n");
  ASSERT_EQ(encp_SetText(&cfg, s, "/sysconf/conf.osd", "TITLE=new\n"), 0);
  EXPECT_EQ(device.Text(4, "/sysconf/conf.osd"), "TITLE=new\n");

  device.SetText(4, "/empty", "");
  // The old content shows that an empty answer clears the string. Such an answer is the 64-byte
  // path field and a four-byte status with nothing behind them.
  text = "x";
  EXPECT_EQ(encp_GetText(&cfg, s, "/empty", &text), 0);  // a 68-byte answer
  EXPECT_EQ(text, "");

  EXPECT_EQ(encp_GetText(&cfg, s, "/missing", &text), -6);
  EXPECT_STREQ(cfg.errorText, "Get Config Fail\n");
  encp_ConfigLogout(&cfg, s);
  encp_ConfigClose(&s);
  ASSERT_TRUE(device.WaitForEnded(1));
  auto cmds = device.Commands();
  // Each get or set answer is acknowledged, even the one that refuses the missing path; the logout
  // gets no acknowledgement.
  EXPECT_EQ(cmds, (std::vector<std::string>{"LOGI", "ACK_", "GETC", "ACK_", "SETC", "ACK_", "GETC", "ACK_", "GETC",
                                            "ACK_", "LOGO"}));
}

TEST_F(EncpConfigWire, GetRefusals) {
  ASSERT_EQ(Login(), 0);
  std::string text;
  // The busy answer does not end the get; the refusal after it does. The login survives the
  // refusal, as the next request uses the same socket.
  device.Plan("GETC", {EncpStep::Dost(), EncpStep::Lfai("AUTH"), EncpStep::End()});
  EXPECT_EQ(encp_GetText(&cfg, s, "/x", &text), -4);
  EXPECT_STREQ(cfg.errorText, "Get Config Fail:Login Fail\n");
  device.Plan("GETC", {EncpStep::Lfai("OVMX"), EncpStep::End()});
  EXPECT_EQ(encp_GetText(&cfg, s, "/x", &text), -5);
  EXPECT_STREQ(cfg.errorText, "Get Config Fail:Max Connection\n");
  device.Plan("GETC", {EncpStep::Close()});
  EXPECT_EQ(encp_GetText(&cfg, s, "/x", &text), -3);
  // A close by the device carries no error number, hence the 0.
  EXPECT_STREQ(cfg.errorText, "Get Config Fail:errorCode=0\n");
  // The device has closed this connection by now, so -7 instead of -3 shows that the command is
  // checked before the socket is used. A get does not accept "SETC".
  EXPECT_EQ(encp_ConfigGet(&cfg, s, &text, "/x", "SETC"), -7);
}

TEST_F(EncpConfigWire, SetRefusals) {
  ASSERT_EQ(Login(), 0);
  std::strcpy(cfg.errorText, "previous");
  device.Plan("SETC", {EncpStep::Lfai("AUTH"), EncpStep::End()});
  EXPECT_EQ(encp_SetText(&cfg, s, "/x", "a=1\n"), -4);
  // Unlike a get, a set refused with "AUTH" leaves the error text alone; callers have only the
  // result to go by.
  EXPECT_STREQ(cfg.errorText, "previous");
  device.Plan("SETC", {EncpStep::Lfai("OVMX"), EncpStep::End()});
  EXPECT_EQ(encp_SetText(&cfg, s, "/x", "a=1\n"), -5);
  EXPECT_STREQ(cfg.errorText, "Set Config Fail:Max Connection\n");
  // A set is answered with the 64-byte path field and a status word; a "FAIL" there gives -6,
  // apart from the "LFAI" refusals above.
  device.Plan("SETC", {EncpStep::Message("SETC", std::string(64, '\0') + "FAIL"), EncpStep::End()});
  EXPECT_EQ(encp_SetText(&cfg, s, "/x", "a=1\n"), -6);
  EXPECT_STREQ(cfg.errorText, "Set Config Fail\n");

  device.SetStatusAnswer("DATE", "NOPE");
  EXPECT_EQ(encp_ConfigSet(&cfg, s, "20240101", 8, "", "DATE"), -6);
  EXPECT_STREQ(cfg.errorText, "Set Config Fail:change Date Fail\n");
  device.SetStatusAnswer("PASS", "BADPASS");
  EXPECT_EQ(encp_ConfigSet(&cfg, s, "x", 1, "", "PASS"), -6);
  EXPECT_STREQ(cfg.errorText, "Set Config Fail:change Password Fail ret=BADPASS\n");
  device.SetStatusAnswer("PASS", std::string(200, 'R'));
  EXPECT_EQ(encp_ConfigSet(&cfg, s, "x", 1, "", "PASS"), -6);
  // The fixed part has 41 characters, so 22 of the device's 200 fit into the 63 before the
  // terminator. The line end that closes the shorter message is cut off with the rest.
  EXPECT_EQ(std::string(cfg.errorText), std::string("Set Config Fail:change Password Fail ret=") + std::string(22, 'R'));
  device.SetStatusAnswer("PASS", "SUCC");
  EXPECT_EQ(encp_ConfigSet(&cfg, s, "x", 1, "", "PASS"), 0);

  device.Plan("SETC", {EncpStep::Close()});
  EXPECT_EQ(encp_SetText(&cfg, s, "/x", "a=1\n"), -3);
  EXPECT_STREQ(cfg.errorText, "Set Config Fail:errorCode=0\n");
  encp_ConfigClose(&s);
  ASSERT_TRUE(device.WaitForEnded(1));
  // A set refused with "LFAI" is not acknowledged.
  auto cmds = device.Commands();
  // Index 0 and 1 are the login and its acknowledgement. The "AUTH" and "OVMX" sets follow each
  // other directly, and only the third, answered with "FAIL", is acknowledged.
  EXPECT_EQ(cmds[2], "SETC");
  EXPECT_EQ(cmds[3], "SETC");
  EXPECT_EQ(cmds[4], "SETC");
  EXPECT_EQ(cmds[5], "ACK_");
}

TEST_F(EncpConfigWire, RequestsWithoutAConnection) {
  std::strcpy(cfg.errorText, "");
  EXPECT_EQ(encp_SendGetRequest(&cfg, INVALID_SOCKET, "/x", "GETC"), -1);
  EXPECT_EQ(encp_ConfigSet(&cfg, INVALID_SOCKET, "a", 1, "/x", "SETC"), -1);
  EXPECT_STREQ(cfg.errorText, "Set Config Fail:send Control fail\n");
  std::string text;
  EXPECT_EQ(encp_ConfigGet(&cfg, INVALID_SOCKET, &text, "/x", "GETC"), -1);
  EXPECT_EQ(encp_ConfigLogout(&cfg, INVALID_SOCKET), -1);
  // The socket is invalid here as well, so -7 instead of -1 shows that a null buffer with a length
  // is refused first.
  EXPECT_EQ(encp_ConfigSet(&cfg, INVALID_SOCKET, nullptr, 4, "/x", "SETC"), -7);
}

TEST_F(EncpConfigWire, RestartRequestIsSentAlone) {
  ASSERT_EQ(Login(), 0);
  // The result is the number of bytes sent, a bare 20-byte header, not 0 as with a set.
  EXPECT_EQ(encp_SendGetRequest(&cfg, s, "", "RSYS"), 20);
  // An unknown command sends nothing, which is why "RSYS" is still the last one the fake has seen.
  EXPECT_EQ(encp_SendGetRequest(&cfg, s, "", "XXXX"), -1);
  encp_ConfigClose(&s);
  ASSERT_TRUE(device.WaitForEnded(1));
  EXPECT_EQ(device.Commands().back(), "RSYS");
}

TEST_F(EncpConfigWire, NameLists) {
  ENCPNAMELIST list;
  device.SetNames("front/back/yard");
  // This call takes only the configuration and makes its own connection and login; the fixture's s
  // stays unused.
  ASSERT_EQ(encp_GetNameList(&cfg, &list), 0);
  EXPECT_EQ(list.count, 3);
  EXPECT_STREQ(list.names[0], "front");
  EXPECT_STREQ(list.names[1], "back");
  EXPECT_STREQ(list.names[2], "yard");
  EXPECT_STREQ(list.names[3], "");

  std::string many;
  for (int i = 0; i < 25; ++i) many += (i ? "/" : "") + std::string("cam") + std::to_string(i);
  device.SetNames(many);
  ASSERT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_NAME_LIST, &list), 0);
  // Of the 25 names, cam0 to cam19 are kept and the count says 20, so it can be used as an index
  // limit for names.
  EXPECT_EQ(list.count, 20);
  EXPECT_STREQ(list.names[19], "cam19");

  device.SetNames(std::string(40, 'n') + "/x");
  ASSERT_EQ(encp_GetNameList(&cfg, &list), 0);
  EXPECT_EQ(list.count, 2);
  // A long name is cut to 31 characters and its rest is skipped up to the slash, so the next entry
  // is "x" and not the remainder.
  EXPECT_EQ(std::string(list.names[0]), std::string(31, 'n'));
  EXPECT_STREQ(list.names[1], "x");

  std::strcpy(cfg.password, "bad");
  EXPECT_EQ(encp_GetNameList(&cfg, &list), -4);
  // The list held two names from the call before; a failed call must not leave them looking
  // current.
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(encp_GetNameList(&cfg, nullptr), -7);
}

TEST_F(EncpConfigWire, OperationFrame) {
  int ran = 0;
  EXPECT_EQ(encp_RunOperation(&cfg, [&](SOCKET sock) {
              ++ran;
              std::string text;
              return encp_GetText(&cfg, sock, "/missing", &text);
            }),
            -6);
  EXPECT_EQ(ran, 1);
  // The step's own code and text come out unchanged, so the logout that follows must not overwrite
  // the error text.
  EXPECT_EQ(encp_RunOperation(&cfg, [&](SOCKET) { return encp_Fail(&cfg, -8, "OSD function doesn't support this product"); }), -8);
  EXPECT_STREQ(cfg.errorText, "OSD function doesn't support this product");
  ASSERT_TRUE(device.WaitForEnded(2));
  EXPECT_EQ(Count(device.Commands(), "LOGO"), 2);  // logged out after a failing step too

  std::strcpy(cfg.password, "bad");
  // The step would return 0 and raise ran to 2; -4 and an unchanged 1 show that it is not called
  // when the login fails.
  EXPECT_EQ(encp_RunOperation(&cfg, [&](SOCKET) { return ++ran, 0; }), -4);
  EXPECT_EQ(ran, 1);
  ASSERT_TRUE(device.WaitForEnded(3));
  EXPECT_EQ(Count(device.Commands(), "LOGO"), 2);  // no logout without a login
}

TEST_F(EncpConfigWire, ConnectFailures) {
  // A port nobody listens on: take a free one and close it again.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  cfg.port = ntohs(a.sin_port);
  EXPECT_EQ(encp_ConfigConnect(&cfg, &s), -3);
  // 111 is Linux's ECONNREFUSED, so this expectation is tied to that platform.
  EXPECT_STREQ(cfg.errorText, "Connect Fail:can't connect,errorcode=111");
  encp_ConfigClose(&s);
  EXPECT_EQ(s, INVALID_SOCKET);

  cfg.address[0] = '\0';
  EXPECT_EQ(encp_ConfigConnect(&cfg, &s), -3);
  EXPECT_STREQ(cfg.errorText, "Connect Fail:no IP\n");

  std::strcpy(cfg.address, "localhost");
  cfg.port = uint16_t(device.Port());
  ASSERT_EQ(encp_ConfigConnect(&cfg, &s), 0);
  EXPECT_STREQ(cfg.address, "127.0.0.1");  // written back in dotted form
}

TEST_F(EncpConfigWire, ConnectTimesOut) {
  // A listener that never accepts, its queue filled: the next connect gets no answer to its SYN.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  // The fillers do not block, so their connects return at once, and their results do not matter as
  // long as they take up the queue. They stay open until the check is done.
  for (int i = 0; i < 4; ++i) {
    int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  cfg.port = ntohs(a.sin_port);
  cfg.timeoutMs = 300;
  EXPECT_EQ(encp_ConfigConnect(&cfg, &s), -2);
  EXPECT_STREQ(cfg.errorText, "Connect Fail:can't connect,errorcode=10060");
  for (int f : fillers) close(f);
  close(listener);
}

TEST(EncpConfigInitialise, Limits) {
  ENCPCONFIG cfg;
  // Each pair lies on both sides of a limit: 127 characters fit the address and 128 do not, 15 fit
  // the user name or password and 16 do not.
  std::string a127(127, 'a'), a128(128, 'a'), u15(15, 'u'), u16(16, 'u');
  EXPECT_EQ(encp_ConfigInitialise(nullptr, "u", "p", "h", 1, 0), -1);
  EXPECT_EQ(encp_ConfigInitialise(&cfg, "u", "p", a128.c_str(), 1, 0), -1);
  EXPECT_EQ(encp_ConfigInitialise(&cfg, "u", "p", nullptr, 1, 0), -1);
  EXPECT_EQ(encp_ConfigInitialise(&cfg, u16.c_str(), "p", a127.c_str(), 1, 0), -1);
  EXPECT_EQ(std::string(cfg.address), a127);  // what was copied before the failed check stays
  EXPECT_EQ(encp_ConfigInitialise(&cfg, "u", u16.c_str(), "h", 1, 0), -1);
  EXPECT_STREQ(cfg.user, "u");
  EXPECT_EQ(encp_ConfigInitialise(&cfg, "u", nullptr, "h", 1, 0), -1);

  // Filling the record first shows that the zeros and the empty text below are written by the call
  // and were not there by chance.
  std::memset(&cfg, 0x5A, sizeof cfg);
  ASSERT_EQ(encp_ConfigInitialise(&cfg, u15.c_str(), u15.c_str(), a127.c_str(), 4321, 99), 0);
  EXPECT_EQ(std::string(cfg.user), u15);
  EXPECT_EQ(std::string(cfg.password), u15);
  EXPECT_EQ(cfg.port, 4321);
  EXPECT_EQ(cfg.productType, 0);
  EXPECT_STREQ(cfg.errorText, "");
  EXPECT_EQ(cfg.timeoutMs, 7000);
  EXPECT_EQ(cfg.kept.stream.port, 0);
  // Every slot has a handler after initialising, so calling through the table never meets a null
  // pointer.
  for (int i = 0; i < kEncpHandlerSlots; ++i) EXPECT_NE(cfg.handlers[i], nullptr) << i;
}

TEST(EncpConfigInitialise, ProductTypeSelection) {
  ENCPCONFIG cfg;
  ASSERT_EQ(encp_ConfigInitialise(&cfg, "u", "p", "h", 1, 0), 0);
  // A class with old texts on type 1, new ones on 2 and 4, refused on 3, silent on 0.
  const int byType[5] = {kEncpNotNamed, 0, 1, kEncpRefused, 1};
  struct Case {
    int type, result, variant;
    const char* error;
  } cases[] = {{1, 0, 0, ""}, {2, 0, 1, ""}, {4, 0, 1, ""}, {3, -8, -1, "OSD function doesn't support this product"},
               {0, -8, -1, ""}, {5, -8, -1, ""}, {255, -8, -1, ""}};
  for (const Case& c : cases) {
    cfg.productType = uint16_t(c.type);
    cfg.errorText[0] = '\0';
    // On a refusal the variant stays -1. Only type 3 also sets the error text; type 0 and the
    // types beyond the table, 5 and 255, return -8 silently.
    int variant = -1;
    EXPECT_EQ(encp_SelectProduct(&cfg, byType, "OSD function doesn't support this product", &variant), c.result) << c.type;
    EXPECT_EQ(variant, c.variant) << c.type;
    EXPECT_STREQ(cfg.errorText, c.error) << c.type;
  }
}

TEST(EncpConfigInitialise, SlotTable) {
  EXPECT_STREQ(encp_SlotName(0), "getNetworkSetting");
  EXPECT_STREQ(encp_SlotName(23), "encp_GetNameList");
  EXPECT_STREQ(encp_SlotName(24), "sendRsysCommand");
  EXPECT_STREQ(encp_SlotName(33), "setSMTPSetting");
  EXPECT_STREQ(encp_SlotName(51), "setStreamSetting");
  EXPECT_STREQ(encp_SlotName(61), "getModelName");
  // 61 is the last slot, so 62 and -1 check both edges of the table.
  EXPECT_EQ(encp_SlotName(62), nullptr);
  EXPECT_EQ(encp_SlotName(-1), nullptr);
}

TEST(EncpConfigInitialise, UnsupportedSlotsAnswerAtOnce) {
  // A device that counts connections: none may arrive.
  EncpDeviceFake device("u", "p");
  ENCPCONFIG cfg;
  ASSERT_EQ(encp_ConfigInitialise(&cfg, "u", "p", "127.0.0.1", uint16_t(device.Port()), 0), 0);
  std::strcpy(cfg.errorText, "kept");
  int record = 0;
  for (int slot = ENCP_SLOT_UNSUPPORTED_FIRST; slot <= ENCP_SLOT_UNSUPPORTED_LAST; ++slot) {
    EXPECT_STREQ(encp_SlotName(slot), "unsupported");
    EXPECT_EQ(encp_CallSlot(&cfg, slot, &record), -6) << slot;
    // A null record and a stream number make no difference: these slots answer before looking at
    // their arguments.
    EXPECT_EQ(encp_CallSlot(&cfg, slot, nullptr, 1), -6) << slot;
  }
  // A slot outside the table or a null configuration is a wrong argument, -7, distinct from the -6
  // of a slot that exists but is unsupported.
  EXPECT_EQ(encp_CallSlot(&cfg, 62, &record), -7);
  EXPECT_EQ(encp_CallSlot(nullptr, 25, &record), -7);
  EXPECT_STREQ(cfg.errorText, "kept");
  EXPECT_EQ(device.Connections(), 0);
}

// A typed class operation bound into a slot through the adapter.
int TypedGet(ENCPCONFIG*, int* value) { return *value = 42, 0; }
int TypedStream(ENCPCONFIG*, int* value, int stream) { return *value = stream, 0; }

TEST(EncpConfigInitialise, TypedOperationsBindIntoSlots) {
  ENCPCONFIG cfg;
  ASSERT_EQ(encp_ConfigInitialise(&cfg, "u", "p", "h", 1, 0), 0);
  cfg.handlers[ENCP_SLOT_GET_OSD] = encp_Slot<&TypedGet>;
  // The same adapter takes operations with and without a stream number; the 2 passed to
  // encp_CallSlot below arrives as the last parameter.
  cfg.handlers[ENCP_SLOT_GET_STREAM] = encp_Slot<&TypedStream>;
  int v = 0;
  EXPECT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_OSD, &v), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(encp_CallSlot(&cfg, ENCP_SLOT_GET_STREAM, &v, 2), 0);
  EXPECT_EQ(v, 2);
}

}  // namespace

namespace {

// A class operation whose device falls silent is cut by the owner's socket set, not left to its
// time-out; once the set is shut, the next operation does not connect at all.
TEST_F(EncpConfigWire, SocketSetCutsASilentExchange) {
  platform::SocketSet sockets;
  cfg.sockets = &sockets;
  cfg.timeoutMs = 60000;  // a time-out would end it with -2 much later
  device.Plan("GETC", {EncpStep::Silence()});
  std::atomic<int> result{1};
  std::thread op([&] {
    std::string text;
    result = encp_RunOperation(&cfg, [&](SOCKET sock) { return encp_GetText(&cfg, sock, "/sysconf/conf.osd", &text); });
  });
  // The GETC has arrived: the operation now waits on the silent device.
  for (int i = 0; i < 10000 && Count(device.Commands(), "GETC") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Cutting the sockets earlier could hit the login instead, and the test would no longer cover an
  // operation waiting for its answer.
  ASSERT_EQ(Count(device.Commands(), "GETC"), 1);
  sockets.ShutdownAll();
  // The join comes before result is read, so the value is the operation's and not the initial 1.
  op.join();
  EXPECT_EQ(result, ENCP_CFG_CONNECTION);
  int connections = device.Connections();
  std::string text;
  EXPECT_EQ(encp_RunOperation(&cfg, [&](SOCKET sock) { return encp_GetText(&cfg, sock, "/x", &text); }),
            ENCP_CFG_CONNECTION);
  // An unchanged count shows that the shut set stops the operation before it connects, not after.
  EXPECT_EQ(device.Connections(), connections);
  // The shut state lasts until it is reset; after that the same configuration works again without
  // being initialised anew.
  sockets.Reset();
  device.SetText(4, "/x", "X=1\n");
  EXPECT_EQ(encp_RunOperation(&cfg, [&](SOCKET sock) { return encp_GetText(&cfg, sock, "/x", &text); }), 0);
}

}  // namespace
