// keekoon_cam's pure parts: unit types, the key frame assembly (order, replaced headers, the
// store's and the frame's bounds, the size probe over ffmpeg-made streams), the delivery shape,
// the audio payload, the identification page and the copy routine's choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/aligned_memory.h"
#include "ffmpeg_fixture.h"
#include "keekoon_copy.h"
#include "keekoon_media.h"
#include "netdev_test/fake_media.h"

namespace {

using keekoon::CNalAssembler;
using Outcome = CNalAssembler::Outcome;

// A view, not a copy: the string must outlive the span and any ordinary frame that Feed returns
// from it.
std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }
std::string Text(std::span<const uint8_t> b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }
// The length 4 is given because the literal starts with a zero byte; without it the string would
// end there and be empty.
std::string Unit(const std::string& body) { return std::string("\0\0\0\1", 4) + body; }

// The three-byte start code case is only four bytes long, so the code reads its first byte, 0, and
// never reaches the 0x65. A lone four-byte start code gives 0 the same way.
TEST(KeekoonMedia, UnitTypeIsReadAfterAFourByteStartCodeOrFromTheFirstByte) {
  struct Case {
    const char* name;
    std::string unit;
    int type;
  } cases[] = {
      {"sps with start code", Unit("\x67\x42"), 7},
      {"idr with start code", Unit("\x65"), 5},
      {"slice without start code", "\x41\x9a", 1},
      {"three-byte start code reads the zero byte", std::string("\0\0\1\x65", 4), 0},
      {"start code alone", std::string("\0\0\0\1", 4), 0},
      {"empty", "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(keekoon::NalUnitType(Bytes(c.unit)), c.type) << c.name;
}

// 687 and 688 stand on either side of the limit. The width alone decides: 688 x 288 is doubled to
// 576, while 640 x 480 keeps its height.
TEST(KeekoonMedia, WidePicturesGoOutAsTheSecondCodeAtTwiceTheHeight) {
  struct Case {
    int width, height;
    CODEC_TYPE codec;
    int outHeight;
  } cases[] = {{704, 576, CODEC_H264_ALT, 1152}, {688, 288, CODEC_H264_ALT, 576}, {687, 480, CODEC_H264, 480},
               {640, 480, CODEC_H264, 480}, {320, 240, CODEC_H264, 240}};
  for (const Case& c : cases) {
    const auto shape = keekoon::ShapeOf(c.width, c.height);
    EXPECT_EQ(shape.codec, c.codec) << c.width;
    EXPECT_EQ(shape.height, c.outHeight) << c.width;
  }
}

// A packet of 164 bytes leaves 160. Lengths 5 and 4 mark the edge: one byte is still a payload,
// none is not.
TEST(KeekoonMedia, AudioPayloadDropsTheFourByteHeadAndShortPackets) {
  struct Case {
    size_t length;
    std::optional<size_t> payload;
  } cases[] = {{164, 160}, {5, 1}, {4, std::nullopt}, {3, std::nullopt}, {0, std::nullopt}};
  for (const Case& c : cases) {
    const std::string packet(c.length, 'a');
    const auto payload = keekoon::AudioPayload(Bytes(packet));
    ASSERT_EQ(payload.has_value(), c.payload.has_value()) << c.length;
    if (payload) {
      EXPECT_EQ(payload->size(), *c.payload);
      // Comparing addresses shows that the payload is a view into the packet and not a copy.
      EXPECT_EQ(payload->data(), Bytes(packet).data() + 4);
    }
  }
}

// Each failing row breaks one condition: tag and version call must both be there, byte for byte,
// and the status must be 200. The cut tag lacks only its closing bracket. The row with tag, call
// and 401 fixes the order of the tests.
TEST(KeekoonMedia, IdentificationPageTable) {
  const std::string tag = "<span id=\"span_newocx\" style=\"display:none\">";
  struct Case {
    const char* name;
    int status;
    std::string page;
    int result;
  } cases[] = {
      {"the camera's page", 200, "<html>" + tag + "<script>vx.GetNvxVersion()</script></html>", 0},
      {"401 anywhere wins", 200, tag + "vx.GetNvxVersion 401", 1},
      {"a page holding 401", 200, "<html>Error 401</html>", 1},
      {"tag without the version call", 200, tag, -1},
      {"version call without the tag", 200, "vx.GetNvxVersion", -1},
      {"tag with single quotes", 200, "<span id='span_newocx' style='display:none'>vx.GetNvxVersion", -1},
      {"tag cut short", 200, "<span id=\"span_newocx\" style=\"display:none\"vx.GetNvxVersion", -1},
      {"not 200", 404, tag + "vx.GetNvxVersion", -1},
      {"no reply", 0, "", -1},
      {"empty page", 200, "", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(keekoon::ClassifyPage(c.status, c.page), c.result) << c.name;
}

TEST(KeekoonAssembler, KeyFrameHoldsTheParameterSetsAndTheSliceInArrivalOrder) {
  CNalAssembler a;
  const std::string sps = Unit("\x67\x42\x00\x1e"), pps = Unit("\x68\xce"), sei = Unit("\x06\x05"), idr = Unit("\x65\x88\x84");
  EXPECT_EQ(a.Feed(Bytes(sps)).kind, Outcome::kStored);
  EXPECT_EQ(a.Feed(Bytes(pps)).kind, Outcome::kStored);
  EXPECT_EQ(a.Feed(Bytes(sei)).kind, Outcome::kStored);
  const Outcome key = a.Feed(Bytes(idr));
  ASSERT_EQ(key.kind, Outcome::kKeyFrame);
  EXPECT_EQ(Text(key.frame), sps + pps + sei + idr);
  // A new sequence parameter set replaces every stored header.
  const std::string sps2 = Unit("\x67\x4d");
  a.Feed(Bytes(sps2));
  EXPECT_EQ(a.HeaderLength(), sps2.size());
  // The picture set and SEI stored earlier are gone as well, since nothing stands between the new
  // set and the slice.
  EXPECT_EQ(Text(a.Feed(Bytes(idr)).frame), sps2 + idr);
  // Kept in a named string because the frame of an ordinary unit points into the bytes that were
  // fed.
  const std::string p = Unit("\x41\x9a");
  const Outcome frame = a.Feed(Bytes(p));
  EXPECT_EQ(frame.kind, Outcome::kFrame);
  EXPECT_EQ(Text(frame.frame), p);
}

// The cases share one assembler, so their order matters. The first set takes 6 bytes; the SEI has
// 4 + 1 + 117 = 122 and brings the store to exactly 128, after which even a 5-byte unit is
// dropped.
TEST(KeekoonAssembler, OversizedParameterUnitsNeverOverrunTheStore) {
  CNalAssembler a;
  const std::string sps = Unit("\x67\x42");
  a.Feed(Bytes(sps));
  struct Case {
    const char* name;
    std::string unit;
    Outcome::Kind kind;
  } cases[] = {
      {"sequence set one byte past the store", Unit("\x67" + std::string(CNalAssembler::kHeaderStoreBytes - 4, 'x')),
       Outcome::kDropped},
      {"huge sequence set", Unit("\x67" + std::string(100000, 'x')), Outcome::kDropped},
      {"picture set that would pass the store's end", Unit("\x68" + std::string(CNalAssembler::kHeaderStoreBytes, 'y')),
       Outcome::kDropped},
      {"SEI filling the store exactly", Unit("\x06" + std::string(CNalAssembler::kHeaderStoreBytes - 6 - 5, 'z')),
       Outcome::kStored},
      {"one more byte", Unit("\x06"), Outcome::kDropped},
  };
  // The bound is checked after each unit, so an overrun shows at the case that caused it.
  for (const Case& c : cases) {
    EXPECT_EQ(a.Feed(Bytes(c.unit)).kind, c.kind) << c.name;
    EXPECT_LE(a.HeaderLength(), CNalAssembler::kHeaderStoreBytes) << c.name;
  }
  EXPECT_EQ(a.HeaderLength(), CNalAssembler::kHeaderStoreBytes);
  // The stored sequence set is the one that fitted.
  EXPECT_EQ(Text(a.Feed(Bytes(Unit("\x65"))).frame).substr(0, sps.size()), sps);
}

// The capacity tells the three stages apart: no buffer, the first block, and an exact fit after
// growth.
TEST(KeekoonAssembler, KeyBufferStartsAt115200AndGrowsToExactlyWhatIsNeededUpToTheFrameCap) {
  CNalAssembler a;
  a.Feed(Bytes(Unit("\x67\x42")));
  // Parameter sets go to the fixed store; the key buffer is not allocated until the first IDR
  // slice.
  EXPECT_EQ(a.KeyCapacity(), 0u);
  a.Feed(Bytes(Unit("\x65" + std::string(100, 'k'))));
  // The frame needs only 6 + 105 = 111 bytes, so the minimum first size applies.
  EXPECT_EQ(a.KeyCapacity(), CNalAssembler::kFirstKeyBytes);
  const std::string big = Unit("\x65" + std::string(200000, 'k'));
  const Outcome key = a.Feed(Bytes(big));
  ASSERT_EQ(key.kind, Outcome::kKeyFrame);
  // 6 header bytes and a slice of 200005 make 200011, with no rounding up or spare room.
  EXPECT_EQ(a.KeyCapacity(), a.HeaderLength() + big.size());
  EXPECT_EQ(key.frame.size(), a.HeaderLength() + big.size());
  // Past the frame cap: dropped, the buffer untouched.
  const std::string over = Unit("\x65" + std::string(CNalAssembler::kMaxFrameBytes, 'o'));
  // The cap is tested before Reserve, which is why the capacity stays as it was.
  EXPECT_EQ(a.Feed(Bytes(over)).kind, Outcome::kDropped);
  EXPECT_EQ(a.KeyCapacity(), a.HeaderLength() + big.size());
}

TEST(KeekoonAssembler, FailedAllocationLosesOneFrameAndTheNextKeyFrameWorks) {
  CNalAssembler a;
  a.Feed(Bytes(Unit("\x67\x42")));
  // Set before the first key frame, when a buffer must be allocated. Later a large enough buffer
  // would be reused and the flag would not be looked at.
  a.FailNextAllocation();
  EXPECT_EQ(a.Feed(Bytes(Unit("\x65\x01"))).kind, Outcome::kNoMemory);
  // The flag clears itself when it is used, and the stored headers are not touched by the failure,
  // so the same unit now succeeds.
  EXPECT_EQ(a.Feed(Bytes(Unit("\x65\x01"))).kind, Outcome::kKeyFrame);
}

// Neither size is the assembler's initial 320 x 240, so a match proves that the size was read from
// the stream.
TEST(KeekoonAssembler, SizeComesFromTheSequenceSetOfFfmpegMadeStreams) {
  struct Case {
    int width, height;
  } cases[] = {{704, 576}, {640, 480}};
  for (const Case& c : cases) {
    const auto stream = netdev::test::Encode(c.width, c.height, "25", 2,
                                             {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"}, "h264");
    ASSERT_FALSE(stream.empty());
    // A new assembler for each stream, so no size or header is left over from the one before.
    CNalAssembler a;
    int keys = 0, frames = 0;
    for (const std::string& body : netdev::test::AnnexBUnits(stream)) {
      // The start code is put in front of each unit body, as Feed expects the header byte behind
      // four start bytes or at the very front.
      const std::string u = Unit(body);
      const Outcome out = a.Feed(Bytes(u));
      if (out.kind == Outcome::kKeyFrame) {
        ++keys;
        EXPECT_TRUE(out.sizeRead);
      }
      // Feed passes every type it does not handle through as kFrame, so the type is checked too
      // and only plain slices are counted.
      if (out.kind == Outcome::kFrame && keekoon::NalUnitType(Bytes(u)) == 1) ++frames;
    }
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(a.Width(), c.width);
    EXPECT_EQ(a.Height(), c.height);
  }
}

// A failed size probe does not cost the picture: the key frame is delivered with sizeRead false,
// and the size stays at the initial 320 x 240.
TEST(KeekoonAssembler, UnreadableSequenceSetKeepsThePreviousSize) {
  CNalAssembler a;
  a.Feed(Bytes(Unit("\x67\xff\xff")));
  const Outcome key = a.Feed(Bytes(Unit("\x65\x01")));
  EXPECT_EQ(key.kind, Outcome::kKeyFrame);
  EXPECT_FALSE(key.sizeRead);
  EXPECT_EQ(a.Width(), 320);
  EXPECT_EQ(a.Height(), 240);
}

// The steps run on one assembler. The oversized set is itself stored, since it fits the store; the
// refusal comes with the IDR slice, when the size is probed. The 640 x 480 key frame then ends the
// dropping.
TEST(KeekoonAssembler, KeyFrameOfASizeBeyondAnyIsDroppedWithTheFramesAfterItUntilATakenKeyFrame) {
  CNalAssembler a;
  const std::string idr = Unit("\x65\x88\x84"), slice = Unit("\x41\x9a");
  struct Step {
    std::string unit;
    Outcome::Kind kind;
  } steps[] = {
      {Unit(netdev_test::H264SequenceParameterSet(320, 240)), Outcome::kStored},
      {idr, Outcome::kKeyFrame},
      {slice, Outcome::kFrame},
      {Unit(netdev_test::H264SequenceParameterSet(20000, 20000)), Outcome::kStored},
      {idr, Outcome::kDropped},
      {slice, Outcome::kDropped},
      {Unit(netdev_test::H264SequenceParameterSet(640, 480)), Outcome::kStored},
      {idr, Outcome::kKeyFrame},
      {slice, Outcome::kFrame},
  };
  int at = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(at++);
    EXPECT_EQ(a.Feed(Bytes(s.unit)).kind, s.kind);
    // The counter was already advanced in the trace line, so 6 means the sixth step, the slice
    // after the refused key frame. The width is still 320: a refused size is not taken over.
    if (at == 6) {
      EXPECT_EQ(a.Width(), 320);
    }
  }
  EXPECT_EQ(a.Width(), 640);
  EXPECT_EQ(a.Height(), 480);
}

// A global, because CopyRoutine is a plain function pointer and cannot carry a counter with it.
int g_copies = 0;
void CountingCopy(void* to, const void* from, uint32_t n) {
  ++g_copies;
  // The bytes are really copied, so the test can compare the frame as well as count calls.
  netdev::BlockCopy64(to, from, n);
}

// Both conditions are tried alone: 48 is a multiple of 16 but below 64, and 65 is large enough but
// not a multiple. Either way the plain copy is used and the frame must come out the same.
TEST(KeekoonAssembler, BlockCopyTakesSlicesOfWholeSixteenByteBlocksFromSixtyFourBytes) {
  struct Case {
    size_t sliceBytes;
    int copies;
  } cases[] = {{64, 1}, {80, 1}, {48, 0}, {65, 0}, {4096, 1}};
  for (const Case& c : cases) {
    CNalAssembler a(CountingCopy);
    g_copies = 0;
    // Start code, header byte and payload make sliceBytes.
    const std::string slice = Unit("\x65" + std::string(c.sliceBytes - 5, 's'));
    const Outcome key = a.Feed(Bytes(slice));
    EXPECT_EQ(g_copies, c.copies) << c.sliceBytes;
    // No parameter sets were fed, so the key frame is the slice alone.
    EXPECT_EQ(Text(key.frame), slice) << c.sliceBytes;
  }
}

// Each row puts a made-up capability query in place of the processor's, so every choice can be
// tried on one machine. The first two rows differ only in code 30, which alone moves the choice
// from BlockCopy64 to BlockCopy128.
TEST(KeekoonCopy, RoutineFollowsTheProcessorCapabilities) {
  struct Case {
    const char* name;
    int (*caps)(int);
    keekoon::CopyRoutine copy;
  } cases[] = {
      {"SSE and SSE2", [](int code) { return code == 22 || code == 30 || code == 23 ? 1 : 0; }, netdev::BlockCopy128},
      {"SSE without SSE2", [](int code) { return code == 22 || code == 23 ? 1 : 0; }, netdev::BlockCopy64},
      {"MMX alone", [](int code) { return code == 23 ? 1 : 0; }, netdev::BlockCopy64},
      {"nothing", [](int) { return 0; }, nullptr},
  };
  // With no capability the result is null, which the assembler takes as a plain memcpy.
  for (const Case& c : cases) EXPECT_EQ(keekoon::ChooseCopyRoutine(c.caps), c.copy) << c.name;
  // Every x86-64 processor has SSE2.
  EXPECT_EQ(keekoon::QueryCpuCaps(30), 1);
  EXPECT_EQ(keekoon::QueryCpuCaps(0), 0);
}

}  // namespace
