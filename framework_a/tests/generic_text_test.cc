// The key=value parser, the stream profile texts and the CGI request texts: pure functions over
// strings, with bad-input rows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/http_digest.h"
#include "framework_a/cgi_request.h"
#include "framework_a/profile_parser.h"

using namespace generic;

namespace {

// Values are looked up by key name in one flat text. In "a=1, b=2;c=3" the value of b ends at the
// semicolon, while the value of a runs through the comma and comes back as "1, b=2". The KEY row
// shows that letter case is ignored, that blanks around '=' are dropped and that a line end closes
// the value.
TEST(ProfileParser, GetValueEndsAtTerminatorsButNotAtTheListSeparator) {
  CProfileParser p;
  char out[64];
  ASSERT_EQ(p.GetValue("a=1, b=2;c=3", "b", out, sizeof out), 1);
  EXPECT_STREQ(out, "2");
  ASSERT_EQ(p.GetValue("a=1, b=2;c=3", "a", out, sizeof out), 1);
  EXPECT_STREQ(out, "1, b=2");
  ASSERT_EQ(p.GetValue("x=0\r\nKEY  = v\r\n", "key", out, sizeof out), 1);
  EXPECT_STREQ(out, "v");
  struct Case {
    const char* name;
    const char* text;
    const char* key;
  } missing[] = {{"no key", "a=1", "b"}, {"no separator", "b 1", "b"}, {"longer key only", "ba=1", "b"},
                 {"empty", "", "a"}};
  // A result of 0 means no usable key: in "ba=1" the b is followed by a letter instead of a
  // separator, so it does not count.
  for (const auto& c : missing) EXPECT_EQ(p.GetValue(c.text, c.key, out, sizeof out), 0) << c.name;
  // What precedes a key is not examined: "b" is found inside "bb".
  ASSERT_EQ(p.GetValue("bb=1", "b", out, sizeof out), 1);
  EXPECT_STREQ(out, "1");
  EXPECT_EQ(p.GetValue(nullptr, "a", out, sizeof out), 0);
  // Cut to the buffer.
  ASSERT_EQ(p.GetValue("a=123456", "a", out, 4), 1);
  // Four bytes hold three characters and the terminator. The call still returned 1, so a caller
  // cannot learn of the cut from the result.
  EXPECT_STREQ(out, "123");
  int v = 0;
  // The blank before the digits is skipped and reading stops at the x, so trailing text does not
  // make the number invalid.
  EXPECT_EQ(p.GetIntValue("n= 42x", "n", &v), 1);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(p.GetIntValueOr("m=1", "n", 7), 7);
  // The device's own separator '|' is rewritten to commas, the form that GetListItem and
  // FindListItemIndex take.
  ASSERT_EQ(p.GetListValue("r=a|b|c\r\n", "r", out, sizeof out, '|'), 1);
  EXPECT_STREQ(out, "a,b,c");
}

TEST(ProfileParser, ValueIndexListItemsAndSplit) {
  CProfileParser p;
  // The result is the zero-based place in the comma list, with letter case ignored. An unlisted
  // value and an absent key both give -1, so the two cannot be told apart.
  EXPECT_EQ(p.GetValueIndex("codec=mjpeg", "codec", "H.264,MJPEG,MPEG4"), 1);
  EXPECT_EQ(p.GetValueIndex("codec=h265", "codec", "H.264,MJPEG,MPEG4"), -1);
  EXPECT_EQ(p.GetValueIndex("other=1", "codec", "H.264"), -1);
  char out[32];
  ASSERT_EQ(GetListItem(2, "a,b,c", out, sizeof out), 1);
  EXPECT_STREQ(out, "c");
  EXPECT_EQ(GetListItem(3, "a,b,c", out, sizeof out), 0);
  int index = -1;
  // The return value only says whether the number was found; the zero-based position goes to the
  // pointer.
  ASSERT_EQ(FindListItemIndex(15, "5,10,15,30", &index), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(FindListItemIndex(7, "5,10", &index), 0);
  char key[8], value[8];
  // Leading blanks go but the one before '=' stays in the key. Unlike GetValue, a comma ends the
  // value here, so "x,y" gives "x".
  ASSERT_EQ(p.SplitKeyValue("  Name =x,y", key, sizeof key, value, sizeof value), 1);
  EXPECT_STREQ(key, "Name ");
  EXPECT_STREQ(value, "x");
  // A key of ten characters does not fit eight bytes and is refused instead of being cut, unlike
  // the value in GetValue.
  EXPECT_EQ(p.SplitKeyValue("toolongkey=1", key, sizeof key, value, sizeof value), 0);
  // The quotes are removed in place, inner one included, so the text must be a writable array and
  // not a literal.
  char text[] = "\"a\"b\"";
  RemoveQuotes(text);
  EXPECT_STREQ(text, "ab");
}

TEST(StreamProfile, SettingsOptionsAndCapabilityTexts) {
  CStreamProfile mjpeg;
  mjpeg.compressionFormat = "MJPEG";
  mjpeg.videoDimension = "640x480";
  mjpeg.frameRate = 15;
  // The argument is a bit mask of the settings to write: 7 covers format, dimension and frame
  // rate, 8 is the quality, and 32 with 64 brings in bitrate and GOP.
  mjpeg.BuildSettingsText(7);
  EXPECT_EQ(mjpeg.settingsText, "Compression format=MJPEG\r\nVideo dimension=640x480\r\nFrame rate=15\r\n");
  mjpeg.qualityLevel = "high";
  // Each build replaces the earlier text, so only the quality line is left.
  mjpeg.BuildSettingsText(8);
  EXPECT_EQ(mjpeg.settingsText, "Quality level=high\r\n");
  CStreamProfile h264;
  h264.compressionFormat = "H.264";
  h264.bitrate = 2048;
  h264.gop = 30;
  h264.qualityLevel = "q";
  h264.BuildSettingsText(8 | 32 | 64);
  EXPECT_EQ(h264.settingsText, "Bitrate=2048\r\nGOP=30\r\n");  // quality needs the flag
  h264.qualityFlag = 1;
  h264.BuildSettingsText(8);
  EXPECT_EQ(h264.settingsText, "Quality level=q\r\n");
  // Options text lists the possible choices, not the current setting: compressionFormat is
  // "H.264", yet the value is empty because no options were filled in.
  h264.BuildOptionsText(4);
  EXPECT_EQ(h264.optionsText, "Compression format=\r\n");
  h264.BuildCapabilityText("H.264", 1 | 2);
  EXPECT_EQ(h264.capabilityText, "Video dimension=\r\nFrame rate=\r\n");
  // The codec argument decides here, not the profile's own format: for MJPEG the bit 32 adds no
  // line.
  h264.BuildCapabilityText("MJPEG", 8 | 32);
  EXPECT_EQ(h264.capabilityText, "Quality level=\r\n");
}

// The prefix picks the HTTP method and the join character, which later divides path from body. A
// POST or PUT joins at '?' unless parentheses name another character, as in "(&)". Blanks and
// commas after the prefix are skipped in any mix, and a near miss such as "cgi_use_pos" stays
// whole as a plain GET path.
TEST(CgiText, MethodPrefixes) {
  struct Case {
    const char* text;
    int method;
    char join;
    const char* path;
  } cases[] = {
      {"cgi-bin/a.cgi?x=1", kCgiGet, '\0', "cgi-bin/a.cgi?x=1"},
      {"cgi_use_post,cgi-bin/set.cgi?bright=10", kCgiPost, '?', "cgi-bin/set.cgi?bright=10"},
      {"cgi_use_put(&) a.cgi&x=1", kCgiPut, '&', "a.cgi&x=1"},
      {"cgi_use_post , ,x.cgi", kCgiPost, '?', "x.cgi"},
      {"cgi_use_post", kCgiPost, '?', ""},
      {"cgi_use_pos", kCgiGet, '\0', "cgi_use_pos"},
  };
  for (const auto& c : cases) {
    int method = 0;
    // Starting from 'z' proves that join is also written for a GET, where '\0' means there is no
    // body to split off.
    char join = 'z';
    EXPECT_STREQ(ParseCgiMethodPrefix(c.text, &method, &join), c.path) << c.text;
    EXPECT_EQ(method, c.method) << c.text;
    EXPECT_EQ(join, c.join) << c.text;
  }
}

// For POST and PUT the text is split at the join character: what follows it leaves the request
// line and becomes the body. "bright=10" is nine bytes, hence Content-Length 9.
TEST(CgiText, RequestBytesCarryExactlyTheBody) {
  EXPECT_EQ(BuildCgiHttpRequest("10.0.0.2", "cgi-bin/set.cgi?bright=10", "Basic eDp5", kCgiPost, '?'),
            "POST /cgi-bin/set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 10.0.0.2\r\nContent-Length: 9\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic eDp5\r\n\r\nbright=10");
  EXPECT_EQ(BuildCgiHttpRequest("h", "a.cgi&x=1", "A", kCgiPut, '&'),
            "PUT /a.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: h\r\nContent-Length: 3\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: A\r\n\r\nx=1");
  // Without a join character the body is empty, but the length header is still sent as 0.
  EXPECT_EQ(BuildCgiHttpRequest("h", "a.cgi", "A", kCgiPost, '?'),
            "POST /a.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: h\r\nContent-Length: 0\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: A\r\n\r\n");
  // A GET keeps its query in the request line and carries no Content-Length.
  EXPECT_EQ(BuildCgiHttpRequest("h", "a.cgi?x=1", "A", kCgiGet, '\0'),
            "GET /a.cgi?x=1 HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: h\r\nConnection: Close\r\n"
            "Cache-Control: no-cache\r\nAuthorization: A\r\n\r\n");
}

TEST(CgiText, AuthorizationTemplateTakesOnlyStringSlotsAndEncodes) {
  auto t = FormatAuthTemplate("user=%s&pwd=%s", "ad min", "p&w=d%");
  ASSERT_TRUE(t);
  // The values are encoded before they go in; otherwise the '&' and '=' of the password would
  // start a new parameter.
  EXPECT_EQ(*t, "user=ad%20min&pwd=p%26w%3Dd%25");
  // There are two values to insert, so a third %s is refused, as is any other percent sequence,
  // even the escape %%.
  const char* refused[] = {"user=%d", "%s%s%s", "%n", "%", "x%%", "%x"};
  for (const char* r : refused) EXPECT_FALSE(FormatAuthTemplate(r, "u", "p")) << r;
  EXPECT_EQ(InsertAuthTemplate("cgi-bin/a.cgi?x=1", "user=u&pwd=p"), "cgi-bin/a.cgi?user=u&pwd=p&x=1");
  EXPECT_EQ(InsertAuthTemplate("cgi-bin/a.cgi", "user=u&pwd=p"), "cgi-bin/a.cgi&");
  // The '?' of a method prefix takes the credentials, so a template and an explicit '?' join do not mix.
  EXPECT_EQ(InsertAuthTemplate("cgi_use_post(?) s.cgi?x=1", "c"), "cgi_use_post(?c&) s.cgi?x=1");
  EXPECT_EQ(InsertAuthTemplate("a.cgi?x", ""), "a.cgi?x");
}

// Only the first %d is replaced and the rest is copied as plain text. That keeps URL escapes such
// as %20 intact and means that %s or %n in a template never reaches a formatting function.
TEST(CgiText, TemplatesGetOneNumberAndNoFormatting) {
  EXPECT_EQ(SubstituteNumber("stream%d", 1), "stream1");
  EXPECT_EQ(SubstituteNumber("a%20b/%d/%d", 3), "a%20b/3/%d");
  EXPECT_EQ(SubstituteNumber("%s%n%x/live", 2), "%s%n%x/live");
  EXPECT_EQ(SubstituteNumber("%s%n/x%d", -1), "%s%n/x-1");
  // Encoding works byte by byte, so the UTF-8 letter ü becomes two escapes, and '/' is encoded
  // too.
  EXPECT_EQ(PercentEncode("a b/ü"), "a%20b%2F%C3%BC");
}

// Only 200 counts as success; 204 is a success in HTTP but gives E_FAIL here.
TEST(CgiText, StatusResults) {
  struct Case {
    int status;
    HRESULT hr;
  } cases[] = {{200, S_OK}, {401, E_ACCESSDENIED}, {403, E_ACCESSDENIED}, {0, E_ABORT}, {204, E_FAIL}, {500, E_FAIL}};
  for (const auto& c : cases) EXPECT_EQ(HttpStatusToHResult(c.status), c.hr) << c.status;
}

TEST(CgiText, DigestAnswersOnlyA401WithAUsableChallenge) {
  const std::string digest401 =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", nonce=\"n1\", "
      "opaque=\"o1\"\r\n\r\n";
  auto v = DigestAuthorizationFor(digest401, "admin", "pw", kCgiPost, "stw-cgi/a.cgi", "c0ffee");
  ASSERT_TRUE(v);
  EXPECT_NE(v->find("Digest username=\"admin\""), std::string::npos);
  EXPECT_NE(v->find("uri=\"/stw-cgi/a.cgi\""), std::string::npos);
  EXPECT_NE(v->find("opaque=\"o1\""), std::string::npos);
  // The expected response is computed separately: MD5 of user, realm and password, then MD5 of
  // method and URI, then both joined with nonce, count, client nonce and qop. The slash added to
  // the path must be in the hashed URI as well as in the uri field, or the device would compute
  // another value.
  const std::string ha1 = netdev::Md5Hex("admin:cam:pw").data();
  const std::string ha2 = netdev::Md5Hex("POST:/stw-cgi/a.cgi").data();
  const std::string response = netdev::Md5Hex(ha1 + ":n1:00000001:c0ffee:auth:" + ha2).data();
  EXPECT_NE(v->find("response=\"" + response + "\""), std::string::npos);
  struct Case {
    const char* name;
    std::string reply;
  } refused[] = {
      {"basic challenge", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n"},
      {"no nonce", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\"\r\n\r\n"},
      {"no realm", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"n\"\r\n\r\n"},
      {"not 401", "HTTP/1.1 403 Forbidden\r\nWWW-Authenticate: Digest realm=\"c\", nonce=\"n\"\r\n\r\n"},
      {"truncated", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"ca"},
      {"empty", ""},
  };
  for (const auto& c : refused) EXPECT_FALSE(DigestAuthorizationFor(c.reply, "u", "p", kCgiGet, "a", "c")) << c.name;
}

TEST(CgiText, AppendQueryParam) {
  std::string q;
  // With a name given the template has two slots; with a null name the template spells the name
  // itself and its one slot takes the value.
  ASSERT_EQ(AppendQueryParam(&q, "%s=%s", "a", "1"), 1);
  ASSERT_EQ(AppendQueryParam(&q, "b=%s", nullptr, "2"), 1);
  EXPECT_EQ(q, "a=1&b=2");
  std::string q2 = "x.cgi?";
  ASSERT_EQ(AppendQueryParam(&q2, "c=%s", nullptr, "3"), 1);
  // The '&' is left out after a '?' and at the start of an empty text.
  EXPECT_EQ(q2, "x.cgi?c=3");
  EXPECT_EQ(AppendQueryParam(&q2, "%d", nullptr, "3"), 0);
  // A refused template leaves the query as it was.
  EXPECT_EQ(q2, "x.cgi?c=3");
}

}  // namespace
