// The sound-input backends: ALSA for real devices, a generated sound for the null device.
#include "platform/sound_input.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "sound_device.h"
#include "platform/log.h"

namespace platform {
namespace {

// ALSA writes its configuration complaints to stderr; they go to the log instead, at debug level,
// since a machine without a sound card is ordinary.
void QuietAlsaErrors(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  if (!LogEnabled(LogLevel::Debug)) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  NETDEV_LOGD("alsa %s:%d %s (%d): %s", file, line, function, err, text);
}

}  // namespace

void InstallAlsaErrorHandler() {
  // ALSA keeps the configuration it parsed for the life of the process; a library that uses it
  // may be unloaded (and ALSA with it) long before, so the cache is freed with this library.
  struct ReleaseAtUnload {
    ReleaseAtUnload() { snd_lib_error_set_handler(QuietAlsaErrors); }
    ~ReleaseAtUnload() {
      snd_config_update_free_global();
      snd_lib_error_set_handler(nullptr);
    }
  };
  static ReleaseAtUnload release;
}

void CloseAlsaPcm(snd_pcm_t*& pcm) {
  if (!pcm) return;
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
  pcm = nullptr;
}

namespace {

class AlsaSoundInput : public ISoundInput {
 public:
  explicit AlsaSoundInput(std::string device) : m_device(std::move(device)) {
    InstallAlsaErrorHandler();
    snd_pcm_t* probe = nullptr;
    if (snd_pcm_open(&probe, m_device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) == 0) {
      m_present = true;
      snd_pcm_close(probe);
    }
  }
  ~AlsaSoundInput() override { Close(); }

  bool Present() const override { return m_present; }

  int Open(const SoundFormat& f) override {
    Close();
    if (f.bits != 16 || f.channels < 1 || f.channels > 8 || f.rate < 1000 || f.rate > 192000) return -2;
    if (snd_pcm_open(&m_pcm, m_device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) != 0) {
      m_pcm = nullptr;
      return -2;
    }
    // Half a second of device buffer, like the queue of buffers a wave-input service keeps.
    if (snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(f.channels), static_cast<unsigned>(f.rate), 1,
                           500000) != 0 ||
        snd_pcm_start(m_pcm) != 0) {
      Close();
      return -2;
    }
    m_frameBytes = static_cast<size_t>(f.channels) * 2;
    return 0;
  }

  int Read(uint8_t* out, size_t size, uint32_t timeoutMs) override {
    if (!m_pcm) return -1;
    const snd_pcm_uframes_t frames = size / m_frameBytes;
    if (frames == 0) return 0;
    const int ready = snd_pcm_wait(m_pcm, static_cast<int>(std::min<uint32_t>(timeoutMs, 60000)));
    if (ready < 0 && snd_pcm_recover(m_pcm, ready, 1) < 0) return -1;
    const snd_pcm_sframes_t n = snd_pcm_readi(m_pcm, out, frames);
    if (n == -EAGAIN) return 0;
    if (n < 0) {
      // An overrun (the reader fell behind) loses sound but recording goes on.
      if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0 || snd_pcm_start(m_pcm) < 0) return -1;
      return 0;
    }
    return static_cast<int>(static_cast<size_t>(n) * m_frameBytes);
  }

  void Close() override {
    CloseAlsaPcm(m_pcm);
  }

 private:
  std::string m_device;
  bool m_present = false;
  snd_pcm_t* m_pcm = nullptr;
  size_t m_frameBytes = 2;
};

class NullSoundInput : public ISoundInput {
 public:
  explicit NullSoundInput(SoundGenerator generator) : m_generator(std::move(generator)) {}
  bool Present() const override { return true; }

  int Open(const SoundFormat& f) override {
    if (f.bits != 16 || f.channels < 1 || f.channels > 8 || f.rate < 1000 || f.rate > 192000) return -2;
    m_format = f;
    m_start = std::chrono::steady_clock::now();
    m_frame = 0;
    m_open = true;
    return 0;
  }

  int Read(uint8_t* out, size_t size, uint32_t timeoutMs) override {
    if (!m_open) return -1;
    const size_t frameBytes = static_cast<size_t>(m_format.channels) * 2;
    const uint64_t wanted = size / frameBytes;
    if (wanted == 0) return 0;
    // The frames a device would have recorded by now; wait (up to the time-out) for the first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    uint64_t available = 0;
    for (;;) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
      const uint64_t recorded =
          static_cast<uint64_t>(elapsed.count()) * static_cast<uint64_t>(m_format.rate) / 1000000;
      available = recorded > m_frame ? recorded - m_frame : 0;
      if (available > 0 || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint64_t n = std::min(available, wanted);
    for (uint64_t i = 0; i < n; ++i, ++m_frame) {
      for (int c = 0; c < m_format.channels; ++c) {
        const int16_t v = m_generator ? m_generator(m_frame, c, m_format.rate) : 0;
        out[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
        out[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        out += 2;
      }
    }
    return static_cast<int>(n * frameBytes);
  }

  void Close() override { m_open = false; }

 private:
  SoundGenerator m_generator;
  SoundFormat m_format;
  std::chrono::steady_clock::time_point m_start;
  uint64_t m_frame = 0;
  bool m_open = false;
};

DeviceMaker<ISoundInput>& Maker() {
  static DeviceMaker<ISoundInput> maker;
  return maker;
}

}  // namespace

std::unique_ptr<ISoundInput> MakeAlsaSoundInput(const std::string& device) {
  return std::make_unique<AlsaSoundInput>(device);
}

std::unique_ptr<ISoundInput> MakeNullSoundInput(SoundGenerator generator) {
  return std::make_unique<NullSoundInput>(std::move(generator));
}

void SetSoundInputMaker(SoundInputMaker maker) { Maker().Set(std::move(maker)); }

std::unique_ptr<ISoundInput> MakeDefaultSoundInput() {
  return Maker().Make([] { return MakeAlsaSoundInput(); });
}

}  // namespace platform
