/*
 * Sends one ICMP echo request to an IPv4 address and waits for the matching reply within a time
 * limit. PingCamera and LoadIcmpLibrary go through CurrentIcmpEcho, which picks the installed
 * replacement or else the system object, so both act on the same implementation. The system object
 * opens a fresh socket per call and keeps no state between calls beyond the shared sequence
 * counter. The packet building, checksum and reply matching are free functions that need no
 * socket.
 */
#include "icmp_ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Not owned: an installed object has to outlive every call that may still be using it.
std::atomic<IIcmpEcho*> g_echo{nullptr};
// Shared by all threads, so concurrent pings get different sequence numbers; it wraps from 65535
// to 0.
std::atomic<uint16_t> g_sequence{0};

class SocketIcmpEcho final : public IIcmpEcho {
 public:
  bool Available() override {
    int raw = 0;
    const int s = Open(&raw);
    if (s < 0) return false;
    close(s);
    return true;
  }

  bool Echo(const char* address, std::span<const uint8_t> payload, uint32_t timeoutMs) override {
    in_addr ip{};
    if (!address || inet_pton(AF_INET, address, &ip) != 1) return false;
    int raw = 0;
    const int s = Open(&raw);
    if (s < 0) return false;
    const uint16_t id = static_cast<uint16_t>(getpid());
    const uint16_t sequence = ++g_sequence;
    uint8_t request[1024];
    // The buffer takes at most 1016 payload bytes after the 8-byte header; a longer payload gives
    // length 0, so nothing is sent and the result is false.
    const size_t length = BuildEchoRequest(id, sequence, payload, request, sizeof request);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = ip;
    bool answered = false;
    if (length && sendto(s, request, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                      static_cast<ssize_t>(length)) {
      using Clock = std::chrono::steady_clock;
      // The deadline is fixed once, so unrelated packets arriving in between cannot extend the
      // wait.
      const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      uint8_t reply[1024];
      while (!answered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
          if (errno == EINTR) continue;
          break;
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(s, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Packets from other hosts are skipped and the wait goes on with the time left.
        if (n <= 0 || from.sin_addr.s_addr != ip.s_addr) continue;
        std::span<const uint8_t> message(reply, static_cast<size_t>(n));
        if (raw) {
          // A raw IPv4 socket delivers the IP header too. Its low nibble counts 32-bit words: 0x45
          // gives 5 * 4 = 20 bytes to strip.
          const size_t headerLength = static_cast<size_t>(reply[0] & 0x0F) * 4;
          if (headerLength < 20 || headerLength > message.size()) continue;
          message = message.subspan(headerLength);
        }
        // The kernel sets the id of a datagram socket's requests itself.
        answered = IsEchoReply(message, id, sequence, raw != 0);
      }
    }
    close(s);
    return answered;
  }

 private:
  static int Open(int* raw) {
    // The datagram kind is tried first because it can work without root rights; raw is the
    // fallback.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    *raw = 0;
    if (s < 0) {
      s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
      *raw = 1;
    }
    return s;
  }
};

}  // namespace

IIcmpEcho& SystemIcmpEcho() {
  // Never deleted, so threads still running at process exit can keep using it.
  static SocketIcmpEcho* echo = new SocketIcmpEcho;
  return *echo;
}

void SetIcmpEcho(IIcmpEcho* echo) { g_echo = echo; }

IIcmpEcho& CurrentIcmpEcho() {
  IIcmpEcho* e = g_echo.load();
  return e ? *e : SystemIcmpEcho();
}

int LoadIcmpLibrary() { return CurrentIcmpEcho().Available() ? 0 : -1; }

int PingCamera(const char* address, bool pingOn, uint32_t timeoutMs) {
  if (!pingOn) return 0;
  static constexpr uint8_t kPayload[] = {'d', 'o', 'r', 'n', 0};
  return CurrentIcmpEcho().Echo(address, kPayload, timeoutMs) ? 0 : -5;
}

uint16_t IcmpChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  size_t i = 0;
  // Bytes pair up high byte first, whatever the host order. The header 08 00 00 00 alone sums to
  // 0x0800 and yields 0xF7FF.
  for (; i + 1 < bytes.size(); i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  // An odd last byte counts as the high half of a word padded with zero, as with the 13-byte
  // "dorn" request.
  if (i < bytes.size()) sum += static_cast<uint32_t>(bytes[i] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

size_t BuildEchoRequest(uint16_t id, uint16_t sequence, std::span<const uint8_t> payload, uint8_t* out,
                        size_t room) {
  const size_t length = 8 + payload.size();
  if (!out || length > room) return 0;
  out[0] = 8;
  out[1] = 0;
  // The checksum covers its own field, which must be zero while the sum is taken.
  out[2] = out[3] = 0;
  out[4] = static_cast<uint8_t>(id >> 8);
  out[5] = static_cast<uint8_t>(id);
  out[6] = static_cast<uint8_t>(sequence >> 8);
  out[7] = static_cast<uint8_t>(sequence);
  if (!payload.empty()) std::memcpy(out + 8, payload.data(), payload.size());
  const uint16_t sum = IcmpChecksum(std::span<const uint8_t>(out, length));
  out[2] = static_cast<uint8_t>(sum >> 8);
  out[3] = static_cast<uint8_t>(sum);
  return length;
}

bool IsEchoReply(std::span<const uint8_t> m, uint16_t id, uint16_t sequence, bool checkId) {
  if (m.size() < 8 || m[0] != 0 || m[1] != 0) return false;
  if (checkId && static_cast<uint16_t>(m[4] << 8 | m[5]) != id) return false;
  return static_cast<uint16_t>(m[6] << 8 | m[7]) == sequence;
}
