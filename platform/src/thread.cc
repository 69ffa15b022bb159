#include "platform/thread.h"

#include <pthread.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/log.h"

namespace platform {

uint32_t GetTickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void SetCurrentThreadName(const char* name) {
  char shortName[16] = {};  // the kernel refuses longer names outright
  std::strncpy(shortName, name ? name : "", sizeof shortName - 1);
  pthread_setname_np(pthread_self(), shortName);
}

namespace {

// One per library that links the platform layer (its copy is private to that library), so the
// tasks, which run that library's code, finish before it is unmapped.
class Joiner {
 public:
  ~Joiner() { Drain(); }

  void Add(std::function<void()> task) {
    std::thread finished;
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_tasks.push_back(std::move(task));
      ++m_added;
      if (m_running) return;
      m_running = true;
      finished = std::move(m_worker);  // the last worker has left its loop; joined below
      m_worker = std::thread([this] { Run(); });
    }
    if (finished.joinable()) finished.join();
  }

  void Drain() {
    std::thread worker;
    {
      std::unique_lock<std::mutex> g(m_lock);
      const uint64_t target = m_added;
      if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id()) return;
      m_idle.wait(g, [&] { return m_done >= target; });
      if (!m_running) worker = std::move(m_worker);
    }
    if (worker.joinable()) worker.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> g(m_lock);
    while (!m_tasks.empty()) {
      std::function<void()> task = std::move(m_tasks.front());
      m_tasks.pop_front();
      g.unlock();
      task();
      task = nullptr;
      g.lock();
      ++m_done;
      m_idle.notify_all();
    }
    m_running = false;
  }

  std::mutex m_lock;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_tasks;
  std::thread m_worker;
  bool m_running = false;
  uint64_t m_added = 0, m_done = 0;
};

Joiner& TheJoiner() {
  static Joiner joiner;
  return joiner;
}

}  // namespace

void HandToJoiner(std::function<void()> task) { TheJoiner().Add(std::move(task)); }

void HandToJoiner(std::thread thread) {
  if (!thread.joinable()) return;
  auto shared = std::make_shared<std::thread>(std::move(thread));
  TheJoiner().Add([shared] { shared->join(); });
}

void DrainJoiner() { TheJoiner().Drain(); }

WorkerThread::~WorkerThread() {
  RequestStop();
  // Destroyed by its own body: the thread is joined by the joiner once the body has returned.
  if (IsCurrent()) HandToJoiner(std::move(m_thread));
  JoinForever();
}

bool WorkerThread::Start(std::function<void()> body) {
  if (m_thread.joinable()) return false;
  m_stop = false;
  m_stopEvent.Reset();
  m_done = std::make_shared<Event>(true, false);
  m_threadId = std::thread::id();
  m_thread = std::thread([this, done = m_done, body = std::move(body)] {
    m_threadId = std::this_thread::get_id();  // the owner lives until the body has begun
    body();
    done->Set();
  });
  return true;
}

void WorkerThread::RequestStop() {
  m_stop = true;
  m_stopEvent.Set();
}

bool WorkerThread::Join(uint32_t timeoutMs) {
  if (!m_thread.joinable()) return true;
  if (IsCurrent()) return false;
  if (!m_done->Wait(timeoutMs)) return false;
  m_thread.join();
  m_threadId = std::thread::id();
  return true;
}

void WorkerThread::JoinForever() {
  if (!m_thread.joinable() || IsCurrent()) return;
  m_thread.join();
  m_threadId = std::thread::id();
}

}  // namespace platform
