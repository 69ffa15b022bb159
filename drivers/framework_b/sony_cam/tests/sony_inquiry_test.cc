// The inquiry reply's values, the stream name's image number and the tables of codecs and audio
// formats, with the replies a camera gets wrong.
#include <gtest/gtest.h>

#include "sony_inquiry.h"

namespace {

// ImageCodec10 stands ahead of ImageCodec1 in the body, so a search that gave up at the first
// partial match would miss the right item. The HTTP head is left in, as items are also found after
// a line end.
TEST(SonyInquiry, ValuesOfWholeItemsOnly) {
  const std::string body = "HTTP/1.0 200 OK\r\n\r\nImageCodec10=off&ImageCodec1=h264&ImageSize1=1280,720\r\nAudInCodec=g726_24";
  struct Case {
    const char* name;
    std::string reply, key, value;
  } cases[] = {
      {"a longer key is another item", body, "ImageCodec1", "h264"},
      {"the longer key itself", body, "ImageCodec10", "off"},
      {"value ends at the line", body, "ImageSize1", "1280,720"},
      {"last item", body, "AudInCodec", "g726_24"},
      {"missing", body, "FrameRate1", ""},
      {"empty value", "A=&B=1", "A", ""},
      {"no '=' after the key", "ImageCodec1&ImageCodec1=mpeg4", "ImageCodec1", "mpeg4"},
      {"key inside another name", "XImageCodec1=jpeg", "ImageCodec1", ""},
      {"truncated after '='", "ImageCodec1=", "ImageCodec1", ""},
      {"empty reply", "", "ImageCodec1", ""},
      {"oversized value cut", "A=" + std::string(5000, 'x'), "A", std::string(1023, 'x')},
  };
  // The case name is printed with a failure, and EXPECT lets the remaining cases run.
  for (const Case& c : cases) EXPECT_EQ(sony::InquiryValue(c.reply, c.key), c.value) << c.name;
}

// Checks the two steps apart: "Stream0" and "Main" both have the trailing number 0, which
// ImageNumber turns into 1. The 20-digit name does not fit an int and ends the same way.
TEST(SonyInquiry, ImageNumberOfTheStreamName) {
  struct Case {
    const char* name;
    int trailing, image;
  } cases[] = {{"Stream2", 2, 2}, {"Main", 0, 1}, {"", 0, 1}, {"Stream0", 0, 1}, {"S12", 12, 12},
               {"Stream3", 3, 3}, {"x99999999999999999999", 0, 1}, {"2", 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(sony::TrailingNumber(c.name), c.trailing) << c.name;
    EXPECT_EQ(sony::ImageNumber(c.name), c.image) << c.name;
  }
  EXPECT_EQ(sony::VideoInstance(2), 2);
  EXPECT_EQ(sony::VideoInstance(3), 3);
  // Image number and instance part ways above 3: "S12" stays image 12 for the inquiry keys but
  // selects instance 1.
  for (int n : {1, 4, 12, 0, -1}) EXPECT_EQ(sony::VideoInstance(n), 1) << n;
}

TEST(SonyInquiry, CodecsSizesAndRates) {
  EXPECT_EQ(sony::CodecOfText("h264"), CODEC_H264);
  EXPECT_EQ(sony::CodecOfText("H264"), CODEC_H264);
  EXPECT_EQ(sony::CodecOfText("MPEG4"), CODEC_MPEG4);
  EXPECT_EQ(sony::CodecOfText("JPEG"), CODEC_MJPEG);
  EXPECT_EQ(sony::CodecOfText(""), CODEC_MJPEG);
  // Guards against a comparison that stops at the length of the known name.
  EXPECT_EQ(sony::CodecOfText("h2645"), CODEC_MJPEG);
  EXPECT_EQ(sony::CodecOfKind(1), CODEC_MJPEG);
  EXPECT_EQ(sony::CodecOfKind(2), CODEC_MPEG4);
  EXPECT_EQ(sony::CodecOfKind(3), CODEC_H264);
  // A kind outside the table must still give a codec, not an error.
  EXPECT_EQ(sony::CodecOfKind(77), CODEC_MJPEG);

  // The refused values each break a different rule: a missing side, a sign, zero, a side above
  // kMaxSide (99999 against 16384), text after the number, and a number beyond an int.
  struct SizeCase {
    const char* value;
    int width, height;  // 0: no size
  } sizes[] = {{"640,480", 640, 480}, {"1920,1080", 1920, 1080}, {"640", 0, 0}, {"640,", 0, 0}, {",480", 0, 0},
               {"-640,480", 0, 0},    {"0,480", 0, 0},         {"99999,480", 0, 0}, {"640,480x", 0, 0},
               {"99999999999999999999,1", 0, 0}, {"", 0, 0}};
  for (const SizeCase& c : sizes) {
    const auto size = sony::ParseImageSize(c.value);
    // A width of 0 in the table stands for a refusal, so this one line checks both the accepted
    // and the refused values.
    EXPECT_EQ(size.has_value(), c.width != 0) << c.value;
    // EXPECT_EQ above does not stop the test, so an empty size must not be read here.
    if (size && c.width) {
      EXPECT_EQ(size->width, c.width) << c.value;
      EXPECT_EQ(size->height, c.height) << c.value;
    }
  }
  EXPECT_EQ(sony::ParseFrameRate("30"), 30);
  EXPECT_EQ(sony::ParseFrameRate("0"), std::nullopt);
  EXPECT_EQ(sony::ParseFrameRate("-5"), std::nullopt);
  EXPECT_EQ(sony::ParseFrameRate("fast"), std::nullopt);
  // 100000 fits an int, so it is the kMaxFrameRate limit of 1000 that refuses it.
  EXPECT_EQ(sony::ParseFrameRate("100000"), std::nullopt);
}

TEST(SonyInquiry, AudioFormatsWithoutCase) {
  struct Case {
    const char* value;
    CODEC_TYPE codec;
    int samples, bits, bytes;
  } cases[] = {
      {"g711_64", CODEC_AUDIO_G711U_ALT, 8000, 8, 8000}, {"G711_64", CODEC_AUDIO_G711U_ALT, 8000, 8, 8000},
      {"g726_40", CODEC_AUDIO_G726, 8000, 5, 5000},      {"g726_32", CODEC_AUDIO_G726, 8000, 4, 4000},
      {"g726_24", CODEC_AUDIO_G726, 8000, 3, 3000},      {"G726_16", CODEC_AUDIO_G726, 8000, 2, 2000},
      {"aac16_64", CODEC_AUDIO_AAC, 16000, 8, 8000},     {"AAC48_128", CODEC_AUDIO_AAC, 48000, 8, 16000},
      {"pcm", CODEC_AUDIO_G711U_ALT, 8000, 8, 8000},     {"", CODEC_AUDIO_G711U_ALT, 8000, 8, 8000},
  };
  for (const Case& c : cases) {
    const sony::AudioFormat f = sony::AudioFormatOf(c.value);
    EXPECT_EQ(f.codec, c.codec) << c.value;
    EXPECT_EQ(f.samplesPerSecond, c.samples) << c.value;
    EXPECT_EQ(f.bitsPerSample, c.bits) << c.value;
    EXPECT_EQ(f.averageBytesPerSecond, c.bytes) << c.value;
  }
}

// Image 1 has only a codec in this reply while image 2 has every item, so reading the wrong suffix
// would show as JPEG without a size.
TEST(SonyInquiry, StreamInfoOfImageNumberAndOfNoReply) {
  const std::string reply = "ImageCodec1=jpeg&ImageCodec2=h264&ImageSize2=1280,720&FrameRate2=15&AudInCodec=g726_24";
  const sony::StreamInfo two = sony::ReadInquiry(reply, 2);
  EXPECT_EQ(two.codec, CODEC_H264);
  // ASSERT rather than EXPECT, because the next line reads through the optional.
  ASSERT_TRUE(two.size);
  EXPECT_EQ(two.size->width, 1280);
  EXPECT_EQ(two.frameRate, 15);
  EXPECT_EQ(two.audio.codec, CODEC_AUDIO_G726);
  // An empty reply is what a failed inquiry looks like to the parser: the codec and audio take
  // their fallbacks, while size and rate stay unset for the caller to notice.
  const sony::StreamInfo none = sony::ReadInquiry("", 1);
  EXPECT_EQ(none.codec, CODEC_MJPEG);
  EXPECT_FALSE(none.size);
  EXPECT_FALSE(none.frameRate);
  EXPECT_EQ(none.audio.codec, CODEC_AUDIO_G711U_ALT);
}

}  // namespace
