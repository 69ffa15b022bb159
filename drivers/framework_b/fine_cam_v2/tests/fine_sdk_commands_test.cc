// fine_cam_v2's SDK commands: every action's code in both control modes, the device-control
// values, the dome mapping of the protocol record, the protocol library's name and the wave header.
#include <gtest/gtest.h>

#include <cstring>

#include "fine_sdk_commands.h"

namespace {

using fine::SdkCommand;

// Each row is an action, its stop flag and the control mode, then the expected command. Action 1
// shows the difference: mode 1 starts with code 3 and stops with 9, mode 0 starts with 5 and stops
// with 6. The row with mode 2 covers the rule that any mode other than 1 takes the protocol
// library's codes.
TEST(FineCommands, EveryActionInBothModes) {
  struct Case {
    int action;
    bool stop;
    int mode;
    int code, value, preset;  // code 0: nothing
  } cases[] = {
      {1, false, 1, 3, 30, 0},  {1, true, 1, 9, 30, 0},   {1, false, 0, 5, 30, 0},  {1, true, 0, 6, 30, 0},
      {2, false, 1, 4, 30, 0},  {2, false, 0, 7, 30, 0},  {2, true, 0, 8, 30, 0},   {3, false, 1, 1, 40, 0},
      {3, false, 0, 1, 40, 0},  {3, true, 0, 2, 40, 0},   {4, false, 1, 2, 40, 0},  {4, false, 2, 3, 40, 0},
      {5, false, 1, 10, 40, 0}, {5, false, 0, 31, 40, 0}, {6, true, 0, 34, 40, 0},  {7, false, 1, 28, 0, 3},
      {7, false, 0, 63, 0, 3},  {7, true, 1, 0, 0, 0},    {8, false, 1, 25, 0, 3},  {8, false, 0, 62, 0, 3},
      {9, false, 1, 13, 50, 0}, {9, true, 0, 38, 50, 0},  {10, false, 0, 35, 50, 0}, {12, false, 1, 17, 50, 0},
      {13, true, 0, 42, 50, 0}, {11, false, 1, 0, 0, 0},  {14, false, 0, 0, 0, 0},  {17, false, 1, 0, 0, 0},
      {19, false, 1, 0, 0, 0},  {20, false, 0, 0, 0, 0},  {99, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The arguments differ so that a result shows its source: 30 is the pan speed, 40 the tilt
    // speed, and preset 3 is parameter 2 plus preset start 1. The 50 in other rows comes from
    // neither speed.
    const auto got = fine::BuildSdkCommand(c.action, c.stop, c.mode, 30, 40, 2, 1);
    const std::string label = std::to_string(c.action) + (c.stop ? " stop" : "") + " mode " + std::to_string(c.mode);
    // A row with code 0 expects no command at all, not a command whose code is 0.
    ASSERT_EQ(got.has_value(), c.code != 0) << label;
    if (!got) continue;
    EXPECT_EQ(got->code, c.code) << label;
    EXPECT_EQ(got->value, c.value) << label;
    EXPECT_EQ(got->preset, c.preset) << label;
  }
}

// Codes 1 and 2 carry the speed in the second value, 3 and 4 in the first. The preset codes 25 and
// 28 put the preset first, and the rows for 9 and 13 expect the value in both places.
TEST(FineCommands, DeviceControlValues) {
  struct Case {
    SdkCommand c;
    int first, second;
  } cases[] = {
      {{1, 40, 0}, 0, 40}, {{2, 40, 0}, 0, 40}, {{3, 30, 0}, 30, 0}, {{4, 30, 0}, 30, 0},
      {{25, 0, 3}, 3, 0},  {{28, 0, 7}, 7, 0},  {{9, 30, 0}, 30, 30}, {{13, 50, 0}, 50, 50},
  };
  for (const Case& c : cases) {
    const auto v = fine::DeviceControlValues(c.c);
    EXPECT_EQ(v.first, c.first) << c.c.code;
    EXPECT_EQ(v.second, c.second) << c.c.code;
  }
}

// The sign gives the direction: for a dome, code 5 at speed 20 is pan -20, code 7 is pan 20, and
// the diagonal 9 is pan -20 with tilt 20. Codes 8 and 16 become the stop 61 with no speeds. Code
// 31 lies outside 1 to 16 and passes unchanged. The prefix is matched with its case, so "dome" is
// no dome, and "DOM" is too short. Code 25 leaves the record's preset at 0, since only 62 and 63
// carry one.
TEST(FineCommands, TheDomeMappingAndThePresets) {
  struct Case {
    const char* type;
    SdkCommand c;
    int code, pan, tilt, preset;
  } cases[] = {
      {"DOME_X", {1, 20, 0}, 60, 0, 20, 0},   {"DOME_X", {3, 20, 0}, 60, 0, -20, 0},
      {"DOME_X", {5, 20, 0}, 60, -20, 0, 0},  {"DOME_X", {7, 20, 0}, 60, 20, 0, 0},
      {"DOME_X", {9, 20, 0}, 60, -20, 20, 0}, {"DOME_X", {11, 20, 0}, 60, 20, 20, 0},
      {"DOME_X", {13, 20, 0}, 60, -20, -20, 0}, {"DOME_X", {15, 20, 0}, 60, 20, -20, 0},
      {"DOME_X", {8, 20, 0}, 61, 0, 0, 0},    {"DOME_X", {16, 20, 0}, 61, 0, 0, 0},
      {"DOME_X", {31, 20, 0}, 31, 0, 0, 0},   {"DOME_X", {62, 0, 4}, 62, 0, 0, 4},
      {"dome", {7, 20, 0}, 7, 0, 0, 0},       {"SPEED-D", {7, 20, 0}, 7, 0, 0, 0},
      {"SPEED-D", {63, 0, 9}, 63, 0, 0, 9},   {"SPEED-D", {25, 0, 9}, 25, 0, 0, 0},
      {"DOM", {7, 20, 0}, 7, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto in = fine::ProtocolCommand(c.type, 5, c.c);
    const std::string label = std::string(c.type) + " " + std::to_string(c.c.code);
    EXPECT_EQ(in.code, c.code) << label;
    EXPECT_EQ(in.record.address, 5) << label;
    EXPECT_EQ(in.record.pan, c.pan) << label;
    EXPECT_EQ(in.record.tilt, c.tilt) << label;
    EXPECT_EQ(in.record.preset, c.preset) << label;
    // The length starts at 0 because the protocol library's GetControlCode is what fills it.
    EXPECT_EQ(in.record.length, 0) << label;
  }
}

TEST(FineCommands, ProtocolLibraryNames) {
  for (const char* ok : {"DOME_X", "SPEED-D", "a", "Pelco_D-2"}) EXPECT_TRUE(fine::IsProtocolLibraryName(ok)) << ok;
  // The bad names cover the empty text, path characters, a dot, a space and a length of 64, one
  // above the limit. The last is built with an explicit length of 3, so the zero byte stays inside
  // the text instead of ending it.
  for (std::string bad : {std::string(""), std::string("../x"), std::string("a/b"), std::string("x.so"),
                          std::string("a b"), std::string(64, 'a'), std::string("DOME\\X"), std::string("A\0B", 3)})
    EXPECT_FALSE(fine::IsProtocolLibraryName(bad)) << bad;
  // The longest name still accepted.
  EXPECT_TRUE(fine::IsProtocolLibraryName(std::string(63, 'a')));
}

TEST(FineCommands, TheWaveHeaderBytes) {
  const auto h = fine::TalkWaveHeader();
  // The numbers are little-endian: 0x40 0x1f is 8000 samples and 0x80 0x3e is 16000 bytes a
  // second, at 2 bytes a sample. The length of a live talk is unknown, so the sizes are near the
  // 31-bit maximum: 0x7fffffff for the RIFF chunk and 0x7fffffdb for the data, 36 less for the
  // header bytes between them.
  const uint8_t expected[44] = {'R', 'I', 'F', 'F', 0xff, 0xff, 0xff, 0x7f, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                18,  0,   0,   0,   1,    0,    1,    0,    0x40, 0x1f, 0, 0, 0x80, 0x3e, 0, 0,
                                2,   0,   16,  0,   'd',  'a',  't',  'a',  0xdb, 0xff, 0xff, 0x7f};
  EXPECT_EQ(std::memcmp(h.data(), expected, sizeof expected), 0);
}

}  // namespace
