// starvedia_cam's row of the lifetime suite: the stand-in helper program, which the driver starts
// itself on its fixed port (free in the program's network namespace).
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "netdev_lifetime/lifetime_suite.h"
#include "platform/udp_loopback.h"

namespace netdev_lifetime {

// The stand-in helper program, which the driver starts itself; its stream ends when it is held.
class StarVediaHelper : public FakeCamera {
 public:
  explicit StarVediaHelper(const std::string& folder)
      : m_log(folder + "helper.log"), m_fault(folder + "helper.fault") {
    ::setenv("STARVEDIA_HELPER_TS",
             (std::string(NETDEV_SOURCE_DIR) +
              "/common/drivers/starvedia_cam/tests/testdata/testsrc_352x288_mpeg4_mp2.ts")
                 .c_str(),
             1);
    ::setenv("STARVEDIA_HELPER_LOG", m_log.c_str(), 1);
    ::setenv("STARVEDIA_HELPER_FAULT", m_fault.c_str(), 1);
  }
  ~StarVediaHelper() override {
    Resume();
    platform::CloseFd(m_silent);
  }
  // Before a Connect, a silent helper holds the helper's port (so the one the driver starts ends
  // at once): it takes the requests and answers none, whatever the mode.
  int TurnBeforeConnect(HostileProxy::Mode) override {
    m_silent = platform::UdpBindLoopback(kHelperPort);
    EXPECT_GE(m_silent, 0);
    return Port();
  }
  bool WaitUntilConnectMeetsHostile(int timeoutMs) override {
    return m_silent >= 0 && platform::WaitReadableOrWoken(m_silent, -1, static_cast<uint32_t>(timeoutMs)) == 1;
  }
  // Called from the host's status callback too, on the driver's thread.
  void Resume() override {
    const pid_t held = m_held.exchange(-1);
    if (held > 0) ::kill(held, SIGCONT);
  }
  int Port() override { return 80; }
  // The helper speaks datagrams on loopback: held, it is silent whatever the mode.
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode) override { EndStream(); }
  bool WaitUntilHostile(int) override {
    // Nothing tells when the driver is waiting on the held helper; a moment suffices for it to
    // be inside a wait of its stream or of an exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return m_held > 0;
  }
  // The helper's streams go wrong in the helper: its datagrams trickle, stop, or carry a video
  // unit without end. A picture too big to take has no MPEG-4 form: the video object layer gives
  // width and height in 13 bits, below the largest size the host takes.
  bool PlayFault(StreamFault fault) override {
    const char* word = fault == StreamFault::kTrickle       ? "trickle"
                       : fault == StreamFault::kStall       ? "stall"
                       : fault == StreamFault::kEndlessBody ? "endless"
                                                            : nullptr;
    if (!word) return false;
    std::ofstream(m_fault, std::ios::trunc) << word << '\n';
    return true;
  }
  void Behave() override { std::ofstream(m_fault, std::ios::trunc); }
  void EndStream() override {
    std::ifstream in(m_log);
    pid_t held = -1;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("pid ", 0) == 0) held = std::atoi(line.c_str() + 4);
    if (held > 0) ::kill(held, SIGSTOP);
    m_held = held;
  }

 private:
  static constexpr uint16_t kHelperPort = 6037;
  std::string m_log;
  std::string m_fault;
  std::atomic<pid_t> m_held{-1};
  int m_silent = -1;
};

inline DriverCase StarVediaCase() {
  DriverCase c{"starvedia",
               "starvedia_cam.so",
               "",
               "",
               nullptr,
               CODEC_MPEG4,
               [](const std::string& folder) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<StarVediaHelper>(folder);
               }};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; image
  // adjustment: SetVideoProcAmp (E_NOTIMPL).
  c.failingHostCalls = NoDigitalIo({"SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
