// The transport-stream gatherer: units out of packets, and what it does with packets and units
// that are broken or too large.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/video_size_decoder.h"
#include "ts_gatherer.h"

extern "C" {
#include <libavcodec/codec_id.h>
}
#include "ts_packets.h"

namespace starvedia {
namespace {

using testing::Bytes;
using testing::Join;
using testing::Packet;
using testing::Pes;

// Takes finished units only: Next returns nothing once the queue is empty, and a unit still being
// gathered stays in the gatherer.
std::vector<TsUnit> Drain(CTsGatherer& g) {
  std::vector<TsUnit> units;
  while (auto u = g.Next()) units.push_back(std::move(*u));
  return units;
}

// A unit's end is known only from the next start on its pid, so nothing is pending after the first
// feed, and the packet that starts {9, 9} releases the unit. The result holds es1 and the 184
// continuation bytes, without the 14 bytes of PES header (9 fixed, 5 extra).
TEST(TsGatherer, GathersAUnitUntilTheNextStartOfItsPid) {
  CTsGatherer g;
  const Bytes es1 = {0x00, 0x00, 0x01, 0xB6, 0x10, 1, 2, 3};
  Bytes cont(184, 0x55);
  g.Feed(Join({Packet(0x100, true, Pes(es1)), Packet(0x100, false, cont)}));
  EXPECT_EQ(g.Pending(), 0u);
  g.Feed(Packet(0x100, true, Pes({9, 9})));
  auto units = Drain(g);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].kind, TsUnitKind::Video);
  EXPECT_EQ(units[0].data, Join({es1, cont}));
}

TEST(TsGatherer, SkipsBrokenPacketsAndPartialTails) {
  CTsGatherer g;
  // Otherwise well formed, so the changed sync byte alone must keep its 0x77 bytes out of the
  // unit.
  Bytes noSync = Packet(0x100, false, Bytes(184, 0x77));
  noSync[0] = 0x48;
  Bytes longAdaptation = Packet(0x100, false, {});
  longAdaptation[3] = 0x30;
  longAdaptation[4] = 200;  // runs past the packet
  // Every byte has the sync value, so only the length, 100 of 188 bytes, rules this tail out.
  const Bytes partial(100, 0x47);
  // Two of these packets build the unit: the start with {1, 2, 3}, and the one with a 10-byte
  // adaptation field, whose payload begins at byte 4 + 1 + 10 = 15 and so has 188 - 15 = 173
  // bytes.
  g.Feed(Join({Packet(0x100, false, Bytes(184, 0x11)),  // before any start: no unit to join
               Packet(0x100, true, Pes({1, 2, 3})), noSync, longAdaptation,
               Packet(0x100, false, Bytes(173, 4), 10), Packet(0x200, false, Bytes(184, 0x33)), partial}));
  g.Feed(Packet(0x100, true, Pes({6})));
  auto units = Drain(g);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].data, Join({{1, 2, 3}, Bytes(173, 4)}));
}

// A start with a bad header counts as dropped at once, and what follows is ignored until the next
// start. The first needs 9 + 60 = 69 bytes but has 9, so its continuation joins nothing; the
// second has 3 of the 9 fixed bytes.
TEST(TsGatherer, DropsAUnitWhosePesHeaderDoesNotFit) {
  CTsGatherer g;
  Bytes shortPes = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x80, 60};  // 60 header bytes promised
  g.Feed(Join({Packet(0x100, true, shortPes), Packet(0x100, false, Bytes(184, 0x44)),
               Packet(0x100, true, {0x00, 0x00, 0x01}),  // not even the fixed header
               Packet(0x100, true, Pes({7, 7}))}));
  EXPECT_EQ(g.Pending(), 0u);
  EXPECT_EQ(g.DroppedUnits(), 2u);
  g.Feed(Packet(0x100, true, Pes({8})));
  auto units = Drain(g);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].data, (Bytes{7, 7}));
}

TEST(TsGatherer, DropsUnitsLargerThanTheirBuffer) {
  struct Case {
    const char* name;
    uint16_t pid;
    size_t capacity;
  };
  const Case cases[] = {{"video", CTsGatherer::kVideoPid, CTsGatherer::kVideoCapacity},
                        {"audio", CTsGatherer::kAudioPid, CTsGatherer::kAudioCapacity}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTsGatherer g;
    // Needed for the audio case, whose pid is skipped while audio is off; it changes nothing for
    // video.
    g.SetAudio(true);
    const Bytes first = Pes({1}, 0);  // 9 header bytes and one byte of payload
    const Bytes fill(184, 0x5A);
    // Rounding down and adding one gives more payload than the buffer takes: a capacity of 1000
    // would give 6 packets, or 1104 bytes.
    const size_t packets = c.capacity / 184 + 1;
    Bytes stream = Packet(c.pid, true, first);
    for (size_t i = 0; i < packets; ++i) {
      const Bytes p = Packet(c.pid, false, fill);
      stream.insert(stream.end(), p.begin(), p.end());
    }
    g.Feed(stream);
    // A unit that fits exactly is kept.
    const size_t exact = c.capacity;
    // 9 header bytes and 175 of payload fill the 184 bytes a packet carries, hence the count from
    // 175. A shorter last packet is padded ahead of its payload, so the total meets the capacity
    // exactly.
    Bytes second = Packet(c.pid, true, Pes(Bytes(175, 1), 0));
    size_t gathered = 175;
    while (gathered < exact) {
      const size_t n = std::min<size_t>(184, exact - gathered);
      const Bytes p = Packet(c.pid, false, Bytes(n, 2));
      second.insert(second.end(), p.begin(), p.end());
      gathered += n;
    }
    // The start in this stream also closes the oversized unit, which is when that one is counted
    // as dropped.
    g.Feed(second);
    g.Feed(Packet(c.pid, true, Pes({3})));
    auto units = Drain(g);
    EXPECT_EQ(g.DroppedUnits(), 1u);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].data.size(), c.capacity);
  }
}

TEST(TsGatherer, AudioOnlyWhileAudioIsOn) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    CTsGatherer g;
    g.SetAudio(on);
    // The second start is there to finish the first unit; with audio off neither packet is
    // gathered at all.
    g.Feed(Join({Packet(0x101, true, Pes({1, 2}, 3, 0xC0)), Packet(0x101, true, Pes({3}, 3, 0xC0))}));
    auto units = Drain(g);
    ASSERT_EQ(units.size(), on ? 1u : 0u);
    if (on) {
      EXPECT_EQ(units[0].kind, TsUnitKind::Audio);
      EXPECT_EQ(units[0].data, (Bytes{1, 2}));
    }
  }
}

TEST(TsGatherer, ResetForgetsUnitsInProgress) {
  CTsGatherer g;
  // Leaves {1} queued and {2} in progress, so Reset has both to forget. Had {2} survived, the
  // start of {3} would make one unit pending.
  g.Feed(Join({Packet(0x100, true, Pes({1})), Packet(0x100, true, Pes({2}))}));
  g.Reset();
  EXPECT_EQ(g.Pending(), 0u);
  g.Feed(Packet(0x100, true, Pes({3})));
  EXPECT_EQ(g.Pending(), 0u);
}

Bytes Fixture() {
  std::ifstream in(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/starvedia_cam/tests/testdata/testsrc_352x288_mpeg4_mp2.ts",
                   std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// One second of ffmpeg's test picture, MPEG-4 with a key frame every 10 frames and MP2 audio,
// fed in datagrams of 7 packets as the helper program sends them.
TEST(TsGatherer, ReadsAnFfmpegTransportStream) {
  const Bytes ts = Fixture();
  ASSERT_EQ(ts.size() % 188, 0u);
  // A fixture that could not be opened reads as empty and passes the check for whole packets, so
  // emptiness is tested too.
  ASSERT_GT(ts.size(), 0u);
  CTsGatherer g;
  g.SetAudio(true);
  std::vector<TsUnit> units;
  for (size_t pos = 0; pos < ts.size(); pos += 7 * 188) {
    g.Feed({ts.data() + pos, std::min<size_t>(7 * 188, ts.size() - pos)});
    for (auto& u : Drain(g)) units.push_back(std::move(u));
  }
  size_t video = 0, audio = 0;
  for (const auto& u : units) (u.kind == TsUnitKind::Video ? video : audio)++;
  EXPECT_EQ(video, 24u);  // 25 frames; the last waits for a next start
  EXPECT_EQ(audio, 2u);
  ASSERT_FALSE(units.empty());
  // The MPEG-4 visual object sequence start code: the first unit must open with the stream
  // headers, from which the decoder below learns the picture size.
  const Bytes vos = {0x00, 0x00, 0x01, 0xB0};
  EXPECT_TRUE(std::equal(vos.begin(), vos.end(), units[0].data.begin()));
  EXPECT_EQ(g.DroppedUnits(), 0u);

  // The key frame's picture size comes from the decoder.
  CVideoSizeDecoder size(AV_CODEC_ID_MPEG4);
  ASSERT_TRUE(size.Open());
  int width = 0, height = 0;
  ASSERT_TRUE(size.Decode(units[0].data, &width, &height));
  EXPECT_EQ(width, 352);
  EXPECT_EQ(height, 288);
}

// The B6 start code opens a picture, and without the layer header before it no size is known. The
// -1 shows that a failed Decode leaves the width alone.
TEST(Mpeg4PictureSize, KnowsNoSizeWithoutAHeader) {
  CVideoSizeDecoder size(AV_CODEC_ID_MPEG4);
  ASSERT_TRUE(size.Open());
  int width = -1, height = -1;
  const Bytes predictedOnly = {0x00, 0x00, 0x01, 0xB6, 0x50, 0x20, 0x30};
  EXPECT_FALSE(size.Decode(predictedOnly, &width, &height));
  EXPECT_EQ(width, -1);
}

}  // namespace
}  // namespace starvedia
