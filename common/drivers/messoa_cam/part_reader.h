// Reads the header fields and bodies of a camera's server-push stream with the byte limits and
// waits a camera deserves, over any byte source (a socket in the driver, memory in the tests). The
// source is read in blocks; bytes past what a call consumes wait in the reader for the next call.
// A part has one time limit from StartPart until the next StartPart, so a source that trickles
// cannot hold one part open for longer than a silent source holds one wait.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_io.h"

namespace messoa {

class PartReader {
 public:
  // Receives up to n bytes into buf by the deadline, with platform::RecvSome's outcomes.
  using ReadFn = std::function<platform::RecvResult(char* buf, size_t n, const platform::Deadline& deadline)>;
  // Bytes asked of the source at a time.
  static constexpr size_t kBlockSize = 64 * 1024;

  // partMs bounds each part as a whole (kInfinite: only the waits of each call bound it).
  explicit PartReader(ReadFn read, uint32_t partMs = platform::kInfinite);

  // A new part begins: it gets the full partMs. Every wait of the calls below is cut at the end
  // of the current part's time, and once that has passed they read nothing more and fail.
  void StartPart() { m_part.Restart(); }

  // Reads until the bytes read end with one of the texts (a second may be empty), reading at most
  // limit bytes. firstWaitMs is the wait for the first byte, waitMs for each later one. With
  // withTail the bytes consumed just before count toward the match (a header whose previous line
  // ended with CR LF ends at the next CR LF).
  bool Seek(std::string_view text, std::string_view alt, int limit, int firstWaitMs, int waitMs,
            bool withTail = false);
  // Reads until the bytes read end with the header field name (its colon included), the name's
  // letters matched in any case (header names are case-insensitive, RFC 9110 section 5.1), reading
  // at most limit bytes. The blanks before the value stay for the value's reader.
  bool SeekField(std::string_view name, int limit, int firstWaitMs, int waitMs);
  // Reads a value up to and including terminator (not part of *value), at most limit bytes.
  bool ReadValue(std::string* value, std::string_view terminator, int limit, int waitMs);
  // Reads exactly n bytes within timeoutMs per wait; false on a short read.
  bool ReadExact(char* buf, int n, int timeoutMs);
  // Reads up to n bytes within waitMs per wait, stopping early when the source stops: the count.
  int ReadUpTo(char* buf, int n, int waitMs);
  // True once the source gave nothing (its wait or the part's time passed, it closed or failed):
  // a failed call for that reason, not for a limit, and the stream is of no further use.
  bool SourceEnded() const { return m_sourceEnded; }
  // Bytes consumed in all (not counting those read ahead and still waiting here).
  long long Consumed() const { return m_consumed; }

 private:
  bool SeekText(std::string_view text, std::string_view alt, int limit, int firstWaitMs, int waitMs, bool withTail,
                bool anyCase);
  // One read of the source within waitMs and the part's time; nothing once that time is up.
  platform::RecvResult Receive(char* buf, size_t n, int waitMs);
  // Reads one block from the source when nothing waits here; false when it gave nothing.
  bool Fill(int waitMs);
  bool Byte(char* c, int waitMs);
  // Moves up to n waiting bytes to out; the count.
  size_t Take(char* out, size_t n);
  // Reads the rest of n bytes after done, straight into buf for large bodies; the count reached.
  int ReadInto(char* buf, int done, int n, int waitMs);
  void Remember(const char* data, size_t n);

  ReadFn m_read;
  platform::PartDeadline m_part;
  std::vector<char> m_block;
  size_t m_pos = 0;  // first waiting byte in m_block
  size_t m_end = 0;  // end of the waiting bytes
  std::string m_tail;  // the last few bytes consumed
  long long m_consumed = 0;
  bool m_sourceEnded = false;
};

}  // namespace messoa
