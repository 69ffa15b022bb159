// The HTTP reply that opens the EverFocus and iCanTek streams: its status from the first bytes,
// then the rest of its header up to the empty line, bounded in length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace stream_readers {

class CStreamInput;

// The bytes the status is judged by: "Http/1.1 " and five more.
inline constexpr size_t kReplyStartBytes = 14;
// How many bytes may follow them before the header must have ended.
inline constexpr size_t kReplyHeaderLimit = 511;

enum class ReplyStatus { kOk, kUnauthorized, kRefused };
// " 200 " anywhere in start: kOk; else " 401 ": kUnauthorized; else kRefused.
ReplyStatus ClassifyReplyStart(std::span<const uint8_t> start);

struct HeaderEnd {
  enum class State { kNeedMore, kTooLong, kFound } state;
  size_t end = 0;  // kFound: the offset just past the empty line
};
// data: the reply from its first byte. The header's "\r\n\r\n" must end within
// kReplyStartBytes + kReplyHeaderLimit bytes; kTooLong once that many arrived without it.
HeaderEnd FindReplyHeaderEnd(std::span<const uint8_t> data);

// Reads the reply start and header from input, each read waiting at most waitMs and the whole
// header bounded by waitMs too: 0 with the header taken; 85 when nothing arrived; 91 for a
// " 401 " reply; 82 for another reply without " 200 "; 85 for a header that is broken off or
// longer than the limit (the base then pauses before it reconnects).
int ReadReplyHead(CStreamInput& input, uint32_t waitMs);

}  // namespace stream_readers
