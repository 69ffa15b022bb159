/*
 * Judges an HTTP reply by its first bytes and then takes its header off the input. ReadReplyHead
 * only looks at the pending bytes until the empty line is found, so each search sees the reply
 * from its first byte, and body bytes that came along stay pending for the next reader.
 */
#include "stream_readers/reply_head.h"

#include <algorithm>

#include "devbase/netdev_types.h"
#include "stream_readers/byte_marker.h"
#include "stream_readers/stream_input.h"

namespace stream_readers {

ReplyStatus ClassifyReplyStart(std::span<const uint8_t> start) {
  if (FindMarker(start, " 200 ")) return ReplyStatus::kOk;
  if (FindMarker(start, " 401 ")) return ReplyStatus::kUnauthorized;
  return ReplyStatus::kRefused;
}

HeaderEnd FindReplyHeaderEnd(std::span<const uint8_t> data) {
  constexpr size_t kLimit = kReplyStartBytes + kReplyHeaderLimit;
  // The empty line must end within 14 + 511 = 525 bytes; one that ends at byte 526 is too long.
  const auto window = data.first(std::min(data.size(), kLimit));
  if (auto at = FindMarker(window, "\r\n\r\n")) return {HeaderEnd::State::kFound, *at + 4};
  return {data.size() >= kLimit ? HeaderEnd::State::kTooLong : HeaderEnd::State::kNeedMore, 0};
}

int ReadReplyHead(CStreamInput& input, uint32_t waitMs) {
  const platform::PartDeadline part(waitMs);
  // The result is not needed: a reply that stops short is still judged by the bytes that came.
  input.Need(kReplyStartBytes, part.Wait(waitMs));
  const auto start = input.Pending();
  if (start.empty()) return NETDEV_STATUS_NO_DATA;
  switch (ClassifyReplyStart(start.first(std::min(start.size(), kReplyStartBytes)))) {
    case ReplyStatus::kOk:
      break;
    case ReplyStatus::kUnauthorized:
      return NETDEV_STATUS_UNAUTHORIZED;
    case ReplyStatus::kRefused:
      return NETDEV_STATUS_CONNECT_FAILED;
  }
  for (;;) {
    const HeaderEnd end = FindReplyHeaderEnd(input.Pending());
    if (end.state == HeaderEnd::State::kFound) {
      input.Consume(end.end);
      return NETDEV_STATUS_OK;
    }
    // Each wait is drawn from the same part time, so a slow trickle cannot extend the header.
    if (end.state == HeaderEnd::State::kTooLong || input.More(part.Wait(waitMs)) != platform::RecvStatus::kData)
      return NETDEV_STATUS_NO_DATA;
  }
}

}  // namespace stream_readers
