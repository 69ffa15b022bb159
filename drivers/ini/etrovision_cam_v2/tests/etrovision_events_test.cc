// etrovision_cam_v2's digital I/O and event thread through the device, on a scripted camera that
// answers io.cgi, refuses the identification pages and keeps notify_stream.cgi open: pushed states
// in the host's settings file, a reopen after the camera closes, one thread whatever the host's
// Disconnect and StartRecieve order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "etrovision_device.h"
#include "etrovision_test_folder.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/ini_file.h"
#include "recording_client.h"

namespace {

using Device = netdev::CObjectLifetime<etrovision::CEtrovisionV2Device>;

// Polls every 5 ms, so the default allows 2000 tries. The last call after the loop catches a
// condition that became true during the final sleep.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// notify(connection, n): the script of the n-th (0-based) event stream.
class Camera {
 public:
  using Notify = std::function<void(netdev_test::TcpConnection&, int)>;
  explicit Camera(Notify notify)
      : m_notify(std::move(notify)), m_server([this](netdev_test::TcpConnection& c) {
          std::string head;
          if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
          if (head.rfind("GET /config/notify_stream.cgi ", 0) == 0) {
            // The stream number is taken before the script runs, so each reopened stream gets the
            // next n. m_open is raised only while a script runs, which makes it the count of
            // streams held open now.
            const int n = m_streams++;
            ++m_open;
            m_notify(c, n);
            --m_open;
            return;
          }
          {
            // Request lines other than those of event streams are recorded here; the lock is
            // needed because the test reads them through Heads from its own thread.
            std::lock_guard<std::mutex> g(m_mutex);
            m_heads.push_back(head.substr(0, head.find("\r\n")));
          }
          if (head.rfind("GET /config/io.cgi", 0) == 0) {
            // The answer is the same for a read and a switch: input 1 on, input 2 off, output 1
            // on. The expected states in the tests rest on it.
            c.Send("HTTP/1.1 200 OK\r\n\r\nin1=on&in2=off&out1=on");
            return;
          }
          c.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }) {}
  int Port() const { return m_server.Port(); }
  int Streams() const { return m_streams.load(); }
  int OpenStreams() const { return m_open.load(); }
  std::vector<std::string> Heads() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_heads;
  }

 private:
  Notify m_notify;
  std::atomic<int> m_streams{0}, m_open{0};
  std::mutex m_mutex;
  std::vector<std::string> m_heads;
  // Declared last, so it is built after the members its handler uses and destroyed before them.
  netdev_test::ScriptedTcpServer m_server;
};

// Gives each test a device set up from a small settings file and a connection as camera 3, whose
// pushed states land in section "Channel03".
class EtrovisionEvents : public ::testing::Test {
 protected:
  // The host folder before any device of the test.
  EtrovisionEvents() { etrovision_test::Folder(); }
  void SetUpDevice(Device& d) {
    const std::string ini = etrovision_test::Folder().Path() + "events.ini";
    platform::IniFile::WriteString(ini, "brand", "name", "Etro");
    platform::IniFile::WriteString(ini, "model1", "name", "C");
    platform::IniFile::WriteString(ini, "model1", "rtsp.url", "c");
    d.SetIniPath(ini);
    api = netdev_test::LoadRecordingClient(&d, 2);
    // A failure here returns from this helper only; the test that called it goes on.
    ASSERT_NE(api, nullptr);
  }
  HRESULT Connect(Device& d, int port) {
    // Connect takes writable char pointers, so the texts are held in local strings instead of
    // being passed as literals.
    std::string address = "127.0.0.1", user = "admin", password = "4321", model = "C";
    return d.Connect(rec.Context(), address.data(), 3, port, user.data(), password.data(), 1, CODEC_H264,
                     model.data());
  }
  std::string State(const char* key) {
    // The default "-" is also the value the test writes beforehand, so a missing key and an
    // untouched one look the same.
    return platform::IniFile::ReadString(CNetDevice::LatestSettingsPath(), "Channel03", key, "-");
  }
  host::CallbackRecorder rec;
  const RtspRecorderApi* api = nullptr;
};

TEST_F(EtrovisionEvents, PushedStatesReachTheHostAndAClosedStreamReopens) {
  // The states are reset first, so that values left by an earlier run cannot satisfy the wait
  // below.
  for (const char* key : {"DigitalInput0", "DigitalInput1", "DigitalOutput0"})
    platform::IniFile::WriteString(CNetDevice::LatestSettingsPath(), "Channel03", key, "-");
  // The first stream pushes one input and closes, which forces a reopen. The second sends its
  // states without an HTTP head and then stays open, so the stream count stays at 2.
  Camera camera([](netdev_test::TcpConnection& c, int n) {
    if (n == 0) {
      c.Send("HTTP/1.1 200 OK\r\n\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      c.Send("input1=on\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      return;  // closes
    }
    c.Send("output1=on input2=\r\n");
    c.WaitForPeerClose(30000);
  });
  Device d;
  SetUpDevice(d);
  ASSERT_EQ(Connect(d, camera.Port()), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // Output 1 is pushed only on the second stream, so once it shows, the first stream has ended and
  // its input state can be checked without another wait.
  ASSERT_TRUE(WaitUntil([&] { return State("DigitalOutput0") == "1"; }));
  EXPECT_EQ(State("DigitalInput0"), "1");
  EXPECT_EQ(State("DigitalInput1"), "-");  // an empty word writes nothing
  EXPECT_EQ(camera.Streams(), 2);
  d.Disconnect();
  EXPECT_FALSE(d.Events().Running());
  EXPECT_TRUE(WaitUntil([&] { return camera.OpenStreams() == 0; }));
}

// Connects and disconnects repeatedly and then checks that a single event stream remains.
TEST_F(EtrovisionEvents, DisconnectAndStartRecieveLeaveOneThread) {
  Camera camera([](netdev_test::TcpConnection& c, int) { c.WaitForPeerClose(30000); });
  Device d;
  SetUpDevice(d);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Connect(d, camera.Port()), S_OK);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    // Odd rounds wait until the stream is open; even rounds disconnect at once, perhaps before the
    // thread has reached the camera. Both timings are covered.
    if (i % 2) {
      ASSERT_TRUE(WaitUntil([&] { return camera.OpenStreams() == 1; }));
    }
    d.Disconnect();
  }
  ASSERT_EQ(Connect(d, camera.Port()), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // A second StartRecieve without a Disconnect replaces the thread too.
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return camera.OpenStreams() == 1; }));
  // The pause gives a surplus thread time to open a second stream before the count is checked
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(camera.OpenStreams(), 1);
  d.Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return camera.OpenStreams() == 0; }));
}

TEST_F(EtrovisionEvents, ReadsAndTheSwitchOverIoCgi) {
  Camera camera([](netdev_test::TcpConnection& c, int) { c.WaitForDrop(); });
  Device d;
  SetUpDevice(d);
  EXPECT_EQ(d.InitDioCtrl(nullptr, camera.Port(), nullptr, nullptr, nullptr), E_FAIL);
  std::string address = "127.0.0.1", user = "admin", password = "4321";
  ASSERT_EQ(d.InitDioCtrl(address.data(), camera.Port(), user.data(), password.data(), nullptr), S_OK);
  int inputs = 0, outputs = 0;
  ASSERT_EQ(d.GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(outputs, 1);
  // Ports count from 0 while the keys count from 1: port 1 reads in2, which is off. Port 2 asks
  // for in3, which the reply lacks, and INT_MAX asks for number 2147483648, which would not fit in
  // a 32-bit int.
  struct Case {
    bool output;
    int port;
    HRESULT result;
    int state;
  } cases[] = {{false, 0, S_OK, 1},   {false, 1, S_OK, 0},         {true, 0, S_OK, 1},
               {false, 2, E_FAIL, 0}, {false, INT_MAX, E_FAIL, 0}, {true, INT_MAX, E_FAIL, 0}};
  for (const Case& c : cases) {
    // Starts at 9, a value no read gives, so the check also shows that a failed read sets the
    // state to 0.
    int state = 9;
    EXPECT_EQ(c.output ? d.GetDoStatus(c.port, &state) : d.GetDiStatus(c.port, &state), c.result) << c.port;
    EXPECT_EQ(state, c.state) << c.port;
  }
  EXPECT_EQ(d.SetDoStatus(3, 1), S_OK);  // output 1 whatever the port
  EXPECT_EQ(d.SetDoStatus(0, 0), S_OK);
  const auto heads = camera.Heads();
  // The check must stop the test here, because size() - 2 on a shorter list would wrap to a huge
  // index.
  ASSERT_GE(heads.size(), 2u);
  EXPECT_EQ(heads[heads.size() - 2], "GET /config/io.cgi?out1=on HTTP/1.1");
  EXPECT_EQ(heads.back(), "GET /config/io.cgi?out1=off HTTP/1.1");
  EXPECT_EQ(d.GetAlarmMode(), 0u);
  EXPECT_EQ(d.SetAlarmInterval(5), E_FAIL);
}

}  // namespace
