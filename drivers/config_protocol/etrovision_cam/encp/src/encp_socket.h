// The socket work of the configuration transactions: connect, send and read one CTRL message, each
// within a deadline. Errors are reported with the Winsock numbers the error texts have always
// carried (10060 time-out, 8 out of memory, 0 closed by the peer), other failures with errno.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace encp_detail {

using Clock = std::chrono::steady_clock;

inline constexpr int kWsaNoMemory = 8;
inline constexpr int kWsaMessageSize = 10040;
inline constexpr int kWsaTimedOut = 10060;

struct Message {
  uint32_t command = 0;
  std::vector<uint8_t> payload;  // every byte after the first 20
};

// Connects the (blocking) TCP socket fd within timeoutMs. 0, or the error number.
int Connect(int fd, const sockaddr_in& to, int timeoutMs);
// Sends all bytes within timeoutMs (no SIGPIPE). The count sent, or -1.
int SendAll(int fd, std::span<const uint8_t> bytes, int timeoutMs);
// Reads the next message that begins with "CTRL" (20-byte blocks without it are dropped, up to
// maxDropped of them) before deadline. True, or false with the error number in *error (0 when the
// peer closed first); a message announcing more than the buffer holds shuts the connection down and
// gives kWsaMessageSize.
bool ReadMessage(int fd, Clock::time_point deadline, int maxDropped, Message* out, int* error);
// The configuration result of a receive error: -1 (8), -2 (10060), -3 otherwise.
int ResultOfError(int error);

}  // namespace encp_detail
