// The recording's AVI (RIFF) writer: a 2,048-byte header area written at close, the chunks in
// arrival order ("00db" video, "01wb" audio) and an "idx1" index kept in memory until close.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace videorecv {

inline constexpr uint32_t kAviHeaderArea = 2048;
inline constexpr uint64_t kAviFileLimit = 2000000000;

// Microseconds per frame: 1,000,000 / fps rounded to the nearest integer, 0 below 0.001 fps.
uint32_t AviMicrosPerFrame(double fps);

class AviWriter {
 public:
  // Creates the file (an existing one is truncated, so no older tail survives) and reserves the
  // header area. NULL when the file cannot be created or written. fileLimit bounds the whole file
  // (index included), at most kAviFileLimit so
  // that every offset fits the index's 32-bit fields; tests make it small.
  static std::unique_ptr<AviWriter> Open(const std::string& path, uint64_t fileLimit = kAviFileLimit);
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // The first 4 characters of fourcc are kept (shorter codes are padded with spaces).
  void SetVideo(uint32_t width, uint32_t height, double fps, const char* fourcc);
  void SetAudio(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t format);
  // 0, or -1 when the frame would take the file past its limit or cannot be written; the file
  // stays usable after a failure.
  int WriteVideo(const uint8_t* data, uint32_t length);
  int WriteAudio(const uint8_t* data, uint32_t length);
  // Writes the index and the header area and closes the file. 0, or -1 on a write failure.
  int Close();

  uint32_t VideoFrames() const { return m_videoFrames; }

 private:
  struct IndexEntry {
    uint32_t id, flags, offset, length;
  };
  explicit AviWriter(int fd, uint64_t fileLimit) : m_fd(fd), m_limit(fileLimit) {}
  int WriteChunk(uint32_t id, uint32_t flags, const uint8_t* data, uint32_t length);
  std::vector<uint8_t> BuildHeader(bool indexWritten) const;

  int m_fd;
  uint64_t m_limit;
  uint64_t m_position = kAviHeaderArea;
  std::vector<IndexEntry> m_index;
  uint32_t m_videoFrames = 0;
  uint64_t m_audioBytes = 0;
  uint32_t m_width = 0, m_height = 0;
  double m_fps = 0;
  uint32_t m_fourcc = 0;
  uint16_t m_channels = 0, m_bits = 0, m_format = 0;
  uint32_t m_rate = 0;
  bool m_audioSet = false;
};

}  // namespace videorecv
