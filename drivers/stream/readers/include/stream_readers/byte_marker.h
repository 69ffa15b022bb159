// Byte-pattern search over received bytes, shared by the stream drivers' sync and marker searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace stream_readers {

// The offset of the first occurrence of pattern in data; -1 when there is none, or when an
// argument is invalid (a missing pointer, a negative length, an empty pattern). The one byte-marker
// matcher of the stream drivers (their FindPattern): every start is tried, "AAB" is at 1 in "AAAB".
int FindBytes(const void* data, int dataLength, const void* pattern, int patternLength);

// The same over spans: the offset, or nullopt. Every position is tried as a start, so a byte
// that breaks a partial match is tried again as the first byte ("55 55 AA" holds "55 AA").
std::optional<size_t> FindMarker(std::span<const uint8_t> data, std::string_view marker);

// The same with ASCII letters matched in either case: header names are case-insensitive
// (RFC 9110 section 5.1), and cameras and standard servers spell them differently
// ("Content-Length", "Content-length").
std::optional<size_t> FindMarkerNoCase(std::span<const uint8_t> data, std::string_view marker);

// How many bytes at the end of data may still begin the marker: a searcher that keeps them and
// drops the rest misses no occurrence that straddles two reads.
size_t MarkerTailToKeep(std::span<const uint8_t> data, std::string_view marker);

}  // namespace stream_readers
