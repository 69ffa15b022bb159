// What the frame test driver puts into every frame, for the tests and the benchmark that check it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// The head of every frame.
struct FrameStamp {
  uint32_t magic;  // kFrameStampMagic
  uint32_t pid;    // the process the driver runs in
  uint32_t sequence;
  int32_t cameraId;
  uint64_t sentNs;  // CLOCK_MONOTONIC when the frame was handed over
};
static_assert(sizeof(FrameStamp) == 24);
inline constexpr uint32_t kFrameStampMagic = 0x31464346;  // "FCF1"
inline constexpr uint32_t kControlPollMs = 100;

// The time stamp of frame `sequence` (100-ns units); the high half is never 0.
constexpr uint64_t FrameTimeStamp(uint32_t sequence) { return 0x100000002ull + uint64_t(sequence) * 333333ull; }
// Byte i of every frame past its FrameStamp.
constexpr uint8_t FramePatternByte(size_t i) { return static_cast<uint8_t>(i * 31 + 7); }
// True when data[sizeof(FrameStamp)..length) holds the pattern.
inline bool FramePatternIntact(const uint8_t* data, size_t length) {
  for (size_t i = sizeof(FrameStamp); i < length; ++i)
    if (data[i] != FramePatternByte(i)) return false;
  return true;
}
inline uint64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}
