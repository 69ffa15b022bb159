// The pure pieces of framework B's CGI requests: templates, value extraction, request bytes.
#include "framework_b/cgi_request.h"

#include <gtest/gtest.h>

namespace {

TEST(FwbCgiText, AuthTemplate) {
  EXPECT_EQ(fwb::ApplyAuthTemplate("user=%s&pwd=%s", "get.cgi?x=1", "ad min", "a&b#c"),
            "get.cgi?user=ad%20min&pwd=a%26b%23c&x=1");
  // Without a '?' the request only gains the '&'.
  EXPECT_EQ(fwb::ApplyAuthTemplate("user=%s&pwd=%s", "get.cgi", "u", "p"), "get.cgi&");
  EXPECT_EQ(fwb::ApplyAuthTemplate("", "get.cgi?x=1", "u", "p"), "get.cgi?x=1");
  for (const char* refused : {"u=%s&p=%s&x=%s", "u=%d", "u=%s%", "%p"})
    EXPECT_EQ(fwb::ApplyAuthTemplate(refused, "a?b", "u", "p"), std::nullopt) << refused;
}

TEST(FwbCgiText, ExtractReplyValue) {
  struct Case {
    const char* name;
    const char* reply;
    const char* pattern;
    const char* pattern2;
    const char* end;
    int size;
    HRESULT hr;
    const char* value;
  } cases[] = {
      {"plain", "a=1\r\nbright=55 x", "bright", "=", nullptr, 64, S_OK, "55"},
      {"quotes stay", "model=\"XC 5\"\r\n", "model", "=", nullptr, 64, S_OK, "\"XC"},
      {"quoted with end", "model=\"XC 5\";", "model=", nullptr, ";", 64, S_OK, "\"XC 5\""},
      {"blanks skipped", "v= \t 12", "v", "=", nullptr, 64, S_OK, "12"},
      {"end trims", "v=ab cd  \r\n;", "v=", nullptr, ";", 64, S_OK, "ab cd"},
      {"end absent", "v=ab cd", "v=", nullptr, ";", 64, S_OK, "ab"},
      {"cut", "v=abcdef", "v=", nullptr, nullptr, 4, S_OK, "abc"},
      {"empty pattern", "first second", "", nullptr, nullptr, 64, S_OK, "first"},
      {"empty second pattern", "v=1", "v=", "", nullptr, 64, S_OK, "1"},
      {"pattern missing", "v=1", "w", nullptr, nullptr, 64, E_FAIL, ""},
      {"second missing", "v 1", "v", "=", nullptr, 64, E_FAIL, ""},
      {"value at the end", "v=", "v=", nullptr, nullptr, 64, S_OK, ""},
  };
  for (const Case& c : cases) {
    char out[64] = {};
    EXPECT_EQ(fwb::ExtractReplyValue(c.reply, c.pattern, c.pattern2, c.end, out, c.size), c.hr) << c.name;
    if (c.hr == S_OK) {
      EXPECT_STREQ(out, c.value) << c.name;
    }
  }
  char out[4];
  EXPECT_EQ(fwb::ExtractReplyValue(nullptr, "a", nullptr, nullptr, out, 4), E_FAIL);
}

// The 2012 build's cut: no blank skipped behind the start text, the end text kept untrimmed.
TEST(FwbCgiText, ExtractReplyValue2012) {
  struct Case {
    const char* name;
    const char* reply;
    const char* pattern;
    const char* pattern2;
    const char* end;
    int size;
    HRESULT hr;
    const char* value;
  } cases[] = {
      {"blank behind the start kept", "port = 8554\r\n", "port", "=", "\r", 64, S_OK, " 8554"},
      {"word after the start", "port = 8554\r\n", "port", "=", nullptr, 64, S_OK, "8554"},
      {"end untrimmed", "name: \"XC 5\" ;x", "name:", nullptr, ";", 64, S_OK, "\"XC 5\" "},
      {"white space after the name", "name:\r\n\t XC-5 rest", "name:", nullptr, nullptr, 64, S_OK, "XC-5"},
      {"end absent: first word", "v=ab cd", "v=", nullptr, ";", 64, S_OK, "ab"},
      {"end right behind", "v=;", "v=", nullptr, ";", 64, S_OK, ""},
      {"cut to size", "v=abcdef;", "v=", nullptr, ";", 4, S_OK, "abc"},
      {"empty pattern", "  first second", "", nullptr, nullptr, 64, S_OK, "first"},
      {"value at the end", "v=", "v=", nullptr, nullptr, 64, S_OK, ""},
      {"only white space", "v=  \r\n", "v=", nullptr, nullptr, 64, S_OK, ""},
      {"pattern missing", "v=1", "w", nullptr, nullptr, 64, E_FAIL, ""},
      {"start missing", "v 1", "v", "=", nullptr, 64, E_FAIL, ""},
      {"start before the name", "=1 v", "v", "=", nullptr, 64, E_FAIL, ""},
  };
  for (const Case& c : cases) {
    char out[64] = {};
    EXPECT_EQ(fwb::ExtractReplyValue2012(c.reply, c.pattern, c.pattern2, c.end, out, c.size), c.hr) << c.name;
    if (c.hr == S_OK) {
      EXPECT_STREQ(out, c.value) << c.name;
    }
  }
  // An oversized value is cut, nothing is written past the buffer.
  const std::string big = "v=" + std::string(10000, 'x') + ";";
  char out[8] = {};
  out[7] = 'z';
  EXPECT_EQ(fwb::ExtractReplyValue2012(big.c_str(), "v=", nullptr, ";", out, 7), S_OK);
  EXPECT_STREQ(out, "xxxxxx");
  EXPECT_EQ(out[7], 'z');
  EXPECT_EQ(fwb::ExtractReplyValue2012(nullptr, "a", nullptr, nullptr, out, 4), E_FAIL);
}

TEST(FwbCgiText, EarlyMethodPrefix) {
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

TEST(FwbCgiText, OlderExtractValue) {
  struct Case {
    const char* name;
    const char* reply;
    const char* key;
    const char* start;
    const char* end;
    HRESULT hr;
    const char* value;
  } cases[] = {
      {"first word", "bright=55 contrast=40", "bright", "=", "", S_OK, "55"},
      {"up to end", "bright=55;contrast=40", "bright", "=", ";", S_OK, "55"},
      {"end absent", "bright=55 contrast=40", "bright", "=", ";", S_OK, "55"},
      {"end keeps blanks", "v= 5 ;", "v", "=", ";", S_OK, " 5 "},
      {"no word", "v=   ", "v", "=", "", E_FAIL, ""},
      {"start missing", "v 5", "v", "=", "", E_FAIL, ""},
      {"name missing", "x=5", "v", "=", "", E_FAIL, ""},
      {"empty start", "v5", "v", "", "", S_OK, "v5"},
  };
  for (const Case& c : cases) {
    char out[64] = {};
    EXPECT_EQ(fwb::older::ExtractValue(c.reply, c.key, c.start, c.end, out, sizeof out), c.hr) << c.name;
    if (c.hr == S_OK) {
      EXPECT_STREQ(out, c.value) << c.name;
    }
  }
}

TEST(FwbCgiText, OlderRequestBytes) {
  // The body is exactly Content-Length bytes; nothing follows it.
  EXPECT_EQ(fwb::older::BuildRequest("10.0.0.9", "set.cgi?bright=7", "Basic dTpw", true),
            "POST /set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 10.0.0.9\r\nContent-Length:8\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic dTpw\r\n\r\nbright=7");
  EXPECT_EQ(fwb::older::BuildRequest("h", "set.cgi", "Basic x", true),
            "POST /set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: h\r\nContent-Length:0\r\n"
            "Connection: Close\r\nCache-Control: no-cache\r\nAuthorization: Basic x\r\n\r\n");
  EXPECT_EQ(fwb::older::BuildRequest("h", "get.cgi?a=1", "Basic x", false),
            "GET /get.cgi?a=1 HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: h\r\nConnection: Close\r\n"
            "Cache-Control: no-cache\r\nAuthorization: Basic x\r\n\r\n");
}

TEST(FwbCgiText, IniImageRanges) {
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
  LONG v = 0;
  fwb::CgiTarget target;
  EXPECT_EQ(fwb::older::GetVideoProcAmp(doc, target, "model1", 4, &v), E_FAIL);
  EXPECT_EQ(fwb::older::SetVideoProcAmp(doc, target, "model1", 4, 1), E_FAIL);
}

}  // namespace
