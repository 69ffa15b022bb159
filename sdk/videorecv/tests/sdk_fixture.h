// What the SDK's wire tests share: an environment with instant waits that records what was
// asked of it, a message target that records what it receives, and a login record for the fake.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netdev_test/klep_recorder.h"
#include "platform/msg_target.h"
#include "platform/sound_output.h"
#include "platform/thread.h"
#include "sdk_env.h"
#include "videorecv_sdk.h"

namespace videorecv_test {

inline uint32_t Ip(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

class FakeEnv : public videorecv::SdkEnv {
 public:
  bool WaitEvent(platform::Event& e, uint32_t ms) override {
    Record(m_waits, ms);
    if (expireWaits) return false;
    return e.Wait(30000);
  }
  bool SleepUnlessStopped(uint32_t ms, const std::atomic<bool>& stop) override {
    Record(m_sleeps, ms);
    platform::SleepMs(1);
    return stop.load();
  }
  void Sleep(uint32_t ms) override { platform::SleepMs(std::min<uint32_t>(ms, 5)); }
  std::vector<uint32_t> LocalAddresses() override {
    std::lock_guard<std::mutex> g(m_lock);
    return addresses;
  }
  uint32_t Now() override { return 1700000000; }

  std::vector<uint32_t> Waits() { return Copy(m_waits); }
  std::vector<uint32_t> Sleeps() { return Copy(m_sleeps); }

  std::atomic<bool> expireWaits{false};
  std::vector<uint32_t> addresses{Ip("10.9.8.7")};

 private:
  void Record(std::vector<uint32_t>& v, uint32_t ms) {
    std::lock_guard<std::mutex> g(m_lock);
    v.push_back(ms);
  }
  std::vector<uint32_t> Copy(std::vector<uint32_t>& v) {
    std::lock_guard<std::mutex> g(m_lock);
    return v;
  }
  std::mutex m_lock;
  std::vector<uint32_t> m_waits, m_sleeps;
};

// Records every message a target receives; the handler's copy of wParam's bytes (alarm records)
// is kept too, since they are valid only during the call.
class MessageLog {
 public:
  struct Message {
    uint32_t message;
    platform::WPARAM wParam;
    platform::LPARAM lParam;
    std::string record;
  };
  explicit MessageLog(size_t recordBytes = 0)
      : m_recordBytes(recordBytes),
        m_target([this](UINT m, platform::WPARAM w, platform::LPARAM l) -> platform::LRESULT {
          Message msg{m, w, l, {}};
          if (m_recordBytes && w) msg.record.assign(reinterpret_cast<const char*>(w), m_recordBytes);
          std::lock_guard<std::mutex> g(m_lock);
          m_messages.push_back(msg);
          m_changed.notify_all();
          return 0;
        }) {}
  HWND Handle() const { return m_target.Handle(); }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_messages;
  }
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> out;
    for (const Message& m : Messages()) out.push_back(static_cast<uint32_t>(m.wParam));
    return out;
  }
  bool WaitFor(size_t count, int ms = 10000) {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_messages.size() >= count; });
  }

 private:
  size_t m_recordBytes;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Message> m_messages;
  platform::MessageTarget m_target;
};

inline PK_LoginInfo LoginFor(int port, const char* user = "admin", const char* password = "secret") {
  PK_LoginInfo info{};
  std::strcpy(info.szDeviceAddr, "127.0.0.1");
  info.wDevicePort = static_cast<uint16_t>(port);
  std::strncpy(info.szUserName, user, 15);
  std::strncpy(info.szPassword, password, 15);
  info.nLoginOption = 5;
  return info;
}

// Installs the fake environment for one test (with the null sound output, whose play log `played`
// is) and removes every session at its end.
class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    videorecv::SetEnvForTest(&env);
    platform::SetSoundOutputMaker([log = played] { return platform::MakeNullSoundOutput(log); });
  }
  void TearDown() override {
    PK_Destroy();
    // Deletions a hook began on a connection's own thread finish there.
    platform::DrainJoiner();
    platform::SetSoundOutputMaker({});
    videorecv::SetEnvForTest(nullptr);
  }
  FakeEnv env;
  std::shared_ptr<platform::SoundPlayLog> played = std::make_shared<platform::SoundPlayLog>();
  netdev_test::KlepRecorder recorder;
};

// Waits until pred() holds, polling; false after ms.
template <typename P>
bool WaitUntil(P pred, int ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace videorecv_test
