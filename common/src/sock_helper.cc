#include "common/sock_helper.h"

#include <sys/socket.h>
#include <unistd.h>

// Placeholder bodies; the socket functions arrive with the HTTP client.
CSockHelper::CSockHelper(WORD) : m_socket(INVALID_SOCKET), m_connected(0), m_initialised(1) {}

CSockHelper::~CSockHelper() { CloseSocket(); }

int CSockHelper::CloseSocket(SOCKET* s) {
  SOCKET* target = s ? s : &m_socket;
  if (*target == INVALID_SOCKET) return -1;
  ::shutdown(*target, SHUT_RDWR);
  int r = ::close(*target);
  *target = INVALID_SOCKET;
  if (!s) m_connected = 0;
  return r;
}
