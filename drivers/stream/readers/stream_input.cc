/*
 * Keeps received bytes between m_begin and m_end of one fixed buffer, with m_body decoding
 * whatever arrives on any path, so its state follows the stream in order. More() fills the buffer;
 * ReadInto(), Skip() and ReadSome() empty it first and then receive past it.
 */
#include "stream_readers/stream_input.h"

#include <algorithm>
#include <cstring>

namespace stream_readers {

CStreamInput::CStreamInput(int fd) : m_fd(fd), m_buffer(kWindow) {}

bool CStreamInput::Prime(std::span<const uint8_t> taken) {
  // Room is measured behind m_end only; space already consumed at the front does not count.
  if (taken.size() > m_buffer.size() - m_end) return false;
  m_end += m_body.Feed(taken, m_buffer.data() + m_end);
  return true;
}

void CStreamInput::Consume(size_t n) {
  m_begin += std::min(n, m_end - m_begin);
  // An emptied buffer starts over at 0, which spares More() a move.
  if (m_begin == m_end) m_begin = m_end = 0;
}

platform::RecvStatus CStreamInput::More(const platform::Deadline& deadline) {
  // Pending bytes move to the front only when the tail is used up. A span from Pending() taken
  // before this call may then show other bytes.
  if (m_end == m_buffer.size() && m_begin > 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  if (m_end == m_buffer.size()) return platform::RecvStatus::kFailed;
  auto got = netdev::RecvReply(m_fd, m_body, m_buffer.data() + m_end, m_buffer.size() - m_end, deadline);
  if (got.Ok()) m_end += got.count;
  return got.status;
}

bool CStreamInput::Need(size_t n, const platform::Deadline& deadline) {
  // The buffer could never hold that many, so waiting would be in vain.
  if (n > kWindow) return false;
  while (m_end - m_begin < n)
    if (More(deadline) != platform::RecvStatus::kData) return false;
  return true;
}

size_t CStreamInput::ReadInto(uint8_t* out, size_t n, const platform::Deadline& deadline) {
  const size_t first = std::min(n, m_end - m_begin);
  if (out && first) std::memcpy(out, m_buffer.data() + m_begin, first);
  Consume(first);
  size_t done = first;
  while (done < n) {
    // This loop runs only once the pending bytes are used up, so when dropping, the idle buffer
    // can serve as scratch space.
    auto got = out ? netdev::RecvReply(m_fd, m_body, out + done, n - done, deadline)
                   : netdev::RecvReply(m_fd, m_body, m_buffer.data(), std::min(n - done, m_buffer.size()), deadline);
    if (!got.Ok()) break;
    done += got.count;
  }
  return done;
}

size_t CStreamInput::ReadSome(uint8_t* out, size_t n, const platform::Deadline& deadline) {
  // Capped at what is pending, so ReadInto() returns without a receive.
  if (m_end > m_begin) return ReadInto(out, std::min(n, m_end - m_begin), deadline);
  const auto got = netdev::RecvReply(m_fd, m_body, out, n, deadline);
  return got.Ok() ? got.count : 0;
}

size_t CStreamInput::Skip(size_t n, const platform::Deadline& deadline) { return ReadInto(nullptr, n, deadline); }

}  // namespace stream_readers
