// The live sound's player on the null sound output: software volume, the blocks it queues, and a
// block that is still playing not being reused.
#include "audio_player.h"

#include <gtest/gtest.h>

#include <vector>

namespace videorecv {
namespace {

class AudioPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetSoundOutputMaker([log = log] { return platform::MakeNullSoundOutput(log); });
  }
  void TearDown() override { platform::SetSoundOutputMaker({}); }
  std::shared_ptr<platform::SoundPlayLog> log = std::make_shared<platform::SoundPlayLog>();
};

TEST(ScaleSamples, Table) {
  struct Case {
    uint16_t volume;
    uint8_t in, want;
  } cases[] = {{0xFFFF, 0, 0},     {0xFFFF, 255, 255}, {0, 0, 128},       {0, 255, 128},
               {0x8000, 0, 64},    {0x8000, 255, 191}, {0x8000, 128, 128}, {0x4000, 200, 146}};
  for (const Case& c : cases) {
    uint8_t out = 0;
    ScaleSamples(&c.in, &out, 1, c.volume);
    EXPECT_EQ(out, c.want) << c.volume << " " << int{c.in};
  }
}

TEST_F(AudioPlayerTest, VolumeOfBothChannelsScalesWhatIsPlayed) {
  CAudioPlayer player;
  ASSERT_TRUE(player.HasDevice());
  EXPECT_EQ(player.Volume(), 0xFFFFFFFFu);
  EXPECT_TRUE(player.SetVolume(0x8000));
  EXPECT_EQ(player.Volume(), 0x80008000u);
  EXPECT_TRUE(player.SetVolume(0x12345));
  EXPECT_EQ(player.Volume(), 0xFFFFFFFFu);
  EXPECT_TRUE(player.SetVolume(0));
  const std::vector<uint8_t> loud(800, 250);
  EXPECT_EQ(player.Write(loud.data(), loud.size()), CAudioPlayer::kOk);
  ASSERT_TRUE(log->WaitFor(1, 5000));
  EXPECT_EQ(log->Blocks()[0].data, std::vector<uint8_t>(800, 128));
  // Only 10,240 bytes of a longer block fit its buffer.
  const std::vector<uint8_t> longer(12000, 1);
  EXPECT_TRUE(player.SetVolume(0xFFFF));
  EXPECT_EQ(player.Write(longer.data(), longer.size()), CAudioPlayer::kOk);
  ASSERT_TRUE(log->WaitFor(2, 5000));
  EXPECT_EQ(log->Blocks()[1].data.size(), CAudioPlayer::kBlockBytes);
}

// Thirty blocks of 1.28 s fill every buffer; the thirty-first would reuse the first while it still
// plays, so it is dropped.
TEST_F(AudioPlayerTest, ABlockStillPlayingIsNotReused) {
  CAudioPlayer player;
  const std::vector<uint8_t> second(CAudioPlayer::kBlockBytes, 100);
  for (int i = 0; i < CAudioPlayer::kBlocks; ++i) ASSERT_EQ(player.Write(second.data(), second.size()), 0) << i;
  EXPECT_EQ(player.Write(second.data(), second.size()), CAudioPlayer::kStillPlaying);
  EXPECT_EQ(log->Blocks().size(), static_cast<size_t>(CAudioPlayer::kBlocks));
}

TEST(AudioPlayer, WithoutADeviceEveryCallFailsQuietly) {
  platform::SetSoundOutputMaker([] { return platform::MakeAlsaSoundOutput("no_such_device_here"); });
  CAudioPlayer player;
  platform::SetSoundOutputMaker({});
  EXPECT_FALSE(player.HasDevice());
  const uint8_t block[4] = {1, 2, 3, 4};
  EXPECT_EQ(player.Write(block, sizeof block), CAudioPlayer::kNoDevice);
  EXPECT_EQ(player.Volume(), 0u);
  EXPECT_FALSE(player.SetVolume(0x8000));
}

}  // namespace
}  // namespace videorecv
