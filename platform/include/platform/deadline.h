// A point in time after which an exchange gives up, so one limit can bound a whole exchange of
// many waits instead of restarting with every byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/sync.h"

namespace platform {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // ms from now; kInfinite never passes.
  static Deadline After(uint32_t ms) {
    if (ms == kInfinite) return Never();
    return Deadline(Clock::now() + std::chrono::milliseconds(ms), false);
  }
  static Deadline Never() { return Deadline(Clock::time_point::max(), true); }
  static Deadline At(Clock::time_point when) { return Deadline(when, false); }

  bool IsNever() const { return m_never; }
  bool Passed() const { return !m_never && Clock::now() >= m_when; }
  // Whole milliseconds left, rounded up so a wait never ends before the deadline; 0 once it has
  // passed, kInfinite for Never.
  uint32_t RemainingMs() const {
    if (m_never) return kInfinite;
    const auto left = m_when - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms >= static_cast<int64_t>(kInfinite) ? kInfinite - 1 : static_cast<uint32_t>(ms);
  }
  // The earlier of the two.
  Deadline Min(const Deadline& other) const {
    if (m_never) return other;
    if (other.m_never) return *this;
    return m_when <= other.m_when ? *this : other;
  }

 private:
  Deadline(Clock::time_point when, bool never) : m_when(when), m_never(never) {}
  Clock::time_point m_when;
  bool m_never;
};

// The silence limit of a stream: how long it may go on without handing on a picture, whatever it
// receives meanwhile (a trickle, a stall, a part without end, pictures too big to take), before it
// is taken for lost. Each picture handed on restarts it, on whichever thread hands it on; the
// thread that reads the stream cuts its waits at the limit's end and gives the stream up once the
// limit has passed. kInfinite never passes.
class SilenceWatch {
 public:
  explicit SilenceWatch(uint32_t limitMs = kInfinite) : m_limitMs(limitMs) { Restart(); }

  // The limit from now on, restarted.
  void SetLimit(uint32_t limitMs) {
    m_limitMs = limitMs;
    Restart();
  }
  uint32_t LimitMs() const { return m_limitMs; }
  // A picture went on (or the stream began): the limit runs from now.
  void Restart() { m_since = Deadline::Clock::now().time_since_epoch().count(); }
  bool Passed() const { return End().Passed(); }
  // When the limit began to run: the last picture, or the stream's start.
  Deadline::Clock::time_point Since() const { return Deadline::Clock::time_point(Deadline::Clock::duration(m_since.load())); }
  // When the limit runs out unless a picture restarts it.
  Deadline End() const {
    const uint32_t limit = m_limitMs;
    if (limit == kInfinite) return Deadline::Never();
    return Deadline::At(Deadline::Clock::time_point(Deadline::Clock::duration(m_since.load())) +
                        std::chrono::milliseconds(limit));
  }
  // A wait of waitMs from now, never past the limit's end.
  Deadline Wait(uint32_t waitMs) const { return Deadline::After(waitMs).Min(End()); }

 private:
  std::atomic<uint32_t> m_limitMs;
  std::atomic<Deadline::Clock::rep> m_since{0};
};

// The limit of one part of a stream (a frame and its header): the part's time runs from its first
// awaited byte until it has been taken whole, however its bytes are spread, so a peer that trickles
// ends the stream as soon as one that goes silent. Each wait within the part keeps its own limit
// too, cut at the part's end.
class PartDeadline {
 public:
  explicit PartDeadline(uint32_t partMs) : m_partMs(partMs), m_end(Deadline::After(partMs)) {}

  // A part has been taken whole: the next one gets the full time.
  void Restart() { m_end = Deadline::After(m_partMs); }
  // Ties the parts to a stream's silence limit as well: no wait runs past its end, and once it has
  // passed so has every part's time. The watch outlives this.
  void Within(const SilenceWatch& watch) { m_watch = &watch; }
  // True once the part's time is up: nothing more is to be received for it, even bytes that wait.
  bool Passed() const { return m_end.Passed() || (m_watch && m_watch->Passed()); }
  // A wait of waitMs from now, never past the part's end.
  Deadline Wait(uint32_t waitMs) const {
    const Deadline wait = Deadline::After(waitMs).Min(m_end);
    return m_watch ? wait.Min(m_watch->End()) : wait;
  }
  uint32_t PartMs() const { return m_partMs; }

 private:
  uint32_t m_partMs;
  Deadline m_end;
  const SilenceWatch* m_watch = nullptr;
};

}  // namespace platform
