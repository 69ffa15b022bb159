// The streaming library's stand-in as the driver loads it, against the fake camera: login and
// refusal, the channel, device and PTZ calls, a session's records in order (audio only while it is
// received), no record after its stop, the enumeration's block, and a cut of a login that waits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_tstch6_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/module.h"
#include "tstch6/tstch6.h"

namespace {

using Clock = std::chrono::steady_clock;

class Recorder : public CTransferSession {
 public:
  using CTransferSession::CTransferSession;
  // Stops the session while lock and got still exist; its thread could otherwise call into a
  // half-destroyed object.
  ~Recorder() override { StopSession(); }
  // Runs on the session's thread and copies the bytes, which do not outlive the call.
  int32_t OnMediaData(int32_t type, const uint8_t* data, int32_t length, int32_t, int32_t) override {
    std::lock_guard<std::mutex> g(lock);
    got.push_back({type, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length))});
    return 1;
  }
  // Takes the lock itself, so it must not be called by code that already holds it.
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return got.size();
  }
  struct Media {
    int type;
    std::string data;
  };
  std::mutex lock;
  std::vector<Media> got;
};

// Loads the library at run time and looks its two entry points up by name, so the tests pass
// through the exported interface.
class Tstch6StandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib.Open(host::BinFolder() + "tstch6.so")) << lib.Error();
    newConn = lib.Function<PFN_NewDVSConn>("NewDVSConn");
    enumDevices = lib.Function<PFN_EnumDevices>("EnumDevices");
    ASSERT_TRUE(newConn && enumDevices);
  }
  // The variable belongs to the whole process; it is removed even after a failed assertion, so
  // that the next test starts without a directory.
  void TearDown() override { ::unsetenv(kTstch6DirectoryEnv); }
  // The texts are copied without a bound, so they must fit the connection's fields. Returning c
  // lets a call wrap newConn directly.
  _DVSCONN* Fill(_DVSCONN* c, int port, const char* user = "admin", const char* password = "vorte") {
    std::strcpy(c->address, "127.0.0.1");
    std::strcpy(c->userName, user);
    std::strcpy(c->password, password);
    c->port = port;
    c->connectTimeoutMs = 7000;
    return c;
  }

  platform::DynLib lib;
  PFN_NewDVSConn newConn = nullptr;
  PFN_EnumDevices enumDevices = nullptr;
};

TEST_F(Tstch6StandIn, LogsInAndAnswersChannelDeviceAndPtzCalls) {
  fakes::TstCamera camera;
  camera.Change([](fakes::TstConfig& c) { c.infoValue = 3; });
  _DVSCONN* c = Fill(newConn(nullptr, nullptr), camera.Port());
  EXPECT_EQ(c->state, 0);
  ASSERT_EQ(c->Connect(0), 0);
  EXPECT_EQ(c->state, 2);
  _tagACHNINFO info{};
  EXPECT_EQ(c->CTPGetAChnInfo(0, &info), 0);
  _tagDeviceInfo device{};
  ASSERT_EQ(c->CTPGetDeviceInfo(&device), 0);
  EXPECT_EQ(device.streamValue, 3);
  EXPECT_EQ(c->CTPPTZCommand(0, 5, 1, 0), 0);
  camera.Change([](fakes::TstConfig& cfg) { cfg.ptzFails = true; });
  // The camera's refusal gives 1 and not -1, so the link stays logged in for the call that
  // follows.
  EXPECT_NE(c->CTPPTZCommand(0, 7, 1, 0), 0);
  camera.Change([](fakes::TstConfig& cfg) { cfg.lostAnswers = 1; });
  // 10 is the lost-link result, and it also sets the state back to 0.
  EXPECT_EQ(c->CTPGetAChnInfo(0, &info), 10);
  EXPECT_EQ(c->state, 0);
  // The refused command is counted too, which shows that it reached the camera.
  ASSERT_EQ(camera.Ptz().size(), 2u);
  EXPECT_EQ(camera.Ptz()[0].command, 5);
  // A lost link is connected again by the next login.
  ASSERT_EQ(c->Connect(0), 0);
  EXPECT_EQ(c->CTPGetAChnInfo(0, &info), 0);
  c->Disconnect();
  EXPECT_EQ(c->state, 0);
  // Answered without any traffic: after Disconnect the state is not 2, and Ask gives up there.
  EXPECT_EQ(c->CTPGetAChnInfo(0, &info), 10);
  delete c;
}

TEST_F(Tstch6StandIn, RefusedOrUnreachableLoginFails) {
  fakes::TstCamera camera;
  _DVSCONN* c = Fill(newConn(nullptr, nullptr), camera.Port(), "admin", "wrong");
  EXPECT_NE(c->Connect(0), 0);
  EXPECT_EQ(c->state, 0);
  camera.Change([](fakes::TstConfig& cfg) { cfg.refuseLogin = true; });
  // The password is right from here on, so the next failure comes from the camera's refusal alone.
  std::strcpy(c->password, "vorte");
  EXPECT_NE(c->Connect(0), 0);
  camera.StopListening();
  camera.Change([](fakes::TstConfig& cfg) { cfg.refuseLogin = false; });
  // With nobody listening the connect itself fails, before any login line is sent.
  EXPECT_NE(c->Connect(0), 0);
  EXPECT_EQ(camera.Logins(), 0);
  delete c;
}

TEST_F(Tstch6StandIn, SessionDeliversRecordsInOrderAndNothingAfterItsStop) {
  fakes::TstCamera camera;
  camera.Change([](fakes::TstConfig& c) {
    // Audio stands between the video records, so a wrongly delivered one would shift the order
    // checked below.
    c.opening = fakes::TstNalRecord("\x67\x01") + fakes::TstRecord(2, "AUD0") + fakes::TstNalRecord("\x65\x02");
    c.repeated = fakes::TstNalRecord("\x41\x03") + fakes::TstRecord(2, "AUD1");
  });
  _DVSCONN* c = Fill(newConn(nullptr, nullptr), camera.Port());
  ASSERT_EQ(c->Connect(0), 0);
  auto* s = new Recorder(c, 0, camera.Port());
  ASSERT_TRUE(s->Made());
  EXPECT_EQ(s->GetSessionState(), 0);
  s->SetTransportType(1);
  s->SetStreamType(4, 0);
  ASSERT_EQ(s->StartSession(), 0);
  EXPECT_EQ(s->GetSessionState(), 2);
  // Audio is still off, so only video counts: two records from the opening and at least two from
  // the repeated part.
  ASSERT_TRUE(camera.WaitFor([&] { return s->Count() >= 4; }, 10000));
  s->StartAudioReceiving();
  ASSERT_TRUE(camera.WaitFor(
      [&] {
        std::lock_guard<std::mutex> g(s->lock);
        for (const auto& m : s->got)
          if (m.type == 2) return true;
        return false;
      },
      10000));
  s->StopSession();
  // StopSession has joined the session's thread, so the count must be final; the pause gives a
  // late record time to show itself.
  const size_t stopped = s->Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s->Count(), stopped);
  EXPECT_EQ(s->GetSessionState(), 1);
  {
    std::lock_guard<std::mutex> g(s->lock);
    EXPECT_EQ(s->got[0].type, 1);
    // The length 6 is given because the text begins with zero bytes; without it the string would
    // be empty.
    EXPECT_EQ(s->got[0].data, std::string("\0\0\0\1\x67\x01", 6));
    // Audio before StartAudioReceiving is not passed on.
    EXPECT_EQ(s->got[1].data, std::string("\0\0\0\1\x65\x02", 6));
    EXPECT_EQ(s->got[2].data, std::string("\0\0\0\1\x41\x03", 6));
  }
  ASSERT_EQ(camera.MediaRequests().size(), 1u);
  // Both values were set before the start and travel in the MEDIA line.
  EXPECT_EQ(camera.MediaRequests()[0].transport, 1);
  EXPECT_EQ(camera.MediaRequests()[0].streamType, 4);
  delete s;
  delete c;
}

TEST_F(Tstch6StandIn, DisconnectCutsALoginThatWaitsOnASilentCamera) {
  // Accepts the connection and never answers, so the login hangs waiting for its reply line.
  netdev_test::ScriptedTcpServer silent([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  _DVSCONN* c = Fill(newConn(nullptr, nullptr), silent.Port());
  std::atomic<int32_t> result{99};
  std::thread t([&] { result = c->Connect(0); });
  // Makes sure that the connection exists, so the cut meets a login under way and not one that has
  // yet to begin.
  ASSERT_TRUE(silent.WaitForConnections(1, 5000));
  const auto start = Clock::now();
  c->Disconnect();
  t.join();
  // Less than the 7000 ms login time-out, so passing means that the cut ended the wait and not the
  // deadline.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(result.load(), 0);
  delete c;
}

TEST_F(Tstch6StandIn, EnumeratesTheDirectoryInOrderIntoOneMallocBlock) {
  fakes::TstCamera directory;
  directory.Change([](fakes::TstConfig& c) {
    c.devices = {{"Front door", "127.0.0.1", 8080}, {"Yard", "127.0.0.2", 80}};
  });
  TstDeviceRecord* list = nullptr;
  // Starts at -1 to show that the call sets it to 0 even when it finds nothing.
  int32_t count = -1;
  EXPECT_EQ(enumDevices(&list, &count, 0), 0);  // no directory
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(count, 0);
  ::setenv(kTstch6DirectoryEnv, directory.Directory().c_str(), 1);
  ASSERT_NE(enumDevices(&list, &count, 0), 0);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(list[0].name, "Front door");
  EXPECT_STREQ(list[0].address, "127.0.0.1");
  EXPECT_EQ(list[0].port, 8080);
  EXPECT_STREQ(list[1].name, "Yard");
  EXPECT_EQ(list[1].port, 80);
  // The records lie in one block, so a single free releases them all.
  std::free(list);
  directory.Change([](fakes::TstConfig& c) { c.devices.clear(); });
  // An empty listing returns 0 like a missing directory, and the call resets list, which still
  // pointed to the freed block.
  EXPECT_EQ(enumDevices(&list, &count, 0), 0);
  EXPECT_EQ(count, 0);
}

}  // namespace
