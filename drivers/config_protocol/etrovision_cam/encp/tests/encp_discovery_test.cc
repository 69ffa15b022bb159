// The discovery's pure parts: the search request, the judgement of a datagram and the readers of a
// stored reply, with the replies a device sends and with lengths that reach past what is stored.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encp/encp_discovery.h"
#include "encp_discovery_responder.h"

namespace {

using netdev_test::EncpDescription;
using netdev_test::EncpDescriptionBytes;

// Short datagrams are padded with zeros and long ones are cut at kEncpReplyBytes, so the readers
// get an array of fixed size whatever the datagram's length was.
std::array<uint8_t, kEncpReplyBytes> Stored(const std::string& bytes) {
  std::array<uint8_t, kEncpReplyBytes> out{};
  std::memcpy(out.data(), bytes.data(), std::min(bytes.size(), out.size()));
  return out;
}

// Byte 4 carries the version. Version 4 adds three bytes, E0 00 00, to the nine that version 3
// sends.
TEST(EncpDiscoveryWire, SearchRequestBytes) {
  EXPECT_EQ(encp_EncodeSearchRequest(4),
            (std::vector<uint8_t>{0x41, 0x44, 0x43, 0x54, 0x04, 0x09, 0x00, 0x03, 0xFF, 0xE0, 0x00, 0x00}));
  EXPECT_EQ(encp_EncodeSearchRequest(3), (std::vector<uint8_t>{0x41, 0x44, 0x43, 0x54, 0x03, 0x09, 0x00, 0x03, 0xFF}));
}

TEST(EncpDiscoveryWire, WhichDatagramsAreKept) {
  struct Case {
    const char* name;
    std::string bytes;
    // A dropped datagram has the event -1. The kept short types have the same number for event and
    // stored bytes, as with type 1, which gives 6 and 6.
    int event;
    size_t store;
  };
  const std::string desc = EncpDescriptionBytes({});
  // Only byte 7, the reply type, is changed; the header stays valid, so the type alone decides the
  // outcome.
  auto typed = [&](uint8_t type) {
    std::string s = desc;
    s[7] = char(type);
    return s;
  };
  const Case cases[] = {
      {"description", desc, 0, 0},
      {"type 0", typed(0), 4, 4},
      {"type 1", typed(1), 6, 6},
      {"type 2", typed(2), 2, 2},
      {"unknown type", typed(7), -1, 0},
      {"empty", "", -1, 0},
      {"nine bytes", desc.substr(0, 9), -1, 0},
      {"ten bytes", desc.substr(0, 10), 0, 0},
      {"foreign magic", "ADCT" + desc.substr(4), -1, 0},
  };
  for (const Case& c : cases) {
    EncpReplyAction a = encp_JudgeReply(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    EXPECT_EQ(a.event, c.event) << c.name;
    // The byte count is compared only for kept replies, since a dropped one stores nothing.
    if (a.event >= 0) {
      EXPECT_EQ(a.storeBytes, c.store) << c.name;
    }
  }
}

TEST(EncpDiscoveryWire, InfoAndNetworkOfADescription) {
  EncpDescription d;
  d.model = "VS011";
  d.text2 = "YOKO";
  d.text3 = "v1.2";
  d.mode = 0;
  d.pppoeUser = "puser";
  d.pppoePassword = "ppass";
  d.pppoeText3 = "isp";
  // Four different bytes make a wrong byte order visible in the value read back.
  d.value32 = 0x01020304;
  d.value8 = 9;
  d.address2 = {10, 0, 0, 7};
  d.status = 0x5A;
  d.httpPort = 8080;
  auto stored = Stored(EncpDescriptionBytes(d));

  ENCPITEMINFO info;
  encp_ReadItemInfo(stored, inet_addr("127.0.0.9"), &info);
  EXPECT_EQ(0, std::memcmp(info.mac, d.mac.data(), 6));
  EXPECT_STREQ(info.address, "127.0.0.9");
  EXPECT_STREQ(info.modelName, "VS011");
  EXPECT_STREQ(info.text2, "YOKO");
  EXPECT_STREQ(info.text3, "v1.2");

  ENCPNETWORK net;
  encp_ReadItemNetwork(stored, &net);
  EXPECT_EQ(net.mode, 1);  // DHCP on the wire
  EXPECT_STREQ(net.address, "192.168.0.20");
  EXPECT_STREQ(net.subnetMask, "255.255.255.0");
  EXPECT_STREQ(net.gateway, "192.168.0.1");
  EXPECT_STREQ(net.nameServer, "192.168.0.1");
  EXPECT_STREQ(net.pppoeUser, "puser");
  EXPECT_STREQ(net.pppoePassword, "ppass");
  EXPECT_STREQ(net.pppoeText3, "isp");
  EXPECT_EQ(net.value32, 0x01020304u);
  EXPECT_EQ(net.value8, 9);
  EXPECT_STREQ(net.address2, "10.0.0.7");

  int status = -1;
  EXPECT_EQ(encp_ReadItemStatusByte(stored, &status), 0);
  EXPECT_EQ(status, 0x5A);
  uint32_t port = 0;
  EXPECT_EQ(encp_ReadItemHttpPort(stored, &port), 0);
  EXPECT_EQ(port, 8080u);
}

// Wire values 0 and 1 trade places in the record. Others, such as 2 and 7, pass unchanged and are
// not refused.
TEST(EncpDiscoveryWire, ModeIsExchangedOnlyForDhcpAndFixed) {
  const std::pair<uint8_t, int32_t> cases[] = {{0, 1}, {1, 0}, {2, 2}, {7, 7}};
  for (auto [wire, record] : cases) {
    EncpDescription d;
    d.mode = wire;
    ENCPNETWORK net;
    encp_ReadItemNetwork(Stored(EncpDescriptionBytes(d)), &net);
    EXPECT_EQ(net.mode, record) << int(wire);
  }
}

// Lengths the reply claims never take a reader outside a field or past the 272 stored bytes.
TEST(EncpDiscoveryWire, BadLengthsStayInside) {
  struct Case {
    const char* name;
    std::string bytes;
    // Null skips the comparison of the model name; the limits on the string lengths are still
    // checked.
    const char* model;
    int statusResult;
    int portResult;
  };
  std::string longModel = EncpDescriptionBytes({.model = std::string(200, 'M')});
  // The model claims 255 bytes from offset 18: past the stored end.
  std::string pastEnd = EncpDescriptionBytes({}).substr(0, 17) + '\xFF';
  pastEnd.resize(kEncpReplyBytes, 'x');
  // Bytes 5 and 6 hold the reply's length. The status byte and the port are found through it and
  // fail when it is wrong, whereas the model name is still read correctly.
  std::string hugeL = EncpDescriptionBytes({});
  hugeL[5] = char(0xFF);
  hugeL[6] = char(0xFF);
  std::string tinyL = EncpDescriptionBytes({});
  tinyL[5] = 10;
  tinyL[6] = 0;
  // Version 2 still gives the status byte; only the port is missing.
  std::string oldVersion = EncpDescriptionBytes({.version = 2});
  // Twelve bytes arrive but the length says 60. That lies within the 272 stored bytes, so the
  // status and port readers succeed on the zero padding, and the model reads as empty.
  std::string truncated = EncpDescriptionBytes({}).substr(0, 12);
  truncated[5] = 60;
  const Case cases[] = {
      {"model longer than its field", longModel, nullptr, 0, 0},
      {"model past the stored end", pastEnd, nullptr, 0, 0},
      {"length field past the stored end", hugeL, "VS011", ENCP_BAD_ITEM, ENCP_BAD_ITEM},
      {"length field below the tail", tinyL, "VS011", ENCP_BAD_ITEM, ENCP_BAD_ITEM},
      {"version 2 has no port", oldVersion, "VS011", 0, ENCP_NOT_IMPLEMENTED},
      {"truncated reply", truncated, "", 0, 0},
  };
  for (const Case& c : cases) {
    auto stored = Stored(c.bytes);
    ENCPITEMINFO info;
    encp_ReadItemInfo(stored, 0, &info);
    // A length below the array's size proves that the terminator lies inside the field.
    EXPECT_LT(std::strlen(info.modelName), sizeof info.modelName) << c.name;
    EXPECT_LT(std::strlen(info.text2), sizeof info.text2) << c.name;
    EXPECT_LT(std::strlen(info.text3), sizeof info.text3) << c.name;
    if (c.model) {
      EXPECT_STREQ(info.modelName, c.model) << c.name;
    }
    ENCPNETWORK net;
    encp_ReadItemNetwork(stored, &net);
    EXPECT_LT(std::strlen(net.pppoeUser), sizeof net.pppoeUser) << c.name;
    EXPECT_LT(std::strlen(net.pppoePassword), sizeof net.pppoePassword) << c.name;
    int status = -1;
    EXPECT_EQ(encp_ReadItemStatusByte(stored, &status), c.statusResult) << c.name;
    // The odd start value shows that a failing port reader leaves the caller's variable as it was.
    uint32_t port = 12345;
    EXPECT_EQ(encp_ReadItemHttpPort(stored, &port), c.portResult) << c.name;
    if (c.portResult != 0) {
      EXPECT_EQ(port, 12345u) << c.name;
    }
  }
  // The 200-byte model fills its field to 63 characters; the one past the end stops at byte 272.
  ENCPITEMINFO info;
  encp_ReadItemInfo(Stored(longModel), 0, &info);
  EXPECT_EQ(std::string(info.modelName), std::string(63, 'M'));
  encp_ReadItemInfo(Stored(pastEnd), 0, &info);
  EXPECT_EQ(std::strlen(info.modelName), 63u);
  // The model's claim runs from 18 to 18 + 255 = 273, beyond the 272 stored bytes, so nothing is
  // left for the next text.
  EXPECT_STREQ(info.text2, "");
}

// The item getters report a null handle as a bad item even though nothing was initialised.
TEST(EncpDiscoveryWire, NullArgumentsAndNoInitialise) {
  ENCPITEMINFO info;
  ENCPNETWORK net;
  uint32_t port;
  int status;
  EXPECT_EQ(encp_GetItemInfo(nullptr, &info), ENCP_BAD_ITEM);
  EXPECT_EQ(encp_GetItemNetwork(nullptr, &net), ENCP_BAD_ITEM);
  EXPECT_EQ(encp_GetItemHttpPort(nullptr, &port), ENCP_BAD_ITEM);
  EXPECT_EQ(encp_GetItemStatusByte(nullptr, &status), ENCP_BAD_ITEM);
  EXPECT_EQ(encp_Search(), ENCP_NOT_INITIALISED);
  EXPECT_EQ(encp_Initialise(nullptr), ENCP_INVALID_ARGUMENT);
  // Class 3 is known but not implemented, and class 1 does not exist. Neither attempt may leave
  // the library initialised, which the second search checks.
  ENCPINIT init{nullptr, nullptr, 3};
  EXPECT_EQ(encp_Initialise(&init), ENCP_NOT_IMPLEMENTED);
  init.classId = 1;
  EXPECT_EQ(encp_Initialise(&init), ENCP_NO_SUCH_CLASS);
  EXPECT_EQ(encp_Search(), ENCP_NOT_INITIALISED);
  // Setting a version is accepted without an initialisation, and ending what was not started must
  // simply return.
  EXPECT_EQ(encp_SetVersion(9), 0);
  encp_Uninitialise();
}

}  // namespace
