// Playing sound on the machine's sound output: the device that player code queues blocks of PCM on,
// an ALSA backend for the default output, and a null backend that plays at the real-time rate and
// records when each block starts (machines without a sound card, and tests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sound_input.h"

namespace platform {

class ISoundOutput {
 public:
  virtual ~ISoundOutput() = default;
  // Opens the device for playing the format (8-bit unsigned or 16-bit signed little-endian samples,
  // interleaved): 0; -2 when the device refuses the format or cannot be opened.
  virtual int Open(const SoundFormat& format) = 0;
  // Queues size bytes (whole frames) to play after everything queued before; never blocks. 0 when
  // all were queued, -1 when the device is not open or failed (the block is lost).
  virtual int Write(const uint8_t* data, size_t size) = 0;
  // Of the bytes queued since Open, how many have finished playing.
  virtual uint64_t PlayedBytes() = 0;
  // Stops at once; what is still queued is dropped.
  virtual void Close() = 0;
};

// The ALSA playback device of that name ("default": the user's default output).
std::unique_ptr<ISoundOutput> MakeAlsaSoundOutput(const std::string& device = "default");

// What a null output played: each block with the time it started playing (when it was queued, or
// when the block before it ended). Shared between the test and the device; thread-safe.
class SoundPlayLog {
 public:
  struct Block {
    std::chrono::steady_clock::time_point start;
    std::vector<uint8_t> data;
  };
  void Add(Block block);
  std::vector<Block> Blocks();
  // Waits up to ms until count blocks were played.
  bool WaitFor(size_t count, uint32_t ms);

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Block> m_blocks;
};

// Always opens (any rate of 1000..192000, 8 or 16 bits, 1..8 channels); plays each block for as
// long as its samples last. log may be NULL.
std::unique_ptr<ISoundOutput> MakeNullSoundOutput(std::shared_ptr<SoundPlayLog> log = {});

// Where players get their device: by default the ALSA default output. Tests and machines without
// sound set another maker; an empty maker restores the default. Thread-safe.
using SoundOutputMaker = std::function<std::unique_ptr<ISoundOutput>()>;
void SetSoundOutputMaker(SoundOutputMaker maker);
std::unique_ptr<ISoundOutput> MakeDefaultSoundOutput();

}  // namespace platform
