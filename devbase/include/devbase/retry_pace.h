// The one pace of all the loops of a device object that ask its camera again after a failure: the
// stream's reconnect, an I/O poll, a notification stream, an RTSP client's or an SDK's retry.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/unknown.h"

namespace netdev {

// Each loop keeps its own pause; the pace adds what they share. A failed attempt books one turn of
// the object for every connection it made, and a loop tries again only once every turn booked so
// far has passed; it then takes a turn of its own at once, so loops waiting together go one at a
// time, in the order they came. Against a camera that is gone the object so makes about one
// connection a turn whatever its loops are, where loops that each paused still added up (a poll
// each second beside a reconnect of five requests every three seconds). A camera that answers
// books nothing and waits for nothing. Thread-safe; every wait ends at once when the object's stop
// is asked (Cut).
//
// The pace's constants sit at namespace scope, each translation unit with its own copy: a static
// member of the exported class would be a unique symbol, which keeps devbase.so mapped after its
// last dlclose.
constexpr std::chrono::milliseconds kRetryPaceTurn{1000};
// How often a wait looks at its caller's own stop condition.
constexpr std::chrono::milliseconds kRetryPaceStopLook{50};

class NETDEV_EXPORT CRetryPace {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CRetryPace(std::chrono::milliseconds turn = kRetryPaceTurn);
  CRetryPace(const CRetryPace&) = delete;
  CRetryPace& operator=(const CRetryPace&) = delete;

  // An attempt failed after making `connections` connections (none books nothing: it asked
  // nobody).
  void Failed(unsigned connections);

  // Before a loop's next attempt after a failure: waits until the booked turns have passed and
  // every loop that began waiting before has gone, then books one turn for the attempt. False,
  // booking nothing, once stopped() holds (looked at every kRetryPaceStopLook) or the object's stop has
  // been asked since `cuts` was read (Cuts()).
  bool Wait(unsigned cuts, const std::function<bool()>& stopped = {});

  // The object's stops asked so far: read where a stop may come before the wait begins (inside a
  // host's callback, say), and handed to Wait.
  unsigned Cuts() const;
  // The object's stop is asked (Disconnect, release, a host's Connect): every wait in progress, and
  // every one begun with the count read before, returns false.
  void Cut();
  // The object stops (Disconnect, release): as Cut, and every wait begun from now on returns false
  // at once, until Restart. A loop whose count was read after the stop (a status reported while
  // the object disconnects, whose client's Stop waits for that report) goes on at once too.
  void Stop();
  // The host connects the object again: waits take their turns again.
  void Restart();

 private:
  const Clock::duration m_turn;
  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  Clock::time_point m_next{};
  unsigned m_cuts = 0;
  bool m_stopped = false;
  uint64_t m_tickets = 0;
  std::deque<uint64_t> m_waiting;  // the tickets of the waits in progress, oldest first
};

}  // namespace netdev
