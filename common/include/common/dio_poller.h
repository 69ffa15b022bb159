// The digital-I/O polling of the drivers that read their camera's inputs and relays by requests of
// their own: one thread per device, started with the stream and stopped by Disconnect, that copies
// every state into the host's settings file once a second. The connection settings the thread
// reads are written by host threads, so they are kept here under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "devbase/netdev_interfaces.h"
#include "devbase/retry_pace.h"
#include "platform/socket_set.h"
#include "platform/thread.h"

namespace netdev {

class CDioPoller {
 public:
  struct Settings {
    std::string address, user, password;
    int port = 80;
  };
  // name ("DigitalInput" or "DigitalOutput"), port index, state.
  using WriteFn = std::function<void(const char* name, int index, int state)>;

  ~CDioPoller() { Stop(); }

  void SetSettings(Settings s) {
    std::lock_guard<std::mutex> g(m_lock);
    m_settings = std::move(s);
  }
  Settings GetSettings() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_settings;
  }

  // Starts the thread unless it runs; false when it runs already or could not start. A round
  // whose reads failed books its connections with pace, the device's (CNetDevice::RetryPace), and
  // the next round waits for the device's turn besides the pause; without one only the pause.
  bool Start(IQVNetDevDioCtrl* dio, WriteFn write, CRetryPace* pace = nullptr);
  // Clears the running flag, shuts every request of the device down and joins the thread.
  void Stop();
  bool Running() const { return m_running.load() != 0; }

  // Requests register their connections here, so Stop can wake the one in flight.
  platform::SocketSet* Sockets() { return &m_sockets; }
  // One request of the cameras' I/O pages on a connection of its own to the settings' address:
  // requestLine ("GET /<page> HTTP/1.1") with Basic authorization of the settings' login, the
  // reply (4096 bytes, 2000 ms) into *reply. S_OK for a reply holding " 200 "; E_FAIL when no
  // connection, no send or no reply.
  HRESULT Request(const char* requestLine, std::string* reply);
  // Pause between rounds (1000 ms; tests set less).
  void SetIntervalMs(uint32_t ms) { m_intervalMs = ms; }
  // The reply wait of Request (2000 ms); tests set it far beyond any scheduler delay, so a request
  // that Stop cuts cannot pass for one that ran out its wait.
  void SetReplyWaitMs(uint32_t ms) { m_replyWaitMs = ms; }

 private:
  void Run(IQVNetDevDioCtrl* dio, const WriteFn& write, CRetryPace* pace);

  mutable std::mutex m_lock;
  Settings m_settings;
  std::atomic<int> m_running{0};
  std::atomic<uint32_t> m_intervalMs{1000};
  std::atomic<uint32_t> m_replyWaitMs{2000};
  platform::WorkerThread m_thread;
  platform::SocketSet m_sockets;
};

}  // namespace netdev
