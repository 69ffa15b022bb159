// CEventConnection: login, keep-alive, logout, reconnect and the reading of the recorder's
// messages, all on the control's target thread.
#include "event_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/datagram.h"
#include "platform/deadline.h"
#include "platform/log.h"
#include "platform/socket_io.h"

namespace axevent {
namespace {

constexpr size_t kTextField = 127;  // the 128-byte fields, less their NUL
constexpr int kCommandReceiveBuffer = 8192;
constexpr int kLiveReceiveBuffer = 1048576;
// One read takes this much; data left in the socket brings the next notification.
constexpr size_t kReadBlock = 16384;
// How long a send may wait for room in the socket, per try (three tries).
constexpr int kSendWaitMs = 100;

std::string Field(const std::string& s) { return s.substr(0, std::min(s.size(), kTextField)); }

int OpenSocket(int receiveBuffer) {
  const int fd = platform::OpenSocketOf(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  platform::SetReceiveBuffer(fd, receiveBuffer);
  platform::SetReuseAddress(fd);
  if (!platform::BindIpv4(fd, in_addr{htonl(INADDR_ANY)}, 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Its end is reported by the target's socket watch; 0 when it is under way, else why not.
int StartConnect(int fd, in_addr address, uint16_t port) {
  const int err = platform::BeginConnect(fd, platform::Ipv4Address(address, port));
  return err == EINPROGRESS || err == EWOULDBLOCK ? 0 : err;
}

}  // namespace

CEventConnection::CEventConnection(HWND window, uint64_t serial, UINT tickMs)
    : m_hWnd(window), m_serial(serial), m_tickMs(tickMs) {}

CEventConnection::~CEventConnection() { Stop(); }

bool CEventConnection::ConnectWithAddress(in_addr address, uint16_t port, const std::string& user,
                                          const std::string& password, uint8_t connectType, uint8_t channel) {
  m_address = address;
  m_wPort = port;
  m_strUser = Field(user);
  m_strPassword = Field(password);
  m_nConnectType = connectType;
  m_byChannel = static_cast<uint8_t>(channel - 1);
  m_nTicks = 0;
  m_bTimer = platform::SetTimer(m_hWnd, kTimerId, m_tickMs) == kTimerId;
  return OpenCommandConnection();
}

bool CEventConnection::OpenCommandConnection() {
  CloseSockets();
  m_bLoggedIn = false;
  m_nTicks = 0;
  m_bySession = 0;
  m_reader = SdvrReader{};
  const int fd = OpenSocket(kCommandReceiveBuffer);
  if (fd < 0) return false;
  m_cmdSocket.fd = fd;
  // Watched before the connect starts: this is the target's own thread, whose wait begins after
  // the running message returns.
  platform::AsyncSelect(m_hWnd, fd, kMsgCommandSocket, platform::kFdConnect | platform::kFdRead | platform::kFdClose);
  if (const int err = StartConnect(fd, m_address, m_wPort)) {
    NETDEV_LOGD("axevent_ctl: connect to %s:%u not started (%d)", inet_ntoa(m_address), m_wPort, err);
  }
  return true;
}

void CEventConnection::OpenLiveConnection() {
  CloseSocket(m_liveSocket);
  const int fd = OpenSocket(kLiveReceiveBuffer);
  if (fd < 0) return;
  m_liveSocket.fd = fd;
  // Nothing reads this connection, so only its connect and close are watched: a read watch
  // would report its waiting data again and again.
  platform::AsyncSelect(m_hWnd, fd, kMsgLiveSocket, platform::kFdConnect | platform::kFdClose);
  StartConnect(fd, m_address, static_cast<uint16_t>(m_wPort + 1));
}

void CEventConnection::CloseSocket(Socket& s) {
  if (s.fd < 0) return;
  platform::AsyncSelect(m_hWnd, s.fd, 0, 0);
  // Unread data would turn the close into a reset, which may cost the recorder the logout just
  // sent.
  char sink[4096];
  const platform::Deadline now = platform::Deadline::After(0);
  for (int i = 0; i < 64 && platform::RecvSome(s.fd, sink, sizeof sink, now).Ok(); ++i) {
  }
  platform::ShutdownSocket(s.fd);
  ::close(s.fd);
  s = Socket{};
}

void CEventConnection::CloseSockets() {
  CloseSocket(m_cmdSocket);
  CloseSocket(m_liveSocket);
}

void CEventConnection::Stop() {
  if (m_bTimer) platform::KillTimer(m_hWnd, kTimerId);
  m_bTimer = false;
  m_bLoggedIn = false;
  m_nTicks = 0;
  CloseSockets();
}

void CEventConnection::Logout() {
  if (m_bLoggedIn) {
    m_bLoggedIn = false;
    static constexpr uint8_t kBye[2] = {0xFF, 0xFF};
    Send(kSdvrLogout, kBye, true);
  }
  Stop();
}

void CEventConnection::Send(uint8_t command, std::span<const uint8_t> payload, bool withLength) {
  if (m_cmdSocket.fd < 0 || !m_cmdSocket.connected) return;
  const std::string bytes = BuildSdvrMessage(command, m_byChannel, m_bySession, payload, withLength);
  size_t sent = 0;
  for (int tries = 0; tries < 3 && sent < bytes.size(); ++tries) {
    // What the socket takes now; a try that found no room waits for some.
    const platform::SendResult r = platform::SendAll(m_cmdSocket.fd, bytes.data() + sent, bytes.size() - sent,
                                                     platform::Deadline::After(0));
    sent += r.count;
    if (r.status == platform::SendStatus::kFailed) return;
    if (r.count > 0) continue;
    short revents = 0;
    platform::WaitForEvents(m_cmdSocket.fd, POLLOUT, platform::Deadline::After(kSendWaitMs), &revents);
  }
}

void CEventConnection::OnSocketEvent(int fd, LPARAM select) {
  if (fd != m_cmdSocket.fd || fd < 0) return;
  if (platform::SelectError(select) != 0) return;
  switch (platform::SelectEvent(select)) {
    case platform::kFdConnect: {
      platform::AsyncSelect(m_hWnd, fd, kMsgCommandSocket, platform::kFdRead | platform::kFdClose);
      m_cmdSocket.connected = true;
      const std::vector<uint8_t> login = BuildSdvrLogin(m_nConnectType, m_strUser, m_strPassword);
      Send(kSdvrLogin, login, true);
      break;
    }
    case platform::kFdRead:
      OnReadable();
      break;
    default:
      // A close is left to the timer, which notices the silence.
      break;
  }
}

void CEventConnection::OnReadable() {
  uint8_t block[kReadBlock];
  const platform::Deadline now = platform::Deadline::After(0);
  const platform::RecvResult got = platform::RecvSome(m_cmdSocket.fd, block, sizeof block, now);
  if (!got.Ok()) return;
  m_reader.Feed(std::span<const uint8_t>(block, got.count));
  const int fd = m_cmdSocket.fd;
  while (auto m = m_reader.Next()) {
    Handle(*m);
    // A message may end the connection (118, a refused login).
    if (m_cmdSocket.fd != fd) break;
  }
}

void CEventConnection::Post(UINT message, LPARAM value) {
  platform::PostMessage(m_hWnd, message, static_cast<platform::WPARAM>(m_serial), value);
}

void CEventConnection::PostPayload(UINT message, const std::vector<uint8_t>& payload) {
  m_payloads.push_back(payload);
  Post(message, 0);
}

std::optional<std::vector<uint8_t>> CEventConnection::TakePayload() {
  if (m_payloads.empty()) return std::nullopt;
  std::vector<uint8_t> p = std::move(m_payloads.front());
  m_payloads.pop_front();
  return p;
}

void CEventConnection::Handle(const SdvrMessage& m) {
  const std::vector<uint8_t>& p = m.payload;
  auto byte = [&](size_t i) -> uint8_t { return i < p.size() ? p[i] : 0; };
  switch (m.command) {
    case kSdvrLoginReply: {
      if (p.empty()) return;
      m_nTicks = 0;
      if (p[0] == 0) {
        m_bLoggedIn = true;
        m_bReconnect = false;
        m_bySession = p.size() >= 4 ? byte(2) : static_cast<uint8_t>(byte(1) & 0x0F);
        Send(kSdvrLoginDone, {}, false);
      } else {
        m_bLoggedIn = false;
        CloseSocket(m_cmdSocket);
        if (!m_bReconnect) Post(kMsgLoginRefused, static_cast<LPARAM>(byte(0) | (byte(1) << 8)));
      }
      return;
    }
    case kSdvrDeviceInfo: {
      m_deviceInfo.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), kSdvrDeviceInfoLength)));
      if (auto info = ParseSdvrDeviceInfo(p)) {
        m_wDeviceType = info->deviceType;
        m_strMac = info->mac;
      }
      if (m_nConnectType == 1) {
        OpenLiveConnection();
      } else if (m_nConnectType == 4 || m_nConnectType == 9) {
        Post(kMsgConnected, 0);
      }
      m_nTicks = 0;
      return;
    }
    case kSdvrEnd:
      if (byte(0) == 1 && byte(1) == 0) {
        if (m_bTimer) platform::KillTimer(m_hWnd, kTimerId);
        m_bTimer = false;
        m_bLoggedIn = false;
        CloseSockets();
      }
      Post(kMsgDisconnected, 0);
      return;
    case kSdvrRelay:
      Post(kMsgRelay, static_cast<LPARAM>(byte(0) | (byte(1) << 8)));
      return;
    case kSdvrSystemLog:
      PostPayload(kMsgSystemLog, p);
      return;
    case kSdvrEvent:
      PostPayload(kMsgEvent, p);
      return;
    case kSdvrKeepAliveReply:
      m_nTicks = 0;
      return;
    case kSdvrBlock88:
      m_block88 = p;
      return;
    case kSdvrBlock90:
      m_block90 = p;
      return;
    default:
      // 56, 84, 108, 146, 162, 164, 166 and the rest: read, no effect.
      return;
  }
}

void CEventConnection::OnTimer() {
  static constexpr uint8_t kAlive[2] = {0, 0};
  if (m_nTicks < kSilentTicks) {
    if (m_bLoggedIn) Send(kSdvrKeepAlive, kAlive, true);
    ++m_nTicks;
    return;
  }
  if (m_bLoggedIn) {
    static constexpr uint8_t kBye[2] = {0xFF, 0xFF};
    Send(kSdvrLogout, kBye, true);
  }
  if (!m_bReconnect) {
    m_bLoggedIn = false;
    m_nTicks = 0;
    CloseSockets();
    if (m_nConnectType == 1) m_bReconnect = true;
  }
  if (m_bReconnect) OpenCommandConnection();
}

}  // namespace axevent
