/*
 * Checks the Digest answer built from a camera's challenge and the matching of a model name
 * against a section's name list. The digest tests share one challenge and one fixed client nonce,
 * which makes the whole header predictable, so Expected can rebuild it from its hashes and compare
 * it as text. Tables then cover replies that must be left unanswered, and names that match, do not
 * match or have no list to match against.
 */
#include "ini_device/digest_and_models.h"

#include <gtest/gtest.h>

#include "common/http_digest.h"
#include "platform/win_types.h"

namespace {

// The challenge offers two qop values; the expected answer picks plain auth.
constexpr const char* kChallenge =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n\r\n";

// Builds the response in three hashes: user, realm and password; method and URI; then both joined
// with the nonce, count, client nonce and qop. The URI is passed with its leading slash, while the
// tests hand the builder a path without one.
std::string Expected(const char* method, const char* uri) {
  const netdev::HashHex ha1 = netdev::Md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
  const netdev::HashHex ha2 = netdev::Md5Hex(std::string(method) + ":" + uri);
  const netdev::HashHex response = netdev::Md5Hex(std::string(ha1.data()) +
                                                  ":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:" +
                                                  ha2.data());
  return std::string("Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                     "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"") +
         uri + "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" + response.data() +
         "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
}

TEST(IniDigest, AnswersTheChallengeInTheStandardForm) {
  std::string out;
  ASSERT_EQ(ini::BuildDigestAuthorization("Mufasa", "Circle Of Life", "dir/index.html", false, kChallenge, &out,
                                          "0a4f113b"),
            1);
  // The RFC 2617 example: qop and nc stand unquoted.
  EXPECT_EQ(out, Expected("GET", "/dir/index.html"));
  // The literal value pins the hash itself. Without it, an error in Md5Hex could appear on both
  // sides of the comparison above and go unnoticed.
  EXPECT_NE(out.find("response=\"6629fae49393a05397450978507c4ef1\""), std::string::npos) << out;
}

TEST(IniDigest, PostCoversTheRequestLineOnly) {
  std::string out;
  ASSERT_EQ(ini::BuildDigestAuthorization("Mufasa", "Circle Of Life", "set.cgi?bright=7", true, kChallenge, &out,
                                          "0a4f113b"),
            1);
  // For a POST the query is left out of the signed URI, so "set.cgi?bright=7" is signed as
  // "/set.cgi".
  EXPECT_EQ(out, Expected("POST", "/set.cgi"));
  // A GET keeps its query in the URI.
  ASSERT_EQ(ini::BuildDigestAuthorization("Mufasa", "Circle Of Life", "get.cgi?a=1", false, kChallenge, &out,
                                          "0a4f113b"),
            1);
  EXPECT_EQ(out, Expected("GET", "/get.cgi?a=1"));
}

// Each reply must give 0 and leave the output alone, which the "kept" text makes visible. The rows
// cover a wrong status, another scheme, a missing or broken field and a reply cut short.
TEST(IniDigest, RepliesItCannotAnswer) {
  struct Case {
    const char* name;
    std::string reply;
  } cases[] = {
      {"ok", "HTTP/1.1 200 OK\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n"},
      {"basic only", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"},
      {"no nonce", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n"},
      {"no realm", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"n\"\r\n\r\n"},
      {"unterminated", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r, nonce=\"n"},
      {"empty", ""},
      {"truncated status", "HTTP/1.1 40"},
      {"quote in realm", "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=r\"x, nonce=\"n\"\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string out = "kept";
    EXPECT_EQ(ini::BuildDigestAuthorization("u", "p", "a.cgi", false, c.reply, &out, "0a4f113b"), 0) << c.name;
    EXPECT_EQ(out, "kept") << c.name;
  }
  // A fresh client nonce each time when none is given.
  std::string a, b;
  // Both calls answer the same challenge, so the client nonce is what must make the two headers
  // differ.
  ASSERT_EQ(ini::BuildDigestAuthorization("u", "p", "a.cgi", false, kChallenge, &a), 1);
  ASSERT_EQ(ini::BuildDigestAuthorization("u", "p", "a.cgi", false, kChallenge, &b), 1);
  EXPECT_NE(a, b);
}

// Three results are told apart: 0 for a match, 1 for a list without the model, and E_FAIL when the
// section has no usable list.
TEST(IniModelName, PrefixInBothDirections) {
  // The spaces around the pieces and the empty pieces in model4 are deliberate: the first must not
  // take part in the comparison, and the second must not match everything as an empty prefix
  // would.
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[model1]\nname=XC-5, AB-100(H.264) ,QQ\n[model2]\nname=\n[model3]\nother=1\n[model4]\nname=QQ,, ,\n");
  struct Case {
    const char* section;
    const char* model;
    int expected;
  } cases[] = {
      {"model1", "XC-500", 0},  // the piece is a prefix of the model
      {"model1", "XC", 0},      // the model is a prefix of the piece
      {"model1", "AB-100", 0},  // compared up to the piece's "("
      {"model1", "AB-1009", 0},   {"model1", "AB-2", 1},
      {"model1", "xc-500", 1},                                     // case counts
      {"model1", "ZZ", 1},        {"model2", "anything", E_FAIL},  // an empty name list is no list
      {"model2", "", E_FAIL},     {"model4", "QQ-1", 0},
      {"model4", "anything", 1},   // empty pieces name no model
      {"model3", "XC-5", E_FAIL},  // no name key
      {"model9", "XC-5", E_FAIL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini::MatchModelName(doc, c.section, c.model), c.expected) << c.section << " " << c.model;
}

}  // namespace
