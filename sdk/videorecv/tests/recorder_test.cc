// CRecorder: file names, the closing frame rate, the key-frame wait, splits and the closed-file
// records, on an injected clock; ffprobe reads the AVI files it writes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_frames.h"
#include "recorder.h"

namespace videorecv {
namespace {

using test::MakeFrames;
using test::Probe;
using test::ReadFile;
using test::TempPath;

std::tm LocalOf(int year, int month, int day, int h, int m, int s) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

TEST(RecordFileName, Table) {
  const std::tm at = LocalOf(2009, 3, 2, 14, 3, 5);
  struct Case {
    std::string base;
    bool avi;
    unsigned counter;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/rec/cam1.avi", true, 1, "/rec/cam1_20090302_140305.avi"},
      {"/rec/cam1.AVI", true, 1, "/rec/cam1_20090302_140305.avi"},
      {"/rec/cam1.dat", false, 1, "/rec/cam1_20090302_140305.dat"},  // DPVC keeps its extension
      {"/rec/cam1.avi", true, 3, "/rec/cam1_20090302_140305_3.avi"},
      {"/re.c/cam1", false, 1, "/re_20090302_140305.c/cam1"},  // the last '.', as given
      {"/rec/cam1", true, 1, std::nullopt},
      {"/" + std::string(235, 'a') + ".avi", true, 1, std::nullopt},  // 256 characters
      {"/" + std::string(234, 'a') + ".avi", true, 1, "/" + std::string(234, 'a') + "_20090302_140305.avi"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordFileName(c.base, at, c.avi, c.counter), c.want) << c.base;
}

TEST(RecordFrameRate, Table) {
  struct Case {
    uint32_t frames, elapsedMs;
    double want;
  };
  for (const Case c : {Case{300, 12000, 26}, Case{4, 10000, 1}, Case{10, 500, 11}, Case{5, 1000, 5},
                       Case{0, 0, 1}, Case{6, 1999, 7}, Case{12, 4000, 3}}) {
    EXPECT_DOUBLE_EQ(RecordFrameRate(c.frames, c.elapsedMs), c.want) << c.frames << "/" << c.elapsedMs;
  }
}

struct FakeClock {
  time_t now = 1236002585;  // any second: the names use local time
  uint32_t tick = 1000;
  CRecorder::Clock Get() {
    return {[this] { return now; }, [this] { return tick; }};
  }
};

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = TempPath("recorder");
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir;
  FakeClock clock;
};

// Nothing before the first key frame (audio included); the rate written at close comes from the
// frames and the elapsed ticks; the record names the file, its times and its bytes.
TEST_F(RecorderTest, AviWaitsForAKeyFrameAndReportsTheFile) {
  struct Case {
    const char* codec;
    uint8_t mode;
    const char* fourcc;
  };
  for (const Case c : {Case{"mpeg4", 1, "xvid"}, Case{"h264", 2, "h264"}}) {
    SCOPED_TRACE(c.codec);
    auto frames = MakeFrames(c.codec, 352, 288, 21);
    ASSERT_EQ(frames.size(), 21u);
    ASSERT_TRUE(frames[0].key);
    CRecorder rec(c.mode, [] { return std::pair<uint32_t, uint32_t>(352, 288); }, clock.Get());
    CRecorder::Closed closed;
    ASSERT_EQ(rec.Start(dir + "/cam." + c.codec + ".avi", closed), 1);
    EXPECT_TRUE(rec.Recording());
    const std::vector<uint8_t> audio(800, 0x80);
    // Frames 1..20 only start with frame 10 (a key frame with -g 10); a block of audio before it is lost.
    rec.WriteFrame(audio.data(), 800, 1, 3, closed);
    uint64_t bytes = 800;
    for (size_t i = 1; i < frames.size(); ++i) {
      rec.WriteFrame(frames[i].data.data(), uint32_t(frames[i].data.size()), uint32_t(i), frames[i].key ? 0 : 1, closed);
      bytes += frames[i].data.size();
      if (i >= 10) {
        rec.WriteFrame(audio.data(), 800, uint32_t(i), 3, closed);
        bytes += 800;
      }
    }
    rec.WriteFrame(audio.data(), 800, 99, 7, closed);  // a type outside 0..3 is not written
    bytes += 800;
    clock.tick += 3500;  // 11 frames over 3 whole seconds
    clock.now += 3;
    EXPECT_TRUE(closed.empty());
    const std::string name = rec.CurrentFileName();
    EXPECT_EQ(rec.Stop(closed), 1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].szFileName, name);
    EXPECT_EQ(closed[0].nStartTime, uint32_t(clock.now - 3));
    EXPECT_EQ(closed[0].nEndTime, uint32_t(clock.now));
    EXPECT_EQ(closed[0].nBytesWritten, bytes);
    auto p = Probe(name);
    EXPECT_EQ(p["streams.stream.0.codec_tag_string"], c.fourcc);
    EXPECT_EQ(p["streams.stream.0.nb_read_packets"], "11");
    EXPECT_EQ(p["streams.stream.1.nb_read_packets"], "11");
    const auto b = ReadFile(name);
    ASSERT_GT(b.size(), 36u);
    EXPECT_EQ(b[32] | b[33] << 8 | b[34] << 16 | b[35] << 24, 272727) << "11 frames over 3 s";
    std::filesystem::remove(name);
  }
}

// A small split limit: each file closes before the frame that would reach the limit, the next
// file (same second) gets a counter, every file is reported, and each is a whole AVI.
TEST_F(RecorderTest, SplitsAtTheLimitAndOnRequest) {
  auto frames = MakeFrames("mpeg4", 176, 144, 12);
  ASSERT_EQ(frames.size(), 12u);
  // One frame, stamped as a key frame so that each file starts with the frame that opens it.
  const std::vector<uint8_t>& f = frames[1].data;
  CRecorder::Limits limits;
  limits.aviSplit = 3 * f.size() + 1;
  CRecorder rec(1, [] { return std::pair<uint32_t, uint32_t>(176, 144); }, clock.Get(), limits);
  CRecorder::Closed closed;
  ASSERT_EQ(rec.Start(dir + "/cam.avi", closed), 1);
  for (size_t i = 0; i < 6; ++i) rec.WriteFrame(f.data(), uint32_t(f.size()), 0, 0, closed);
  EXPECT_EQ(closed.size(), 1u);
  rec.RequestNewFile();
  rec.WriteFrame(f.data(), uint32_t(f.size()), 0, 0, closed);
  EXPECT_EQ(closed.size(), 2u);
  rec.Stop(closed);
  ASSERT_EQ(closed.size(), 3u);
  const auto files = Files();
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::string> reported;
  for (const auto& c : closed) reported.push_back(c.szFileName);
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, files);
  EXPECT_NE(files[1].find("_2.avi"), std::string::npos) << files[1];
  EXPECT_NE(files[2].find("_3.avi"), std::string::npos) << files[2];
  const char* packets[] = {"3", "3", "1"};
  for (size_t i = 0; i < closed.size(); ++i) {
    auto p = Probe(closed[i].szFileName);
    EXPECT_EQ(p["streams.stream.0.nb_read_packets"], packets[i]) << closed[i].szFileName;
  }
}

TEST_F(RecorderTest, DpvcKeepsTheFirstFrameAndRefusals) {
  CRecorder rec(1, [] { return std::pair<uint32_t, uint32_t>(352, 288); }, clock.Get());
  CRecorder::Closed closed;
  EXPECT_EQ(rec.Start(dir + "/no_extension", closed), 0);
  EXPECT_EQ(rec.Start(dir + "/" + std::string(300, 'a') + ".dat", closed), 0);
  EXPECT_EQ(rec.Start(dir + "/missing/cam.dat", closed), 0);
  EXPECT_FALSE(rec.Recording());
  ASSERT_EQ(rec.Start(dir + "/cam.dat", closed), 1);
  const std::vector<uint8_t> frame(100, 0x5A);
  rec.WriteFrame(frame.data(), 100, 41, 1, closed);  // not a key frame: DPVC does not wait
  rec.WriteFrame(frame.data(), 50, 42, 3, closed);
  const std::string name = rec.CurrentFileName();
  EXPECT_NE(name.find(".dat"), std::string::npos);
  rec.Stop(closed);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].nBytesWritten, 150u);
  const auto b = ReadFile(name);
  ASSERT_EQ(b.size(), 17008u + 150u);
  const auto first = DecodeDpvcEntry(std::span(b).subspan(8));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 17008u);
  EXPECT_EQ(first->number, 41u);
  EXPECT_EQ(first->timeMs, clock.tick);
  const auto second = DecodeDpvcEntry(std::span(b).subspan(25));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->type, 3);
  EXPECT_EQ(second->offset, 17108u);
  // Starting again stops the open recording first.
  ASSERT_EQ(rec.Start(dir + "/again.avi", closed), 1);
  ASSERT_EQ(rec.Start(dir + "/again2.avi", closed), 1);
  EXPECT_EQ(closed.size(), 2u);
}

}  // namespace
}  // namespace videorecv
