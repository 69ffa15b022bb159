// The readers of COMPRO cameras' replies and the H.264 frame kind, on good, truncated, oversized
// and malformed inputs.
#include <gtest/gtest.h>

#include <string>

#include "compro_params.h"

namespace {

// Model and port are read independently of each other: the page without the ActiveX marker has no
// model but still yields its port 8554. A port of 99999 lies above 65535 and falls back to 554.
TEST(ComproParams, StartPageModelAndRtspPort) {
  struct Case {
    std::string page;
    std::optional<std::string> model;
    int port;
  } cases[] = {
      {"<object id=\"ComproActiveX\"></object>IP530, 540 <script>str+=':8554';</script>", "COMPRO - IP530/IP540",
       8554},
      {"<object id=\"ComproActiveX\"></object>IP60<script>str+=':99999';</script>", "COMPRO - IP Camera", 554},
      {"ComproActiveX str+=':x'", "COMPRO - IP Camera", 554},
      {"ComproActiveX str+=':", "COMPRO - IP Camera", 554},  // the page ends after the key
      {"IP530, 540 str+=':8554'", std::nullopt, 8554},
      {"", std::nullopt, 554},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(compro::ModelOfStartPage(c.page), c.model);
    EXPECT_EQ(compro::RtspPortOfStartPage(c.page), c.port);
  }
}

// The same 160x120 gives 128 lines as H.264 and 120 as MPEG4, which shows that the correction
// depends on the codec. A rate of 0 counts as missing, and a resolution cut off after the x gives
// no size at all.
TEST(ComproParams, VideoListCodecsSizesAndRates) {
  using Size = std::optional<std::pair<int, int>>;
  struct Case {
    const char* reply;
    std::optional<int> fps;
    int codec;
    Size size;
  } cases[] = {
      {"Video.FPS=15\r\nVideo.Codec=H264\r\nVideo.Resolution=160x120\r\n", 15, 4, Size({160, 128})},
      {"Video.FPS=30\r\nVideo.Codec=MPEG4\r\nVideo.Resolution=160x120\r\n", 30, 1, Size({160, 120})},
      {"Video.Codec=JPEG\r\nVideo.Resolution=640x480\r\n", std::nullopt, 2, Size({640, 480})},
      {"Video.FPS=0\r\nVideo.Codec=\r\nVideo.Resolution=640*480\r\n", std::nullopt, 2, std::nullopt},
      {"Video.FPS=\r\nVideo.Resolution=640x", std::nullopt, 2, std::nullopt},  // truncated
      {"", std::nullopt, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const compro::VideoList v = compro::ReadVideoList(c.reply);
    EXPECT_EQ(v.fps, c.fps);
    EXPECT_EQ(v.codec, c.codec);
    EXPECT_EQ(v.size, c.size);
  }
  // The word is read up to 31 characters, so the "h264" behind forty x's must not be seen and the
  // codec stays at its default of 2.
  const std::string longCodec = "Video.Codec=" + std::string(40, 'x') + "h264";  // past 31 characters
  EXPECT_EQ(compro::ReadVideoList(longCodec).codec, 2);
}

// The byte strings carry explicit lengths because they contain zero bytes, at which a plain
// literal would end. In the first case the scan passes the start codes with 0x67 and 0x68 and
// stops at 0x65.
TEST(ComproParams, H264FrameKindBySlice) {
  struct Case {
    const char* name;
    std::string bytes;
    ULONG kind;
  } cases[] = {
      {"SPS, PPS, then an IDR slice", std::string("\0\0\0\x01\x67\x42\0\x1e\0\0\0\x01\x68\xce\0\0\x01\x65\x88\x84", 20), 0},
      {"a P slice first", std::string("\0\0\x01\x41\x9a\0\0\x01\x65\x88", 10), 1},
      {"other start codes only", std::string("\0\0\x01\x06\x05\0\0\x01\x09\x10", 10), 1},
      {"shorter than 5 bytes", std::string("\0\0\x01\x65", 4), 1},
      {"the start code in the last four bytes", std::string("\x01\0\0\x01\x65", 5), 1},
      {"empty", std::string(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compro::H264FrameKind(c.bytes.data(), static_cast<long>(c.bytes.size())), c.kind);
  }
  EXPECT_EQ(compro::H264FrameKind(nullptr, 100), 1u);
  // A negative length must not lead to a read, even though the bytes would match an IDR slice.
  EXPECT_EQ(compro::H264FrameKind("\0\0\x01\x65\x88", -3), 1u);
}

TEST(ComproParams, CrossedIoKeysAndCountsOfModel) {
  // The reader stores only 0 or 1, so a 7 that survives proves that the entry was left alone.
  int inputs[compro::kMaxDioPorts] = {7, 7, 7}, outputs[compro::kMaxDioPorts] = {7, 7, 7};
  compro::ReadIoStates("IO.InPort0=Enable\r\nIO.InPort1=Disable\r\nIO.OutPort0=Enable\r\nIO.OutPort1=weird\r\n", 2, 3,
                       inputs, outputs);
  EXPECT_EQ(outputs[0], 1);  // the camera's InPort is the output
  EXPECT_EQ(outputs[1], 0);
  EXPECT_EQ(outputs[2], 7);  // missing: kept
  EXPECT_EQ(inputs[0], 1);
  EXPECT_EQ(inputs[1], 0);
  EXPECT_EQ(inputs[2], 7);  // past the count
  // No expectation follows: the call has to stay inside the eight entries, which a memory checker
  // would confirm.
  compro::ReadIoStates("IO.OutPort0=Enable", 1000, -5, inputs, outputs);  // counts held to the tables
  struct Case {
    const char* model;
    int inputs, outputs;
  } models[] = {
      {"COMPRO - IP530/IP540 Stream-2", 2, 3}, {"compro - ip540", 2, 3}, {"COMPRO - IP70", 1, 1},
      {"COMPRO - IP Camera", 1, 1},           {"", 1, 1},
  };
  // The model text may carry a stream suffix or be in lower case; neither changes the counts.
  for (const Case& m : models) {
    SCOPED_TRACE(m.model);
    EXPECT_EQ(compro::DioCountsOfModel(m.model), std::make_pair(m.inputs, m.outputs));
  }
}

}  // namespace
