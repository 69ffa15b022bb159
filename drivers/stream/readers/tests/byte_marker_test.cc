// Byte-marker search: FindBytes's offsets and its -1 for no match or a bad argument, and the
// retest of a byte that broke a partial match.
#include <gtest/gtest.h>

#include <string>

#include "netdev_test/bytes.h"
#include "stream_readers/byte_marker.h"

namespace {

using stream_readers::FindBytes;
using stream_readers::FindMarker;
using stream_readers::MarkerTailToKeep;

using netdev_test::Bytes;

// Checks the search functions on short in-memory strings. FindBytes answers with an offset or -1,
// and the table aims at matches that begin inside a failed partial match. MarkerTailToKeep covers
// the case where a marker is cut by the end of a read.
TEST(ByteMarker, FindBytesTable) {
  struct Case {
    const char* name;
    std::string data, pattern;
    // Offset of the first match: in "AAAB" the pattern "AAB" fails at offset 0 and matches at 1,
    // so a search must not skip past the bytes it has already compared.
    int expected;
  } cases[] = {
      {"at start", "abcdef", "abc", 0},
      {"in the middle", "xxabcx", "abc", 2},
      {"at the end", "xxxabc", "abc", 3},
      {"absent", "abdabc", "abx", -1},
      {"pattern longer than data", "ab", "abc", -1},
      {"a start inside an earlier partial match", "AAAB", "AAB", 1},
      {"sync after a repeated first byte", std::string("\x55\x55\xAA", 3), std::string("\x55\xAA", 2), 1},
      {"marker after a broken partial match", "MMediaInfo: 0x7e", "MediaInfo: 0x", 1},
      {"binary with NULs", std::string("\0\0\x01\0\x02", 5), std::string("\x01\0\x02", 3), 2},
      {"empty data", "", "a", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindBytes(c.data.data(), static_cast<int>(c.data.size()), c.pattern.data(),
                        static_cast<int>(c.pattern.size())),
              c.expected)
        << c.name;
}

// A bad argument gives the same -1 as an absent pattern, so callers cannot tell the two apart.
TEST(ByteMarker, InvalidArgumentsGiveMinusOne) {
  const char data[] = "abc";
  EXPECT_EQ(FindBytes(nullptr, 3, "a", 1), -1);
  EXPECT_EQ(FindBytes(data, 3, nullptr, 1), -1);
  EXPECT_EQ(FindBytes(data, -1, "a", 1), -1);
  EXPECT_EQ(FindBytes(data, 3, "a", 0), -1);
  EXPECT_EQ(FindBytes(data, 3, "a", -2), -1);
}

TEST(ByteMarker, TailKeptForAMarkerSplitAcrossReads) {
  struct Case {
    std::string data;
    // Length of the longest tail that could begin the marker: "xxxxMedia" keeps 5, and "MediaInfo:
    // 0" keeps 12 of the marker's 13 characters.
    size_t keep;
  } cases[] = {{"xxxxMedia", 5}, {"xxxxM", 1}, {"xxxx", 0}, {"MediaInfo: 0", 12}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(MarkerTailToKeep(Bytes(c.data), "MediaInfo: 0x"), c.keep) << c.data;
  EXPECT_FALSE(FindMarker(Bytes("abc"), ""));
}

}  // namespace
