#include "platform/thread.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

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

WorkerThread::~WorkerThread() {
  RequestStop();
  JoinForever();
}

bool WorkerThread::Start(std::function<void()> body) {
  if (m_thread.joinable()) return false;
  m_stop = false;
  m_stopEvent.Reset();
  m_done.Reset();
  m_thread = std::thread([this, body = std::move(body)] {
    body();
    m_done.Set();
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
  if (!m_done.Wait(timeoutMs)) return false;
  m_thread.join();
  return true;
}

void WorkerThread::JoinForever() {
  if (!m_thread.joinable() || IsCurrent()) {
    if (m_thread.joinable()) m_thread.detach();  // only reached when a body destroys its owner
    return;
  }
  m_thread.join();
}

}  // namespace platform
