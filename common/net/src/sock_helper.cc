/*
 * Opens, connects, reads and writes IPv4 sockets under time limits, first as free functions over a
 * bare descriptor, then as CSockHelper, which runs an HTTP exchange over one connection. Its calls
 * go in order: Connect resolves the host, opens the socket and keeps the encoded credentials,
 * SendHttpRequest adds them to the request, and GetHttpResponse collects the reply and parses its
 * status. The descriptor changes hands under m_socketLock, and an optional socket set shared with
 * the owner lets another thread end a wait by shutting the socket down.
 */
#include "common/sock_helper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/base64.h"
#include "platform/datagram.h"
#include "platform/log.h"
#include "platform/resolve.h"
#include "platform/socket_io.h"

namespace {

// Atomic because it can be changed while other threads are in CSockHelper::Connect, which loads it
// for each connection.
std::atomic<unsigned> g_helperConnectLimitMs{kHelperConnectLimitMs};

// What 71 waits of 100 ms for room once allowed a send.
constexpr uint32_t kSendLimitMs = 7100;

// Waits for the events within ms (negative waits for ever). Returns the revents, 0 on time-out,
// -1 on error.
int PollFor(SOCKET s, short events, int ms) {
  const auto deadline = ms < 0 ? platform::Deadline::Never() : platform::Deadline::After(static_cast<uint32_t>(ms));
  short revents = 0;
  const int r = platform::WaitForEvents(s, events, deadline, &revents);
  return r > 0 ? revents : r;
}

// Readable, or at its end or in error (the next receive tells which): as select() reports it.
int WaitReadableMs(SOCKET s, int ms) {
  int r = PollFor(s, POLLIN, ms);
  if (r < 0) {
    NETDEV_LOGD("%s", "select() error:\n");
    return 0;
  }
  if (r == 0) return 0;
  // An event set without any of these three, such as POLLNVAL for a descriptor that is not open,
  // counts as not readable.
  if (!(r & (POLLIN | POLLHUP | POLLERR))) {
    NETDEV_LOGD("%s", "select() error: !FD_ISSET()\n");
    return 0;
  }
  return 1;
}

// A null limit becomes -1, which PollFor takes as waiting for ever; a negative one becomes 0, a
// single look. Microseconds are cut to whole milliseconds (2 s and 500999 us give 2500), and the
// result is capped at the largest int.
int LimitToMs(const timeval* limit) {
  if (!limit) return -1;
  long long ms = static_cast<long long>(limit->tv_sec) * 1000 + limit->tv_usec / 1000;
  if (ms < 0) return 0;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// Lower-cases host and drops a leading "http://".
void NormaliseHost(std::string& host) {
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host.rfind("http://", 0) == 0) host.erase(0, 7);
}

// Dotted IPv4 text as it is, else the first IPv4 address of a name lookup answered within
// kSockLookupLimitMs.
bool ResolveIPv4(const std::string& host, in_addr* addr) {
  const std::optional<in_addr> found = platform::ResolveIPv4(host, kSockLookupLimitMs);
  if (!found) return false;
  *addr = *found;
  return true;
}

// ipOut needs INET_ADDRSTRLEN bytes and stays untouched when the lookup fails, so callers empty it
// first and read an empty text as failure.
void ResolveToText(const std::string& host, char* ipOut) {
  in_addr a{};
  if (ResolveIPv4(host, &a)) ::inet_ntop(AF_INET, &a, ipOut, INET_ADDRSTRLEN);
}

// A refused or unanswered connection is logged with its reason (info): a host's user reads there
// whether the camera refused the port, never answered, or could not be reached.
bool ConnectWithin(SOCKET s, const in_addr& addr, int port, const platform::Deadline& by) {
  const sockaddr_in to = platform::Ipv4Address(addr, static_cast<uint16_t>(port));
  const int error = platform::ConnectWithin(s, to, by);
  if (error == 0) return true;
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &addr, ip, sizeof ip);
  if (error == ETIMEDOUT) NETDEV_LOGI("connect to %s:%d: no answer in time", ip, port);
  else NETDEV_LOGI("connect to %s:%d: %s", ip, port, std::strerror(error));
  return false;
}

bool ConnectWithin(SOCKET s, const in_addr& addr, int port, unsigned limitMs) {
  return ConnectWithin(s, addr, port, platform::Deadline::After(limitMs));
}

void ShutdownAndClose(SOCKET s) {
  platform::ShutdownSocket(s);
  ::close(s);
}

}  // namespace

void SetHelperConnectLimitForTesting(unsigned ms) { g_helperConnectLimitMs = ms ? ms : kHelperConnectLimitMs; }

void SockStartup() {}

void SockResolveHost(const char* host, char* ipOut) {
  if (!ipOut) return;
  ipOut[0] = '\0';
  if (!host) return;
  std::string copy = std::string(host).substr(0, 127);
  NormaliseHost(copy);
  ResolveToText(copy, ipOut);
}

// Type 1 gives a stream socket and 2 a datagram socket. A rcvBufSize of 0 keeps the system's
// buffer size, and failing to set another size does not fail the call.
SOCKET SockCreate(int type, int rcvBufSize) {
  if (type != 1 && type != 2) return INVALID_SOCKET;
  SOCKET s = type == 1 ? platform::OpenStreamSocket() : platform::OpenDatagramSocket();
  if (s < 0) return INVALID_SOCKET;
  if (!platform::SetReuseAddress(s)) {
    NETDEV_LOGD("setsockopt(SO_REUSEADDR) error: %d\n", errno);
    ::close(s);
    return INVALID_SOCKET;
  }
  if (rcvBufSize) platform::SetReceiveBuffer(s, rcvBufSize);
  return s;
}

int SockWaitReadable(SOCKET s, timeval* limit) { return WaitReadableMs(s, LimitToMs(limit)); }

// Leaves the socket open on failure, so that a caller can take it out of its socket sets before
// closing it, as CTalkSwitch::Connect does.
int SockTryConnect(SOCKET s, const char* host, int port) {
  in_addr addr{};
  if (s == INVALID_SOCKET || !host || !ResolveIPv4(host, &addr)) return -1;
  platform::SetSendTimeout(s, kDefaultSockTimeoutMs);
  platform::SetReceiveTimeout(s, kDefaultSockTimeoutMs);
  return ConnectWithin(s, addr, port, kSockConnectLimitMs) ? 1 : -1;
}

// Unlike SockTryConnect, closes the socket on failure. The caller's variable still holds the old
// number then and must not be used or closed again.
int SockConnect(SOCKET s, const char* host, int port) {
  if (SockTryConnect(s, host, port) == 1) return 1;
  if (s != INVALID_SOCKET) ::close(s);
  return -1;
}

// Collects until size bytes are in, the peer closes, or the one deadline for all of it passes. A
// failure before the first byte returns 0, just as a close does; -1 means only an invalid socket.
// A terminator is written only after a time-out or error with some data in, so callers must go by
// the count.
int SockRecv(SOCKET s, char** buffer, int size, unsigned timeoutMs) {
  if (!buffer || !*buffer || size <= 0) return 0;
  if (s == INVALID_SOCKET) return -1;
  const auto deadline = platform::Deadline::After(EffectiveTimeoutMs(timeoutMs));
  char* out = *buffer;
  int count = 0;
  while (count < size) {
    const platform::RecvResult got =
        platform::RecvSome(s, out + count, static_cast<size_t>(size - count), deadline);
    if (got.status == platform::RecvStatus::kClosed) break;
    if (!got.Ok()) {
      if (count > 0) out[count] = '\0';  // count < size here
      break;
    }
    count += static_cast<int>(got.count);
  }
  return count;
}

int SockRecvHttpHeader(SOCKET* s, char* buffer, int size) {
  if (!s || !buffer || size <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
  int count = 0;
  int lead = 0;  // leading CR and LF bytes, not part of the header
  bool ended = false;
  // One limit for the whole header, so a peer that trickles it cannot stretch the wait.
  const auto deadline = platform::Deadline::After(kDefaultSockTimeoutMs);
  while (count < size && !ended) {
    // What has arrived is looked at in place and only the header's bytes are taken, so the body
    // stays queued for the caller's next receive: one call per block, not per byte.
    const platform::RecvResult peeked =
        platform::PeekSome(*s, buffer + count, static_cast<size_t>(size - count), deadline);
    if (!peeked.Ok()) break;
    const int seen = static_cast<int>(peeked.count);
    int take = 0;
    while (take < seen) {
      const char b = buffer[count + take++];
      const int total = count + take;
      // lead equals total - 1 only while every byte so far was a line end, so line ends inside the
      // header are not counted.
      if (lead == total - 1 && (b == '\r' || b == '\n')) {
        ++lead;
        continue;
      }
      // Measured without the leading line ends, so these cannot pass for the blank line that ends
      // a header. For "\nA\n\n", total is 4, lead 1 and h 3, and the last two bytes end it.
      const int h = total - lead;
      const char* end = buffer + total;
      if ((h >= 4 && std::memcmp(end - 4, "\r\n\r\n", 4) == 0) ||
          (h >= 2 && (std::memcmp(end - 2, "\r\r", 2) == 0 || std::memcmp(end - 2, "\n\n", 2) == 0))) {
        ended = true;
        break;
      }
    }
    // The peeked bytes are queued already: taking them does not wait.
    int taken = 0;
    while (taken < take) {
      const platform::RecvResult got = platform::RecvSome(*s, buffer + count + taken,
                                                          static_cast<size_t>(take - taken), platform::Deadline::After(0));
      if (!got.Ok()) break;
      taken += static_cast<int>(got.count);
    }
    count += taken;
    if (taken < take) break;
  }
  // The terminator needs a place, so a full buffer gives up its last byte: size 8 returns at most
  // 7 characters.
  if (count == size) --count;
  buffer[count] = '\0';
  // A buffer of 4 filled with line ends alone has lead 4 but count 3 by now; without this the
  // length moved and returned would go wrong.
  if (lead > count) lead = count;
  std::memmove(buffer, buffer + lead, static_cast<size_t>(count - lead + 1));
  return count - lead;
}

int SockSend(SOCKET s, const char* data, unsigned length) {
  if (s == INVALID_SOCKET || !data) return -1;
  // Length 0 means data is zero-terminated text, so binary data must come with its length.
  if (length == 0) length = static_cast<unsigned>(std::strlen(data));
  const platform::SendResult r = platform::SendAll(s, data, length, platform::Deadline::After(kSendLimitMs));
  return r.Ok() ? static_cast<int>(r.count) : -1;
}

void SockClose(SOCKET* s) {
  if (!s || *s == INVALID_SOCKET) return;
  ShutdownAndClose(*s);
  *s = INVALID_SOCKET;
}

// Returns 0 for whatever is not a status line with exactly three digits: "HTTP/1.1 401
// Unauthorized" gives 401, while "HTTP/1.1 2000" and "HTTP/1.1 20" give 0.
int HttpStatusOfReply(std::string_view reply) {
  constexpr std::string_view kPrefix = "HTTP/";
  if (reply.substr(0, kPrefix.size()) != kPrefix) return 0;
  size_t i = kPrefix.size();
  const size_t versionStart = i;
  while (i < reply.size() && (std::isdigit(static_cast<unsigned char>(reply[i])) || reply[i] == '.')) ++i;
  if (i == versionStart || i >= reply.size() || reply[i] != ' ') return 0;
  ++i;
  if (i + 3 > reply.size()) return 0;
  int status = 0;
  for (size_t k = i; k < i + 3; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(reply[k]))) return 0;
    status = status * 10 + (reply[k] - '0');
  }
  i += 3;
  if (i < reply.size() && reply[i] != ' ' && reply[i] != '\r' && reply[i] != '\n') return 0;
  return status;
}

// ---- CSockHelper ----

CSockHelper::CSockHelper(unsigned short) : m_socket(INVALID_SOCKET), m_connected(0), m_initialised(1) {}

// The set is borrowed: it must outlive the helper, whose destructor still removes its socket from
// it.
CSockHelper::CSockHelper(platform::SocketSet* sockets) : CSockHelper() { m_sockets = sockets; }

CSockHelper::~CSockHelper() { CloseSocket(); }

// Does not close a socket already held, so Connect calls CloseSocket before. m_connected is left
// alone too, and requests are refused until Connect sets it.
void CSockHelper::SetSocket(SOCKET s) {
  std::lock_guard<std::mutex> g(m_socketLock);
  m_socket = s;
}

// Given s, closes that socket and leaves the helper's own alone. Without it, the member is taken
// and cleared under the lock, so of two threads closing at once only one gets the descriptor.
int CSockHelper::CloseSocket(SOCKET* s) {
  SOCKET fd = INVALID_SOCKET;
  if (s) {
    fd = *s;
    *s = INVALID_SOCKET;
  } else {
    std::lock_guard<std::mutex> g(m_socketLock);
    fd = m_socket;
    m_socket = INVALID_SOCKET;
    m_connected = 0;
  }
  if (fd == INVALID_SOCKET) return -1;
  // Out of the set before the descriptor goes, so a shutdown from another thread never reaches a
  // number the system has given to someone else.
  if (m_sockets) m_sockets->Remove(fd);
  platform::ShutdownSocket(fd);
  return ::close(fd);
}

// Shuts down without closing, so the thread using the socket wakes and closes it itself. Under the
// lock the number is still the helper's, because CloseSocket clears m_socket before it closes.
void CSockHelper::Abort() {
  std::lock_guard<std::mutex> g(m_socketLock);
  platform::ShutdownSocket(m_socket);
}

void CSockHelper::GetHostbyName(char* host, char* ipOut) {
  if (!host || !ipOut) return;
  std::string text = host;
  NormaliseHost(text);
  // Callers pass a device's own address member, which its other threads read while they
  // connect: an address that needs no change is not written again.
  if (text != host) std::memcpy(host, text.c_str(), text.size() + 1);
  ipOut[0] = '\0';
  NETDEV_LOGD("%s", "CSockHelper::GetHostbyName   gethostbyname()\n");
  ResolveToText(text, ipOut);
  NETDEV_LOGD("%s", "end CSockHelper::GetHostbyName   gethostbyname()\n");
}

int CSockHelper::Connect(char* host, int port, const char* user, const char* password) {
  return Connect(host, port, user, password, platform::Deadline::Never());
}

int CSockHelper::Connect(char* host, int port, const char* user, const char* password, const platform::Deadline& by) {
  if (!m_initialised) return 0;
  // With both null, the credentials of an earlier Connect stay in use.
  if (user || password) m_credentials = Base64Credentials(user, password);
  CloseSocket();
  char ip[INET_ADDRSTRLEN] = "";
  GetHostbyName(host, ip);
  in_addr addr{};
  if (!ResolveIPv4(ip, &addr)) return 0;
  SOCKET s = platform::OpenStreamSocket();
  if (s < 0) return 0;
  if (m_sockets && !m_sockets->Add(s)) {
    ::close(s);
    return 0;
  }
  // Stored before the connect, so that Abort on another thread can end one that is still waiting.
  SetSocket(s);
  // The earlier limit wins: with a helper limit of 500 ms and 200 ms left in by, the connect gets
  // 200 ms. The host lookup came before and runs under its own limit.
  const platform::Deadline limit = platform::Deadline::After(g_helperConnectLimitMs.load()).Min(by);
  // A connect may succeed just as the owner closes the set, hence the second test.
  if (!ConnectWithin(s, addr, port, limit) || (m_sockets && m_sockets->Closed())) {
    CloseSocket();
    return 0;
  }
  m_peer = std::string(ip) + ":" + std::to_string(port);
  m_connected = 1;
  return 1;
}

// The request comes without its final line end: the authorization line and the blank line are
// added here. 1 means that the whole text was sent.
int CSockHelper::SendHttpRequest(const char* request, int withAuth) {
  if (!m_connected || !request) return 0;
  std::string text = request;
  if (withAuth) text += "\r\nAuthorization: Basic " + m_credentials;
  text += "\r\n\r\n";
  return SockSend(m_socket, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
}

int CSockHelper::GetHttpResponse(unsigned* received, int* status, char* buffer, unsigned size,
                                 int timeoutMs) {
  if (!m_connected) return 0;
  unsigned localReceived = 0;
  int localStatus = 0;
  if (!received) received = &localReceived;
  if (!status) status = &localStatus;
  *received = 0;
  *status = 0;
  if (size == 0 || !buffer) return 0;
  std::memset(buffer, 0, size);
  const int waitMs = timeoutMs > 0 ? timeoutMs : static_cast<int>(kDefaultSockTimeoutMs);
  // The limit is the whole reply's, not a wait between two blocks.
  const auto deadline = platform::Deadline::After(static_cast<uint32_t>(waitMs));
  platform::RecvStatus end = platform::RecvStatus::kData;
  // No length header is read: the reply ends when the peer closes, the buffer is full or the time
  // is up. After a time-out, what has arrived is still parsed.
  while (*received < size) {
    auto got = platform::RecvSome(m_socket, buffer + *received, size - *received, deadline);
    if (got.status == platform::RecvStatus::kFailed) return 0;
    if (!got.Ok()) {
      end = got.status;
      break;
    }
    *received += static_cast<unsigned>(got.count);
  }
  // With size 1000 and 1000 bytes received, the text is cut to 999 for the terminator while
  // *received stays 1000.
  const unsigned textLength = *received < size ? *received : size - 1;
  buffer[textLength] = '\0';
  if (m_sockets && m_sockets->Closed()) return 0;
  *status = HttpStatusOfReply(std::string_view(buffer, textLength));
  if (*received == 0 && end == platform::RecvStatus::kTimedOut)
    NETDEV_LOGI("HTTP %s: no reply within %d ms", m_peer.c_str(), waitMs);
  else if (*received == 0) NETDEV_LOGI("HTTP %s: closed without a reply", m_peer.c_str());
  else if (*status != 200) NETDEV_LOGI("HTTP %s: status %d", m_peer.c_str(), *status);
  return *status == 200 ? 1 : 0;
}

int CSockHelper::WaitForRead(timeval* limit) { return WaitReadableMs(m_socket, LimitToMs(limit)); }

namespace {
// -1 when not connected, else 0 or the errno of the failed call. A limit of 0 changes nothing and
// counts as success.
int SetHelperTimeout(int connected, SOCKET s, int option, int ms) {
  if (!connected) return -1;
  if (!ms) return 0;
  const uint32_t limit = static_cast<uint32_t>(ms);
  const bool set = option == SO_RCVTIMEO ? platform::SetReceiveTimeout(s, limit) : platform::SetSendTimeout(s, limit);
  return set ? 0 : errno;
}
}  // namespace

int CSockHelper::SetRecvTimeout(int ms) { return SetHelperTimeout(m_connected, m_socket, SO_RCVTIMEO, ms); }
int CSockHelper::SetSendTimeout(int ms) { return SetHelperTimeout(m_connected, m_socket, SO_SNDTIMEO, ms); }
