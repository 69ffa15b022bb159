// The search datagrams: the probe byte for byte, and which replies are taken.
#include <gtest/gtest.h>

#include "appro_search.h"
#include "appro_test_util.h"

namespace {

using appro::Ipv4;
using appro_test::SearchReply;

TEST(ApproSearch, ProbeBytes) {
  auto probe = appro::BuildSearchProbe();
  ASSERT_EQ(probe.size(), 84u);
  for (size_t i = 0; i < probe.size(); ++i) {
    // Only bytes 0, 1, 8 and 9 are set; the other 80 of the 84 must be zero.
    uint8_t expected = i == 0 ? 0x55 : i == 1 ? 0xAA : i == 8 ? 0x11 : i == 9 ? 0x01 : 0;
    EXPECT_EQ(probe[i], expected) << "byte " << i;
  }
}

TEST(ApproSearch, Replies) {
  // Serves both as the address inside the reply and as the sender, since a reply is taken only
  // when the two agree.
  const Ipv4 device = {192, 168, 1, 200};
  struct Case {
    const char* name;
    appro_test::Bytes datagram;
    Ipv4 sender;
    bool taken;
  };
  // Most refused rows change one thing from a good reply: a length one off 88 on either side, or
  // an address that is not the sender's.
  const std::vector<Case> cases = {
      {"reply type 0x1670", SearchReply(0x1670, device, 0x1F90), device, true},
      {"reply type 0x1673", SearchReply(0x1673, device, 80), device, true},
      {"87 bytes", SearchReply(0x1670, device, 80, 87), device, false},
      {"89 bytes", SearchReply(0x1670, device, 80, 89), device, false},
      {"empty", {}, device, false},
      {"the probe itself", appro_test::Bytes(84, 0), device, false},
      {"address of a third machine", SearchReply(0x1670, {10, 0, 0, 9}, 80), device, false},
      {"address one byte off", SearchReply(0x1670, {192, 168, 1, 201}, 80), device, false},
  };
  for (const auto& c : cases) {
    auto r = appro::ParseSearchReply(c.datagram, c.sender);
    // Only acceptance is checked in the table; the decoded fields are checked once, below.
    EXPECT_EQ(r.has_value(), c.taken) << c.name;
  }
  // Bytes 192, 168, 1, 200 and port bytes 0x90 0x1F: 192.168.1.200 port 8080.
  auto r = appro::ParseSearchReply(SearchReply(0x1673, device, 0x1F90), device);
  // Stops the test before r is dereferenced when the reply was refused.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->AddressText(), "192.168.1.200");
  EXPECT_EQ(r->httpPort, 8080);
  EXPECT_EQ(r->type, 0x1673);
}

}  // namespace
