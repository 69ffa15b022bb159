// The reply parsers of the settings-file drivers: tables of good, truncated, oversized and
// malformed inputs.
#include <gtest/gtest.h>

#include "ini_device/ini_cam_device.h"

namespace {

// The name is found first and the start text is searched only after it, so "=x Model" yields
// nothing. With an empty end text the value stops at white space: "Model=XNP-6320 Brand=Acme"
// gives "XNP-6320".
TEST(IniParsers, PropertyCut) {
  struct Case {
    const char* name;
    std::string reply;
    const char* key;
    const char* start;
    const char* end;
    // Without trim, a missing end text or an empty value gives nullopt. With trim, "VERSION="
    // gives an empty string, and "VERSION= A1 B" lacking its "\r" falls back to the first word,
    // "A1".
    bool trim;
    std::optional<std::string> value;
  } cases[] = {
      {"token", "Model=XNP-6320 Brand=Acme", "Model", "=", "", false, "XNP-6320"},
      {"empty name: the whole reply", "a=1\r\nb=2", "", "b=", "", false, "2"},
      {"end text", "<m>XNP</m>", "", "<m>", "</", false, "XNP"},
      {"end text missing", "<m>XNP", "", "<m>", "</", false, std::nullopt},
      {"start missing", "Model XNP", "Model", "=", "", false, std::nullopt},
      {"name missing", "Brand=Acme", "Model", "=", "", false, std::nullopt},
      {"start only before the name", "=x Model", "Model", "=", "", false, std::nullopt},
      {"nothing after the start", "Model=   \r\n", "Model", "=", "", false, std::nullopt},
      {"truncated", "Model=", "Model", "=", "", false, std::nullopt},
      {"white before the token", "Model= \tXC-5\r\n", "Model", "=", "", false, "XC-5"},
      {"oversized", "Model=" + std::string(100000, 'x'), "Model", "=", "", false, std::string(100000, 'x')},
      {"trimmed: white around the value", "VERSION= A1 B \r\n", "VERSION", "=", "\r", true, "A1 B"},
      {"trimmed: end missing gives the word", "VERSION= A1 B", "VERSION", "=", "\r", true, "A1"},
      {"trimmed: empty value", "VERSION=", "VERSION", "=", "", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ini::CutPropertyValue(c.reply, c.key, c.start, c.end, c.trim), c.value);
  }
}

// A URL needs the http scheme, in either case, and a host, which comes back in lower case. A port
// that is absent, not a number or too large, such as 99999, becomes 80 instead of failing the
// parse.
TEST(IniParsers, PresentationUrl) {
  struct Case {
    const char* url;
    std::optional<std::pair<std::string, int>> where;
  } cases[] = {
      {"http://10.0.0.5:8080/index.html", std::make_pair(std::string("10.0.0.5"), 8080)},
      {"http://10.0.0.5/index.html", std::make_pair(std::string("10.0.0.5"), 80)},
      {"HTTP://CAM.LOCAL", std::make_pair(std::string("cam.local"), 80)},
      {"http://10.0.0.5:abc/", std::make_pair(std::string("10.0.0.5"), 80)},
      {"http://10.0.0.5:99999/", std::make_pair(std::string("10.0.0.5"), 80)},
      {"http://", std::nullopt},
      {"http:///page", std::nullopt},
      {"10.0.0.5:8080", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ini::ParsePresentationUrl(c.url), c.where) << c.url;
  const auto longHost = ini::ParsePresentationUrl("http://" + std::string(300, 'a') + "/");
  // A host of 300 letters is cut to 63, not refused. The assertion ends the test before an empty
  // optional could be dereferenced.
  ASSERT_TRUE(longHost);
  EXPECT_EQ(longHost->first.size(), 63u);
}

TEST(IniParsers, StarDotReply) {
  struct Case {
    // Built with an explicit length in one row, since a zero byte would otherwise end the literal;
    // the model stops at that byte.
    std::string reply;
    std::optional<std::string> model;
  } cases[] = {
      {"StarDot/NetCamSC-IR 1.0", "NetCamSC"},
      {"stardot/NetCamSC-IR", "NetCamSC"},
      {"Other/NetCamSC-IR", std::nullopt},
      {"NetCamXL-2", "NetCamXL"},
      {"NetCam", "NetCam"},
      {"StarDot/-IR", std::nullopt},
      {"-x", std::nullopt},
      {"", std::nullopt},
      {" StarDot/NetCamSC", std::nullopt},
      {"Star/NetCamSC", std::nullopt},
      {std::string("Net\0Cam-1", 9), "Net"},
      {std::string(300, 'N'), std::string(255, 'N')},
  };
  // A maker before the slash must match in full, ignoring case; without a slash the reply is the
  // model alone. The model ends at the first dash and is cut to 255 characters.
  for (const Case& c : cases) EXPECT_EQ(ini::ParseStarDotReply(c.reply, "StarDot"), c.model) << c.reply;
}

}  // namespace
