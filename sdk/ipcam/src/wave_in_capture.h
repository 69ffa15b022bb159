// The recorder behind the library's talk-back: 8164-byte buffers of 16-bit PCM taken from the
// machine's sound input on a thread of its own, kept until the encoder thread takes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound_input.h"

struct WaveBuffer {
  std::vector<uint8_t> data;  // kWaveBufferBytes
  size_t recorded = 0;        // bytes of sound in data
};

class CWaveInCapture {
 public:
  // The PCM of one IMA ADPCM block of 2041 stereo frames.
  static constexpr size_t kWaveBufferBytes = 8164;
  // Finished buffers kept for the encoder at most; sound recorded beyond them is lost, as a
  // wave-input service loses it when no buffer is queued.
  static constexpr size_t kMaxKept = 24;

  // device null: the machine's default input (platform::MakeDefaultSoundInput).
  explicit CWaveInCapture(std::unique_ptr<platform::ISoundInput> device = nullptr);
  ~CWaveInCapture();
  CWaveInCapture(const CWaveInCapture&) = delete;
  CWaveInCapture& operator=(const CWaveInCapture&) = delete;

  // 0; -3 with the warning "No waveIn device" when there is no input; -2 with "waveInOpen() Error"
  // when the device refuses the format. After a failure Next never gives a buffer.
  int Open(int bits, int rate, int channels);
  // The oldest full buffer, or null (none yet, or not recording).
  std::unique_ptr<WaveBuffer> Next();
  void Release(std::unique_ptr<WaveBuffer> buffer) { buffer.reset(); }
  // Stops and joins the recording thread and drops the buffers kept. Open may follow.
  void Close();

 private:
  void Record();

  std::unique_ptr<platform::ISoundInput> m_device;
  std::mutex m_lock;
  std::deque<std::unique_ptr<WaveBuffer>> m_done;
  size_t m_frameBytes = 2;  // whole frames fill a buffer; what is left over stays unused
  std::atomic<bool> m_running{false};
  std::thread m_thread;
};
