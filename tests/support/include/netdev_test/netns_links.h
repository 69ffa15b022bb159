// The two links a network namespace made by run_in_netns.sh --links has besides lo (ctest suites
// named in NETNS_LINK_SUITES): a machine on two networks.
#pragma once

namespace netdev_test {

inline constexpr const char* kNetnsLinkAddresses[] = {"10.77.1.1", "10.77.2.1"};

}  // namespace netdev_test
