// A fake WS-Discovery responder for network-namespace tests: listens on 0.0.0.0:3702 joined to
// 239.255.255.250, records every Probe and answers each with the test's datagrams, each sent from
// a source address of its own (127.0.0.x inside the namespace's lo).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace netdev_test {

struct WsDiscoveryAnswer {
  std::string from = "127.0.0.1";  // source address of the answer
  // The datagram for a probe (its text given); "" sends nothing.
  std::function<std::string(const std::string& probe)> reply;
};

class FakeWsDiscovery {
 public:
  explicit FakeWsDiscovery(std::vector<WsDiscoveryAnswer> answers);
  ~FakeWsDiscovery();
  FakeWsDiscovery(const FakeWsDiscovery&) = delete;
  FakeWsDiscovery& operator=(const FakeWsDiscovery&) = delete;

  bool Listening() const { return m_fd >= 0; }
  std::vector<std::string> Probes();
  bool WaitForProbes(size_t count, int timeoutMs);

  // A ProbeMatches envelope answering the probe (its MessageID as RelatesTo) with these XAddrs and
  // Scopes texts.
  static std::string ProbeMatches(const std::string& probe, const std::string& xaddrs, const std::string& scopes);

 private:
  void Loop();

  std::vector<WsDiscoveryAnswer> m_answers;
  std::vector<int> m_senders;
  int m_fd = -1;
  int m_wakeFd = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_probes;
};

}  // namespace netdev_test
