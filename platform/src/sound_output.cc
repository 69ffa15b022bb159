// The sound-output backends: ALSA for real devices, a real-time null device that records what it
// played.
#include "platform/sound_output.h"

#include <alsa/asoundlib.h>

#include <algorithm>

#include "sound_device.h"

namespace platform {
namespace {

// The bounds also protect later arithmetic: a passing format has a frame of 1 to 16 bytes and a
// nonzero rate, so the divisions in Write cannot divide by zero.
bool FormatOk(const SoundFormat& f) {
  return (f.bits == 8 || f.bits == 16) && f.channels >= 1 && f.channels <= 8 && f.rate >= 1000 && f.rate <= 192000;
}

// One sample for every channel: 16-bit stereo gives 2 * 2 = 4 bytes.
size_t FrameBytes(const SoundFormat& f) { return static_cast<size_t>(f.channels) * static_cast<size_t>(f.bits / 8); }

// Plays through a non-blocking ALSA device. Write gives up on what does not fit instead of
// stalling the caller, and the play position is derived from the bytes accepted less what the
// device still holds.
class AlsaSoundOutput : public ISoundOutput {
 public:
  explicit AlsaSoundOutput(std::string device) : m_device(std::move(device)) { InstallAlsaErrorHandler(); }
  ~AlsaSoundOutput() override { Close(); }

  // Closes the earlier device before the format is checked, so a refused format also ends the
  // previous playback. Every failure returns -2.
  int Open(const SoundFormat& f) override {
    Close();
    if (!FormatOk(f)) return -2;
    if (snd_pcm_open(&m_pcm, m_device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) != 0) {
      m_pcm = nullptr;
      return -2;
    }
    // Three seconds of device buffer: as much as the thirty blocks a wave-output player can queue.
    if (snd_pcm_set_params(m_pcm, f.bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE,
                           SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(f.channels),
                           static_cast<unsigned>(f.rate), 1, 3000000) != 0) {
      Close();
      return -2;
    }
    m_frameBytes = FrameBytes(f);
    m_written = 0;
    return 0;
  }

  // Takes whole frames only: with 4-byte frames, 10 bytes become 2 frames and the last 2 bytes are
  // ignored. Frames accepted before a -1 stay counted in m_written.
  int Write(const uint8_t* data, size_t size) override {
    if (!m_pcm) return -1;
    snd_pcm_uframes_t left = size / m_frameBytes;
    while (left > 0) {
      // The device may take fewer frames than offered, so the pointer and the counters advance by
      // n and the loop offers the rest.
      snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, left);
      if (n == -EAGAIN) return -1;  // the device buffer is full: the rest of the block is lost
      if (n < 0) {
        // An underrun (nothing queued for a while) only needs the device prepared again.
        if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) return -1;
        continue;
      }
      m_written += static_cast<uint64_t>(n) * m_frameBytes;
      data += static_cast<size_t>(n) * m_frameBytes;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
    return 0;
  }

  // With 4-byte frames, 1000 bytes written and a delay of 100 frames, 400 bytes are pending and
  // 600 have played. Without a usable delay, everything written counts as played.
  uint64_t PlayedBytes() override {
    if (!m_pcm) return m_written;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(m_pcm, &delay) != 0 || delay < 0) return m_written;
    const uint64_t pending = static_cast<uint64_t>(delay) * m_frameBytes;
    // The subtraction is unsigned, so a delay covering all that was written must give 0 instead of
    // wrapping round.
    return pending >= m_written ? 0 : m_written - pending;
  }

  void Close() override {
    CloseAlsaPcm(m_pcm);
  }

 private:
  std::string m_device;
  snd_pcm_t* m_pcm = nullptr;
  size_t m_frameBytes = 1;
  uint64_t m_written = 0;
};

// Imitates a playing device without a thread. Each block gets a computed end time, and Settle
// retires the finished ones when Write or PlayedBytes is called, so the position moves in whole
// blocks.
class NullSoundOutput : public ISoundOutput {
 public:
  using Clock = std::chrono::steady_clock;
  explicit NullSoundOutput(std::shared_ptr<SoundPlayLog> log) : m_log(std::move(log)) {}

  // A refused format returns before anything changes, so an output that was already open carries
  // on with its old format and queue.
  int Open(const SoundFormat& f) override {
    if (!FormatOk(f)) return -2;
    m_format = f;
    m_open = true;
    m_queue.clear();
    m_written = 0;
    m_played = 0;
    m_end = Clock::now();
    return 0;
  }

  int Write(const uint8_t* data, size_t size) override {
    if (!m_open) return -1;
    size -= size % FrameBytes(m_format);
    const Clock::time_point now = Clock::now();
    Settle(now);
    // A block follows the previous one or, if the queue has run dry, starts now. With m_end at 500
    // ms, a write at 300 ms starts at 500, and one at 700 ms starts at 700 after a gap.
    const Clock::time_point start = std::max(now, m_end);
    // Multiplying before dividing keeps the fraction of a second: 441 frames at 44100 Hz give
    // 10000 microseconds.
    const auto lasts = std::chrono::microseconds(static_cast<int64_t>(size / FrameBytes(m_format)) * 1000000 /
                                                 m_format.rate);
    m_end = start + lasts;
    m_written += size;
    m_queue.push_back({m_end, m_written});
    if (m_log) m_log->Add({start, std::vector<uint8_t>(data, data + size)});
    return 0;
  }

  uint64_t PlayedBytes() override {
    Settle(Clock::now());
    return m_played;
  }

  // Blocks still queued are dropped without counting as played; m_played keeps the last settled
  // total.
  void Close() override {
    m_open = false;
    m_queue.clear();
  }

 private:
  struct Pending {
    Clock::time_point end;
    uint64_t endBytes;
  };
  // Blocks are queued in order of their end times, so the first unfinished one ends the loop.
  // endBytes is a running total, which is why it is assigned and not added.
  void Settle(Clock::time_point now) {
    while (!m_queue.empty() && m_queue.front().end <= now) {
      m_played = m_queue.front().endBytes;
      m_queue.erase(m_queue.begin());
    }
  }

  std::shared_ptr<SoundPlayLog> m_log;
  SoundFormat m_format;
  bool m_open = false;
  std::vector<Pending> m_queue;
  uint64_t m_written = 0;
  uint64_t m_played = 0;
  Clock::time_point m_end;
};

DeviceMaker<ISoundOutput>& Maker() {
  static DeviceMaker<ISoundOutput> maker;
  return maker;
}

}  // namespace

void SoundPlayLog::Add(Block block) {
  std::lock_guard<std::mutex> g(m_lock);
  m_blocks.push_back(std::move(block));
  m_changed.notify_all();
}

std::vector<SoundPlayLog::Block> SoundPlayLog::Blocks() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_blocks;
}

// Returns at once if enough blocks are already there, and false if the count is not reached within
// ms.
bool SoundPlayLog::WaitFor(size_t count, uint32_t ms) {
  std::unique_lock<std::mutex> g(m_lock);
  return m_changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return m_blocks.size() >= count; });
}

std::unique_ptr<ISoundOutput> MakeAlsaSoundOutput(const std::string& device) {
  return std::make_unique<AlsaSoundOutput>(device);
}

std::unique_ptr<ISoundOutput> MakeNullSoundOutput(std::shared_ptr<SoundPlayLog> log) {
  return std::make_unique<NullSoundOutput>(std::move(log));
}

void SetSoundOutputMaker(SoundOutputMaker maker) { Maker().Set(std::move(maker)); }

std::unique_ptr<ISoundOutput> MakeDefaultSoundOutput() {
  return Maker().Make([] { return MakeAlsaSoundOutput(); });
}

}  // namespace platform
