/*
 * Resolves a host name to one IPv4 address while limiting how long the caller waits. The blocking
 * lookup runs on its own thread and publishes into a shared Lookup, on which the caller waits,
 * optionally in slices between which it asks a stop callback. A thread still busy when the wait
 * ends goes to the Stragglers, and a later call joins it once it has finished.
 */
#include "platform/resolve.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Owned jointly by the waiting caller and the lookup thread, so it outlives whichever leaves
// first; lock guards both finished and address.
struct Lookup {
  std::mutex lock;
  std::condition_variable changed;
  bool finished = false;
  std::optional<in_addr> address;
};

std::optional<in_addr> FirstIPv4(const std::string& host, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return address;
}

std::mutex g_testLock;
NameLookup g_testLookup;

// Lookups that ran past their caller's limit: joined once they have finished.
class Stragglers {
 public:
  ~Stragglers() {
    // Destroying a joinable std::thread ends the process, so this waits for lookups still running
    // at exit.
    for (Entry& e : m_entries) e.thread.join();
  }
  void Add(std::thread thread, std::shared_ptr<Lookup> lookup) {
    std::lock_guard<std::mutex> g(m_lock);
    m_entries.push_back({std::move(thread), std::move(lookup)});
  }
  void JoinFinished() {
    std::vector<std::thread> finished;
    {
      std::lock_guard<std::mutex> g(m_lock);
      for (auto it = m_entries.begin(); it != m_entries.end();) {
        bool done;
        {
          std::lock_guard<std::mutex> l(it->lookup->lock);
          done = it->lookup->finished;
        }
        if (!done) {
          ++it;
          continue;
        }
        finished.push_back(std::move(it->thread));
        it = m_entries.erase(it);
      }
    }
    // Joined after m_lock is released, so Add is not held up; these threads have already set
    // finished and are about to return.
    for (std::thread& t : finished) t.join();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<Lookup> lookup;
  };
  std::mutex m_lock;
  std::vector<Entry> m_entries;
};

Stragglers& TheStragglers() {
  static Stragglers stragglers;
  return stragglers;
}

}  // namespace

std::optional<in_addr> ResolveIPv4(const std::string& host, uint32_t limitMs, bool* timedOut) {
  return ResolveIPv4(host, limitMs, timedOut, {}, limitMs);
}

std::optional<in_addr> ResolveIPv4(const std::string& host, uint32_t limitMs, bool* timedOut,
                                   const std::function<bool()>& stop, uint32_t sliceMs) {
  if (timedOut) *timedOut = false;
  if (host.empty()) return std::nullopt;
  // A dotted address needs no resolver.
  if (std::optional<in_addr> numeric = FirstIPv4(host, AI_NUMERICHOST)) return numeric;
  NameLookup lookup;
  {
    std::lock_guard<std::mutex> g(g_testLock);
    lookup = g_testLookup;
  }
  if (!lookup) lookup = [](const std::string& name) { return FirstIPv4(name, 0); };
  TheStragglers().JoinFinished();
  auto state = std::make_shared<Lookup>();
  // Captures by value, since the thread may outlive this call and its arguments.
  std::thread thread([state, lookup, host] {
    std::optional<in_addr> address = lookup(host);
    std::lock_guard<std::mutex> g(state->lock);
    state->address = address;
    state->finished = true;
    state->changed.notify_all();
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // At least 1 ms, so a slice of 0 does not turn the wait into a busy loop.
  const auto slice = std::chrono::milliseconds(std::max<uint32_t>(sliceMs, 1));
  std::unique_lock<std::mutex> g(state->lock);
  bool inTime = false;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // With a limit of 250 ms and slices of 100, the waits end near 100, 200 and 250.
    const auto until = stop ? std::min(end, now + slice) : end;
    inTime = state->changed.wait_until(g, until, [&] { return state->finished; });
    if (inTime || std::chrono::steady_clock::now() >= end) break;
    if (!stop) continue;
    // stop runs without the lock, so the lookup can publish meanwhile; that is why finished is
    // read again below.
    g.unlock();
    const bool stopped = stop();
    g.lock();
    if (stopped) {
      inTime = state->finished;
      break;
    }
  }
  const std::optional<in_addr> address = state->address;
  g.unlock();
  if (inTime) {
    thread.join();
    return address;
  }
  // Also set when stop ended the wait, not just when the limit ran out.
  if (timedOut) *timedOut = true;
  TheStragglers().Add(std::move(thread), std::move(state));
  return std::nullopt;
}

void SetNameLookupForTesting(NameLookup lookup) {
  std::lock_guard<std::mutex> g(g_testLock);
  g_testLookup = std::move(lookup);
}

}  // namespace platform
