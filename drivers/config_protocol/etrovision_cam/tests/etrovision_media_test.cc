// The stream loop's pure pieces: codec codes, frame kinds, the MS ADPCM format and the audio cutter
// that keeps what does not fill a block.
#include "etrovision_media.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encp/encp_wire.h"

namespace {

using etrovision::AudioBlocks;

TEST(EtrovisionMedia, CodecsAndKinds) {
  struct Case {
    uint32_t code;
    int codec;
  } cases[] = {{EncpCode("MPG1"), 5},           {EncpCode("MPG2"), 6},
               {EncpCode("H263"), CODEC_H263},  {EncpCode("H264"), CODEC_H264},
               {EncpCode("MJPG"), CODEC_MJPEG}, {EncpCode("DX50"), CODEC_MPEG4},
               {EncpCode("h264"), CODEC_MPEG4}, {0, CODEC_MPEG4}};
  for (const Case& c : cases) EXPECT_EQ(etrovision::VideoCodecOf(c.code), c.codec) << EncpCodeText(c.code);
  struct Kind {
    char type;
    ULONG previous, kind;
  } kinds[] = {{'I', FRAME_P, FRAME_I}, {'H', FRAME_B, FRAME_I}, {'P', FRAME_I, FRAME_P},
               {'B', FRAME_I, FRAME_B}, {'X', FRAME_P, FRAME_P}, {'\0', FRAME_B, FRAME_B}};
  for (const Kind& k : kinds) EXPECT_EQ(etrovision::FrameKindOf(k.type, k.previous), k.kind) << k.type;
}

TEST(EtrovisionMedia, MsAdpcmFormat) {
  _tagAudioParams a{};
  etrovision::SetMsAdpcmFormat(&a);
  EXPECT_EQ(a.codec, CODEC_AUDIO_MSADPCM);
  EXPECT_EQ(a.wfx.wFormatTag, 2);
  EXPECT_EQ(a.wfx.nChannels, 2);
  EXPECT_EQ(a.wfx.nSamplesPerSec, 8000u);
  EXPECT_EQ(a.wfx.nAvgBytesPerSec, 8000u);
  // A stereo block of 256 bytes has a 14-byte header holding two samples per channel; the other
  // 242 bytes carry one 4-bit sample for each channel, which gives the 244 samples checked below.
  EXPECT_EQ(a.wfx.nBlockAlign, 256);
  EXPECT_EQ(a.wfx.wBitsPerSample, 16);
  // 2 bytes of samples per block, 2 of pair count and 7 pairs of 4 bytes make 32.
  EXPECT_EQ(a.wfx.cbSize, 32);
  // Samples per block, then seven coefficient pairs, the last (392, -232).
  EXPECT_EQ(a.extension[0] | a.extension[1] << 8, 244);
  EXPECT_EQ(a.extension[2] | a.extension[3] << 8, 7);
  // The low byte comes first. The two bytes join to 65304 as an int, and only the cast to 16 bits
  // turns that into -232.
  EXPECT_EQ(static_cast<int16_t>(a.extension[30] | a.extension[31] << 8), -232);
}

TEST(EtrovisionMedia, AudioInWholeBlocksTheRestKept) {
  struct Case {
    const char* name;
    std::vector<size_t> messages;
    size_t blocks;
    size_t kept;
  } cases[] = {
      {"700 bytes: two blocks, 188 kept", {700}, 2, 188},
      {"the kept bytes start the next block", {700, 68}, 3, 0},
      {"short messages gather", {100, 100, 100}, 1, 44},
      {"exactly one block", {256}, 1, 0},
      {"one byte short", {255}, 0, 255},
      {"empty message", {0}, 0, 0},
      {"large message", {256 * 20 + 1}, 20, 1},
  };
  for (const Case& c : cases) {
    // One cutter takes all messages of a case, so kept bytes carry over between them: 700 leaves
    // 188, and 68 more complete the third block.
    AudioBlocks cutter;
    std::string all, delivered;
    size_t blocks = 0;
    for (size_t n : c.messages) {
      std::vector<uint8_t> data(n);
      // Values continue across messages, since all still has its size from before this message.
      // They repeat every 256 bytes, the length of a block, so the count and size checks below are
      // needed beside the comparison of contents.
      for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(all.size() + i);
      all.append(data.begin(), data.end());
      cutter.Feed(data, [&](const uint8_t* block, size_t length) {
        EXPECT_EQ(length, etrovision::kAudioBlockBytes);
        delivered.append(reinterpret_cast<const char*>(block), length);
        ++blocks;
      });
      // Checked after each message, not just the last: a full block must never wait for the next
      // Feed.
      EXPECT_LT(cutter.Kept(), etrovision::kAudioBlockBytes) << c.name;
    }
    EXPECT_EQ(blocks, c.blocks) << c.name;
    EXPECT_EQ(cutter.Kept(), c.kept) << c.name;
    // The blocks are the bytes in their order, nothing lost or doubled.
    EXPECT_EQ(delivered, all.substr(0, delivered.size())) << c.name;
    EXPECT_EQ(delivered.size() + cutter.Kept(), all.size()) << c.name;
  }
}

}  // namespace
