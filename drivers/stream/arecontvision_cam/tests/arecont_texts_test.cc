// The Arecont texts: the model text of token and register, what a host's model text selects, the
// stream request and the search reply test.
#include <gtest/gtest.h>

#include <string>

#include "arecont_texts.h"

namespace {

// The span borrows the string's bytes, so the string must outlive it; the replies tested below
// live in their case table.
std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Rows pair a token with a register value so that both the choice of suffix and the decision to
// show it are covered: 3 and 6 have bit 1 set and give "AI", while 1 lacks it and gives none.
TEST(ArecontTexts, ModelTextTable) {
  struct Case {
    const char* token;
    int reg;
    const char* expected;
  } cases[] = {
      {"3100", 0, "Arecont Vision - AV3100"},
      {"3130", 0, "Arecont Vision - AV3130"},       // DN, not shown for this family
      {"3135", 0, "Arecont Vision - AV3135"},
      {"3155", 222, "Arecont Vision - AV3155DN"},   // register 222: day/night
      {"3155", 2, "Arecont Vision - AV3155AI"},     // bit 1: auto iris
      {"2155", 3, "Arecont Vision - AV2155AI"},
      {"1355", 0, "Arecont Vision - AV1355"},
      {"5155", 6, "Arecont Vision - AV5155AI"},
      {"5155", 1, "Arecont Vision - AV5155"},
      {"1355-3130", 2, "Arecont Vision - AV1355-3130DN"},  // DN wins over AI
  };
  for (const Case& c : cases) EXPECT_EQ(arecont::ModelText(c.token, c.reg), c.expected) << c.token << " " << c.reg;
}

TEST(ArecontTexts, ChoiceFromModelTable) {
  struct Case {
    const char* model;
    CODEC_TYPE codec;
    bool half;
    // An empty value differs from 0: it means the text named no usable rate, which also covers a
    // number beyond the int range.
    std::optional<int> fps;
  } cases[] = {
      {"", CODEC_H264, false, std::nullopt},
      {"Arecont Vision - AV3100 (JPEG Half fps:10)", CODEC_MJPEG, true, 10},
      {"Arecont Vision - AV3100 (JPEG fps:10)", CODEC_MJPEG, false, 10},
      {"AV3100 (fps:25)", CODEC_H264, false, 25},
      {"AV3100 (fps:25", CODEC_H264, false, std::nullopt},  // no parenthesis after the number
      {"AV3100 (fps:)", CODEC_H264, false, std::nullopt},
      {"AV3100 half jpeg", CODEC_H264, false, std::nullopt},  // the words are case-sensitive
      {"fps:99999999999999)", CODEC_H264, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto choice = arecont::ChoiceFromModel(c.model);
    EXPECT_EQ(choice.codec, c.codec) << c.model;
    EXPECT_EQ(choice.half, c.half) << c.model;
    EXPECT_EQ(choice.fps, c.fps) << c.model;
  }
}

TEST(ArecontTexts, StreamRequests) {
  arecont::StreamRequest r;
  r.fps = 10;
  // 1000 and, further down, 1 are the two ends of the session range.
  r.session = 1000;
  r.host = "10.1.2.3";
  r.base64Login = "cm9vdDp6ZXBo";
  // These lines are the same for both codecs; the request line alone changes between the two
  // checks.
  const std::string tail =
      "Accept: */*\r\nUser-Agent: KorvelVision(http://www.korvelvision.example/)\r\nHost: 10.1.2.3\r\n"
      "Connection: Keep-Alive\r\nAuthorization: Basic cm9vdDp6ZXBo\r\n\r\n";
  EXPECT_EQ(arecont::BuildStreamRequest(r),
            "GET /h264stream?res=full&qp=20&doublescan=0&fps=10&ssn=1000 HTTP/1.1\r\n" + tail);
  // Both quality values stay at their defaults, so the switch of codec must change the path, the
  // parameter name and the number together: qp=20 becomes quality=15.
  r.codec = CODEC_MJPEG;
  r.half = true;
  r.session = 1;
  EXPECT_EQ(arecont::BuildStreamRequest(r), "GET /mjpeg?res=half&quality=15&doublescan=0&fps=10&ssn=1 HTTP/1.1\r\n" + tail);
}

// The signature has 21 characters, so 11 more reach the 32-byte limit and 10 more miss it by one.
// The long reply of zero bytes shows that nothing after the signature is examined, and the other
// signature differs in its last character alone.
TEST(ArecontTexts, SearchReplyTable) {
  const std::string sig = "Arecont_Vision-AV2000";
  struct Case {
    const char* name;
    std::string reply;
    bool counts;
  } cases[] = {
      {"32 bytes", sig + std::string(11, 'x'), true},
      {"31 bytes", sig + std::string(10, 'x'), false},
      {"long", sig + std::string(1000, '\0'), true},
      {"other signature", "Arecont_Vision-AV2001" + std::string(20, 'x'), false},
      {"empty", "", false},
      {"the probe itself", std::string(arecont::kSearchProbe), false},
  };
  for (const Case& c : cases) EXPECT_EQ(arecont::IsSearchReply(Span(c.reply)), c.counts) << c.name;
}

}  // namespace
