// CFileSender: sends a local frame file to the recorder's decoder in the pace of its time stamps,
// video frames on one connection and the others on a second, both to port 40005 of the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "klep_socket.h"
#include "platform/msg_target.h"
#include "transfer_packets.h"

namespace videorecv {

class CEquipSession;

inline constexpr uint32_t kFileSenderPaceStepMs = 3;

// When a frame of a pacing pair is due: once the ms elapsed since the pair's last frame was sent
// reach the difference of the stamps. The first frame of a pair, and a frame stamped before the
// pair's last one, are due at once.
struct FramePace {
  bool used = false;
  uint32_t stamp = 0;
  uint32_t tick = 0;
  bool Due(uint32_t frameStamp, uint32_t now) const {
    if (!used) return true;
    const int32_t ahead = static_cast<int32_t>(frameStamp - stamp);
    return ahead <= 0 || now - tick >= static_cast<uint32_t>(ahead);
  }
  void Sent(uint32_t frameStamp, uint32_t now) {
    used = true;
    stamp = frameStamp;
    tick = now;
  }
};

class CFileSender {
 public:
  explicit CFileSender(CEquipSession& session) : m_session(session) {}
  ~CFileSender() { Stop(); }
  CFileSender(const CFileSender&) = delete;
  CFileSender& operator=(const CFileSender&) = delete;

  // Opens the file and both connections and starts the sending thread: 1, or 0 when the file
  // does not open or a connection or login fails (nothing then runs). A sender still running is
  // stopped first. At the end of the file, message goes to window with wParam and lParam 0.
  int32_t Start(const char* path, uint32_t message, platform::HWND window);
  // Ends the thread (its waits are woken) and closes both connections and the file; 1.
  int32_t Stop();

 private:
  void Run();
  // Reads the record at the read position; false at the end of the file, for a record that is
  // cut short, or for data longer than the frame buffer.
  bool ReadRecord(FrameRecordHeader& header);
  bool SendFrame(KlepSocket& socket, const FrameRecordHeader& header);
  // Ends a running thread and closes connections and file.
  void EndThread();
  void CloseAll();

  CEquipSession& m_session;
  std::mutex m_lock;  // Start and Stop
  KlepSocket m_video;
  KlepSocket m_other;
  int m_file = -1;
  uint64_t m_size = 0;
  uint64_t m_position = 0;
  std::unique_ptr<uint8_t[]> m_frame;  // kFrameDataMax bytes
  std::atomic<bool> m_stop{false};
  uint32_t m_message = 0;
  platform::WindowRef m_window;
  std::thread m_thread;
  uint32_t m_lastStamp = 0;  // of the frame sent last, for the debug lines
};

}  // namespace videorecv
