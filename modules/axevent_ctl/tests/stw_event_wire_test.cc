// The event control against the SDVR recorder fake on 127.0.0.1: login and session number, refused
// logins, device information, events, split and oversized messages, silence and reconnect, the
// lookup stand-in, and Disconnect from inside the sink.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_sdvr_recorder.h"
#include "platform/resolve.h"
#include "stw_event.h"

namespace axevent {
namespace {

using fakes::FakeSdvrRecorder;
using fakes::SdvrRecorderMessage;

// With the variable unset the result is empty, and the library name in Options then carries no
// directory.
std::string BinDir() {
  const char* d = std::getenv("NETDEV_BIN_DIR");
  return d ? std::string(d) + "/" : std::string();
}

// Every event as a line of text, in order.
class Sink final : public ISTWEventEvents {
 public:
  void Connected() override { Add("Connected"); }
  void Disconnected(int16_t err) override { Add("Disconnected " + std::to_string(err)); }
  void ReceiveSensorOn(int16_t ch, int16_t on) override { Add(Two("SensorOn", ch, on)); }
  void ReceiveMDOn(int16_t ch, int16_t on) override { Add(Two("MDOn", ch, on)); }
  void ReceiveVLoss(int16_t ch, int16_t on) override { Add(Two("VLoss", ch, on)); }
  void ReceiveRelayOn(int16_t relay, int16_t on) override { Add(Two("RelayOn", relay, on)); }
  void ReceiveSystemLog(const char* log) override { Add(std::string("SystemLog ") + log); }

  // Add reads this without a lock, so a test sets it before ConnectEx, when no event can be on its
  // way yet.
  std::function<void(const std::string&)> onEvent;

  // Looks through everything recorded so far, so an event that came before the call counts as
  // well. It can't tell a second event from an earlier one with the same text. False means the
  // time ran out.
  bool WaitFor(const std::string& event, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
      for (const std::string& e : m_events)
        if (e == event) return true;
      return false;
    });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_events;
  }

 private:
  static std::string Two(const char* name, int a, int b) {
    return std::string(name) + " " + std::to_string(a) + " " + std::to_string(b);
  }
  // The test's action runs first, so a wait for the event also waits for it.
  void Add(const std::string& e) {
    // Called before m_lock is taken, because the action may call back into the control, as the
    // Disconnect test does, and the list must stay readable meanwhile.
    if (onEvent) onEvent(e);
    std::lock_guard<std::mutex> g(m_lock);
    m_events.push_back(e);
    m_cv.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<std::string> m_events;
};

STWEventOptions Options(UINT tickMs = kDefaultTickMs) {
  STWEventOptions o;
  o.tickMs = tickMs;
  o.lookup.library = BinDir() + "DllWrsFtpCtrl.so";
  // The lookup server is the one that the table in the ConnectMAC test names; another address
  // there finds nothing.
  o.lookup.server = "127.0.0.1";
  return o;
}

TEST(STWEventWire, LoginCarriesTheSessionNumberInEveryLaterMessage) {
  FakeSdvrRecorder recorder;
  // Declared before the control, and so destroyed after it: the control keeps a pointer to the
  // sink and may call it until its own end.
  Sink sink;
  STWEvent control(&sink, Options(100));
  // The port parameter is an int16_t, so a port above 32767 goes in as a negative number with the
  // same 16 bits, 40000 as -25536. The password has nine characters to show that the login carries
  // only eight.
  ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(recorder.Port()), "admin", "secret99x", CONNECT_EVENT),
            0);
  ASSERT_TRUE(sink.WaitFor("Connected"));
  ASSERT_TRUE(recorder.WaitForCount(kSdvrKeepAlive, 3, 5000));
  const auto seen = recorder.Received();
  // The login, the login-done message and three keep-alives make five. The assertion also guards
  // the indexing below.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0].command, kSdvrLogin);
  EXPECT_EQ(seen[0].session, 0);
  EXPECT_EQ(seen[0].flags, 0x19);
  EXPECT_EQ(seen[0].channelByte, 0x10);
  // 0, the type, 8 bytes of the password, 8 of the user name.
  EXPECT_EQ(seen[0].payload, std::string("\x00\x09secret99admin\0\0\0", 18));
  EXPECT_EQ(seen[1].command, kSdvrLoginDone);
  EXPECT_EQ(seen[1].flags, 0x18);
  // Starts at 1 because the login goes out with session 0: the number is known only from the
  // recorder's side once it has been sent.
  for (size_t i = 1; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].session, 5);
    if (seen[i].command == kSdvrKeepAlive) {
      EXPECT_EQ(seen[i].payload, std::string(2, '\0'));
    }
  }
  EXPECT_TRUE(control.GetStatus().loggedIn);
  EXPECT_EQ(control.GetStatus().mac, "00:11:22:33:44:55");
  EXPECT_EQ(control.Disconnect(), 0);
  ASSERT_TRUE(recorder.WaitForCount(kSdvrLogout, 1, 5000));
  EXPECT_EQ(recorder.Received().back().payload, "\xFF\xFF");
  EXPECT_TRUE(recorder.WaitForControlClosed(1, 5000));
  // A Disconnect the caller asked for fires no Disconnected event.
  EXPECT_EQ(sink.Events(), std::vector<std::string>{"Connected"});
}

TEST(STWEventWire, RefusedLoginsAndTheRecordersEnd) {
  struct Case {
    const char* name;
    std::string loginReply;
    std::string after;  // pushed once logged in
    const char* event;
  };
  // The first reply byte decides: 0 lets the login through, and another value ends it with the
  // error number in the event, so 1 gives 2 and 16 gives 6. Replies are built with an explicit
  // length because a plain literal would stop at its zero byte.
  const Case cases[] = {
      {"code 1", std::string("\x01\x00", 2), "", "Disconnected 2"},
      {"code 2", std::string("\x02\x00", 2), "", "Disconnected 3"},
      {"code 8", std::string("\x08\x00", 2), "", "Disconnected 5"},
      {"code 16", std::string("\x10\x00", 2), "", "Disconnected 6"},
      {"code 3", std::string("\x03\x00", 2), "", "Disconnected 7"},
      {"recorder ends", std::string("\x00\x01", 2), SdvrRecorderMessage(kSdvrEnd, std::string("\x01\x00", 2)),
       "Disconnected 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSdvrRecorder recorder;
    recorder.SetLoginReply(c.loginReply);
    // Connected comes with the device information, not with the login reply. Without it the
    // Disconnected event is the only one, also in the row that logs in first, which the size check
    // below relies on.
    recorder.SetDeviceInfo(std::nullopt);
    Sink sink;
    STWEvent control(&sink, Options());
    ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(recorder.Port()), "u", "p", CONNECT_EVENT), 0);
    if (!c.after.empty()) {
      // The recorder's end has to reach a control that is logged in, so the push waits for the
      // message that completes the login.
      ASSERT_TRUE(recorder.WaitForCount(kSdvrLoginDone, 1, 5000));
      recorder.Push(c.after);
    }
    ASSERT_TRUE(sink.WaitFor(c.event));
    // Both a refusal and the recorder's end close the control connection.
    EXPECT_TRUE(recorder.WaitForControlClosed(1, 5000));
    EXPECT_EQ(sink.Events().size(), 1u);
  }
}

TEST(STWEventWire, DeviceInformationByConnectionType) {
  struct Case {
    EnumConnectType type;
    bool connected;  // the Connected event
    bool live;       // a connection to port + 1
  };
  for (const Case& c : {Case{CONNECT_EVENT, true, false}, Case{CONNECT_SETUP, true, false},
                        Case{CONNECT_LIVE, false, true}, Case{CONNECT_GETINFO, false, false}}) {
    SCOPED_TRACE(c.type);
    FakeSdvrRecorder recorder;
    Sink sink;
    STWEvent control(&sink, Options());
    ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(recorder.Port()), "u", "p", c.type), 0);
    ASSERT_TRUE(recorder.WaitForCount(kSdvrLoginDone, 1, 5000));
    // A relay message behind the device information shows that it has been read.
    recorder.Push(SdvrRecorderMessage(kSdvrRelay, std::string("\x01\x02", 2)));
    ASSERT_TRUE(sink.WaitFor("RelayOn 2 1"));
    // The relay event has been seen, so the list isn't empty. Connected, where it is fired at all,
    // must stand before it, since the device information was sent first.
    EXPECT_EQ(sink.Events().front() == "Connected", c.connected);
    if (c.live) {
      EXPECT_TRUE(recorder.WaitForLiveConnections(1, 5000));
    } else {
      // That no connection is made can only be shown by giving it time to appear.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(recorder.LiveConnections(), 0);
    }
  }
}

TEST(STWEventWire, EventsRelaysAndSystemLog) {
  struct Case {
    uint8_t command;
    std::string payload;
    const char* event;
  };
  // The number of a sensor is the low half of the first byte plus 1: 0x13 gives 4. Motion takes
  // its channel from the third byte plus 1: 3 gives 4. A relay message has the state first and the
  // number second. The system log is 16 bytes in upper-case hex, so three bytes are filled up with
  // zeros and the "XYZ" after the sixteenth is cut.
  const Case cases[] = {
      {kSdvrEvent, "\x21\x01\x03", "MDOn 4 1"},
      {kSdvrEvent, std::string("\x10\x00", 2), "SensorOn 1 0"},
      {kSdvrEvent, "\x13\x01", "SensorOn 4 1"},
      {kSdvrEvent, std::string("\x40\x01\x00", 3), "VLoss 1 1"},
      {kSdvrRelay, std::string("\x01\x02", 2), "RelayOn 2 1"},
      {kSdvrRelay, std::string("\x00\x03", 2), "RelayOn 3 0"},
      {kSdvrSystemLog, "\x01\xAB\xff", "SystemLog 01ABFF00000000000000000000000000"},
      {kSdvrSystemLog, "0123456789abcdefXYZ", "SystemLog 30313233343536373839616263646566"},
  };
  FakeSdvrRecorder recorder;
  Sink sink;
  STWEvent control(&sink, Options());
  ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(recorder.Port()), "u", "p", CONNECT_EVENT), 0);
  ASSERT_TRUE(sink.WaitFor("Connected"));
  // An event of an unknown kind fires nothing.
  recorder.Push(SdvrRecorderMessage(kSdvrEvent, "\x31\x01\x00"));
  for (const Case& c : cases) recorder.Push(SdvrRecorderMessage(c.command, c.payload));
  // Messages on one connection are handled in order, so once the last event is there the earlier
  // ones are too, and the whole list can be compared.
  ASSERT_TRUE(sink.WaitFor(cases[std::size(cases) - 1].event));
  std::vector<std::string> expected = {"Connected"};
  for (const Case& c : cases) expected.push_back(c.event);
  EXPECT_EQ(sink.Events(), expected);
}

TEST(STWEventWire, SplitHeaderIsKeptAndOversizedPayloadSkipped) {
  FakeSdvrRecorder recorder;
  Sink sink;
  STWEvent control(&sink, Options());
  ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(recorder.Port()), "u", "p", CONNECT_EVENT), 0);
  ASSERT_TRUE(sink.WaitFor("Connected"));
  const std::string split = SdvrRecorderMessage(kSdvrEvent, "\x21\x01\x03");
  // The first cut falls in the middle of the 12-byte header and the second right behind it, before
  // the length field. The reader has to keep its place across both.
  recorder.Push(split.substr(0, 6));
  recorder.Push(split.substr(6, 6), 100);
  recorder.Push(split.substr(12), 100);
  ASSERT_TRUE(sink.WaitFor("MDOn 4 1"));
  // Both messages go out in one push, so the event starts right behind the 9000 skipped bytes. If
  // the skip were off by one byte, SensorOn would not come.
  recorder.Push(SdvrRecorderMessage(kSdvrSystemLog, std::string(9000, 'x')) +
                SdvrRecorderMessage(kSdvrEvent, std::string("\x10\x00", 2)));
  ASSERT_TRUE(sink.WaitFor("SensorOn 1 0"));
  EXPECT_EQ(sink.Events(), (std::vector<std::string>{"Connected", "MDOn 4 1", "SensorOn 1 0"}));
}

TEST(STWEventWire, SilenceDropsOnTheSixthTickAndOnlyLiveReconnects) {
  for (EnumConnectType type : {CONNECT_LIVE, CONNECT_EVENT}) {
    SCOPED_TRACE(type);
    FakeSdvrRecorder recorder;
    recorder.SetAnswerKeepAlive(false);
    // Without device information only the login reply is a sign of life.
    recorder.SetDeviceInfo(std::nullopt);
    Sink sink;
    STWEvent control(&sink, Options(100));
    ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(recorder.Port()), "u", "p", type), 0);
    ASSERT_TRUE(recorder.WaitForControlClosed(1, 10000));
    // After the login, five keep-alives go unanswered; the sixth tick logs out and closes.
    std::vector<uint8_t> commands;
    // With CONNECT_LIVE the control logs in again, and those messages belong to connection 1. Only
    // the first connection's are compared.
    for (const auto& s : recorder.Received())
      if (s.connection == 0) commands.push_back(s.command);
    const std::vector<uint8_t> expected = {kSdvrLogin,     kSdvrLoginDone, kSdvrKeepAlive, kSdvrKeepAlive,
                                           kSdvrKeepAlive, kSdvrKeepAlive, kSdvrKeepAlive, kSdvrLogout};
    EXPECT_EQ(commands, expected);
    if (type == CONNECT_LIVE) {
      EXPECT_TRUE(recorder.WaitForControlConnections(2, 5000));
      EXPECT_TRUE(recorder.WaitForCount(kSdvrLogin, 2, 5000));
    } else {
      // Three ticks of 100 ms, time enough for a reconnect to show if there were one.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(recorder.ControlConnections(), 1);
    }
    // A drop through silence is not reported to the sink, and Connected is missing because no
    // device information was sent.
    EXPECT_TRUE(sink.Events().empty());
  }
}

TEST(STWEventWire, DisconnectFromInsideTheSinkReturns) {
  FakeSdvrRecorder recorder;
  Sink sink;
  STWEvent control(&sink, Options(100));
  // Starts at a value other than 0, so the 0 checked below proves that the action ran and that
  // Disconnect returned.
  std::atomic<int> inside{99};
  sink.onEvent = [&](const std::string& e) {
    // This runs inside the control's own call to the sink. A Disconnect that waited for that call
    // to end would wait for itself.
    if (e == "Connected") inside = control.Disconnect();
  };
  ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(recorder.Port()), "u", "p", CONNECT_EVENT), 0);
  ASSERT_TRUE(sink.WaitFor("Connected"));
  ASSERT_TRUE(recorder.WaitForControlClosed(1, 5000));
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(recorder.Count(kSdvrLogout), 1u);
  // Closed: no more keep-alives.
  const size_t keepAlives = recorder.Count(kSdvrKeepAlive);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(recorder.Count(kSdvrKeepAlive), keepAlives);
}

TEST(STWEventWire, ConnectResults) {
  Sink sink;
  STWEvent control(&sink, Options());
  EXPECT_EQ(control.Disconnect(), -1);
  // An unknown name: no connection is left.
  platform::SetNameLookupForTesting([](const std::string&) { return std::optional<in_addr>(); });
  EXPECT_EQ(control.ConnectEx("recorder.example", 4000, "u", "p", CONNECT_EVENT), -1);
  // The replaced lookup is shared by the whole process and would stay in force for later tests.
  platform::SetNameLookupForTesting(nullptr);
  EXPECT_EQ(control.Disconnect(), -1);
  // A second connect stops the first before the new one starts.
  FakeSdvrRecorder first, second;
  ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(first.Port()), "u", "p", CONNECT_EVENT), 0);
  ASSERT_TRUE(sink.WaitFor("Connected"));
  ASSERT_EQ(control.ConnectEx("127.0.0.1", static_cast<int16_t>(second.Port()), "u", "p", CONNECT_EVENT), 0);
  EXPECT_TRUE(first.WaitForControlClosed(1, 5000));
  // The sink can't be asked here: its list still holds the Connected of the first connection, so a
  // wait for that text would succeed at once. The second recorder's own count is used instead.
  EXPECT_TRUE(second.WaitForCount(kSdvrLoginDone, 1, 5000));
  // A message of the first connection reaches nobody.
  first.Push(SdvrRecorderMessage(kSdvrEvent, "\x21\x01\x03"));
  second.Push(SdvrRecorderMessage(kSdvrEvent, std::string("\x10\x00", 2)));
  ASSERT_TRUE(sink.WaitFor("SensorOn 1 0"));
  // The second recorder's event has already come through. The 100 ms are the extra time in which
  // the first one's message could still turn up.
  EXPECT_FALSE(sink.WaitFor("MDOn 4 1", 100));
  EXPECT_EQ(control.Disconnect(), 0);
}

TEST(STWEventWire, ConnectMACThroughTheLookup) {
  FakeSdvrRecorder recorder;
  const std::string table = ::testing::TempDir() + "wrs_table.txt";
  {
    // The block closes the stream, so the whole table is written out before the lookup reads it.
    std::ofstream t(table);
    t << "# recorders\nserver 127.0.0.1\n00:11:22:33:44:55 127.0.0.1\n00:11:22:33:44:66 not-an-address\n";
  }
  ::setenv("NETDEV_WRSFTPCTRL_TABLE", table.c_str(), 1);
  Sink sink;
  STWEvent control(&sink, Options());
  EXPECT_STREQ(control.getMAC2IP("00:11:22:33:44:55"), "127.0.0.1");
  // An entry that holds no address gives the same empty string as a MAC that isn't in the table.
  EXPECT_STREQ(control.getMAC2IP("00:11:22:33:44:66"), "");
  EXPECT_STREQ(control.getMAC2IP("00:99:99:99:99:99"), "");
  // An unknown MAC still returns 0. Only GetStatus tells that no connection was made.
  EXPECT_EQ(control.ConnectMAC("00:99:99:99:99:99", static_cast<int16_t>(recorder.Port()), "u", "p", CONNECT_EVENT), 0);
  EXPECT_FALSE(control.GetStatus().connection);
  EXPECT_EQ(control.ConnectMAC("00:11:22:33:44:55", static_cast<int16_t>(recorder.Port()), "u", "p", CONNECT_EVENT), 0);
  EXPECT_TRUE(sink.WaitFor("Connected"));
  // Asked of another server, the lookup finds nothing.
  STWEventOptions other = Options();
  other.lookup.server = "127.0.0.2";
  STWEvent elsewhere(&sink, other);
  EXPECT_STREQ(elsewhere.getMAC2IP("00:11:22:33:44:55"), "");
  ::unsetenv("NETDEV_WRSFTPCTRL_TABLE");
}

TEST(STWEventWire, DestroyWhileConnectedShutsTheConnectionDown) {
  FakeSdvrRecorder recorder;
  Sink sink;
  auto* control = CreateSTWEvent(&sink);
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->ConnectEx("127.0.0.1", static_cast<int16_t>(recorder.Port()), "u", "p", CONNECT_LIVE), 0);
  // Waits for the live connection so that Destroy meets both connections open, with no Disconnect
  // before it.
  ASSERT_TRUE(recorder.WaitForLiveConnections(1, 5000));
  control->Destroy();
  EXPECT_TRUE(recorder.WaitForControlClosed(1, 5000));
}

}  // namespace
}  // namespace axevent
