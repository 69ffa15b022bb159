// CMsgThread (the worker of the DirectShow base classes): a thread that runs queued messages (code,
// flags, parameter) one at a time, in queue order, through the owner's ThreadMessageProc; a result of
// -1 ends the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

class CMsgThread {
 public:
  CMsgThread() = default;
  CMsgThread(const CMsgThread&) = delete;
  CMsgThread& operator=(const CMsgThread&) = delete;
  // The owner ends the worker (a message whose handler returns -1, then WaitForThreadExit) before
  // its own destructor runs; this one only joins a worker that ended already.
  virtual ~CMsgThread() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  }

  // Starts the worker; false when one runs already.
  bool CreateThread() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_running) return false;
    if (m_thread.joinable()) m_thread.join();
    m_running = true;
    m_thread = std::thread([this] { Loop(); });
    return true;
  }
  void PutThreadMsg(uint32_t code, uint32_t flags, void* param) {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_queue.push_back({code, flags, param});
      m_count = static_cast<int>(m_queue.size());
    }
    m_cv.notify_one();
  }
  // Messages waiting (read without the lock: a soft limit for posters).
  int GetThreadMsgCount() const { return m_count.load(); }
  bool ThreadRunning() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_running;
  }
  // Waits without limit for the worker to end; never from the worker itself.
  void WaitForThreadExit() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  }

 protected:
  virtual int ThreadMessageProc(uint32_t code, uint32_t flags, void* param) = 0;

 private:
  struct Msg {
    uint32_t code, flags;
    void* param;
  };
  void Loop() {
    for (;;) {
      Msg m{};
      {
        std::unique_lock<std::mutex> g(m_mutex);
        m_cv.wait(g, [this] { return !m_queue.empty(); });
        m = m_queue.front();
        m_queue.pop_front();
        m_count = static_cast<int>(m_queue.size());
      }
      if (ThreadMessageProc(m.code, m.flags, m.param) == -1) break;
    }
    std::lock_guard<std::mutex> g(m_mutex);
    m_running = false;
    m_queue.clear();
    m_count = 0;
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Msg> m_queue;
  std::atomic<int> m_count{0};
  bool m_running = false;
  std::thread m_thread;
};
