/*
 * Cuts the camera's HTTP stream into frames. Feed appends received bytes, and Next walks through
 * the stages: the status once, then for each frame the DaemonId mark, the blank line, the frame
 * header and the body. Next returns a frame, asks for more bytes or fails, and a failure lasts:
 * Feed then ignores bytes and Next fails again. A frame's data points into the buffer, so it must
 * be used up before the next call of Feed or Next, either of which can move the buffer.
 */
#include "fw_stream.h"

#include <algorithm>
#include <string_view>

namespace flexwatch {

namespace {

constexpr std::string_view kDaemonId = "DaemonId:";
constexpr std::string_view kBlankLine = "\r\n\r\n";

std::string_view AsText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Offset just past the first `needle` that ends within the first `window` bytes of `bytes`.
std::optional<size_t> FindEndWithin(std::span<const uint8_t> bytes, std::string_view needle, size_t window) {
  std::string_view text = AsText(bytes.first(std::min(bytes.size(), window)));
  size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return at + needle.size();
}

}  // namespace

std::optional<FwHeader> ParseFwHeader(std::span<const uint8_t, kFwHeaderSize> b) {
  FwHeader h{};
  h.type = b[0];
  // Big-endian and counting the header: 00 00 12 34 is 4660 bytes in all.
  h.length = (uint32_t{b[48]} << 24) | (uint32_t{b[49]} << 16) | (uint32_t{b[50]} << 8) | uint32_t{b[51]};
  // A length below the header size would make the body size in Next wrap below zero.
  if (h.length < kFwHeaderSize || h.length > kFwMaxFrameLength) return std::nullopt;
  // FF D8 opens a JPEG picture, so these bytes belong to the picture itself: the length is still
  // read from them, but none are dropped.
  if (b[0] == 0xFF && b[1] == 0xD8) {
    h.cls = FwClass::kJpeg;
    h.codec = CODEC_MJPEG;
    h.dropped = 0;
    return h;
  }
  h.cls = FwClass::kOther;
  h.codec = CODEC_UNKNOWN;
  h.dropped = kFwHeaderSize;
  for (const FwFrameType& t : kFwFrameTypes) {
    if (t.type == h.type) {
      h.cls = t.cls;
      h.codec = t.codec;
    }
  }
  return h;
}

int FwStatusCode(std::span<const uint8_t> statusBytes) {
  std::string_view text = AsText(statusBytes);
  // The blanks on both sides keep digits inside a longer number, such as 12001, from matching.
  if (text.find(" 200 ") != std::string_view::npos) return 0;
  if (text.find(" 401 ") != std::string_view::npos) return NETDEV_STATUS_UNAUTHORIZED;
  return NETDEV_STATUS_CONNECT_FAILED;
}

CFwStreamReader::CFwStreamReader() { m_buffer.reserve(kFwInitialBufferSize); }

void CFwStreamReader::Feed(std::span<const uint8_t> bytes) {
  if (m_failCode) return;
  if (m_pos) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos));
    m_pos = 0;
  }
  m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

CFwStreamReader::Result CFwStreamReader::Fail(int code) {
  m_failCode = code;
  return Result::kFailed;
}

std::optional<CFwStreamReader::Result> CFwStreamReader::SeekPast(std::string_view needle, size_t window,
                                                                 FwStage next) {
  std::span<const uint8_t> pending = Pending();
  auto end = FindEndWithin(pending, needle, window);
  // The search starts again from the first unread byte each time, so a needle split between two
  // Feed calls is found. Once the window is full without it, more bytes cannot help.
  if (!end) return pending.size() >= window ? Fail(NETDEV_STATUS_NO_DATA) : Result::kNeedMore;
  m_pos += *end;
  m_stage = next;
  return std::nullopt;
}

CFwStreamReader::Result CFwStreamReader::Next(FwFrame* frame) {
  if (m_failCode) return Result::kFailed;
  for (;;) {
    std::span<const uint8_t> pending = Pending();
    switch (m_stage) {
      case FwStage::kStatus: {
        if (pending.size() < kStatusBytes) return Result::kNeedMore;
        if (int code = FwStatusCode(pending.first(kStatusBytes))) return Fail(code);
        m_pos += kStatusBytes;
        m_stage = FwStage::kDaemonId;
        break;
      }
      case FwStage::kDaemonId:
        if (auto stop = SeekPast(kDaemonId, kDaemonIdWindow, FwStage::kBlankLine)) return *stop;
        break;
      case FwStage::kBlankLine:
        if (auto stop = SeekPast(kBlankLine, kBlankLineWindow, FwStage::kFrameHeader)) return *stop;
        break;
      case FwStage::kFrameHeader: {
        if (pending.size() < kFwHeaderSize) return Result::kNeedMore;
        auto header = ParseFwHeader(pending.first<kFwHeaderSize>());
        if (!header) return Fail(NETDEV_STATUS_NO_DATA);
        m_header = *header;
        m_stage = FwStage::kFrameBody;
        // Sized once for the whole frame: the next Feed moves the frame to the start of the buffer.
        if (m_buffer.capacity() < m_header.length + kFeedSlack) {
          // Only unread bytes are copied, so the read position restarts at 0. `pending` still
          // points at the old storage and must not be used until the loop takes it anew.
          std::vector<uint8_t> sized;
          sized.reserve(m_header.length + kFeedSlack);
          sized.assign(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos), m_buffer.end());
          m_buffer.swap(sized);
          m_pos = 0;
        }
        break;
      }
      case FwStage::kFrameBody: {
        // The header stays unconsumed until the whole frame is here, so a JPEG keeps its start.
        if (pending.size() < m_header.length) return Result::kNeedMore;
        frame->header = m_header;
        frame->data = pending.subspan(m_header.dropped, m_header.length - m_header.dropped);
        m_pos += m_header.length;
        m_stage = FwStage::kDaemonId;
        return Result::kFrame;
      }
    }
  }
}

int CFwStreamReader::StallCode() const {
  if (m_failCode) return m_failCode;
  switch (m_stage) {
    case FwStage::kStatus: {
      std::span<const uint8_t> pending = Pending();
      if (pending.empty()) return NETDEV_STATUS_NO_DATA;
      // The status may be incomplete here: "HTTP/1.1 401 " already gives the unauthorized code,
      // while a 200 gives 0 and counts as no data.
      int code = FwStatusCode(pending);
      return code ? code : NETDEV_STATUS_NO_DATA;
    }
    case FwStage::kFrameBody:
      return NETDEV_STATUS_CONNECT_FAILED;
    default:
      return NETDEV_STATUS_NO_DATA;
  }
}

}  // namespace flexwatch
