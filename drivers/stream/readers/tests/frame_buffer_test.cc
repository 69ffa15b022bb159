// The capped frame buffer: grows to exactly a frame's length, refuses negative lengths and those
// above the cap before anything is allocated.
#include <gtest/gtest.h>

#include "stream_readers/frame_buffer.h"

namespace {

using stream_readers::CFrameBuffer;
using stream_readers::kFrameCap;

TEST(FrameBuffer, GrowsToExactlyTheLargestFrame) {
  CFrameBuffer b;
  EXPECT_FALSE(b.Allocated());
  ASSERT_TRUE(b.Reserve(115200));
  EXPECT_EQ(b.Capacity(), 115200u);
  const uint8_t* first = b.Data();
  ASSERT_TRUE(b.Fit(1000));
  EXPECT_EQ(b.Data(), first) << "a smaller frame reuses the buffer";
  ASSERT_TRUE(b.Fit(200000));
  EXPECT_EQ(b.Capacity(), 200000u);
  ASSERT_TRUE(b.Fit(kFrameCap));
  EXPECT_EQ(b.Capacity(), static_cast<size_t>(kFrameCap));
}

TEST(FrameBuffer, RefusesLengthsOutsideTheCapAndKeepsTheBuffer) {
  CFrameBuffer b;
  ASSERT_TRUE(b.Reserve(4096));
  for (int64_t bad : {int64_t{-1}, int64_t{-5}, int64_t{INT32_MIN}, kFrameCap + 1, int64_t{INT32_MAX}}) {
    EXPECT_FALSE(b.Fit(bad)) << bad;
    EXPECT_EQ(b.Capacity(), 4096u) << bad;
  }
  CFrameBuffer empty;
  EXPECT_TRUE(empty.Fit(0));
  EXPECT_TRUE(empty.Allocated());
}

}  // namespace
