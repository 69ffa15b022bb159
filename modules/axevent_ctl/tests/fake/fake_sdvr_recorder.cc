/*
 * Plays a recorder for tests, with a scripted control port and a second port that only accepts.
 * Serve runs for each control connection: it sends what the test has pushed, cuts the received
 * bytes into messages, records them and answers logins, login completions and keep-alives.
 * LiveAccept runs on its own thread and counts connections until a byte in the wake pipe ends it.
 * Test calls and these threads share the replies, the push queue and the records under m_lock, and
 * m_cv wakes the waiting methods whenever a record or count changes.
 */
#include "fake_sdvr_recorder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace fakes {
namespace {

// The brace form makes a string of exactly two characters, zero bytes included: 12 becomes 0C 00.
std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// A listener on 127.0.0.1:port, or -1 when the port is taken.
int ListenAt(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string SdvrRecorderMessage(uint8_t command, const std::string& payload, bool withLength,
                                std::optional<uint16_t> lengthField) {
  std::string m = "SDVR";
  // Added as single characters, because a NUL inside a string literal would end the text there.
  m += '\0';
  m += '\x10';
  m += Le16(12);
  m += static_cast<char>(0x10 | (withLength ? 1 : 0));
  m += static_cast<char>(command);
  m += '\0';
  m += '\0';
  if (withLength) {
    // A given lengthField is written as it stands, so a test can announce a length that differs
    // from the bytes that follow.
    m += Le16(lengthField.value_or(static_cast<uint16_t>(payload.size() + 2)));
    m += payload;
  }
  return m;
}

std::string SdvrDeviceInfo(uint16_t deviceType, const uint8_t mac[6]) {
  std::string info(220, '\0');
  // Low byte first, as ParseSdvrDeviceInfo reads it: 0x0102 is stored as 02 01.
  info[0] = static_cast<char>(deviceType & 0xFF);
  info[1] = static_cast<char>(deviceType >> 8);
  for (int i = 0; i < 6; ++i) info[4 + i] = static_cast<char>(mac[i]);
  return info;
}

FakeSdvrRecorder::FakeSdvrRecorder() {
  static constexpr uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  m_deviceInfo = SdvrDeviceInfo(0x0102, kMac);
  // The live port is the next one, so both must be free together: a pair is tried until one is.
  for (int tries = 0; tries < 50 && m_liveFd < 0; ++tries) {
    m_server = std::make_unique<netdev_test::ScriptedTcpServer>([this](netdev_test::TcpConnection& c) { Serve(c); });
    m_liveFd = ListenAt(m_server->Port() + 1);
  }
  if (m_liveFd < 0) throw std::runtime_error("no free pair of ports");
  m_port = m_server->Port();
  if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Started last, since LiveAccept reads m_liveFd and m_wake without a lock and both must be set
  // by then.
  m_liveThread = std::thread([this] { LiveAccept(); });
}

FakeSdvrRecorder::~FakeSdvrRecorder() {
  ::write(m_wake[1], "x", 1);
  // Joined before the descriptors are closed: until then the thread polls m_liveFd and adds to
  // m_liveAccepted, which has no lock of its own.
  m_liveThread.join();
  for (int fd : m_liveAccepted) ::close(fd);
  ::close(m_liveFd);
  ::close(m_wake[0]);
  ::close(m_wake[1]);
  m_server.reset();
}

void FakeSdvrRecorder::LiveAccept() {
  for (;;) {
    pollfd p[2] = {{m_liveFd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    // The wake pipe is looked at before accepting, so a waiting connection does not delay the end.
    if (p[1].revents) return;
    const int fd = ::accept4(m_liveFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    m_liveAccepted.push_back(fd);
    std::lock_guard<std::mutex> g(m_lock);
    // The count is atomic for LiveConnections(), yet it is raised under m_lock so that a waiter
    // cannot miss the change between testing the count and going to sleep.
    ++m_liveCount;
    m_cv.notify_all();
  }
}

void FakeSdvrRecorder::SetLoginReply(std::string payload) {
  std::lock_guard<std::mutex> g(m_lock);
  m_loginReply = std::move(payload);
}
void FakeSdvrRecorder::SetDeviceInfo(std::optional<std::string> info) {
  std::lock_guard<std::mutex> g(m_lock);
  m_deviceInfo = std::move(info);
}
void FakeSdvrRecorder::SetAnswerKeepAlive(bool on) {
  std::lock_guard<std::mutex> g(m_lock);
  m_answerKeepAlive = on;
}
void FakeSdvrRecorder::Push(std::string bytes, int delayMs) {
  std::lock_guard<std::mutex> g(m_lock);
  // Bytes pushed before a control connection exists stay queued and go to the first one that
  // becomes current.
  m_out.push_back({std::move(bytes), delayMs});
}

std::vector<SdvrSeen> FakeSdvrRecorder::Received() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_seen;
}
size_t FakeSdvrRecorder::Count(uint8_t command) {
  std::lock_guard<std::mutex> g(m_lock);
  size_t n = 0;
  for (const SdvrSeen& s : m_seen) n += s.command == command;
  return n;
}
bool FakeSdvrRecorder::WaitForCount(uint8_t command, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    // Counted here rather than with Count(), which would lock m_lock a second time and deadlock.
    // Messages received before the call count too.
    size_t n = 0;
    for (const SdvrSeen& s : m_seen) n += s.command == command;
    return n >= count;
  });
}
int FakeSdvrRecorder::ControlClosed() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_closed;
}
bool FakeSdvrRecorder::WaitForControlClosed(int count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_closed >= count; });
}
bool FakeSdvrRecorder::WaitForLiveConnections(int count, int timeoutMs) {
  std::unique_lock<std::mutex> g(m_lock);
  return m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_liveCount.load() >= count; });
}

void FakeSdvrRecorder::Serve(netdev_test::TcpConnection& c) {
  {
    std::lock_guard<std::mutex> g(m_lock);
    // The newest connection takes over the pushes; an older one still gets its messages answered.
    m_current = c.Index();
  }
  std::string in;
  for (;;) {
    // What the test pushed for this connection goes out first.
    std::vector<Out> out;
    {
      std::lock_guard<std::mutex> g(m_lock);
      // Swapped out under the lock and sent without it, so a delay does not block the test's
      // calls. Delays add up: 100 and then 50 sends the second piece about 150 ms after the start.
      if (m_current == c.Index()) out.swap(m_out);
    }
    for (const Out& o : out) {
      if (o.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
      c.Send(o.bytes);
    }
    const int got = c.ReceiveSome(&in, 20);
    if (got < 0) break;
    // Whole messages: a 12-byte header, and with flag bit 0 a length field and its payload.
    for (;;) {
      if (in.size() < 12) break;
      const uint8_t flags = static_cast<uint8_t>(in[8]);
      size_t total = 12;
      std::string payload;
      if (flags & 1) {
        if (in.size() < 14) break;
        // The casts keep bytes of 0x80 and above from turning negative where char is signed. A
        // login's field of 20 gives a length of 18 and a total of 32.
        const size_t field = (static_cast<uint8_t>(in[12]) | (static_cast<uint8_t>(in[13]) << 8)) & 0x7FFF;
        const size_t length = field >= 2 ? field - 2 : 0;
        if (in.size() < 14 + length) break;
        payload = in.substr(14, length);
        total = 14 + length;
      }
      SdvrSeen s{c.Index(), static_cast<uint8_t>(in[5]), flags, static_cast<uint8_t>(in[9]),
                 static_cast<uint8_t>(in[11]), payload};
      in.erase(0, total);
      std::string reply;
      {
        std::lock_guard<std::mutex> g(m_lock);
        // Recorded before the reply goes out, so a client that has its answer can count on the
        // message being in m_seen.
        m_seen.push_back(s);
        m_cv.notify_all();
        if (s.command == 113) reply = SdvrRecorderMessage(114, m_loginReply);
        if (s.command == 115 && m_deviceInfo) reply = SdvrRecorderMessage(116, *m_deviceInfo);
        if (s.command == 125 && m_answerKeepAlive) reply = SdvrRecorderMessage(126, std::string(2, '\0'));
      }
      if (!reply.empty()) c.Send(reply);
    }
  }
  std::lock_guard<std::mutex> g(m_lock);
  // Only an end that came from the client counts; the loop can also stop for another reason.
  if (c.PeerClosed()) ++m_closed;
  m_cv.notify_all();
}

}  // namespace fakes
