// Etrovision's digital I/O on a scripted TCP server: the state words of io.cgi and of the event
// stream's blocks, the exact requests, and the event thread's reopen after silence (injected
// clock) or a close, and its end at once on Stop.
#include "etrovision_io/etrovision_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netdev_test/scripted_tcp_server.h"

namespace {

using etrovision::DioLogin;

// Only a lower-case "on" at the start of the word gives 1: "onboard" counts as on, while "ON" is
// found but gives 0. A space or nothing after the "=" counts as not found.
TEST(EtrovisionIoWords, KeysAndWords) {
  struct Case {
    const char* text;
    const char* key;
    bool found;
    int state;
  } cases[] = {
      {"in1=on&in2=off&out1=on", "in1", true, 1},
      {"in1=on&in2=off&out1=on", "in2", true, 0},
      {"in1=on&in2=off&out1=on", "out1", true, 1},
      {"input2=onboard", "input2", true, 1},
      {"input2=OFF", "input2", true, 0},
      {"input2=ON", "input2", true, 0},
      {"input2= on", "input2", false, 0},
      {"input2=", "input2", false, 0},
      {"in1=on", "in3", false, 0},
      {"xin1=on in1=off", "in1", true, 1},  // the first occurrence counts
      {"", "in1", false, 0},
  };
  for (const Case& c : cases) {
    // Neither 0 nor 1, so a row that expects 0 proves that the state was written even when the key
    // is missing.
    int state = 7;
    EXPECT_EQ(etrovision::FindKeyValue(c.text, c.key, &state), c.found) << c.text << " " << c.key;
    EXPECT_EQ(state, c.state) << c.text << " " << c.key;
  }
}

TEST(EtrovisionIoWords, ABlockWritesOnlyTheStatesItNames) {
  struct Case {
    // A std::string because one row contains a NUL: "input1=on", the NUL and "input2=on" make 9 +
    // 1 + 9 = 19 characters. Without that length the literal would end at the NUL and the second
    // half would never be tested.
    std::string block;
    std::vector<std::string> written;
  } cases[] = {
      {"input1=on\r\n", {"DigitalInput0=1"}},
      {"input2=onboard output1=off", {"DigitalInput1=1", "DigitalOutput0=0"}},
      {"input2=\r\n", {}},
      {"input3=on output2=on", {}},
      {std::string("input1=on\0input2=on", 19), {"DigitalInput0=1"}},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> written;
    // With 2 inputs and 1 output, "input3" and "output2" lie outside the range and must not be
    // written. The index is one less than the number in the key: "input2" is reported as
    // DigitalInput 1.
    etrovision::ApplyNotifyBlock(c.block, 2, 1, [&](const char* name, int index, int value) {
      written.push_back(name + std::to_string(index) + "=" + std::to_string(value));
    });
    EXPECT_EQ(written, c.written) << c.block;
  }
}

// A camera that answers each io.cgi request with a fixed reply and records the request head.
class IoCamera {
 public:
  explicit IoCamera(std::string reply)
      : m_reply(std::move(reply)), m_server([this](netdev_test::TcpConnection& c) {
          std::string head;
          if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
          {
            // The head is recorded before the reply is sent, so once a client has its answer Heads
            // already contains the request.
            std::lock_guard<std::mutex> g(m_mutex);
            m_heads.push_back(head);
          }
          c.Send(m_reply);
        }) {}
  // The password contains a colon, the character that also separates user and password in Basic
  // authorization.
  DioLogin Login() const { return {"127.0.0.1", m_server.Port(), "admin", "a:b"}; }
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_heads;
  }

 private:
  std::string m_reply;
  std::mutex m_mutex;
  std::vector<std::string> m_heads;
  // Declared last: it starts after the reply, mutex and list its handler uses exist, and it is
  // destroyed before them.
  netdev_test::ScriptedTcpServer m_server;
};

TEST(EtrovisionIo, ReadsAndSwitch) {
  // The body is 6 + 1 + 7 + 1 + 7 = 22 characters. It has no white space, so the word of "in1" is
  // "on&in2=off&out1=on" and its first two letters decide.
  IoCamera camera("HTTP/1.1 200 OK\r\nContent-Length: 22\r\n\r\nin1=on&in2=off&out1=on");
  int state = 5;
  EXPECT_EQ(etrovision::ReadIoState(camera.Login(), "in1", &state, nullptr), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(etrovision::ReadIoState(camera.Login(), "in2", &state, nullptr), S_OK);
  EXPECT_EQ(state, 0);
  // Set away from 0, so that the 0 below shows that a good reply without the key clears the state.
  state = 5;
  EXPECT_EQ(etrovision::ReadIoState(camera.Login(), "in3", &state, nullptr), E_FAIL);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(etrovision::SwitchOutput(camera.Login(), true, nullptr), S_OK);
  EXPECT_EQ(etrovision::SwitchOutput(camera.Login(), false, nullptr), S_OK);
  const auto heads = camera.Heads();
  // Three reads come first, then the two switches, which are therefore heads 3 and 4.
  ASSERT_EQ(heads.size(), 5u);
  EXPECT_EQ(heads[0], "GET /config/io.cgi HTTP/1.1\r\nAuthorization: Basic YWRtaW46YTpi\r\n\r\n");
  EXPECT_EQ(heads[3].substr(0, heads[3].find("\r\n")), "GET /config/io.cgi?out1=on HTTP/1.1");
  EXPECT_EQ(heads[4].substr(0, heads[4].find("\r\n")), "GET /config/io.cgi?out1=off HTTP/1.1");
}

TEST(EtrovisionIo, RefusedOrUnreachableIsAFailure) {
  IoCamera refusing("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
  int state = 5;
  EXPECT_EQ(etrovision::ReadIoState(refusing.Login(), "in1", &state, nullptr), E_FAIL);
  // Status 401 fails before the key is looked for, so the caller's value survives, unlike with a
  // missing key.
  EXPECT_EQ(state, 5);
  EXPECT_EQ(etrovision::SwitchOutput(refusing.Login(), true, nullptr), E_FAIL);
  DioLogin gone = refusing.Login();
  {
    // Borrows a port from a server that is destroyed at the end of the block, so nothing of the
    // test listens there when the read is tried.
    netdev_test::ScriptedTcpServer closed([](netdev_test::TcpConnection&) {});
    gone.port = closed.Port();
  }
  EXPECT_EQ(etrovision::ReadIoState(gone, "in1", &state, nullptr), E_FAIL);
}

TEST(EtrovisionIo, NotifyRequestBytes) {
  EXPECT_EQ(etrovision::NotifyStreamRequest({"10.0.0.9", 80, "admin", "a:b"}),
            "GET /config/notify_stream.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 10.0.0.9\r\n"
            "Connection: keep-alive\r\nCache-Control: no-cache\r\nAuthorization: Basic YWRtaW46YTpi\r\n\r\n");
}

// The event camera: each connection reads the request, then runs the connection's script.
class EventCamera {
 public:
  using Script = std::function<void(netdev_test::TcpConnection&)>;
  explicit EventCamera(Script script)
      : m_script(std::move(script)), m_server([this](netdev_test::TcpConnection& c) {
          std::string head;
          if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
          // Counts connections that sent a complete request head; Connections also includes those
          // that were dropped before that.
          ++m_requests;
          m_script(c);
        }) {}
  DioLogin Login() const { return {"127.0.0.1", m_server.Port(), "admin", "4321"}; }
  int Requests() const { return m_requests.load(); }
  int Connections() const { return m_server.ConnectionCount(); }

 private:
  Script m_script;
  std::atomic<int> m_requests{0};
  // Last for the same reason as in IoCamera: the handler uses the script and the counter above.
  netdev_test::ScriptedTcpServer m_server;
};

// Polls every 5 ms, by default up to 2000 times, and asks once more at the end. The result is
// false when the condition never held, which the callers turn into a test failure.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Collects states on the event thread while the test reads them on its own, hence the lock and the
// copy in Get. The writer keeps a pointer to this object, so the thread must have stopped before
// the object goes.
struct Written {
  std::mutex mutex;
  std::vector<std::string> states;
  etrovision::StateWriter Writer() {
    return [this](const char* name, int index, int value) {
      std::lock_guard<std::mutex> g(mutex);
      states.push_back(name + std::to_string(index) + "=" + std::to_string(value));
    };
  }
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> g(mutex);
    return states;
  }
};

TEST(EtrovisionNotify, WritesPushedStatesAndReopensAfterAClose) {
  EventCamera camera([](netdev_test::TcpConnection& c) {
    if (c.Index() == 0) {
      c.Send("HTTP/1.1 200 OK\r\n\r\n");
      // The pauses let the headers and the state line arrive as separate blocks, and the state be
      // read before the close.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.Send("input1=on\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return;  // the camera closes the stream
    }
    c.Send("output1=onboard\r\n");
    // Keeps the second stream open until the client drops it. Were it to close, the thread would
    // reopen and the count of 2 requests could be exceeded.
    c.WaitForDrop();
  });
  Written written;
  etrovision::NotifyStreamThread events;
  events.Start(camera.Login(), 2, 1, written.Writer());
  ASSERT_TRUE(WaitUntil([&] { return written.Get().size() >= 2; }));
  EXPECT_EQ(written.Get(), (std::vector<std::string>{"DigitalInput0=1", "DigitalOutput0=1"}));
  EXPECT_EQ(camera.Requests(), 2);
  const auto before = std::chrono::steady_clock::now();
  events.Stop();
  // Stop cuts the wait at once rather than after it (a generous bound for a loaded machine).
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_FALSE(events.Running());
}

TEST(EtrovisionNotify, SilenceReopensTheStream) {
  EventCamera camera([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  // The silence is measured on this clock, which moves only when the test moves it. The camera
  // sends nothing, so the last sign of life stays at 1000.
  std::atomic<uint32_t> now{1000};
  etrovision::NotifyStreamThread events;
  events.SetClock([&] { return now.load(); });
  etrovision::NotifyStreamThread::Timing timing;
  // Each read waits 20 ms of real time, so the loop soon looks at the clock again after it was
  // moved.
  timing.waitMs = 20;
  events.SetTiming(timing);
  Written written;
  events.Start(camera.Login(), 2, 1, written.Writer());
  // Run takes its starting time before it opens, so after this wait moving the clock cannot shift
  // the start of the silence.
  ASSERT_TRUE(WaitUntil([&] { return events.Opens() == 1; }));
  // Waits without a block within the silence keep the stream.
  now += 29000;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events.Opens(), 1);
  // The silence is now 29000 + 1001 = 30001 ms, just over the limit of 30000; at 29000 it was
  // still within it.
  now += 1001;
  ASSERT_TRUE(WaitUntil([&] { return events.Opens() == 2; }));
  // Opens goes up once the request is sent, which may be before the camera has read it, so the
  // camera's count needs its own wait.
  EXPECT_TRUE(WaitUntil([&] { return camera.Requests() == 2; }));
  events.Stop();
  EXPECT_TRUE(written.Get().empty());
}

// A camera whose stream ends at once, however it ends, is asked again once a retry, not in a
// storm (it was asked several hundred times in 4 s): a few in 2 s.
TEST(EtrovisionNotify, AStreamThatEndsAtOnceIsAskedAgainOnlyEachRetry) {
  struct Case {
    const char* name;
    EventCamera::Script script;
  } cases[] = {
      {"closes", [](netdev_test::TcpConnection&) {}},
      {"junk", [](netdev_test::TcpConnection& c) { c.Send("\x01\xff garbage \r\n\r\n"); }},
      {"refuses", [](netdev_test::TcpConnection& c) { c.Send("HTTP/1.1 401 Unauthorized\r\n\r\n"); }},
  };
  // The thread does not interpret a status line: junk and the 401 are read as blocks that name no
  // state, and it is the close after them that leads to the pause.
  for (const Case& c : cases) {
    EventCamera camera(c.script);
    Written written;
    etrovision::NotifyStreamThread events;  // the driver's timing: a retry each second
    events.Start(camera.Login(), 2, 1, written.Writer());
    ASSERT_TRUE(WaitUntil([&] { return camera.Connections() >= 1; })) << c.name;
    const auto start = std::chrono::steady_clock::now();
    // Counted from the connections already made, so the first open is not held against the limit.
    const int first = camera.Connections();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int asked = camera.Connections() - first;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    events.Stop();
    std::printf("%s: %d opens in %lld ms\n", c.name, asked, static_cast<long long>(took.count()));
    // With a pause of a second about two opens fit into the 2 s; ten leaves room for a slow
    // machine and still catches a loop without a pause.
    EXPECT_LE(asked, 10) << c.name;
  }
}

TEST(EtrovisionNotify, ARestartRightAfterAStopLeavesOneThread) {
  EventCamera camera([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  Written written;
  etrovision::NotifyStreamThread events;
  for (int i = 0; i < 5; ++i) {
    events.Start(camera.Login(), 2, 1, written.Writer());
    events.Start(camera.Login(), 2, 1, written.Writer());  // joins the one before
    events.Stop();
  }
  // A further start after all those stops shows that the object can be used again, the stop flag
  // of the last round being cleared.
  events.Start(camera.Login(), 2, 1, written.Writer());
  ASSERT_TRUE(WaitUntil([&] { return camera.Requests() >= 1; }));
  EXPECT_TRUE(events.Running());
  events.Stop();
  EXPECT_FALSE(events.Running());
}

TEST(EtrovisionNotify, AnUnreachableCameraIsAskedAgainEachRetry) {
  DioLogin gone;
  {
    netdev_test::ScriptedTcpServer closed([](netdev_test::TcpConnection&) {});
    gone = {"127.0.0.1", closed.Port(), "admin", "4321"};
  }
  etrovision::NotifyStreamThread events;
  etrovision::NotifyStreamThread::Timing timing;
  // Short enough for several failed opens within the 300 ms below, so that Stop meets a thread in
  // the middle of its retries.
  timing.retryMs = 30;
  events.SetTiming(timing);
  Written written;
  events.Start(gone, 2, 1, written.Writer());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  events.Stop();
  // An open counts only once its request has been sent, so failed connects leave the count at 0.
  EXPECT_EQ(events.Opens(), 0);
}

}  // namespace
