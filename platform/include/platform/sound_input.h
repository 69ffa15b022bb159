// Recording from the machine's sound input: the device the capture code reads interleaved 16-bit
// PCM from, an ALSA backend for the default input, and a null backend (a generated sound at the
// real-time rate) for machines without a sound card and for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct SoundFormat {
  int bits = 16;
  int rate = 8000;
  int channels = 1;
};

class ISoundInput {
 public:
  virtual ~ISoundInput() = default;
  // False when the machine has no such input device (nothing can be recorded at all).
  virtual bool Present() const = 0;
  // Starts recording in the format: 0; -2 when the device refuses the format or cannot be opened.
  virtual int Open(const SoundFormat& format) = 0;
  // Waits up to timeoutMs for recorded sound and copies at most size bytes of whole frames into out:
  // the bytes copied (0 when none came in time), -1 when recording has failed or is not open.
  virtual int Read(uint8_t* out, size_t size, uint32_t timeoutMs) = 0;
  // Stops recording; Open may follow.
  virtual void Close() = 0;
};

// The ALSA capture device of that name ("default": the user's default input). Present when the
// device can be opened for capture.
std::unique_ptr<ISoundInput> MakeAlsaSoundInput(const std::string& device = "default");

// The value of each sample from the frame number, the channel and the rate.
using SoundGenerator = std::function<int16_t(uint64_t frame, int channel, int rate)>;
// Always present; gives the generator's sound (silence when empty) as fast as a real device
// would record it. Only 16-bit formats open.
std::unique_ptr<ISoundInput> MakeNullSoundInput(SoundGenerator generator = {});

// Where recorders get their device: by default the ALSA default input. Tests and machines without
// sound set another maker; an empty maker restores the default. Thread-safe.
using SoundInputMaker = std::function<std::unique_ptr<ISoundInput>()>;
void SetSoundInputMaker(SoundInputMaker maker);
std::unique_ptr<ISoundInput> MakeDefaultSoundInput();

}  // namespace platform
