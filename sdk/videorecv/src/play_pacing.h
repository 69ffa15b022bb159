// The play thread's timing: pacing of remote frames by their time stamps, and the once-a-second
// statistics line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace videorecv {

// Waits between frames of a remote recorder: the gap of their stamps less the last render time
// (at least 15 ms counted), within 0..500 ms.
class FramePacer {
 public:
  // The wait before rendering a frame stamped seconds + microseconds, then stores its stamp. The
  // stamps are milliseconds in 32 bits, which wrap: the gap is taken modulo 2^32, so a frame
  // stamped earlier than the last one (a late frame) does not wait.
  uint32_t Next(uint32_t seconds, uint32_t microseconds, uint32_t lastRenderMs);

 private:
  bool m_have = false;
  uint32_t m_last = 0;
};

// Waits between the live sound's blocks: the gap of their stamps, within 0..1000 ms.
class AudioPacer {
 public:
  // The wait before playing a block stamped seconds + microseconds, then stores its stamp. As for
  // frames, the 32-bit millisecond gap is taken modulo 2^32: an earlier stamp does not wait.
  uint32_t Next(uint32_t seconds, uint32_t microseconds);

 private:
  bool m_have = false;
  uint32_t m_last = 0;
};

// "%dx%d, %d fps, %.2f kbps", with widths 1248 and 336 shown as 1280 and 352.
std::string StatisticsText(uint32_t width, uint32_t height, uint32_t frames, uint64_t bytes);

// Counts frames and bytes over windows of 1,000 ms; the frame that ends a window starts the next.
class StatisticsWindow {
 public:
  explicit StatisticsWindow(uint32_t startTick) : m_start(startTick) {}
  // The statistics line when this frame ends a window, else nullopt.
  std::optional<std::string> Add(uint32_t nowTick, uint32_t length, uint32_t width, uint32_t height);

 private:
  uint32_t m_start;
  uint32_t m_frames = 0;
  uint64_t m_bytes = 0;
};

}  // namespace videorecv
