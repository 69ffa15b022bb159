// The ICMP echo: message layout, and PingCamera through a fake echo.
#include "icmp_ping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the system's echo: it answers as told and keeps the arguments of the latest call.
class FakeEcho final : public IIcmpEcho {
 public:
  bool available = true;
  bool answer = true;
  int calls = 0;
  std::string address, payload;
  uint32_t timeout = 0;
  bool Available() override { return available; }
  bool Echo(const char* a, std::span<const uint8_t> p, uint32_t t) override {
    ++calls;
    address = a;
    // Copied by length, so the payload's closing zero byte is kept and can be checked.
    payload.assign(p.begin(), p.end());
    timeout = t;
    return answer;
  }
};

TEST(IcmpEcho, ChecksumVector) {
  // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2; the checksum is its complement.
  const uint8_t words[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  // The complement is computed as an int, so it is cut back to 16 bits: 0x220d.
  EXPECT_EQ(IcmpChecksum(words), static_cast<uint16_t>(~0xddf2));
  // An odd last byte counts as the high half of a word padded with zero, so 01 is summed as
  // 0x0100.
  const uint8_t odd[] = {0x01};
  EXPECT_EQ(IcmpChecksum(odd), static_cast<uint16_t>(~0x0100));
}

TEST(IcmpEcho, RequestAndReply) {
  const uint8_t payload[] = {'d', 'o', 'r', 'n', 0};
  uint8_t m[64];
  // Eight bytes of header and five of payload make 13; the identifier and sequence are stored high
  // byte first.
  ASSERT_EQ(BuildEchoRequest(0x1234, 7, payload, m, sizeof m), 13u);
  EXPECT_EQ(m[0], 8);
  EXPECT_EQ(m[4], 0x12);
  EXPECT_EQ(m[7], 7);
  EXPECT_EQ(IcmpChecksum(std::span<const uint8_t>(m, 13)), 0);  // a filled-in checksum sums to zero
  EXPECT_EQ(BuildEchoRequest(1, 1, payload, m, 12), 0u);         // no room
  // The refused build above left the buffer untouched, so it still holds identifier 0x1234 and
  // sequence 7.
  std::vector<uint8_t> reply(m, m + 13);
  // Only the type changes, so the checksum no longer fits; IsEchoReply accepts the message all the
  // same.
  reply[0] = 0;
  EXPECT_TRUE(IsEchoReply(reply, 0x1234, 7, true));
  // The last argument says whether the identifier must match. The sequence is compared either way.
  EXPECT_TRUE(IsEchoReply(reply, 0x9999, 7, false));
  EXPECT_FALSE(IsEchoReply(reply, 0x9999, 7, true));
  EXPECT_FALSE(IsEchoReply(reply, 0x1234, 8, true));
  EXPECT_FALSE(IsEchoReply(std::span<const uint8_t>(m, 13), 0x1234, 7, true));  // the request itself
  // Seven bytes are one short of the header.
  EXPECT_FALSE(IsEchoReply(std::span<const uint8_t>(reply.data(), 7), 0x1234, 7, true));
}

TEST(IcmpEcho, PingCameraThroughTheEcho) {
  FakeEcho echo;
  SetIcmpEcho(&echo);
  EXPECT_EQ(PingCamera("127.0.0.1", false, 2000), 0);
  EXPECT_EQ(echo.calls, 0);  // ping off: no echo at all
  EXPECT_EQ(PingCamera("127.0.0.1", true, 2000), 0);
  EXPECT_EQ(echo.calls, 1);
  EXPECT_EQ(echo.address, "127.0.0.1");
  EXPECT_EQ(echo.payload, std::string("dorn\0", 5));
  EXPECT_EQ(echo.timeout, 2000u);
  echo.answer = false;
  EXPECT_EQ(PingCamera("127.0.0.1", true, 10), -5);
  // Loading depends on availability alone, so it succeeds even while the echo goes unanswered.
  EXPECT_EQ(LoadIcmpLibrary(), 0);
  echo.available = false;
  EXPECT_EQ(LoadIcmpLibrary(), -1);
  // The fake is local to this test, so it has to be unhooked before it goes out of scope.
  SetIcmpEcho(nullptr);
}

TEST(IcmpEcho, SystemEchoToLoopback) {
  IIcmpEcho& echo = SystemIcmpEcho();
  // Opening an ICMP socket depends on the user's rights, so its absence skips the test.
  if (!echo.Available()) GTEST_SKIP() << "no ICMP socket for this user";
  const uint8_t payload[] = {'d', 'o', 'r', 'n', 0};
  EXPECT_TRUE(echo.Echo("127.0.0.1", payload, 5000));
  EXPECT_FALSE(echo.Echo("not an address", payload, 10));
}

}  // namespace
