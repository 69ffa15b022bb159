// The frame path: scrambling, the kinds the caller gets, paired audio and the stream information
// kept per camera.
#include "frame_forwarder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Makes bytes in which neighbours differ: 11, 48, 85 and so on, wrapping at 256.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 37 + 11);
  return v;
}

// Each of the first 30 bytes becomes the XOR of itself and all the bytes before it, so 11, 48, 85
// turns into 11, 59, 110. The lengths tried lie on both sides of 30 and include 0.
TEST(FrameScrambling, ChangesOnlyTheFirstThirtyBytesAndIsUndone) {
  for (size_t length : {0u, 1u, 2u, 10u, 29u, 30u, 31u, 100u}) {
    const std::vector<uint8_t> plain = Pattern(length);
    std::vector<uint8_t> v = plain;
    ScrambleFrameData(v.data(), static_cast<uint32_t>(v.size()));
    uint8_t running = 0;
    for (size_t i = 0; i < length; ++i) {
      running = i == 0 ? plain[0] : static_cast<uint8_t>(running ^ plain[i]);
      EXPECT_EQ(v[i], i < 30 ? running : plain[i]) << length << " at " << i;
    }
    DescrambleFrameData(v.data(), static_cast<uint32_t>(v.size()));
    EXPECT_EQ(v, plain) << length;
  }
  // A null pointer with a length other than 0 has to be ignored, not read.
  ScrambleFrameData(nullptr, 5);
  DescrambleFrameData(nullptr, 5);
}

// The vector ends with this call, so the record must carry its own copy of the bytes.
CamFrameRecord* Record(uint32_t kind, std::vector<uint8_t> data, uint32_t time = 7) {
  return AllocFrameRecord(kind, static_cast<uint32_t>(data.size()), time, 0, data.data());
}

CamFrameRecord* InfoRecord(int32_t audioCodec, int32_t blockBytes = 100, int32_t width = 640) {
  _tagCamStreamInfo info{41, 5, width, 480, 25.0, audioCodec, 1, 8000, 16, blockBytes};
  return AllocFrameRecord(kFrameStreamInfo, sizeof info, 1, 2, &info);
}

class Forwarder : public ::testing::Test {
 protected:
  // What the forwarder lets through for slot 3, freed afterwards.
  CamFrameRecord* Pass(CamFrameRecord* r) {
    // Process takes over the record it is given: the test frees only what comes back, and a record
    // that is dropped or held is the forwarder's to free.
    CamFrameRecord* out = f.Process(3, r, &block);
    // Null results are stored too, so TearDown relies on FreeFrameRecord accepting null.
    delivered.push_back(out);
    return out;
  }
  void TearDown() override {
    for (auto* r : delivered) FreeFrameRecord(r);
  }
  CFrameForwarder f;
  _tagCamStreamBlock block{};
  std::vector<CamFrameRecord*> delivered;
};

TEST_F(Forwarder, KindsTheCallerNeverGets) {
  for (uint32_t kind : {0u, 1u, 8u, 10u, 11u, 12u, 13u, 15u, 99u}) EXPECT_EQ(Pass(Record(kind, {1, 2, 3})), nullptr) << kind;
  for (uint32_t kind : {2u, 3u, 4u, 6u, 9u, 14u}) EXPECT_NE(Pass(Record(kind, {1, 2, 3})), nullptr) << kind;
  // The key frame kind is let through otherwise; here it is dropped because it carries no data.
  EXPECT_EQ(Pass(Record(kFrameKey, {})), nullptr);  // no data
  EXPECT_EQ(f.Process(3, nullptr, &block), nullptr);
}

TEST_F(Forwarder, StreamInformationIsKeptAndSentWithEveryFrame) {
  CamFrameRecord* frame = Pass(Record(kFrameKey, {0, 0, 1}));
  ASSERT_NE(frame, nullptr);
  // The block is filled on every call, even before any stream information has come for the slot.
  EXPECT_EQ(block.info.width, 0);  // none yet: all zero
  ASSERT_NE(Pass(InfoRecord(0)), nullptr);
  ASSERT_NE(Pass(Record(kFramePredicted, {5})), nullptr);
  EXPECT_EQ(block.info.width, 640);
  EXPECT_EQ(block.zero, 0u);
  EXPECT_TRUE(f.HasStreamInfo(3));
  // Stream information is kept per slot, so what slot 3 received must not show up for slot 4.
  EXPECT_FALSE(f.HasStreamInfo(4));
  // The copy belongs to the caller, who has to free it apart from the one the forwarder keeps.
  CamFrameRecord* copy = f.StreamInfoCopy(3);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Length(), 44u);
  EXPECT_EQ(copy->timeLow, 1u);
  FreeFrameRecord(copy);
  // A short stream-information record is passed on but not kept.
  ASSERT_NE(Pass(Record(kFrameStreamInfo, {1, 2, 3})), nullptr);
  EXPECT_EQ(block.info.width, 640);
}

// Codec 5 makes the forwarder pair audio records. A first half is recognised by its two leading
// zero bytes and held, which gives null; the next record is appended to it, so 100 and 100 bytes
// come out as one record of 200 that carries the second half's time, 20.
TEST_F(Forwarder, PairedAudioHalvesAreJoined) {
  ASSERT_NE(Pass(InfoRecord(5, 100)), nullptr);
  EXPECT_EQ(block.info.bytesPerBlock, 200);  // paired audio: a block is two halves
  std::vector<uint8_t> first(100, 0x11), second(100, 0x22);
  first[0] = first[1] = 0;
  EXPECT_EQ(Pass(Record(kFrameAudio, first, 10)), nullptr);
  CamFrameRecord* joined = Pass(Record(kFrameAudio, second, 20));
  ASSERT_NE(joined, nullptr);
  ASSERT_EQ(joined->Length(), 200u);
  EXPECT_EQ(joined->timeLow, 20u);
  EXPECT_EQ(std::memcmp(joined->data, first.data(), 100), 0);
  EXPECT_EQ(std::memcmp(joined->data + 100, second.data(), 100), 0);
  // A would-be first half that does not start with two zero bytes is dropped.
  EXPECT_EQ(Pass(Record(kFrameAudio, second)), nullptr);
  EXPECT_EQ(Pass(Record(kFrameAudio, {0})), nullptr);  // one byte cannot start with two zeros
  // This one is held as a new first half, since the earlier pair was used up when it was joined.
  EXPECT_EQ(Pass(Record(kFrameAudio, first)), nullptr);
}

TEST_F(Forwarder, UnpairedAudioPassesAndDropsAHeldHalf) {
  ASSERT_NE(Pass(InfoRecord(5)), nullptr);
  std::vector<uint8_t> half(10, 0);
  EXPECT_EQ(Pass(Record(kFrameAudio, half)), nullptr);  // held
  ASSERT_NE(Pass(InfoRecord(0)), nullptr);              // the codec changed
  CamFrameRecord* audio = Pass(Record(kFrameAudio, {9, 9, 9}));
  ASSERT_NE(audio, nullptr);
  // Joining would have given 13 bytes, the 10 held and these 3.
  EXPECT_EQ(audio->Length(), 3u);  // the held half was dropped, not joined
}

TEST_F(Forwarder, ClearFreesKeptRecords) {
  ASSERT_NE(Pass(InfoRecord(5)), nullptr);
  // Leaves a held half beside the kept stream information, so that Clear has a record of both
  // sorts to free.
  EXPECT_EQ(Pass(Record(kFrameAudio, {0, 0, 1})), nullptr);
  f.Clear();
  EXPECT_FALSE(f.HasStreamInfo(3));
  EXPECT_EQ(f.StreamInfoCopy(3), nullptr);
}

TEST(FrameRecords, AllocationBoundsAndPadding) {
  // One byte over the limit is refused with null.
  EXPECT_EQ(AllocFrameRecord(2, kMaxFrameLength + 1, 0, 0, nullptr), nullptr);
  CamFrameRecord* r = AllocFrameRecord(2, 3, 5, 6, "abc");
  ASSERT_NE(r, nullptr);
  // The size counts 16 bytes on top of the data, here 3.
  EXPECT_EQ(r->size, 19u);
  // Eight zero bytes follow the data, outside the length.
  for (int i = 3; i < 11; ++i) EXPECT_EQ(r->data[i], 0);
  CamFrameRecord* c = CloneFrameRecord(r);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c->data), 3), "abc");
  EXPECT_EQ(c->timeHigh, 6u);
  FreeFrameRecord(r);
  FreeFrameRecord(c);
  // SYSTEMTIME lists the weekday between month and day, so the 0 is the weekday and the 1 after it
  // the day.
  SYSTEMTIME st{2024, 1, 0, 1, 0, 0, 0, 0};
  CamFrameRecord* t = AllocFrameRecordAt(7, 0, &st, nullptr);
  ASSERT_NE(t, nullptr);
  uint64_t ft = 0;
  ASSERT_TRUE(platform::SystemTimeToFileTime(st, &ft));
  EXPECT_EQ(t->timeLow, static_cast<uint32_t>(ft));
  EXPECT_EQ(t->timeHigh, static_cast<uint32_t>(ft >> 32));
  FreeFrameRecord(t);
  SYSTEMTIME bad{2024, 13, 0, 1, 0, 0, 0, 0};
  t = AllocFrameRecordAt(7, 0, &bad, nullptr);
  // Month 13 cannot be converted, yet a record is still made, with both halves of its time at 0.
  EXPECT_EQ(t->timeLow | t->timeHigh, 0u);
  FreeFrameRecord(t);
}

TEST(WinTime, KnownInstants) {
  SYSTEMTIME epoch{1970, 1, 0, 1, 0, 0, 0, 0};
  uint64_t ft = 0;
  ASSERT_TRUE(platform::SystemTimeToFileTime(epoch, &ft));
  EXPECT_EQ(ft, platform::kFileTimeUnixEpoch);
  SYSTEMTIME leap{2024, 2, 0, 29, 23, 59, 58, 123};
  ASSERT_TRUE(platform::SystemTimeToFileTime(leap, &ft));
  const SYSTEMTIME back = platform::FileTimeToSystemTime(ft);
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  // The weekday went in as 0 and comes back as 4, so it is worked out from the date and not
  // carried through.
  EXPECT_EQ(back.wDayOfWeek, 4);  // a Thursday
  EXPECT_EQ(back.wSecond, 58);
  EXPECT_EQ(back.wMilliseconds, 123);
  SYSTEMTIME notLeap{2023, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(platform::SystemTimeToFileTime(notLeap, &ft));
}

}  // namespace
