// qbox boxes: header, sample kinds, NAL length conversion and what each kind of part becomes.
#include <gtest/gtest.h>

#include "appro_test_util.h"
#include "qbox.h"

namespace {

using appro::CQboxAssembler;
using appro_test::AnnexB;
using appro_test::Bytes;
using appro_test::Cat;
using appro_test::LengthPrefixed;
using appro_test::Qbox;
using Result = CQboxAssembler::Result;
using namespace appro_test;  // flag constants

// In H.264 the low five bits of a unit's first byte give its type: 0x67 is 7 (SPS), 0x68 is 8
// (PPS), 0x65 is 5 (key slice) and 0x41 is 1 (other slice). The tests compare these units byte for
// byte and decode none.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x0B};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x10};
const Bytes kP = {0x41, 0x9A, 0x02};

TEST(Qbox, Header) {
  Bytes box = Qbox(0, 2, 0x6, Bytes{1, 2, 3});
  auto h = appro::ParseQboxHeader(box);
  ASSERT_TRUE(h);
  // The box size counts its own header: 24 header bytes plus 3 payload bytes give 27.
  EXPECT_EQ(h->boxSize, 27u);
  EXPECT_EQ(h->streamType, 0);
  EXPECT_EQ(h->streamId, 2);
  EXPECT_EQ(h->sampleFlags, 6u);
  // One byte short of the 24-byte header must be refused, so no field is read past the end.
  EXPECT_FALSE(appro::ParseQboxHeader(std::span<const uint8_t>(box).first(23)));
  EXPECT_FALSE(appro::ParseQboxHeader(Qbox(0, 2, 6, {}, 0, "qbix")));
}

TEST(Qbox, SampleKinds) {
  struct Case {
    uint32_t flags;
    appro::QboxSample kind;
  };
  // Bit 1 (value 2) must be set, which makes 4, 1 and 0 invalid. With it, bit 0 means
  // configuration and wins over bit 2, as 7 shows; bit 2 alone means key. 0xFFFFFFF2 has only bit
  // 1 among its low three bits, so it shows that the high bits are ignored.
  const Case cases[] = {{3, appro::QboxSample::kConfig}, {7, appro::QboxSample::kConfig},
                        {6, appro::QboxSample::kKey},    {2, appro::QboxSample::kOther},
                        {0xFFFFFFF2, appro::QboxSample::kOther}, {4, appro::QboxSample::kInvalid},
                        {1, appro::QboxSample::kInvalid},  {0, appro::QboxSample::kInvalid}};
  for (const auto& c : cases) EXPECT_EQ(appro::ClassifyQboxSample(c.flags), c.kind) << c.flags;
}

TEST(Qbox, NalLengthsBecomeStartCodes) {
  struct Case {
    const char* name;
    Bytes data;
    bool ok;
  };
  // Each unit follows a four-byte big-endian length. The length 4 with three bytes left is the
  // nearest overrun, and 0xFFFFFFFF catches a bound check whose sum would wrap. Empty data and a
  // unit of length zero are valid.
  const std::vector<Case> cases = {
      {"two units", LengthPrefixed({kSps, kPps}), true},
      {"empty", {}, true},
      {"zero-length unit", LengthPrefixed({{}}), true},
      {"length one past the end", Bytes{0, 0, 0, 4, 1, 2, 3}, false},
      {"length far past the end", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1}, false},
      {"three bytes left for a length", Cat({LengthPrefixed({kSps}), Bytes{0, 0, 0}}), false},
  };
  // The copy is needed because the conversion rewrites its argument in place and the table is
  // const.
  for (auto c : cases) {
    EXPECT_EQ(appro::NalLengthsToStartCodes(c.data), c.ok) << c.name;
  }
  Bytes d = LengthPrefixed({kSps, kPps});
  ASSERT_TRUE(appro::NalLengthsToStartCodes(d));
  EXPECT_EQ(d, AnnexB({kSps, kPps}));
}

TEST(Qbox, ConfigurationThenKeyFrameGiveOneKeyFrameWithBoth) {
  CQboxAssembler a;
  Bytes frame;
  bool key = false;
  Bytes part = Cat({Qbox(0, 2, kConfigFlags, LengthPrefixed({kSps, kPps})), Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}))});
  ASSERT_EQ(a.Assemble(part, &frame, &key), Result::kVideo);
  EXPECT_TRUE(key);
  EXPECT_EQ(frame, AnnexB({kSps, kPps, kIdr}));
  // The configuration is kept already converted to start codes, so it can go directly in front of
  // a later key frame.
  EXPECT_EQ(a.Config(), AnnexB({kSps, kPps}));

  // A later key frame carries the kept configuration; another frame is its payload alone.
  ASSERT_EQ(a.Assemble(Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr})), &frame, &key), Result::kVideo);
  EXPECT_TRUE(key);
  EXPECT_EQ(frame, AnnexB({kSps, kPps, kIdr}));
  ASSERT_EQ(a.Assemble(Qbox(0, 2, kOtherFlags, LengthPrefixed({kP})), &frame, &key), Result::kVideo);
  EXPECT_FALSE(key);
  EXPECT_EQ(frame, AnnexB({kP}));
}

TEST(Qbox, AudioBox) {
  CQboxAssembler a;
  Bytes frame;
  // Starting from true shows that Assemble clears the flag for audio and doesn't just leave it
  // alone.
  bool key = true;
  // Flags of 0 would be an invalid video sample, yet audio passes, and its three bytes come out
  // without any length conversion.
  ASSERT_EQ(a.Assemble(Qbox(1, 0, 0, Bytes{0x7F, 0xFF, 0x00}), &frame, &key), Result::kAudio);
  EXPECT_EQ(frame, (Bytes{0x7F, 0xFF, 0x00}));
  EXPECT_FALSE(key);
}

TEST(Qbox, BadParts) {
  const Bytes config = Qbox(0, 2, kConfigFlags, LengthPrefixed({kSps, kPps}));
  const Bytes keyBox = Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}));
  Bytes overrunNal = LengthPrefixed({kIdr});
  overrunNal[3] = 9;  // one byte more than the box holds
  struct Case {
    const char* name;
    Bytes part;
    Result result;
  };
  // Fatal results are for parts that can't be recognised: a short header, a wrong box type, an
  // unknown sample or stream, or a configuration with no sample after it. Dropped results are for
  // known boxes with unusable sizes or content. The key box is 24 + 4 + 5 = 33 bytes, so 24 + 10
  // claims one byte too many.
  const std::vector<Case> cases = {
      {"empty part", {}, Result::kFatal},
      {"header cut short", Bytes(keyBox.begin(), keyBox.begin() + 20), Result::kFatal},
      {"not a qbox", Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}), 0, "mdat"), Result::kFatal},
      {"sample of no known kind", Qbox(0, 2, 4, LengthPrefixed({kIdr})), Result::kFatal},
      {"box of no known stream", Qbox(3, 7, kKeyFlags, LengthPrefixed({kIdr})), Result::kFatal},
      {"box size below its header", Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}), 23), Result::kDropped},
      {"box size one past the part", Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}), 24 + 10), Result::kDropped},
      {"box size far past the part", Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}), 0xFFFFFFFF), Result::kDropped},
      {"audio box past the part", Qbox(1, 0, 0, Bytes{1, 2}, 100), Result::kDropped},
      {"NAL length past its box", Qbox(0, 2, kKeyFlags, overrunNal), Result::kDropped},
      {"NAL length past the configuration box", Cat({Qbox(0, 2, kConfigFlags, overrunNal), keyBox}), Result::kDropped},
      {"configuration without its sample", config, Result::kFatal},
      {"configuration, then not a qbox", Cat({config, Qbox(0, 2, kKeyFlags, {}, 0, "xxxx")}), Result::kFatal},
      {"configuration, then a box past the part", Cat({config, Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}), 99)}),
       Result::kDropped},
      {"configuration over the kept size", Cat({Qbox(0, 2, kConfigFlags, LengthPrefixed({Bytes(5000, 0x67)})), keyBox}),
       Result::kDropped},
      {"empty other frame", Qbox(0, 2, kOtherFlags, {}), Result::kDropped},
  };
  for (const auto& c : cases) {
    // A new assembler for each case keeps a configuration stored by one from changing the result
    // of the next.
    CQboxAssembler a;
    Bytes frame;
    bool key = false;
    EXPECT_EQ(a.Assemble(c.part, &frame, &key), c.result) << c.name;
  }
}

TEST(Qbox, DroppedConfigurationKeepsTheOldOne) {
  CQboxAssembler a;
  Bytes frame;
  bool key;
  ASSERT_EQ(a.Assemble(Cat({Qbox(0, 2, kConfigFlags, LengthPrefixed({kSps, kPps})),
                            Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}))}),
                       &frame, &key),
            Result::kVideo);
  // The key box in this part is valid, but the oversized configuration before it drops the whole
  // part.
  Bytes big = Cat({Qbox(0, 2, kConfigFlags, LengthPrefixed({Bytes(5000, 0x67)})), Qbox(0, 2, kKeyFlags, LengthPrefixed({kIdr}))});
  EXPECT_EQ(a.Assemble(big, &frame, &key), Result::kDropped);
  EXPECT_EQ(a.Config(), AnnexB({kSps, kPps}));
}

}  // namespace
