// Fuzz target of the HTTP reply readers: the status of a reply text, and the header and reply
// reads of the socket helpers over a connection that sent the input and closed. Every read stays
// inside its buffer and ends with a NUL inside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/sock_helper.h"
#include "peer_connection.h"

namespace {

// The helper on a connection it did not open itself.
class ReplayHelper : public CSockHelper {
 public:
  explicit ReplayHelper(int fd) {
    SetSocket(fd);
    m_connected = 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const size_t room = 1 + data[0] % 128 * 8;  // the reader's buffer, small or generous
  ++data, --size;
  (void)HttpStatusOfReply(std::string_view(reinterpret_cast<const char*>(data), size));

  std::vector<char> buffer(room + 1, 'Z');
  if (SOCKET s = netdev::fuzz::PeerSent(data, size); s >= 0) {
    const int n = SockRecvHttpHeader(&s, buffer.data(), static_cast<int>(room));
    if (n > static_cast<int>(room) || buffer[room] != 'Z') std::abort();
    if (s >= 0) ::close(s);
  }
  std::fill(buffer.begin(), buffer.end(), 'Z');
  if (SOCKET s = netdev::fuzz::PeerSent(data, size); s >= 0) {
    ReplayHelper helper(s);
    unsigned received = 0;
    int status = -1;
    helper.GetHttpResponse(&received, &status, buffer.data(), static_cast<unsigned>(room), 1000);
    if (received > room || buffer[room] != 'Z' || std::memchr(buffer.data(), 0, room) == nullptr) std::abort();
    helper.CloseSocket();
  }
  return 0;
}
