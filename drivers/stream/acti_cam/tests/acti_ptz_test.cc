// The pure side of ACTi's serial PTZ: baud codes and the settings byte, protocol file names that
// could leave their folder, the two blocks, and the calls of each worker message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "acti_ptz.h"

namespace acti {
namespace {

// The top byte is widened to unsigned before the shift, so a value of 0x80 or more does not land
// in the sign bit of an int.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// Covers the nine accepted rates in code order, then a rate between two accepted ones, zero and a
// negative, which must give no code. Parity 7 stands for a selection outside the known ones and
// gets the same byte as 0. Section numbers are probed just past both ends, at 6 and -1.
TEST(ActiPtz, SerialSettings) {
  struct Case {
    int baud;
    std::optional<uint8_t> code;
  } cases[] = {{1200, 0}, {2400, 1}, {4800, 2}, {9600, 3}, {19200, 4}, {38400, 5}, {57600, 6}, {115200, 7},
               {230400, 8}, {14400, std::nullopt}, {0, std::nullopt}, {-9600, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(BaudCode(c.baud), c.code) << c.baud;
  EXPECT_EQ(SerialSettings(1), 0x18);
  EXPECT_EQ(SerialSettings(2), 0x08);
  EXPECT_EQ(SerialSettings(0), 0x00);
  EXPECT_EQ(SerialSettings(7), 0x00);
  EXPECT_STREQ(ProtocolSection(0), "Reserved");
  EXPECT_STREQ(ProtocolSection(1), "PelcoD");
  EXPECT_STREQ(ProtocolSection(5), "Vtrec");
  EXPECT_EQ(ProtocolSection(6), nullptr);
  EXPECT_EQ(ProtocolSection(-1), nullptr);
}

// The refusal goes by characters, not by where the path would lead: "x..y" is refused for its two
// dots, while a single leading dot is kept.
TEST(ActiPtz, ProtocolFileNamesStayInTheirFolder) {
  struct Case {
    const char* name;
    const char* kept;
  } cases[] = {{"PelcoD.ptz", "PelcoD.ptz"}, {"../x", ""}, {"a/b", ""}, {"a\\b", ""}, {"..", ""},
               {"x..y", ""}, {"", ""}, {".hidden", ".hidden"}};
  for (const Case& c : cases) EXPECT_EQ(SafeProtocolFileName(c.name), c.kept) << c.name;
}

TEST(ActiPtz, Blocks) {
  Ports ports;
  // Two ports are named and the rest left empty, so the table below shows camera values and
  // defaults side by side.
  ports.video = 7002;
  ports.search2 = 7006;
  const std::string longUser(100, 'u');
  const MediaConfig m = BuildMediaConfig({"127.0.0.1", 8080, longUser, "pw"}, ports);
  EXPECT_EQ(Le32(m.data()), 5u);
  EXPECT_EQ(m[4], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(m.data() + 8), "127.0.0.1");
  // The user field runs from 296 to 360, 64 bytes, so 100 characters are cut to 63 and a zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data() + 296)), std::string(63, 'u'));  // cut, terminated
  EXPECT_STREQ(reinterpret_cast<const char*>(m.data() + 360), "pw");
  // In order: registration, video, control, a fixed 5000, the two search ports, HTTP, and a fixed
  // 7070.
  const uint32_t expected[] = {6000, 7002, 6001, 5000, 6005, 7006, 8080, 7070};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(Le32(m.data() + 424 + 4 * i), expected[i]) << i;

  const ProtocolBlock p = BuildProtocolBlock("/opt/x/ACTiPTZ-Protocol/PelcoD.ptz", 9);
  EXPECT_EQ(Le32(p.data()), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(p.data() + 68), "/opt/x/ACTiPTZ-Protocol/PelcoD.ptz");
  EXPECT_EQ(Le32(p.data() + 580), 9u);
  const ProtocolBlock cut = BuildProtocolBlock(std::string(1000, 'p'), 1);
  // The path field runs from 68 to 579. A path of 1000 characters must end in a zero there and
  // leave the address at 580 intact.
  EXPECT_EQ(cut[579], 0);
  EXPECT_EQ(Le32(cut.data() + 580), 1u);
}

TEST(ActiPtz, CallsOfEachMessage) {
  struct Case {
    unsigned message;
    std::string start, stop;
  } cases[] = {
      {kTiltUp, "KPTZMove(4,0)", "wait(30);KPTZMove(0,8);KPTZMove(0,0);KPTZMove(0,2)"},
      {kTiltDown, "KPTZMove(4,1)", "wait(30);KPTZMove(0,8);KPTZMove(0,0);KPTZMove(0,2)"},
      {kPanLeft, "KPTZMove(3,2)", "wait(30);KPTZMove(0,8);KPTZMove(0,0);KPTZMove(0,2)"},
      {kPanRight, "KPTZMove(3,3)", "wait(30);KPTZMove(0,8);KPTZMove(0,0);KPTZMove(0,2)"},
      {kZoomIn, "KPTZZoom(1,0)", "wait(30);KPTZZoom(0,2)"},
      {kZoomOut, "KPTZZoom(1,1)", "wait(30);KPTZZoom(0,2)"},
      {kFocusNear, "KPTZFocus(0)", "wait(200);KPTZFocus(2)"},
      {kFocusFar, "KPTZFocus(1)", "wait(200);KPTZFocus(2)"},
      {kSetPreset, "KPTZPreset(6,0)", ""},
      {kGotoPreset, "KPTZPreset(6,1)", ""},
      {kIrisOpen, "KPTZIris(1,0)", "wait(200);KPTZIris(0,2)"},
      {kIrisClose, "KPTZIris(1,1)", "wait(200);KPTZIris(0,2)"},
      {kIrisStop, "KPTZIris(1,3)", "wait(200);KPTZIris(0,2)"},
      {14, "", ""},
      {0, "", ""},
  };
  for (const Case& c : cases) {
    // Pan speed 3, tilt speed 4 and value 6 differ, so a mixed-up argument shows in the text.
    EXPECT_EQ(FormatCalls(StartCalls(c.message, 3, 4, 6)), c.start) << c.message;
    EXPECT_EQ(FormatCalls(StopCalls(c.message)), c.stop) << c.message;
    const auto back = ParseCalls(c.start);
    // Messages 0 and 14 have an empty start text, which must parse as an empty list and not as a
    // malformed one.
    ASSERT_TRUE(back) << c.start;
    EXPECT_EQ(FormatCalls(*back), c.start);
  }
  // The worker's own clamp of speeds set past the host range.
  EXPECT_EQ(FormatCalls(StartCalls(kPanLeft, -1, 0, 0)), "KPTZMove(1,2)");
  // Speed 9 becomes 5, the upper end, as -1 became 1 above.
  EXPECT_EQ(FormatCalls(StartCalls(kTiltUp, 0, 9, 0)), "KPTZMove(5,0)");
  // Rejected are a wrong number of values, a missing parenthesis, an unknown name, letters for
  // numbers, and a separator with no call beside it.
  for (const char* bad : {"KPTZMove(1)", "KPTZMove(1,2", "Other(1,2)", "KPTZFocus(1,2)", "KPTZMove(a,b)", ";", "wait(30);"})
    EXPECT_FALSE(ParseCalls(bad)) << bad;
}

}  // namespace
}  // namespace acti
