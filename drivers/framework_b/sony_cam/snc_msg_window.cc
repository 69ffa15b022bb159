// The message thread: one record a message, read until the window is stopped.
#include "snc_msg_window.h"

#include <sys/socket.h>
#include <unistd.h>

#include "platform/thread.h"

namespace sony {

CSncMsgWindow::CSncMsgWindow(std::function<void()> onStreamEnd) : m_onStreamEnd(std::move(onStreamEnd)) {
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_fds) != 0) {
    m_fds[0] = m_fds[1] = -1;
    return;
  }
  m_thread = std::thread([this] { Run(); });
}

CSncMsgWindow::~CSncMsgWindow() {
  Stop();
  for (int& fd : m_fds)
    if (fd >= 0) ::close(fd);
}

void CSncMsgWindow::Stop() {
  if (m_fds[0] >= 0) ::shutdown(m_fds[0], SHUT_RDWR);
  if (m_thread.joinable() && !OnThread()) m_thread.join();
}

void CSncMsgWindow::Run() {
  m_threadId = std::this_thread::get_id();
  platform::SetCurrentThreadName("sony-msg");
  for (;;) {
    SncWindowMessage m{};
    const ssize_t n = ::recv(m_fds[0], &m, sizeof m, 0);
    if (n <= 0) break;
    if (n == static_cast<ssize_t>(sizeof m) && m.message == kSncStreamEndMessage) m_onStreamEnd();
  }
  m_threadId = std::thread::id();
}

}  // namespace sony
