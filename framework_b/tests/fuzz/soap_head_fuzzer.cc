// Fuzz target: the reply head scan, the declaration search and the body read over one input that
// a peer sent and then closed.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework_b/soap_exchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int sndbuf = 1 << 18;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  fwb::BlockReader reader(fds[1], platform::Deadline::After(1000));
  int status = 0;
  const long long length = fwb::ReadHttpHeader(reader, &status);
  if (length > 5 && length <= (1 << 20) && fwb::ReadUntilMarker(reader, "<?xml")) {
    std::string body;
    reader.Take(static_cast<size_t>(length) - 5, &body, 100);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
