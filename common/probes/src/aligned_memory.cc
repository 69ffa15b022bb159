/*
 * Hands out heap blocks at a power-of-two alignment and copies memory in fixed-size steps. The
 * allocator records each block's distance from malloc's pointer in the four bytes before it, and
 * AlignedFree subtracts that distance to recover the pointer. Blocks must therefore go back
 * through AlignedFree, with those bytes intact.
 */
#include "common/aligned_memory.h"

#include <cstdlib>
#include <cstring>

namespace netdev {
namespace {

constexpr uint32_t kDistanceBytes = 4;

template <uint32_t Block>
void BlockCopy(void* destination, const void* source, uint32_t length) {
  if (!destination || !source) return;
  auto* d = static_cast<uint8_t*>(destination);
  auto* s = static_cast<const uint8_t*>(source);
  for (; length >= Block; length -= Block, d += Block, s += Block) std::memcpy(d, s, Block);
  // The tail: 150 bytes with Block 64 leave 22 here.
  if (length) std::memcpy(d, s, length);
}

}  // namespace

void* AlignedAlloc(uint32_t size, uint32_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  // Summed in 64 bits so a size near UINT32_MAX is refused instead of wrapping.
  const uint64_t total = uint64_t{size} + alignment + kDistanceBytes;
  if (total > UINT32_MAX) return nullptr;
  auto* base = static_cast<uint8_t*>(std::malloc(total));
  if (!base) return nullptr;
  // First multiple of alignment strictly above base + 4: at least 4 bytes before it hold the
  // distance, and at most alignment + 4 bytes of the allocation lie before it.
  const uintptr_t start = reinterpret_cast<uintptr_t>(base) + kDistanceBytes;
  // With base 0x1010 and alignment 64, start is 0x1014 and aligned 0x1040, a distance of 48.
  const uintptr_t aligned = (start + alignment) & ~uintptr_t{alignment - 1};
  auto* block = base + (aligned - reinterpret_cast<uintptr_t>(base));
  const uint32_t distance = static_cast<uint32_t>(block - base);
  // memcpy, since alignments 1 and 2 can leave this slot misaligned for uint32_t.
  std::memcpy(block - kDistanceBytes, &distance, kDistanceBytes);
  return block;
}

void* AlignedAllocZero64(uint32_t size) {
  void* block = AlignedAlloc(size, 64);
  if (block) std::memset(block, 0, size);
  return block;
}

void AlignedFree(void* block) {
  if (!block) return;
  auto* p = static_cast<uint8_t*>(block);
  uint32_t distance;
  std::memcpy(&distance, p - kDistanceBytes, kDistanceBytes);
  std::free(p - distance);
}

void BlockCopy64(void* destination, const void* source, uint32_t length) {
  BlockCopy<64>(destination, source, length);
}

void BlockCopy128(void* destination, const void* source, uint32_t length) {
  BlockCopy<128>(destination, source, length);
}

}  // namespace netdev
