// AVI writer of the recordings (see avi_writer.h); the layout is RIFF AVI as Microsoft published it.
#include "avi_writer.h"

#include "file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace videorecv {
namespace {

static_assert(std::endian::native == std::endian::little, "the AVI fields are little-endian");

// The first character lands in the lowest byte, so a little-endian write puts the four out in
// reading order. The array type of 5 makes a tag of any other length a compile error.
constexpr uint32_t FourCc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t kVideoChunk = FourCc("00db");
constexpr uint32_t kAudioChunk = FourCc("01wb");
// Same number as kHasIndex but another field: this one goes into an index entry, the other two
// into the main header's flags.
constexpr uint32_t kKeyFrame = 0x10;
constexpr uint32_t kHasIndex = 0x10;
constexpr uint32_t kWasCaptureFile = 0x10000;

class Builder {
 public:
  void U32(uint32_t v) { Raw(&v, 4); }
  void U16(uint16_t v) { Raw(&v, 2); }
  void Tag(const char (&s)[5]) { U32(FourCc(s)); }
  void Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  std::vector<uint8_t> bytes;
};

}  // namespace

uint32_t AviMicrosPerFrame(double fps) {
  // Written as a negated comparison so that NaN also gives 0. At the lower bound of 0.001 the
  // result is 1,000,000,000, which still fits 32 bits; 29.97 fps gives 33367.
  if (!(fps >= 0.001)) return 0;
  return static_cast<uint32_t>(std::lround(1000000.0 / fps));
}

std::unique_ptr<AviWriter> AviWriter::Open(const std::string& path, uint64_t fileLimit) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // Zeros hold the place of the header, whose sizes and counts are known only at Close; the first
  // chunk follows at offset 2048.
  const std::vector<uint8_t> zero(kAviHeaderArea, 0);
  if (!WriteAll(fd, zero.data(), zero.size())) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<AviWriter>(new AviWriter(fd, std::min(fileLimit, kAviFileLimit)));
}

AviWriter::~AviWriter() {
  // Only the descriptor is released here. A writer destroyed without Close leaves the header area
  // zero and no index.
  if (m_fd >= 0) ::close(m_fd);
}

void AviWriter::SetVideo(uint32_t width, uint32_t height, double fps, const char* fourcc) {
  m_width = width;
  m_height = height;
  m_fps = fps;
  char code[4] = {' ', ' ', ' ', ' '};
  // A null code leaves four spaces, and "MP4" becomes "MP4 ".
  for (size_t i = 0; i < 4 && fourcc && fourcc[i]; ++i) code[i] = fourcc[i];
  std::memcpy(&m_fourcc, code, 4);
}

void AviWriter::SetAudio(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t format) {
  m_channels = channels;
  m_rate = rate;
  m_bits = bits;
  m_format = format;
  m_audioSet = true;
}

int AviWriter::WriteVideo(const uint8_t* data, uint32_t length) {
  if (WriteChunk(kVideoChunk, kKeyFrame, data, length) != 0) return -1;
  // Counted only after the chunk is in the file and the index, so the header's frame count matches
  // the index.
  ++m_videoFrames;
  return 0;
}

int AviWriter::WriteAudio(const uint8_t* data, uint32_t length) {
  if (WriteChunk(kAudioChunk, 0, data, length) != 0) return -1;
  m_audioBytes += length;
  return 0;
}

int AviWriter::WriteChunk(uint32_t id, uint32_t flags, const uint8_t* data, uint32_t length) {
  if (m_fd < 0) return -1;
  // Chunks start on even offsets: an odd payload gets one zero byte, which the chunk's length
  // field and index entry do not count.
  const uint64_t padded = length + (length & 1u);
  // Room is kept for the index that Close will write: 16 bytes for each entry including this one,
  // and 32 that cover the chunk's and the index's 8-byte headers with 16 to spare. A first chunk
  // of 5 bytes needs 2048 + 16 + 6 + 32 = 2102.
  if (m_position + 16 * (m_index.size() + 1) + padded + 32 > m_limit) return -1;
  Builder chunk;
  chunk.U32(id);
  chunk.U32(length);
  chunk.Raw(data, length);
  if (length & 1u) chunk.bytes.push_back(0);
  if (::lseek(m_fd, static_cast<off_t>(m_position), SEEK_SET) < 0) return -1;
  if (!WriteAll(m_fd, chunk.bytes.data(), chunk.bytes.size())) {
    // A partly written chunk is overwritten by the next one; the index never names it.
    return -1;
  }
  // The offset is that of the chunk's id, counted from the start of the file. m_position moves
  // only after a whole write, so a failed chunk leaves no trace in the bookkeeping.
  m_index.push_back({id, flags, static_cast<uint32_t>(m_position), length});
  m_position += chunk.bytes.size();
  return 0;
}

std::vector<uint8_t> AviWriter::BuildHeader(bool indexWritten) const {
  // A sound stream is declared only if sound was really written; SetAudio alone does not add one.
  const bool audio = m_audioSet && m_audioBytes > 0;
  const uint32_t usPerFrame = AviMicrosPerFrame(m_fps);
  // Bytes per sample across the channels: 16-bit stereo gives 4. The minimum of 1 keeps the
  // division below defined when no format was set.
  const uint32_t block = std::max<uint32_t>(1, (m_bits + 7u) / 8u * m_channels);
  const uint64_t fileEnd = m_position + (indexWritten ? 8 + 16 * m_index.size() : 0);
  Builder h;
  h.Tag("RIFF");
  h.U32(static_cast<uint32_t>(fileEnd - 8));
  h.Tag("AVI ");
  h.Tag("LIST");
  // 200 is the list type (4), avih with its header (64) and the video list with its header (132).
  // The sound list adds 8 + 100. These sizes are fixed by hand, so adding a field below means
  // changing them.
  h.U32(audio ? 308 : 200);
  h.Tag("hdrl");
  h.Tag("avih");
  h.U32(56);
  h.U32(usPerFrame);
  h.U32(10000000);
  h.U32(0);
  h.U32(indexWritten ? (kHasIndex | kWasCaptureFile) : kWasCaptureFile);
  h.U32(m_videoFrames);
  h.U32(0);
  h.U32(audio ? 2 : 1);
  h.U32(0);
  h.U32(m_width);
  h.U32(m_height);
  for (int i = 0; i < 4; ++i) h.U32(0);
  h.Tag("LIST");
  h.U32(124);
  h.Tag("strl");
  h.Tag("strh");
  h.U32(64);
  h.Tag("vids");
  h.U32(m_fourcc);
  h.U32(0);
  h.U32(0);
  h.U32(0);
  // Scale and rate as a fraction: 1,000,000 / 40,000 is 25 frames a second.
  h.U32(usPerFrame);
  h.U32(1000000);
  h.U32(0);
  h.U32(m_videoFrames);
  h.U32(0);
  h.U32(0xFFFFFFFF);
  for (int i = 0; i < 5; ++i) h.U32(0);
  h.Tag("strf");
  h.U32(40);
  h.U32(40);
  h.U32(m_width);
  h.U32(m_height);
  h.U16(1);
  h.U16(24);
  h.U32(m_fourcc);
  h.U32(static_cast<uint32_t>(uint64_t{m_width} * m_height));
  for (int i = 0; i < 4; ++i) h.U32(0);
  if (audio) {
    h.Tag("LIST");
    h.U32(100);
    h.Tag("strl");
    h.Tag("strh");
    h.U32(64);
    h.Tag("auds");
    h.U32(0);
    h.U32(0);
    h.U32(0);
    h.U32(0);
    h.U32(block);
    h.U32(block * m_rate);
    h.U32(0);
    h.U32(static_cast<uint32_t>(m_audioBytes / block));
    h.U32(0);
    h.U32(0xFFFFFFFF);
    h.U32(block);
    for (int i = 0; i < 4; ++i) h.U32(0);
    h.Tag("strf");
    h.U32(16);
    h.U16(m_format);
    h.U16(m_channels);
    h.U32(m_rate);
    h.U32(block * m_rate);
    h.U16(static_cast<uint16_t>(block));
    h.U16(m_bits);
  }
  const uint32_t junkAt = static_cast<uint32_t>(h.bytes.size());
  h.Tag("JUNK");
  // The filler ends at 2036 whatever precedes it, leaving 12 bytes for the movi list header before
  // the first chunk at 2048. Without sound it starts at 220 and holds 1808 bytes.
  h.U32(2028 - junkAt);
  h.bytes.resize(2036, 0);
  h.Tag("LIST");
  // The list size counts from the "movi" tag at 2044 to the end of the last chunk.
  h.U32(static_cast<uint32_t>(m_position - 2044));
  h.Tag("movi");
  return std::move(h.bytes);
}

int AviWriter::Close() {
  if (m_fd < 0) return -1;
  Builder idx;
  idx.Tag("idx1");
  idx.U32(static_cast<uint32_t>(16 * m_index.size()));
  for (const IndexEntry& e : m_index) {
    idx.U32(e.id);
    idx.U32(e.flags);
    idx.U32(e.offset);
    idx.U32(e.length);
  }
  bool ok = ::lseek(m_fd, static_cast<off_t>(m_position), SEEK_SET) >= 0;
  // The index goes first because the header must say whether there is one. If it fails, the header
  // is still written, with the index flag and the index's bytes left out.
  const bool indexWritten = ok && WriteAll(m_fd, idx.bytes.data(), idx.bytes.size());
  if (!indexWritten) ok = false;
  const std::vector<uint8_t> header = BuildHeader(indexWritten);
  ok = ::lseek(m_fd, 0, SEEK_SET) == 0 && WriteAll(m_fd, header.data(), header.size()) && ok;
  ok = ::close(m_fd) == 0 && ok;
  // A second Close then returns -1, and the destructor does not close the descriptor again.
  m_fd = -1;
  return ok ? 0 : -1;
}

}  // namespace videorecv
