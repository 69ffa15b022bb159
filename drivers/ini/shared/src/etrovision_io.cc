/*
 * Reads and switches a camera's digital I/O with single HTTP requests, and follows its pushed
 * event stream on a worker thread. The single requests share one helper that connects, sends and
 * accepts only status 200. The thread opens the stream, then loops over reads, passing each block
 * through the same key search as the single replies and on to the writer. The stop flag ends the
 * loop, while the socket, shared with whoever stops the thread, is replaced and shut down under a
 * lock.
 */
#include "etrovision_io/etrovision_io.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/base64.h"
#include "common/sock_helper.h"
#include "platform/deadline.h"
#include "platform/socket_io.h"

namespace etrovision {
namespace {

constexpr unsigned kIoReplySize = 2048;
constexpr unsigned kSwitchReplySize = 256;
constexpr int kIoWaitMs = 2000;
constexpr size_t kBlockSize = 1024;
constexpr uint32_t kConnectRoundMs = 100;

HRESULT IoRequest(const DioLogin& login, const std::string& request, unsigned replySize, std::string* reply,
                  platform::SocketSet* sockets) {
  CSockHelper http(sockets);
  // A writable copy, because Connect is given a pointer to non-const characters; longer addresses
  // are cut to 255.
  std::string host = login.address.substr(0, 255);
  if (!http.Connect(host.data(), login.port, login.user.c_str(), login.password.c_str())) return E_FAIL;
  if (!http.SendHttpRequest(request.c_str(), 1)) return E_FAIL;
  std::string buffer(replySize, '\0');
  unsigned received = 0;
  int status = 0;
  // The outcome is judged by status alone: it starts at 0, so a response that never came fails the
  // test for 200.
  http.GetHttpResponse(&received, &status, buffer.data(), replySize, kIoWaitMs);
  if (status != 200) return E_FAIL;
  // Goes through c_str, so the text ends at the first NUL and the unused rest of the buffer is
  // left out.
  if (reply) *reply = buffer.c_str();
  return S_OK;
}

}  // namespace

bool FindKeyValue(std::string_view text, std::string_view key, int* state) {
  *state = 0;
  const std::string pattern = std::string(key) + "=";
  // The "=" in the pattern keeps "input1" from matching "input10=on". The start is not anchored,
  // so "in1" is also found inside "xin1=on".
  const size_t at = text.find(pattern);
  if (at == std::string_view::npos) return false;
  std::string_view word = text.substr(at + pattern.size());
  // A word ends at white space: a key at the end of a pushed line has none after its "=".
  word = word.substr(0, std::min(word.find_first_of(" \t\r\n"), static_cast<size_t>(255)));
  if (word.empty()) return false;
  *state = word.substr(0, 2) == "on" ? 1 : 0;
  return true;
}

HRESULT ReadIoState(const DioLogin& login, const std::string& key, int* state, platform::SocketSet* sockets) {
  if (!state) return E_POINTER;
  std::string reply;
  if (FAILED(IoRequest(login, "GET /config/io.cgi HTTP/1.1", kIoReplySize, &reply, sockets))) return E_FAIL;
  return FindKeyValue(reply, key, state) ? S_OK : E_FAIL;
}

HRESULT SwitchOutput(const DioLogin& login, bool on, platform::SocketSet* sockets) {
  const std::string request =
      std::string("GET /config/io.cgi?") + (on ? "out1=on" : "out1=off") + " HTTP/1.1";
  return IoRequest(login, request, kSwitchReplySize, nullptr, sockets);
}

std::string NotifyStreamRequest(const DioLogin& login) {
  // Room enough: 63 + 1 + 63 = 127 characters encode to 172 in Base64, plus the NUL.
  char credentials[512];
  Base64EncodeCredentials(login.user.substr(0, 63).c_str(), login.password.substr(0, 63).c_str(),
                          credentials);
  return "GET /config/notify_stream.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: " + login.address +
         "\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\nAuthorization: Basic " + credentials +
         "\r\n\r\n";
}

void ApplyNotifyBlock(std::string_view block, int inputs, int outputs, const StateWriter& write) {
  // Without a NUL, find gives npos and the whole block stays.
  block = block.substr(0, block.find('\0'));
  int state = 0;
  for (int i = 1; i <= inputs; ++i)
    if (FindKeyValue(block, "input" + std::to_string(i), &state)) write("DigitalInput", i - 1, state);
  for (int i = 1; i <= outputs; ++i)
    if (FindKeyValue(block, "output" + std::to_string(i), &state)) write("DigitalOutput", i - 1, state);
}

// ---- the event thread ----

NotifyStreamThread::~NotifyStreamThread() { Stop(); }

uint32_t NotifyStreamThread::Now() const { return m_clock ? m_clock() : platform::GetTickCount(); }

void NotifyStreamThread::Start(const DioLogin& login, int inputs, int outputs, StateWriter write,
                               netdev::CRetryPace* pace) {
  // The fields below are read by the thread without a lock, so the old thread has to be gone
  // before they change. Clearing m_stop earlier could also let it run on.
  Stop();
  m_login = login;
  m_inputs = inputs;
  m_outputs = outputs;
  m_write = std::move(write);
  m_pace = pace;
  m_stop = false;
  m_thread.Start([this] { Run(); });
}

void NotifyStreamThread::RequestStop() {
  // The flag is set before the lock is taken. Open tests it under the same lock before it
  // publishes a new socket, so either the socket is seen and shut down here or Open sees the flag
  // and gives up.
  m_stop = true;
  m_thread.RequestStop();
  std::lock_guard<std::mutex> g(m_socketLock);
  platform::ShutdownSocket(m_socket);
}

void NotifyStreamThread::Stop() {
  RequestStop();
  m_thread.JoinForever();
  // Called from the thread itself, the join returns with the thread still running; the socket is
  // then left for Run to close.
  if (!m_thread.Running()) Close();
}

void NotifyStreamThread::Close() {
  // Closing and resetting to -1 happen under one lock, so RequestStop cannot shut down a
  // descriptor number that was already closed and given to another socket.
  std::lock_guard<std::mutex> g(m_socketLock);
  if (m_socket >= 0) {
    platform::ShutdownSocket(m_socket);
    ::close(m_socket);
  }
  m_socket = -1;
}

bool NotifyStreamThread::Open() {
  Close();
  char ip[64] = {};
  std::string host = m_login.address.substr(0, 127);
  SockResolveHost(host.c_str(), ip);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(m_login.port));
  // ip was zeroed, so a name that did not resolve leaves it empty and fails here, before a socket
  // is made.
  if (!ip[0] || inet_pton(AF_INET, ip, &to.sin_addr) != 1) return false;
  const int fd = platform::OpenStreamSocket();
  if (fd < 0) return false;
  platform::SetReceiveBuffer(fd, 4096);
  {
    std::lock_guard<std::mutex> g(m_socketLock);
    if (m_stop) {
      ::close(fd);
      return false;
    }
    m_socket = fd;
  }
  // In short rounds, so a stop never waits for a camera that does not answer the connect.
  const auto limit = platform::Deadline::After(m_timing.connectMs);
  // Starts as a timeout so that a loop left before its first round counts as a failed connect.
  // Only a timeout is tried again; a refusal ends the loop at once.
  int error = ETIMEDOUT;
  while (!m_stop && !limit.Passed()) {
    error = platform::ConnectWithin(fd, to, platform::Deadline::After(kConnectRoundMs));
    if (error != ETIMEDOUT) break;
  }
  if (error != 0 || m_stop) {
    Close();
    return false;
  }
  const std::string request = NotifyStreamRequest(m_login);
  if (!platform::SendAll(fd, request.data(), request.size(), platform::Deadline::After(7000)).Ok()) {
    Close();
    return false;
  }
  ++m_opens;
  return true;
}

int NotifyStreamThread::ReadEvents() {
  int fd;
  {
    // Held just to copy the descriptor. Were it held through the receive, RequestStop would wait
    // for up to waitMs instead of cutting the receive short.
    std::lock_guard<std::mutex> g(m_socketLock);
    fd = m_socket;
  }
  if (fd < 0) return -1;
  char block[kBlockSize + 1] = {};
  const platform::RecvResult got =
      platform::RecvSome(fd, block, kBlockSize, platform::Deadline::After(m_timing.waitMs));
  if (got.status == platform::RecvStatus::kTimedOut) return 0;
  if (!got.Ok()) return -1;
  ++m_blocks;
  // The status line and headers come as blocks too; they name no state.
  ApplyNotifyBlock(std::string_view(block, got.count), m_inputs, m_outputs, m_write);
  return 1;
}

void NotifyStreamThread::Run() {
  // The silence counts from the start: a first open that fails is repaired by the first read.
  uint32_t last = Now();
  Open();
  while (!m_stop) {
    const int r = ReadEvents();
    if (m_stop) break;
    const uint32_t now = Now();
    if (r == 1) {
      last = now;
      continue;
    }
    // The unsigned difference stays right when the tick count wraps: last 0xFFFFFFF0 and now 0x10
    // give 32 ms.
    if (r == -1 || now - last > m_timing.silenceMs) {
      // A stream that ended is a failure like an open that failed: a camera that accepts and
      // closes at once (or answers junk) is asked again only every retryMs, never in a storm.
      if (r == -1 && !PauseAfterFailure(1)) break;
      const unsigned begun = platform::ConnectsBegun();
      if (Open())
        last = Now();
      else if (!PauseAfterFailure(platform::ConnectsBegun() - begun))
        break;
    }
  }
  Close();
}

bool NotifyStreamThread::PauseAfterFailure(unsigned connections) {
  // Read before the failure is booked and before the pause, so Wait is given the count as it stood
  // then.
  const unsigned cuts = m_pace ? m_pace->Cuts() : 0;
  if (m_pace) m_pace->Failed(connections);
  // True means the sleep was ended by a stop. The predicate passed to Wait below watches the same
  // request through m_stop.
  if (m_thread.SleepOrStop(m_timing.retryMs)) return false;
  if (m_pace) m_pace->Wait(cuts, [this] { return m_stop.load(); });
  return !m_stop;
}

}  // namespace etrovision
