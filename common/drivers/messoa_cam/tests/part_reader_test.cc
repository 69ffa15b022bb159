// The server-push header reader: limits, tails and exact bodies over an in-memory stream.
#include <gtest/gtest.h>

#include <cstring>

#include "part_reader.h"

namespace {

// Serves bytes in chunks of at most `chunk`; 0 at the end, as a closed socket does.
messoa::PartReader::ReadFn Memory(std::string data, size_t chunk = 3) {
  auto pos = std::make_shared<size_t>(0);
  auto bytes = std::make_shared<std::string>(std::move(data));
  return [=](char* buf, int n, int) -> int {
    size_t left = bytes->size() - *pos;
    size_t take = std::min({left, static_cast<size_t>(n), chunk});
    std::memcpy(buf, bytes->data() + *pos, take);
    *pos += take;
    return static_cast<int>(take);
  };
}

TEST(PartReader, ReadsAStandardPartHeaderAndBody) {
  messoa::PartReader r(Memory("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n"
                              "\r\n--myboundary\r\nContent-Type: image/avc\r\nContent-Length: 5\r\nX-Framerate: 25\r\n"
                              "X-Resolution: 640*480\r\n\r\nABCDE\r\n--myboundary\r\n"));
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

}  // namespace
