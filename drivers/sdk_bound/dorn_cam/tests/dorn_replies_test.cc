// dorn_cam's reply readers and audio frame layout, by table: the replies the group's cameras give,
// and truncated, oversized and malformed ones.
#include "dorn_replies.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "dorn_audio_frame.h"

namespace {

// IntAfter is held to the rules of scanf's %d: blanks and a sign may come before the digits, and
// the key must match in case. A number outside int counts as no number and is not clamped, so
// 2147483647 is read and 2147483648 is not.
TEST(DornReplies, IntAfterReadsAsPercentD) {
  struct Case {
    const char* text;
    const char* key;
    // Empty stands both for a missing key and for a key with no usable number after it.
    std::optional<int> expected;
  } cases[] = {
      {"Fps=25<br>", "Fps=", 25},
      {"Fps= -3<br>", "Fps=", -3},
      {"Fps=+7", "Fps=", 7},
      {"Fps=<br>", "Fps=", std::nullopt},
      {"Fps=", "Fps=", std::nullopt},  // the reply ends at the key
      {"fps=25", "Fps=", std::nullopt},
      {"Fps=2147483647", "Fps=", INT_MAX},
      {"Fps=-2147483648", "Fps=", INT_MIN},
      {"Fps=2147483648", "Fps=", std::nullopt},
      {"Fps=99999999999999999999", "Fps=", std::nullopt},
      {"A=1 Fps=2 Fps=3", "Fps=", 2},  // the first occurrence
  };
  // Comparing the optionals checks presence as well as value, so an empty result cannot pass for
  // 0.
  for (const Case& c : cases) EXPECT_EQ(dorn::IntAfter(c.text, c.key), c.expected) << c.text;
  // Beyond the bound a key is not looked for.
  EXPECT_EQ(dorn::IntAfter(std::string(dorn::kMaxReply, ' ') + "Fps=1", "Fps="), std::nullopt);
}

// Video and audio keys fail differently: an unusable video value stays empty, while an unusable
// audio value falls back to 8000 Hz, 16 bits and 1 channel. Width and height stand or fall
// together, so "640x" yields neither.
TEST(DornReplies, Multimedia) {
  struct Case {
    const char* name;
    std::string reply;
    // fps 0 is a value of its own: "Fps=0" must give 0, while "Fps=-5" must give nothing.
    std::optional<int> width, height, fps;
    std::optional<CODEC_TYPE> codec;
    // Plain ints, because the parser fills in a default wherever the reply has no usable number.
    int rate, bits, channels;
  } cases[] = {
      {"full",
       "Video_Size=1280x720<br>Fps=25<br>Mode=h264<br>Audio_Samplerate=16000<br>Audio_SampleBit=8<br>"
       "Audio_Channel=2<br>",
       1280, 720, 25, CODEC_H264, 16000, 8, 2},
      {"mpeg4 and mjpeg", "Mode=mpeg4<br>", {}, {}, {}, CODEC_MPEG4, 8000, 16, 1},
      {"mjpeg", "Mode=mjpeg", {}, {}, {}, CODEC_MJPEG, 8000, 16, 1},
      {"unknown mode", "Mode=wavelet<br>", {}, {}, {}, {}, 8000, 16, 1},
      {"audio keys without numbers",
       "Audio_Samplerate=<br>Audio_SampleBit=<br>Audio_Channel=<br>",
       {},
       {},
       {},
       {},
       8000,
       16,
       1},
      {"fps 0", "Fps=0<br>", {}, {}, 0, {}, 8000, 16, 1},
      {"negative fps", "Fps=-5<br>", {}, {}, {}, {}, 8000, 16, 1},
      {"negative height", "Video_Size=640x-480", {}, {}, {}, {}, 8000, 16, 1},
      {"size without height", "Video_Size=640x", {}, {}, {}, {}, 8000, 16, 1},
      {"oversized size", "Video_Size=99999x480", {}, {}, {}, {}, 8000, 16, 1},
      {"absurd audio",
       "Audio_Samplerate=5<br>Audio_Channel=300<br>Audio_SampleBit=-16",
       {},
       {},
       {},
       {},
       8000,
       16,
       1},
      {"empty", "", {}, {}, {}, {}, 8000, 16, 1},
  };
  for (const Case& c : cases) {
    const dorn::MultimediaReply m = dorn::ParseMultimedia(c.reply);
    EXPECT_EQ(m.width, c.width) << c.name;
    EXPECT_EQ(m.height, c.height) << c.name;
    EXPECT_EQ(m.fps, c.fps) << c.name;
    EXPECT_EQ(m.codec, c.codec) << c.name;
    EXPECT_EQ(m.sampleRate, c.rate) << c.name;
    EXPECT_EQ(m.bitsPerSample, c.bits) << c.name;
    EXPECT_EQ(m.channels, c.channels) << c.name;
  }
  // The interval is 10,000,000 divided by the rate: 25 gives 400000. Rates of 0 and below take the
  // interval of 30 frames, 10,000,000 / 30 = 333333.
  EXPECT_EQ(dorn::FrameIntervalOf(0), 333333);
  EXPECT_EQ(dorn::FrameIntervalOf(25), 400000);
  EXPECT_EQ(dorn::FrameIntervalOf(-1), 333333);
  // The highest rate that integer division still turns into 1. Anything above would give 0, so the
  // next two lines expect the result to be held at 1.
  EXPECT_EQ(dorn::FrameIntervalOf(10000000), 1);
  // The 1 also shows that the rate was read from this key; an empty fps would become 0 and give
  // 333333.
  EXPECT_EQ(dorn::FrameIntervalOf(dorn::ParseMultimedia("Video_Fps=10000001").fps.value_or(0)), 1);
  EXPECT_EQ(dorn::FrameIntervalOf(INT_MAX), 1);
}

// The slots of AdjustReply have a fixed order that does not follow the reply: Brightness comes
// first in the text but lands in slot 1.
TEST(DornReplies, AdjustAndGpio) {
  const dorn::AdjustReply a = dorn::ParseAdjust("Brightness=3<br>Contrast=7<br>Hue=<br>");
  EXPECT_EQ(a.values[0], 7);  // contrast
  EXPECT_EQ(a.values[1], 3);  // brightness
  EXPECT_EQ(a.values[2], std::nullopt);
  EXPECT_EQ(a.values[3], std::nullopt);

  struct Case {
    const char* name;
    const char* reply;
    // The count asked for, not the count found, sets the length of the result; a negative count
    // gives an empty list.
    int outputs;
    std::optional<bool> mode;
    std::optional<int> input1;
    // One entry for each output asked for, empty where the reply has no number for it.
    std::vector<std::optional<int>> states;
  } cases[] = {
      {"two outputs", "Output_Mode=1<br>bSensorTrig=1<br>Output1=0<br>Output2=1<br>", 2, true, 1, {0, 1}},
      {"slide mode", "Output_Mode=0<br>bSensorTrig=0<br>Output1=1<br>", 1, false, 0, {1}},
      {"missing keys", "Output1=<br>", 2, {}, {}, {std::nullopt, std::nullopt}},
      {"no outputs asked", "Output1=1", 0, {}, {}, {}},
      {"negative count", "Output1=1", -4, {}, {}, {}},
  };
  for (const Case& c : cases) {
    const dorn::GpioReply g = dorn::ParseGpio(c.reply, c.outputs);
    EXPECT_EQ(g.outputMode, c.mode) << c.name;
    EXPECT_EQ(g.input1, c.input1) << c.name;
    EXPECT_EQ(g.outputs, c.states) << c.name;
  }
  EXPECT_EQ(dorn::ParseGpio("", 1000).outputs.size(), 16u);  // at most 16 read
  // "Output1=" is not found inside "Output10=".
  EXPECT_EQ(dorn::ParseGpio("Output10=5<br>Output1=2", 1).outputs[0], 2);
}

// The mode reply is tried for a model first, and the numeric type serves when the mode names none.
// Only the low byte of the type counts: 319 = 256 + 63 is looked up as 63.
TEST(DornReplies, ModelsAndBrands) {
  const std::map<int, std::string> labels = {{63, "DN-63"}, {58, "DN-58"}};
  // Code 92 is not in the map, so its row shows that the label function's fallback text reaches
  // the result.
  auto label = [&](int code) {
    auto it = labels.find(code);
    return it == labels.end() ? std::string("Unknown model") : it->second;
  };
  struct Case {
    const char* name;
    const char* mode;
    const char* type;
    std::optional<std::string> text;
    // Stays -1 in the rows where no type number was used.
    int code;
  } cases[] = {
      {"Asoni camera by its mode", "CameraMode=Asoni_CAM2MP<br>", "", "Asoni - CAM2MP", -1},
      {"Asoni recorder", "CameraMode=Asoni_SVR16x", "", "Asoni - SVR16x", -1},
      {"mode without a brand word", "CameraMode=Asoni_ABCDEF", "", "DORN - ABCDEF", -1},
      {"short mode label", "CameraMode=Asoni_C", "", "DORN - C", -1},
      {"type code 92", "", "CameraType=92<br>", "DORN - Unknown model", 92},
      {"type code low byte", "CameraMode=Other", "CameraType=319<br>", "DORN - DN-63", 63},
      {"type without number", "", "CameraType=<br>", std::nullopt, -1},
      {"nothing", "", "", std::nullopt, -1},
  };
  for (const Case& c : cases) {
    // Set anew for each row, so that a code left by an earlier row cannot satisfy this one.
    int code = -1;
    const auto id = dorn::IdentifyModel(c.mode, c.type, label, &code);
    EXPECT_EQ(id ? std::optional<std::string>(id->Text()) : std::nullopt, c.text) << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
  // The brand is put right from the label: CAM and SVR labels move from DORN to Asoni, and text
  // after the label is dropped. An empty label or another brand passes unchanged.
  struct Entry {
    const char* in;
    const char* out;
  } entries[] = {{"DORN - DN-58", "DORN - DN-58"},
                 {"DORN - CAM2MP", "Asoni - CAM2MP"},
                 {"DORN - SVR16 extra", "Asoni - SVR16"},
                 {"DORN - ", "DORN - "},
                 {"Other - CAM", "Other - CAM"}};
  for (const Entry& e : entries) EXPECT_EQ(dorn::SupportedModelText(e.in), e.out) << e.in;
}

// Bit 0 is input 1 and bit 1 is input 2, so 2 reads as {0, 1}. A byte with a higher bit set, such
// as 4, is refused as a whole.
TEST(DornReplies, AlarmBits) {
  struct Case {
    uint8_t bits;
    std::optional<std::pair<int, int>> states;
  } cases[] = {{0, std::pair{0, 0}},
               {1, std::pair{1, 0}},
               {2, std::pair{0, 1}},
               {3, std::pair{1, 1}},
               {4, {}},
               {255, {}}};
  for (const Case& c : cases) {
    const auto s = dorn::InputsOfAlarmByte(c.bits);
    // An assertion that ends the test, because the comparison below dereferences both optionals.
    ASSERT_EQ(s.has_value(), c.states.has_value()) << int{c.bits};
    if (s) {
      EXPECT_EQ(std::pair(s->input1, s->input2), *c.states) << int{c.bits};
    }
  }
}

// The layout is a 4-byte id, 48 bytes of stream block, a 20-byte descriptor and the sound: 4 + 48
// + 20 + 320 = 392.
TEST(DornReplies, AudioFrameIsWhatTheDecoderReads) {
  _tagCamStreamBlock block{};
  block.info.audioCodec = 3;
  block.info.sampleRate = 8000;
  block.info.frameRate = 0;
  uint8_t sound[320];
  // A rising pattern, so that sound copied from or to a shifted offset does not compare equal.
  for (size_t i = 0; i < sizeof sound; ++i) sound[i] = static_cast<uint8_t>(i);
  _tagCamFrame frame{5, sizeof sound, sound, 0x11223344, 0x55667788};
  std::vector<uint8_t> out;
  dorn::BuildAudioFrame(0x1234, block, frame, &out);
  // Must hold before the comparisons below, which read up to byte 392 of the buffer.
  ASSERT_EQ(out.size(), 392u);
  const uint8_t head[4] = {0x34, 0, 0, 0};  // the id's low byte only
  EXPECT_EQ(std::memcmp(out.data(), head, 4), 0);
  EXPECT_EQ(std::memcmp(out.data() + 4, &block, 48), 0);
  // Little-endian 32-bit words: kind 5, length 0x140 = 320, a zero word, then the frame's last two
  // values.
  const uint8_t descriptor[20] = {5, 0, 0,    0,    0x40, 1,    0,    0,    0,    0,
                                  0, 0, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(std::memcmp(out.data() + 52, descriptor, 20), 0);
  EXPECT_EQ(std::memcmp(out.data() + 72, sound, sizeof sound), 0);
  // The decoder's own parser reads the bytes back, so writer and reader cannot drift apart
  // unnoticed.
  const auto parsed = audio_decoder::ParseDornAudioFrame(out);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->camera, 0x34);
  EXPECT_EQ(parsed->kind, 5);
  EXPECT_EQ(parsed->length, 320);
  EXPECT_EQ(parsed->payload.size(), 320u);
  // A frame above the 4024 bytes a 4096-byte buffer holds grows the buffer.
  std::vector<uint8_t> big(5000, 7);
  _tagCamFrame large{5, static_cast<uint32_t>(big.size()), big.data(), 0, 0};
  // The vector still holds the first frame, so this also checks that its size is set anew: 72 +
  // 5000 = 5072.
  dorn::BuildAudioFrame(1, block, large, &out);
  EXPECT_EQ(out.size(), 5072u);
  EXPECT_EQ(out.back(), 7);
}

// Kinds 0 and 5 have a codec of their own; 4 is expected as MPEG4, and the negative kind still
// gets a usable code.
TEST(DornReplies, VideoKinds) {
  EXPECT_EQ(dorn::VideoKindOf(0).codec, CODEC_MJPEG);
  EXPECT_EQ(dorn::VideoKindOf(0).fourcc, MakeFourCC('M', 'J', 'P', 'G'));
  EXPECT_EQ(dorn::VideoKindOf(5).codec, CODEC_H264);
  EXPECT_EQ(dorn::VideoKindOf(5).fourcc, MakeFourCC('H', '2', '6', '4'));
  EXPECT_EQ(dorn::VideoKindOf(4).codec, CODEC_MPEG4);
  EXPECT_EQ(dorn::VideoKindOf(-1).fourcc, MakeFourCC('Q', 'V', 'P', '4'));
}

}  // namespace
