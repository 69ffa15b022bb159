// Picture-level readers and the picture assembler of the RTSP client, over sequence headers made
// by the common encoders and over packet sequences as the RTP depacketisers give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture_assembler.h"
#include "picture_parsers.h"

namespace rtsp_client {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// x264 baseline 320x240 at 25 (VUI timing), x264 high 1920x1080 at 30 (cropped from 1088).
const Bytes kSps320 = Hex("6742c00dda0507ec05a8303035280000030008000003019478a155");
const Bytes kSps1080 = Hex("67640028acd940780227e5c044000003000400000300f03c60c658");
// x265 main 1280x720 (conformance window from 736).
const Bytes kHevcSps720 = Hex("420101040800000300" "9e0800000300005d9000501005a2cb2b349265780b70202000400000030040000006420");
// FFmpeg's MPEG-4 encoder, 352x288, time resolution 15, no fixed rate; GStreamer's 320x240.
const Bytes kVol352 = Hex("000001b001000001b58913000001000000012000c48d88007d0b04241443");
const Bytes kVol320 = Hex("000001b001000001b58913000001000000012000c48d8ffffd0a041e1463");

TEST(SequenceHeaders, SizeAndRateFromTheCommonEncoders) {
  auto a = ParseH264Sps(kSps320);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 320);
  EXPECT_EQ(a->height, 240);
  EXPECT_DOUBLE_EQ(a->fps, 25.0);
  auto b = ParseH264Sps(kSps1080);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 1920);
  EXPECT_EQ(b->height, 1080);
  EXPECT_DOUBLE_EQ(b->fps, 30.0);
  auto h = ParseH265Sps(kHevcSps720);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->width, 1280);
  EXPECT_EQ(h->height, 720);
  auto v = ParseMpeg4Config(kVol352);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->seq.width, 352);
  EXPECT_EQ(v->seq.height, 288);
  EXPECT_EQ(v->timeResolution, 15);
  EXPECT_EQ(v->seq.fps, 0);  // no fixed VOP rate declared
  auto g = ParseMpeg4Config(kVol320);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->seq.width, 320);
  EXPECT_EQ(g->seq.height, 240);
}

TEST(SequenceHeaders, TruncatedOrForeignInputIsRefused) {
  for (size_t n = 0; n < kSps320.size() - 6; ++n) {
    auto r = ParseH264Sps({kSps320.data(), n});
    // Cut before the VUI the size may still be read, but never a wrong one.
    if (r) {
      EXPECT_EQ(r->width, 320) << n;
    }
  }
  for (size_t n = 0; n < kSps1080.size(); ++n) {
    auto r = ParseH264Sps({kSps1080.data(), n});
    if (r) {
      EXPECT_EQ(r->height, 1080) << n;
    }
  }
  for (size_t n = 0; n < 6; ++n) EXPECT_FALSE(ParseH264Sps({kSps1080.data(), n})) << n;
  for (size_t n = 0; n < 20; ++n) EXPECT_FALSE(ParseH265Sps({kHevcSps720.data(), n})) << n;
  for (size_t n = 0; n < kVol352.size() - 1; ++n) EXPECT_FALSE(ParseMpeg4Config({kVol352.data(), n})) << n;
  EXPECT_FALSE(ParseH264Sps(Hex("68ce3c80")));              // a PPS
  EXPECT_FALSE(ParseH265Sps(kSps320));                      // H.264 bytes
  EXPECT_FALSE(ParseH264Sps(Hex("6742c00d00000000000000"))); // Exp-Golomb running off the end
  // High profile with scaling-list deltas of -381 and 1 - 2^31 (valid ones are -128..127), then the end.
  EXPECT_FALSE(ParseH264Sps(Hex("6764001ead802fb00000001ffffffff0")));
  EXPECT_FALSE(ParseMpeg4Config(Hex("000001b6")));          // no layer header
}

// 40000 x 40000 in a baseline SPS (id 0), in an H.265 SPS, in a JPEG frame header; 16384 x 16 and
// 16400 x 16, either side of the largest the client takes.
const Bytes kSpsTooBig = Hex("67420033f400138800271320");
const Bytes kHevcSpsTooBig = Hex("420101016000000300000300000300000300baa00013882000271050");
const Bytes kSpsWidest = Hex("67420033f400200720");
const Bytes kSpsOverWidest = Hex("67420033f400200f20");
const Bytes kJpegTooBig = Hex("ffd8" "ffc0000b08" "9c40" "9c40" "01011100" "ffd9");
const Bytes kJpeg320 = Hex("ffd8" "ffc0000b08" "00f0" "0140" "01011100" "ffd9");

// A header read whole that declares a picture too big to take says so; one that cannot be read is
// refused as before, whatever size its bytes would make.
TEST(SequenceHeaders, APictureTooBigToTakeIsToldApartFromAHeaderThatCannotBeRead) {
  struct Case {
    const char* name;
    std::optional<SequenceInfo> got;
    bool read;
    bool tooBig;
    int width;
  } cases[] = {
      {"H.264, 40000 x 40000", ParseH264Sps(kSpsTooBig), true, true, 0},
      {"H.264, 16400 wide", ParseH264Sps(kSpsOverWidest), true, true, 0},
      {"H.264, 16384 wide", ParseH264Sps(kSpsWidest), true, false, 16384},
      {"H.264, 40000 x 40000 cut before its size ends", ParseH264Sps({kSpsTooBig.data(), 8}), false, false, 0},
      {"H.265, 40000 x 40000", ParseH265Sps(kHevcSpsTooBig), true, true, 0},
      {"H.265, cut before its size ends", ParseH265Sps({kHevcSpsTooBig.data(), 22}), false, false, 0},
      {"JPEG, 40000 x 40000", ParseJpegSize(kJpegTooBig), true, true, 0},
      {"JPEG, 320 x 240", ParseJpegSize(kJpeg320), true, false, 320},
      {"JPEG, 0 high", ParseJpegSize(Hex("ffd8" "ffc0000b08" "0000" "0140" "01011100")), false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.got.has_value(), c.read);
    if (!c.read) continue;
    EXPECT_EQ(c.got->tooBig, c.tooBig);
    EXPECT_EQ(c.got->width, c.width);
  }
}

TEST(PictureHeaders, Mpeg4VopJpegAndH263) {
  auto vop = ParseMpeg4Vop(Hex("000001b6" "10c0"), 15);  // I VOP, no second, increment 1
  ASSERT_TRUE(vop);
  EXPECT_EQ(vop->codingType, 0);
  EXPECT_EQ(vop->moduloSeconds, 0);
  EXPECT_EQ(vop->increment, 0);
  auto p = ParseMpeg4Vop(Hex("000001b6" "5e147c3e"), 65535);  // P VOP
  ASSERT_TRUE(p);
  EXPECT_EQ(p->codingType, 1);
  EXPECT_FALSE(ParseMpeg4Vop(Hex("000001b6"), 15));
  EXPECT_FALSE(ParseMpeg4Vop(Hex("000001b3" "1000"), 15));

  // SOI, APP0 of length 4, SOF0 with 240 x 320.
  Bytes jpeg = Hex("ffd8" "ffe00004aaaa" "ffc0000b080" "0f00140" "01011100");
  auto j = ParseJpegSize(jpeg);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->width, 320);
  EXPECT_EQ(j->height, 240);
  for (size_t n = 0; n < 13; ++n) EXPECT_FALSE(ParseJpegSize({jpeg.data(), n})) << n;
  EXPECT_FALSE(ParseJpegSize(Hex("ffd8ffda0002")));  // scan before any frame header

  // H.263 PSC, TR, PTYPE (CIF): intra, then inter.
  EXPECT_EQ(H263IsIntra(Hex("00008002" "0c00")), std::optional<bool>(true));
  EXPECT_EQ(H263IsIntra(Hex("00008002" "0e00")), std::optional<bool>(false));
  EXPECT_FALSE(H263IsIntra(Hex("000001")));
}

TEST(SplitAnnexB, UnitsBetweenStartCodes) {
  const Bytes stream = Hex("00000001" "6742" "000001" "68ce" "00" "00000001" "65");
  auto units = SplitAnnexB(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), Hex("6742"));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), Hex("68ce"));
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), Hex("65"));
  EXPECT_TRUE(SplitAnnexB({}).empty());
  const Bytes bare = Hex("000001");
  EXPECT_TRUE(SplitAnnexB(bare).empty());
}

struct Out {
  Bytes bytes;
  int64_t pts;
  bool key;
};

// lostBefore: the packets before which packets were lost (Lost is called).
std::vector<Out> Assemble(CODEC_TYPE codec, const Bytes& config, const std::vector<std::pair<Bytes, int64_t>>& packets,
                          bool flush = true, const std::vector<size_t>& lostBefore = {}, uint64_t* damaged = nullptr) {
  std::vector<Out> out;
  PictureAssembler a(codec, config, [&](const Picture& p) {
    out.push_back({Bytes(p.bytes.begin(), p.bytes.end()), p.pts, p.key});
  });
  for (size_t i = 0; i < packets.size(); ++i) {
    if (std::find(lostBefore.begin(), lostBefore.end(), i) != lostBefore.end()) a.Lost();
    a.Add(packets[i].first, packets[i].second);
  }
  if (flush) a.Flush();
  if (damaged) *damaged = a.DamagedPictures();
  return out;
}

const Bytes kConfig = Hex("00000001" "6742c00dda0507ec05a8303035280000030008000003019478a155" "00000001" "68ce3c80");

TEST(PictureAssembler, GathersSlicesAndMarksKeyPictures) {
  const Bytes aud = Hex("0000000109f0");
  const Bytes idr1 = Hex("0000000165888416"), idr2 = Hex("0000000165028888");  // first_mb 0, then not
  const Bytes p1 = Hex("00000001419a206a"), p2 = Hex("0000000141028922");
  struct Case {
    const char* name;
    std::vector<std::pair<Bytes, int64_t>> packets;
    size_t pictures;
  } cases[] = {
      {"slices of one time stamp", {{aud, 0}, {idr1, 0}, {idr2, 0}, {aud, 3600}, {p1, 3600}, {p2, 3600}}, 2},
      {"same stamp, new first slice", {{idr1, 0}, {idr2, 0}, {p1, 0}, {p2, 0}}, 2},
      {"no stamps, delimiters", {{aud, INT64_MIN}, {idr1, INT64_MIN}, {aud, INT64_MIN}, {p1, INT64_MIN}}, 2},
      {"fragments continue a unit", {{idr1, 0}, {Hex("aabbcc"), 0}, {p1, 3600}, {Hex("ddeeff"), 3600}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Out> pics = Assemble(CODEC_H264, kConfig, c.packets);
    ASSERT_EQ(pics.size(), c.pictures);
    EXPECT_TRUE(pics[0].key);
    EXPECT_FALSE(pics[1].key);
    EXPECT_EQ(pics[0].pts, c.packets[0].second);
    // The key picture got the description's parameter sets, after its delimiter if it has one.
    auto units = SplitAnnexB(pics[0].bytes);
    size_t sps = pics[0].bytes[4] == 0x09 ? 1 : 0;
    ASSERT_GT(units.size(), sps + 2);
    EXPECT_EQ(units[sps][0], 0x67);
    EXPECT_EQ(units[sps + 1][0], 0x68);
    EXPECT_EQ(SplitAnnexB(pics[1].bytes)[0][0] & 0x1F, pics[1].bytes[4] == 0x09 ? 9 : 1);
  }
  // Fragments are joined into their unit.
  std::vector<Out> frag = Assemble(CODEC_H264, {}, {{idr1, 0}, {Hex("aabbcc"), 0}});
  ASSERT_EQ(frag.size(), 1u);
  EXPECT_EQ(frag[0].bytes, Hex("0000000165888416aabbcc"));
}

// Within one time only a first slice starts a picture: the units that may only lead one (delimiter,
// parameter sets, SEI; MPEG-4 configuration) are held and go with the picture a later slice shows
// them to belong to. Every picture is the input's bytes, in order, and nothing else.
TEST(PictureAssembler, LeadingUnitsBetweenSlicesStayInTheirPicture) {
  const Bytes aud = Hex("0000000109f0");
  const Bytes sps = Hex("00000001" "6742c00dda0507ec05a8303035280000030008000003019478a155");
  const Bytes pps = Hex("0000000168ce3c80");
  const Bytes sei = Hex("0000000106050411223344");  // user data, not a recovery point
  const Bytes idr0 = Hex("0000000165888416"), idr1 = Hex("0000000165028888");  // first_mb 0, then not
  const Bytes p0 = Hex("00000001419a206a"), p1 = Hex("0000000141028922");
  const Bytes vps5 = Hex("0000000140010c01"), sps5 = Hex("0000000142010101"), pps5 = Hex("0000000144010000");
  const Bytes irap0 = Hex("00000001260180aa"), irap1 = Hex("00000001260100bb"), trail0 = Hex("0000000102018011");
  const Bytes vop0 = Hex("000001b610c0aa"), vop1 = Hex("000001b65014bb");
  constexpr int64_t kNone = INT64_MIN;
  struct Case {
    const char* name;
    CODEC_TYPE codec;
    std::vector<std::pair<Bytes, int64_t>> packets;
    struct Pic {
      std::vector<size_t> packets;  // those it is made of
      int64_t pts;
    };
    std::vector<Pic> pictures;
  } cases[] = {
      {"parameter sets before every slice of a key picture", CODEC_H264,
       {{sps, 0}, {pps, 0}, {idr0, 0}, {sps, 0}, {pps, 0}, {idr1, 0}, {sps, 0}, {pps, 0}, {idr1, 0},
        {p0, 3600}, {p1, 3600}},
       {{{0, 1, 2, 3, 4, 5, 6, 7, 8}, 0}, {{9, 10}, 3600}}},
      {"an SEI before a later slice", CODEC_H264,
       {{aud, 0}, {idr0, 0}, {sei, 0}, {idr1, 0}, {aud, 3600}, {p0, 3600}}, {{{0, 1, 2, 3}, 0}, {{4, 5}, 3600}}},
      {"held units and a first slice at the same time start the next picture", CODEC_H264,
       {{idr0, 0}, {idr1, 0}, {aud, 0}, {sps, 0}, {pps, 0}, {p0, 0}, {p1, 0}}, {{{0, 1}, 0}, {{2, 3, 4, 5, 6}, 0}}},
      {"held units and a new time start the next picture", CODEC_H264,
       {{idr0, 0}, {sei, 0}, {p0, 3600}}, {{{0}, 0}, {{1, 2}, 3600}}},
      {"units still held when the stream ends are dropped", CODEC_H264, {{idr0, 0}, {sps, 0}, {pps, 0}}, {{{0}, 0}}},
      {"no stamps", CODEC_H264,
       {{aud, kNone}, {idr0, kNone}, {sps, kNone}, {pps, kNone}, {idr1, kNone}, {aud, kNone}, {p0, kNone}},
       {{{0, 1, 2, 3, 4}, kNone}, {{5, 6}, kNone}}},
      {"a held unit in fragments", CODEC_H264,
       {{p0, 0}, {Bytes(sps.begin(), sps.begin() + 10), 0}, {Bytes(sps.begin() + 10, sps.end()), 0}, {p1, 0}},
       {{{0, 1, 2, 3}, 0}}},
      {"H.265 parameter sets before every slice segment", CODEC_H265,
       {{vps5, 0}, {sps5, 0}, {pps5, 0}, {irap0, 0}, {vps5, 0}, {sps5, 0}, {pps5, 0}, {irap1, 0}, {trail0, 3600}},
       {{{0, 1, 2, 3, 4, 5, 6, 7}, 0}, {{8}, 3600}}},
      {"MPEG-4 configuration between pictures leads the next", CODEC_MPEG4,
       {{vop0, 0}, {kVol352, 0}, {vop1, 0}}, {{{0}, 0}, {{1, 2}, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Out> pics = Assemble(c.codec, {}, c.packets);
    ASSERT_EQ(pics.size(), c.pictures.size());
    for (size_t i = 0; i < pics.size(); ++i) {
      SCOPED_TRACE(i);
      Bytes expected;
      for (size_t k : c.pictures[i].packets)
        expected.insert(expected.end(), c.packets[k].first.begin(), c.packets[k].first.end());
      EXPECT_EQ(pics[i].bytes, expected);
      EXPECT_EQ(pics[i].pts, c.pictures[i].pts);
    }
  }

  // The repeated parameter sets are learnt once, and a later key picture without them gets them once.
  std::vector<Out> pics;
  PictureAssembler b(CODEC_H264, {}, [&](const Picture& p) {
    pics.push_back({Bytes(p.bytes.begin(), p.bytes.end()), p.pts, p.key});
  });
  for (const Bytes& unit : {sps, pps, idr0, sps, pps, idr1}) b.Add(unit, 0);
  b.Add(idr0, 3600);
  b.Flush();
  Bytes config = sps;
  config.insert(config.end(), pps.begin(), pps.end());
  EXPECT_EQ(b.Config(), config);
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_TRUE(pics[0].key);
  EXPECT_TRUE(pics[1].key);
  Bytes second = config;
  second.insert(second.end(), idr0.begin(), idr0.end());
  EXPECT_EQ(pics[1].bytes, second);
}

TEST(PictureAssembler, InBandParameterSetsAreKeptAndUsed) {
  const Bytes sps = Hex("00000001" "67640028acd940780227e5c044000003000400000300f03c60c658");
  const Bytes pps = Hex("0000000168ebe3cb22c0");
  const Bytes idr = Hex("0000000165888416");
  std::vector<Out> pics;
  PictureAssembler a(CODEC_H264, kConfig, [&](const Picture& p) {
    pics.push_back({Bytes(p.bytes.begin(), p.bytes.end()), p.pts, p.key});
  });
  EXPECT_EQ(a.Sequence().width, 320);
  // Parameter sets sent apart with their own stamp go with the picture that follows.
  a.Add(sps, 100);
  a.Add(pps, 100);
  a.Add(idr, 200);
  a.Add(idr, 300);  // a key picture without them
  a.Flush();
  ASSERT_EQ(pics.size(), 2u);
  EXPECT_EQ(pics[0].pts, 200);
  EXPECT_EQ(SplitAnnexB(pics[0].bytes).size(), 3u);
  EXPECT_TRUE(a.TakeConfigChange());
  EXPECT_EQ(a.Sequence().width, 1920);
  auto units = SplitAnnexB(pics[1].bytes);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), Bytes(sps.begin() + 4, sps.end()));
}

TEST(PictureAssembler, OtherCodecs) {
  // H.265: VPS, SPS, PPS before an IDR; then a trailing picture of two slice segments.
  auto h = Assemble(CODEC_H265, {},
                    {{Hex("0000000140010c01"), 0}, {Hex("0000000142010101"), 0}, {Hex("0000000144010000"), 0},
                     {Hex("00000001260180aa"), 0}, {Hex("0000000102018011"), 3600}, {Hex("0000000102010022"), 3600}});
  ASSERT_EQ(h.size(), 2u);
  EXPECT_TRUE(h[0].key);
  EXPECT_FALSE(h[1].key);
  EXPECT_EQ(SplitAnnexB(h[1].bytes).size(), 2u);

  // MPEG-4: two VOPs in one packet are two pictures; an I VOP gets the configuration in front.
  auto m = Assemble(CODEC_MPEG4, kVol352, {{Hex("000001b610c0aa" "000001b65014bb"), 0}});
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(m[0].key);
  EXPECT_EQ(Bytes(m[0].bytes.begin(), m[0].bytes.begin() + 4), Hex("000001b0"));
  EXPECT_FALSE(m[1].key);
  EXPECT_EQ(m[1].bytes, Hex("000001b65014bb"));

  // Motion JPEG: every packet is a picture, at once.
  auto j = Assemble(CODEC_MJPEG, {}, {{Hex("ffd8ff"), 5}}, false);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_TRUE(j[0].key);

  // H.263: pictures start at their start code.
  auto g = Assemble(CODEC_H263, {}, {{Hex("000080020c00aa"), 0}, {Hex("bb"), 0}, {Hex("000080060e00"), 3000}});
  ASSERT_EQ(g.size(), 2u);
  EXPECT_TRUE(g[0].key);
  EXPECT_EQ(g[0].bytes.size(), 8u);
  EXPECT_FALSE(g[1].key);
}

// Packets lost on the way: the picture they were lost from is not handed on, in every codec the
// pictures are gathered for, nor is one that begins without its first slice; a picture that
// begins whole after the gap is handed on with the units that lead it.
TEST(PictureAssembler, APictureThatLostPacketsIsNotHandedOn) {
  // Hex: an SPS, IDR slices with first_mb 0 and not, P slices likewise, the rest of a unit.
  const std::string sps = "000000016742c00dda0507ec05a8303035280000030008000003019478a155";
  const std::string idr1 = "0000000165888416", p1 = "00000001419a206a", p2 = "0000000141028922", rest = "aabbcc";
  struct Case {
    const char* name;
    CODEC_TYPE codec;
    std::vector<std::pair<std::string, int64_t>> packets;
    std::vector<size_t> lostBefore;
    std::vector<std::string> pictures;
    uint64_t damaged;
  };
  const Case cases[] = {
      {"H.264: the rest of a unit lost", CODEC_H264, {{idr1, 0}, {rest, 0}, {p1, 3600}, {rest, 3600}}, {1}, {p1 + rest}, 1},
      {"H.264: a later slice lost", CODEC_H264, {{p1, 0}, {p2, 0}, {p1, 3600}}, {1}, {p1}, 1},
      {"H.264: the tail lost, the next picture begins whole", CODEC_H264, {{p1, 0}, {p2, 0}, {p1, 3600}}, {2}, {p1}, 1},
      // Unmarked, the picture being gathered may have lost its tail; the next lost its first slice.
      {"H.264: the picture being gathered and one that begins with a later slice", CODEC_H264,
       {{p1, 0}, {p2, 3600}, {p1, 7200}}, {1}, {p1}, 2},
      {"H.264: the rest of a unit whose start was lost", CODEC_H264, {{p1, 0}, {rest, 3600}, {p1, 7200}}, {1}, {p1}, 1},
      {"H.264: units that lead a picture came before the gap", CODEC_H264, {{p1, 0}, {sps, 3600}, {p1, 3600}}, {2},
       {p1, sps + p1}, 0},
      {"H.264: no loss", CODEC_H264, {{p1, 0}, {p2, 0}, {p1, 3600}}, {}, {p1 + p2, p1}, 0},
      {"H.265: a later slice segment lost", CODEC_H265,
       {{"0000000102018011", 0}, {"0000000102010022", 0}, {"0000000102018033", 3600}}, {1}, {"0000000102018033"}, 1},
      {"MPEG-4: part of a VOP lost", CODEC_MPEG4, {{"000001b65014bb", 0}, {"cc", 0}, {"000001b65014dd", 3000}}, {1},
       {"000001b65014dd"}, 1},
      {"H.263: part of a picture lost", CODEC_H263, {{"000080060e00aa", 0}, {"bb", 0}, {"000080060e00cc", 3000}}, {1},
       {"000080060e00cc"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<Bytes, int64_t>> packets;
    for (const auto& [hex, pts] : c.packets) packets.emplace_back(Hex(hex), pts);
    uint64_t damaged = 0;
    const std::vector<Out> out = Assemble(c.codec, {}, packets, true, c.lostBefore, &damaged);
    std::vector<Bytes> got, want;
    for (const Out& o : out) got.push_back(o.bytes);
    for (const std::string& hex : c.pictures) want.push_back(Hex(hex));
    EXPECT_EQ(got, want);
    EXPECT_EQ(damaged, c.damaged);
  }
  // A damaged picture's parameter sets are not taken: the key picture after it gets the
  // description's.
  const std::string otherSps = "000000016742c00dda0507ec05a830303528000003000800000301947800";
  const std::vector<Out> out = Assemble(
      CODEC_H264, kConfig, {{Hex(otherSps), 0}, {Hex(p1), 0}, {Hex(p2), 0}, {Hex(idr1), 3600}}, true, {2});
  ASSERT_EQ(out.size(), 1u);
  Bytes want = kConfig;
  const Bytes idr = Hex(idr1);
  want.insert(want.end(), idr.begin(), idr.end());
  EXPECT_EQ(out[0].bytes, want);
}

// Pictures under a sequence too big to take are dropped until one that can be taken comes, and
// are never handed on under the size of the sequence before; a sequence header that cannot be
// read changes nothing. The stamps say which pictures were handed on.
TEST(PictureAssembler, PicturesUnderASequenceTooBigToTakeAreDropped) {
  auto annexB = [](const Bytes& unit) {
    Bytes b = Hex("00000001");
    b.insert(b.end(), unit.begin(), unit.end());
    return b;
  };
  const Bytes big = annexB(kSpsTooBig), good = annexB(kSps320), unreadable = annexB(Hex("6742c00d00000000000000"));
  const Bytes pps = Hex("0000000168ce3c80"), idr = Hex("0000000165888416"), p = Hex("00000001419a206a");
  const Bytes hevcBig = annexB(kHevcSpsTooBig), irap = Hex("00000001260180aa"), trail = Hex("0000000102018011");
  struct Case {
    const char* name;
    CODEC_TYPE codec;
    Bytes config;
    std::vector<std::pair<Bytes, int64_t>> packets;
    std::vector<int64_t> handedOn;
    uint64_t dropped;
    int width;  // the sequence's size at the end
  } cases[] = {
      {"a too-big SPS in the stream, then one that can be taken", CODEC_H264, kConfig,
       {{p, 0}, {big, 3600}, {pps, 3600}, {idr, 3600}, {p, 7200}, {good, 10800}, {pps, 10800}, {idr, 10800}, {p, 14400}},
       {0, 10800, 14400}, 2, 320},
      {"a too-big SPS before every picture", CODEC_H264, kConfig,
       {{p, 0}, {big, 3600}, {idr, 3600}, {big, 7200}, {p, 7200}, {big, 10800}, {p, 10800}}, {0}, 3, 320},
      {"a too-big SPS in the description", CODEC_H264, Bytes(big.begin(), big.end()), {{idr, 0}, {p, 3600}}, {}, 2, 0},
      {"an SPS that cannot be read", CODEC_H264, kConfig, {{unreadable, 0}, {idr, 0}, {p, 3600}}, {0, 3600}, 0, 320},
      {"an SPS that cannot be read under a too-big one", CODEC_H264, kConfig,
       {{big, 0}, {idr, 0}, {unreadable, 3600}, {p, 3600}}, {}, 2, 320},
      {"H.265: a too-big SPS", CODEC_H265, {}, {{hevcBig, 0}, {irap, 0}, {trail, 3600}}, {}, 2, 0},
      {"Motion JPEG: a too-big picture among others", CODEC_MJPEG, {}, {{kJpeg320, 0}, {kJpegTooBig, 3600}, {kJpeg320, 7200}},
       {0, 7200}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> stamps;
    PictureAssembler a(c.codec, c.config, [&](const Picture& pic) { stamps.push_back(pic.pts); });
    for (const auto& [bytes, pts] : c.packets) a.Add(bytes, pts);
    a.Flush();
    EXPECT_EQ(stamps, c.handedOn);
    EXPECT_EQ(a.TooBigPictures(), c.dropped);
    EXPECT_EQ(a.Sequence().width, c.width);
  }
}

TEST(PictureAssembler, BadInputIsDroppedNotDelivered) {
  // Data before any start code, lone parameter sets, an oversized picture.
  EXPECT_TRUE(Assemble(CODEC_H264, {}, {{Hex("aabbcc"), 0}}).empty());
  EXPECT_TRUE(Assemble(CODEC_H264, {}, {{Hex("0000000167"), 0}, {Hex("0000000168"), 0}}).empty());
  std::vector<std::pair<Bytes, int64_t>> big = {{Hex("0000000165888416"), 0}};
  Bytes chunk(1 << 20, 0x55);
  for (int i = 0; i < 17; ++i) big.push_back({chunk, 0});
  big.push_back({Hex("00000001419a206a"), 3600});
  auto out = Assemble(CODEC_H264, {}, big);
  ASSERT_EQ(out.size(), 1u);  // only the picture after the oversized one
  EXPECT_EQ(out[0].pts, 3600);
}

}  // namespace
}  // namespace rtsp_client
