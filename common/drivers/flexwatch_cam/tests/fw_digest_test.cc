// The FlexWATCH Digest repeat: the device realm when a challenge names none, and the uri rule.
#include <gtest/gtest.h>

#include "fw_digest.h"

namespace flexwatch {
namespace {

// The challenge sets only realm and nonce, yet the expected line carries algorithm=MD5 and
// qop=auth. The count 1 is padded to eight digits, and the line ends without a line break, so
// whoever places it in a request has to add one.
TEST(FwDigest, AuthorizationLine) {
  netdev::DigestChallenge challenge;
  challenge.realm = "testrealm@host.com";
  challenge.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  // RFC 2617 section 3.5: the RFC's own response for qop auth and GET.
  EXPECT_EQ(BuildFwDigestAuthorization(1, "/dir/index.html", "Mufasa", "Circle Of Life", challenge, "0a4f113b"),
            "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", algorithm=MD5, qop=auth, "
            "nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\"");
}

TEST(FwDigest, UriIsThePathWithoutQuery) {
  netdev::DigestChallenge challenge;
  challenge.realm = "GoAhead";
  challenge.nonce = "n";
  const std::string line =
      BuildFwDigestAuthorization(2, "/asp-get/fwvmdget.asp?FwModId=0", "admin", "pw", challenge, "c");
  // The closing quote in the searched text proves the cut at the question mark: a uri that kept
  // ?FwModId=0 would still match without it.
  EXPECT_NE(line.find("uri=\"/asp-get/fwvmdget.asp\""), std::string::npos) << line;
  EXPECT_NE(line.find("nc=00000002"), std::string::npos) << line;
}

TEST(FwDigest, DeviceRealmWhenNoneIsNamed) {
  auto c = ParseFwDigestChallenge("HTTP/1.0 401\r\nWWW-Authenticate: Digest nonce=\"n\"\r\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->realm, "GoAhead");
  // A realm the challenge names wins over the GoAhead fallback.
  c = ParseFwDigestChallenge("HTTP/1.0 401\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"\r\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->realm, "cam");
  // A Basic challenge gives no value even though it names a realm.
  EXPECT_FALSE(ParseFwDigestChallenge("HTTP/1.0 401\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"));
}

}  // namespace
}  // namespace flexwatch
