/*
 * Sends camera commands from one worker thread fed by a queue. Post checks a message against the
 * command table and queues it, and Run takes messages in order and passes the commands to the
 * sender until it meets the end message. One mutex guards the queue, the running flag and the
 * thread handle. Start must come before Post, which refuses messages while no worker runs.
 */
#include "fw_ptz.h"

namespace flexwatch {

const FwPtzCommand* FindPtzCommand(int message) {
  for (const FwPtzCommand& c : kFwPtzCommands)
    if (c.message == message) return &c;
  return nullptr;
}

int ClampPtzSpeed(int speed) {
  if (speed > 16) return 16;
  if (speed < 0) return 1;
  return speed;
}

CFlexWatchPtzThread::CFlexWatchPtzThread(Sender sender) : m_sender(std::move(sender)) {}

CFlexWatchPtzThread::~CFlexWatchPtzThread() { Terminate(); }

void CFlexWatchPtzThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Otherwise the worker would send the queued commands before it reached the end message.
    m_queue.clear();
  }
  Stop();
}

bool CFlexWatchPtzThread::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_running) return false;
  if (m_thread.joinable()) m_thread.join();  // a worker that ended on its own
  // Messages posted behind an end message can be left over from the last worker.
  m_queue.clear();
  m_running = true;
  m_thread = std::thread(&CFlexWatchPtzThread::Run, this);
  return true;
}

bool CFlexWatchPtzThread::Post(int message, int param) {
  if (message != kFwPtzEndMessage && !FindPtzCommand(message)) return false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running) return false;
    m_queue.push_back({message, param});
  }
  m_cv.notify_one();
  return true;
}

void CFlexWatchPtzThread::Stop() {
  Post(kFwPtzEndMessage, 0);
  std::thread worker;
  {
    // The lock is released before the join, since the worker needs it to take the end message.
    std::lock_guard<std::mutex> lock(m_mutex);
    worker = std::move(m_thread);
  }
  if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
}

bool CFlexWatchPtzThread::Running() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_running;
}

size_t CFlexWatchPtzThread::Queued() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size();
}

void CFlexWatchPtzThread::Run() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_cv.wait(lock, [this] { return !m_queue.empty(); });
      item = m_queue.front();
      m_queue.pop_front();
      if (item.message == kFwPtzEndMessage) {
        m_running = false;
        return;
      }
    }
    // Sent without the lock, so Post does not wait for a request.
    if (const FwPtzCommand* command = FindPtzCommand(item.message)) m_sender(*command, item.param);
  }
}

}  // namespace flexwatch
