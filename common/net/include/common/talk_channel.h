// The TCP connection of a driver's talk-back audio: one socket that the host's audio thread sends
// on while other host threads switch talk-back on and off, so it is used and closed only under one
// lock; a new connection is made without it (a Close meanwhile cuts it and returns at once), and
// its socket set lets a release cut a connect or send in progress without that lock.
#pragma once

#include <mutex>
#include <string_view>

#include "common/sock_helper.h"
#include "common/talk_switch.h"
#include "platform/socket_set.h"

namespace netdev {

class CTalkChannel {
 public:
  CTalkChannel() = default;
  CTalkChannel(const CTalkChannel&) = delete;
  CTalkChannel& operator=(const CTalkChannel&) = delete;
  ~CTalkChannel() { Close(); }

  // Closes an open connection; then connects anew to host and port (SockConnect's limits) and sends
  // head when it is not empty. S_OK connected (a head that did not go out shows at the first
  // send); E_FAIL with the socket closed, also when a Close or a later Reopen came meanwhile.
  HRESULT Reopen(const char* host, int port, std::string_view head = {});
  void Close();
  // Sends data as it is; when nothing went (or nothing is open) reopens at once and returns that
  // result.
  HRESULT SendOrReopen(const char* data, unsigned length, const char* host, int port, std::string_view head = {});
  bool IsOpen();
  // Release: cuts a connect or send in progress; later connections fail.
  void ShutdownAll() { m_sockets.ShutdownAll(); }

 private:
  void CloseLocked();

  CTalkSwitch m_switch;
  std::mutex m_lock;
  SOCKET m_sock = INVALID_SOCKET;
  platform::SocketSet m_sockets;
};

}  // namespace netdev
