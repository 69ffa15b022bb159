// The one wait-and-receive on a stream socket that every driver's reader uses, with one convention
// for signals and time-outs.
#pragma once

#include <cstddef>

#include "platform/deadline.h"

namespace platform {

enum class RecvStatus {
  kData,      // count bytes (at least one) were received
  kTimedOut,  // nothing arrived before the deadline
  kClosed,    // the peer ended the stream (or it was shut down here)
  kFailed,    // a receive error, a bad descriptor, or a zero-sized buffer
};

struct RecvResult {
  RecvStatus status;
  size_t count;  // 0 unless status is kData
  bool Ok() const { return status == RecvStatus::kData; }
};

// Waits until fd has data or the deadline passes, then receives what has arrived, at most size
// bytes. A signal neither ends the wait early nor lengthens it: the wait resumes with the time
// left and an interrupted receive is repeated. A deadline that has already passed still takes
// bytes that are waiting. Callers that bound a whole exchange pass the same deadline to each call.
RecvResult RecvSome(int fd, void* buffer, size_t size, const Deadline& deadline);

// RecvSome for a stream read part by part: waits at most waitMs and never past the part's end;
// once the part's time is up the result is kTimedOut without a receive, so bytes that keep
// trickling in cannot hold the part open.
RecvResult RecvPart(int fd, void* buffer, size_t size, const PartDeadline& part, uint32_t waitMs);

}  // namespace platform
