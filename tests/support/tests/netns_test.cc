// The namespace wrapper: a datagram to the WS-Discovery group sent inside it is received inside it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

TEST(Netns, MulticastToTheDiscoveryGroupStaysInside) {
  // Sender and receiver are separate sockets: this one joins the group, the other sends to it, so
  // the datagram has to pass through the namespace's own loopback.
  int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  int one = 1;
  ::setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bindTo{};
  bindTo.sin_family = AF_INET;
  bindTo.sin_port = htons(3702);
  // A socket bound to one unicast address would not get datagrams sent to the group, so it binds
  // to any address.
  bindTo.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&bindTo), sizeof bindTo), 0);
  ip_mreq join{};
  join.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
  join.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::setsockopt(rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0) << strerror(errno);

  int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
  in_addr lo{};
  // Without this choice the routing table picks the outgoing interface, and the datagram could
  // miss the membership, which is on loopback only.
  lo.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo), 0);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(3702);
  group.sin_addr.s_addr = inet_addr("239.255.255.250");
  const char probe[] = "probe inside the namespace";
  ASSERT_EQ(::sendto(tx, probe, sizeof probe, 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
            static_cast<ssize_t>(sizeof probe));
  pollfd p{rx, POLLIN, 0};
  // The wait is bounded at 3 seconds, so a lost datagram fails here instead of blocking in recv.
  ASSERT_EQ(::poll(&p, 1, 3000), 1);
  char buf[64] = {};
  ASSERT_EQ(::recv(rx, buf, sizeof buf, 0), static_cast<ssize_t>(sizeof probe));
  EXPECT_STREQ(buf, probe);
  ::close(tx);
  ::close(rx);
}
