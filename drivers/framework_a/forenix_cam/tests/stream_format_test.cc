// The GetMultimedia.cgi reply: codec, picture size, frame rate and audio format, the warning
// texts, and the bad replies a camera may send.
#include <gtest/gtest.h>

#include <string>

#include "stream_format.h"

namespace {

using forenix::ParseStreamFormat;

// Each row gives the whole expected result. A field the reply omits or garbles falls back on its
// own to 640x480, 30 fps, H.264, and PCM with 8 bits and one channel, so a row departs from those
// values only where its reply was accepted.
TEST(ForenixStreamFormat, RepliesGiveTheFormat) {
  struct Case {
    const char* name;
    // The last row puts Mode=mjpeg behind 5000 other bytes and expects it to change nothing.
    std::string reply;
    // With audio off an empty reply gives PCM and no warning; with audio on the same reply warns.
    bool audio;
    // Width and height stand or fall together: 1280 alone, a negative side or 99999x99999 leaves
    // 640x480. A reply that ends at "1280x7" still counts as a size, 1280 by 7.
    int width, height;
    double fps;
    CODEC_TYPE video;
    CODEC_TYPE audioCodec;
    // For G.726 the bits follow the bit rate at 8000 samples a second: type 8 has 4 bits for 32
    // kbit/s, type 7 has 3 bits for 24 kbit/s.
    int bits, channels;
    // Only codecs raise a warning. A bad size, rate or channel count falls back silently, and so
    // does a missing Mode, while Mode=h265 warns even with audio off.
    bool warns;
  } cases[] = {
      {"h264 and g711", "Video_Size=1280x720<br>Fps=25<br>Mode=h264<br>Audio_Type=2<br>Audio_Channel=1<br>", true,
       1280, 720, 25, CODEC_H264, CODEC_AUDIO_G711U_ALT, 8, 1, false},
      {"mjpeg in capitals", "Mode=MJPEG<br>", false, 640, 480, 30, CODEC_MJPEG, CODEC_AUDIO_PCM, 8, 1, false},
      {"mpeg4", "Mode=mpeg4<br>", false, 640, 480, 30, CODEC_MPEG4, CODEC_AUDIO_PCM, 8, 1, false},
      {"g726 32k", "Audio_Type=8<br>Audio_Channel=2<br>", true, 640, 480, 30, CODEC_H264, CODEC_AUDIO_G726, 4, 2, false},
      {"g726 24k", "Audio_Type=7<br>", true, 640, 480, 30, CODEC_H264, CODEC_AUDIO_G726, 3, 1, false},
      {"fractional rate", "Fps=29.97<br>", false, 640, 480, 29.97, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"unanswered, audio off", "", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"unanswered, audio on", "", true, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, true},
      {"unknown audio type", "Audio_Type=6<br>", true, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, true},
      {"unknown mode", "Mode=h265<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, true},
      // Bad values count as missing.
      {"zero rate", "Fps=0<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"negative rate", "Fps=-5<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"huge rate", "Fps=1e300<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"not a rate", "Fps=fast<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"half a size", "Video_Size=1280<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"negative size", "Video_Size=-1x720<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"oversized", "Video_Size=99999x99999<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"too many channels", "Audio_Type=2<br>Audio_Channel=70000<br>", true, 640, 480, 30, CODEC_H264,
       CODEC_AUDIO_G711U_ALT, 8, 1, false},
      {"truncated", "Video_Size=1280x7", false, 1280, 7, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"no separator", "Video_Size 1280x720<br>Mode<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1, false},
      {"over 4 KiB", std::string(5000, 'x') + "Mode=mjpeg<br>", false, 640, 480, 30, CODEC_H264, CODEC_AUDIO_PCM, 8, 1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const forenix::StreamFormat f = ParseStreamFormat(c.reply, 0, c.audio);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_DOUBLE_EQ(f.fps, c.fps);
    EXPECT_EQ(f.videoCodec, c.video);
    EXPECT_EQ(f.audioCodec, c.audioCodec);
    EXPECT_EQ(f.bitsPerSample, c.bits);
    EXPECT_EQ(f.channels, c.channels);
    // Only the presence of a warning is compared here; the text is printed on a mismatch.
    EXPECT_EQ(!f.warning.empty(), c.warns) << f.warning;
  }
}

// The channel argument counts from 0 and the text from 1, so 2 is shown as channel 3. A newline
// stands between the two sentences and none follows the last.
TEST(ForenixStreamFormat, BothWarningsInOneTextVideoFirst) {
  const forenix::StreamFormat f = ParseStreamFormat("Mode=h265<br>Audio_Type=6<br>", 2, true);
  EXPECT_EQ(f.warning,
            "The video setting used in channel 3 is not supported , please change it to another.\n"
            "The audio setting used in channel 3 is not supported , please change it to another.");
  // hasMode says that the reply named a mode, not that the mode is served: h265 sets it and warns
  // as well.
  EXPECT_TRUE(f.hasMode);
  EXPECT_FALSE(f.hasSize);
}

TEST(ForenixStreamFormat, IntervalAndWaveFormat) {
  // Intervals are in units of 100 ns: 10,000,000 / 25 = 400000. A rate of zero or below takes the
  // interval of 30 fps, 333333 after truncation, instead of dividing by it.
  EXPECT_EQ(forenix::FrameInterval(25), 400000);
  EXPECT_EQ(forenix::FrameInterval(0), 333333);
  EXPECT_EQ(forenix::FrameInterval(-1), 333333);
  struct Case {
    CODEC_TYPE codec;
    int bits, channels;
    // The average is bytes per second, 8000 * bits * channels / 8: two channels of 8 bits give
    // 16000, one channel of 3 bits gives 3000.
    int tag, avg;
  } cases[] = {{CODEC_AUDIO_G711U_ALT, 8, 1, 7, 8000}, {CODEC_AUDIO_G711U, 8, 2, 7, 16000},
               {CODEC_AUDIO_G726, 4, 1, 69, 4000},     {CODEC_AUDIO_G726, 3, 1, 69, 3000},
               {CODEC_AUDIO_PCM, 8, 1, 1, 8000}};
  for (const Case& c : cases) {
    const WAVEFORMATEX w = forenix::AudioWaveFormat(c.codec, c.bits, c.channels);
    EXPECT_EQ(w.wFormatTag, c.tag);
    EXPECT_EQ(static_cast<int>(w.nAvgBytesPerSec), c.avg);
    EXPECT_EQ(w.nSamplesPerSec, 8000u);
    // The block stays at one byte even for the row with two channels and for samples of 3 or 4
    // bits.
    EXPECT_EQ(w.nBlockAlign, 1);
    EXPECT_EQ(w.wBitsPerSample, c.bits);
    EXPECT_EQ(w.nChannels, c.channels);
  }
}

}  // namespace
