// Pacing and statistics of the play thread (see play_pacing.h).
#include "play_pacing.h"

#include <algorithm>
#include <cstdio>

namespace videorecv {

namespace {

// The product wraps at 32 bits for large seconds; Gap still gives the right difference while two
// stamps lie less than 2^31 ms apart.
uint32_t StampMs(uint32_t seconds, uint32_t microseconds) { return seconds * 1000u + microseconds / 1000u; }

// The gap from the last stamp to t, as a signed 32-bit difference.
int64_t Gap(uint32_t t, uint32_t last) { return static_cast<int32_t>(t - last); }

}  // namespace

uint32_t FramePacer::Next(uint32_t seconds, uint32_t microseconds, uint32_t lastRenderMs) {
  const uint32_t t = StampMs(seconds, microseconds);
  uint32_t wait = 0;
  if (m_have) {
    // Rendering counts as at least 15 ms: a 40 ms gap after a 10 ms render waits 25. The signed
    // 64-bit type lets a slow render or a backward stamp go below zero and be clamped to 0.
    const int64_t render = std::max<uint32_t>(lastRenderMs, 15);
    wait = static_cast<uint32_t>(std::clamp<int64_t>(Gap(t, m_last) - render, 0, 500));
  }
  m_have = true;
  m_last = t;
  return wait;
}

uint32_t AudioPacer::Next(uint32_t seconds, uint32_t microseconds) {
  const uint32_t t = StampMs(seconds, microseconds);
  const uint32_t wait = m_have ? static_cast<uint32_t>(std::clamp<int64_t>(Gap(t, m_last), 0, 1000)) : 0;
  m_have = true;
  m_last = t;
  return wait;
}

std::string StatisticsText(uint32_t width, uint32_t height, uint32_t frames, uint64_t bytes) {
  // Only these two widths are replaced in the text; the height is shown as given.
  const uint32_t shown = width == 1248 ? 1280 : width == 336 ? 352 : width;
  char text[96];
  std::snprintf(text, sizeof text, "%ux%u, %u fps, %.2f kbps", shown, height, frames,
                static_cast<double>(bytes) * 8 * 0.001);
  return text;
}

std::optional<std::string> StatisticsWindow::Add(uint32_t nowTick, uint32_t length, uint32_t width,
                                                 uint32_t height) {
  if (nowTick - m_start < 1000) {
    ++m_frames;
    m_bytes += length;
    return std::nullopt;
  }
  std::string text = StatisticsText(width, height, m_frames, m_bytes);
  // Stepping by 1000 instead of taking nowTick keeps lateness from adding up. The frame that
  // closes a window is counted in the next one.
  m_start += 1000;
  m_frames = 1;
  m_bytes = length;
  return text;
}

}  // namespace videorecv
