#include "stream_readers/multipart_frame.h"

#include <algorithm>
#include <cstring>

#include "common/multipart_reader.h"
#include "common/stream_probes.h"
#include "platform/deadline.h"
#include "stream_readers/byte_marker.h"

namespace stream_readers {

namespace {

bool Holds(std::span<const uint8_t> bytes, std::string_view text) { return FindMarkerNoCase(bytes, text).has_value(); }

}  // namespace

std::optional<MultipartPart> CMultipartFrameReader::Read(const MultipartSource& source,
                                                         const std::atomic<int>& terminate) {
  // A damaged picture is no miss: the part after it is read at once.
  for (;;) {
    m_damagedLast = false;
    auto part = ReadPart(source, terminate);
    if (part || !m_damagedLast) return part;
  }
}

std::optional<MultipartPart> CMultipartFrameReader::ReadPart(const MultipartSource& source,
                                                             const std::atomic<int>& terminate) {
  const size_t blen = m_c.boundary.size();
  if (!m_buffer.Allocated() && !m_buffer.Reserve(static_cast<int64_t>(m_c.bufferSize))) return std::nullopt;
  uint8_t* data = m_buffer.Data();
  const size_t capacity = m_buffer.Capacity();
  size_t fill = m_carried;
  if (fill) std::memmove(data, data + m_carriedAt, fill);
  m_carried = 0;
  m_carriedAt = 0;
  // A whole part among the carried-over bytes goes out without a read.
  if (auto p = FindMarker({data, fill}, m_c.boundary)) {
    m_carriedAt = *p + blen;
    m_carried = fill - m_carriedAt;
    return TakePart(*p);
  }
  bool dropping = false;
  // The part's own time: a camera that sends a byte within each read's wait must not hold a part
  // open for ever.
  const platform::PartDeadline partTime(m_c.readWaitMs);
  for (;;) {
    if (terminate || partTime.Passed()) return std::nullopt;
    if (fill == capacity) {
      // Too large for the buffer: pass its bytes over up to the next boundary, keeping only what
      // may begin one.
      const size_t keep = MarkerTailToKeep({data, fill}, m_c.boundary);
      std::memmove(data, data + fill - keep, keep);
      fill = keep;
      dropping = true;
    }
    const size_t n = source(data + fill, std::min(m_c.readBlock, capacity - fill),
                            partTime.Wait(m_c.readWaitMs).RemainingMs());
    if (n == 0) return std::nullopt;
    const size_t from = fill > blen ? fill - blen : 0;
    const auto at = FindMarker({data + from, fill + n - from}, m_c.boundary);
    if (!at) {
      fill += n;
      continue;
    }
    const size_t p = from + *at;
    m_carriedAt = p + blen;
    m_carried = fill + n - m_carriedAt;
    if (dropping) return std::nullopt;
    return TakePart(p);
  }
}

std::optional<MultipartPart> CMultipartFrameReader::TakePart(size_t p) {
  uint8_t* data = m_buffer.Data();
  while (p > 0 && data[p - 1] == 0) --p;
  // Written over the boundary, which is longer, so the carried-over bytes stay intact.
  std::memcpy(data + p, kAccessUnitDelimiter, sizeof kAccessUnitDelimiter);
  // The window keeps the bound of the camera framing this reader follows: half the part with
  // the delimiter counted.
  const size_t window = std::min((p + sizeof kAccessUnitDelimiter) / 2, m_c.headerWindow);
  const auto h = netdev::FindBlankLine({data, window});
  if (!h || h->at == 0 || h->end > p) return std::nullopt;
  const std::span<const uint8_t> headers(data, h->end);
  MultipartPart part{{data + h->end, p - h->end}, Holds(headers, "jpeg") || Holds(headers, "video/H.264I")};
  if (Holds(headers, "jpeg")) {
    const auto picture = netdev::SoundJpegPicture(part.data);
    if (!picture) {
      ++m_damaged;
      m_damagedLast = true;
      return std::nullopt;
    }
    // Nearer the part's start, so still within the boundary's bytes.
    part.data = *picture;
    std::memcpy(data + h->end + picture->size(), kAccessUnitDelimiter, sizeof kAccessUnitDelimiter);
  }
  return part;
}

}  // namespace stream_readers
