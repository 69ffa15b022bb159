// The SDVR message builder and reader: the bytes the control sends, and the recorder's stream cut
// at every place, with bad headers, short and oversized length fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdvr_message.h"

namespace axevent {
namespace {

// The span points into s and copies nothing. Callers pass substr temporaries, which live only to
// the end of the Feed statement, so the reader must have its own copy of a cut message by then.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Recorder(uint8_t command, const std::string& payload, bool withLength = true, int field = -1) {
  std::string m = std::string("SDVR\0\x10\x0c\x00", 8);
  m += static_cast<char>(0x10 | (withLength ? 1 : 0));
  m += static_cast<char>(command);
  m += std::string("\0\x07", 2);
  if (withLength) {
    // The length field counts its own two bytes and goes low byte first: "ab" gives 4, sent as 04
    // 00. A field of 0 or more replaces that value, so that field and payload can disagree.
    const int f = field >= 0 ? field : static_cast<int>(payload.size() + 2);
    m += static_cast<char>(f & 0xFF);
    m += static_cast<char>((f >> 8) & 0xFF);
    m += payload;
  }
  return m;
}

TEST(SdvrMessage, BuildsWhatTheControlSends) {
  const std::vector<uint8_t> login = BuildSdvrLogin(9, "administrator", "pw");
  const std::string m = BuildSdvrMessage(113, 0, 5, login, true);
  // 0x19 is the flags with the length bit set, 0x71 is command 113, and 0x14 is 20: the 18 login
  // bytes and the field's own two. The password is padded with zeros to 8 bytes and the user name
  // cut to 8, "administ".
  const std::string expected = std::string("SDVR\0\x10\x0c\x00\x19\x71\x00\x05\x14\x00", 14) +
                               std::string("\x00\x09pw\0\0\0\0\0\0admini", 16) + "st";
  EXPECT_EQ(m, expected);
  // With no payload, bit 0 of the flags is clear (0x18) and the message ends after 12 bytes.
  EXPECT_EQ(BuildSdvrMessage(115, 3, 2, {}, false), std::string("SDVR\0\x13\x0c\x00\x18\x73\x00\x02", 12));
}

TEST(SdvrMessage, ReadsMessagesCutAtEveryPlace) {
  const std::string stream = Recorder(114, std::string("\x00\x25", 2)) + Recorder(126, "", false) +
                             Recorder(127, "\x21\x01\x03") + Recorder(100, "", true, 2);
  // Both ends are included: at 0 and at the full 59 bytes one of the two feeds is empty, which
  // must change nothing.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    SdvrReader r;
    std::vector<SdvrMessage> got;
    r.Feed(Bytes(stream.substr(0, cut)));
    while (auto m = r.Next()) got.push_back(*m);
    r.Feed(Bytes(stream.substr(cut)));
    while (auto m = r.Next()) got.push_back(*m);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].command, 114);
    EXPECT_EQ(got[0].session, 7);
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0x00, 0x25}));
    EXPECT_EQ(got[1].command, 126);
    EXPECT_TRUE(got[1].payload.empty());
    EXPECT_EQ(got[2].payload, (std::vector<uint8_t>{0x21, 0x01, 0x03}));
    EXPECT_EQ(got[3].command, 100);
    EXPECT_TRUE(got[3].payload.empty());  // a length field of 2: no payload
    EXPECT_EQ(r.Buffered(), 0u);
  }
}

TEST(SdvrMessage, BadInput) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<uint8_t> commands;  // what is read, in order
    size_t skipped = 0;
    size_t bad = 0;
  };
  const std::string big(9000, 'x');
  const std::string most(8192, 'y');
  // 0x8004 without bit 15 is 4, so two payload bytes follow. 0x7FFF is 32767: the 32765 bytes sent
  // and the field's two. A payload of 8192 bytes is kept, one of 9000 is skipped and counted.
  const Case cases[] = {
      {"empty", "", {}},
      {"header only half there", Recorder(126, "", false).substr(0, 6), {}},
      {"length field cut", Recorder(127, "ab").substr(0, 13), {}},
      {"payload cut", Recorder(127, "abcdef").substr(0, 17), {}},
      {"not SDVR, then a message", std::string("XDVR\0\x10\x0c\x00\x10\x7e\x00\x00", 12) + Recorder(126, "", false),
       {126}, 0, 1},
      {"payload over the buffer skipped, next read", Recorder(121, big) + Recorder(127, "\x10"), {127}, 1, 0},
      {"payload of the whole buffer kept", Recorder(121, most) + Recorder(126, "", false), {121, 126}},
      {"length bit 15 ignored", Recorder(127, "ab", true, 0x8004), {127}},
      {"length field below 2", Recorder(127, "", true, 1) + Recorder(126, "", false), {127, 126}},
      {"largest length field skipped", Recorder(121, std::string(32765, 'z'), true, 0x7FFF) + Recorder(126, "", false),
       {126}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole, and a byte at a time.
    for (size_t step : {c.stream.size() + 1, size_t{1}, size_t{4096}}) {
      SdvrReader r;
      std::vector<uint8_t> commands;
      // The test for at == 0 lets the empty stream through once, as a feed of no bytes.
      for (size_t at = 0; at < c.stream.size() || at == 0; at += step) {
        r.Feed(Bytes(c.stream.substr(at, step)));
        while (auto m = r.Next()) {
          commands.push_back(m->command);
          EXPECT_LE(m->payload.size(), kSdvrMaxPayload);
        }
        // This holds while 32765 bytes are being skipped too, so an oversized payload has to be
        // dropped as it comes, not collected first.
        EXPECT_LE(r.Buffered(), kSdvrHeaderLength + 2 + kSdvrMaxPayload);
        if (c.stream.empty()) break;
      }
      EXPECT_EQ(commands, c.commands);
      EXPECT_EQ(r.Skipped(), c.skipped);
      EXPECT_EQ(r.BadHeaders(), c.bad);
    }
  }
}

TEST(SdvrMessage, DeviceInformation) {
  std::vector<uint8_t> block(220, 0);
  block[0] = 0x02;
  block[1] = 0x01;
  const uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0xc3, 0xd4, 0xef};
  std::copy(mac, mac + 6, block.begin() + 4);
  auto info = ParseSdvrDeviceInfo(block);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->deviceType, 0x0102);
  EXPECT_EQ(info->mac, "00:1A:2B:C3:D4:EF");
  // The MAC takes bytes 4 to 9, so a block of 9 bytes ends one short of it and gives no result.
  EXPECT_FALSE(ParseSdvrDeviceInfo(std::span<const uint8_t>(block.data(), 9)));
}

}  // namespace
}  // namespace axevent
