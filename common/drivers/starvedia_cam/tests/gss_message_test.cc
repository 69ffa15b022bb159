// The helper-program messages: exact bytes of every request, and the reader's refusal of
// datagrams that are truncated, oversized or malformed.
#include <gtest/gtest.h>

#include <vector>

#include "gss_message.h"

namespace starvedia {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Wraps items (already encoded) into a message of the given type with a correct length.
Bytes Wrap(uint8_t type, Bytes items, bool endMark = true) {
  if (endMark) items.insert(items.end(), {0xFE, 0x01, 0x00});
  // The declared length counts the version and type bytes but not the magic or the length field
  // itself. A message with no items still has the three-byte end mark, so it declares 3 + 2 = 5.
  const size_t length = items.size() + 2;
  Bytes m = {0xAB, 0xCD, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x01, type};
  m.insert(m.end(), items.begin(), items.end());
  return m;
}

// The expected bytes below repeat these values: port 6050 is 0x17A2, sent high byte first, and
// "admin" is padded with zeros to ten bytes.
GssRequestFields Fields() {
  GssRequestFields f;
  f.channel = 3;
  f.listenPort = 6050;
  f.user = "admin";
  f.password = "pw";
  return f;
}

struct RequestCase {
  const char* name;
  uint8_t type;
  bool withAddress;
  Bytes expected;
};

// The stop request is spelled out whole, header and end mark included, so the framing is also
// checked without Wrap(). The settings request expects 32 in item 1 although the fields say
// channel 3, so that value does not come from the channel.
TEST(GssRequest, BuildsEveryRequestByteForByte) {
  const RequestCase cases[] = {
      {"stop for channel 3", GSS_MSG_STOP_REQ, false,
       {0xAB, 0xCD, 0x00, 0x08, 0x01, 0x09, 0x01, 0x01, 0x03, 0xFE, 0x01, 0x00}},
      {"syn announces the listening port", GSS_MSG_SYN_REQ, false, Wrap(1, {13, 2, 0x17, 0xA2})},
      {"play for a camera at 127.0.0.1 has no item 11", GSS_MSG_PLAY_REQ, false,
       Wrap(3, {1, 1, 3, 2, 10, 'a', 'd', 'm', 'i', 'n', 0, 0, 0, 0, 0, 3, 3, 'p', 'w', 0})},
      {"play for another camera carries its address first", GSS_MSG_PLAY_REQ, true,
       Wrap(3, {11, 4, 192, 168, 1, 20, 1, 1, 3, 2, 10, 'a', 'd', 'm', 'i', 'n', 0, 0, 0, 0, 0, 3, 3, 'p', 'w', 0})},
      {"settings request", GSS_MSG_GET_SETTINGS_REQ, false,
       Wrap(11, {1, 1, 32, 2, 10, 'a', 'd', 'm', 'i', 'n', 0, 0, 0, 0, 0, 3, 3, 'p', 'w', 0})},
      {"close request has no items", GSS_MSG_CLOSE_REQ, false, Wrap(15, {})},
      {"rs485 settings request", GSS_MSG_RS485_GET_SETTINGS_REQ, false, Wrap(63, {1, 1, 3})},
      {"close-all request", GSS_MSG_CLOSE_ALL_REQ, false, Wrap(240, {1, 1, 3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GssRequestFields f = Fields();
    if (c.withAddress) f.cameraAddress = std::array<uint8_t, 4>{192, 168, 1, 20};
    CGssMessage m;
    ASSERT_TRUE(BuildGssRequest(m, c.type, f));
    EXPECT_EQ(ToBytes(m.Bytes()), c.expected);
  }
}

// The user item has a fixed ten-byte value, so a longer name is cut and loses its closing zero.
// The PTZ move type is refused here because PTZ messages have builders of their own.
TEST(GssRequest, CutsLongUserToTenBytesAndRefusesUnknownTypes) {
  GssRequestFields f = Fields();
  f.user = "averylongusername";
  CGssMessage m;
  ASSERT_TRUE(BuildGssRequest(m, GSS_MSG_PLAY_REQ, f));
  const Bytes b = ToBytes(m.Bytes());
  // Offset 9 skips the 6-byte header and the 3-byte channel item; the 12 bytes from there are the
  // tag, the length and ten characters.
  EXPECT_EQ(Bytes(b.begin() + 9, b.begin() + 21), (Bytes{2, 10, 'a', 'v', 'e', 'r', 'y', 'l', 'o', 'n', 'g', 'u'}));
  EXPECT_FALSE(BuildGssRequest(m, 2, f));
  EXPECT_FALSE(BuildGssRequest(m, GSS_MSG_PTZ_MOVE, f));
}

// One message object is reused throughout, so each builder must start over and not append to the
// earlier bytes. In a message of type 33, item 50 holds the command, and the command picks the tag
// of the value that follows: 9 goes with 82, 8 with 42, and 12 sends text under 77.
TEST(GssRequest, BuildsPtzMessages) {
  CGssMessage m;
  BuildPtzMove(m, 2, 8);
  EXPECT_EQ(ToBytes(m.Bytes()), Wrap(32, {1, 1, 2, 41, 1, 8}));
  ASSERT_TRUE(BuildPtzCommand(m, 2, 9, 1));
  EXPECT_EQ(ToBytes(m.Bytes()), Wrap(33, {1, 1, 2, 50, 1, 9, 82, 1, 1}));
  ASSERT_TRUE(BuildPtzCommand(m, 2, 8, 7));
  EXPECT_EQ(ToBytes(m.Bytes()), Wrap(33, {1, 1, 2, 50, 1, 8, 42, 1, 7}));
  ASSERT_TRUE(BuildPtzCommand(m, 2, 10, 0));
  EXPECT_EQ(ToBytes(m.Bytes()), Wrap(33, {1, 1, 2, 50, 1, 10, 83, 1, 0}));
  ASSERT_TRUE(BuildPtzCommand(m, 2, 7, 5));
  EXPECT_EQ(ToBytes(m.Bytes()), Wrap(33, {1, 1, 2, 50, 1, 7, 51, 1, 5}));
  ASSERT_TRUE(BuildPtzCommand(m, 2, 12, 0, "P1"));
  EXPECT_EQ(ToBytes(m.Bytes()), Wrap(33, {1, 1, 2, 50, 1, 12, 77, 3, 'P', '1', 0}));
  EXPECT_FALSE(BuildPtzCommand(m, 2, 13, 0));
}

TEST(GssMessage, BuilderKeepsRoomForTheEndMark) {
  CGssMessage m;
  m.BeginMessage(5);
  const uint8_t big[255] = {};
  int added = 0;
  while (m.AddItem(39, 255, big)) ++added;
  EXPECT_EQ(added, 3);  // 6 + 3 * 257 = 777; a fourth would leave no room for FE 01 00
  // A refused item must leave the message usable: a smaller one still fits, and the end mark can
  // follow.
  EXPECT_TRUE(m.AddItem(1, 200));
  EXPECT_TRUE(m.FinishMessage());
  EXPECT_LE(m.Bytes().size(), kGssMessageCapacity);
  CGssMessage r;
  ASSERT_TRUE(r.Parse(m.Bytes()));
  EXPECT_EQ(r.ItemCount(), 5u);
}

struct ParseCase {
  const char* name;
  Bytes datagram;
  bool accepted;
  size_t items;  // including the end mark
};

TEST(GssMessage, ParserChecksMagicLengthsAndItems) {
  // This datagram is 16 bytes long and declares 12: 7 bytes of items, 3 of end mark and 2 for
  // version and type. The copies below each change one thing in it.
  Bytes good = Wrap(4, {8, 2, 0x1B, 0x58, 1, 1, 3});
  Bytes trailing = good;
  trailing.push_back(0x99);
  Bytes wrongMagic = good;
  wrongMagic[1] = 0xCE;
  Bytes longDeclared = good;
  longDeclared[3] += 1;
  Bytes shortDeclared = good;
  // A declared 10 leaves 8 item bytes: the two whole items and the tag FE alone, with no length
  // byte.
  shortDeclared[3] -= 2;  // ends inside the end mark's value
  Bytes itemPastEnd = Wrap(4, {8, 9, 0x1B, 0x58}, false);
  Bytes oversized(kGssMessageCapacity + 1, 0);
  oversized[0] = 0xAB;
  oversized[1] = 0xCD;
  const ParseCase cases[] = {
      {"well formed", good, true, 3},
      {"bytes after the declared end are ignored", trailing, true, 3},
      {"items after the end mark are not read", Wrap(4, {0xFE, 1, 0, 8, 2, 0, 1}, false), true, 1},
      {"no end mark", Wrap(4, {1, 1, 3}, false), true, 1},
      {"no items", Wrap(4, {}, false), true, 0},
      {"empty", {}, false, 0},
      {"shorter than the header", {0xAB, 0xCD, 0x00, 0x02, 0x01}, false, 0},
      {"wrong magic", wrongMagic, false, 0},
      {"declared length past the datagram", longDeclared, false, 0},
      {"declared length cuts an item", shortDeclared, false, 0},
      {"declared length below version and type", {0xAB, 0xCD, 0x00, 0x01, 0x01, 0x04}, false, 0},
      {"item length past the end", itemPastEnd, false, 0},
      {"item header cut", Wrap(4, {8}, false), false, 0},
      {"larger than any message", oversized, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CGssMessage m;
    EXPECT_EQ(m.Parse(c.datagram), c.accepted);
    // A refused datagram must leave nothing behind: no items, even if some before the bad one were
    // sound, and type 0.
    EXPECT_EQ(m.ItemCount(), c.items);
    if (!c.accepted) {
      EXPECT_EQ(m.Type(), 0);
    }
  }
}

// The settings belong to the caller, so a test can apply several messages to the same ones and see
// what carries over. The parse check is an EXPECT because gtest's ASSERT macros cannot be used in
// a function that returns a value.
GssAnswer Apply(const Bytes& datagram, GssStreamSettings& settings) {
  CGssMessage m;
  EXPECT_TRUE(m.Parse(datagram));
  return ApplyGssMessage(m, settings);
}

// The length covers the closing zero when there is one: "130-x" gives 6. It is a single byte, so
// the text must stay under 255 characters.
Bytes TextItem(uint8_t tag, const std::string& text, bool zero = true) {
  Bytes b = {tag, static_cast<uint8_t>(text.size() + (zero ? 1 : 0))};
  b.insert(b.end(), text.begin(), text.end());
  if (zero) b.push_back(0);
  return b;
}

// Byte order differs by tag: width 60 01 is 0x0160 = 352, while port 1B 58 is 0x1B58 = 7000. The
// size goes both to the answer and to the settings. The settings also keep one-byte values in
// bytes[] under their tag, so item 42 lands in bytes[42].
TEST(GssAnswerTest, ReadsStreamItems) {
  GssStreamSettings s;
  // Width and height little-endian, data port big-endian, frame rate, item 25.
  GssAnswer a = Apply(Wrap(4, {1, 1, 3, 4, 2, 0x60, 0x01, 5, 2, 0x20, 0x01, 7, 1, 25, 8, 2, 0x1B, 0x58, 25, 1, 6,
                               39, 3, 9, 8, 7, 42, 1, 4}),
                      s);
  EXPECT_FALSE(a.refusal);
  EXPECT_EQ(a.width, 352);
  EXPECT_EQ(a.height, 288);
  EXPECT_EQ(a.frameRate, 25);
  EXPECT_EQ(a.dataPort, 7000);
  EXPECT_EQ(a.item25, 6);
  EXPECT_EQ(s.width, 352);
  EXPECT_EQ(s.height, 288);
  EXPECT_EQ(s.bytes[1], 3);
  EXPECT_EQ(s.bytes[42], 4);
  EXPECT_EQ(s.item39Length, 3);
  EXPECT_EQ(s.item39[2], 7);

  // A settings answer starts from cleared settings.
  a = Apply(Wrap(kGssSettingsAnswer, {18, 1, 9}), s);
  // Width and item 1 came from the message before; they must be gone, while item 18 of this one is
  // kept.
  EXPECT_EQ(s.width, 0);
  EXPECT_EQ(s.bytes[1], 0);
  EXPECT_EQ(s.bytes[18], 9);
}

// Width needs two bytes and gets one; the other items get none. Items 9 and 10 without a value
// must not count as a refusal or a status.
TEST(GssAnswerTest, IgnoresValuesTooShortForTheirTag) {
  GssStreamSettings s;
  GssAnswer a = Apply(Wrap(4, {4, 1, 0x60, 8, 0, 7, 0, 9, 0, 10, 0, 25, 0}), s);
  EXPECT_FALSE(a.width);
  EXPECT_FALSE(a.dataPort);
  EXPECT_FALSE(a.frameRate);
  EXPECT_FALSE(a.item25);
  EXPECT_FALSE(a.refusal);
  EXPECT_TRUE(a.statusCodes.empty());
}

// Item 10 both refuses and maps to a code, and the codes do not follow the order of the values: 2
// gives 93 and 3 gives 92. A refusal from item 9 or from another status leaves the code list
// empty.
TEST(GssAnswerTest, RefusalsAndStatusCodes) {
  struct Case {
    const char* name;
    Bytes items;
    bool refusal;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"item 9 zero", {9, 1, 0}, false, {}},
      {"item 9 nonzero", {9, 1, 1}, true, {}},
      {"status 1 is unauthorized", {10, 1, 1}, true, {91}},
      {"status 2 is the limit", {10, 1, 2}, true, {93}},
      {"status 3 is a failed request", {10, 1, 3}, true, {92}},
      {"other status refuses silently", {10, 1, 7}, true, {}},
      {"two statuses in order", {10, 1, 3, 10, 1, 1}, true, {92, 91}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GssStreamSettings s;
    GssAnswer a = Apply(Wrap(4, c.items), s);
    EXPECT_EQ(a.refusal, c.refusal);
    EXPECT_EQ(a.statusCodes, c.codes);
  }
}

// The text is split at hyphens, so a space stays inside the model. The second item has no closing
// zero, so the reader must take the item's length as the end of the text.
TEST(GssAnswerTest, FoundDevices) {
  GssStreamSettings s;
  Bytes items = TextItem(12, "0-192.168.1.20-M1-80");
  const Bytes second = TextItem(12, "1-10.0.0.9-AS series-8080", false);
  items.insert(items.end(), second.begin(), second.end());
  GssAnswer a = Apply(Wrap(kGssSearchAnswer, items), s);
  EXPECT_TRUE(a.clearSearchList);
  ASSERT_EQ(a.foundDevices.size(), 2u);
  EXPECT_EQ(a.foundDevices[0].model, "StarVedia - M1");
  EXPECT_EQ(a.foundDevices[0].address, "192.168.1.20");
  EXPECT_EQ(a.foundDevices[0].port, 80);
  EXPECT_EQ(a.foundDevices[1].model, "StarVedia - AS series");
  EXPECT_EQ(a.foundDevices[1].port, 8080);

  // Fewer than four fields end the reading at once with a refusal.
  items = TextItem(12, "0-192.168.1.20-M1");
  // A width item after the short device text shows where reading stopped: width must stay unset.
  items.insert(items.end(), {4, 2, 0x60, 0x01});
  a = Apply(Wrap(kGssSearchAnswer, items), s);
  EXPECT_TRUE(a.refusal);
  EXPECT_TRUE(a.foundDevices.empty());
  EXPECT_FALSE(a.width);

  // Empty fields between separators do not count, as with strtok.
  auto d = ParseFoundDevice("0--10.1.1.1-M2-81");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->address, "10.1.1.1");
  EXPECT_EQ(d->port, 81);
}

// The number must lie in 0 to 127 and the name must not be empty. The name ends at the first space
// and is cut to 31 characters, so the 36-character one ends at its 4. A number too large for an
// int is refused, not wrapped into range.
TEST(GssAnswerTest, PresetNames) {
  struct Case {
    const char* text;
    bool accepted;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {"3-RQPreSetPoint03", true, 3, "RQPreSetPoint03"},
      {"0-x", true, 0, "x"},
      {"127-last", true, 127, "last"},
      {"130-x", false, 0, ""},
      {"-1-x", false, 0, ""},
      {"99999999999999-x", false, 0, ""},
      {"5-", false, 0, ""},
      {"5", false, 0, ""},
      {"x-5", false, 0, ""},
      {"7-two words", true, 7, "two"},
      {"8-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", true, 8, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = ParsePresetName(c.text);
    ASSERT_EQ(p.has_value(), c.accepted);
    if (!p) continue;
    EXPECT_EQ(p->number, c.number);
    EXPECT_EQ(p->name, c.name);
  }
  GssStreamSettings s;
  GssAnswer a = Apply(Wrap(78, TextItem(77, "130-x")), s);
  EXPECT_TRUE(a.presets.empty());
}

// An unknown tag is passed over by its length: 200 has two value bytes, so reading goes on at 16.
// The message type is what asks for the data socket to be closed, and that is not a refusal.
TEST(GssAnswerTest, DataClosedAndUnknownTags) {
  GssStreamSettings s;
  GssAnswer a = Apply(Wrap(kGssDataClosed, {200, 2, 1, 2, 16, 1, 1, 72, 0}), s);
  EXPECT_TRUE(a.closeDataSocket);
  EXPECT_FALSE(a.refusal);
}

}  // namespace
}  // namespace starvedia
