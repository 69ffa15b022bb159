// The byte-stream splitter: start codes of both lengths, bytes before the first, zero padding and
// streams without any start code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "annexb.h"

using rtsp_link::SplitAnnexB;

namespace {
// Takes ints so the tables can list plain numbers; each is cut to its low byte, so values should
// stay within 0 to 255.
std::vector<uint8_t> B(std::initializer_list<int> bytes) {
  std::vector<uint8_t> v;
  for (int b : bytes) v.push_back(static_cast<uint8_t>(b));
  return v;
}
}  // namespace

TEST(AnnexB, SplitsIntoUnitsWithoutTheirStartCodes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<std::vector<uint8_t>> units;
  };
  // In the padding case, five zeros precede the 1: two belong to the start code, and the other
  // three must not end up in the unit 67 05. In "escaped zeros stay", 00 00 is followed by 03, not
  // 01, so the unit isn't split.
  const Case cases[] = {
      {"four-byte codes", B({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4}),
       {B({0x67, 1, 2}), B({0x68, 3}), B({0x65, 4})}},
      {"three-byte codes", B({0, 0, 1, 0x67, 1, 0, 0, 1, 0x65, 2}), {B({0x67, 1}), B({0x65, 2})}},
      {"bytes before the first code", B({9, 9, 0, 0, 1, 0x41, 7}), {B({0x41, 7})}},
      {"zero padding between units", B({0, 0, 0, 1, 0x67, 5, 0, 0, 0, 0, 0, 1, 0x68, 6}), {B({0x67, 5}), B({0x68, 6})}},
      {"empty units left out", B({0, 0, 1, 0, 0, 1, 0x65, 8}), {B({0x65, 8})}},
      {"code at the very end", B({0, 0, 1, 0x65, 8, 0, 0, 1}), {B({0x65, 8})}},
      {"escaped zeros stay", B({0, 0, 1, 0x67, 0, 0, 3, 1}), {B({0x67, 0, 0, 3, 1})}},
      {"no start code", B({0x65, 1, 2, 3}), {}},
      {"truncated code", B({0, 0}), {}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    auto units = SplitAnnexB(c.in);
    std::vector<std::vector<uint8_t>> got;
    // The units are views into `c.in`, so they are copied into vectors, which can be compared and
    // printed.
    for (auto u : units) got.emplace_back(u.begin(), u.end());
    EXPECT_EQ(got, c.units) << c.name;
  }
}
