#include "part_reader.h"

#include <algorithm>

namespace messoa {

namespace {
constexpr size_t kTailBytes = 8;

bool EndsWith(const std::string& s, std::string_view t) {
  return !t.empty() && s.size() >= t.size() && std::string_view(s).substr(s.size() - t.size()) == t;
}
}  // namespace

void PartReader::Remember(const char* data, int n) {
  m_consumed += n;
  m_tail.append(data, static_cast<size_t>(n));
  if (m_tail.size() > kTailBytes) m_tail.erase(0, m_tail.size() - kTailBytes);
}

bool PartReader::ReadByte(char* c, int waitMs) {
  if (m_read(c, 1, waitMs) != 1) return false;
  Remember(c, 1);
  return true;
}

bool PartReader::Seek(std::string_view text, std::string_view alt, int limit, int firstWaitMs, int waitMs,
                      bool withTail) {
  std::string window = withTail ? m_tail : std::string();
  const size_t keep = std::max(text.size(), alt.size()) + kTailBytes;
  for (int i = 0; i < limit; ++i) {
    char c;
    if (!ReadByte(&c, i == 0 ? firstWaitMs : waitMs)) return false;
    window.push_back(c);
    if (window.size() > keep) window.erase(0, window.size() - keep);
    if (EndsWith(window, text) || EndsWith(window, alt)) return true;
  }
  return false;
}

bool PartReader::ReadValue(std::string* value, std::string_view terminator, int limit, int waitMs) {
  std::string v;
  for (int i = 0; i < limit; ++i) {
    char c;
    if (!ReadByte(&c, waitMs)) return false;
    v.push_back(c);
    if (EndsWith(v, terminator)) {
      v.resize(v.size() - terminator.size());
      *value = std::move(v);
      return true;
    }
  }
  return false;
}

bool PartReader::ReadExact(char* buf, int n, int timeoutMs) {
  int done = 0;
  while (done < n) {
    int r = m_read(buf + done, n - done, timeoutMs);
    if (r <= 0) return false;
    done += r;
  }
  Remember(buf + std::max(0, n - static_cast<int>(kTailBytes)), std::min(n, static_cast<int>(kTailBytes)));
  m_consumed += n - std::min(n, static_cast<int>(kTailBytes));
  return true;
}

}  // namespace messoa
