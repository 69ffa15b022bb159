// The talk-back ring between capture and sender, the capture's sample conversion, and the file
// sender's pacing rule.
#include <gtest/gtest.h>

#include <vector>

#include "file_sender.h"
#include "talk_sender.h"

using namespace videorecv;

namespace {

// An 8-bit sample is unsigned with 128 as its zero, so the conversion subtracts 128 and writes the
// result as the high byte of a low-byte-first 16-bit sample: 255 gives 0x7F, 127 gives -1, stored
// as 0xFF. The low byte is 0.
TEST(CaptureConversion, SignedEightBitValueInTheHighByte) {
  struct Case {
    uint8_t sample8;
    uint8_t low, high;
  };
  const Case cases[] = {{128, 0, 0}, {0, 0, 0x80}, {255, 0, 0x7F}, {129, 0, 1}, {127, 0, 0xFF}};
  for (const Case& c : cases) {
    // The 0xEE filling makes a byte the conversion fails to write show up as a mismatch.
    uint8_t out[2] = {0xEE, 0xEE};
    ConvertCaptureBlock(std::span<const uint8_t>(&c.sample8, 1), out);
    EXPECT_EQ(out[0], c.low) << int{c.sample8};
    EXPECT_EQ(out[1], c.high) << int{c.sample8};
  }
  // A silent microphone block becomes 800 zero bytes.
  std::vector<uint8_t> silent(kCaptureSamples, 128);
  std::vector<uint8_t> out(kCaptureBlockBytes, 0xEE);
  ConvertCaptureBlock(silent, out.data());
  EXPECT_EQ(out, std::vector<uint8_t>(kCaptureBlockBytes, 0));

  // 16-bit input keeps what an 8-bit input would have recorded: the high byte.
  const int16_t samples[] = {0x1234, -1, -32768, 32767, 0x00FF};
  uint8_t out16[10];
  ConvertCaptureBlock16(samples, out16);
  EXPECT_EQ(std::vector<uint8_t>(out16, out16 + 10),
            (std::vector<uint8_t>{0, 0x12, 0, 0xFF, 0, 0x80, 0, 0x7F, 0, 0x00}));
}

TEST(TalkRing, FullRingDropsBlocksSignalsEachAndDrainsWhole) {
  TalkRing ring;
  std::vector<uint8_t> block(kCaptureBlockBytes);
  for (size_t i = 0; i < kTalkRingSlots; ++i) {
    // Byte 0 carries the slot number, so reading slot 0 after the failed Put shows that the
    // dropped 0xAA block did not overwrite it.
    block[0] = static_cast<uint8_t>(i);
    ASSERT_TRUE(ring.Put(block)) << i;
    EXPECT_TRUE(ring.Wake().Wait(0));
  }
  EXPECT_EQ(ring.WritePosition(), 0u) << "back at the slot the sender reads next";
  block[0] = 0xAA;
  EXPECT_FALSE(ring.Put(block)) << "dropped while the slot is the sender's";
  EXPECT_TRUE(ring.Wake().Wait(0)) << "the sender is still woken";
  EXPECT_EQ(ring.FilledFrom(0), kTalkRingSlots) << "a full ring is taken whole";
  EXPECT_EQ(ring.At(0).data[0], 0);
  EXPECT_EQ(ring.At(0).length, kCaptureBlockBytes);

  ring.Release(0);
  EXPECT_EQ(ring.FilledFrom(1), kTalkRingSlots - 1);
  // The write position still stood at slot 0, so the block goes there and the position moves on to
  // 1.
  EXPECT_TRUE(ring.Put(block));
  EXPECT_EQ(ring.At(0).data[0], 0xAA);
  EXPECT_EQ(ring.FilledFrom(5), kTalkRingSlots) << "slots 5..29 and 0..4 are filled";
  ring.ClearAll();
  EXPECT_EQ(ring.FilledFrom(0), 0u);

  std::vector<uint8_t> big(kTalkSlotDataMax + 10, 1);
  // ClearAll empties the slots but leaves the write position, which is why this block is looked up
  // in slot 1.
  EXPECT_TRUE(ring.Put(big));
  EXPECT_EQ(ring.At(1).length, kTalkSlotDataMax) << "a slot holds at most 3,072 bytes";
}

// Elapsed ticks are compared with the stamp difference, both across the 32-bit wrap: 0x54 -
// 0xFFFFFFF0 is 100 ticks, just enough for 100, while stamps 0xFFFFFFF0 to 0x10 ask for 32 and 10
// have passed. A stamp that goes back, 1000 to 10, is due at once.
TEST(FramePace, DueOnceTheStampsDifferenceHasPassed) {
  struct Case {
    const char* name;
    bool used;
    uint32_t lastStamp, lastTick, stamp, now;
    bool due;
  };
  const Case cases[] = {
      {"first frame of a pair", false, 0, 0, 900000, 5, true},
      {"not yet", true, 1000, 50000, 1100, 50099, false},
      {"exactly due", true, 1000, 50000, 1100, 50100, true},
      {"late", true, 1000, 50000, 1100, 60000, true},
      {"same stamp", true, 1000, 50000, 1000, 50000, true},
      {"stamp before the last one", true, 1000, 50000, 10, 50000, true},
      {"tick wraps", true, 1000, 0xFFFFFFF0u, 1100, 0x54, true},
      {"stamp wraps", true, 0xFFFFFFF0u, 50000, 0x10, 50010, false},
  };
  for (const Case& c : cases) {
    FramePace p;
    if (c.used) p.Sent(c.lastStamp, c.lastTick);
    EXPECT_EQ(p.Due(c.stamp, c.now), c.due) << c.name;
  }
}

}  // namespace
