#include "stream_readers/panasonic_nph.h"

#include <algorithm>
#include <optional>

#include "common/stream_probes.h"
#include "stream_readers/byte_marker.h"

namespace stream_readers {

namespace {

std::string_view Text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

void CNphReader::Feed(std::span<const uint8_t> bytes) {
  if (m_state == State::kDone) return;
  // What a returned picture used goes first, so the buffer holds one picture at a time.
  m_pos += m_returned;
  m_returned = 0;
  if (m_pos > 0) {
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(m_pos));
    m_searchFrom -= std::min(m_searchFrom, m_pos);
    m_pos = 0;
  }
  m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
}

CNphReader::Status CNphReader::Next(std::span<const uint8_t>* picture) {
  if (m_state == State::kDone) return m_final;
  m_pos += m_returned;
  m_returned = 0;
  for (;;) {
    const std::span<const uint8_t> pending(m_buf.data() + m_pos, m_buf.size() - m_pos);
    switch (m_state) {
      case State::kStatus: {
        if (pending.size() < kNphStatusBytes) return Status::kNeedMore;
        const std::string_view head = Text(pending.first(kNphStatusBytes));
        if (head.find(" 401 ") != std::string_view::npos) return Fail(Status::kUnauthorized);
        if (head.find(" 200 ") == std::string_view::npos) return Fail(Status::kFailed);
        m_pos += kNphStatusBytes;
        m_state = State::kBoundary;
        break;
      }
      case State::kBoundary: {
        const size_t window = kNphBoundaryStart + kNphBoundary.size();
        const auto at = FindMarker(pending.first(std::min(pending.size(), window)), kNphBoundary);
        if (!at) return pending.size() >= window ? Fail(Status::kFailed) : Status::kNeedMore;
        m_pos += *at + kNphBoundary.size();
        m_state = State::kResync;
        break;
      }
      case State::kResync: {
        // Both marks within the window of what has come; a camera that has sent a whole window
        // without them is not sending pictures.
        const auto window = pending.first(std::min(pending.size(), kNphResyncWindow));
        const auto type = FindMarker(window, "image/jpeg");
        const auto rest = type ? window.subspan(*type) : window.subspan(window.size());
        const auto ff = std::find(rest.begin(), rest.end(), uint8_t{0xFF});
        if (!type || ff == rest.end())
          return pending.size() >= kNphResyncWindow ? Fail(Status::kFailed) : Status::kNeedMore;
        m_pos += *type + static_cast<size_t>(ff - rest.begin());
        m_searchFrom = m_pos;
        m_state = State::kSeekEnd;
        break;
      }
      case State::kSeekEnd: {
        // The line feed and boundary, then the EOI before it: FF D9 LF as the cameras send it,
        // or FF D9 CR LF as a standard server ends its lines (RFC 2046 section 5.1.1).
        std::optional<size_t> end;
        size_t marker = 0;
        while (!end) {
          const std::span<const uint8_t> unsearched(m_buf.data() + m_searchFrom, m_buf.size() - m_searchFrom);
          const auto at = FindMarker(unsearched, kNphBoundaryLine);
          if (!at) break;
          const size_t line = m_searchFrom - m_pos + *at;  // where the LF lies in pending
          m_searchFrom += *at + 1;
          for (const std::string_view eoi : {kNphEoi, kNphEoiCr})
            if (line >= eoi.size() && Text(pending.subspan(line - eoi.size(), eoi.size())) == eoi) {
              end = line - eoi.size();
              marker = eoi.size() + kNphBoundaryLine.size();
              break;
            }
        }
        if (!end) {
          if (pending.size() > kNphPictureLimit) return Fail(Status::kFailed);
          // The marker may straddle this read and the next: its first bytes are searched again.
          m_searchFrom = std::max(m_searchFrom,
                                  m_buf.size() - std::min(m_buf.size(), kNphBoundaryLine.size() - 1));
          return Status::kNeedMore;
        }
        if (*end == 0 || *end > kNphPictureLimit) return Fail(Status::kFailed);
        m_state = State::kResync;
        // The end is found by its bytes, so whatever a camera or the way put into a picture stays
        // in it: one whose structure is broken is passed over, and the next follows its boundary.
        if (netdev::CheckJpegStructure(pending.first(*end + 2)) != netdev::JpegFault::kNone) {
          m_pos += *end + marker;
          ++m_damaged;
          break;
        }
        // The picture keeps its EOI (FF D9): a JPEG without it is one a strict decoder refuses.
        *picture = pending.first(*end + 2);
        m_returned = *end + marker;
        ++m_pictures;
        return Status::kPicture;
      }
      case State::kDone:
        return m_final;
    }
  }
}

CNphReader::Status CNphReader::Finish() {
  if (m_state == State::kDone) return m_final;
  if (m_state == State::kStatus && Text(m_buf).find(" 401 ") != std::string_view::npos)
    return Fail(Status::kUnauthorized);
  return Fail(Status::kFailed);
}

}  // namespace stream_readers
