// The UDP port tables and who holds a port.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/ports.h"
#include "platform/udp_loopback.h"

namespace {

using namespace platform;

// The port is the hexadecimal number after the colon of the local address: 1795 is 6037 and 0050
// is 80. Rows 12 and 13 match 6037 whatever their address. Row 14 has five digits and must not
// match by its first four, row 16 ends before the inode, and row 17 has an inode that is not a
// number.
TEST(UdpSocketInodes, ReadsTheLocalPortOfEachRow) {
  const char table[] =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
      "  12: 0100007F:1795 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 4242 2 0 0\n"
      "  13: 00000000:1795 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 77 2 0 0\n"
      "  14: 0100007F:17950 00000000:0000 07 00000000:00000000 00:00000000 00000000    0        0 88 2 0 0\n"
      "  15: 0100007F:0050 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 99 2 0 0\n"
      "  16: 0100007F:1795 truncated\n"
      "  17: 0100007F:1795 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 x1 2 0 0\n";
  EXPECT_EQ(UdpSocketInodes(table, 6037), (std::vector<unsigned long>{4242, 77}));
  EXPECT_EQ(UdpSocketInodes(table, 80), (std::vector<unsigned long>{99}));
  EXPECT_TRUE(UdpSocketInodes("", 6037).empty());
  EXPECT_TRUE(UdpSocketInodes(table, 1).empty());
}

TEST(UdpPortOwners, FindsThisProcessOnAPortItBound) {
  // Port 0 lets the system pick a free port, so the test depends on no fixed number; LocalPort
  // then tells which one it was.
  int fd = UdpBindLoopback(0);
  ASSERT_GE(fd, 0);
  const uint16_t port = LocalPort(fd);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(UdpPortInUse(port));
  const auto owners = UdpPortOwners(port);
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0].pid, ::getpid());
  EXPECT_FALSE(owners[0].name.empty());
  EXPECT_NE(DescribePortOwners(owners).find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos);
  CloseFd(fd);
  // Closing the only socket frees the port at once, and an empty owner list is described as
  // unknown.
  EXPECT_FALSE(UdpPortInUse(port));
  EXPECT_TRUE(UdpPortOwners(port).empty());
  EXPECT_EQ(DescribePortOwners({}), "unknown");
}

}  // namespace
