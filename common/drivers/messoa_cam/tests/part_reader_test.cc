// The server-push header reader: limits, tails and exact bodies over an in-memory stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "part_reader.h"
#include "platform/ini_file.h"

namespace {

// Serves bytes in chunks of at most `chunk`; closed at the end, as a socket is.
messoa::PartReader::ReadFn Memory(std::string data, size_t chunk = 3) {
  auto pos = std::make_shared<size_t>(0);
  auto bytes = std::make_shared<std::string>(std::move(data));
  return [=](char* buf, size_t n, const platform::Deadline&) -> platform::RecvResult {
    size_t left = bytes->size() - *pos;
    size_t take = std::min({left, n, chunk});
    if (take == 0) return {platform::RecvStatus::kClosed, 0};
    std::memcpy(buf, bytes->data() + *pos, take);
    *pos += take;
    return {platform::RecvStatus::kData, take};
  };
}

TEST(PartReader, ReadsAStandardPartHeaderAndBody) {
  // Byte by byte, in small pieces, and all at once: what is read ahead waits for the next call.
  for (size_t chunk : {size_t{1}, size_t{3}, size_t{1} << 20}) {
  SCOPED_TRACE(chunk);
  messoa::PartReader r(Memory("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n"
                              "\r\n--myboundary\r\nContent-Type: image/avc\r\nContent-Length: 5\r\nX-Framerate: 25\r\n"
                              "X-Resolution: 640*480\r\n\r\nABCDE\r\n--myboundary\r\n", chunk));
  std::string v;
  ASSERT_TRUE(r.Seek("\r\n--myboundary\r\n", {}, 256, 10, 10));
  ASSERT_TRUE(r.Seek("Content-Type: ", "Content-type: ", 64, 10, 10));
  ASSERT_TRUE(r.ReadValue(&v, "\n", 64, 10));
  EXPECT_EQ(v, "image/avc\r");
  ASSERT_TRUE(r.Seek("Content-Length:", "Content-length:", 256, 10, 10));
  ASSERT_TRUE(r.ReadValue(&v, "\r\n", 16, 10));
  EXPECT_EQ(v, " 5");
  ASSERT_TRUE(r.Seek("X-Framerate: ", {}, 256, 10, 10));
  ASSERT_TRUE(r.ReadValue(&v, "\r\n", 16, 10));
  EXPECT_EQ(v, "25");
  ASSERT_TRUE(r.Seek("X-Resolution: ", {}, 256, 10, 10));
  ASSERT_TRUE(r.ReadValue(&v, "\r\n", 16, 10));
  EXPECT_EQ(v, "640*480");
  // The blank line ends the header: with the consumed CR LF, one more CR LF is CR LF CR LF.
  ASSERT_TRUE(r.Seek("\r\n\r\n", {}, 256, 10, 10, true));
  char body[5];
  ASSERT_TRUE(r.ReadExact(body, 5, 10));
  EXPECT_EQ(std::string(body, 5), "ABCDE");
  EXPECT_TRUE(r.Seek("\r\n--myboundary\r\n", {}, 256, 10, 10));
  EXPECT_EQ(r.Consumed(), 203);  // the whole stream
  }
}

// Header field names in any case; a boundary is matched exactly.
TEST(PartReader, FieldNamesInAnyCase) {
  struct Case {
    const char* name;
    std::string stream;
    bool found;
  } cases[] = {
      {"camera spelling", "Content-Length: 5\r\n", true},
      {"standard server's spelling", "Content-length: 5\r\n", true},
      {"upper case", "CONTENT-LENGTH: 5\r\n", true},
      {"no blank after the colon", "content-length:5\r\n", true},
      {"another name", "Content-Location: 5\r\n", false},
  };
  for (const Case& c : cases) {
    messoa::PartReader r(Memory(c.stream, 3));
    EXPECT_EQ(r.SeekField("Content-Length:", 64, 10, 10), c.found) << c.name;
    std::string v;
    if (c.found) {
      ASSERT_TRUE(r.ReadValue(&v, "\r\n", 16, 10)) << c.name;
      EXPECT_EQ(platform::LeadingInt(v.c_str()), 5) << c.name;
    }
  }
  messoa::PartReader exact(Memory("\r\n--MYBOUNDARY\r\n", 3));
  EXPECT_FALSE(exact.Seek("\r\n--myboundary\r\n", {}, 64, 10, 10));
}

TEST(PartReader, BodiesLargerThanABlockAndShortTails) {
  const size_t big = messoa::PartReader::kBlockSize * 2 + 17;
  std::string body(big, '\0');
  for (size_t i = 0; i < big; ++i) body[i] = static_cast<char>(i * 7);
  for (size_t chunk : {size_t{1000}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    messoa::PartReader r(Memory("L: 3\r\n" + body + "tail", chunk));
    std::string v;
    ASSERT_TRUE(r.Seek("L: ", {}, 16, 10, 10));
    ASSERT_TRUE(r.ReadValue(&v, "\r\n", 16, 10));
    std::string got(big, '\0');
    ASSERT_TRUE(r.ReadExact(got.data(), static_cast<int>(big), 10));
    EXPECT_TRUE(got == body);
    char tail[16];
    // What is left comes out however much is asked for.
    EXPECT_EQ(r.ReadUpTo(tail, sizeof tail, 10), 4);
    EXPECT_EQ(std::string(tail, 4), "tail");
    EXPECT_EQ(r.ReadUpTo(tail, sizeof tail, 10), 0);
  }
  // The tail seen by a later Seek is that of the body just read.
  messoa::PartReader t(Memory("abc\r\n\r\nrest"));
  char body5[5];
  ASSERT_TRUE(t.ReadExact(body5, 5, 10));
  EXPECT_TRUE(t.Seek("\r\n\r\n", {}, 4, 10, 10, true));
}

TEST(PartReader, LimitsAndShortInput) {
  struct Case {
    const char* name;
    std::string input;
    int limit;
    bool found;
  } cases[] = {
      {"found at the limit", std::string(10, 'x') + "Key: ", 15, true},
      {"one byte past the limit", std::string(11, 'x') + "Key: ", 15, false},
      {"stream ends first", "xxKe", 64, false},
      {"empty stream", "", 64, false},
      {"second spelling", "content-length: Key: ", 64, true},
  };
  for (const auto& c : cases) {
    messoa::PartReader r(Memory(c.input));
    EXPECT_EQ(r.Seek("Key: ", "Alt: ", c.limit, 10, 10), c.found) << c.name;
  }
  messoa::PartReader value(Memory("123456789012345678\r\n"));
  std::string v;
  EXPECT_FALSE(value.ReadValue(&v, "\r\n", 16, 10));  // value longer than its limit
  messoa::PartReader shortBody(Memory("abc"));
  char buf[8];
  EXPECT_FALSE(shortBody.ReadExact(buf, 8, 10));
}

// A source that gives one byte every gapMs, each well inside any wait, for as long as asked; it
// keeps the deadline it is given, as a socket does.
messoa::PartReader::ReadFn Trickle(int gapMs) {
  return [gapMs](char* buf, size_t n, const platform::Deadline& deadline) -> platform::RecvResult {
    if (n == 0) return {platform::RecvStatus::kFailed, 0};
    const uint32_t left = deadline.RemainingMs();
    if (left < static_cast<uint32_t>(gapMs)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(left));
      return {platform::RecvStatus::kTimedOut, 0};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
    buf[0] = 'x';
    return {platform::RecvStatus::kData, 1};
  };
}

// Every byte comes within the per-read wait, yet a part does not outlast its own time, in the
// header as in the body; the next part starts with the full time again.
TEST(PartReader, ATrickleEndsThePartOnItsTime) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::function<bool(messoa::PartReader&)> read;
  } cases[] = {
      {"header", [](messoa::PartReader& r) { return r.Seek("never", {}, 100000, 1000, 1000); }},
      {"value", [](messoa::PartReader& r) { std::string v; return r.ReadValue(&v, "\r\n", 100000, 1000); }},
      {"body", [](messoa::PartReader& r) { std::vector<char> b(100000); return r.ReadExact(b.data(), 100000, 1000); }},
  };
  for (const auto& c : cases) {
    const auto start = Clock::now();
    messoa::PartReader r(Trickle(5), 150);
    EXPECT_FALSE(c.read(r)) << c.name;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150)) << c.name;
    EXPECT_TRUE(r.SourceEnded()) << c.name;
    EXPECT_LT(r.Consumed(), 100000) << c.name;
    r.StartPart();
    char b;
    EXPECT_TRUE(r.ReadExact(&b, 1, 1000)) << c.name;
  }
  // A limit reached is not the source's end.
  messoa::PartReader limited(Memory(std::string(100, 'x')));
  EXPECT_FALSE(limited.Seek("Key: ", {}, 10, 10, 10));
  EXPECT_FALSE(limited.SourceEnded());
}

}  // namespace
