// Talk-back switched on and off from several host threads: a switch-on's open (its connect, a
// login, a request the camera may never answer) runs without the talk-back lock, so a switch-off
// or a later switch-on on another thread returns at once instead of waiting out the open's limits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/socket_set.h"
#include "platform/win_types.h"

namespace netdev {

class CTalkSwitch {
 public:
  // One switch-on's open: a switch-off or a later switch-on cuts it (the flag first, then its
  // sockets shut down). Its sockets join its set as well as the object's.
  struct Open {
    std::atomic<bool> cut{false};
    platform::SocketSet sockets;
  };

  // A switch-on begins: the open still under way, if any, is cut.
  std::shared_ptr<Open> Begin();
  // A switch-off (or release): the open under way is cut. The caller then closes what talk-back
  // holds under its own talk-back lock.
  void Cut();
  // The open ended; called under the caller's talk-back lock (the one a switch-off closes under,
  // after Cut): true when it was not cut and may keep what it opened, false when it must close it.
  bool Keep(const std::shared_ptr<Open>& open);

  // A switch-on's TCP connection to host and port, made without any talk-back lock: the socket
  // joins sockets (the object's set, which a release shuts) and the open's before its connect.
  // INVALID_SOCKET (nothing left open) when it did not connect or a release cut it.
  static SOCKET Connect(Open& open, platform::SocketSet& sockets, const char* host, int port);
  // Under the caller's talk-back lock, as Keep, for the socket Connect gave: true when *s may be
  // kept (it stays in sockets only); false with *s taken out of both sets and closed.
  bool KeepSocket(const std::shared_ptr<Open>& open, platform::SocketSet& sockets, SOCKET* s);

 private:
  std::mutex m_lock;
  std::shared_ptr<Open> m_current;
};

}  // namespace netdev
