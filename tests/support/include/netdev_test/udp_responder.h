// A UDP responder on 127.0.0.1 for search and configuration-protocol fakes: records every datagram
// and answers it with what the test's handler returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace netdev_test {

struct UdpDatagram {
  std::string bytes;
  int fromPort = 0;  // sender's port (the sender is on loopback)
};

class UdpResponder {
 public:
  // The handler runs on the responder's thread; nullopt sends no answer.
  using Handler = std::function<std::optional<std::string>(const UdpDatagram&)>;

  // Any number of answers, sent in order.
  using ReplyList = std::function<std::vector<std::string>(const UdpDatagram&)>;
  struct Options {
    int port = 0;  // 0: ephemeral
    // Bound to 0.0.0.0, so broadcasts reach it: only inside a network namespace the test made.
    bool anyAddress = false;
    // A multicast group (dotted text) the socket joins, e.g. WS-Discovery's 239.255.255.250: only
    // inside a network namespace the test made.
    std::string multicastGroup;
  };

  // Binds 127.0.0.1 at an ephemeral port.
  explicit UdpResponder(Handler handler);
  UdpResponder(ReplyList replies, Options options);
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  int Port() const { return m_port; }
  std::vector<UdpDatagram> Received();
  bool WaitForDatagrams(size_t count, int timeoutMs);

 private:
  void Loop();

  ReplyList m_replies;
  int m_fd = -1;
  int m_wakeFd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<UdpDatagram> m_received;
};

}  // namespace netdev_test
