// Compiled into every test program whose suites must run inside a network namespace of their own
// (netdev_test's NETNS_SUITES, NETNS_LINK_SUITES, NETNS_EACH_CASE): before any test, it refuses to
// go on unless run_in_netns.sh made the namespace it runs in. Run directly, such a program would
// send its broadcasts and multicast searches out of the machine's real network.
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Set by run_in_netns.sh inside the namespace: the interfaces it left there, space-separated.
constexpr const char* kMark = "NETDEV_NETNS_IFACES";

// Empty when this process may run its tests; else why not.
std::string WhyNotInOwnNamespace() {
  const char* mark = std::getenv(kMark);
  if (!mark || !*mark) return std::string(kMark) + " is not set";
  std::set<std::string> made;
  std::istringstream names(mark);
  for (std::string name; names >> name;) made.insert(name);
  struct if_nameindex* all = if_nameindex();
  if (!all) return "the network interfaces cannot be listed";
  std::string stray;
  for (const struct if_nameindex* i = all; i->if_index != 0 && i->if_name; ++i)
    if (!made.count(i->if_name)) stray += std::string(stray.empty() ? "" : ", ") + i->if_name;
  if_freenameindex(all);
  if (!stray.empty()) return "it sees network interfaces the namespace script did not make: " + stray;
  return {};
}

class NetnsGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string why = WhyNotInOwnNamespace();
    if (why.empty()) return;
    std::fprintf(stderr,
                 "netns guard: this test program must run inside a network namespace of its own, "
                 "through tests/support/netns/run_in_netns.sh (as ctest runs it); refusing, %s\n",
                 why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
};

::testing::Environment* const kGuard = ::testing::AddGlobalTestEnvironment(new NetnsGuard);

}  // namespace
