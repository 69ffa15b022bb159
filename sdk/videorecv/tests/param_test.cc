// Every parameter command against the fake recorder: the exact request bytes, the reply that
// accepts it, what is copied back, and that a refused or mismatched reply gives 0.
#include "sdk_fixture.h"

#include <ctime>
#include <functional>

#include "connect_agent.h"

using namespace videorecv_test;
using netdev_test::GetLe32;
using netdev_test::KlepPacket;
using netdev_test::KlepRecorder;
using netdev_test::PutLe16;
using netdev_test::PutLe32;

namespace {

// Bytes at an offset of a packet.
struct At {
  // Counted from the start of the whole packet, header included. The bodies begin at 20, while an
  // offset such as 8 lets a reply overwrite a header word.
  size_t offset;
  std::string bytes;
};

// PutLe32 starts on an empty string here and has to grow it to four bytes. Le32(31) gives 1F 00 00
// 00.
std::string Le32(uint32_t v) {
  std::string s;
  PutLe32(s, 0, v);
  return s;
}
// Takes 32 bits so that a character, a port or 0xFFFE can be passed alike. Le16(554), which is
// 0x022A, gives 2A 02.
std::string Le16(uint32_t v) {
  std::string s;
  PutLe16(s, 0, v);
  return s;
}
// Takes ints because values such as 0xF8 do not fit a signed char in a braced list. Zero bytes are
// kept, which a string built from a C literal would lose.
std::string B(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Lays the fields over a copy of the packet in list order, so a later field wins where two
// overlap. Texts are placed without a terminator; the zero after them is whatever the packet
// already holds there. The same helper builds both the expected request and the fake reply.
std::string Place(std::string packet, const std::vector<At>& fields) {
  for (const At& f : fields) {
    // Grows the packet only when a field ends past it: 128 bytes at offset 32 need 160. The gap is
    // filled with zeros, so an untouched byte still compares as 0.
    if (packet.size() < f.offset + f.bytes.size()) packet.resize(f.offset + f.bytes.size(), '\0');
    // Replaces as many bytes as it inserts, so nothing behind the field moves.
    packet.replace(f.offset, f.bytes.size(), f.bytes);
  }
  return packet;
}

// Nonzero, so a request that leaves out the channel word differs from the expected one, where
// unset bytes are 0.
constexpr uint32_t kChannel = 3;

// The buffers a row's call may read from or write to. The integers start at -7, a value the rows'
// replies do not carry, so an output that was not written can be told from one set to 0.
struct Outputs {
  int32_t i[4] = {-7, -7, -7, -7};
  int16_t s[2] = {-7, -7};
  char c[8] = {};
  // The rows lie one after another, so a copy that runs past the 128 bytes of one row shows up in
  // the first byte of the next.
  char text[4][128] = {};
  // Longer than the fixed-size blocks the getters copy (16, 32 and 48 bytes), which leaves room to
  // check the byte just behind a copy.
  uint8_t block[64] = {};
  PK_NetParameter net{};
  PK_WiFiParameter wifi{};
  PK_UserRecord user{};
};

// One row is one SDK call with the packet it must send and the reply it gets. The test runs each
// row against an accepting reply first and, unless the row only sends, against two replies it must
// refuse.
struct Case {
  const char* name;
  // Receives both handles and uses the one its command needs. Setters also fill their input
  // structures in Outputs here, so the lambda must work on a freshly made one each time.
  std::function<int32_t(PK_HLOGIN, PK_HVIDEO, Outputs&)> call;
  uint32_t code;
  // The length handed to KlepPacket for the expected header. It is not derived from the fields:
  // the PK_SetSystemTime rows have 0 here and still place text at offset 20.
  uint32_t length;
  std::vector<At> request;       // beyond the header; every other byte is 0
  std::vector<At> reply;         // beyond the accepting header
  // The return value for the accepting reply. Often 1, but some getters return a word of the
  // reply, as PK_GetSystemTime does with 1234567 from offset 8. It must not be 0, which is the
  // answer to a refusal.
  int32_t expected;
  // Looks at the outputs after the accepted call only; nullptr where there is nothing to look at.
  std::function<void(const Outputs&)> check;
  uint32_t replyCode = 0;        // 0: the request code plus one
  uint32_t param = 0;            // the request's Param word
};

// Formats the instant as month, day, hour, minute and year, twelve digits without seconds. In UTC
// it would be 111422132023. Local time is worked out here rather than written as a literal, so the
// expected text follows the time zone of the machine that runs the test.
std::string TimeText() {
  // The same number as the Param word of both rows that set the time, so the binary and the text
  // form in one request must describe the same moment.
  time_t t = 1700000000;
  tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%m%d%H%M%Y", &local);
  return text;
}

// Builds the table afresh for each caller. The lambdas capture mask, block60 and block32 by value,
// because those locals are gone by the time the rows run.
std::vector<Case> Cases() {
  // The test blocks hold different, nonzero bytes, so a copy that is shifted, reordered or cut
  // short does not compare equal.
  const std::string mask = B({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  std::string block60(60, '\0'), block32(32, '\0');
  for (int i = 0; i < 60; ++i) block60[i] = static_cast<char>(i + 1);
  for (int i = 0; i < 32; ++i) block32[i] = static_cast<char>(0x40 + i);
  return {
      {"PK_AddUser",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         // The record is both input and output. The request carries name, password and rights
         // while its id word at 20 stays 0; the reply's word at 20 then becomes nUserId.
         std::strcpy(o.user.szUserName, "operator");
         std::strcpy(o.user.szPassword, "pw");
         o.user.nRights = 9;
         return PK_AddUser(l, &o.user);
       },
       0x20003, 44, {{24, "operator"}, {40, "pw"}, {56, Le32(9)}}, {{20, Le32(31)}}, 1,
       [](const Outputs& o) { EXPECT_EQ(o.user.nUserId, 31); }},
      {"PK_DeleteUser", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_DeleteUser(l, 31); }, 0x20005, 44,
       {{20, Le32(31)}}, {}, 1, nullptr},
      {"PK_SetFrameParameter", [](PK_HLOGIN, PK_HVIDEO v, Outputs&) { return PK_SetFrameParameter(v, 25, 2); },
       0x40001, 16, {{20, Le32(25)}, {24, Le32(2)}, {32, Le32(kChannel)}}, {}, 1, nullptr},
      {"PK_GetFrameParameterII",
       [](PK_HLOGIN, PK_HVIDEO v, Outputs& o) { return PK_GetFrameParameterII(v, &o.i[0], &o.i[1], &o.i[2]); },
       0x50001, 16, {}, {{20, Le32(11)}, {24, Le32(22)}, {28, Le32(33)}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.i[0], 11);
         EXPECT_EQ(o.i[1], 22);
         EXPECT_EQ(o.i[2], 33);
       }},
      {"PK_GetFrameParameter", [](PK_HLOGIN, PK_HVIDEO v, Outputs& o) { return PK_GetFrameParameter(v, &o.i[0], &o.i[1]); },
       0x50001, 16, {}, {{20, Le32(11)}, {24, Le32(22)}, {28, Le32(33)}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.i[1], 22);
         // The reply still carries 33 as its third word, but this shorter call has no pointer for
         // it, so the slot keeps -7.
         EXPECT_EQ(o.i[2], -7);
       }},
      {"PK_SetRateControl", [](PK_HLOGIN, PK_HVIDEO v, Outputs&) { return PK_SetRateControl(v, 1, 512); }, 0x40005, 16,
       {{20, Le32(1)}, {24, Le32(512)}, {28, Le32(kChannel)}}, {}, 1, nullptr},
      {"PK_GetRateControl", [](PK_HLOGIN, PK_HVIDEO v, Outputs& o) { return PK_GetRateControl(v, &o.i[0], &o.i[1]); },
       0x50005, 16, {}, {{20, Le32(4)}, {24, Le32(5)}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.i[0], 4);
         EXPECT_EQ(o.i[1], 5);
       }},
      {"PK_SetImageParameterII", [](PK_HLOGIN, PK_HVIDEO v, Outputs&) { return PK_SetImageParameterII(v, 1, 2, 3, 4); },
       0x40003, 28, {{20, Le32(1)}, {24, Le32(2)}, {28, Le32(3)}, {32, Le32(4)}, {36, Le32(kChannel)}}, {}, 1, nullptr},
      {"PK_SetImageParameter", [](PK_HLOGIN, PK_HVIDEO v, Outputs&) { return PK_SetImageParameter(v, 1, 2, 3); },
       0x40003, 28, {{20, Le32(1)}, {24, Le32(2)}, {28, Le32(3)}, {36, Le32(kChannel)}}, {}, 1, nullptr},
      {"PK_GetImageParameterII",
       [](PK_HLOGIN, PK_HVIDEO v, Outputs& o) { return PK_GetImageParameterII(v, &o.i[0], &o.i[1], &o.i[2], &o.i[3]); },
       0x50003, 28, {}, {{20, Le32(5)}, {24, Le32(6)}, {28, Le32(7)}, {32, Le32(8)}}, 1,
       [](const Outputs& o) { EXPECT_EQ(o.i[3], 8); }},
      {"PK_GetImageParameter",
       [](PK_HLOGIN, PK_HVIDEO v, Outputs& o) { return PK_GetImageParameter(v, &o.i[0], &o.i[1], &o.i[2]); }, 0x50003,
       28, {}, {{20, Le32(5)}, {24, Le32(6)}, {28, Le32(7)}, {32, Le32(8)}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.i[2], 7);
         EXPECT_EQ(o.i[3], -7);
       }},
      {"PK_SetImageFlip", [](PK_HLOGIN, PK_HVIDEO v, Outputs&) { return PK_SetImageFlip(v, 1, 2, 3); }, 0x50101, 4,
       {{20, B({2, 1, 3})}}, {}, 1, nullptr},
      {"PK_GetImageFlip",
       [](PK_HLOGIN, PK_HVIDEO v, Outputs& o) { return PK_GetImageFlip(v, &o.i[0], &o.i[1], &o.i[2]); }, 0x50103, 4,
       {}, {{20, B({0xB0, 0xA0, 0xC0})}}, 1,
       [](const Outputs& o) {
         // The first two bytes are crossed between packet and arguments: the reply B0 A0 C0 gives
         // A0, B0, C0, just as the setter turns 1, 2, 3 into 2, 1, 3. Bytes above 0x7F must also
         // come back positive, 160 and not -96.
         EXPECT_EQ(o.i[0], 0xA0);
         EXPECT_EQ(o.i[1], 0xB0);
         EXPECT_EQ(o.i[2], 0xC0);
       }},
      {"PK_SetMotionDetect",
       [mask](PK_HLOGIN, PK_HVIDEO v, Outputs&) {
         return PK_SetMotionDetect(v, reinterpret_cast<const uint8_t*>(mask.data()), 6);
       },
       0x60005, 72, {{28, Le32(6)}, {32, mask}, {88, Le32(kChannel)}}, {}, 1, nullptr},
      {"PK_GetMotionDetect",
       [](PK_HLOGIN, PK_HVIDEO v, Outputs& o) {
         // The reply has zeros behind its 16 mask bytes, so a copy that is too long would turn the
         // 0xEE at index 16 into 0.
         std::memset(o.block, 0xEE, sizeof o.block);
         return PK_GetMotionDetect(v, o.block, &o.i[0]);
       },
       0x60007, 72, {{88, Le32(kChannel)}}, {{28, Le32(4)}, {32, mask}}, 1,
       [mask](const Outputs& o) {
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.block), 16), mask);
         EXPECT_EQ(o.block[16], 0xEE);
         EXPECT_EQ(o.i[0], 4);
       }},
      {"PK_SetMotionDetectEnable", [](PK_HLOGIN, PK_HVIDEO v, Outputs&) { return PK_SetMotionDetectEnable(v, 1); },
       0x60001, 72, {{24, Le32(1)}, {88, Le32(kChannel)}}, {}, 1, nullptr},
      {"PK_GetMotionDetectEnable", [](PK_HLOGIN, PK_HVIDEO v, Outputs&) { return PK_GetMotionDetectEnable(v); },
       0x60003, 72, {}, {{24, Le32(3)}}, 3, nullptr},
      {"PK_SetDisplayText short",
       [](PK_HLOGIN, PK_HVIDEO v, Outputs&) { return PK_SetDisplayText(v, "Gate 1 and more", 10, 4, 5); }, 0x70001,
       76, {{24, Le32(4)}, {28, Le32(5)}, {32, "Gate 1 and"}}, {}, 1, nullptr},
      {"PK_SetDisplayText long",
       [](PK_HLOGIN, PK_HVIDEO v, Outputs&) {
         // Of the 100 characters 64 are asked for and 63 are sent. They fill offsets 32 to 94, and
         // byte 95 must be 0 because the whole packet is compared.
         static const std::string t(100, 'T');
         return PK_SetDisplayText(v, t.c_str(), 64, 0, 0);
       },
       0x70001, 76, {{32, std::string(63, 'T')}}, {}, 1, nullptr},
      {"PK_SetPtzParameterII", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_SetPtzParameterII(l, 1, 2, 9600, 40); },
       0x80001, 28,
       {{20, Le32(1)}, {24, Le32(2)}, {28, Le32(9600)}, {32, Le32(8)}, {36, Le32(1)}, {40, Le16('n')}, {42, Le16(40)}},
       {}, 1, nullptr},
      {"PK_SetPtzParameter", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_SetPtzParameter(l, 0, 2, 2400); },
       0x80001, 28, {{24, Le32(2)}, {28, Le32(2400)}, {32, Le32(8)}, {36, Le32(1)}, {40, Le16('n')}, {42, Le16(63)}},
       {}, 1, nullptr},
      {"PK_GetPtzParameterII",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return PK_GetPtzParameterII(l, &o.i[0], &o.i[1], &o.i[2], &o.i[3]); },
       0x80003, 28, {}, {{20, Le32(1)}, {24, Le32(2)}, {28, Le32(3)}, {42, Le16(0xFFFE)}}, 1,
       [](const Outputs& o) { EXPECT_EQ(o.i[3], 0xFFFE); }},
      {"PK_SetPtzParameterA",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_SetPtzParameterA(l, "PELCOD", 7, 1, 2, 3, 4, 5, 6); }, 0x91001,
       88, {{20, "PELCO"}, {92, Le32(7)}, {96, B({1, 2, 3, 4, 5, 6})}}, {}, 1, nullptr},
      {"PK_GetPtzParameterA",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         return PK_GetPtzParameterA(l, o.text[0], o.text[1], &o.i[0], &o.c[0], &o.c[1], &o.c[2], &o.c[3], &o.c[4],
                                    &o.c[5]);
       },
       0x91003, 88, {}, {{20, "ABCDE"}, {28, std::string(64, 'L')}, {92, Le32(12)}, {96, B({9, 8, 7, 6, 5, 4})}}, 1,
       [](const Outputs& o) {
         // The 64 letters run from 28 up to the next field at 92 with no zero among them, so the
         // call itself must cut the text to 47 characters and terminate it. The five letters at 20
         // are cut to four in the same way.
         EXPECT_EQ(std::string(o.text[0]), std::string(47, 'L'));  // 48-byte buffer
         EXPECT_STREQ(o.text[1], "ABCD");                          // 5-byte buffer
         EXPECT_EQ(o.i[0], 12);
         EXPECT_EQ(o.c[5], 4);
       }},
      {"PK_PTZcommand", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_PTZcommand(l, 0x21, 99); }, 0x90001, 12,
       {{20, Le16(0x21)}}, {}, 1, nullptr},
      {"SerailPortDataWrite 200 bytes",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs&) {
         // The request must hold the first 128 of the 200 bytes and give 128, not 200, as its
         // count at offset 28.
         static const std::string d(200, 'S');
         return SerailPortDataWrite(l, reinterpret_cast<const uint8_t*>(d.data()), 200, 0);
       },
       0x90001, 144, {{28, Le32(128)}, {32, std::string(128, 'S')}}, {}, 1, nullptr},
      {"SerailPortDataRead reply of 300",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return SerailPortDataRead(l, o.block + 0, 64, 0); }, 0x90001, 144,
       {{28, Le32(64)}}, {{28, Le32(300)}, {32, std::string(200, 'R')}}, 64,
       [](const Outputs& o) { EXPECT_EQ(o.block[63], 'R'); }},
      {"SerailPortDataRead copies at most 128",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         // Three sizes compete: 200 wanted, 300 announced by the reply, 128 as the most that is
         // copied. The smallest one wins and is returned; in the row before, it is the 64 wanted.
         // The request still names the full 200.
         return SerailPortDataRead(l, reinterpret_cast<uint8_t*>(o.text[0]), 200, 0);
       },
       0x90001, 144, {{28, Le32(200)}}, {{28, Le32(300)}, {32, std::string(200, 'R')}}, 128,
       [](const Outputs& o) {
         EXPECT_EQ(o.text[0][127], 'R');
         EXPECT_EQ(o.text[1][0], 0);
       }},
      {"PK_SetNetParameter",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         o.net.nValueA = 1;
         o.net.wValueB = 80;
         o.net.wValueC = 554;
         std::strcpy(o.net.szAddress1, "192.168.1.10");
         // The 23 bytes fill offsets 50 to 72, which leaves byte 73 as a terminator before the
         // next address at 74.
         std::memset(o.net.szAddress2, 'X', sizeof o.net.szAddress2);  // not terminated: 23 sent
         std::strcpy(o.net.szAddress5, "8.8.8.8");
         return PK_SetNetParameter(l, &o.net);
       },
       0xD0001, 140,
       {{20, Le32(1)}, {24, Le16(80)}, {26, "192.168.1.10"}, {50, std::string(23, 'X')}, {106, "8.8.8.8"},
        {122, Le16(554)}},
       {}, 1, nullptr},
      {"PK_GetNetParameter", [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return PK_GetNetParameter(l, &o.net); }, 0xD0003,
       140, {}, {{20, Le32(2)}, {24, Le16(81)}, {26, std::string(30, 'A')}, {74, "mask"}, {122, Le16(9)}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.net.nValueA, 2u);
         EXPECT_EQ(o.net.wValueB, 81);
         EXPECT_EQ(o.net.wValueC, 9);
         // The 30 letters at 26 spill over into the second address at 50. The first one must still
         // end after 23 characters and its terminator.
         EXPECT_EQ(std::string(o.net.szAddress1), std::string(23, 'A'));
         EXPECT_STREQ(o.net.szAddress3, "mask");
       }},
      {"PK_SetWiFiParameter",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         // Single bytes sit between the texts on the wire: 124, then 16 bytes of text from 125,
         // 141, 16 bytes of text from 142, then 158 and 159. Values that all differ show which
         // field landed where.
         o.wifi.nValueA = 3;
         std::strcpy(o.wifi.szAddress1, "10.0.0.2");
         o.wifi.byValueD = 4;
         std::strcpy(o.wifi.szText6, "ssid");
         o.wifi.byValueE = 5;
         std::strcpy(o.wifi.szText7, "key");
         o.wifi.byValueF = 6;
         o.wifi.byValueG = 7;
         return PK_SetWiFiParameter(l, &o.wifi);
       },
       0xD1001, 140,
       {{20, Le32(3)}, {26, "10.0.0.2"}, {124, B({4})}, {125, "ssid"}, {141, B({5})}, {142, "key"}, {158, B({6, 7})}},
       {}, 1, nullptr},
      {"PK_GetWiFiParameter", [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return PK_GetWiFiParameter(l, &o.wifi); },
       0xD1003, 140, {}, {{20, Le32(8)}, {125, "net"}, {141, B({2})}, {159, B({9})}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.wifi.nValueA, 8u);
         EXPECT_STREQ(o.wifi.szText6, "net");
         EXPECT_EQ(o.wifi.byValueE, 2);
         EXPECT_EQ(o.wifi.byValueG, 9);
       }},
      {"PK_ResetAll needs its own code back", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_ResetAll(l); },
       0xF0050001, 20, {}, {}, 1, nullptr, 0xF0050001},
      {"PK_RebootHost", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_RebootHost(l); }, 0xD0005, 0, {}, {}, 1, nullptr},
      {"SaveConfig2Flash", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return SaveConfig2Flash(l); }, 0xE0020107, 0,
       {{24, Le32(1)}}, {}, 1, nullptr},
      {"PK_SetSystemTime", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_SetSystemTime(l, 99); }, 0xC0001, 0,
       {{20, TimeText()}}, {}, 1, nullptr, 0, 1700000000},
      {"PK_GetSystemTime", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_GetSystemTime(l); }, 0xC0003, 0, {},
       {{8, Le32(1234567)}}, 1234567, nullptr},
      {"PK_SetSystemTimeII",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_SetSystemTimeII(l, 0, 8, "Asia/Taipei", 300, 2); }, 0xC0001,
       0, {{20, TimeText()}, {80, B({8})}, {81, "Asia/Taipei"}, {182, Le16(300)}, {184, Le16(2)}}, {}, 1, nullptr, 0,
       1700000000},
      {"PK_GetSystemTimeII",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return PK_GetSystemTimeII(l, &o.i[0], o.text[0], &o.s[0], &o.s[1]); },
       0xC0003, 0, {}, {{8, Le32(55)}, {80, B({0xF8})}, {81, "zone"}, {182, Le16(480)}, {184, Le16(1)}}, 55,
       [](const Outputs& o) {
         // The zone is one signed byte on the wire, so 0xF8 must be widened to -8 and not to 248.
         EXPECT_EQ(o.i[0], -8);
         EXPECT_STREQ(o.text[0], "zone");
         EXPECT_EQ(o.s[0], 480);
         EXPECT_EQ(o.s[1], 1);
       }},
      {"PK_GetSoftwareVer", [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return PK_GetSoftwareVer(l, &o.i[0], &o.i[1]); },
       0xC1003, 0, {}, {{52, Le32(2)}, {56, Le32(1)}}, 1,
       [](const Outputs& o) {
         // The outputs are in the opposite order to the packet: the first comes from offset 56,
         // the second from 52.
         EXPECT_EQ(o.i[0], 1);
         EXPECT_EQ(o.i[1], 2);
       }},
      {"PK_SetDevRecordInfo",
       [block60](PK_HLOGIN l, PK_HVIDEO, Outputs&) {
         // The setter sends all 60 bytes of the block, whereas the getter in the next row hands
         // back 48. A block read with one and written with the other therefore lacks its last 12
         // bytes.
         return PK_SetDevRecordInfo(l, 1, 2, 3, 4, 5, 6, 7, reinterpret_cast<const uint8_t*>(block60.data()));
       },
       0xF0010001, 68, {{20, B({1, 2, 3, 4, 5, 6, 7})}, {28, block60}}, {}, 1, nullptr},
      {"PK_GetDevRecordInfo",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         return PK_GetDevRecordInfo(l, &o.c[0], &o.c[1], &o.c[2], &o.c[3], &o.c[4], &o.c[5], &o.c[6], o.block);
       },
       0xF0010003, 0, {}, {{20, B({7, 6, 5, 4, 3, 2, 1})}, {28, std::string(60, 'b')}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.c[0], 7);
         EXPECT_EQ(o.block[47], 'b');
         EXPECT_EQ(o.block[48], 0);  // 48 bytes, not 60
       }},
      {"PK_SetPPPOEInfo", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_SetPPPOEInfo(l, 1, "dsl-user", "dsl-pw"); },
       0xF0010009, 72, {{20, B({1})}, {21, "dsl-user"}, {71, "dsl-pw"}}, {}, 1, nullptr},
      {"PK_GetPPPOEInfo",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return PK_GetPPPOEInfo(l, &o.c[0], o.text[0], o.text[1]); },
       0xF001000B, 0, {}, {{20, B({1})}, {21, std::string(50, 'u')}, {71, std::string(20, 'p')}}, 1,
       [](const Outputs& o) {
         // The 50 letters fill the field from 21 right up to the password at 71, so the last one
         // has to give way to the terminator. The 20 letters of the password become 19 likewise.
         EXPECT_EQ(std::string(o.text[0]), std::string(49, 'u'));
         EXPECT_EQ(std::string(o.text[1]), std::string(19, 'p'));
       }},
      {"PK_SetDDNSInfo",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return PK_SetDDNSInfo(l, 1, 2, "host.example", "u", "p"); }, 0xF0010005,
       144, {{20, B({1, 2})}, {22, "host.example"}, {122, "u"}, {142, "p"}}, {}, 1, nullptr},
      {"PK_GetDDNSInfo",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         return PK_GetDDNSInfo(l, &o.c[0], &o.c[1], o.text[0], o.text[1], o.text[2]);
       },
       0xF0010007, 0, {}, {{20, B({3, 4})}, {22, "dyn.example"}, {122, "du"}, {142, "dp"}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.c[1], 4);
         EXPECT_STREQ(o.text[0], "dyn.example");
         EXPECT_STREQ(o.text[2], "dp");
       }},
      {"SetAudioConfig needs its own code back",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return SetAudioConfig(l, 1, 2, 3, 4, 5); }, 0x50009, 40,
       {{20, B({1, 2, 4, 5, 3})}}, {}, 1, nullptr, 0x50009},
      {"GetAudioConfig",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return GetAudioConfig(l, &o.c[0], &o.c[1], &o.c[2], &o.c[3], &o.c[4]); },
       0x50007, 0, {}, {{8, Le32(6)}, {20, B({1, 2, 4, 5, 3})}}, 6,
       [](const Outputs& o) { EXPECT_EQ(std::string(o.c, 5), B({1, 2, 3, 4, 5})); }},
      {"SetPushServer", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return SetPushServer(l, 1, "push.example", 8080); },
       0xF00A0003, 108, {{20, B({1})}, {21, "push.example"}, {122, Le16(8080)}}, {}, 1, nullptr},
      {"GetPushServer",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return GetPushServer(l, "Zx", o.text[0], &o.s[0]); }, 0xF00A0001, 0,
       {{20, "Z"}}, {{8, Le32(2)}, {21, std::string(120, 'h')}, {122, Le16(99)}}, 2,
       [](const Outputs& o) {
         // The 120 letters reach past offset 122, where the port is then laid over them because it
         // comes later in the list. The text must stop at 97 characters, and the port must still
         // read as 99.
         EXPECT_EQ(std::string(o.text[0]), std::string(97, 'h'));
         EXPECT_EQ(o.s[0], 99);
       }},
      {"SetMAILServer",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return SetMAILServer(l, 1, "smtp.example", 25, "mu", "mp"); }, 0x100103,
       160, {{20, B({1})}, {21, "smtp.example"}, {122, Le16(25)}, {124, "mu"}, {149, "mp"}}, {}, 1, nullptr},
      {"GetMAILServer",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         return GetMAILServer(l, "M", o.text[0], &o.s[0], o.text[1], o.text[2]);
       },
       0x100101, 0, {{20, "M"}}, {{8, Le32(1)}, {21, "mx"}, {122, Le16(587)}, {124, "user"}, {149, "pass"}}, 1,
       [](const Outputs& o) {
         EXPECT_STREQ(o.text[0], "mx");
         EXPECT_EQ(o.s[0], 587);
         EXPECT_STREQ(o.text[2], "pass");
       }},
      {"SetFTPServer", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return SetFTPServer(l, 0, "ftp.example", 21, "f", "g"); },
       0x10000B, 160, {{21, "ftp.example"}, {122, Le16(21)}, {124, "f"}, {149, "g"}}, {}, 1, nullptr},
      {"GetFTPServer",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return GetFTPServer(l, nullptr, o.text[0], &o.s[0], o.text[1], o.text[2]); },
       0x100009, 0, {}, {{8, Le32(4)}, {21, "f"}}, 4, [](const Outputs& o) { EXPECT_STREQ(o.text[0], "f"); }},
      {"SetCellPhoneStreamServer",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs&) {
         return SetCellPhoneStreamServer(l, 1, "cell.example", 554, "c", "d", 7, 8, 9);
       },
       0x100007, 160, {{20, B({1})}, {21, "cell.example"}, {122, Le16(554)}, {124, "c"}, {149, "d"}, {174, B({7, 8, 9})}},
       {}, 1, nullptr},
      {"GetCellPhoneStreamServer",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         // The reply has 5 at offset 8, yet the call returns 1. The mail, FTP and push getters
         // return that word instead.
         return GetCellPhoneStreamServer(l, "C", o.text[0], &o.s[0], o.text[1], o.text[2], &o.c[0], &o.c[1]);
       },
       0x100005, 0, {{20, "C"}}, {{8, Le32(5)}, {174, B({3, 4})}}, 1,
       [](const Outputs& o) {
         EXPECT_EQ(o.c[0], 3);
         EXPECT_EQ(o.c[1], 4);
       }},
      {"FactorySet 7", [](PK_HLOGIN l, PK_HVIDEO, Outputs&) { return FactorySet(l, 7); }, 0x100201, 4,
       {{20, B({1, 2, 4})}}, {}, 1, nullptr},
      {"FactoryGet writes 0",
       [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) {
         // Preset to 99 so that the 0 can only come from the call, which writes it even though the
         // reply holds 5.
         o.i[0] = 99;
         return FactoryGet(l, &o.i[0]);
       },
       0x100203, 0, {}, {{20, Le32(5)}}, 1, [](const Outputs& o) { EXPECT_EQ(o.i[0], 0); }},
      {"PK_SetAlarmLink",
       [block32](PK_HLOGIN l, PK_HVIDEO, Outputs&) {
         return PK_SetAlarmLink(l, 2, reinterpret_cast<const uint8_t*>(block32.data()));
       },
       0xB0003, 36, {{20, Le32(2)}, {24, block32}}, {}, 1, nullptr},
      {"PK_GetAlarmLink", [](PK_HLOGIN l, PK_HVIDEO, Outputs& o) { return PK_GetAlarmLink(l, 2, o.block); }, 0xB0001, 36,
       {{20, Le32(2)}}, {{24, block32}}, 1,
       [block32](const Outputs& o) { EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.block), 32), block32); }},
  };
}

// Gives each test a logged-in handle, a video handle on kChannel and a recorder whose answer can
// be changed between calls.
class Params : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    // Set before the login so that it is in place for the requests that follow. The lock is held
    // while m_reply runs, so the function cannot be swapped in mid-call; for the same reason it
    // must not call Reply itself, as std::mutex is not recursive.
    recorder.responder = [this](const std::string& req) {
      std::lock_guard<std::mutex> g(m_lock);
      // With no reply function set, the answer is the code read at offset 4 plus one, the usual
      // accepting reply.
      return KlepRecorder::Answer{m_reply ? m_reply(req) : KlepPacket(GetLe32(req, 4) + 1)};
    };
    PK_LoginInfo info = LoginFor(recorder.Port());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use both
    // handles without checking them.
    login = PK_Login(&info);
    ASSERT_NE(login, nullptr);
    video = PK_ConnectVideo(login, kChannel, nullptr, 1);
    ASSERT_NE(video, nullptr);
  }
  // The function stays in force for later requests too, until the next call replaces it.
  void Reply(std::function<std::string(const std::string&)> f) {
    std::lock_guard<std::mutex> g(m_lock);
    m_reply = std::move(f);
  }
  PK_HLOGIN login = nullptr;
  PK_HVIDEO video = nullptr;

 private:
  std::mutex m_lock;
  std::function<std::string(const std::string&)> m_reply;
};

TEST_F(Params, EveryCommandSendsItsBytesAndKeepsItsReplyRule) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const uint32_t replyCode = c.replyCode ? c.replyCode : c.code + 1;
    // Picked out by the start of the row's name, so renaming those rows would change how they are
    // run.
    const bool sendOnly = std::string(c.name).rfind("SerailPortDataWrite", 0) == 0;
    // Accepted (a command that awaits no reply gets none, so nothing stale is left behind).
    Reply([&](const std::string&) { return sendOnly ? std::string() : Place(KlepPacket(replyCode), c.reply); });
    // Counted before the call, which makes this the index of the request the call is about to
    // send.
    size_t before = recorder.Requests().size();
    Outputs out;
    EXPECT_EQ(c.call(login, video, out), c.expected);
    // The recorder may take in the packet after the call has returned. This has to be an ASSERT,
    // since the next line would index past the end if nothing arrived.
    ASSERT_TRUE(recorder.WaitForRequests(before + 1));
    std::string sent = recorder.Requests()[before];
    // Compares the complete packet, so stray bytes, a wrong size and a wrong header field fail as
    // well as a wrong value.
    EXPECT_EQ(sent, Place(KlepPacket(c.code, c.param, c.length), c.request));
    if (c.check) c.check(out);
    // A call that awaits no reply has none to refuse and could not return 0 for it.
    if (sendOnly) continue;
    // Status nonzero, and a reply code other than the accepted one.
    Reply([&](const std::string&) { return Place(KlepPacket(replyCode, 0, 0, 1), c.reply); });
    // Shared by both refused calls, so a value copied by either of them is still there at the
    // final check.
    Outputs untouched;
    EXPECT_EQ(c.call(login, video, untouched), 0);
    // In the two rows whose command wants its own code back, this is the ordinary code plus one,
    // which they must refuse.
    Reply([&](const std::string&) { return Place(KlepPacket(replyCode + 1), c.reply); });
    EXPECT_EQ(c.call(login, video, untouched), 0);
    // The first slot would not do for this check, because the FactoryGet row sets it to 99 itself.
    EXPECT_EQ(untouched.i[1], -7);
  }
}

TEST_F(Params, QueryUserCopiesAtMost22RecordsAndReturnsTheCount) {
  Reply([](const std::string&) {
    // Announces 25 users but has room for 22: 20 + 22 * 44 = 988 of the 1000 bytes. The ids are
    // written at 20, 64 and so on up to 944.
    std::string r = KlepPacket(0x20002, 25, 0, 0, 1000);
    for (int i = 0; i < 22; ++i) PutLe32(r, 20 + i * 44, 100 + i);
    return r;
  });
  PK_UserRecord users[25];
  // Marks the entries so that the 23rd, at index 22, shows whether the copy stopped after 22
  // records. The array still has space for all 25 announced.
  for (PK_UserRecord& u : users) u.nUserId = -1;
  EXPECT_EQ(PK_QueryUser(login, users), 25);
  EXPECT_EQ(users[0].nUserId, 100);
  EXPECT_EQ(users[21].nUserId, 121);
  EXPECT_EQ(users[22].nUserId, -1);
  auto req = recorder.Requests().back();
  EXPECT_EQ(req, KlepPacket(0x20001));

  // A short list: done once the announced records arrived (no wait for 1000 bytes).
  Reply([](const std::string&) {
    // Exactly as long as two records need, 108 bytes, with the second id at 20 + 44 = 64.
    std::string r = KlepPacket(0x20002, 2, 0, 0, 20 + 2 * 44);
    PutLe32(r, 20, 7);
    PutLe32(r, 64, 8);
    return r;
  });
  // No more than 108 bytes will come, so a read that held out for 1000 would overrun the limit of
  // 4 seconds.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PK_QueryUser(login, users), 2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(users[1].nUserId, 8);
}

// The rows depend on their order, because the encoder keeps its last packet. The row with the
// unknown action passes address 2 but expects the bytes of the preset row before it, with address
// 1.
TEST_F(Params, PtzControlEncodesSendsAndAlwaysAnswersOne) {
  struct Case {
    const char* name;
    int32_t protocol, address, action, speed;
    uint32_t code, length;
    // In the seven-byte packets the last byte is the sum of the five after 0xFF: 01 + 08 + 3F =
    // 48. In the eight-byte one it is the XOR of the five after 0xA0: 04 ^ 20 ^ 20 = 04, and
    // address 1 is sent as 0.
    std::vector<At> request;
  } cases[] = {
      {"recorder encodes", 0x1111, 1, 5, 0, 0x90001, 12, {{20, Le16(5)}}},
      {"up at speed 0 is speed 63", 0, 1, 6, 0, 0x90001, 144,
       {{28, Le32(7)}, {32, B({0xFF, 0x01, 0x00, 0x08, 0x00, 0x3F, 0x48})}}},
      {"negative speed is 16", 0, 1, 6, -3, 0x90001, 144,
       {{28, Le32(7)}, {32, B({0xFF, 0x01, 0x00, 0x08, 0x00, 0x10, 0x19})}}},
      {"preset keeps its number 0", 0, 1, 300, 0, 0x90001, 144,
       {{28, Le32(7)}, {32, B({0xFF, 0x01, 0x00, 0x03, 0x00, 0x00, 0x04})}}},
      {"unknown action sends the last packet again", 0, 2, 20, 0, 0x90001, 144,
       {{28, Le32(7)}, {32, B({0xFF, 0x01, 0x00, 0x03, 0x00, 0x00, 0x04})}}},
      {"Pelco-P left", 1, 1, 2, 0x20, 0x90001, 144,
       {{28, Le32(8)}, {32, B({0xA0, 0x00, 0x00, 0x04, 0x20, 0x20, 0xAF, 0x04})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = recorder.Requests().size();
    // The result is 1 for the unknown action too, so it does not tell a caller whether the action
    // was encoded.
    EXPECT_EQ(PK_SetPtzControl(login, c.protocol, c.address, c.action, c.speed), 1);
    ASSERT_TRUE(recorder.WaitForRequests(before + 1));
    EXPECT_EQ(recorder.Requests()[before], Place(KlepPacket(c.code, 0, c.length), c.request));
  }
  // Without a login handle there is nothing to send on, and the answer is 0.
  EXPECT_EQ(PK_SetPtzControlII(nullptr, 0, 1, 0, 6, 1), 0);
}

}  // namespace
