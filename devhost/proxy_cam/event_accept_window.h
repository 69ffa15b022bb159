// The thread that stands for proxy_cam's hidden window: it receives the status codes and grow
// requests of the current devhost on the event channel and answers each one.
#pragma once

#include <mutex>

#include "devhost/host_channel.h"
#include "platform/ipc.h"
#include "platform/thread.h"

class CProxyCamDevice;

class CEventAcceptWindow {
 public:
  explicit CEventAcceptWindow(CProxyCamDevice* owner);
  // Ends the thread, waiting without limit.
  ~CEventAcceptWindow();
  CEventAcceptWindow(const CEventAcceptWindow&) = delete;
  CEventAcceptWindow& operator=(const CEventAcceptWindow&) = delete;

  // Starts the thread when it is not running; true when it runs.
  bool Create();
  // Asks the thread to end and waits up to kEventThreadJoinMs; the channel is closed with it.
  void Destroy();
  // Hands over the event channel of a new devhost; the thread closes the previous one.
  void SetChannel(platform::SeqPacket channel);
  // True on the window's own thread (inside the host's status callback).
  bool IsCurrent() const { return m_thread.IsCurrent(); }

 private:
  void ThreadProc();
  // Handles one message of devhost and answers it.
  void WndProc(platform::SeqPacket& channel, const devhost::EventRequest& request);

  CProxyCamDevice* m_owner;
  platform::WorkerThread m_thread;
  platform::EventFd m_wake;
  std::mutex m_lock;
  platform::SeqPacket m_pending;
  bool m_hasPending = false;
};
