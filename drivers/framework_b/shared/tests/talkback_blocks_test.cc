// The blocks the talk-back of hikvision_cam (160 bytes) and fine_cam_v2 (640) sends out of the host's calls, in order.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "fwb_shared/talkback_blocks.h"

namespace {

using talkback::CTalkbackBlocks;

struct Recorder {
  std::vector<std::vector<uint8_t>> sent;
  int failAt = -1;  // index of the send that fails
  CTalkbackBlocks::SendFn Fn() {
    return [this](const uint8_t* d, size_t n) {
      if (static_cast<int>(sent.size()) == failAt) {
        failAt = -1;
        return false;
      }
      sent.emplace_back(d, d + n);
      return true;
    };
  }
};

std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(TalkbackBlocks, WholeBlocksGoOutAndTheRemainderWaitsInOrder) {
  CTalkbackBlocks blocks(160);
  Recorder r;
  const auto first = Bytes(400, 0), second = Bytes(200, 144);
  EXPECT_EQ(blocks.Feed(first, r.Fn()), CTalkbackBlocks::Result::kSent);
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(blocks.Pending(), 80u);
  EXPECT_EQ(blocks.Feed(second, r.Fn()), CTalkbackBlocks::Result::kSent);
  ASSERT_EQ(r.sent.size(), 3u);
  EXPECT_EQ(blocks.Pending(), 120u);
  // The third block: the 80 pending bytes (320..399) completed by the first 80 of the second call.
  std::vector<uint8_t> want(first.begin() + 320, first.end());
  want.insert(want.end(), second.begin(), second.begin() + 80);
  EXPECT_EQ(r.sent[2], want);
}

TEST(TalkbackBlocks, ShortCalls) {
  struct Case {
    const char* name;
    std::vector<size_t> calls;
    std::vector<size_t> sentSizes;
    size_t pending;
  } cases[] = {
      {"a block per call", {160, 160}, {160, 160}, 0},
      {"short with nothing pending goes at once", {100}, {100}, 0},
      // Sent ahead, those 100 bytes would overtake the 80 that came before them.
      {"short while pending is appended", {240, 100}, {160, 160}, 20},
      {"short that does not fill the block", {200, 50}, {160}, 90},
      {"empty", {0}, {}, 0},
  };
  for (const Case& c : cases) {
    CTalkbackBlocks blocks(160);
    Recorder r;
    for (size_t n : c.calls) blocks.Feed(Bytes(n, 0), r.Fn());
    std::vector<size_t> sizes;
    for (const auto& s : r.sent) sizes.push_back(s.size());
    EXPECT_EQ(sizes, c.sentSizes) << c.name;
    EXPECT_EQ(blocks.Pending(), c.pending) << c.name;
  }
}

TEST(TalkbackBlocks, AFailedSendDropsTheRestOfTheCall) {
  CTalkbackBlocks blocks(160);
  Recorder r;
  r.failAt = 1;
  EXPECT_EQ(blocks.Feed(Bytes(400, 0), r.Fn()), CTalkbackBlocks::Result::kSendFailed);
  EXPECT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(blocks.Pending(), 0u);
  // A failed pending block keeps the bytes it had before the call.
  blocks.Feed(Bytes(200, 0), r.Fn());
  ASSERT_EQ(blocks.Pending(), 40u);
  r.failAt = static_cast<int>(r.sent.size());
  EXPECT_EQ(blocks.Feed(Bytes(300, 0), r.Fn()), CTalkbackBlocks::Result::kPendingFailed);
  EXPECT_EQ(blocks.Pending(), 40u);
  EXPECT_EQ(blocks.Feed(Bytes(50, 0), r.Fn()), CTalkbackBlocks::Result::kSent);
}

}  // namespace

namespace {

TEST(TalkbackBlocks, FineSizedBlocks) {
  Recorder r;
  CTalkbackBlocks blocks(640);
  EXPECT_EQ(blocks.BlockSize(), 640u);
  EXPECT_EQ(blocks.Feed(Bytes(1000, 0), r.Fn()), CTalkbackBlocks::Result::kSent);
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].size(), 640u);
  EXPECT_EQ(blocks.Pending(), 360u);
  // 280 more complete the block with the pending bytes first.
  EXPECT_EQ(blocks.Feed(Bytes(280, 100), r.Fn()), CTalkbackBlocks::Result::kSent);
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[1][0], static_cast<uint8_t>(640 & 0xff));
  EXPECT_EQ(r.sent[1][360], 100);
  EXPECT_EQ(blocks.Pending(), 0u);
}

}  // namespace
