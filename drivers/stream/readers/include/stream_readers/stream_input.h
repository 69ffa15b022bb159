// The buffered input of a stream reader: the socket is read in blocks and the parsers look at the
// bytes that have arrived, so no header or marker costs a system call per byte. The input is the
// reply from its first byte: the header passes as it came, a chunked body reaches the readers
// decoded (common/http_body.h), whichever of the calls below takes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/http_body.h"
#include "platform/deadline.h"
#include "platform/socket_io.h"

namespace stream_readers {

class CStreamInput {
 public:
  // The most bytes kept waiting; every header and marker window of the readers is far smaller.
  static constexpr size_t kWindow = 64 * 1024;

  // fd stays the caller's (the base's video socket); it is neither closed nor shut down here.
  explicit CStreamInput(int fd);
  CStreamInput(const CStreamInput&) = delete;
  CStreamInput& operator=(const CStreamInput&) = delete;

  // Bytes of the stream its caller received before this input existed (what came after a reply
  // header it read itself), pending ahead of everything received here; false, nothing taken, when
  // they do not fit the window.
  bool Prime(std::span<const uint8_t> taken);
  // Bytes received and not yet taken.
  std::span<const uint8_t> Pending() const { return {m_buffer.data() + m_begin, m_end - m_begin}; }
  // Takes n pending bytes (at most all of them).
  void Consume(size_t n);
  // Receives what arrives before the deadline, at least one byte when the result is kData.
  // kFailed when the window is full of pending bytes.
  platform::RecvStatus More(const platform::Deadline& deadline);
  // Waits until n bytes (n <= kWindow) are pending: true, else false once the deadline passed or
  // the stream ended with fewer.
  bool Need(size_t n, const platform::Deadline& deadline);
  // Moves n bytes into out, the pending ones first, the rest received straight into out; returns
  // how many arrived before the deadline or the end of the stream (n when all did).
  size_t ReadInto(uint8_t* out, size_t n, const platform::Deadline& deadline);
  // Takes and drops n bytes the same way; returns how many were dropped.
  size_t Skip(size_t n, const platform::Deadline& deadline);
  // Moves at most n bytes into out: the pending ones, else what one receive brings before the
  // deadline; 0 when nothing came (the wait passed, the stream or its chunked body ended).
  size_t ReadSome(uint8_t* out, size_t n, const platform::Deadline& deadline);

 private:
  int m_fd;
  netdev::CReplyBody m_body;
  std::vector<uint8_t> m_buffer;
  size_t m_begin = 0, m_end = 0;
};

}  // namespace stream_readers
