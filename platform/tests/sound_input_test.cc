// The sound-input backends without a sound card: ALSA's "null" capture device, a device name that
// does not exist, the generated sound of the null device, and the maker recorders get devices from.
#include "platform/sound_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Drives each backend through Open, Read and Close and judges it by the return values: Open gives
// 0 or -2, Read gives a byte count or -1 when nothing is open. A Read may bring fewer bytes than
// asked for, so the tests add up counts until their buffer is full. The maker is shared by the
// whole process, so the last test also puts the default back.
TEST(SoundInput, AlsaRecordsFromItsNullDevice) {
  auto input = platform::MakeAlsaSoundInput("null");
  ASSERT_TRUE(input->Present());
  ASSERT_EQ(input->Open({16, 8000, 1}), 0);
  std::vector<uint8_t> buffer(1600);
  size_t got = 0;
  // The round limit makes a device that delivers nothing fail the size check below instead of
  // hanging the test.
  for (int i = 0; i < 100 && got < buffer.size(); ++i) {
    const int n = input->Read(buffer.data() + got, buffer.size() - got, 100);
    ASSERT_GE(n, 0);
    EXPECT_EQ(n % 2, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(got, buffer.size());
  input->Close();
  EXPECT_EQ(input->Read(buffer.data(), buffer.size(), 10), -1);  // closed
}

TEST(SoundInput, RefusedFormatsAndMissingDevices) {
  auto missing = platform::MakeAlsaSoundInput("no_such_device_here");
  EXPECT_FALSE(missing->Present());
  EXPECT_EQ(missing->Open({16, 8000, 1}), -2);
  uint8_t b[4];
  EXPECT_EQ(missing->Read(b, sizeof b, 10), -1);
  struct Case {
    const char* name;
    platform::SoundFormat format;
  } cases[] = {{"8 bits", {8, 8000, 1}}, {"no channels", {16, 8000, 0}}, {"rate 0", {16, 0, 1}}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MakeAlsaSoundInput("null")->Open(c.format), -2) << c.name;
    EXPECT_EQ(platform::MakeNullSoundInput()->Open(c.format), -2) << c.name;
  }
}

TEST(SoundInput, NullDeviceGivesTheGeneratedFramesInOrder) {
  // At 16000 Hz the value is 2 * frame + channel + 1, one more than the sample's interleaved
  // index: frame 3, channel 1 is sample 7 and holds 8. A lost, repeated or swapped sample
  // therefore breaks the sequence.
  auto input = platform::MakeNullSoundInput([](uint64_t frame, int channel, int rate) {
    return static_cast<int16_t>(frame * 2 + channel + rate / 16000);
  });
  ASSERT_EQ(input->Open({16, 16000, 2}), 0);
  std::vector<int16_t> samples(1000 * 2);
  size_t got = 0;
  while (got < samples.size() * 2) {
    const int n =
        input->Read(reinterpret_cast<uint8_t*>(samples.data()) + got, samples.size() * 2 - got, 1000);
    ASSERT_GE(n, 0);
    EXPECT_EQ(n % 4, 0);  // whole frames only
    got += static_cast<size_t>(n);
  }
  for (size_t i = 0; i < samples.size(); ++i) ASSERT_EQ(samples[i], static_cast<int16_t>(i + 1)) << i;
  // Without a generator the device is silent.
  auto silent = platform::MakeNullSoundInput();
  ASSERT_EQ(silent->Open({16, 8000, 1}), 0);
  int16_t s[64];
  // A non-zero fill, so the zeros checked below must have come from Read.
  std::memset(s, 0x55, sizeof s);
  int n = 0;
  while (n == 0) n = silent->Read(reinterpret_cast<uint8_t*>(s), sizeof s, 1000);
  for (int i = 0; i < n / 2; ++i) EXPECT_EQ(s[i], 0);
}

TEST(SoundInput, MakerChoosesTheDevice) {
  platform::SetSoundInputMaker([] { return platform::MakeNullSoundInput(); });
  EXPECT_TRUE(platform::MakeDefaultSoundInput()->Present());
  EXPECT_EQ(platform::MakeDefaultSoundInput()->Open({16, 8000, 1}), 0);
  // An empty maker brings back the built-in choice; otherwise later tests in this process would
  // still get the null device.
  platform::SetSoundInputMaker({});
  EXPECT_NE(platform::MakeDefaultSoundInput(), nullptr);  // ALSA's default again (no card here)
}

}  // namespace
