// The recorders' own DPVC index file: "DPVC", a start time, then blocks of 1,000 17-byte index
// entries each followed by the data of those frames.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace videorecv {

inline constexpr uint32_t kDpvcHeaderSize = 8;
inline constexpr uint32_t kDpvcEntrySize = 17;
inline constexpr uint32_t kDpvcEntriesPerBlock = 1000;
inline constexpr uint32_t kDpvcBlockSize = kDpvcEntrySize * kDpvcEntriesPerBlock;  // 17,000

struct DpvcEntry {
  uint8_t type;     // the media packet's type byte (0 key frame); 3 for audio
  uint32_t timeMs;  // when the frame was written
  uint32_t length;
  uint32_t offset;  // absolute offset of the data
  uint32_t number;  // frame number, or the audio packet's sequence value
};

std::array<uint8_t, kDpvcEntrySize> EncodeDpvcEntry(const DpvcEntry& e);
// nullopt unless bytes holds a whole entry.
std::optional<DpvcEntry> DecodeDpvcEntry(std::span<const uint8_t> bytes);

class DpvcFile {
 public:
  // Creates the file; an existing one is truncated so that no entry of an older recording is read
  // as this one's. NULL when it cannot be created.
  static std::unique_ptr<DpvcFile> Open(const std::string& path);
  ~DpvcFile();
  DpvcFile(const DpvcFile&) = delete;
  DpvcFile& operator=(const DpvcFile&) = delete;

  // Stores one frame; the first also writes the header with nowMs as start time. The first entry
  // lies at 8, its data at 17,008. False when the file cannot be written or the next offset would
  // leave the 32-bit range of the entries.
  bool Write(uint8_t type, uint32_t nowMs, const uint8_t* data, uint32_t length, uint32_t number);
  uint32_t Entries() const { return m_entries; }

 private:
  explicit DpvcFile(int fd) : m_fd(fd) {}
  int m_fd;
  uint64_t m_dataOffset = 0;  // 0: no header yet
  uint64_t m_indexOffset = 0;
  uint32_t m_entries = 0;
};

}  // namespace videorecv
