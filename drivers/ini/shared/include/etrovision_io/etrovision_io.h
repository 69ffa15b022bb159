// The digital I/O of Etrovision cameras: single reads and the output switch over
// "/config/io.cgi", and the event stream of "/config/notify_stream.cgi", whose every pushed input
// and output state the thread hands to a writer (the host's settings file). No device class of its
// own: etrovision_cam_v2 and etrovision_cam use the same routines.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "devbase/retry_pace.h"
#include "platform/socket_set.h"
#include "platform/thread.h"
#include "platform/win_types.h"

namespace etrovision {

// The first "<key>=" in text and the word after it (up to the first white space or the end, at
// most 255 characters): *state 1 when the word starts with "on", else 0, and true. Without the key or
// without a word after it *state is 0 and the answer false.
bool FindKeyValue(std::string_view text, std::string_view key, int* state);

// Where the I/O requests go (Basic authorization with the login).
struct DioLogin {
  std::string address;
  int port = 80;
  std::string user, password;
};

// GET /config/io.cgi: S_OK with the state of the key ("in1", "out1"); E_FAIL, *state untouched,
// when the camera cannot be reached or answers without status 200; E_FAIL with *state 0 when the
// reply lacks the key. Its connection joins sockets (nullable).
HRESULT ReadIoState(const DioLogin& login, const std::string& key, int* state, platform::SocketSet* sockets);
// GET /config/io.cgi?out1=on or out1=off: S_OK on status 200.
HRESULT SwitchOutput(const DioLogin& login, bool on, platform::SocketSet* sockets);

// The request that opens the event stream (keep-alive, Basic authorization of the login).
std::string NotifyStreamRequest(const DioLogin& login);

// Called for each state found in a pushed block: "DigitalInput" or "DigitalOutput", the 0-based
// port, 1 on or 0 off.
using StateWriter = std::function<void(const char* name, int index, int value)>;
// The states of one block: "input1" .. "input<inputs>" and "output1" .. "output<outputs>", each
// written only when the block names it. The block ends at its first NUL.
void ApplyNotifyBlock(std::string_view block, int inputs, int outputs, const StateWriter& write);

// The event thread of one device: keeps the stream open and writes every block's states. A wait of
// waitMs without a block is nothing; silenceMs without one reopens the stream at once; a receive
// error or the camera closing reopens it after retryMs; a failed open is tried again every retryMs.
class NotifyStreamThread {
 public:
  using Clock = std::function<uint32_t()>;
  struct Timing {
    uint32_t waitMs = 5000;
    uint32_t silenceMs = 30000;
    uint32_t retryMs = 1000;
    uint32_t connectMs = 5000;
  };
  NotifyStreamThread() = default;
  // Stop.
  ~NotifyStreamThread();
  NotifyStreamThread(const NotifyStreamThread&) = delete;
  NotifyStreamThread& operator=(const NotifyStreamThread&) = delete;

  // Seams, set while no thread runs.
  void SetClock(Clock clock) { m_clock = std::move(clock); }
  void SetTiming(const Timing& timing) { m_timing = timing; }

  // Ends a running thread first (so one runs at most), then opens the stream and starts the thread.
  // A stream that ends or fails to open books its connection with pace, the device's
  // (CNetDevice::RetryPace), and the next open waits for the device's turn besides retryMs.
  void Start(const DioLogin& login, int inputs, int outputs, StateWriter write, netdev::CRetryPace* pace = nullptr);
  // Asks the thread to end and shuts its socket down at once, without waiting (release).
  void RequestStop();
  // RequestStop, then joins the thread. Not from the thread itself (it returns at once there).
  void Stop();
  bool Running() const { return m_thread.Running(); }
  // Streams opened and blocks read since the object was made (tests).
  int Opens() const { return m_opens.load(); }
  int Blocks() const { return m_blocks.load(); }

 private:
  void Run();
  bool Open();
  // After a stream that ended or an open that failed, having made `connections`: pauses retryMs,
  // then waits for the device's turn. False when the thread is to end.
  bool PauseAfterFailure(unsigned connections);
  void Close();
  // 1 a block, 0 a wait without one, -1 closed or failed.
  int ReadEvents();
  uint32_t Now() const;

  Clock m_clock;
  Timing m_timing;
  // Written by Start before the thread starts, then read by it.
  DioLogin m_login;
  int m_inputs = 0, m_outputs = 0;
  StateWriter m_write;
  netdev::CRetryPace* m_pace = nullptr;
  platform::WorkerThread m_thread;
  // The stream's socket: replaced by the thread, shut down by any thread, under the lock.
  std::mutex m_socketLock;
  int m_socket = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_opens{0}, m_blocks{0};
};

}  // namespace etrovision
