// HTTP Digest: the RFC 2617 vectors, the RFC 7616 answer form, and the challenges a device may send.
#include "common/http_digest.h"

#include <gtest/gtest.h>

#include <set>

namespace netdev {
namespace {

// RFC 2617 section 3.5.
constexpr const char* kUser = "Mufasa";
constexpr const char* kRealm = "testrealm@host.com";
constexpr const char* kPassword = "Circle Of Life";
constexpr const char* kNonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
// A fixed client nonce makes the response repeatable; GenerateCNonce would change it on each run.
constexpr const char* kCNonce = "0a4f113b";
constexpr const char* kPath = "/dir/index.html";

// Reads the hash as a C string, so its 32 digits must be followed by a NUL.
std::string Str(const HashHex& h) { return h.data(); }

TEST(HttpDigest, ReferenceRoutines) {
  struct Case {
    const char* algorithm;
    const char* qop;
    // Null marks the MD5-sess case, where only HA1 is compared.
    const char* expected;
  } cases[] = {
      {"md5", "auth", "6629fae49393a05397450978507c4ef1"},  // the RFC's own response
      {"MD5-sess", "auth", nullptr},                          // checked below through HA1
      {"md5", "auth-int", "5e6610ecf9ba3017a4870ad48e3ad30b"},
      {"md5", "", "670fd8c2df070c60b045671b8b24ff02"},  // RFC 2069, no qop
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + "/" + c.qop);
    HashHex ha1 = DigestCalcHA1(c.algorithm, kUser, kRealm, kPassword, kNonce, kCNonce);
    if (!c.expected) {
      // MD5-sess also mixes the nonce and client nonce into HA1, hence a value other than the one
      // the plain MD5 cases share.
      EXPECT_EQ(Str(ha1), "71f45625a6e5fcdd072ce44e8e101a01");
      continue;
    }
    EXPECT_EQ(Str(ha1), "939e7578ed9e3c518a452acee763bce9");
    // HA1 is passed as exactly its 32 digits, without the NUL. The last argument is the MD5 of an
    // empty entity body and affects auth-int alone; with an empty qop the nonce count and client
    // nonce stay out of the hash too.
    HashHex response = DigestCalcResponse({ha1.data(), 32}, kNonce, "00000001", kCNonce, c.qop, "GET", kPath,
                                          "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Str(response), c.expected);
  }
}

TEST(HttpDigest, Md5AndHex) {
  EXPECT_EQ(Str(Md5Hex("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Str(Md5Hex("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // Bytes with a zero in the high or low half show that each byte always gives two digits: 0x0f
  // becomes "0f", not "f".
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(BytesToHex(bytes, 4), "000fa0ff");
  EXPECT_EQ(BytesToHex(bytes, 0), "");
}

TEST(HttpDigest, AnswerInRfc7616Form) {
  DigestChallenge challenge;
  challenge.realm = kRealm;
  challenge.nonce = kNonce;
  // The nonce count is 1 and withAlgorithm is false. With opaque still empty as well, the answer
  // carries neither an algorithm nor an opaque field.
  DigestAnswerInput in{kUser, kPassword, "GET", kPath, 1, kCNonce, false};
  EXPECT_EQ(BuildDigestAuthorization(in, challenge),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
            "response=\"6629fae49393a05397450978507c4ef1\"");
  challenge.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
  // The count is written as eight lower-case hex digits, so 0x1A must appear as 0000001a.
  in.nonceCount = 0x1A;
  in.withAlgorithm = true;
  const std::string v = BuildDigestAuthorization(in, challenge);
  EXPECT_NE(v.find(", algorithm=MD5, qop=auth, nc=0000001a, "), std::string::npos) << v;
  EXPECT_TRUE(v.ends_with(", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"")) << v;
  // Texts that would break the header line give no answer.
  for (std::string_view user : {"a\"b", "a\r\nX: 1", "a\\b"}) {
    // A quote would close the quoted user name early, CR LF would start a header of its own, and a
    // backslash would begin an escape. The answer is refused with an empty string rather than
    // escaped.
    in.user = user;
    EXPECT_EQ(BuildDigestAuthorization(in, challenge), "") << user;
  }
}

// The search stops at the empty line that ends the head, so a nonce in the body is not found. The
// scheme must match as a whole word, which rules out "Digestive", and a Digest challenge is still
// found behind a Basic one. A missing, empty, unterminated or oversized nonce rejects the whole
// challenge.
TEST(HttpDigest, Challenges) {
  const std::string nonce32 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    std::string reply;
    bool parsed;
    std::string realm, nonce, opaque;
    // Tells a realm that was not sent from an empty one. Cases that leave it out expect a realm;
    // for refused replies it is not looked at.
    bool hasRealm = true;
  } cases[] = {
      {"GoAhead", "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"GoAhead\", domain=\":80\", "
                  "qop=\"auth\", nonce=\"" + nonce32 + "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", "
                  "algorithm=\"MD5\", stale=\"FALSE\"\r\n\r\n",
       true, "GoAhead", nonce32, "5ccc069c403ebaf9f0171e9517f40e41"},
      {"short nonce", "HTTP/1.0 401\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", qop=\"auth\"\r\n",
       true, "cam", "abc", ""},
      {"tokens and case", "HTTP/1.1 401\r\nwww-authenticate:   DIGEST NONCE=n1,Realm=r1 , opaque=o1\r\n", true,
       "r1", "n1", "o1"},
      {"challenge line alone", "Digest realm=\"onvif\", nonce=\"n2\", qop=\"auth\"", true, "onvif", "n2", ""},
      {"no realm", "HTTP/1.0 401\r\nWWW-Authenticate: Digest nonce=\"n\"\r\n", true, "", "n", "", false},
      {"Digest after Basic",
       "HTTP/1.0 401\r\nWWW-Authenticate: Basic realm=\"x\"\r\nWWW-Authenticate: Digest realm=\"y\", nonce=\"z\"\r\n",
       true, "y", "z", ""},
      {"nonce in the body only", "HTTP/1.0 401\r\nWWW-Authenticate: Digest realm=\"a\"\r\n\r\nnonce=\"n\"", false},
      {"no challenge", "HTTP/1.0 401\r\nContent-Length: 0\r\n\r\nnonce=\"n\"", false},
      {"Basic only", "HTTP/1.0 401\r\nWWW-Authenticate: Basic realm=\"x\"\r\n", false},
      {"other scheme", "HTTP/1.0 401\r\nWWW-Authenticate: Digestive nonce=\"n\"\r\n", false},
      {"empty nonce", "HTTP/1.0 401\r\nWWW-Authenticate: Digest nonce=\"\"\r\n", false},
      {"unterminated", "HTTP/1.0 401\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"abc\r\nX: 1\r\n", false},
      {"truncated reply", "HTTP/1.0 401\r\nWWW-Authenticate: Digest realm=\"a\", nonce=\"ab", false},
      {"quote inside a token", "HTTP/1.0 401\r\nWWW-Authenticate: Digest nonce=ab\"c\r\n", false},
      {"backslash", "HTTP/1.0 401\r\nWWW-Authenticate: Digest nonce=\"a\\\"b\"\r\n", false},
      {"control character", "HTTP/1.0 401\r\nWWW-Authenticate: Digest nonce=\"a\tb\"\r\n", false},
      {"missing equals", "HTTP/1.0 401\r\nWWW-Authenticate: Digest nonce \"a\"\r\n", false},
      {"oversized", "HTTP/1.0 401\r\nWWW-Authenticate: Digest nonce=\"" + std::string(kMaxDigestValue + 1, 'n') +
                        "\"\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseDigestChallenge(c.reply);
    // Must stop the test on a mismatch, because the lines below read through parsed.
    ASSERT_EQ(parsed.has_value(), c.parsed);
    if (!parsed) continue;
    EXPECT_TRUE(HasDigestChallenge(c.reply));
    EXPECT_EQ(parsed->realm, c.realm);
    EXPECT_EQ(parsed->hasRealm, c.hasRealm);
    EXPECT_EQ(parsed->nonce, c.nonce);
    EXPECT_EQ(parsed->opaque, c.opaque);
  }
  // The longest value still accepted; the "oversized" case above is one character longer.
  EXPECT_EQ(ParseDigestChallenge("Digest nonce=\"" + std::string(kMaxDigestValue, 'n') + "\"")->nonce.size(),
            kMaxDigestValue);
  // An unquoted value may end with the text itself, without a comma.
  EXPECT_EQ(GetAuthParam("Digest realm=\"r\", nonce=abc", "nonce"), "abc");
  // An absent parameter gives nullopt, which a caller can tell from an empty value.
  EXPECT_EQ(GetAuthParam("realm=\"r\"", "opaque"), std::nullopt);
}

TEST(HttpDigest, ClientNoncesAreFreshLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string c = GenerateCNonce();
    ASSERT_EQ(c.size(), 32u);
    for (char ch : c) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << c;
    // The set drops repeats, so a final size of 50 proves that no two client nonces were equal.
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace netdev
