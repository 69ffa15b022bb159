// A driver that sends on its socket itself: the one call the check must name.
#include <poll.h>
#include <sys/socket.h>

#include <functional>

#include "raw_device.h"

/* A block comment with socket(AF_INET, SOCK_STREAM, 0) and
   ::poll(&p, 1, 0) in it is no call. */
bool RawDevice::Write(int fd, const char* data, size_t size) {
  const auto ignored = std::bind(&RawDevice::Close, this);  // std::bind(...) is not bind()
  Log("send() of %zu bytes; poll(2) waits", size);
  Log(R"(connect(fd, ...) in a raw string)");
  const char open = '(';
  const long limit = 1'000'000;
  m_sock.Send(data, size);
  m_conn->send(data, size);
  text::select(open, limit);
  return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<long>(size);
}
