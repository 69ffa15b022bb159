// Talk-back: the microphone capture (CAudioCapture) fills a ring of 30 blocks, and the session's
// talk-back sender (CTalkSender) sends each block to the recorder as one frame of slices.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "klep_socket.h"
#include "platform/sound_input.h"
#include "platform/sync.h"

namespace videorecv {

class CEquipSession;

inline constexpr size_t kTalkRingSlots = 30;
inline constexpr size_t kTalkSlotDataMax = 3072;
// One capture block: 400 samples (50 ms at 8000 Hz), sent as 800 bytes of 16-bit samples.
inline constexpr size_t kCaptureSamples = 400;
inline constexpr size_t kCaptureBlockBytes = 2 * kCaptureSamples;
inline constexpr uint32_t kTalkWakeWaitMs = 1500;
inline constexpr uint32_t kTalkTimeStamp = 9;

// The ring between the capture and the sender, without a lock: a slot belongs to the capture
// while its mark is 0 and to the sender while it is 1.
class TalkRing {
 public:
  struct Slot {
    std::atomic<uint32_t> ready{0};
    uint32_t length = 0;
    uint8_t data[kTalkSlotDataMax];
  };

  // Capture side: the block goes into the slot at the write position when that slot is free,
  // and the position moves on; a block for a filled slot is dropped (false). The sender's event
  // is signalled in both cases.
  bool Put(std::span<const uint8_t> block);
  uint32_t WritePosition() const { return m_write.load(); }
  void ResetWritePosition() { m_write = 0; }

  // Sender side.
  Slot& At(size_t index) { return m_slots[index % kTalkRingSlots]; }
  // How many filled slots follow from index on (at most 30): what the sender takes at a wake-up.
  // A full ring gives 30, where the distance from index to the write position gives 0.
  size_t FilledFrom(size_t index);
  void Release(size_t index) { At(index).ready.store(0, std::memory_order_release); }
  void ClearAll();
  platform::Event& Wake() { return m_wake; }

 private:
  std::array<Slot, kTalkRingSlots> m_slots;
  std::atomic<uint32_t> m_write{0};
  platform::Event m_wake{false, false};  // automatic reset
};

// The recorder takes what an 8-bit input records, as 16-bit samples: the signed 8-bit value in
// the high byte, 0 in the low byte. From the unsigned 8-bit samples of such an input:
void ConvertCaptureBlock(std::span<const uint8_t> samples8, uint8_t* out16);
// The same from 16-bit samples (the machine's input device), which are first reduced to the
// 8-bit samples such an input would have recorded.
void ConvertCaptureBlock16(std::span<const int16_t> samples, uint8_t* out16);

// Records the default sound input (8000 Hz, mono) in 50-ms blocks into the ring, on a thread of
// its own. A device that cannot be opened leaves the capture silent; Start then gives false.
class CAudioCapture {
 public:
  explicit CAudioCapture(TalkRing& ring) : m_ring(ring) {}
  ~CAudioCapture() { Stop(); }
  CAudioCapture(const CAudioCapture&) = delete;
  CAudioCapture& operator=(const CAudioCapture&) = delete;

  bool Start();
  void Stop();
  bool Started() const { return m_started.load(); }

 private:
  void Run();

  TalkRing& m_ring;
  std::mutex m_lock;  // Start and Stop
  std::unique_ptr<platform::ISoundInput> m_input;
  std::atomic<bool> m_started{false};
  std::thread m_thread;
};

class CTalkSender {
 public:
  explicit CTalkSender(CEquipSession& session) : m_session(session), m_capture(m_ring) {}
  ~CTalkSender() { Stop(); }
  CTalkSender(const CTalkSender&) = delete;
  CTalkSender& operator=(const CTalkSender&) = delete;

  // Connects and logs in (no answer is awaited), starts the sending thread and the capture; 1, or
  // 0 when the connection or its login fails. A sender still running is stopped first.
  int32_t Start();
  // Stops the capture and the thread and closes the connection; 1.
  int32_t Stop();
  bool CaptureStarted() const { return m_capture.Started(); }

 private:
  void Run();
  bool SendBlock(const TalkRing::Slot& slot);
  // What both a stop and the thread's own end do.
  void Halt();
  // Halt, then the thread joined and the connection closed.
  void End();

  CEquipSession& m_session;
  TalkRing m_ring;
  CAudioCapture m_capture;
  std::mutex m_lock;  // Start and Stop
  KlepSocket m_socket;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  size_t m_encoderIndex = 0;
  uint32_t m_frameCounter = 0;
};

}  // namespace videorecv
