// The iCanTek frame announcement, HexTextToInt's answers (the firmware's "0" characters kept) and
// the header forms and flags.
#include <gtest/gtest.h>

#include <string>

#include "netdev_test/bytes.h"
#include "stream_readers/icantek_frame.h"

namespace {

using namespace stream_readers;
using State = IcantekAnnouncement::State;

using netdev_test::Bytes;

// Checks the text that announces an iCanTek frame and what its header line means. The announcement
// parser splits off the header, the data size and the number of bytes used; HexTextToInt turns hex
// characters into a number; the classifier turns a header into codec, kind and audio flag. Each
// test is a table of inputs with the expected answers.
TEST(IcantekFrame, AnnouncementTable) {
  struct Case {
    const char* name;
    std::string data;
    State state;
    std::string header;
    // Wider than 32 bits, because 999999999999 and -5 are passed on as sent; refusing such sizes
    // is left to the caller.
    int64_t size;
    // Counts up to the end of the blank line: in the first row 12 for the header line, 13 for
    // "DataSize:1234" and 4 for two CR LF pairs make 29, leaving "PAY" unread.
    size_t consumed;
  } cases[] = {
      {"whole", "7e7e000005\r\nDataSize:1234\r\n\r\nPAY", State::kDone, "7e7e000005", 1234, 29},
      {"junk before DataSize", "2abc\r\nX: y\r\nDataSize: 17\r\n\r\n", State::kDone, "2abc", 17, 28},
      {"negative size given as sent", "1\r\nDataSize:-5\r\n\r\n", State::kDone, "1", -5, 18},
      {"header truncated", "7e7e00", State::kNeedMore, "", 0, 0},
      {"size truncated", "1\r\nDataSize:12", State::kNeedMore, "1", 0, 0},
      {"header line over 128", std::string(130, 'a') + "\r\n", State::kBad, "", 0, 0},
      {"no DataSize within its bound", "1\r\n" + std::string(300, 'x'), State::kBad, "1", 0, 0},
      {"size text over its bound", "1\r\nDataSize:" + std::string(20, '9') + "\r\n\r\n", State::kBad, "1", 0, 0},
      {"size not a number", "1\r\nDataSize:abc\r\n\r\n", State::kBad, "1", 0, 0},
      {"huge size given as sent", "1\r\nDataSize:999999999999\r\n\r\n", State::kDone, "1", 999999999999, 28},
      {"empty", "", State::kNeedMore, "", 0, 0},
  };
  for (const Case& c : cases) {
    auto a = ParseIcantekAnnouncement(Bytes(c.data));
    EXPECT_EQ(a.state, c.state) << c.name;
    // The fields are compared once an announcement is complete; for kNeedMore and kBad the state
    // is what counts.
    if (c.state == State::kDone) {
      EXPECT_EQ(a.header, c.header) << c.name;
      EXPECT_EQ(a.dataSize, c.size) << c.name;
      EXPECT_EQ(a.consumed, c.consumed) << c.name;
    }
  }
}

TEST(IcantekFrame, HexTextToIntTable) {
  struct Case {
    std::string text;
    // Count is how many characters to read, with 0 taking the whole text: "35zz" with 2 gives
    // 0x35. "G", "g" and the backquote turn the whole result into 0, so "3G" is 0 and not 0x30,
    // while "h", a blank, "@" or an empty text gives -1.
    int count, expected;
  } cases[] = {
      {"35", 2, 0x35}, {"aF", 2, 0xAF}, {"7e7e", 0, 0x7E7E}, {"35zz", 2, 0x35}, {"3G", 2, 0},
      {"3`", 2, 0},    {"g1", 2, 0},    {"h1", 2, -1},       {"3 ", 2, -1},    {"", 2, -1},
      {"@", 1, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(HexTextToInt(c.text, c.count), c.expected) << c.text;
}

TEST(IcantekFrame, HeaderFormsAndFlags) {
  struct Case {
    const char* header;
    bool error, audio;
    CODEC_TYPE codec;
    ULONG kind;
  } cases[] = {
      {"7e7e000035", false, true, CODEC_AUDIO_MAKER_C00, FRAME_AUDIO},
      {"7e7e000020", false, true, CODEC_AUDIO_MAKER_900, FRAME_AUDIO},
      {"7e7e000022", false, true, CODEC_AUDIO_MAKER_A00, FRAME_AUDIO},
      {"7e7e000024", true, true, CODEC_MPEG4, FRAME_AUDIO},
      {"7e7e000028", true, true, CODEC_MPEG4, FRAME_AUDIO},
      {"7e7e000005", false, false, CODEC_MJPEG, FRAME_P},
      {"7e7e000015", false, false, CODEC_MJPEG, FRAME_I},
      {"7e7e000040", false, false, CODEC_MPEG4, FRAME_I},
      {"7e7e000013", false, false, CODEC_H263, FRAME_I},
      {"7e7e00001a", false, false, CODEC_H264, FRAME_I},
      {"7e7e00000b", false, false, CODEC_H264, FRAME_P},
      {"7e7e000001", true, false, CODEC_MPEG4, FRAME_P},
      {"7e7e0000G0", false, false, CODEC_MPEG4, FRAME_P},  // "G" reads as 0
      {"7e7e0000", true, false, CODEC_MPEG4, FRAME_P},     // no flags characters
      {"2abc", false, false, CODEC_MPEG4, FRAME_P},
      {"1abc", false, true, CODEC_MPEG4, FRAME_AUDIO},
      {"9abc", false, false, CODEC_MPEG4, FRAME_P},
  };
  for (const Case& c : cases) {
    auto k = ClassifyIcantekHeader(c.header);
    EXPECT_EQ(k.error, c.error) << c.header;
    // After an error the other columns are not compared.
    if (c.error) continue;
    EXPECT_EQ(k.audio, c.audio) << c.header;
    // The codec is not compared for the second audio form.
    if (!k.audioSecondForm) {
      EXPECT_EQ(k.codec, c.codec) << c.header;
    }
    EXPECT_EQ(k.kind, c.kind) << c.header;
  }
  // A single character is enough to select a second form.
  EXPECT_TRUE(ClassifyIcantekHeader("2").mpeg4SecondForm);
  EXPECT_TRUE(ClassifyIcantekHeader("1").audioSecondForm);
}

}  // namespace
