// Stand-in for the camera streaming library: the connection object and the transfer session speak
// the line protocol of tstch6.h to the camera's port, so tests can make it connect, refuse, lose
// the link, fail PTZ commands and send chosen NAL units and audio packets.
#include "tstch6/tstch6.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The sockets of one object's exchanges, so Disconnect (on any thread) can shut them down.
class CutSet {
 public:
  // Open registers the socket before it connects, so a cut can end the connect, the login and
  // every later wait on this link.
  bool Add(int fd) {
    std::lock_guard<std::mutex> g(m_lock);
    m_fds.insert(fd);
    return true;
  }
  // Must run before the descriptor is closed: the system may give the same number to another
  // socket at once, and ShutdownAll would then cut a stranger.
  void Remove(int fd) {
    std::lock_guard<std::mutex> g(m_lock);
    m_fds.erase(fd);
  }
  // Shuts the sockets down but leaves them open, since each Link owns its descriptor. A thread
  // that waits in poll wakes, its recv returns 0, and it closes the link itself.
  void ShutdownAll() {
    std::lock_guard<std::mutex> g(m_lock);
    for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex m_lock;
  std::set<int> m_fds;
};

// One TCP link to the camera with an overall deadline for each exchange.
class Link {
 public:
  // The set is borrowed and must outlive the link, because the destructor still calls Remove on
  // it.
  explicit Link(CutSet* cut) : m_cut(cut) {}
  ~Link() { Close(); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // cancelled is asked once the socket can be cut: a cut that came before it fails the open.
  bool Open(const char* address, int port, Clock::time_point deadline, const std::function<bool()>& cancelled) {
    Close();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    // The range is tested because the cast to 16 bits would turn port 70000 into 4464. inet_pton
    // takes numeric IPv4 addresses only, so a host name fails here.
    if (port <= 0 || port > 65535 || ::inet_pton(AF_INET, address, &sa.sin_addr) != 1) return false;
    // Non-blocking, so connect, send and recv return at once and all waiting happens in Wait,
    // under the deadline.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    {
      std::lock_guard<std::mutex> g(m_fdLock);
      m_fd = fd;
    }
    m_cut->Add(fd);
    // Asked only after Add. A cut that came before Add found no socket to shut down, but its mark
    // was already set and is seen here.
    if (cancelled()) return Fail();
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      if (errno != EINPROGRESS || !Wait(POLLOUT, deadline)) return Fail();
      int err = 0;
      socklen_t len = sizeof err;
      // A socket also becomes writable when the connect was refused, so SO_ERROR has to tell
      // success from failure.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Fail();
    }
    return true;
  }
  bool IsOpen() const { return m_fd >= 0; }
  // Takes the descriptor out under the lock and leaves -1, so a second call finds nothing to do
  // and the number is closed once.
  void Close() {
    int fd;
    {
      std::lock_guard<std::mutex> g(m_fdLock);
      fd = m_fd;
      m_fd = -1;
    }
    if (fd < 0) return;
    m_cut->Remove(fd);
    ::close(fd);
    // Bytes left from the old link must not be read as the first answer on the next one.
    m_pending.clear();
  }
  // Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a dropped peer an error
  // return; without it SIGPIPE could end the whole process. The deadline is looked at only when
  // the socket cannot take more.
  bool SendAll(const std::string& bytes, Clock::time_point deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR) && Wait(POLLOUT, deadline)) continue;
      return Fail();
    }
    return true;
  }
  // One line without its end; false on time-out, close, or a line longer than 4096 bytes.
  bool ReadLine(std::string* line, Clock::time_point deadline) {
    for (;;) {
      // Bytes behind the line end stay in m_pending for the next read. A session relies on this:
      // records that arrive together with the "OK" line are still there for ReadExact.
      const size_t end = m_pending.find('\n');
      if (end != std::string::npos) {
        line->assign(m_pending, 0, end);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        m_pending.erase(0, end + 1);
        return true;
      }
      // Tested only while no line end has arrived. Fill adds up to 16384 bytes at a time, so an
      // endless line is given up at 4096 + 16384 = 20480 bytes at the latest.
      if (m_pending.size() > 4096 || !Fill(deadline)) return Fail();
    }
  }
  // Takes n bytes from the front of m_pending and reads on only while fewer are there; n = 0 gives
  // an empty string without touching the socket.
  bool ReadExact(size_t n, std::string* out, Clock::time_point deadline) {
    while (m_pending.size() < n)
      if (!Fill(deadline)) return Fail();
    out->assign(m_pending, 0, n);
    m_pending.erase(0, n);
    return true;
  }

 private:
  // The time left is worked out anew on each turn, so interrupted or empty polls do not stretch
  // the deadline. Less than a millisecond left counts as expired.
  bool Wait(short events, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{m_fd, events, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) continue;
      // An error or hang-up counts as ready, so the caller's next send, recv or getsockopt finds
      // out what happened.
      return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
  }
  // Tries recv first and waits only when nothing is there. A return of 0 means that the peer
  // closed or that a cut shut the socket down; both fail the read.
  bool Fill(Clock::time_point deadline) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        m_pending.append(buffer, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if ((errno == EAGAIN || errno == EINTR) && Wait(POLLIN, deadline)) continue;
      return false;
    }
  }
  // Every failed exchange closes the link, so the late answer to a timed-out request cannot be
  // taken for the answer to the next one.
  bool Fail() {
    Close();
    return false;
  }

  CutSet* m_cut;
  std::mutex m_fdLock;
  int m_fd = -1;
  std::string m_pending;
};

// Stops at the first zero byte or at the field's size. "admin" becomes "61646d696e", so blanks or
// line ends in a name cannot split the request line, and an empty field becomes "-" to keep its
// place in it.
std::string Hex(const char* text, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size && text[i]; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// Bounded by the array's size, for a field filled to its last byte has no terminator.
std::string Text(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

// Zero or a negative time means 7000 ms.
Clock::time_point After(int ms) { return Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 7000); }

const Tstch6SessionOps* SessionOps();

// In state 2 the login has succeeded and Ask sends requests; in state 0 Ask refuses them. Connect,
// Ask and LoseLink hold m_exchange, so each answer belongs to the request just sent.
class Connection final : public _DVSCONN {
 public:
  // Session is local to this file; callers outside reach it through this table.
  Connection() { sessionOps = SessionOps(); }
  ~Connection() override { Disconnect(); }

  int32_t Connect(int32_t) override {
    std::lock_guard<std::mutex> g(m_exchange);
    // Read at the start, so a Disconnect from here on makes the comparison in Open differ, while
    // an earlier one does not spoil this login.
    const uint64_t epoch = m_epoch;
    state = 0;
    // One deadline for connecting, sending and the reply together, not one for each step.
    const auto deadline = After(connectTimeoutMs);
    std::string reply;
    if (!m_link.Open(Text(address, sizeof address).c_str(), port, deadline, [&] { return m_epoch != epoch; }) ||
        !m_link.SendAll("LOGIN " + Hex(userName, sizeof userName) + " " + Hex(password, sizeof password) + "\n",
                        deadline) ||
        !m_link.ReadLine(&reply, deadline) || reply != "OK") {
      // A refused login has read its line successfully and left the link open, so it is closed
      // here. After other failures this does nothing.
      m_link.Close();
      return -1;
    }
    state = 2;
    return 0;
  }
  // Never waits for an exchange of another thread: that one fails on the cut and closes the link
  // itself; a connect that had not reached its socket yet sees the new epoch.
  int32_t Disconnect() override {
    // Raised before the shutdown. In the other order a Connect could add its socket after the
    // shutdown and still see the old epoch, and the cut would be missed.
    ++m_epoch;
    m_cut.ShutdownAll();
    std::unique_lock<std::mutex> g(m_exchange, std::try_to_lock);
    if (g.owns_lock()) m_link.Close();
    state = 0;
    return 0;
  }
  // Returns 10 when the link is lost or was never logged in, -1 for any other refusal, which keeps
  // the link. info may be null.
  int32_t CTPGetAChnInfo(int32_t channel, _tagACHNINFO* info) override {
    std::string reply;
    if (!Ask("CHN " + std::to_string(channel), &reply) || reply == "LOST") {
      // Ask has released m_exchange by now; LoseLink takes it again, and the mutex is not
      // recursive.
      LoseLink();
      return 10;
    }
    if (reply != "OK") return -1;
    if (info) {
      info->channel = channel;
      info->state = 1;
    }
    return 0;
  }
  int32_t CTPGetDeviceInfo(_tagDeviceInfo* info) override {
    std::string reply;
    if (!info || !Ask("INFO", &reply) || reply.rfind("INFO ", 0) != 0) return -1;
    std::memset(info, 0, sizeof *info);
    // Skips the five characters of "INFO ", so "INFO 3" gives 3.
    info->streamValue = static_cast<int32_t>(std::strtol(reply.c_str() + 5, nullptr, 10));
    return 0;
  }
  // Returns 0 for "OK", 1 when the camera answers anything else and the link stays up, and -1 when
  // the exchange fails and the link is dropped.
  int32_t CTPPTZCommand(int32_t channel, int32_t command, int32_t value1, int32_t value2) override {
    std::string reply;
    char request[96];
    std::snprintf(request, sizeof request, "PTZ %d %d %d %d", channel, command, value1, value2);
    if (!Ask(request, &reply)) {
      LoseLink();
      return -1;
    }
    return reply == "OK" ? 0 : 1;
  }

 private:
  bool Ask(const std::string& request, std::string* reply) {
    std::lock_guard<std::mutex> g(m_exchange);
    if (state != 2 || !m_link.IsOpen()) return false;
    const auto deadline = After(connectTimeoutMs);
    return m_link.SendAll(request + "\n", deadline) && m_link.ReadLine(reply, deadline);
  }
  void LoseLink() {
    std::lock_guard<std::mutex> g(m_exchange);
    m_link.Close();
    state = 0;
  }

  // Declared before m_link so that it is destroyed after it; the link's destructor still removes
  // its socket here.
  CutSet m_cut;
  std::atomic<uint64_t> m_epoch{0};  // counts the cuts
  std::mutex m_exchange;  // one exchange at a time on the link
  Link m_link{&m_cut};
};

// The library's half of a session: its thread connects a link of its own and hands each record
// to the owner.
class Session {
 public:
  // Copies the address and the encoded login, so the session's thread does not read the
  // connection's fields.
  Session(CTransferSession* owner, _DVSCONN* connection, int32_t port)
      : m_owner(owner),
        m_address(Text(connection->address, sizeof connection->address)),
        m_user(Hex(connection->userName, sizeof connection->userName)),
        m_password(Hex(connection->password, sizeof connection->password)),
        m_port(port),
        m_timeoutMs(connection->connectTimeoutMs) {}
  ~Session() { Stop(); }

  // Read once for each start, when Receive builds the MEDIA line; a later change waits for the
  // next start.
  int32_t SetTransport(int32_t type) {
    m_transport = type;
    return 0;
  }
  int32_t SetStream(int32_t type) {
    m_streamType = type;
    return 0;
  }
  // Fails while a thread is unjoined, even one that has already ended by itself, so Stop has to
  // come before a restart.
  int32_t Start() {
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_thread.joinable()) return -1;
    m_stop = false;
    // Set before the thread exists. Set afterwards, it could overwrite the 1 of a thread that
    // failed at once.
    m_state = 2;
    m_thread = std::thread([this] { Run(); });
    return 0;
  }
  int32_t Stop() {
    m_stop = true;
    m_cut.ShutdownAll();
    // From inside OnMediaData a join would wait for itself. This returns before taking
    // m_threadLock, which another thread may hold while it joins this one; the join is left to a
    // Stop from elsewhere.
    if (m_threadId.load() == std::this_thread::get_id()) return 0;
    std::lock_guard<std::mutex> g(m_threadLock);
    if (m_thread.joinable()) m_thread.join();
    return 0;
  }
  int32_t State() const { return m_state; }
  void Audio(bool on) { m_audio = on; }
  bool OnOwnThread() const { return m_threadId.load() == std::this_thread::get_id(); }

 private:
  void Run() {
    // Stored before Receive can call the owner, so a Stop made in that call recognises its thread.
    m_threadId = std::this_thread::get_id();
    Receive();
    m_state = 1;
  }
  void Receive() {
    Link link(&m_cut);
    if (m_stop) return;
    auto deadline = After(m_timeoutMs);
    std::string reply;
    if (!link.Open(m_address.c_str(), m_port, deadline, [this] { return m_stop.load(); }) ||
        !link.SendAll("MEDIA " + m_user + " " + m_password + " " + std::to_string(m_transport.load()) + " " +
                          std::to_string(m_streamType.load()) + "\n",
                      deadline) ||
        !link.ReadLine(&reply, deadline) || reply != "OK")
      return;
    std::string head, data;
    while (!m_stop) {
      // Each record gets a fresh deadline for header and payload together; a longer silence ends
      // the session.
      deadline = After(m_timeoutMs);
      if (!link.ReadExact(5, &head, deadline)) return;
      const auto* h = reinterpret_cast<const uint8_t*>(head.data());
      // One type byte, then the length with its high byte first: 01 00 00 00 06 is a type 1 record
      // of 6 bytes.
      const uint32_t length = (uint32_t{h[1]} << 24) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 8) | h[4];
      // Compared unsigned and before the payload is read, so a huge length neither turns negative
      // nor fills memory. It ends the session.
      if (length > static_cast<uint32_t>(kTstMaxRecordBytes) || !link.ReadExact(length, &data, deadline)) return;
      // A stop may arrive while the payload is being read; that record is no longer handed on.
      if (m_stop) return;
      const int32_t type = h[0];
      // Skipped only after its payload was read, so the next read starts at a header.
      if (type == 2 && !m_audio) continue;
      if (type != 1 && type != 2) continue;
      // Called on the session's thread. The bytes are valid only during the call, because the next
      // record reuses the buffer.
      m_owner->OnMediaData(type, reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(length), 0, 0);
    }
  }

  CTransferSession* m_owner;
  std::string m_address, m_user, m_password;
  int32_t m_port;
  int32_t m_timeoutMs;
  std::atomic<int32_t> m_transport{0}, m_streamType{0};
  std::atomic<bool> m_audio{false}, m_stop{false};
  // 0 before the first start, 2 from Start on, 1 once the thread has finished, whatever the
  // reason.
  std::atomic<int32_t> m_state{0};
  std::atomic<std::thread::id> m_threadId{};
  CutSet m_cut;
  std::mutex m_threadLock;
  std::thread m_thread;
};

Session* S(void* impl) { return static_cast<Session*>(impl); }

const Tstch6SessionOps* SessionOps() {
  static constexpr Tstch6SessionOps kOps{
      .create = [](CTransferSession* owner, _DVSCONN* connection, int32_t, int32_t port) -> void* {
        return owner && connection ? new (std::nothrow) Session(owner, connection, port) : nullptr;
      },
      .destroy =
          [](void* impl) {
            // On its own thread the session cannot be joined; that misuse is refused, not hidden.
            if (S(impl)->OnOwnThread()) {
              std::fprintf(stderr, "tstch6: a session destroyed on its own thread is not freed\n");
              // Run still writes m_state after the owner's callback returns, so the object has to
              // stay; the stop only makes the thread end.
              S(impl)->Stop();
              return;
            }
            delete S(impl);
          },
      .setTransportType = [](void* impl, int32_t type) { return S(impl)->SetTransport(type); },
      .setStreamType = [](void* impl, int32_t type, int32_t) { return S(impl)->SetStream(type); },
      .start = [](void* impl) { return S(impl)->Start(); },
      .stop = [](void* impl) { return S(impl)->Stop(); },
      .state = [](void* impl) { return S(impl)->State(); },
      .startAudio =
          [](void* impl) {
            S(impl)->Audio(true);
            return int32_t{0};
          },
      .stopAudio =
          [](void* impl) {
            S(impl)->Audio(false);
            return int32_t{0};
          },
  };
  return &kOps;
}

// "<address>:<port>" of the directory; false when absent or malformed.
bool DirectoryOf(std::string* address, int* port) {
  const char* value = std::getenv(kTstch6DirectoryEnv);
  if (!value) return false;
  const std::string text = value;
  // Splits at the last colon. A port that is no number becomes 0 and is refused below.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  *address = text.substr(0, colon);
  *port = std::atoi(text.c_str() + colon + 1);
  return *port > 0;
}

}  // namespace

// Null when memory runs out. The caller deletes the object, which disconnects it.
extern "C" _DVSCONN* NewDVSConn(void*, void*) { return new (std::nothrow) Connection(); }

extern "C" int32_t EnumDevices(TstDeviceRecord** list, int32_t* count, int32_t) {
  // Cleared first, so each early return leaves a null list and a count of 0.
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (!list || !count) return 0;
  std::string address;
  int port = 0;
  if (!DirectoryOf(&address, &port)) return 0;
  CutSet cut;
  Link link(&cut);
  // Covers the whole listing, not each line.
  const auto deadline = After(3000);
  if (!link.Open(address.c_str(), port, deadline, [] { return false; }) || !link.SendAll("ENUM\n", deadline))
    return 0;
  std::vector<TstDeviceRecord> found;
  std::string line;
  // A time-out or a lost link ends the loop like "END" does, and the devices found so far are
  // still returned.
  while (found.size() < 256 && link.ReadLine(&line, deadline) && line != "END") {
    const size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (line.rfind("DEV\t", 0) != 0 || b == std::string::npos || c == std::string::npos) continue;
    TstDeviceRecord r{};
    // Cuts a text that is too long for its field and still terminates it.
    std::snprintf(r.name, sizeof r.name, "%s", line.substr(a + 1, b - a - 1).c_str());
    std::snprintf(r.address, sizeof r.address, "%s", line.substr(b + 1, c - b - 1).c_str());
    r.port = std::atoi(line.c_str() + c + 1);
    found.push_back(r);
  }
  if (found.empty()) return 0;
  // From malloc, because the caller releases the block with free.
  auto* block = static_cast<TstDeviceRecord*>(std::malloc(found.size() * sizeof(TstDeviceRecord)));
  if (!block) return 0;
  std::memcpy(block, found.data(), found.size() * sizeof(TstDeviceRecord));
  *list = block;
  *count = static_cast<int32_t>(found.size());
  return 1;
}
