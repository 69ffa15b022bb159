// The size of the buffer IQVNetDevBrandInfo::GetBrandNames writes into.
#pragma once

#include <cstddef>

// The method carries no size, so this is the promise between both sides: hosts pass a buffer of at
// least this many bytes, drivers write at most this many (terminator included).
inline constexpr size_t kBrandNamesSize = 4096;
