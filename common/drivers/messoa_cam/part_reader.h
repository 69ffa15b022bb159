// Reads the header fields and bodies of a camera's server-push stream with the byte limits and
// waits a camera deserves, over any byte source (a socket in the driver, memory in the tests).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace messoa {

class PartReader {
 public:
  // Reads up to n bytes, waiting at most timeoutMs for the first; >0 bytes read, 0 on time-out or
  // end of stream, <0 on error.
  using ReadFn = std::function<int(char* buf, int n, int timeoutMs)>;
  explicit PartReader(ReadFn read) : m_read(std::move(read)) {}

  // Reads until the bytes read end with one of the texts (a second may be empty), reading at most
  // limit bytes. firstWaitMs is the wait for the first byte, waitMs for each later one. With
  // withTail the bytes consumed just before count toward the match (a header whose previous line
  // ended with CR LF ends at the next CR LF).
  bool Seek(std::string_view text, std::string_view alt, int limit, int firstWaitMs, int waitMs,
            bool withTail = false);
  // Reads a value up to and including terminator (not part of *value), at most limit bytes.
  bool ReadValue(std::string* value, std::string_view terminator, int limit, int waitMs);
  // Reads exactly n bytes within timeoutMs per wait; false on a short read.
  bool ReadExact(char* buf, int n, int timeoutMs);
  // Bytes consumed in all.
  long long Consumed() const { return m_consumed; }

 private:
  bool ReadByte(char* c, int waitMs);
  void Remember(const char* data, int n);

  ReadFn m_read;
  std::string m_tail;  // the last few bytes consumed
  long long m_consumed = 0;
};

}  // namespace messoa
