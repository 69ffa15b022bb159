// SSDP answers, search targets and LOCATION URLs: the parsers of what a LAN peer sends.
#include "platform/ssdp.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;
using namespace std::string_literals;

namespace {

// Feeds literal text to the SSDP and URL parsers and compares the fields they return, mostly from
// tables whose rows name themselves when a check fails. Text from a peer is either accepted with
// its fields or refused as an empty optional, so the loops look at fields only after a success.
// The search side is covered too: which targets may go into a request, the exact request text, and
// whether an answer belongs to the target asked for. No socket is opened, so the tests don't
// depend on the network.
const std::string kMediaServerReply =
    "HTTP/1.1 200 OK\r\n"
    "CACHE-CONTROL: max-age=1800\r\n"
    "ST: upnp:rootdevice\r\n"
    "USN: uuid:4d696e69-444c-164e-9d41-554e4b4e4f57::upnp:rootdevice\r\n"
    "EXT:\r\n"
    "SERVER: Linux UPnP/1.0 Demo/1.0\r\n"
    "LOCATION: http://192.168.1.20:8200/rootDesc.xml\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// The input is a std::string because some rows contain NUL bytes. The two expected fields are
// compared only when ok is true, so refused rows leave them empty.
struct ReplyCase {
  const char* name;
  std::string input;
  bool ok;
  const char* location;
  const char* st;
};

TEST(SsdpReply, Table) {
  const std::string big = "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.1/d.xml\r\nX: ";
  // The filler leaves room for the four closing bytes, so the total is exactly kMaxSsdpDatagram.
  // The row that adds one "x" puts it after the empty line, where only the length can be the
  // reason for refusal.
  const std::string atCap = big + std::string(kMaxSsdpDatagram - big.size() - 4, 'a') + "\r\n\r\n";
  const ReplyCase cases[] = {
      {"full answer", kMediaServerReply, true, "http://192.168.1.20:8200/rootDesc.xml", "upnp:rootdevice"},
      {"LF line ends", "HTTP/1.1 200 OK\nST: a\nLOCATION: http://h/x\n\n", true, "http://h/x", "a"},
      {"names in any case, values trimmed", "HTTP/1.0 200 OK\r\nlocation:   http://h/x \t\r\nst:a\r\n", true,
       "http://h/x", "a"},
      {"no reason phrase", "HTTP/1.1 200\r\nLOCATION: http://h/x\r\n", true, "http://h/x", ""},
      {"bare EXT line without colon is ignored", "HTTP/1.1 200 OK\r\nEXT\r\nLOCATION: http://h/x\r\n\r\n", true,
       "http://h/x", ""},
      {"first of repeated headers counts", "HTTP/1.1 200 OK\r\nLOCATION: http://a/1\r\nLOCATION: http://b/2\r\n",
       true, "http://a/1", ""},
      {"without final empty line", "HTTP/1.1 200 OK\r\nLOCATION: http://h/x", true, "http://h/x", ""},
      {"exactly at the size cap", atCap, true, "http://10.0.0.1/d.xml", ""},
      {"one byte over the size cap", atCap + "x", false, "", ""},
      {"empty", "", false, "", ""},
      {"truncated status line", "HTTP/1.", false, "", ""},
      {"status line only", "HTTP/1.1 200 OK\r\n\r\n", false, "", ""},
      {"not found", "HTTP/1.1 404 Not Found\r\nLOCATION: http://h/x\r\n", false, "", ""},
      {"status 2000", "HTTP/1.1 2000 OK\r\nLOCATION: http://h/x\r\n", false, "", ""},
      {"announcement instead of answer", "NOTIFY * HTTP/1.1\r\nLOCATION: http://h/x\r\n", false, "", ""},
      {"another host's search", "M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", false, "", ""},
      {"empty LOCATION", "HTTP/1.1 200 OK\r\nLOCATION:   \r\n", false, "", ""},
      {"LOCATION only in the body", "HTTP/1.1 200 OK\r\nST: a\r\n\r\nLOCATION: http://h/x\r\n", false, "", ""},
      {"NUL byte", "HTTP/1.1 200 OK\r\nLOCATION: http://h/x\0y\r\n"s, false, "", ""},
      {"binary garbage", "\x16\x03\x01\x02\x00\xff\xfe"s, false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = ParseSsdpReply(c.input);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    // Skips the fields when the parse was refused, and also when a row that should fail was
    // accepted, which the check above has already reported.
    if (!r || !c.ok) continue;
    EXPECT_EQ(r->location, c.location) << c.name;
    EXPECT_EQ(r->st, c.st) << c.name;
  }
  auto r = ParseSsdpReply(kMediaServerReply);
  ASSERT_TRUE(r);
  // The value has colons of its own, so a header line must be split at its first colon only.
  EXPECT_EQ(r->usn, "uuid:4d696e69-444c-164e-9d41-554e4b4e4f57::upnp:rootdevice");
}

// The target is written into the ST line, where a CR LF inside it would start another header, as
// the "MAN: x" row shows. A length of kMaxSsdpTarget is still accepted, one more is not, and
// neither is an empty target.
TEST(SsdpSearchTarget, OnlyVisibleAsciiFitsTheHeaderLine) {
  struct Case {
    std::string target;
    bool ok;
  } cases[] = {
      {"upnp:rootdevice", true},
      {"urn:schemas-upnp-org:device:MediaServer:1", true},
      {std::string(kMaxSsdpTarget, 'a'), true},
      {std::string(kMaxSsdpTarget + 1, 'a'), false},
      {"", false},
      {"upnp:rootdevice\r\nMAN: x", false},
      {"a b", false},
      {"a\tb", false},
      {"caf\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidSearchTarget(c.target), c.ok) << c.target;
}

TEST(SsdpSearchTarget, MSearchText) {
  EXPECT_EQ(BuildMSearch("upnp:rootdevice", 2),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n"
            "ST: upnp:rootdevice\r\n\r\n");
  // The wait is held between 1 and 5: 0 becomes 1 and 9 becomes 5. The line end in the searched
  // text keeps "MX: 1" from matching a longer number such as 10.
  EXPECT_NE(BuildMSearch("x", 0).find("MX: 1\r\n"), std::string::npos);
  EXPECT_NE(BuildMSearch("x", 9).find("MX: 5\r\n"), std::string::npos);
}

TEST(SsdpSearchTarget, AnswerMatchesItsTarget) {
  // The letter case differs from the target on purpose, as the comparison ignores it. "ssdp:all"
  // accepts this answer whatever its type, while an answer without ST does not match a specific
  // target.
  SsdpReply r{"http://h/", "UPNP:RootDevice", ""};
  EXPECT_TRUE(ReplyMatchesTarget(r, "upnp:rootdevice"));
  EXPECT_TRUE(ReplyMatchesTarget(r, "ssdp:all"));
  EXPECT_FALSE(ReplyMatchesTarget(r, "urn:schemas-upnp-org:device:MediaServer:1"));
  r.st.clear();
  EXPECT_FALSE(ReplyMatchesTarget(r, "upnp:rootdevice"));
}

TEST(HttpUrl, Table) {
  struct Case {
    const char* name;
    std::string url;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"host, port and path", "http://192.168.1.20:8200/rootDesc.xml", true, "192.168.1.20", 8200, "/rootDesc.xml"},
      {"scheme in capitals, no port", "HTTP://cam.local/desc", true, "cam.local", 80, "/desc"},
      {"no path", "http://10.0.0.1:49152", true, "10.0.0.1", 49152, "/"},
      {"query without path", "http://10.0.0.1?a=1", true, "10.0.0.1", 80, "/?a=1"},
      {"fragment dropped", "http://10.0.0.1/d.xml#top", true, "10.0.0.1", 80, "/d.xml"},
      {"highest port", "http://h:65535/", true, "h", 65535, "/"},
      {"https", "https://10.0.0.1/d.xml", false, "", 0, ""},
      {"no scheme", "10.0.0.1/d.xml", false, "", 0, ""},
      {"empty host", "http:///d.xml", false, "", 0, ""},
      {"user information", "http://user:pw@10.0.0.1/d.xml", false, "", 0, ""},
      {"host hidden behind user information", "http://10.0.0.1@evil/d.xml", false, "", 0, ""},
      {"IPv6 literal", "http://[::1]:80/d.xml", false, "", 0, ""},
      {"port 0", "http://h:0/", false, "", 0, ""},
      {"port too large", "http://h:65536/", false, "", 0, ""},
      {"port not a number", "http://h:8o/", false, "", 0, ""},
      {"empty port", "http://h:/", false, "", 0, ""},
      {"blank", "http://h/a b", false, "", 0, ""},
      {"CR LF", "http://h/a\r\nHost: x", false, "", 0, ""},
      {"non-ASCII", "http://h/\xc3\xa9", false, "", 0, ""},
      {"odd host character", "http://h%2e/", false, "", 0, ""},
      {"too long", "http://h/" + std::string(kMaxUrlLength, 'a'), false, "", 0, ""},
      {"empty", "", false, "", 0, ""},
      {"scheme only", "http://", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto u = ParseHttpUrl(c.url);
    EXPECT_EQ(u.has_value(), c.ok) << c.name;
    if (!u || !c.ok) continue;
    EXPECT_EQ(u->host, c.host) << c.name;
    EXPECT_EQ(u->port, c.port) << c.name;
    EXPECT_EQ(u->path, c.path) << c.name;
  }
  // The authority keeps host and port together, as written in the URL.
  EXPECT_EQ(ParseHttpUrl("http://10.0.0.1:8080/x")->authority, "10.0.0.1:8080");
}

TEST(HttpUrl, SameIPv4HostComparesAddresses) {
  EXPECT_TRUE(SameIPv4Host("127.0.0.1", "127.0.0.1"));
  EXPECT_FALSE(SameIPv4Host("127.0.0.2", "127.0.0.1"));
  EXPECT_FALSE(SameIPv4Host("localhost", "127.0.0.1"));  // a name would need a look-up
  EXPECT_FALSE(SameIPv4Host("", "127.0.0.1"));
  EXPECT_FALSE(SameIPv4Host("127.1", "127.0.0.1"));
}

}  // namespace
