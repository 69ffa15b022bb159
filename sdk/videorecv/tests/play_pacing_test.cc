// The play threads' pacing of remote frames and of sound blocks, and the statistics line.
#include <gtest/gtest.h>

#include <array>

#include "play_pacing.h"

namespace videorecv {
namespace {

// Each step's wait is the gap to the previous stamp less the render time, with render counted as
// at least 15, floored at 0 and capped at 500. The late-frame case also shows that an earlier
// stamp becomes the new base: after 100.040 and then 100.000, the next 100.040 waits 40 - 15 = 25.
TEST(FramePacer, Table) {
  struct Step {
    uint32_t seconds, micro, render;
    uint32_t want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"first frame never waits", {{100, 0, 0, 0}}},
      {"40 ms apart, render 5 counts as 15", {{100, 0, 0, 0}, {100, 40000, 5, 25}}},
      {"40 ms apart, render 30", {{100, 0, 0, 0}, {100, 40000, 30, 10}}},
      {"100 ms apart", {{7, 900000, 0, 0}, {8, 0, 0, 85}}},
      {"never more than 500", {{100, 0, 0, 0}, {105, 0, 0, 500}}},
      {"a late frame does not wait", {{100, 40000, 0, 0}, {100, 0, 0, 0}, {100, 40000, 15, 25}}},
      {"render longer than the gap", {{100, 0, 0, 0}, {100, 20000, 40, 0}}},
      // 4,294,967 s is where seconds x 1000 wraps 32 bits: the gap is still 40 ms.
      {"stamps that wrap", {{4294967, 280000, 0, 0}, {4294967, 320000, 15, 25}}},
  };
  for (const Case& c : cases) {
    // The pacer remembers the previous stamp, so each case needs a fresh one.
    FramePacer pacer;
    for (const Step& s : c.steps) EXPECT_EQ(pacer.Next(s.seconds, s.micro, s.render), s.want) << c.name;
  }
}

// Audio waits the whole gap, with no render time taken off, up to 1000. In the wrapping case the
// millisecond stamps are 4,294,967,280 and, past 2^32, 84; their unsigned difference is still 100.
TEST(AudioPacer, Table) {
  struct Case {
    const char* name;
    std::vector<std::array<uint32_t, 3>> steps;  // seconds, microseconds, wait wanted
  };
  const Case cases[] = {
      {"first block never waits", {{100, 0, 0}}},
      {"100 ms apart", {{100, 0, 0}, {100, 100000, 100}, {100, 200000, 100}}},
      {"earlier stamp plays at once", {{100, 500000, 0}, {100, 0, 0}, {100, 100000, 100}}},
      {"a 5 s gap waits 1 s", {{100, 0, 0}, {105, 0, 1000}}},
      {"stamps that wrap", {{4294967, 280000, 0}, {4294967, 380000, 100}}},
  };
  for (const Case& c : cases) {
    AudioPacer pacer;
    for (const auto& s : c.steps) EXPECT_EQ(pacer.Next(s[0], s[1]), s[2]) << c.name;
  }
}

TEST(StatisticsText, Table) {
  struct Case {
    uint32_t w, h, frames;
    uint64_t bytes;
    const char* want;
  };
  // Widths 1248 and 336 are reported as 1280 and 352, while the others pass unchanged. The rate is
  // bytes x 8 / 1000, so 12345 bytes give 98.76, and a single byte's 0.008 rounds up to 0.01.
  for (const Case c : {Case{1248, 960, 25, 100000, "1280x960, 25 fps, 800.00 kbps"},
                       Case{336, 240, 30, 12345, "352x240, 30 fps, 98.76 kbps"},
                       Case{704, 576, 0, 0, "704x576, 0 fps, 0.00 kbps"},
                       Case{1280, 1024, 1, 1, "1280x1024, 1 fps, 0.01 kbps"}}) {
    EXPECT_EQ(StatisticsText(c.w, c.h, c.frames, c.bytes), c.want);
  }
}

TEST(StatisticsWindow, OneLineASecondAndTheEndingFrameStartsTheNext) {
  StatisticsWindow window(5000);
  for (uint32_t i = 0; i < 25; ++i) EXPECT_FALSE(window.Add(5000 + i * 40, 1000, 352, 288)) << i;
  // The frame at 6000 closes the window without being counted in it: 25 frames of 1000 bytes make
  // 200.00 kbps. Its own 500 bytes go into the next line, with the 500 from 6999.
  const auto line = window.Add(6000, 500, 352, 288);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "352x288, 25 fps, 200.00 kbps");
  EXPECT_FALSE(window.Add(6999, 500, 352, 288));
  const auto next = window.Add(7000, 100, 352, 288);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "352x288, 2 fps, 8.00 kbps");
  // A long pause: the window moves on by one second a line, as the play thread does.
  const auto late = window.Add(20000, 100, 352, 288);
  ASSERT_TRUE(late);
  // Only the 100 bytes carried over from 7000 are counted, as one second's worth and not averaged
  // over the 13 second pause.
  EXPECT_EQ(*late, "352x288, 1 fps, 0.80 kbps");
}

}  // namespace
}  // namespace videorecv
