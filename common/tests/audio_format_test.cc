// The wave format of what an RTSP client reports, under each family's rules.
#include "common/audio_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using netdev::ClientAudioFormat;
using netdev::DescribeClientAudio;

// One codec with the format tag it must produce and whether DescribeClientAudio reports it as
// described.
struct TagCase {
  int codec;
  WORD tag;
  bool described;
};

// A refused codec still gets a filled format with tag 1, so the field checks below apply to
// refused cases as well.
TEST(DescribeClientAudio, TagByCodecUnderTheDriverRules) {
  const TagCase cases[] = {
      {0, 1, true},          // no audio
      {0x600, 7, true},      {0x700, 7, true},   {0xD00, 69, true}, {0xE00, 1, true},
      {0x300, 1, false},     // AAC: the drivers cannot describe it
      {0xF00, 1, false},     {0x1000, 1, false}, {0x1200, 1, false}, {0x7FFFFFFF, 1, false},
      {-1, 1, false},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.codec);
    // A fresh zeroed record for each case, so no field can pass on a value left by the one before.
    _tagAudioParams a{};
    a.codec = static_cast<CODEC_TYPE>(c.codec);
    ClientAudioFormat client{.channelValue = 0, .bits = 16, .rate = 8000};
    EXPECT_EQ(DescribeClientAudio(&a, client, netdev::kDriverWaveRules), c.described);
    EXPECT_EQ(a.wfx.wFormatTag, c.tag);
    // A channelValue of 0 means one channel; the AAC test below passes 1 and expects two.
    EXPECT_EQ(a.wfx.nChannels, 1);
    EXPECT_EQ(a.wfx.nSamplesPerSec, 8000u);
    EXPECT_EQ(a.wfx.wBitsPerSample, 16);
    EXPECT_EQ(a.wfx.cbSize, 18);
    // One channel of 16 bits makes 2 bytes per block, and 8000 blocks a second make 16000 bytes.
    EXPECT_EQ(a.wfx.nBlockAlign, 2);
    EXPECT_EQ(a.wfx.nAvgBytesPerSec, 16000u);
  }
}

// The client claims 48000 Hz and a channelValue of 1, yet the record must keep its fixed 32000 Hz
// and single channel under both sets of rules.
TEST(DescribeClientAudio, Mpeg1LayerIIRecordWhateverTheClientSaid) {
  for (const auto& rules : {netdev::kDriverWaveRules, netdev::kFrameworkWaveRules}) {
    _tagAudioParams a{};
    // The filler shows that the zero bytes of the record are really written, and lets the last
    // check see a write beyond it.
    std::memset(a.extension, 0xAA, sizeof a.extension);
    a.codec = CODEC_AUDIO_MP2;
    EXPECT_TRUE(DescribeClientAudio(&a, ClientAudioFormat{.channelValue = 1, .bits = 16, .rate = 48000}, rules));
    EXPECT_EQ(a.wfx.wFormatTag, 0x50);
    EXPECT_EQ(a.wfx.nChannels, 1);
    EXPECT_EQ(a.wfx.nSamplesPerSec, 32000u);
    EXPECT_EQ(a.wfx.nAvgBytesPerSec, 4000u);
    // The numbers agree with each other: 1152 samples of a Layer II frame last 36 ms at 32000 Hz,
    // which at 4000 bytes a second is 144 bytes.
    EXPECT_EQ(a.wfx.nBlockAlign, 144);
    EXPECT_EQ(a.wfx.wBitsPerSample, 1);
    EXPECT_EQ(a.wfx.cbSize, 22);
    const BYTE head[22] = {2, 0, 0, 0, 0, 0, 8, 0, 1, 0, 1, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(a.extension, head, sizeof head), 0);
    EXPECT_EQ(a.extension[22], 0xAA);  // nothing past the record
  }
}

// The configuration goes into extension and its size into cbSize. A missing configuration is
// accepted with cbSize 0, while a size that contradicts the data makes the whole format refused
// with tag 1.
TEST(DescribeClientAudio, FrameworkRulesDescribeAacWithItsConfiguration) {
  const BYTE config[2] = {0x14, 0x08};
  struct Case {
    const BYTE* data;
    int size;
    WORD tag;
    WORD cbSize;
    bool described;
  } cases[] = {
      {config, 2, 0xFF, 2, true},
      {nullptr, 0, 0xFF, 0, true},
      {nullptr, 2, 1, 0, false},    // a size without bytes
      {config, 256, 1, 0, false},   // oversized
      {config, -1, 1, 0, false},    // malformed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    _tagAudioParams a{};
    a.codec = CODEC_AUDIO_AAC;
    ClientAudioFormat client{.channelValue = 1, .bits = 16, .rate = 16000, .aacConfig = c.data, .aacConfigSize = c.size};
    EXPECT_EQ(DescribeClientAudio(&a, client, netdev::kFrameworkWaveRules), c.described);
    EXPECT_EQ(a.wfx.wFormatTag, c.tag);
    EXPECT_EQ(a.wfx.cbSize, c.cbSize);
    EXPECT_EQ(a.wfx.nChannels, 2);
    // Only an accepted case with bytes has something in extension to compare.
    if (c.described && c.size > 0) {
      EXPECT_EQ(std::memcmp(a.extension, config, 2), 0);
    }
  }
}

TEST(DescribeClientAudio, RatesLeftAloneWhenTheRulesSaySo) {
  _tagAudioParams a{};
  a.codec = CODEC_AUDIO_G726;
  // Preset values that must survive. 8000 samples of 2 bits are 2000 bytes a second, so 4000 could
  // not come from a calculation with the client's values.
  a.wfx.nBlockAlign = 1;
  a.wfx.nAvgBytesPerSec = 4000;
  netdev::WaveFormatRules rules{.cbSize = 18, .computeRates = false};
  EXPECT_TRUE(DescribeClientAudio(&a, ClientAudioFormat{.channelValue = 0, .bits = 2, .rate = 8000}, rules));
  EXPECT_EQ(a.wfx.wFormatTag, 69);
  EXPECT_EQ(a.wfx.nBlockAlign, 1);
  EXPECT_EQ(a.wfx.nAvgBytesPerSec, 4000u);
}

// Values a peer's description may carry: nothing overflows (the sanitizers watch) and the
// fields take what they can hold.
TEST(DescribeClientAudio, ExtremeClientValuesStayDefined) {
  // The first channelValue is the largest that can still take one more without overflow; the
  // others give zero and negative channel counts. Bits and rate go to the same limits, where their
  // product would not fit an int.
  const ClientAudioFormat extremes[] = {
      {.channelValue = 0x7FFFFFFE, .bits = 0x7FFFFFFF, .rate = 0x7FFFFFFF},
      {.channelValue = -1, .bits = 16, .rate = 8000},
      {.channelValue = -0x7FFFFFFF, .bits = -8, .rate = -1},
  };
  for (const ClientAudioFormat& c : extremes) {
    _tagAudioParams a{};
    a.codec = CODEC_AUDIO_PCM;
    // Only acceptance is checked, not the resulting fields: a strange value must not turn a known
    // codec into a refused one.
    EXPECT_TRUE(DescribeClientAudio(&a, c, netdev::kDriverWaveRules));
  }
}

// The interval is 10000000 divided by the rate, so 25 gives 400000. Rates of zero or below fall
// back to 30, whose quotient is cut to 333333, which also avoids a division by zero.
TEST(FrameIntervalForRate, ZeroAndNegativeRatesKeepThirtyFramesPerSecond) {
  EXPECT_EQ(netdev::FrameIntervalForRate(25), 400000);
  EXPECT_EQ(netdev::FrameIntervalForRate(1), 10000000);
  EXPECT_EQ(netdev::FrameIntervalForRate(0), 333333);
  EXPECT_EQ(netdev::FrameIntervalForRate(-5), 333333);
}

}  // namespace
