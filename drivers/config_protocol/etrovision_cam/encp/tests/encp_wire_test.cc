// CTRL framing, password scramble and the judgement of answers, without sockets.
#include "encp/encp_wire.h"

#include <gtest/gtest.h>

#include <cstring>

#include "encp/encp_types.h"

namespace {

// A literal passed here ends at its first NUL, because string_view measures it that way.
std::vector<uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Builds an answer as GETC and SETC carry it: a zeroed 64-byte path field, the status at offset 64
// and the text from offset 68. With "SUCC" and no text the result is exactly 68 bytes; a shorter
// status such as "SU" ends the payload inside the status field.
std::vector<uint8_t> StatusAt64(std::string_view status, std::string_view text = "") {
  std::vector<uint8_t> p(64, 0);
  p.insert(p.end(), status.begin(), status.end());
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

TEST(EncpWire, CommandsAreStoredInWireOrder) {
  auto m = encp_EncodeMessage(kEncpLogo);
  ASSERT_EQ(m.size(), 20u);
  // The numbers travel little-endian, so version 0xE0000004 appears as 04 00 00 E0, while the
  // command letters at offset 16 stay in reading order. A bare command announces a payload length
  // of 0.
  const uint8_t expected[20] = {0x43, 0x54, 0x52, 0x4C, 20, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0xE0, 'L', 'O', 'G', 'O'};
  EXPECT_EQ(0, std::memcmp(m.data(), expected, 20));
  EXPECT_EQ(EncpCodeText(kEncpAck), "ACK_");
  EXPECT_EQ(EncpCodeOf("LOGI"), kEncpLogi);
}

// The 50 payload bytes are two leading bytes, a 16-byte name at 2, the scrambled 16-byte password
// at 18 and 16 copies of the key at 34.
TEST(EncpWire, LoginOfAFourLetterUser) {
  const uint8_t key = 0xA7;
  auto m = encp_EncodeLogin("user", "secret", key);
  ASSERT_EQ(m.size(), 70u);
  EncpHeader h = encp_DecodeHeader(std::span<const uint8_t, 20>(m.data(), 20));
  EXPECT_EQ(h.magic, kEncpMagic);
  EXPECT_EQ(h.headerLength, 20u);
  EXPECT_EQ(h.payloadLength, 50u);
  EXPECT_EQ(h.version, kEncpVersion);
  EXPECT_EQ(h.command, kEncpLogi);
  const uint8_t* p = m.data() + 20;
  EXPECT_EQ(p[0], 8);
  EXPECT_EQ(p[1], 4);
  EXPECT_EQ(0, std::memcmp(p + 2, "user\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  uint8_t plain[16] = {'s', 'e', 'c', 'r', 'e', 't'};
  // The block is reversed as well as XORed, so the zero padding comes first: p[18] is 0 ^ 0xA7 =
  // 0xA7, and the leading 's' ends up in p[33] as 0x73 ^ 0xA7 = 0xD4.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[18 + i], uint8_t(plain[15 - i] ^ key)) << i;
  // The receiver takes the key from these bytes to undo the scramble, so each of the 16 has to
  // carry it.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[34 + i], key) << i;
}

// Reversing twice restores the order and XORing twice with one key restores the bytes, so the same
// function both scrambles and unscrambles.
TEST(EncpWire, ScrambleUndoesItself) {
  uint8_t block[16] = {'p', 'a', 's', 's'};
  uint8_t copy[16];
  std::memcpy(copy, block, 16);
  encp_ScramblePassword(block, 0x33);
  EXPECT_NE(0, std::memcmp(block, copy, 16));
  // The first character moves to the last place: 0x70 ^ 0x33 = 0x43 in block[15].
  EXPECT_EQ(block[15], 'p' ^ 0x33);
  encp_ScramblePassword(block, 0x33);
  EXPECT_EQ(0, std::memcmp(block, copy, 16));
}

TEST(EncpWire, LongNamesAreCutToTheirFields) {
  // Key 0 leaves the XOR without effect, so only the reversal has to be undone below. The name
  // keeps 15 characters plus a NUL, whereas the password may fill its 16 bytes with no terminator.
  auto m = encp_EncodeLogin("abcdefghijklmnopqrstuvwxyz", "0123456789abcdefXYZ", 0);
  ASSERT_EQ(m.size(), 70u);
  EXPECT_EQ(0, std::memcmp(m.data() + 22, "abcdefghijklmno\0", 16));  // always NUL-terminated
  uint8_t block[16];
  // Offset 38 is the 20-byte header plus the 18 payload bytes that precede the password.
  std::memcpy(block, m.data() + 38, 16);
  encp_ScramblePassword(block, 0);
  EXPECT_EQ(0, std::memcmp(block, "0123456789abcdef", 16));

  // The 64-byte path field keeps 63 characters and a NUL, so a path of 100 letters has its last
  // 'p' at field offset 62.
  auto get = encp_EncodeGetRequest(kEncpGetc, std::string(100, 'p'));
  ASSERT_TRUE(get);
  ASSERT_EQ(get->size(), 84u);
  EXPECT_EQ((*get)[20 + 62], 'p');
  EXPECT_EQ((*get)[20 + 63], 0);
}

TEST(EncpWire, RequestEncoders) {
  auto get = encp_EncodeGetRequest(kEncpGetc, "/sysconf/conf.stream1");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->size(), 84u);
  EXPECT_EQ(0, std::memcmp(get->data() + 20, "/sysconf/conf.stream1\0", 22));
  // CLST and RSYS consist of the header alone, and a path given for them is dropped.
  EXPECT_EQ(encp_EncodeGetRequest(kEncpClst, "ignored")->size(), 20u);
  EXPECT_EQ(encp_EncodeGetRequest(kEncpRsys, "")->size(), 20u);
  // A set command is turned down by the get encoder, and line by line the same holds the other way
  // round for GETC in the set encoder.
  EXPECT_FALSE(encp_EncodeGetRequest(kEncpSetc, "x"));

  auto set = encp_EncodeSetRequest(kEncpSetc, "/etc/a", Bytes("k=v\n"));
  ASSERT_TRUE(set);
  // 20 header bytes, 64 of path, 4 zero bytes where an answer has its status, then the 4 bytes of
  // data; the announced payload is therefore 68 + 4 = 72.
  ASSERT_EQ(set->size(), 20u + 68 + 4);
  EncpHeader h = encp_DecodeHeader(std::span<const uint8_t, 20>(set->data(), 20));
  EXPECT_EQ(h.payloadLength, 72u);
  EXPECT_EQ(0, std::memcmp(set->data() + 20 + 64, "\0\0\0\0k=v\n", 8));
  // DATE has no path field: the 8 data bytes follow the header directly, which gives 28.
  auto date = encp_EncodeSetRequest(kEncpDate, "unused", Bytes("12345678"));
  ASSERT_TRUE(date);
  EXPECT_EQ(date->size(), 28u);
  EXPECT_FALSE(encp_EncodeSetRequest(kEncpGetc, "x", {}));
}

// The body is what remains of header length plus payload length after the 20 bytes already read,
// and may be at most 16384 bytes. Header 24 with payload 4 leaves 24 + 4 - 20 = 8. In 32 bits
// 0xFFFFFFFF + 30 would wrap to 29 and pass as a body of 9, so that case demands nullopt.
TEST(EncpWire, BodyLengthIsBounded) {
  struct Case {
    const char* name;
    uint32_t headerLength, payloadLength;
    std::optional<size_t> body;
  } cases[] = {
      {"empty", 20, 0, 0},
      {"longer header counts as body", 24, 4, 8},
      {"buffer full", 20, 16384, 16384},
      {"one past the buffer", 20, 16385, std::nullopt},
      {"announced 20000", 20, 20000, std::nullopt},
      {"short header", 10, 5, std::nullopt},
      {"wrapping sum", 0xFFFFFFFFu, 30, std::nullopt},
  };
  for (const Case& c : cases) {
    EncpHeader h{kEncpMagic, c.headerLength, c.payloadLength, kEncpVersion, kEncpGetc};
    EXPECT_EQ(encp_BodyLength(h), c.body) << c.name;
  }
}

// A refusal ends the wait only when its four-letter reason is known: AUTH gives -4 and OVMX gives
// -5, both with the same text. An unknown or cut-off reason, like DOST, leaves done false and the
// result at 0.
TEST(EncpWire, LoginAnswers) {
  struct Case {
    const char* name;
    uint32_t command;
    std::vector<uint8_t> payload;
    bool ack, done;
    int result;
    const char* error;
  } cases[] = {
      {"accepted", kEncpLsuc, {3}, true, true, 0, nullptr},
      {"wrong credentials", kEncpLfai, Bytes("AUTH"), false, true, -4, "Login Fail"},
      {"too many", kEncpLfai, Bytes("OVMX"), false, true, -5, "Login Fail"},
      {"unknown reason waits", kEncpLfai, Bytes("XXXX"), false, false, 0, nullptr},
      {"truncated reason waits", kEncpLfai, Bytes("AU"), false, false, 0, nullptr},
      {"busy", kEncpDost, {}, true, false, 0, nullptr},
      {"unknown command", kEncpGetc, {}, false, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    // A starting value that no case expects, so an accepted login must really have written the
    // type.
    uint16_t type = 77;
    EncpVerdict v = encp_JudgeLoginAnswer(c.command, c.payload, &type);
    EXPECT_EQ(v.ack, c.ack) << c.name;
    EXPECT_EQ(v.done, c.done) << c.name;
    EXPECT_EQ(v.result, c.result) << c.name;
    EXPECT_EQ(v.error.has_value(), c.error != nullptr) << c.name;
    // The check on has_value above does not stop the test when it fails, so both sides are tested
    // before the error is dereferenced.
    if (c.error && v.error) {
      EXPECT_EQ(*v.error, c.error) << c.name;
    }
    if (c.command == kEncpLsuc) {
      EXPECT_EQ(type, 3) << c.name;
    }
  }
  // The 9 must be overwritten with 0, so a caller's old product type does not survive an answer
  // that lacks the byte.
  uint16_t type = 9;
  EXPECT_TRUE(encp_JudgeLoginAnswer(kEncpLsuc, {}, &type).done);
  EXPECT_EQ(type, 0);  // an accepted login without a product byte
}

TEST(EncpWire, GetAnswers) {
  // Starts non-empty to prove that a successful answer without text clears the caller's string.
  std::string text = "unchanged";
  EncpVerdict v = encp_JudgeGetAnswer(kEncpGetc, StatusAt64("SUCC"), &text);
  EXPECT_TRUE(v.ack && v.done);
  EXPECT_EQ(v.result, 0);
  EXPECT_EQ(text, "");  // a 68-byte answer is an empty text

  // The explicit length 9 keeps the NUL and "junk" in the input; without it the string would end
  // at the NUL and the cut would go untested.
  v = encp_JudgeGetAnswer(kEncpGetc, StatusAt64("SUCC", std::string("a=1\n\0junk", 9)), &text);
  EXPECT_EQ(v.result, 0);
  EXPECT_EQ(text, "a=1\n");

  // The status counts only at offset 64, so a bare "SUCC" of four bytes is a failure, as is a
  // status cut to "SU". Unlike the login judgement, this one sets ack for every LFAI, even when
  // the reason is unknown and the wait goes on.
  struct Case {
    const char* name;
    uint32_t command;
    std::vector<uint8_t> payload;
    bool ack, done;
    int result;
    const char* error;
  } cases[] = {
      {"refused", kEncpGetc, StatusAt64("FAIL", "x"), true, true, -6, "Get Config Fail\n"},
      {"truncated status", kEncpGetc, StatusAt64("SU"), true, true, -6, "Get Config Fail\n"},
      {"no status at all", kEncpGetc, Bytes("SUCC"), true, true, -6, "Get Config Fail\n"},
      {"auth", kEncpLfai, Bytes("AUTH"), true, true, -4, "Get Config Fail:Login Fail\n"},
      {"max", kEncpLfai, Bytes("OVMX"), true, true, -5, "Get Config Fail:Max Connection\n"},
      {"other reason", kEncpLfai, Bytes("XXXX"), true, false, 0, nullptr},
      {"late login answer", kEncpLsuc, {4}, true, false, 0, nullptr},
      {"busy", kEncpDost, {}, true, false, 0, nullptr},
      {"unknown", kEncpPass, {}, false, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    EncpVerdict w = encp_JudgeGetAnswer(c.command, c.payload, &text);
    EXPECT_EQ(w.ack, c.ack) << c.name;
    EXPECT_EQ(w.done, c.done) << c.name;
    EXPECT_EQ(w.result, c.result) << c.name;
    // ASSERT leaves the test on a mismatch, so the dereference below is reached only when an error
    // is present.
    ASSERT_EQ(w.error.has_value(), c.error != nullptr) << c.name;
    if (c.error) {
      EXPECT_EQ(*w.error, c.error) << c.name;
    }
  }

  // A CLST answer has neither path field nor status; the whole payload is the text.
  v = encp_JudgeGetAnswer(kEncpClst, Bytes("cam1/cam2"), &text);
  EXPECT_EQ(v.result, 0);
  EXPECT_EQ(text, "cam1/cam2");
}

// SETC has its status at offset 64, but DATE and PASS have it at offset 0. Only the password
// refusal repeats the received status in its text ("ret=BAD1"). AUTH ends with -4 and no error
// text, while OVMX supplies one, and no LFAI sets ack here.
TEST(EncpWire, SetAnswers) {
  struct Case {
    const char* name;
    uint32_t command;
    std::vector<uint8_t> payload;
    bool ack, done;
    int result;
    const char* error;
  } cases[] = {
      {"accepted", kEncpSetc, StatusAt64("SUCC"), true, true, 0, nullptr},
      {"refused", kEncpSetc, StatusAt64("FAIL"), true, true, -6, "Set Config Fail\n"},
      {"date accepted", kEncpDate, Bytes("SUCC"), true, true, 0, nullptr},
      {"date refused", kEncpDate, Bytes("NO"), true, true, -6, "Set Config Fail:change Date Fail\n"},
      {"password accepted", kEncpPass, Bytes("SUCC"), true, true, 0, nullptr},
      {"password refused", kEncpPass, Bytes("BAD1"), true, true, -6, "Set Config Fail:change Password Fail ret=BAD1\n"},
      {"auth leaves the text", kEncpLfai, Bytes("AUTH"), false, true, -4, nullptr},
      {"max", kEncpLfai, Bytes("OVMX"), false, true, -5, "Set Config Fail:Max Connection\n"},
      {"other reason", kEncpLfai, Bytes("ABCD"), false, false, 0, nullptr},
      {"busy", kEncpDost, {}, true, false, 0, nullptr},
      {"late login answer", kEncpLsuc, {}, true, false, 0, nullptr},
      {"unknown", kEncpClst, {}, false, false, 0, nullptr},
  };
  for (const Case& c : cases) {
    EncpVerdict w = encp_JudgeSetAnswer(c.command, c.payload);
    EXPECT_EQ(w.ack, c.ack) << c.name;
    EXPECT_EQ(w.done, c.done) << c.name;
    EXPECT_EQ(w.result, c.result) << c.name;
    ASSERT_EQ(w.error.has_value(), c.error != nullptr) << c.name;
    if (c.error) {
      EXPECT_EQ(*w.error, c.error) << c.name;
    }
  }
}

TEST(EncpWire, DiscoveryResultTexts) {
  const char* expected[] = {"OK",
                            "General Error",
                            "This feature is not implemented",
                            "encp_Initialise() has not been called",
                            "One or more arguments are invalid",
                            "Ran out of memory",
                            "Socket error",
                            "No such class id supported",
                            "HENCPITEM handler is not correct"};
  // The array index is the result code itself, so the order of the texts matters; codes just
  // outside 0 to 8 must give a null pointer.
  for (int i = 0; i <= 8; ++i) EXPECT_STREQ(encp_ResultText(i), expected[i]);
  EXPECT_EQ(encp_ResultText(9), nullptr);
  EXPECT_EQ(encp_ResultText(-1), nullptr);
}

}  // namespace
