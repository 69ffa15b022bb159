/*
 * Runs a worker thread that takes messages from a locked queue and passes them one at a time to
 * ThreadMessageProc. A result of -1 ends the thread and becomes its exit code, while the
 * destructor ends it without handling what is still queued. A message's event is set once it has
 * been handled or cleared.
 */
#include "platform/msg_thread.h"

namespace platform {

CMsgThread::~CMsgThread() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_abandon = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable() && !IsWorkerThread()) m_thread.join();
  if (m_thread.joinable()) m_thread.detach();  // only reachable from inside the worker itself
}

bool CMsgThread::CreateThread() {
  std::lock_guard<std::mutex> g(m_mutex);
  // A thread that has ended stays joinable until WaitForThreadExit joins it, and no new one starts
  // before that.
  if (m_thread.joinable()) return false;
  m_abandon = false;
  m_thread = std::thread([this] { Run(); });
  return true;
}

void CMsgThread::PutThreadMsg(UINT code, DWORD flags, void* param, Event* done) {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_queue.push_back(Message{code, flags, param, done});
    m_count = static_cast<LONG>(m_queue.size());
  }
  m_cv.notify_one();
}

void CMsgThread::ClearQueue() {
  std::lock_guard<std::mutex> g(m_mutex);
  for (auto& m : m_queue)
    if (m.done) m.done->Set();
  m_queue.clear();
  m_count = 0;
}

LONG CMsgThread::WaitForThreadExit() {
  if (!m_thread.joinable() || IsWorkerThread()) return 0;
  m_thread.join();
  return m_exitCode;
}

void CMsgThread::Run() {
  for (;;) {
    Message m{};
    {
      std::unique_lock<std::mutex> g(m_mutex);
      m_cv.wait(g, [this] { return m_abandon || !m_queue.empty(); });
      if (m_abandon) return;
      m = m_queue.front();
      m_queue.pop_front();
      m_count = static_cast<LONG>(m_queue.size());
    }
    // Called without the lock, so the handler can post messages itself.
    const LONG r = ThreadMessageProc(m.code, m.flags, m.param, m.done);
    if (m.done) m.done->Set();
    if (r == -1) {
      m_exitCode = r;
      return;
    }
  }
}

}  // namespace platform
