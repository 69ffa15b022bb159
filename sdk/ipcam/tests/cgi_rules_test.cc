// The reply and query rules of the two CGI families: tag and line values, the built query, and
// the positional reads of the status text, each over good and bad replies.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cgi_command_set.h"

namespace {

// ParseTagValue answers 1 when the key is found, even with an empty value, -18 when it is not, and
// -17 when there is no room to write to. The key is matched anywhere in the reply, so "Name" is
// found inside "xName=a" and that value wins.
TEST(CgiRules, TagValues) {
  struct Case {
    const char* name;
    std::string reply, key;
    size_t width;
    int result;
    std::string value;
  } cases[] = {
      {"value up to the tag", "HTTP/1.1 200 OK\r\n\r\nName=Cam1<br>Ver=2<br>", "Name", 40, 1, "Cam1"},
      {"value to the end", "Version=V2.31", "Version", 40, 1, "V2.31"},
      {"missing key", "Name=Cam1<br>", "Model", 40, -18, ""},
      {"key without =", "Name", "Name", 40, -18, ""},
      {"empty value", "Name=<br>", "Name", 40, 1, ""},
      {"cut to the width", "Name=0123456789<br>", "Name", 5, 1, "0123"},
      {"first occurrence wins", "xName=a<br>Name=b<br>", "Name", 40, 1, "a"},
      {"zero width", "Name=a", "Name", 0, -17, ""},
      {"a key that holds its =", "Name=Cam1<br>Ver=2<br>", "Name=", 40, 1, "Cam1"},
      {"a key that holds its = at the end", "Name=", "Name=", 40, 1, ""},
  };
  for (const Case& c : cases) {
    // The old content shows what a failed read leaves behind: a missing key has to empty the
    // buffer, since the expected value is then "" and not "junk".
    char dst[64] = "junk";
    EXPECT_EQ(ParseTagValue(c.reply, c.key, dst, c.width), c.result) << c.name;
    // A width of 0 allows no write, not even a terminator, so the content is not compared.
    if (c.width) {
      EXPECT_EQ(std::string(dst), c.value) << c.name;
    }
  }
  EXPECT_EQ(ParseTagValue("Name=a", "Name", nullptr, 4), -17);
}

// The line rules differ from the tag rules in two ways a caller can notice: success is 0 instead
// of 1, and a missing key leaves the buffer as it was, hence "junk" as the expected value.
TEST(CgiRules, LineValues) {
  struct Case {
    const char* name;
    std::string reply, key;
    size_t width;
    int result;
    std::string value;
  } cases[] = {
      {"blank after = skipped", "HTTP/1.0 200 OK\r\nCameraName= Cam1\nIP= 10.0.0.2\n", "CameraName", 40, 0,
       "Cam1"},
      {"value to the end", "CameraName= Cam1", "CameraName", 40, 0, "Cam1"},
      {"missing key", "IP= 1\n", "CameraName", 40, -18, "junk"},
      {"= at the very end", "CameraName=", "CameraName", 40, 0, ""},
      {"cut to the width", "CameraName= abcdefgh\n", "CameraName", 4, 0, "abc"},
      {"a key that holds its =", "DVRtype = 2\n", "DVRtype = ", 40, 0, "2"},
      {"= only before the key", "a=b\nCameraName\n", "CameraName", 40, -18, "junk"},
  };
  for (const Case& c : cases) {
    char dst[64] = "junk";
    EXPECT_EQ(ParseLineValue(c.reply, c.key, dst, c.width), c.result) << c.name;
    EXPECT_EQ(std::string(dst), c.value) << c.name;
  }
}

TEST(CgiRules, Queries) {
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  struct Case {
    const char* name;
    Pairs pairs;
    // An empty query means that no pair had a value to send; no value at all means the query was
    // refused. One value with a line break refuses the whole query, because a line break would end
    // the HTTP request line early.
    std::optional<std::string> query;
  } cases[] = {
      {"empty values left out", {{"Proto=", ""}, {"Ipaddr=", "10.0.0.2"}}, "Ipaddr=10.0.0.2"},
      {"joined in order", {{"Name=", "a"}, {"Ver=", "b"}}, "Name=a&Ver=b"},
      {"every value percent-encoded", {{"Name=", "a b&c=d%"}}, "Name=a%20b%26c%3Dd%25"},
      {"nothing to send", {{"Name=", ""}}, ""},
      {"line feed refused", {{"Name=", "a\nGET /Reboot.cgi"}}, std::nullopt},
      {"carriage return refused", {{"Name=", "a\r"}}, std::nullopt},
      {"refused even when another value is fine", {{"A=", "x"}, {"B=", "\n"}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildQuery(c.pairs), c.query) << c.name;
}

TEST(CgiRules, StatusTextIsReadWithinTheReply) {
  const std::string status = "0123456789" + std::string(72, 'x');
  struct Case {
    const char* name;
    std::string reply;
    int result;
    std::string text;
  } cases[] = {
      {"whole text", std::string("Expires") + std::string(30, '-') + status + "tail", 0, status},
      {"reply ends inside the text", std::string("Expires") + std::string(30, '-') + "0123", 0, "0123"},
      {"reply ends before the text", std::string("Expires") + std::string(29, '-'), -1, ""},
      {"no Expires", std::string(200, 'a'), -1, ""},
  };
  for (const Case& c : cases) {
    // The buffer is exactly as long as the full text, so a full text leaves no room for a
    // terminator and strnlen has to bound the read. The buffer is also not preset, so the failing
    // cases pass only if the reader empties it.
    char text[82];
    EXPECT_EQ(StatusTextOf(c.reply, text), c.result) << c.name;
    EXPECT_EQ(std::string(text, strnlen(text, sizeof text)), c.text) << c.name;
  }
  // These 294 characters fill positions 0 to 293, one short of the flag.
  std::string flag(294, 'x');
  EXPECT_EQ(StatusFlagOf(flag), '0');  // position 294 is past the end
  flag += '1';
  EXPECT_EQ(StatusFlagOf(flag), '1');
  flag[294] = '2';
  // Any character but '1' is meant to read as '0'; '2' stands for the others here.
  EXPECT_EQ(StatusFlagOf(flag), '0');
}

}  // namespace
