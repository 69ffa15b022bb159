// The interfaces a search goes out on, inside network namespaces with and without links of their own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>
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

// A group joined on a link: its datagrams arrive, also those a socket of this machine sends out of
// that link; a sender that turned the loop off reaches none of this machine's sockets (its
// datagram goes out to the link's far end alone). A marker sent after it with the loop on tells
// when the datagram would have been there. (Loopback cannot show it: what goes out of lo comes
// back in whatever the loop says.)
TEST(DatagramLinks, JoinedGroupAndMulticastLoop) {
  in_addr group{};
  ASSERT_EQ(::inet_pton(AF_INET, "239.255.77.1", &group), 1);
  const in_addr any{htonl(INADDR_ANY)};
  in_addr link{};
  ASSERT_EQ(::inet_pton(AF_INET, netdev_test::kNetnsLinkAddresses[0], &link), 1);
  platform::DatagramSocket receiver;
  ASSERT_TRUE(receiver.Open());
  ASSERT_TRUE(receiver.Bind(any, 0, true));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(receiver.Fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  ASSERT_TRUE(receiver.JoinMulticastGroup(group, link));
  const sockaddr_in to = platform::Ipv4Address(group, ntohs(bound.sin_port));

  struct Case {
    const char* name;
    bool loop;
    std::set<std::string> received;
  } cases[] = {{"loop on", true, {"sent", "marker"}}, {"loop off", false, {"marker"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::DatagramSocket sender, marker;
    ASSERT_TRUE(sender.Open() && marker.Open());
    ASSERT_TRUE(sender.SetMulticastInterface(link) && marker.SetMulticastInterface(link));
    ASSERT_TRUE(sender.SetMulticastLoop(c.loop));
    ASSERT_TRUE(marker.SetMulticastLoop(true));
    ASSERT_TRUE(sender.SendTo(to, "sent", 4));
    ASSERT_TRUE(marker.SendTo(to, "marker", 6));
    std::set<std::string> received;
    char buf[16] = {};
    // Until the marker, then what follows it closely (datagrams of two sockets may swap places).
    for (uint32_t waitMs = 10000;;) {
      const platform::Datagram got = receiver.ReceiveFrom(buf, sizeof buf, platform::Deadline::After(waitMs));
      if (!got.Ok()) break;
      received.insert(std::string(buf, got.count));
      if (received.count("marker")) waitMs = 200;
    }
    EXPECT_EQ(received, c.received);
  }
  platform::DatagramSocket closed;
  EXPECT_FALSE(closed.JoinMulticastGroup(group, any));
  EXPECT_FALSE(closed.SetMulticastLoop(false));
}

}  // namespace
