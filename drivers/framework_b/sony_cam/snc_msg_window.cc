// The message thread: one record a message, read until the window is stopped.
#include "snc_msg_window.h"

#include "platform/sync.h"
#include "platform/thread.h"

namespace sony {

CSncMsgWindow::CSncMsgWindow(std::function<void()> onStreamEnd) : m_onStreamEnd(std::move(onStreamEnd)) {
  if (!platform::SeqPacket::Pair(&m_own, &m_sdk)) return;
  m_thread = std::thread([this] { Run(); });
}

CSncMsgWindow::~CSncMsgWindow() { Stop(); }

void CSncMsgWindow::Stop() {
  m_own.Shutdown();
  if (m_thread.joinable() && !OnThread()) m_thread.join();
}

void CSncMsgWindow::Run() {
  m_threadId = std::this_thread::get_id();
  platform::SetCurrentThreadName("sony-msg");
  for (;;) {
    SncWindowMessage m{};
    const platform::SeqPacket::Received got = m_own.Receive(&m, sizeof m, platform::kInfinite);
    if (got.status == platform::SeqPacket::Status::TimedOut) continue;
    // An empty message ends the thread as the window's close does.
    if (got.status != platform::SeqPacket::Status::Ok || got.length == 0) break;
    // A longer message is cut to the record, whose start is still read.
    if (got.length >= sizeof m && m.message == kSncStreamEndMessage) m_onStreamEnd();
  }
  m_threadId = std::thread::id();
}

}  // namespace sony
