// The stream settings file reader and writer.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <thread>

#include "encp/encp_config.h"
#include "encp/encp_text.h"
#include "encp/encp_wire.h"

namespace {

// A stream file as type-4 devices keep it.
std::string StreamFile(int width, int height, const char* codec = "mpeg4", int qmin = 3, int qmax = 31) {
  // The defaults give a variable-quality MPEG-4 stream, since qmin 3 and qmax 31 differ. Passing
  // the same number for both makes the reader report fixed quality. Tests replace parts of this
  // text by exact match, so changing a line here can break them.
  char text[1024];
  snprintf(text, sizeof text,
           "Enable=yes\nPort=8554\nMaxClients=10\nFormat=rtp\nGrab=1\nInput=cam\nOutput=net\n\n"
           "RtpPort=5000\nMulticast=no\nMulticastAddr=239.1.2.3\nMulticastPort=6000\nMulticastTTL=16\n\n"
           "AudioCodec=g711\nAudioChannels=1\nAudioBitRate=64\nAudioSampleRate=8000\n\n"
           "VideoCodec=\"%s\"\nVideoWidth=%d\nVideoHeight=%d\nVideoBitRate=1000\nVideoFrameRate=30\n"
           "VideoGopSize=60\nVideoQMin=%d\nVideoQMax=%d\n",
           codec, width, height, qmin, qmax);
  return text;
}

std::string ValueOf(const std::string& text, const std::string& key) {
  // The leading newline anchors the key to the start of a line, so "Port" does not match inside
  // "RtpPort". It also means that a key on the very first line, such as Enable, is not found and
  // gives "?".
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "?";
  // Skips the newline and the equals sign along with the key, so the value starts right after
  // them. Quotes around a value would be kept.
  at += key.size() + 2;
  return text.substr(at, text.find('\n', at) - at);
}

// Parsing fills two places: the caller's record gets the video settings, and cfg.kept.stream holds
// the rest, which the writer later needs to rebuild the whole file. A test therefore parses first
// and formats with the same cfg.
class EncpStreamConfig : public ::testing::Test {
 protected:
  EncpStreamConfig() { encp_ConfigInitialise(&cfg, "admin", "pw", "127.0.0.1", 4000, 0); }
  ENCPCONFIG cfg;
  ENCPSTREAMCONFIG read{};
};

TEST_F(EncpStreamConfig, PortAndRtpPortEachFromTheirOwnLine) {
  // "Port=" is also the tail of "RtpPort=", so a plain substring search would take 5000 for the
  // port here. The second parse swaps the order of the lines to show that neither order matters.
  encp_ParseStreamConfig(&cfg, &read, "RtpPort=5000\nPort=8554\nx\n");
  EXPECT_EQ(cfg.kept.stream.port, 8554);
  EXPECT_EQ(cfg.kept.stream.rtpPort, 5000);
  encp_ParseStreamConfig(&cfg, &read, "Port=1\nRtpPort=2\nx\n");
  EXPECT_EQ(cfg.kept.stream.port, 1);
  EXPECT_EQ(cfg.kept.stream.rtpPort, 2);
}

TEST_F(EncpStreamConfig, ReadsEveryField) {
  EXPECT_EQ(encp_ParseStreamConfig(&cfg, &read, StreamFile(352, 240)), 0);
  const ENCPSTREAMCURRENT& c = cfg.kept.stream;
  EXPECT_STREQ(c.enable, "yes");
  EXPECT_EQ(c.maxClients, 10);
  EXPECT_STREQ(c.format, "rtp");
  EXPECT_EQ(c.grab, 1);
  EXPECT_STREQ(c.input, "cam");
  EXPECT_STREQ(c.output, "net");
  EXPECT_STREQ(c.multicast, "no");
  EXPECT_EQ(c.multicastAddr, inet_addr("239.1.2.3"));
  EXPECT_EQ(c.multicastPort, 6000);
  EXPECT_EQ(c.multicastTTL, 16);
  EXPECT_STREQ(c.audioCodec, "g711");
  EXPECT_EQ(c.audioSampleRate, 8000);
  // The file's word "mpeg4" is reported as the code DX50.
  EXPECT_EQ(read.codec, EncpCode("DX50"));
  // 352x240 maps to resolution 4 and standard 0. The pair is looked up together, as the size table
  // in the next test shows.
  EXPECT_EQ(read.resolution, 4);
  EXPECT_EQ(read.standard, 0);
  EXPECT_EQ(read.bitRate, 1000);
  EXPECT_EQ(read.frameRate, 30);
  EXPECT_EQ(read.gopSize, 60);
  EXPECT_EQ(read.gopMode, 2);
  // Quality counts as fixed only when VideoQMin equals VideoQMax. They are 3 and 31 here, so both
  // the flag and the quality are 0.
  EXPECT_EQ(read.fixedQuality, 0);
  EXPECT_EQ(read.quality, 0);
}

TEST_F(EncpStreamConfig, PictureSizes) {
  // Width and height decide together: 720x480 is standard 0 while 640x480 is standard 2. Sizes
  // that share a resolution number differ by standard, as 720x576 and 720x480 do. An unknown size
  // such as 800x600 gives resolution 0 with standard 2.
  struct Case {
    int width, height, resolution, standard;
  } cases[] = {{720, 576, 1, 1}, {720, 480, 1, 0}, {704, 576, 2, 1}, {352, 288, 4, 1}, {176, 144, 6, 1},
               {176, 120, 6, 0}, {640, 480, 3, 2}, {320, 240, 5, 2}, {160, 120, 7, 2}, {800, 600, 0, 2}};
  for (const Case& c : cases) {
    ENCPSTREAMCONFIG r{};
    encp_ParseStreamConfig(&cfg, &r, StreamFile(c.width, c.height));
    EXPECT_EQ(r.resolution, c.resolution) << c.width << "x" << c.height;
    EXPECT_EQ(r.standard, c.standard) << c.width << "x" << c.height;
  }
}

TEST_F(EncpStreamConfig, CodecsAndFixedQuality) {
  // Equal limits of 4 and 4 set fixedQuality, and the common value becomes the quality.
  encp_ParseStreamConfig(&cfg, &read, StreamFile(640, 480, "mjpeg", 4, 4));
  EXPECT_EQ(read.codec, EncpCode("MJPG"));
  EXPECT_EQ(read.fixedQuality, 1);
  EXPECT_EQ(read.quality, 4);
  encp_ParseStreamConfig(&cfg, &read, StreamFile(640, 480, "h264"));
  EXPECT_EQ(read.codec, EncpCode("H264"));
  encp_ParseStreamConfig(&cfg, &read, StreamFile(640, 480, "H264"));  // case matters: unchanged
  EXPECT_EQ(read.codec, EncpCode("H264"));
}

TEST_F(EncpStreamConfig, WriteBackRoundsRatesAndGop) {
  encp_ParseStreamConfig(&cfg, &read, StreamFile(352, 240));
  ENCPSTREAMCONFIG want = read;
  // Rates and GOP sizes go down to the nearest step the device knows, never up: 27 becomes 25 and
  // 45 becomes 30.
  want.frameRate = 27;
  want.gopMode = 2;
  want.gopSize = 45;
  std::string out;
  ASSERT_EQ(encp_FormatStreamConfig(&cfg, &out, &read, &want), 0);
  EXPECT_EQ(ValueOf(out, "VideoFrameRate"), "25");
  EXPECT_EQ(ValueOf(out, "VideoGopSize"), "30");
  // The writer puts the rounded values back into the caller's record, so the caller can see what
  // was really written.
  EXPECT_EQ(want.frameRate, 25);
  EXPECT_EQ(want.gopSize, 30);
  EXPECT_EQ(ValueOf(out, "VideoWidth"), "352");
  EXPECT_EQ(ValueOf(out, "VideoHeight"), "240");
  EXPECT_EQ(ValueOf(out, "VideoQMin"), "3");
  EXPECT_EQ(ValueOf(out, "VideoQMax"), "31");
  EXPECT_EQ(ValueOf(out, "AudioCodec"), "pcm_mulaw");  // Format rtp
  EXPECT_EQ(ValueOf(out, "MulticastAddr"), "239.1.2.3");
  // Compares the start of the text in one piece, which pins the order of the lines and the blank
  // line between the groups. ValueOf alone would accept any order.
  EXPECT_EQ(out.rfind("Enable=yes\nPort=8554\nMaxClients=10\nFormat=rtp\nGrab=1\nInput=cam\nOutput=net\n\n"
                     "RtpPort=5000\nMulticast=no\n",
                     0),
            0u);
  // 13 is the length of "VideoQMax=31" with its newline, so this must be the last line and must be
  // terminated.
  EXPECT_EQ(out.substr(out.size() - 13), "VideoQMax=31\n");
}

TEST_F(EncpStreamConfig, RateAndGopLimits) {
  // Standard 0 and 2 cap the rate at 30 and standard 1 at 25. GOP steps follow the same split: 40
  // gives 25 under standard 1, while 45 gives 30 under standard 2. In gopMode 1 the GOP is 1
  // whatever was asked, so 45 becomes 1.
  struct Case {
    int standard, resolution, frameRate, gopMode, gop, wantRate, wantGop;
  } cases[] = {
      {0, 4, 3, 2, 7, 1, 5},     {0, 4, 60, 2, 100, 30, 60}, {0, 4, 30, 2, 20, 30, 15},
      {0, 4, 30, 1, 45, 30, 1},  {1, 4, 30, 2, 40, 25, 25},  {1, 4, 30, 2, 55, 25, 50},
      {2, 5, 99, 2, 45, 30, 30}, {2, 5, 14, 2, 12, 10, 10},
  };
  for (const Case& c : cases) {
    // The current and the wanted record share the same standard, because a change into or out of
    // standard 2 is refused before any rounding.
    ENCPSTREAMCONFIG cur{};
    cur.standard = c.standard;
    ENCPSTREAMCONFIG w{EncpCode("H264"), c.resolution, c.gop, 0, 512, c.gopMode, c.frameRate, c.standard, 0};
    // The bit rate must be one the writer accepts, or the call would end with -7 before the rate
    // and GOP are looked at.
    w.bitRate = 500;
    std::string out;
    ASSERT_EQ(encp_FormatStreamConfig(&cfg, &out, &cur, &w), 0) << cfg.errorText;
    EXPECT_EQ(w.frameRate, c.wantRate) << c.standard << "/" << c.frameRate;
    EXPECT_EQ(w.gopSize, c.wantGop) << c.standard << "/" << c.gop;
  }
}

TEST_F(EncpStreamConfig, MjpegQualityIsAtMostFive) {
  encp_ParseStreamConfig(&cfg, &read, StreamFile(640, 480, "mjpeg"));
  ENCPSTREAMCONFIG want = read;
  // For MJPEG the quality is written to both limits even though the file that was read had 3 and
  // 31 and so was not fixed. 9 is cut to 5.
  want.quality = 9;
  std::string out;
  ASSERT_EQ(encp_FormatStreamConfig(&cfg, &out, &read, &want), 0);
  EXPECT_EQ(ValueOf(out, "VideoQMin"), "5");
  EXPECT_EQ(ValueOf(out, "VideoQMax"), "5");
  EXPECT_EQ(ValueOf(out, "VideoCodec"), "mjpeg");
  want.quality = -4;  // below 1 is written as 1
  ASSERT_EQ(encp_FormatStreamConfig(&cfg, &out, &read, &want), 0);
  EXPECT_EQ(ValueOf(out, "VideoQMin"), "1");
}

TEST_F(EncpStreamConfig, FixedQualityOfOtherCodecs) {
  // Equal limits of 8 make this a fixed-quality stream, so the quality in the record is what gets
  // written. The ceiling here is 31 and not the 5 of MJPEG, so 40 becomes 31 in both lines.
  encp_ParseStreamConfig(&cfg, &read, StreamFile(640, 480, "h264", 8, 8));
  ENCPSTREAMCONFIG want = read;
  want.quality = 40;
  std::string out;
  ASSERT_EQ(encp_FormatStreamConfig(&cfg, &out, &read, &want), 0);
  EXPECT_EQ(ValueOf(out, "VideoQMin"), "31");
  EXPECT_EQ(ValueOf(out, "VideoQMax"), "31");
}

TEST_F(EncpStreamConfig, RefusedSettingsWriteNothing) {
  encp_ParseStreamConfig(&cfg, &read, StreamFile(352, 240));
  // Each change spoils one setting of a valid record. The lambdas capture nothing, which is what
  // lets them be stored as plain function pointers.
  struct Case {
    const char* name;
    void (*change)(ENCPSTREAMCONFIG&);
    const char* error;
  } cases[] = {
      {"bit rate 1200", [](ENCPSTREAMCONFIG& w) { w.bitRate = 1200; }, "Bitrate is not correct"},
      {"VGA size on NTSC", [](ENCPSTREAMCONFIG& w) { w.resolution = 3; }, "Video Type format is not correct"},
      {"NTSC to VGA", [](ENCPSTREAMCONFIG& w) { w.standard = 2; }, "Video Type format is not correct"},
      {"unknown codec", [](ENCPSTREAMCONFIG& w) { w.codec = EncpCode("XVID"); }, "encode type is not support"},
  };
  for (const Case& c : cases) {
    ENCPSTREAMCONFIG want = read;
    c.change(want);
    // The marker shows that a refused call leaves the output string alone, so a caller can't
    // mistake a half-built text for a result.
    std::string out = "untouched";
    EXPECT_EQ(encp_FormatStreamConfig(&cfg, &out, &read, &want), -7) << c.name;
    EXPECT_STREQ(cfg.errorText, c.error) << c.name;
    EXPECT_EQ(out, "untouched") << c.name;
  }
  // The reverse of the "NTSC to VGA" case: the device is at standard 2 and the wanted record at
  // standard 0. A null output string is refused with -7 as well.
  ENCPSTREAMCONFIG vga{};
  vga.standard = 2;
  ENCPSTREAMCONFIG want = read;
  EXPECT_EQ(encp_FormatStreamConfig(&cfg, nullptr, &vga, &want), -7);
  std::string out;
  EXPECT_EQ(encp_FormatStreamConfig(&cfg, &out, &vga, &want), -7);  // VGA device, NTSC wanted
  EXPECT_STREQ(cfg.errorText, "Video Type format is not correct");
}

TEST_F(EncpStreamConfig, AudioCodecFollowsTheFormat) {
  std::string text = StreamFile(352, 240);
  // The 10 is the length of "Format=rtp". With raw in its place the same g711 input is written as
  // adpcm_ms, where the rtp file gave pcm_mulaw.
  text.replace(text.find("Format=rtp"), 10, "Format=raw");
  encp_ParseStreamConfig(&cfg, &read, text);
  ENCPSTREAMCONFIG want = read;
  std::string out;
  ASSERT_EQ(encp_FormatStreamConfig(&cfg, &out, &read, &want), 0);
  EXPECT_EQ(ValueOf(out, "AudioCodec"), "adpcm_ms");
  // With no audio in the file the format no longer matters: "none" is kept although Format is
  // still raw. The wanted record is reused unchanged, so the new value comes from what the second
  // parse kept in cfg.
  text.replace(text.find("AudioCodec=g711"), 15, "AudioCodec=none");
  encp_ParseStreamConfig(&cfg, &read, text);
  ASSERT_EQ(encp_FormatStreamConfig(&cfg, &out, &read, &want), 0);
  EXPECT_EQ(ValueOf(out, "AudioCodec"), "none");
}

TEST_F(EncpStreamConfig, OverlongValuesAreCutToTheirFields) {
  // Every value is longer than its field. The 40 letters of Format are cut to 5, the 200 of Enable
  // to 15 and the 30 of Input to 9, each still terminated, so no value runs into its neighbour.
  std::string text = "Format=" + std::string(40, 'f') + "\nEnable=" + std::string(200, 'e') + "\nInput=" +
                     std::string(30, 'i') + "\nx\n";
  encp_ParseStreamConfig(&cfg, &read, text);
  EXPECT_STREQ(cfg.kept.stream.format, "fffff");
  EXPECT_EQ(std::strlen(cfg.kept.stream.enable), 15u);
  EXPECT_EQ(std::strlen(cfg.kept.stream.input), 9u);
}

TEST(EncpStreamConfigThreads, TwoRecordsKeepTheirSettingsApart) {
  // Each thread has its own cfg and its own port. If the parser or writer kept settings in shared
  // storage, one thread's port would turn up in the other's text.
  auto work = [](int port, std::string* result) {
    ENCPCONFIG cfg;
    encp_ConfigInitialise(&cfg, "u", "p", "127.0.0.1", 1, 0);
    std::string text = StreamFile(640, 480);
    text.replace(text.find("Port=8554"), 9, "Port=" + std::to_string(port));
    for (int i = 0; i < 300; ++i) {
      ENCPSTREAMCONFIG r{};
      encp_ParseStreamConfig(&cfg, &r, text);
      // Yielding between parse and format invites the other thread to run just where shared
      // settings would be overwritten.
      std::this_thread::yield();
      ENCPSTREAMCONFIG w = r;
      std::string out;
      encp_FormatStreamConfig(&cfg, &out, &r, &w);
      // On a mismatch the whole text becomes the result, so the failed comparison with "ok" prints
      // what was mixed up.
      if (ValueOf(out, "Port") != std::to_string(port)) {
        *result = out;
        return;
      }
    }
    *result = "ok";
  };
  std::string a, b;
  std::thread t1(work, 1111, &a), t2(work, 2222, &b);
  // Both strings are read only after the joins, since each thread writes its own until it ends.
  t1.join();
  t2.join();
  EXPECT_EQ(a, "ok");
  EXPECT_EQ(b, "ok");
}

}  // namespace
