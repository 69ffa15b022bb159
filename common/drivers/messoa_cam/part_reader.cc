/*
 * Reads a stream of parts through a caller-supplied read function, under a time limit for the
 * whole part. Searches and short values take one byte at a time from an internal block, while
 * bodies are copied in bulk and may bypass it. Remember keeps the last few consumed bytes, so that
 * a later search can match text that began before it.
 */
#include "part_reader.h"

#include <algorithm>
#include <cstring>

namespace messoa {

namespace {
constexpr size_t kTailBytes = 8;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EndsWith(const std::string& s, std::string_view t, bool anyCase = false) {
  // An empty text never matches, which is how Seek can be given no alternative.
  if (t.empty() || s.size() < t.size()) return false;
  const std::string_view end = std::string_view(s).substr(s.size() - t.size());
  if (!anyCase) return end == t;
  return std::equal(end.begin(), end.end(), t.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

// A negative wait would turn into a huge unsigned one, so it becomes 0.
uint32_t WaitOf(int ms) { return static_cast<uint32_t>(std::max(ms, 0)); }
}  // namespace

PartReader::PartReader(ReadFn read, uint32_t partMs) : m_read(std::move(read)), m_part(partMs), m_block(kBlockSize) {}

platform::RecvResult PartReader::Receive(char* buf, size_t n, int waitMs) {
  platform::RecvResult r{platform::RecvStatus::kTimedOut, 0};
  // Once the part's time has passed nothing more is read, and the timed-out result marks the
  // source as ended, just as a failed or empty read does.
  if (!m_part.Passed()) r = m_read(buf, n, m_part.Wait(WaitOf(waitMs)));
  if (!r.Ok() || r.count == 0) m_sourceEnded = true;
  return r;
}

void PartReader::Remember(const char* data, size_t n) {
  m_consumed += static_cast<long long>(n);
  if (n >= kTailBytes) {
    m_tail.assign(data + n - kTailBytes, kTailBytes);
    return;
  }
  m_tail.append(data, n);
  if (m_tail.size() > kTailBytes) m_tail.erase(0, m_tail.size() - kTailBytes);
}

bool PartReader::Fill(int waitMs) {
  // Reads only when the block is used up; refilling earlier would overwrite bytes not yet handed
  // out.
  if (m_pos < m_end) return true;
  m_pos = m_end = 0;
  platform::RecvResult r = Receive(m_block.data(), m_block.size(), waitMs);
  if (!r.Ok() || r.count == 0) return false;
  m_end = std::min(r.count, m_block.size());
  return true;
}

bool PartReader::Byte(char* c, int waitMs) {
  if (!Fill(waitMs)) return false;
  *c = m_block[m_pos++];
  Remember(c, 1);
  return true;
}

// Does not call Remember; ReadExact and ReadUpTo do that once for the whole body.
size_t PartReader::Take(char* out, size_t n) {
  const size_t k = std::min(n, m_end - m_pos);
  std::memcpy(out, m_block.data() + m_pos, k);
  m_pos += k;
  return k;
}

bool PartReader::Seek(std::string_view text, std::string_view alt, int limit, int firstWaitMs, int waitMs,
                      bool withTail) {
  return SeekText(text, alt, limit, firstWaitMs, waitMs, withTail, false);
}

bool PartReader::SeekField(std::string_view name, int limit, int firstWaitMs, int waitMs) {
  return SeekText(name, {}, limit, firstWaitMs, waitMs, false, true);
}

bool PartReader::SeekText(std::string_view text, std::string_view alt, int limit, int firstWaitMs, int waitMs,
                          bool withTail, bool anyCase) {
  // Starting from the tail lets a match span bytes already consumed, such as a CR LF read with the
  // previous body. At least one new byte is still needed, and limit counts only new ones.
  std::string window = withTail ? m_tail : std::string();
  const size_t keep = std::max(text.size(), alt.size()) + kTailBytes;
  for (int i = 0; i < limit; ++i) {
    char c;
    if (!Byte(&c, i == 0 ? firstWaitMs : waitMs)) return false;
    window.push_back(c);
    // Trimming keeps the window short over long searches, yet always longer than either text.
    if (window.size() > keep) window.erase(0, window.size() - keep);
    if (EndsWith(window, text, anyCase) || EndsWith(window, alt, anyCase)) return true;
  }
  return false;
}

// The terminator counts towards limit but is cut from the value: "12\r\n" read up to "\n" gives
// "12\r". On failure *value is unchanged, though the bytes are consumed.
bool PartReader::ReadValue(std::string* value, std::string_view terminator, int limit, int waitMs) {
  std::string v;
  for (int i = 0; i < limit; ++i) {
    char c;
    if (!Byte(&c, waitMs)) return false;
    v.push_back(c);
    if (EndsWith(v, terminator)) {
      v.resize(v.size() - terminator.size());
      *value = std::move(v);
      return true;
    }
  }
  return false;
}

int PartReader::ReadInto(char* buf, int done, int n, int waitMs) {
  while (done < n) {
    const size_t left = static_cast<size_t>(n - done);
    // Allowed only with an empty block, or newer bytes would land ahead of those still waiting in
    // it.
    if (m_pos == m_end && left >= m_block.size()) {
      // A large body goes straight to its buffer; only its last block passes through ours.
      platform::RecvResult r = Receive(buf + done, left, waitMs);
      if (!r.Ok() || r.count == 0) break;
      done += static_cast<int>(std::min(r.count, left));
      continue;
    }
    if (!Fill(waitMs)) break;
    done += static_cast<int>(Take(buf + done, left));
  }
  return done;
}

// The timeout applies to each receive, not to the body as a whole; the part's own limit bounds the
// total. Zero bytes succeed without a read, a negative count fails.
bool PartReader::ReadExact(char* buf, int n, int timeoutMs) {
  if (n <= 0) return n == 0;
  const int done = ReadInto(buf, 0, n, timeoutMs);
  if (done < n) return false;
  Remember(buf, static_cast<size_t>(n));
  return true;
}

// A short count is a normal result here: whatever arrived is kept and remembered.
int PartReader::ReadUpTo(char* buf, int n, int waitMs) {
  if (n <= 0) return 0;
  const int done = ReadInto(buf, 0, n, waitMs);
  if (done > 0) Remember(buf, static_cast<size_t>(done));
  return done;
}

}  // namespace messoa
