// DPVC index file writer (see dpvc_file.h).
#include "dpvc_file.h"

#include "file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>

namespace videorecv {
namespace {

// The entries and the header's start time are copied in host byte order, so a big-endian build
// would write a different format.
static_assert(std::endian::native == std::endian::little, "the DPVC fields are little-endian");

}  // namespace

// Fields are copied one by one because the struct is padded to 20 bytes, while an entry takes 17
// with unaligned numbers.
std::array<uint8_t, kDpvcEntrySize> EncodeDpvcEntry(const DpvcEntry& e) {
  std::array<uint8_t, kDpvcEntrySize> b{};
  b[0] = e.type;
  std::memcpy(&b[1], &e.timeMs, 4);
  std::memcpy(&b[5], &e.length, 4);
  std::memcpy(&b[9], &e.offset, 4);
  std::memcpy(&b[13], &e.number, 4);
  return b;
}

std::optional<DpvcEntry> DecodeDpvcEntry(std::span<const uint8_t> bytes) {
  if (bytes.size() < kDpvcEntrySize) return std::nullopt;
  DpvcEntry e{};
  e.type = bytes[0];
  std::memcpy(&e.timeMs, &bytes[1], 4);
  std::memcpy(&e.length, &bytes[5], 4);
  std::memcpy(&e.offset, &bytes[9], 4);
  std::memcpy(&e.number, &bytes[13], 4);
  return e;
}

std::unique_ptr<DpvcFile> DpvcFile::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<DpvcFile>(new DpvcFile(fd));
}

DpvcFile::~DpvcFile() { ::close(m_fd); }

// Works on local offsets and stores them only after both writes succeeded, so a call after a
// failed one reuses the same places. A first frame of 500 bytes puts its entry at 8 and its data
// at 17,008; the second entry then goes to 25 and its data to 17,508.
bool DpvcFile::Write(uint8_t type, uint32_t nowMs, const uint8_t* data, uint32_t length,
                     uint32_t number) {
  if (m_dataOffset == 0) {
    uint8_t header[kDpvcHeaderSize] = {'D', 'P', 'V', 'C'};
    std::memcpy(&header[4], &nowMs, 4);
    if (!WriteAllAt(m_fd, header, sizeof header, 0)) return false;
    m_dataOffset = kDpvcHeaderSize;
    m_entries = 0;
  }
  uint64_t dataOffset = m_dataOffset;
  uint64_t indexOffset = m_indexOffset;
  // True for entries 0, 1000, 2000: a new index block is reserved where the data ends, and data
  // continues 17,000 bytes further on.
  if (m_entries % kDpvcEntriesPerBlock == 0) {
    indexOffset = dataOffset;
    dataOffset += kDpvcBlockSize;
  }
  // Tested before the entry is written, so a refused frame leaves the index and data untouched.
  if (dataOffset + length > std::numeric_limits<uint32_t>::max()) return false;
  const auto entry = EncodeDpvcEntry({type, nowMs, length, static_cast<uint32_t>(dataOffset), number});
  if (!WriteAllAt(m_fd, entry.data(), entry.size(), indexOffset)) return false;
  if (!WriteAllAt(m_fd, data, length, dataOffset)) return false;
  m_indexOffset = indexOffset + kDpvcEntrySize;
  m_dataOffset = dataOffset + length;
  ++m_entries;
  return true;
}

}  // namespace videorecv
