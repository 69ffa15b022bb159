// The stream-end message window of sony_cam: the SDK posts its end message to a socket of ours
// (this platform's window handle), and a thread of the driver's answers it.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "platform/ipc.h"
#include "sncsdk/sncsdk.h"

namespace sony {

class CSncMsgWindow {
 public:
  // onStreamEnd runs on the window's thread for each kSncStreamEndMessage.
  explicit CSncMsgWindow(std::function<void()> onStreamEnd);
  // Stops the thread (Stop).
  ~CSncMsgWindow();
  CSncMsgWindow(const CSncMsgWindow&) = delete;
  CSncMsgWindow& operator=(const CSncMsgWindow&) = delete;

  // The handle the SDK posts to; -1 when the window could not be made.
  SncWindow Handle() const { return m_sdk.Fd(); }
  // Ends the thread and joins it (not on the thread itself); later messages are dropped.
  void Stop();
  bool OnThread() const { return m_threadId.load() == std::this_thread::get_id(); }

 private:
  void Run();

  std::function<void()> m_onStreamEnd;
  platform::SeqPacket m_own, m_sdk;
  std::atomic<std::thread::id> m_threadId{};
  std::thread m_thread;
};

}  // namespace sony
