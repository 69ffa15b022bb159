// Base64: both encoders, the credentials form and the strict decoder.
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "common/sock_helper.h"

namespace {

// Checks both Base64 encoders against fixed vectors, then the credentials form, the decoder and
// the codec's block-level calls. Output from CSockHelper passes through BlockEncode, which hands
// over a buffer of the encoded length plus one, filled with 0x7f, and reads it back as a C string,
// so a missing terminator shows up as an extra character. CBase64Codec keeps its result in the
// object, so its getters are read after the call they belong to. The long inputs are encoded and
// decoded again to prove that nothing is cut.
std::string BlockEncode(const std::string& in) {
  std::string out(Base64EncodedLength(in.size()) + 1, '\x7f');
  CSockHelper::Base64Encode(reinterpret_cast<const unsigned char*>(in.data()), out.data(),
                            static_cast<int>(in.size()));
  return out.c_str();
}

// The inputs leave zero, one or two bytes over after the whole groups of three, which gives no,
// two or one padding characters. The last one, 00 FF FE, splits into sextets 0, 15, 63 and 62, so
// it reaches both symbol characters and fails on an encoder that stops at a NUL or sign-extends
// its bytes.
TEST(Base64, EncodeVectorsWithBothEncoders) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {"abc", "YWJj"},
               {std::string("\0\xff\xfe", 3), "AP/+"}};
  for (const auto& c : cases) {
    CBase64Codec codec;
    codec.Encode(c.in.data(), static_cast<unsigned>(c.in.size()));
    EXPECT_STREQ(codec.GetEncodedText(), c.out) << c.in;
    EXPECT_EQ(codec.GetEncodedLength(), std::string(c.out).size());
    EXPECT_EQ(BlockEncode(c.in), c.out);
  }
  CBase64Codec codec;
  // A null text leaves a fresh codec's encoded text null, whereas the empty vector above must give
  // an empty string. The same codec still encodes afterwards.
  codec.Encode(static_cast<const char*>(nullptr));  // nothing
  EXPECT_EQ(codec.GetEncodedText(), nullptr);
  codec.Encode("abc");
  EXPECT_STREQ(codec.GetEncodedText(), "YWJj");
}

TEST(Base64, LargeInputGrowsTheBuffers) {
  std::string big(10000, 'x');
  CBase64Codec codec;
  codec.Encode(big.data(), static_cast<unsigned>(big.size()));
  // 10000 bytes are 3333 groups of three and one byte over, so the padded text has 3334 * 4 =
  // 13336 characters.
  ASSERT_EQ(codec.GetEncodedLength(), Base64EncodedLength(big.size()));
  CBase64Codec back;
  ASSERT_TRUE(back.Decode(codec.GetEncodedText()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.GetDecodedData()), back.GetDecodedLength()), big);
}

TEST(Base64, CredentialsAreEncodedInFull) {
  EXPECT_EQ(Base64Credentials("user", "pass"), "dXNlcjpwYXNz");
  EXPECT_EQ(Base64Credentials("admin", ""), "YWRtaW46");
  // A null password counts as an empty one, and a null user likewise: the colon is still written,
  // so two nulls encode that single byte.
  EXPECT_EQ(Base64Credentials("admin", nullptr), "YWRtaW46");
  EXPECT_EQ(Base64Credentials(nullptr, nullptr), "Og==");

  // 40 + 1 + 100 = 141 bytes make 47 whole groups, 188 characters without padding.
  const std::string user(40, 'u'), password(100, 'p');
  const std::string full = Base64Credentials(user.c_str(), password.c_str());
  CBase64Codec codec;
  ASSERT_TRUE(codec.Decode(full.c_str()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(codec.GetDecodedData()), codec.GetDecodedLength()),
            user + ":" + password);

  // This form writes into the caller's memory, which must hold the encoded user, colon and
  // password plus a terminator, here 189 bytes.
  std::string out(Base64EncodedLength(user.size() + 1 + password.size()) + 1, '\0');
  Base64EncodeCredentials(user.c_str(), password.c_str(), out.data());
  EXPECT_EQ(std::string(out.c_str()), full);
  Base64EncodeCredentials("a", "b", nullptr);  // nothing
  char small[16];
  CSockHelper::Base64EncodeCredentials("user", "pass", small);
  EXPECT_STREQ(small, "dXNlcjpwYXNz");
}

TEST(Base64, DecodeTable) {
  struct Case {
    const char* name;
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"whole group", "YWJj", true, "abc"},
      {"two padding", "YQ==", true, "a"},
      {"one padding", "YWI=", true, "ab"},
      {"unpadded tail of two", "YQ", true, "a"},
      {"unpadded tail of three", "YWI", true, "ab"},
      {"white space inside", " YW\r\nJj\t", true, "abc"},
      {"empty", "", true, ""},
      {"only white space", " \n ", true, ""},
      {"several groups", "Zm9vYmFy", true, "foobar"},
      {"character outside alphabet", "YW*j", false, ""},
      {"url-safe alphabet refused", "YW-j", false, ""},
      {"high-bit byte refused", "YW\xe1j", false, ""},
      {"padding inside the text", "YQ==YWJj", false, ""},
      {"padding first", "=YWJ", false, ""},
      {"data after padding", "YQ=j", false, ""},
      {"lone tail character", "YWJjY", false, ""},
      {"three padding", "Y===", false, ""},
  };
  for (const auto& c : cases) {
    CBase64Codec codec;
    EXPECT_EQ(codec.Decode(c.in.data(), static_cast<unsigned>(c.in.size())), c.ok) << c.name;
    // A refused text must also report a decoded length of zero, not the bytes read before the
    // fault.
    EXPECT_EQ(codec.GetDecodedLength(), c.out.size()) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(codec.GetDecodedData()), codec.GetDecodedLength()),
              c.out)
        << c.name;
  }
  CBase64Codec codec;
  EXPECT_FALSE(codec.Decode(static_cast<const char*>(nullptr)));
  // The bytes after the decoded length stay zero, so the text is NUL-terminated.
  ASSERT_TRUE(codec.Decode("YQ=="));
  EXPECT_EQ(codec.GetDecodedData()[1], 0);
  EXPECT_EQ(codec.GetDecodedData()[2], 0);
}

TEST(Base64, BlocksAndWhitespace) {
  CBase64Codec codec;
  const uint8_t three[3] = {'a', 'b', 'c'};
  uint8_t four[4];
  codec.SplitSextets(three, four);
  uint8_t back[3];
  codec.JoinSextets(four, back);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 3), "abc");
  char out[5] = {};
  codec.EncodeBlock(three, 1, out);
  EXPECT_STREQ(out, "YQ==");
  // 24 and 16 are the sextets of 'a': (24 << 2) | (16 >> 4) = 97. The 0xFF entries stand where the
  // padding would be.
  const uint8_t sextets[4] = {24, 16, 0xFF, 0xFF};
  EXPECT_EQ(codec.DecodeBlock(sextets, back), 2u);
  EXPECT_EQ(back[0], 'a');
  // The cast covers all 256 byte values, including those that become negative where char is
  // signed.
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(codec.IsWhitespace(static_cast<char>(c)), (c >= 7 && c <= 13) || c == 32) << c;
  codec.SetEncodedText("a b\tc", 5);
  EXPECT_STREQ(codec.GetEncodedText(), "abc");
  EXPECT_EQ(codec.GetEncodedLength(), 3u);
}

}  // namespace
