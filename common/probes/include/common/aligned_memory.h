// Aligned blocks and block copies for the stream probes and the frame copy of self-parsing drivers.
#pragma once

#include <cstdint>

namespace netdev {

// A block of `size` bytes whose address is a multiple of `alignment` (a power of two). The distance
// to the start of the underlying allocation sits in the 4 bytes just before the result, so the
// block is released only with AlignedFree. NULL when alignment is not a power of two, when the
// padded size does not fit 32 bits, or when memory is short.
void* AlignedAlloc(uint32_t size, uint32_t alignment);
// AlignedAlloc(size, 64) with the size bytes zeroed.
void* AlignedAllocZero64(uint32_t size);
// Releases a block of AlignedAlloc or AlignedAllocZero64; NULL is ignored.
void AlignedFree(void* block);

// Copies length bytes in whole 64-byte blocks, then the rest. Nothing when either pointer is NULL.
// The ranges must not overlap.
void BlockCopy64(void* destination, const void* source, uint32_t length);
// The same in 128-byte blocks. Callers hand in 16-byte aligned buffers; any alignment works here.
void BlockCopy128(void* destination, const void* source, uint32_t length);

}  // namespace netdev
