// Name lookups within a caller's time limit: the system's resolver has time-outs of its own
// (seconds per server and per try) that can add up to far more than a connect may take.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The first IPv4 address of host (a dotted address or a name) within limitMs; nullopt when the
// name is unknown or not answered in time (*timedOut tells which, when given). A dotted address is
// read at once; a name is looked up on a thread of its own, and a lookup past the limit is left to
// finish there (joined by a later lookup, at the latest when the library is unloaded).
std::optional<in_addr> ResolveIPv4(const std::string& host, uint32_t limitMs, bool* timedOut = nullptr);
// The same for a caller that can be told to give up: stop is asked every sliceMs of the wait (on
// the calling thread, with no lock held), and once it answers true the lookup is left as one past
// its limit (nullopt, *timedOut true).
std::optional<in_addr> ResolveIPv4(const std::string& host, uint32_t limitMs, bool* timedOut,
                                   const std::function<bool()>& stop, uint32_t sliceMs);

// Tests only: where names go instead of the system's resolver (empty: the system's).
using NameLookup = std::function<std::optional<in_addr>(const std::string& host)>;
void SetNameLookupForTesting(NameLookup lookup);

}  // namespace platform
