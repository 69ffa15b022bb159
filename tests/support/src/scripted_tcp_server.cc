/*
 * Listens on the loopback interface and runs the test's script on a separate thread for each
 * accepted connection. The accept loop sleeps in poll on the listening socket and an eventfd;
 * stopping signals the eventfd and joins the loop before the socket is changed or closed. Drop may
 * come from another thread: it shuts the socket down, which wakes the script's blocked calls, and
 * the script's thread closes the descriptor afterwards. m_mutex guards the connections, script
 * threads and accept times, m_stopMutex the stopping steps.
 */
#include "netdev_test/scripted_tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "loopback.h"

namespace netdev_test {

namespace {
using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
}

// poll takes a negative time as no limit, so a deadline already past must give 0 and not the
// negative remainder.
int MsUntil(Clock::time_point deadline, bool forever) {
  if (forever) return -1;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}
}  // namespace

TcpConnection::TcpConnection(int fd, int index) : m_fd(fd), m_index(index) {}

TcpConnection::~TcpConnection() { Close(); }

// Only the first call acts. It shuts down without closing, so the descriptor's number cannot be
// reused while the script still works on it, and the lock keeps Close from closing it between the
// test and the shutdown.
void TcpConnection::Drop() {
  {
    std::lock_guard<std::mutex> g(m_fdLock);
    if (m_dropped.exchange(true)) return;
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  }
  m_dropEvent.Set();
}

void TcpConnection::Close() {
  Drop();
  std::lock_guard<std::mutex> g(m_fdLock);
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// On false, part of the bytes may already have gone out.
bool TcpConnection::Send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (m_dropped) return false;
    ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Adds the result of one recv to m_pending. False covers a drop, a time-out and a close; only the
// close or a failed recv sets m_peerClosed.
bool TcpConnection::ReadMore(Clock::time_point deadline, bool forever) {
  while (true) {
    if (m_dropped) return false;
    pollfd p{m_fd, POLLIN, 0};
    int r = ::poll(&p, 1, MsUntil(deadline, forever));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_peerClosed = true;
      return false;
    }
    m_pending.append(buf, static_cast<size_t>(n));
    return true;
  }
}

// The deadline spans the whole call, not each read. Bytes beyond n stay in m_pending for the next
// call, and after a failure so does everything that arrived.
bool TcpConnection::Receive(size_t n, std::string* out, int timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  while (m_pending.size() < n)
    if (!ReadMore(deadline, timeoutMs == kWaitForever)) return false;
  if (out) *out = m_pending.substr(0, n);
  m_pending.erase(0, n);
  return true;
}

// The result includes the delimiter. The whole buffer is searched after each read, so a delimiter
// split across two reads is found.
bool TcpConnection::ReceiveUntil(std::string_view delimiter, std::string* out, int timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  size_t at;
  while ((at = m_pending.find(delimiter)) == std::string::npos)
    if (!ReadMore(deadline, timeoutMs == kWaitForever)) return false;
  at += delimiter.size();
  if (out) *out = m_pending.substr(0, at);
  m_pending.erase(0, at);
  return true;
}

// Appends to out, where Receive and ReceiveUntil overwrite it. Returns the count, 0 when nothing
// came in time, and -1 once the connection is closed or dropped.
int TcpConnection::ReceiveSome(std::string* out, int timeoutMs) {
  if (m_pending.empty() && !ReadMore(DeadlineAfter(timeoutMs), timeoutMs == kWaitForever)) {
    if (m_dropped) return -1;
    // Time-out or close: a closed peer reads as readable with nothing to take.
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) {
      char c;
      // The peek leaves a byte that has just arrived in place; this call returns 0 and the next
      // one takes it.
      const ssize_t n = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
    }
    return 0;
  }
  const int n = static_cast<int>(m_pending.size());
  out->append(m_pending);
  m_pending.clear();
  return n;
}

// Reads and discards what the peer sends until it closes. Returns false on a time-out or when this
// side dropped the connection.
bool TcpConnection::WaitForPeerClose(int timeoutMs) {
  const auto deadline = DeadlineAfter(timeoutMs);
  while (!m_dropped) {
    pollfd p{m_fd, POLLIN, 0};
    int r = ::poll(&p, 1, MsUntil(deadline, timeoutMs == kWaitForever));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Drop's own shutdown also makes recv return 0, so the flag tells the two ends apart.
    if (n <= 0) return !m_dropped;
  }
  return false;
}

// Only Drop sets this event; a close by the peer does not end the wait. With a time limit it
// serves as a sleep that a drop cuts short.
bool TcpConnection::WaitForDrop(int timeoutMs) {
  return m_dropEvent.Wait(timeoutMs == kWaitForever ? platform::kInfinite : static_cast<uint32_t>(timeoutMs));
}

ScriptedTcpServer::ScriptedTcpServer(Script script) : ScriptedTcpServer(std::move(script), 0) {}

ScriptedTcpServer::ScriptedTcpServer(Script script, int port) : m_script(std::move(script)) {
  m_listenFd = detail::BindIpv4(SOCK_STREAM, INADDR_LOOPBACK, port, &m_port);
  // Without a socket no thread starts, and the destructor finds nothing to join.
  if (m_listenFd < 0) return;
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The accept loop ends first, so DropAll reaches every connection there will be. The threads are
// moved out and joined without the lock, because each script takes m_mutex as it ends.
ScriptedTcpServer::~ScriptedTcpServer() {
  StopListening();
  DropAll();
  std::map<int, std::thread> threads;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    threads.swap(m_scriptThreads);
    m_ended.clear();
  }
  for (auto& [index, t] : threads) t.join();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// Runs at each accept so that finished threads do not pile up. The joins wait until the lock is
// released, since an ending thread may still hold it.
void ScriptedTcpServer::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    for (int index : m_ended) {
      auto it = m_scriptThreads.find(index);
      if (it == m_scriptThreads.end()) continue;
      ended.push_back(std::move(it->second));
      m_scriptThreads.erase(it);
    }
    m_ended.clear();
  }
  // Each has only its last lock release left to run.
  for (auto& t : ended) t.join();
}

size_t ScriptedTcpServer::ScriptThreads() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_scriptThreads.size();
}

void ScriptedTcpServer::AcceptLoop() {
  while (true) {
    pollfd p[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The eventfd is tested before accepting, so a stop wins over a client already waiting.
    if (r < 0 || p[1].revents) return;
    int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    JoinEnded();
    // Held until the thread is in the map, so a script that ends at once cannot list its index in
    // m_ended before the entry exists.
    std::lock_guard<std::mutex> g(m_mutex);
    const int index = m_count.load();
    // Shared by the map, for DropAll, and by the script's thread, so the object outlives its
    // removal from the map.
    auto conn = std::make_shared<TcpConnection>(fd, index);
    m_connections.emplace(index, conn);
    m_acceptTimes.push_back(Clock::now());
    // Counted before the script runs: a client may see the script's bytes and ask for the count.
    ++m_count;
    m_scriptThreads.emplace(index, std::thread([this, conn, index] {
                              if (m_script) m_script(*conn);
                              conn->Close();
                              std::lock_guard<std::mutex> g2(m_mutex);
                              m_connections.erase(index);
                              m_ended.push_back(index);
                            }));
    m_cv.notify_all();
  }
}

// Counts the connections accepted since the start, including those that have ended.
bool ScriptedTcpServer::WaitForConnections(int count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_mutex);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_count.load() >= count; });
}

std::vector<Clock::time_point> ScriptedTcpServer::AcceptTimes() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_acceptTimes;
}

// Entries stay in the map until their scripts end and remove them. New connections are still
// accepted.
void ScriptedTcpServer::DropAll() {
  std::lock_guard<std::mutex> g(m_mutex);
  for (auto& [index, c] : m_connections) c->Drop();
}

void ScriptedTcpServer::StopListening() {
  // A script may stop listening while the server is being destroyed.
  std::lock_guard<std::mutex> g(m_stopMutex);
  if (m_acceptThread.joinable()) {
    detail::SignalEventFd(m_wakeFd);
    m_acceptThread.join();
  }
  // Closed only after the join, because the accept loop polls this descriptor.
  if (m_listenFd >= 0) {
    ::close(m_listenFd);
    m_listenFd = -1;
  }
  for (int fd : m_queueFillers) ::close(fd);
  m_queueFillers.clear();
}

// Keeps the port bound and listening but its queue full, so a new client's connect hangs where
// StopListening would have it refused. Returns true once a connect is seen to hang.
bool ScriptedTcpServer::StopAnswering() {
  std::lock_guard<std::mutex> g(m_stopMutex);
  if (m_acceptThread.joinable()) {
    detail::SignalEventFd(m_wakeFd);
    m_acceptThread.join();
  }
  if (m_listenFd < 0) return false;
  if (!m_queueFillers.empty()) return true;
  // A queue of one: the first connect of its own fills it, the next one's SYN goes unanswered.
  if (::listen(m_listenFd, 0) != 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(m_port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The queue may hold more than was asked for, so it is filled by trial, with up to eight
  // connects.
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, so that connect returns at once and the poll below can time the handshake.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Kept open to hold its place in the queue until StopListening closes it.
    m_queueFillers.push_back(fd);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 200) == 0) return true;  // still waiting for its SYN's answer: the queue is full
  }
  return false;
}

// The wait keeps the connection open after the bytes, since returning from a script closes it.
ScriptedTcpServer::Script SendThenHold(std::string bytes) {
  return [bytes = std::move(bytes)](TcpConnection& c) {
    c.Send(bytes);
    c.WaitForDrop();
  };
}

// Reads only to the blank line, then replies and returns, which closes the connection. If the
// request's head does not arrive complete, nothing is sent.
ScriptedTcpServer::Script AnswerHttpOnce(std::string reply) {
  return [reply = std::move(reply)](TcpConnection& c) {
    if (c.ReceiveUntil("\r\n\r\n", nullptr)) c.Send(reply);
  };
}

}  // namespace netdev_test
