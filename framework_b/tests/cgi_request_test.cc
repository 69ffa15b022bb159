// The pure pieces of framework B's CGI requests: templates, value extraction, request bytes.
#include "framework_b/cgi_request.h"

#include <gtest/gtest.h>

namespace {

// Feeds fixed text to the CGI request functions and compares exact results, with no server
// involved. A request string starts out as INI text. It may carry a method prefix that picks POST
// or PUT, it may gain credentials from a template, and it ends up as the literal bytes of an HTTP
// request. The cases pin each of those steps separately, and then the range lookup that reads its
// numbers straight from an INI document. Expected strings are compared byte for byte, so a changed
// blank or header order fails here.
TEST(FwbCgiText, AuthTemplate) {
  EXPECT_EQ(fwb::ApplyAuthTemplate("user=%s&pwd=%s", "get.cgi?x=1", "ad min", "a&b#c"),
            "get.cgi?user=ad%20min&pwd=a%26b%23c&x=1");
  // Without a '?' the request only gains the '&'.
  EXPECT_EQ(fwb::ApplyAuthTemplate("user=%s&pwd=%s", "get.cgi", "u", "p"), "get.cgi&");
  // An empty template means no credentials in the query, so the text comes back untouched, without
  // even the '&' of the case above.
  EXPECT_EQ(fwb::ApplyAuthTemplate("", "get.cgi?x=1", "u", "p"), "get.cgi?x=1");
  // Two %s are the limit and no other conversion is accepted, not even a lone '%' at the end.
  // Refusal is nullopt, so a caller can tell it from an unchanged request.
  for (const char* refused : {"u=%s&p=%s&x=%s", "u=%d", "u=%s%", "%p"})
    EXPECT_EQ(fwb::ApplyAuthTemplate(refused, "a?b", "u", "p"), std::nullopt) << refused;
}

TEST(FwbCgiText, EarlyMethodPrefix) {
  // A run of commas and blanks after the prefix is skipped whole, but any other character there is
  // dropped singly, as the 'X' is. With withPut false the PUT prefix is ordinary request text and
  // the method stays GET.
  struct Case {
    const char* text;
    bool withPut;
    int method;
    const char* rest;
  } cases[] = {
      {"cgi_use_post set.cgi?a=1", true, generic::kCgiPost, "set.cgi?a=1"},
      {"cgi_use_put,, , param.cgi?x", true, generic::kCgiPut, "param.cgi?x"},
      // No separator in parentheses: the '(' is the one character skipped, the rest is the request.
      {"cgi_use_post(&)a.cgi&x=1", true, generic::kCgiPost, "&)a.cgi&x=1"},
      {"cgi_use_postXa.cgi", true, generic::kCgiPost, "a.cgi"},
      {"cgi_use_put", true, generic::kCgiPut, ""},
      {"cgi_use_put a.cgi", false, generic::kCgiGet, "cgi_use_put a.cgi"},
      {"get.cgi?cgi_use_post", true, generic::kCgiGet, "get.cgi?cgi_use_post"},
      {"", true, generic::kCgiGet, ""},
  };
  for (const Case& c : cases) {
    int method = 0;
    EXPECT_EQ(fwb::SplitEarlyMethodPrefix(c.text, &method, c.withPut), c.rest) << c.text;
    EXPECT_EQ(method, c.method) << c.text;
  }
}

TEST(FwbCgiText, OlderRequestBytes) {
  // The body is exactly Content-Length bytes; nothing follows it.
  EXPECT_EQ(fwb::older::BuildRequest("10.0.0.9", "set.cgi?bright=7", "Basic dTpw", true),
            "POST /set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 10.0.0.9\r\nContent-Length:8\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic dTpw\r\n\r\nbright=7");
  // Without a '?' there is nothing to move into the body, yet the length header is still written,
  // as 0.
  EXPECT_EQ(fwb::older::BuildRequest("h", "set.cgi", "Basic x", true),
            "POST /set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: h\r\nContent-Length:0\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic x\r\n\r\n");
  // A GET keeps its query in the request line and has no length header.
  EXPECT_EQ(fwb::older::BuildRequest("h", "get.cgi?a=1", "Basic x", false),
            "GET /get.cgi?a=1 HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: h\r\nConnection: Close\r\n"
            "Cache-Control: no-cache\r\nAuthorization: Basic x\r\n\r\n");
}

TEST(FwbCgiText, IniImageRanges) {
  // Properties 0 to 3 read brightness, contrast, hue and saturation. A blank field keeps its
  // fallback of 0, 100 or 1, so "5,,3" gives 5, 100, 3. A fourth field such as 77 is ignored, and
  // the default is 50 unless a .default key sets it.
  const platform::IniDocument doc = platform::IniDocument::Parse(
      "[model1]\nbrightness.range=10,200\ncontrast.range=\nhue.range=5,,3\nhue.default=7\n"
      "saturation.range= 1 , 9 , 2 ,77\n");
  struct Case {
    LONG property;
    HRESULT hr;
    LONG min, max, step, def;
  } cases[] = {
      {0, S_OK, 10, 200, 1, 50}, {1, S_OK, 0, 100, 1, 50},  {2, S_OK, 5, 100, 3, 7},
      {3, S_OK, 1, 9, 2, 50},    {4, E_INVALIDARG, 0, 0, 0, 0}, {-1, E_INVALIDARG, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    LONG mn = 0, mx = 0, st = 0, df = 0;
    EXPECT_EQ(fwb::older::GetVideoProcRange(doc, "model1", c.property, &mn, &mx, &st, &df), c.hr) << c.property;
    if (c.hr != S_OK) continue;
    EXPECT_EQ(mn, c.min) << c.property;
    EXPECT_EQ(mx, c.max) << c.property;
    EXPECT_EQ(st, c.step) << c.property;
    EXPECT_EQ(df, c.def) << c.property;
  }
  // Property 4 has no INI name. Reading or writing it gives E_FAIL, while the range call above
  // reports E_INVALIDARG. The target can stay unfilled.
  LONG v = 0;
  fwb::CgiTarget target;
  EXPECT_EQ(fwb::older::GetVideoProcAmp(doc, target, "model1", 4, &v), E_FAIL);
  EXPECT_EQ(fwb::older::SetVideoProcAmp(doc, target, "model1", 4, 1), E_FAIL);
}

}  // namespace
