// The readers of what MOBOTIX cameras send: the configuration word and its model text, the
// settings replies, the push's part heads and the audio cut of MxPEG pictures, with bad inputs.
#include "mobotix_replies.h"

#include <gtest/gtest.h>

#include <string>

#include "stream_readers/mobotix_part.h"

namespace {

// The span points into the string without copying it, so the string must outlive the span; the
// tables below keep theirs in a local array.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Passes each reply through ConfigWordOf and, where a word comes out, on through ModelTextOf, so
// the table covers the search limits and the row order together.
TEST(MobotixConfig, WordAndModelTable) {
  // Two marker bytes and 18 dots make exactly 20, so text appended to this starts at the first
  // byte that is read. In the case with "CFL=" too early, the key sits at byte 2 and reading
  // begins among the dots.
  const std::string jpeg = std::string("\xff\xd8", 2) + std::string(18, '.');
  struct Case {
    const char* name;
    std::string reply;
    const char* model;  // nullptr: no word
  } cases[] = {
      {"M12", "HTTP/1.1 200 OK\r\n\r\n" + jpeg + "x CFL=M12 y", "MOBOTIX - DualNight M12"},
      {"M12 before D22", jpeg + "CFL=D22-M12", "MOBOTIX - DualNight M12"},
      {"M22", jpeg + "CFL=M22M-Sec", "MOBOTIX - Allround M22/MonoDome D22"},
      {"D22", jpeg + "CFL=D22", "MOBOTIX - Allround M22/MonoDome D22"},
      {"D12", jpeg + "CFL=D12D", "MOBOTIX - DualDome D12"},
      {"Q22", jpeg + "CFL=Q22M", "MOBOTIX - Hemispheric Q22"},
      {"other", jpeg + "CFL=T24\n", "MOBOTIX - T24"},
      {"oversized word", jpeg + "CFL=" + std::string(500, 'W'), nullptr},
      {"no word", jpeg + "CFL= x", nullptr},
      {"no CFL", jpeg + "nothing", nullptr},
      {"CFL before 20 bytes", std::string("\xff\xd8", 2) + "CFL=M12" + std::string(20, '.'), nullptr},
      {"CFL after a NUL", jpeg + std::string(1, '\0') + "CFL=M12", nullptr},
      {"no JPEG start", "CFL=M12" + std::string(30, '.'), nullptr},
      {"empty", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto word = mobotix::ConfigWordOf(Bytes(c.reply));
    // Here the null model does not mean that no word is expected: 500 characters are cut to 127,
    // and the model text made from them to at most 63. Without the continue, the check below would
    // fail on this row.
    if (std::string(c.name) == "oversized word") {
      ASSERT_TRUE(word.has_value());
      EXPECT_EQ(word->size(), 127u);
      EXPECT_LE(mobotix::ModelTextOf(*word).size(), 63u);
      continue;
    }
    ASSERT_EQ(word.has_value(), c.model != nullptr);
    if (word) {
      EXPECT_EQ(mobotix::ModelTextOf(*word), c.model);
    }
  }
}

// The fallback 99 is none of the expected values, so a missing setting cannot pass for a real one.
// This matters most for framerate100=0, where zero is a value that was read and not an absence.
TEST(MobotixSettings, KeysAndSize) {
  EXPECT_EQ(mobotix::SettingOf("brightness=3\ncolor=-2\n", "brightness").value_or(99), 3);
  EXPECT_EQ(mobotix::SettingOf("brightness=3\ncolor=-2\n", "color").value_or(99), -2);
  EXPECT_FALSE(mobotix::SettingOf("brightness 3", "brightness").has_value());
  EXPECT_FALSE(mobotix::SettingOf("color=", "color").has_value());
  // Even after SettingOf cuts the value to 16 characters it is too large for an int, and the
  // result is nullopt, not a clamped number.
  EXPECT_FALSE(mobotix::SettingOf("color=99999999999999999", "color").has_value());
  EXPECT_EQ(mobotix::SettingOf("framerate100=0", "framerate100").value_or(99), 0);
  const auto size = mobotix::SizeSettingOf("size=640x480\n");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 640);
  EXPECT_EQ(size->height, 480);
  EXPECT_FALSE(mobotix::SizeSettingOf("size=640").has_value());
  EXPECT_FALSE(mobotix::SizeSettingOf("size=x480").has_value());
  EXPECT_FALSE(mobotix::SizeSettingOf("nothing").has_value());
}

TEST(MobotixPart, HeadTable) {
  using State = stream_readers::MobotixPartHead::State;
  // The boundary is 25 characters long. After 100 dots it ends at byte 125, inside the 128 that
  // are searched; after 110 dots it would end at 135 and is not found.
  const std::string b = "--MOBOTIX_Fast_Serverpush";
  struct Case {
    const char* name;
    std::string data;
    State state;
    int64_t length;
  } cases[] = {
      {"upper-case marker", b + "\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\n\r\n\xff",
       State::kDone, 5000},
      {"lower-case marker", "\r\n" + b + "\r\nContent-length: 201\r\n", State::kDone, 201},
      {"boundary late in the scan", std::string(100, '.') + b + "\r\nContent-Length: 300\r\n", State::kDone,
       300},
      {"no boundary in 128 bytes", std::string(110, '.') + b + "\r\nContent-Length: 300\r\n",
       State::kNoBoundary, 0},
      {"boundary cut", b.substr(0, 10), State::kNeedMore, 0},
      {"length line cut", b + "\r\nContent-Length: 30", State::kNeedMore, 0},
      {"marker beyond 64 bytes", b + std::string(60, '.') + "Content-Length: 300\r\n", State::kDone, 0},
      {"no CR LF within 16 bytes", b + "Content-Length: 300000000000000000000\r\n", State::kDone, 0},
      {"not a number", b + "Content-Length: abc\r\n", State::kDone, 0},
      {"empty", "", State::kNeedMore, 0},
  };
  // Two outcomes need telling apart: kNeedMore for input that stops too early, and kDone with
  // length 0 for a head that is finished but gave no usable length.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto head = stream_readers::ParseMobotixPartHead(Bytes(c.data));
    EXPECT_EQ(head.state, c.state);
    EXPECT_EQ(head.length, c.length);
    // The end offset is checked just for a finished head, where it must not lie past the bytes
    // that were given.
    if (head.state == State::kDone) {
      EXPECT_LE(head.end, c.data.size());
    }
  }
}

// The audio segment's header is 16 bytes, FF ED and 14 more. With audio on, 16 + 320 bytes leave
// the picture and 320 count as audio; with audio off all 336 stay. A segment of exactly 16 bytes
// is still cut off but yields no audio, and one of 15 is left in place.
TEST(MobotixAudio, CutTable) {
  const std::string picture = std::string("\xff\xd8\xff\xc0", 4) + std::string(100, 'p');
  const std::string header(14, '\x01');
  struct Case {
    const char* name;
    std::string data;
    bool audioOn;
    size_t pictureLength, audioLength;
  } cases[] = {
      {"audio", picture + "\xff\xed" + header + std::string(320, 'a'), true, picture.size(), 320},
      {"audio off", picture + "\xff\xed" + header + std::string(320, 'a'), false, picture.size() + 336, 0},
      {"segment of 15 bytes", picture + "\xff\xed" + std::string(13, '\x01'), true, picture.size() + 15, 0},
      {"segment of 16 bytes", picture + "\xff\xed" + header, true, picture.size(), 0},
      {"no segment", picture, true, picture.size(), 0},
      {"marker at the first byte only", std::string("\xff\xed", 2) + std::string(40, 'x'), true, 42, 0},
      {"tiny", "\xff", true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cut = stream_readers::CutMobotixPicture(Bytes(c.data), c.audioOn);
    EXPECT_EQ(cut.pictureLength, c.pictureLength);
    EXPECT_EQ(cut.audioLength, c.audioLength);
    // The offset is looked at only when there is audio, which must then run to the last byte of
    // the data.
    if (cut.audioLength) {
      EXPECT_EQ(cut.audioOffset + cut.audioLength, c.data.size());
    }
  }
}

}  // namespace
