// The boundary-delimited push reader under both camera families' constants: boundaries across
// reads, parts carried over (also past a reconnect), trimmed NULs, the header window, a part too
// large for the buffer, the key flag of the part headers, and a part's own time.
#include "stream_readers/multipart_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "jpeg_bytes.h"

namespace stream_readers {
// The test names then stay the same from run to run.
void PrintTo(const MultipartConstants& c, std::ostream* os) { *os << c.bufferSize; }
}  // namespace stream_readers

namespace {

using stream_readers::CMultipartFrameReader;
using stream_readers::MultipartConstants;
using stream_readers::MultipartPart;

const std::string kDelimiter(reinterpret_cast<const char*>(stream_readers::kAccessUnitDelimiter), 5);
// Part headers must end within the first half of a part, so the bodies here are not tiny.
// Filler that ends as a picture does, with the JPEG end marker.
const std::string kPad = std::string(62, '.') + "\xFF\xD9";
// A JPEG part is handed on only as a whole picture: the frame and scan headers around its name
// and filler.
std::string Pic(const std::string& name) { return netdev::test::JpegAround(name + std::string(62, '.')); }

// Hands out the scripted reads, each cut to the size asked (the rest stays for the next call);
// nothing once they are used up.
struct ScriptedSource {
  std::deque<std::string> reads;
  int calls = 0;
  size_t largestAsk = 0;
  size_t taken = 0;  // of the first read
  stream_readers::MultipartSource Source() {
    return [this](uint8_t* out, size_t size, uint32_t) -> size_t {
      ++calls;
      largestAsk = std::max(largestAsk, size);
      if (reads.empty()) return 0;
      const std::string& front = reads.front();
      const size_t n = std::min(size, front.size() - taken);
      std::copy_n(front.data() + taken, n, out);
      taken += n;
      if (taken == front.size()) {
        reads.pop_front();
        taken = 0;
      }
      return n;
    };
  }
};

std::string Text(const MultipartPart& part) { return {reinterpret_cast<const char*>(part.data.data()), part.data.size()}; }
// What an H.264 stream hands on: the part and the delimiter after it.
std::string TextWithDelimiter(const MultipartPart& part) {
  return {reinterpret_cast<const char*>(part.WithDelimiter().data()), part.WithDelimiter().size()};
}

class MultipartFrame : public ::testing::TestWithParam<MultipartConstants> {
 protected:
  const MultipartConstants& c() const { return GetParam(); }
  std::string B() const { return std::string(c().boundary); }
  static std::string Jpeg(const std::string& body) { return "Content-Type: image/jpeg\r\n\r\n" + body; }
  std::optional<MultipartPart> Next(ScriptedSource& s) { return m_reader.Read(s.Source(), m_terminate); }

  CMultipartFrameReader m_reader{GetParam()};
  std::atomic<int> m_terminate{0};
};

TEST_P(MultipartFrame, BoundarySplitOverTwoReads) {
  for (size_t cut = 1; cut < c().boundary.size(); ++cut) {
    CMultipartFrameReader reader(c());
    const std::string b = B();
    ScriptedSource s{{Jpeg(Pic("BODY")) + b.substr(0, cut), b.substr(cut) + "rest"}};
    auto part = reader.Read(s.Source(), m_terminate);
    ASSERT_TRUE(part) << cut;
    EXPECT_EQ(Text(*part), Pic("BODY")) << cut;
    EXPECT_TRUE(part->key);
    EXPECT_EQ(reader.CarriedOver(), 4u) << cut;
  }
}

TEST_P(MultipartFrame, SecondPartOfOneReadNeedsNoRead) {
  ScriptedSource first{{Jpeg(Pic("one")) + B() + "Content-Type: video/H.264P\r\n\r\ntwo" + kPad + B() + "Content-Type: video/H"}};
  auto one = Next(first);
  ASSERT_TRUE(one);
  EXPECT_EQ(Text(*one), Pic("one"));
  // A reconnect: the carried-over part comes first, without a read of the new connection.
  ScriptedSource second{{".264I\r\n\r\nthree" + kPad + B()}};
  auto two = Next(second);
  ASSERT_TRUE(two);
  EXPECT_EQ(Text(*two), "two" + kPad);
  EXPECT_FALSE(two->key);
  EXPECT_EQ(second.calls, 0);
  auto three = Next(second);
  ASSERT_TRUE(three);
  EXPECT_EQ(Text(*three), "three" + kPad);
  EXPECT_TRUE(three->key);
  EXPECT_EQ(m_reader.CarriedOver(), 0u);
}

TEST_P(MultipartFrame, PartTable) {
  const std::string longHeader = "X-Pad: " + std::string(c().headerWindow, 'x') + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool delivered;
    std::string data;
    bool key;
  } cases[] = {
      {"JPEG part", Jpeg(Pic("jpg")) + B(), true, Pic("jpg"), true},
      {"H.264 key part", "Content-Type: video/H.264I\r\n\r\nidr" + kPad + B(), true, "idr" + kPad, true},
      {"H.264 other part", "Content-Type: video/H.264P\r\n\r\nnal" + kPad + B(), true, "nal" + kPad, false},
      {"NULs before the boundary trimmed", Jpeg(Pic("ab") + std::string("\0\0\0", 3)) + B(), true, Pic("ab"), true},
      {"JPEG part that does not end at its end marker", Jpeg(Pic("jpg") + "junk") + B(), false, "", false},
      {"JPEG part with garbage in its scan", Jpeg(Pic("jpg\xFF\x3A")) + B(), false, "", false},
      {"JPEG part without its start", Jpeg(Pic("jpg").substr(2)) + B(), false, "", false},
      {"body of NULs only", Jpeg(std::string(64, '\0')) + B(), false, "", false},
      {"header end beyond the window", longHeader + std::string(4 * c().headerWindow, 'd') + B(), false, "", false},
      {"header end past half the part", "Content-Type: x\r\n\r\n" + std::string(12, 'b') + B(), false, "", false},
      {"header end at the start", "\r\n\r\nbody" + B(), false, "", false},
      {"reply header lines before the first boundary", "\r\n" + B(), false, "", false},
      {"no boundary before the end", Jpeg("never ends"), false, "", false},
      {"nothing arrives", "", false, "", false},
  };
  for (const Case& k : cases) {
    CMultipartFrameReader reader(c());
    ScriptedSource s;
    if (!k.bytes.empty()) s.reads.push_back(k.bytes);
    auto part = reader.Read(s.Source(), m_terminate);
    ASSERT_EQ(part.has_value(), k.delivered) << k.name;
    if (!part) continue;
    EXPECT_EQ(Text(*part), k.data) << k.name;
    EXPECT_EQ(TextWithDelimiter(*part), k.data + kDelimiter) << k.name;
    EXPECT_EQ(part->key, k.key) << k.name;
  }
}

TEST_P(MultipartFrame, MissKeepsWhatFollowsTheBoundary) {
  ScriptedSource s{{"\r\n" + B() + Jpeg(Pic("next")) + B()}};
  EXPECT_FALSE(Next(s));
  auto next = Next(s);
  ASSERT_TRUE(next);
  EXPECT_EQ(Text(*next), Pic("next"));
}

TEST_P(MultipartFrame, OversizedPartDroppedNextDelivered) {
  // The boundary's first bytes across the point where the buffer fills must not start a false match.
  const std::string big = Jpeg(std::string(c().bufferSize, 'x') + B().substr(0, 3) + "y");
  ScriptedSource s{{big + B() + Jpeg(Pic("small")) + B()}};
  EXPECT_FALSE(Next(s));
  EXPECT_LE(s.largestAsk, c().readBlock);
  auto small = Next(s);
  ASSERT_TRUE(small);
  EXPECT_EQ(Text(*small), Pic("small"));
  EXPECT_EQ(m_reader.Capacity(), c().bufferSize);
}

TEST_P(MultipartFrame, PartThatFillsTheBufferExactlyIsDelivered) {
  const std::string header = "Content-Type: image/jpeg\r\n\r\n";
  const std::string body = netdev::test::JpegAround(
      std::string(c().bufferSize - header.size() - c().boundary.size() - netdev::test::kJpegAroundBytes, 'z'));
  ScriptedSource s{{header + body + B()}};
  auto part = Next(s);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->data.size(), body.size());
  EXPECT_EQ(TextWithDelimiter(*part).substr(body.size()), kDelimiter);
}

TEST_P(MultipartFrame, TerminateStopsWithoutARead) {
  ScriptedSource s{{Jpeg("x") + B()}};
  m_terminate = 1;
  EXPECT_FALSE(Next(s));
  EXPECT_EQ(s.calls, 0);
}

// A camera that sends one byte within each read's wait: the part ends as a miss once its own time
// is up, and no read waits past that time; the part after it is taken as before.
TEST_P(MultipartFrame, TrickledPartEndsAtItsOwnTime) {
  MultipartConstants quick = c();
  quick.readWaitMs = 200;
  CMultipartFrameReader reader(quick);
  constexpr int kBytesAtMost = 2000;  // 10 s of trickle at the least: far past the part's time
  int calls = 0;
  uint32_t longestWaitAfterFirst = 0;
  const stream_readers::MultipartSource trickle = [&](uint8_t* out, size_t, uint32_t waitMs) -> size_t {
    if (calls++ > 0) longestWaitAfterFirst = std::max(longestWaitAfterFirst, waitMs);
    if (calls > kBytesAtMost) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    *out = 'x';
    return 1;
  };
  EXPECT_FALSE(reader.Read(trickle, m_terminate));
  EXPECT_LT(calls, kBytesAtMost);
  EXPECT_LT(longestWaitAfterFirst, quick.readWaitMs);
  ScriptedSource s{{B() + Jpeg(Pic("next")) + B()}};
  EXPECT_FALSE(reader.Read(s.Source(), m_terminate));
  auto next = reader.Read(s.Source(), m_terminate);
  ASSERT_TRUE(next);
  EXPECT_EQ(Text(*next), Pic("next"));
}

INSTANTIATE_TEST_SUITE_P(Families, MultipartFrame,
                         ::testing::Values(stream_readers::kArecontMultipart, stream_readers::kLilinMultipart),
                         [](const auto& info) { return info.index == 0 ? std::string("Arecont") : std::string("Lilin"); });

}  // namespace
