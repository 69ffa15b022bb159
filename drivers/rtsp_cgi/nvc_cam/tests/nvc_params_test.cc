// The readers of NVC cameras' search replies and parameter list: a good reply, a wrong signature,
// a reply too long for the cameras' 256 bytes, the short-name rule of the entry, the stream table
// of "disable,d1,cif" with its URLs, and the audio rate field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nvc_params.h"
#include "nvc_test_util.h"

namespace {

using nvc_test::Reply;

// Runs whole datagrams through ReadSearchReply. The 512 characters decode to 384 bytes, over the
// limit of 256; the truncated reply decodes to 7 bytes, fewer than the signature's ten. The other
// dropped rows each break one rule on signature, maker, field count, port or length.
TEST(NvcSearchReply, Table) {
  struct Case {
    const char* name;
    std::string datagram;
    const char* text;  // nullptr: dropped
    int port;
  } cases[] = {
      {"good", Reply("NVC,a,NH061,b,c,d,8080"), "NVC - NH061", 8080},
      {"short HD name", Reply("NVC,a,NVC-HD3100,b,c,d,80"), "NVC - HD3100", 80},
      {"HD not at the start", Reply("NVC,a,X-NVC-HD1,b,c,d,80"), "NVC - X-NVC-HD1", 80},
      {"wrong signature", Reply("NVC,a,NH061,b,c,d,8080", 0xBA), nullptr, 0},
      {"other maker", Reply("ACME,a,NH061,b,c,d,8080"), nullptr, 0},
      {"six fields", Reply("NVC,a,NH061,b,c,d"), nullptr, 0},
      {"port not a number", Reply("NVC,a,NH061,b,c,d,80x"), nullptr, 0},
      {"port too large", Reply("NVC,a,NH061,b,c,d,70000"), nullptr, 0},
      {"model cut to 31", Reply("NVC,a," + std::string(40, 'M') + ",b,c,d,80"), nullptr, 80},
      {"512 characters", std::string(512, 'A'), nullptr, 0},
      {"oversized good reply", Reply("NVC,a,NH061,b,c,d,8080," + std::string(300, 'x')), nullptr, 0},
      {"truncated", Reply("NVC,a,NH061,b,c,d,8080").substr(0, 10), nullptr, 0},
      {"empty", "", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = nvc::ReadSearchReply(c.datagram);
    // This row is accepted although its text is nullptr, since its expected text is built here; it
    // has to be handled before the test for dropped rows.
    if (std::string(c.name) == "model cut to 31") {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->text, "NVC - " + std::string(31, 'M'));
      continue;
    }
    if (!c.text) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->port, c.port);
  }
}

// Covers each length of the last group: four, three and two characters give three, two and one
// bytes, and a single character gives none.
TEST(NvcSearchReply, DecoderSizesFromTheText) {
  EXPECT_EQ(nvc::DecodeBase64("TWFu"), (std::vector<uint8_t>{'M', 'a', 'n'}));
  EXPECT_EQ(nvc::DecodeBase64("TWE"), (std::vector<uint8_t>{'M', 'a'}));
  EXPECT_EQ(nvc::DecodeBase64("TQ"), (std::vector<uint8_t>{'M'}));
  EXPECT_EQ(nvc::DecodeBase64("T"), (std::vector<uint8_t>{}));
  // "=" is no padding: it counts as 63 like any character outside the alphabet.
  EXPECT_EQ(nvc::DecodeBase64("TQ=="), nvc::DecodeBase64("TQ//"));
  EXPECT_EQ(nvc::kSearchProbe.size(), 24u);
}

TEST(NvcStreams, DisableD1CifRecordsAndUrls) {
  // Zeroed records matter here: the list has three tokens, so r[3] is never written and has to
  // start disabled.
  nvc::StreamRecord r[4] = {};
  nvc::ReadResolutionList("disable,d1,cif", false, false, true, r);
  EXPECT_EQ(r[0].enabled, 0);
  EXPECT_EQ(r[1].enabled, 1);
  EXPECT_EQ(r[1].width, 720);
  // With family30 false, d1 takes the 25 fps row, hence 576 lines and 25 fps.
  EXPECT_EQ(r[1].height, 576);
  EXPECT_DOUBLE_EQ(r[1].fps, 25);
  EXPECT_EQ(r[1].ordinal, 1);
  EXPECT_EQ(r[2].ordinal, 2);
  EXPECT_EQ(r[2].height, 288);
  // Stream numbers count enabled streams from 1 while the result is an index from 0; the disabled
  // first token makes stream 1 fall on index 1.
  EXPECT_EQ(nvc::ChooseRecord(r, 1), 1);
  EXPECT_EQ(nvc::ChooseRecord(r, 2), 2);
  EXPECT_EQ(nvc::ChooseRecord(r, 3), -1);
  EXPECT_EQ(nvc::StreamUrl(4, "10.0.0.1", 554, r, 1), "rtsp://10.0.0.1:554/h264");
  // The suffix needs both conditions: record 0 is disabled and the stream number is not 1.
  EXPECT_EQ(nvc::StreamUrl(4, "10.0.0.1", 554, r, 2), "rtsp://10.0.0.1:554/h264_2");
  EXPECT_EQ(nvc::StreamUrl(2, "10.0.0.1", 554, r, 2), "rtsp://10.0.0.1:554/jpeg");
  EXPECT_EQ(nvc::StreamUrl(1, "10.0.0.1", 8554, r, 1), "rtsp://10.0.0.1:8554/mpeg4");
  EXPECT_EQ(nvc::StreamUrl(3, "10.0.0.1", 554, r, 1), std::nullopt);

  nvc::StreamRecord h[4] = {};
  // Has five tokens for four records, so "vga" is never read and h[3] belongs to "unknown".
  nvc::ReadResolutionList("d1,quadvga,1080p,unknown,vga", true, true, false, h);
  EXPECT_EQ(h[0].height, 576);  // NH073 keeps d1 at 576 lines
  EXPECT_DOUBLE_EQ(h[0].fps, 30);
  EXPECT_DOUBLE_EQ(h[1].fps, 15);
  EXPECT_EQ(h[2].enabled, 1);  // 1080p without its row: enabled, no size
  EXPECT_EQ(h[2].ordinal, 0);
  EXPECT_EQ(h[3].enabled, 1);
  // The 1080p and unknown tokens take no ordinal, so quadvga is stream 2, at index 1.
  EXPECT_EQ(nvc::ChooseRecord(h, 2), 1);
}

TEST(NvcParams, ShortNamesAndAudioRate) {
  EXPECT_TRUE(nvc::ShortNameAccepted("NH061"));
  EXPECT_TRUE(nvc::ShortNameAccepted("XHD2"));
  EXPECT_FALSE(nvc::ShortNameAccepted("NX100"));
  EXPECT_EQ(nvc::AudioRateField("64000"), 64000);
  // 70000 less 65536 is 4464, the part that 16 bits keep.
  EXPECT_EQ(nvc::AudioRateField("70000"), 4464);
  // No digits come first, so the number is 0 and the fallback applies, as for the empty text.
  EXPECT_EQ(nvc::AudioRateField("ulawx"), 40000);
  EXPECT_EQ(nvc::AudioRateField(""), 40000);
}

}  // namespace
