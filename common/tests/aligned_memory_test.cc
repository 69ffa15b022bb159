/*
 * Tests the aligned allocators and the block copy functions at the edges of their ranges. The
 * allocation tests check alignment, refusal and clearing; the copy tests run both functions
 * through CheckCopy, which also watches the bytes behind the copied range.
 */
#include "common/aligned_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using namespace netdev;

TEST(AlignedAlloc, ReturnsAlignedWritableBlocksForEveryPowerOfTwo) {
  for (uint32_t alignment = 1; alignment <= 4096; alignment *= 2) {
    // Size 0 must also give a real, aligned pointer that AlignedFree accepts.
    for (uint32_t size : {0u, 1u, 100u, 4095u}) {
      SCOPED_TRACE(::testing::Message() << "alignment " << alignment << " size " << size);
      auto* p = static_cast<uint8_t*>(AlignedAlloc(size, alignment));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
      std::memset(p, 0xA5, size);  // AddressSanitizer checks the whole block lies in the allocation
      AlignedFree(p);
    }
  }
  void* p = AlignedAlloc(100, 16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  AlignedFree(p);
}

TEST(AlignedAlloc, RefusesBadAlignmentsAndSizesThatDoNotFit) {
  // None of these is a power of two; 0x80000001 has the top bit set, so a test of that bit alone
  // would miss it.
  for (uint32_t alignment : {0u, 3u, 24u, 100u, 0x80000001u}) EXPECT_EQ(AlignedAlloc(16, alignment), nullptr) << alignment;
  EXPECT_EQ(AlignedAlloc(UINT32_MAX, 16), nullptr);
  EXPECT_EQ(AlignedAlloc(UINT32_MAX - 19, 16), nullptr);  // size + 16 + 4 just past 32 bits
  // With 64 for alignment and 4 more, the sum is 2^32 + 7, again past 32 bits.
  EXPECT_EQ(AlignedAllocZero64(UINT32_MAX - 60), nullptr);
  AlignedFree(nullptr);
}

TEST(AlignedAllocZero64, ZeroesTheBlockAt64ByteAlignment) {
  for (int round = 0; round < 8; ++round) {
    // Dirty the heap first so a missing clear would show.
    void* dirty = std::malloc(1000 + 68);
    std::memset(dirty, 0xFF, 1000 + 68);
    std::free(dirty);
    auto* p = static_cast<uint8_t*>(AlignedAllocZero64(1000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0) << i;
    AlignedFree(p);
  }
}

namespace {

using CopyFn = void (*)(void*, const void*, uint32_t);

// Copies length bytes between 16-byte aligned buffers and checks that exactly those bytes moved.
void CheckCopy(CopyFn copy, uint32_t length) {
  SCOPED_TRACE(::testing::Message() << "length " << length);
  constexpr uint32_t kRoom = 512;
  alignas(16) uint8_t source[kRoom];
  alignas(16) uint8_t destination[kRoom];
  // The values run 1 to 255, then 0, and start over, so neighbouring bytes differ and a copy
  // shifted by one would show.
  std::iota(source, source + kRoom, uint8_t{1});
  std::memset(destination, 0xEE, kRoom);
  copy(destination, source, length);
  EXPECT_EQ(std::memcmp(destination, source, length), 0);
  for (uint32_t i = length; i < kRoom; ++i) ASSERT_EQ(destination[i], 0xEE) << "byte " << i << " written";
}

}  // namespace

// The lengths sit on and around multiples of 64 and 128: 70 is one block of 64 plus 6, and 511 is
// three blocks of 128 plus 127, leaving one guard byte in the 512-byte buffer.
TEST(BlockCopy, CopiesWholeBlocksThenTheRest) {
  for (CopyFn copy : {&BlockCopy64, &BlockCopy128})
    for (uint32_t length : {0u, 1u, 6u, 63u, 64u, 70u, 127u, 128u, 129u, 200u, 384u, 511u}) CheckCopy(copy, length);
}

TEST(BlockCopy, NullPointersCopyNothing) {
  // The first byte is 7 and the others are zero, so a clear or overwrite at the start would show.
  uint8_t buffer[70] = {7};
  for (CopyFn copy : {&BlockCopy64, &BlockCopy128}) {
    copy(nullptr, buffer, sizeof buffer);
    copy(buffer, nullptr, sizeof buffer);
  }
  EXPECT_EQ(buffer[0], 7);
}
