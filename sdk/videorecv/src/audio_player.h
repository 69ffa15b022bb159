// CAudioPlayer: the live sound's output, 8000 Hz 8-bit mono PCM on the default sound output, in
// thirty blocks of up to 10,240 bytes, with a software volume.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/sound_output.h"

namespace videorecv {

class CAudioPlayer {
 public:
  static constexpr int kBlocks = 30;
  static constexpr size_t kBlockBytes = 10240;
  // The wave-output results Write gives.
  static constexpr int kOk = 0;
  static constexpr int kFailed = 1;        // the device refused the block
  static constexpr int kNoDevice = 5;      // no device could be opened
  static constexpr int kStillPlaying = 33; // the next block has not finished playing yet

  // Opens the default sound output; a device that cannot be opened leaves the player without one,
  // and then every call fails quietly.
  CAudioPlayer();
  CAudioPlayer(const CAudioPlayer&) = delete;
  CAudioPlayer& operator=(const CAudioPlayer&) = delete;

  bool HasDevice() const { return m_device != nullptr; }
  // Plays one block (at most kBlockBytes of it) after those before, scaled by the volume. The block
  // of the next index is reused only once it has finished playing: while it still plays, this
  // block is dropped (kStillPlaying). Called by one thread at a time.
  int Write(const uint8_t* data, size_t length);
  // Left channel in the low 16 bits, right in the high; 0 without a device. Any thread.
  uint32_t Volume() const { return m_device ? m_volume.load() : 0; }
  // Both channels to volume (above 0xFFFF taken as 0xFFFF); false without a device. Any thread.
  bool SetVolume(uint32_t volume);

 private:
  struct Block {
    std::vector<uint8_t> data = std::vector<uint8_t>(kBlockBytes);
    uint32_t length = 0;
    uint64_t endsAt = 0;  // the device's played-byte count once this block has played
    bool queued = false;
  };
  std::unique_ptr<platform::ISoundOutput> m_device;
  std::array<Block, kBlocks> m_blocks;
  int m_next = 0;
  uint64_t m_queuedBytes = 0;
  std::atomic<uint32_t> m_volume{0xFFFFFFFF};
};

// 8-bit unsigned samples scaled toward the mid value 128 by volume / 0xFFFF.
void ScaleSamples(const uint8_t* in, uint8_t* out, size_t count, uint16_t volume);

}  // namespace videorecv
