// The talk-back sender: whole 375 ms blocks of PCM become 1500-byte G.726 blocks that decode back
// close to the input; a part block waits, a failed write drops its block only.
#include "panasonic_talk_sender.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework_b/g726_codec.h"
#include "speech_signal.h"

namespace {

TEST(PanasonicTalkSender, BlocksOfSixThousandBytesBecomeFifteenHundred) {
  std::vector<std::string> written;
  bool fail = false;
  CPanasonicTalkSender sender;
  ASSERT_EQ(sender.Open([&](const uint8_t* data, size_t n) {
    written.emplace_back(reinterpret_cast<const char*>(data), n);
    return !fail;
  }),
            1);
  ASSERT_EQ(sender.Start(), 1);
  const std::vector<int16_t> pcm = SpeechLikeSignal(3 * 3000 + 100);
  const char* bytes = reinterpret_cast<const char*>(pcm.data());
  // Fed in odd pieces: nothing goes out before a block is full.
  EXPECT_EQ(sender.Write(bytes, 4000), 1);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(sender.Write(bytes + 4000, 8000 + 200), 1);
  ASSERT_EQ(written.size(), 2u);
  for (const auto& w : written) EXPECT_EQ(w.size(), CPanasonicTalkSender::kCodedBlockBytes);
  EXPECT_EQ(CPanasonicTalkSender::kCodedBlockBytes, 1500u);
  // A failed write: its block is dropped, Write says so, the next block goes out.
  fail = true;
  EXPECT_EQ(sender.Write(bytes + 12200, 6000 - 200), 0);
  EXPECT_EQ(written.size(), 3u);
  EXPECT_EQ(sender.BlocksSent(), 2u);

  // The first two blocks decode back close to the first 6000 samples.
  CG726Codec decoder;
  decoder.SetLaw(2);
  decoder.SetRate(4);
  decoder.Reset();
  std::vector<int16_t> decoded(6000);
  unsigned got = 0;
  for (int i = 0; i < 2; ++i)
    got += decoder.Decode(reinterpret_cast<unsigned char*>(decoded.data()) + got,
                          reinterpret_cast<const unsigned char*>(written[static_cast<size_t>(i)].data()), 0,
                          12000);
  EXPECT_EQ(got, 12000u);
  EXPECT_GT(SnrDb(std::vector<int16_t>(pcm.begin(), pcm.begin() + 6000), decoded), 15.0);
}

TEST(PanasonicTalkSender, WithoutAWriterNothingIsSent) {
  CPanasonicTalkSender sender;
  ASSERT_EQ(sender.Open(nullptr), 1);
  const std::string pcm(6000, '\x10');
  EXPECT_EQ(sender.Write(pcm.data(), static_cast<int>(pcm.size())), 0);
  EXPECT_EQ(sender.BlocksSent(), 0u);
}

}  // namespace
