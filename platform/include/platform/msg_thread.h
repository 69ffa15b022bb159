// CMsgThread: a worker thread that runs queued messages one at a time, in order, through the
// owner's ThreadMessageProc (the shape of the DirectShow base class the drivers' PTZ workers use).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/sync.h"
#include "platform/win_types.h"

namespace platform {

class CMsgThread {
 public:
  CMsgThread() = default;
  // Ends a worker that still runs without calling ThreadMessageProc again (a derived object must
  // stop its worker in its own destructor when its messages still need it).
  virtual ~CMsgThread();
  CMsgThread(const CMsgThread&) = delete;
  CMsgThread& operator=(const CMsgThread&) = delete;

  // Starts the worker; false when it runs already.
  bool CreateThread();
  // Appends a message and wakes the worker. Messages posted while no worker runs wait in the queue
  // for the next CreateThread.
  void PutThreadMsg(UINT code, DWORD flags, void* param, Event* done = nullptr);
  // Messages waiting (read without the lock by callers that only want a soft limit).
  LONG GetThreadMsgCount() const { return m_count.load(); }
  bool HasThread() const { return m_thread.joinable(); }
  bool IsWorkerThread() const { return m_thread.get_id() == std::this_thread::get_id(); }
  // Waits without limit for a worker that was told to end (ThreadMessageProc returned -1) and
  // returns its exit code; 0 when none ran. Never called from the worker itself.
  LONG WaitForThreadExit();
  // Drops every waiting message.
  void ClearQueue();

 protected:
  // Runs one message on the worker; a result of -1 ends the worker (its exit code is that result).
  // `done`, when given, is set after the call.
  virtual LONG ThreadMessageProc(UINT code, DWORD flags, void* param, Event* done) = 0;

 private:
  struct Message {
    UINT code;
    DWORD flags;
    void* param;
    Event* done;
  };
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Message> m_queue;
  std::atomic<LONG> m_count{0};
  bool m_abandon = false;  // set by the destructor: leave at once
  std::thread m_thread;
  LONG m_exitCode = 0;
};

}  // namespace platform
