/*
 * Binds one UDP socket to the discovery port, joins the group, then lets a sender thread put out
 * the request while a receiver thread parses what arrives until the deadline. Parsed answers pass
 * through AddAnswer, which settles the address and drops repeats. The receiver thread alone writes
 * the list and the caller reads it after both joins, so it needs no lock.
 */
#include "apexx_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <thread>

#include "platform/datagram.h"
#include "platform/log.h"

namespace apexx {

void AddAnswer(const Answer& answer, const std::string& sender, std::vector<Answer>* devices) {
  Answer a = answer;
  // No sender address (a datagram of this machine sent before it had one) leaves the answer's own.
  if (!sender.empty() && sender != "0.0.0.0" && a.address != sender) {
    NETDEV_LOGD("apexx: answer claims %s, sent from %s", a.address.c_str(), sender.c_str());
    a.address = sender;
  }
  for (const Answer& d : *devices)
    if (d.address == a.address && d.port == a.port) return;
  devices->push_back(std::move(a));
}

std::vector<Answer> Discover(uint32_t runMs) {
  std::vector<Answer> devices;
  platform::DatagramSocket s;
  in_addr group{};
  inet_pton(AF_INET, kDiscoveryGroup, &group);
  if (!s.Open() || !s.Bind(in_addr{htonl(INADDR_ANY)}, kDiscoveryPort, true) || !s.SetMulticastTtl(8) ||
      !s.SetMulticastLoop(false) || !s.JoinMulticastGroup(group, in_addr{htonl(INADDR_ANY)})) {
    NETDEV_LOGW("apexx: discovery socket not ready");
    return devices;
  }
  const auto deadline = platform::Deadline::After(runMs);
  std::thread sender([&] {
    const sockaddr_in to = platform::Ipv4Address(group, kDiscoveryPort);
    if (!s.SendTo(to, kPingRequest.data(), kPingRequest.size())) NETDEV_LOGW("apexx: discovery request not sent");
  });
  std::thread receiver([&] {
    char buf[1025];
    for (;;) {
      const platform::Datagram got = s.ReceiveFrom(buf, 1024, deadline);
      if (got.status == platform::RecvStatus::kTimedOut || got.status == platform::RecvStatus::kClosed) break;
      if (!got.Ok()) {
        // A failed receive before the time is up (an ICMP error, say) is passed over.
        if (deadline.Passed()) break;
        // The pause keeps a receive that fails again at once from spinning until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (got.count == 0) continue;
      auto answer = ParseDiscoveryAnswer(std::string_view(buf, got.count));
      // Other traffic on the group ends here, as it lacks the address or the port.
      if (!answer) continue;
      char from[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &got.from.sin_addr, from, sizeof from);
      AddAnswer(*answer, from, &devices);
    }
  });
  sender.join();
  receiver.join();
  return devices;
}

}  // namespace apexx
