/*
 * Talks to the recorder over TCP from window threads: public methods send slot commands, and the
 * On methods they lead to do the socket work. The event client subscribes and passes on the
 * notifications of its own camera, while its timer reconnects after a failure or a close;
 * StartWindow has to come before Start. The probe client sends one request and hands the answer to
 * the waiting caller through m_answer and m_answered. Open sockets of both belong to the socket
 * set they were given, which takes no new ones once it is shut down.
 */
#include "korvel_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "driver_log.h"
#include "platform/resolve.h"
#include "platform/socket_io.h"

namespace dvr {

namespace {

constexpr UINT_PTR kRetryTimer = 1;
constexpr uint32_t kEventConnectMs = 5000;
constexpr uint32_t kResolveMs = 2000;

// A TCP socket joined to the set; -1 when the set is shut down or no socket could be made.
int OpenJoinedSocket(platform::SocketSet* sockets) {
  const int fd = platform::OpenStreamSocket();
  if (fd < 0) return -1;
  if (sockets && !sockets->Add(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Leaves the set before closing, because a closed descriptor's number can be given to another
// socket while the set still holds it.
void CloseJoinedSocket(platform::SocketSet* sockets, int fd) {
  if (fd < 0) return;
  if (sockets) sockets->Remove(fd);
  ::close(fd);
}

bool ResolveAddress(const std::string& address, int port, sockaddr_in* to) {
  auto ip = platform::ResolveIPv4(address, kResolveMs);
  if (!ip) return false;
  *to = {};
  to->sin_family = AF_INET;
  to->sin_port = htons(static_cast<uint16_t>(port));
  to->sin_addr = *ip;
  return true;
}

// The recorder's keep-alive: probes after 2 s of silence, then every second.
void SetKeepAlive(int fd) { platform::SetKeepAlive(fd, 2, 1); }

// One receive of what has arrived (the notification said data waits): the count, 0 for none.
size_t ReceiveWaiting(int fd, char* buffer, size_t size) {
  platform::RecvResult r = platform::RecvSome(fd, buffer, size, platform::Deadline::After(0));
  return r.Ok() ? r.count : 0;
}

}  // namespace

// ---- CKorvelDVREvent ----

CKorvelDVREvent::CKorvelDVREvent(IDVREventSink* sink, platform::SocketSet* sockets, uint32_t retryMs)
    : m_sink(sink), m_sockets(sockets), m_retryMs(retryMs), m_buffer(new char[kReceiveBufferSize + 1]) {}

// Stop closes the socket while the window thread still runs. Destroy then comes before the members
// that the window's callbacks use go away.
CKorvelDVREvent::~CKorvelDVREvent() {
  Stop();
  m_window.Destroy();
}

void CKorvelDVREvent::StartWindow() {
  m_window.Start();
  m_window.Send(kCmdSlot0, this);
}

int CKorvelDVREvent::Start(int cameraId, int channelIndex, const std::string& address, int port) {
  // The lambda takes the arguments by reference, so Start relies on Run being done with it on
  // return. The fields have to be set before slot 1 is sent, since that connects with them.
  m_window.Run([&] {
    m_address = address;
    m_port = port;
    m_cameraId = cameraId;
    m_channelIndex = channelIndex;
  });
  m_window.Send(kCmdSlot1, this);
  // The timer holds a weak reference, so it does not keep the client alive; the lock does that
  // while OnOpen runs. It goes on ticking during a connection and acts again once m_connected is
  // false.
  std::weak_ptr<CKorvelDVREvent> weak = weak_from_this();
  m_window.SetTimer(kRetryTimer, m_retryMs, [this, weak] {
    auto self = weak.lock();
    if (self && !m_connected) OnOpen();
  });
  return 0;
}

int CKorvelDVREvent::Stop() {
  // The timer goes first, so that no retry reopens the connection after slot 2 has closed it.
  m_window.KillTimer(kRetryTimer);
  m_window.Send(kCmdSlot2, this);
  return 0;
}

// One attempt can hold the window thread for up to about 12 s: 2 to resolve, 5 to connect and 5 to
// send the subscription.
int CKorvelDVREvent::OnOpen() {
  if (m_connected) return 1;
  DVR_LOG(m_cameraId, 1, "Connect to %s:%d.", m_address.c_str(), m_port.load());
  CloseSocket();
  m_fd = OpenJoinedSocket(m_sockets);
  if (m_fd < 0) {
    DVR_LOG(m_cameraId, 1, "CSocket::Create failed(%d)", errno);
    return 0;
  }
  SetKeepAlive(m_fd);
  sockaddr_in to;
  const int rc = ResolveAddress(m_address, m_port, &to)
                     ? platform::ConnectWithin(m_fd, to, platform::Deadline::After(kEventConnectMs))
                     : EHOSTUNREACH;
  // The set may have been shut down during the connect, so it is asked again even when that
  // succeeded.
  if (rc != 0 || (m_sockets && m_sockets->Closed())) {
    DVR_LOG(m_cameraId, 1, "CSocket::Connect %s:%d failed(%d)", m_address.c_str(), m_port.load(), rc);
    CloseSocket();
    return 0;
  }
  // The subscription goes with its terminating NUL.
  SendText(kSubscribe, std::strlen(kSubscribe) + 1);
  m_connected = true;
  std::weak_ptr<CKorvelDVREvent> weak = weak_from_this();
  m_window.WatchSocket(m_fd, platform::kFdRead | platform::kFdClose, [this, weak](long event, int error) {
    if (auto self = weak.lock()) self->OnSocket(event, error);
  });
  return 1;
}

bool CKorvelDVREvent::SendText(const char* text, size_t length) {
  platform::SendResult r = platform::SendAll(m_fd, text, length, platform::Deadline::After(kEventConnectMs));
  DVR_LOG(m_cameraId, 2, "Send command(size:%zu, sent:%zu) : %s.", length, r.count, TrimRight(text).c_str());
  if (!r.Ok()) DVR_LOG(m_cameraId, 1, "Fail to send command with %d.", r.error);
  return r.Ok();
}

int CKorvelDVREvent::OnClose() {
  const bool had = m_fd >= 0;
  CloseSocket();
  m_connected = false;
  if (had) {
    DVR_LOG(m_cameraId, 1, "Disconnect from %s:%d", m_address.c_str(), m_port.load());
    DVR_LOG(m_cameraId, 1, "CSocket::Close");
  }
  return 1;
}

void CKorvelDVREvent::CloseSocket() {
  if (m_fd < 0) return;
  // The watch has to end before the descriptor is closed, or it would stay on a number the system
  // can reuse.
  m_window.WatchSocket(m_fd, 0, nullptr);
  CloseJoinedSocket(m_sockets, m_fd);
  m_fd = -1;
}

void CKorvelDVREvent::OnSocket(long event, int error) {
  if (event == platform::kFdClose) {
    DVR_LOG(m_cameraId, 1, "CSocket::OnClose %d", error);
    CloseSocket();
    m_connected = false;  // the retry timer connects again
    return;
  }
  if (event != platform::kFdRead || m_fd < 0) return;
  // One receive per notification: the recorder gives no framing to split a read by.
  const size_t n = ReceiveWaiting(m_fd, m_buffer.get(), kReceiveBufferSize);
  // Four bytes come before the text, so a read of 4 or fewer carries none.
  if (n <= 4) return;
  m_buffer[n] = '\0';
  const char* text = m_buffer.get() + 4;
  const size_t textLength = ::strnlen(text, n - 4);
  DVR_LOG(m_cameraId, 2, "Receive event(size:%d, read:%zu) : %s.", kReceiveBufferSize, n, text);
  auto camera = ParseEventCamera(std::string_view(text, textLength));
  // Notifications count cameras from 1 and the client from 0: channel index 2 matches "nCamera":3.
  // The sink gets a pointer into m_buffer, which the next receive overwrites.
  if (camera && *camera == m_channelIndex + 1 && m_sink) m_sink->OnEventText(text);
}

// ---- CWebServerInfoClient ----

CWebServerInfoClient::CWebServerInfoClient(platform::SocketSet* sockets) : m_sockets(sockets) { m_window.Start(); }

CWebServerInfoClient::~CWebServerInfoClient() {
  Close();
  m_window.Destroy();
}

int CWebServerInfoClient::Open(const std::string& address, int port) {
  if (m_opened) return 1;
  m_address = address;
  m_port = port;
  m_window.Send(kCmdSlot1, this);
  // Set even when slot 1 could not connect; OnSend looks at m_fd to know whether there is a
  // connection.
  m_opened = true;
  return 1;
}

int CWebServerInfoClient::Close() {
  if (!m_opened) return 1;
  m_window.Send(kCmdSlot2, this);
  m_opened = false;
  return 1;
}

int CWebServerInfoClient::Send(const char* data, size_t length) {
  // Assigned with its length, so that a terminating NUL counted by the caller stays part of the
  // message.
  m_window.Run([&] { m_pending.assign(data, length); });
  return static_cast<int>(m_window.Send(kCmdSlot3, this));
}

std::optional<WebServerInfo> CWebServerInfoClient::WaitForAnswer(uint32_t ms) {
  m_answered.Wait(ms);
  // After a timeout without an answer m_answer is empty and the caller gets nothing. The lock
  // covers an answer that arrives at this very moment.
  std::lock_guard<std::mutex> g(m_lock);
  return m_answer;
}

int CWebServerInfoClient::OnOpen() {
  if (m_fd >= 0) return 1;
  if (m_port == 0) {
    DVR_LOG(-1, 1, "%s : Invalid port %d.", m_address.c_str(), m_port);
    return 0;
  }
  sockaddr_in to;
  if (!ResolveAddress(m_address, m_port, &to)) {
    DVR_LOG(-1, 1, "%s : Can't get %s host entry.", m_address.c_str(), m_address.c_str());
    return 0;
  }
  m_fd = OpenJoinedSocket(m_sockets);
  if (m_fd < 0) return 0;
  const int rc = platform::ConnectWithin(m_fd, to, platform::Deadline::After(kConnectMs));
  if (rc != 0) {
    DVR_LOG(-1, 2, "%s : Can't connect to %s:%d.", m_address.c_str(), m_address.c_str(), m_port);
    CloseJoinedSocket(m_sockets, m_fd);
    m_fd = -1;
    return 0;
  }
  // The callback holds a bare this, so the watch must end before the object does; Close and
  // Destroy in the destructor see to that.
  m_window.WatchSocket(m_fd, platform::kFdRead, [this](long event, int error) { OnSocket(event, error); });
  return 1;
}

int CWebServerInfoClient::OnClose() {
  if (m_fd < 0) return 1;
  m_window.WatchSocket(m_fd, 0, nullptr);
  CloseJoinedSocket(m_sockets, m_fd);
  m_fd = -1;
  return 1;
}

int CWebServerInfoClient::OnSend() {
  if (m_fd < 0) return 0;
  platform::SendResult r = platform::SendAll(m_fd, m_pending.data(), m_pending.size(), platform::Deadline::After(kConnectMs));
  DVR_LOG(-1, 2, "Send command(size:%zu, sent:%zu) : %s.", m_pending.size(), r.count, TrimRight(m_pending.c_str()).c_str());
  return r.count > 0 ? 1 : 0;
}

void CWebServerInfoClient::OnSocket(long event, int) {
  if (event != platform::kFdRead || m_fd < 0) return;
  char buffer[kReceiveBufferSize + 1];
  const size_t n = ReceiveWaiting(m_fd, buffer, kReceiveBufferSize);
  if (n <= 4) return;
  buffer[n] = '\0';
  const char* text = buffer + 4;
  DVR_LOG(-1, 1, "%s : Receive data(size:%d, read:%zu) : %s.", m_address.c_str(), kReceiveBufferSize, n, text);
  auto info = ParseWebServerInfo(std::string_view(text, ::strnlen(text, n - 4)));
  // A text of another kind leaves the caller waiting until its time is up or a later one parses.
  if (!info) return;
  {
    // Stored before the event is set, so that the woken caller finds it.
    std::lock_guard<std::mutex> g(m_lock);
    m_answer = info;
  }
  m_answered.Set();
}

// Blocks the caller through connecting, sending and up to 2 s of waiting. webPort must be given,
// smartCam may be null. An answer without a usable port gives 0, just as no answer does, though
// smartCam can still be set.
int ProbeWebServerInfo(const std::string& address, int port, int* webPort, bool* smartCam, platform::SocketSet* sockets) {
  CWebServerInfoClient client(sockets);
  client.Open(address, port);
  client.Send(CWebServerInfoClient::kRequest, std::strlen(CWebServerInfoClient::kRequest) + 1);
  auto answer = client.WaitForAnswer(CWebServerInfoClient::kAnswerMs);
  client.Close();
  *webPort = answer ? answer->webPort : 0;
  if (smartCam) *smartCam = answer && answer->smartCam;
  return *webPort > 0 ? 1 : 0;
}

}  // namespace dvr
