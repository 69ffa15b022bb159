// The sound-output backends without a sound card: ALSA's "null" playback device, a device name that
// does not exist, and the null device's real-time play log.
#include "platform/sound_output.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

TEST(SoundOutput, AlsaPlaysOnItsNullDeviceAndRefusesWhatItCannotOpen) {
  auto output = platform::MakeAlsaSoundOutput("null");
  ASSERT_EQ(output->Open({8, 8000, 1}), 0);
  std::vector<uint8_t> block(800, 128);
  EXPECT_EQ(output->Write(block.data(), block.size()), 0);
  EXPECT_LE(output->PlayedBytes(), 800u);
  output->Close();
  EXPECT_EQ(output->Write(block.data(), block.size()), -1);

  struct Case {
    const char* name;
    const char* device;
    platform::SoundFormat format;
  } cases[] = {{"missing device", "no_such_device_here", {8, 8000, 1}},
               {"12 bits", "null", {12, 8000, 1}},
               {"no channels", "null", {8, 8000, 0}},
               {"rate 0", "null", {8, 0, 1}}};
  for (const Case& c : cases) {
    auto o = platform::MakeAlsaSoundOutput(c.device);
    EXPECT_EQ(o->Open(c.format), -2) << c.name;
    EXPECT_EQ(o->Write(block.data(), block.size()), -1) << c.name;
  }
}

// 8,000 one-byte samples a second: a block of 4,000 lasts 500 ms, so three written at once start
// 500 ms apart and end no sooner than 1.5 s later, and a block written after a pause starts when
// it is written.
TEST(SoundOutput, NullDevicePlaysBlocksBackToBackAtTheRealRate) {
  auto log = std::make_shared<platform::SoundPlayLog>();
  auto output = platform::MakeNullSoundOutput(log);
  EXPECT_EQ(output->Write(nullptr, 0), -1);  // not open
  ASSERT_EQ(output->Open({8, 8000, 1}), 0);
  const std::vector<uint8_t> block(4000, 7);
  const Clock::time_point before = Clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(output->Write(block.data(), block.size()), 0);
  while (output->PlayedBytes() < 12000u) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(1500));
  const Clock::time_point later = Clock::now();
  ASSERT_EQ(output->Write(block.data(), block.size()), 0);
  std::vector<platform::SoundPlayLog::Block> blocks = log->Blocks();
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].start - blocks[0].start, std::chrono::milliseconds(500));
  EXPECT_EQ(blocks[2].start - blocks[1].start, std::chrono::milliseconds(500));
  EXPECT_GE(blocks[3].start, later);
  EXPECT_EQ(blocks[3].data, block);
}

TEST(SoundOutput, MakerReplacesTheDefaultDevice) {
  auto log = std::make_shared<platform::SoundPlayLog>();
  platform::SetSoundOutputMaker([log] { return platform::MakeNullSoundOutput(log); });
  auto output = platform::MakeDefaultSoundOutput();
  ASSERT_EQ(output->Open({16, 8000, 2}), 0);
  const uint8_t frame[4] = {1, 2, 3, 4};
  EXPECT_EQ(output->Write(frame, sizeof frame), 0);
  EXPECT_TRUE(log->WaitFor(1, 1000));
  platform::SetSoundOutputMaker({});
}

}  // namespace
