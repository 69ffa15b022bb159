// A helper program played by the test itself: a UDP socket on 127.0.0.1:6037 that records what
// the driver sends and answers as the test says. Only inside a network namespace of the test's
// own, where the fixed port is free.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <vector>

#include "gss_message.h"
#include "platform/udp_loopback.h"

namespace starvedia::testing {

using Bytes = std::vector<uint8_t>;

using platform::LoopbackAddress;

// A UDP socket bound to 127.0.0.1:port (0 for any free port).
class UdpPeer {
 public:
  explicit UdpPeer(uint16_t port = 0) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(port);
    m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~UdpPeer() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  bool Bound() const { return m_bound; }

  struct Datagram {
    Bytes bytes;
    sockaddr_in from;
  };
  // The next datagram within timeoutMs.
  std::optional<Datagram> Receive(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    Datagram d{Bytes(65536), {}};
    socklen_t length = sizeof d.from;
    const ssize_t n = ::recvfrom(m_fd, d.bytes.data(), d.bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&d.from), &length);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<size_t>(n));
    return d;
  }
  // The next datagram that is a message of the given type, passing over others.
  std::optional<Datagram> ReceiveType(uint8_t type, int timeoutMs) {
    while (auto d = Receive(timeoutMs)) {
      if (d->bytes.size() > 5 && d->bytes[5] == type) return d;
    }
    return std::nullopt;
  }
  void SendTo(const sockaddr_in& to, const Bytes& bytes) {
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void SendTo(uint16_t port, const Bytes& bytes) { SendTo(LoopbackAddress(port), bytes); }

 private:
  int m_fd = -1;
  bool m_bound = false;
};

// Answers requests by type from a thread of its own and records every datagram it got. Each
// Answer() call gives the datagrams sent back to one request of that type, in order.
class ScriptedHelper {
 public:
  explicit ScriptedHelper(UdpPeer& socket) : m_socket(socket), m_thread([this] { Run(); }) {}
  ~ScriptedHelper() {
    m_stop = true;
    m_thread.join();
  }
  void Answer(uint8_t type, std::vector<Bytes> answers) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_answers[type].push_back(std::move(answers));
  }
  // The first recorded request of the type within timeoutMs.
  std::optional<Bytes> WaitForRequest(uint8_t type, int timeoutMs) {
    std::unique_lock<std::mutex> g(m_mutex);
    std::optional<Bytes> found;
    m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
      for (const Bytes& r : m_requests)
        if (r.size() > 5 && r[5] == type) return (found = r).has_value();
      return false;
    });
    return found;
  }

 private:
  void Run() {
    while (!m_stop) {
      auto d = m_socket.Receive(20);
      if (!d) continue;
      std::vector<Bytes> replies;
      {
        std::lock_guard<std::mutex> g(m_mutex);
        m_requests.push_back(d->bytes);
        if (d->bytes.size() > 5) {
          auto& queue = m_answers[d->bytes[5]];
          if (!queue.empty()) {
            replies = std::move(queue.front());
            queue.pop_front();
          }
        }
      }
      m_cv.notify_all();
      for (const Bytes& r : replies) m_socket.SendTo(d->from, r);
    }
  }

  UdpPeer& m_socket;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<uint8_t, std::deque<std::vector<Bytes>>> m_answers;
  std::vector<Bytes> m_requests;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A message of the given type with the items (tag, length, value bytes already encoded) and the
// end mark.
inline Bytes Message(uint8_t type, Bytes items) {
  CGssMessage m;
  m.BeginMessage(type);
  for (size_t pos = 0; pos + 1 < items.size();) {
    const uint8_t tag = items[pos];
    const uint8_t length = items[pos + 1];
    m.AddItem(tag, length, items.data() + pos + 2);
    pos += 2 + length;
  }
  m.FinishMessage();
  const auto b = m.Bytes();
  return Bytes(b.begin(), b.end());
}

inline Bytes TextItem(uint8_t tag, const std::string& text) {
  Bytes b = {tag, static_cast<uint8_t>(text.size() + 1)};
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  return b;
}

}  // namespace starvedia::testing
