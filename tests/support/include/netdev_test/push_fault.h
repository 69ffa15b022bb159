// What a fake camera that pushes its stream sends in place of its parts while the test makes it go
// wrong: bytes sent once (the start of a bad part) and then bytes sent again and again (the part
// without end, or pictures it should not send), on the streams already open and on new ones, until
// the camera behaves again.
#pragma once

#include <mutex>
#include <string>

namespace netdev_test {

class PushFault {
 public:
  // From now on every stream sends once (the first time it meets this fault) and then repeated,
  // every time it would send its own bytes.
  void Play(std::string once, std::string repeated) {
    std::lock_guard<std::mutex> g(m_lock);
    m_once = std::move(once);
    m_repeated = std::move(repeated);
    m_on = true;
    ++m_plays;
  }
  // The streams send their own bytes again.
  void Behave() {
    std::lock_guard<std::mutex> g(m_lock);
    m_on = false;
  }
  // What a stream sends next in place of own; *seen is the stream's own count of the faults it
  // met (0 for a new stream).
  std::string Next(const std::string& own, int* seen) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_on) return own;
    std::string next;
    if (*seen != m_plays) {
      *seen = m_plays;
      next = m_once;
    }
    return next + m_repeated;
  }

 private:
  std::mutex m_lock;
  int m_plays = 0;
  bool m_on = false;
  std::string m_once, m_repeated;
};

}  // namespace netdev_test
