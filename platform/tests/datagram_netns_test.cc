// The interfaces a search goes out on, inside network namespaces with and without links of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netdev_test/netns_links.h"
#include "platform/datagram.h"

namespace {

std::vector<std::string> Dotted(const std::vector<in_addr>& list) {
  std::vector<std::string> out;
  for (const in_addr& a : list) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    out.push_back(text);
  }
  return out;
}

// lo is the namespace's only interface: searches still reach the devices of this machine.
TEST(Datagram, LoopbackAloneIsListed) {
  EXPECT_EQ(Dotted(platform::MulticastInterfaces()), std::vector<std::string>{"127.0.0.1"});
}

// Beside two links loopback stays (a camera or simulator on this machine is still searched); the
// unaddressed far ends of the links are not listed.
TEST(DatagramLinks, EveryLinkAndLoopback) {
  std::vector<std::string> expected{"127.0.0.1"};
  expected.insert(expected.end(), std::begin(netdev_test::kNetnsLinkAddresses),
                  std::end(netdev_test::kNetnsLinkAddresses));
  EXPECT_EQ(Dotted(platform::MulticastInterfaces()), expected);
}

}  // namespace
