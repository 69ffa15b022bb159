/*
 * Pulls JPEG pictures out of an HTTP reply by searching a fixed-size window for Content-Length
 * rather than parsing part boundaries. NextPicture fills the window, has ScanContentWindow judge
 * it, then copies the picture's first bytes from the window and reads the rest straight into the
 * frame. Bytes behind a picture stay at the front of the window, counted by m_fill, so successive
 * calls carry on in the same stream.
 */
#include "stream_readers/content_window.h"

#include <algorithm>
#include <cstring>

#include "common/stream_probes.h"
#include "devbase/netdev_types.h"
#include "platform/socket_io.h"
#include "stream_readers/byte_marker.h"
#include "stream_readers/frame_buffer.h"
#include "stream_readers/reply_head.h"

namespace stream_readers {

ContentWindowPart ScanContentWindow(std::span<const uint8_t> window) {
  ContentWindowPart part;
  // Header names are case-insensitive; the blanks after the colon are skipped below.
  constexpr std::string_view kMarker = "Content-Length:";
  const auto at = FindMarkerNoCase(window, kMarker);
  if (!at) return part;
  size_t i = *at + kMarker.size();
  while (i < window.size() && (window[i] == ' ' || window[i] == '\t')) ++i;
  const size_t digits = i;
  int64_t length = 0;
  for (; i < window.size() && window[i] >= '0' && window[i] <= '9'; ++i) {
    length = length * 10 + (window[i] - '0');
    // Checked after each digit, so a long run of digits stops here before length can overflow.
    if (length > kFrameCap) {
      part.state = ContentWindowPart::State::kTooLong;
      return part;
    }
  }
  if (i == digits) return part;
  part.length = length;
  part.numberAt = digits;
  if (length < kContentSmallPart) {
    part.state = ContentWindowPart::State::kSmall;
    return part;
  }
  // Header text is ASCII, so the first 0xFF behind the number is taken as the start of the JPEG
  // data.
  for (size_t k = digits; k < window.size(); ++k)
    if (window[k] == 0xFF) {
      part.state = ContentWindowPart::State::kPicture;
      part.pictureAt = k;
      return part;
    }
  part.state = ContentWindowPart::State::kNoPictureStart;
  return part;
}

bool CContentWindowReader::Fill(const platform::Deadline& deadline) {
  while (m_fill < kContentWindowBytes) {
    const auto got = netdev::RecvReply(m_fd, m_body, m_window + m_fill, kContentWindowBytes - m_fill, deadline);
    if (!got.Ok()) return false;
    // Progress is kept when a later read fails, so the next call goes on filling from here.
    m_fill += got.count;
  }
  // The terminator goes one past the window, so m_window needs kContentWindowBytes + 1 bytes.
  m_window[kContentWindowBytes] = 0;
  return true;
}

int CContentWindowReader::NextPicture(CFrameBuffer& frame, int64_t* length, uint32_t waitMs,
                                      const platform::Deadline& end) {
  for (;;) {
    if (end.Passed() || !Fill(platform::Deadline::After(waitMs).Min(end))) return NETDEV_STATUS_NO_DATA;
    const std::span<const uint8_t> window(m_window, kContentWindowBytes);
    if (m_first) {
      // Only the first full window holds the reply's status; later ones begin in the middle of the
      // stream.
      m_first = false;
      switch (ClassifyReplyStart(window)) {
        case ReplyStatus::kOk:
          break;
        case ReplyStatus::kUnauthorized:
          return NETDEV_STATUS_UNAUTHORIZED;
        case ReplyStatus::kRefused:
          return NETDEV_STATUS_CONNECT_FAILED;
      }
    }
    const ContentWindowPart part = ScanContentWindow(window);
    using State = ContentWindowPart::State;
    if (part.state == State::kSmall) {
      // The small part's bytes go by; its length digits stay first so the next search starts after them.
      m_fill = kContentWindowBytes - part.numberAt;
      std::memmove(m_window, m_window + part.numberAt, m_fill);
      continue;
    }
    if (part.state != State::kPicture || !frame.Fit(part.length)) return NETDEV_STATUS_NO_DATA;
    const size_t total = static_cast<size_t>(part.length);
    const size_t inWindow = kContentWindowBytes - part.pictureAt;
    // With 1000 bytes in the window, a 50000-byte picture takes all of them and leaves 49000 to
    // read; one that ends 300 bytes before the window does leaves those 300 for the next search.
    const size_t taken = std::min(total, inWindow);
    std::memcpy(frame.Data(), m_window + part.pictureAt, taken);
    m_fill = inWindow - taken;
    std::memmove(m_window, m_window + part.pictureAt + taken, m_fill);
    // The rest of the picture gets a fresh wait, still limited by end.
    const platform::Deadline deadline = platform::Deadline::After(waitMs).Min(end);
    for (size_t done = taken; done < total;) {
      // Asks for no more than the picture lacks, so the next part's header stays unread for Fill.
      const auto got = netdev::RecvReply(m_fd, m_body, frame.Data() + done, total - done, deadline);
      if (!got.Ok()) return NETDEV_STATUS_NO_DATA;
      done += got.count;
    }
    // The length was read from the stream, not from the picture: bytes lost or inserted on the way
    // leave a picture that does not end at its end marker, which is dropped, as is one the camera
    // sent damaged.
    const auto picture = netdev::SoundJpegPicture({frame.Data(), total});
    if (!picture) {
      // The whole declared length has been consumed by now, so the search goes on behind the
      // dropped picture, within the same end.
      ++m_damaged;
      continue;
    }
    *length = static_cast<int64_t>(picture->size());
    return NETDEV_STATUS_OK;
  }
}

}  // namespace stream_readers
