// A fake WS-Discovery responder for network-namespace tests: listens on 0.0.0.0:3702 joined to
// 239.255.255.250, records every Probe and answers each with the test's datagrams, each sent from
// a source address of its own (127.0.0.x inside the namespace's lo, or a link's address).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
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
  // With an interface address, the group is joined on that interface alone and only probes that
  // arrive there are seen (a device on one of the machine's networks); else on the interface of
  // the multicast route, and probes of every interface are seen.
  explicit FakeWsDiscovery(std::vector<WsDiscoveryAnswer> answers, const std::string& interfaceAddress = "");
  ~FakeWsDiscovery();
  FakeWsDiscovery(const FakeWsDiscovery&) = delete;
  FakeWsDiscovery& operator=(const FakeWsDiscovery&) = delete;

  // A device on the network of the interface with this address: it sees only the probes that
  // arrive there and answers each, from that address, with a ProbeMatches whose XAddrs names the
  // address at port.
  static std::unique_ptr<FakeWsDiscovery> DeviceOn(const std::string& address, int port, const std::string& scopes = "");

  // One DeviceOn each link of a namespace made by run_in_netns.sh --links, at port 80; empty when
  // one of them could not listen.
  static std::vector<std::unique_ptr<FakeWsDiscovery>> DevicesOnNetnsLinks();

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
