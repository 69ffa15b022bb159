/*
 * Searches byte buffers for a text marker, exactly or ignoring case, and works out how much of a
 * buffer's end may be the start of a marker cut in two. An empty marker is never found.
 */
#include "stream_readers/byte_marker.h"

#include <algorithm>
#include <cstring>

namespace stream_readers {

int FindBytes(const void* data, int dataLength, const void* pattern, int patternLength) {
  if (!data || !pattern || dataLength < 0 || patternLength <= 0) return -1;
  auto at = FindMarker(std::span<const uint8_t>(static_cast<const uint8_t*>(data), static_cast<size_t>(dataLength)),
                       std::string_view(static_cast<const char*>(pattern), static_cast<size_t>(patternLength)));
  // The offset is below dataLength, itself an int, so the cast loses nothing.
  return at ? static_cast<int>(*at) : -1;
}

std::optional<size_t> FindMarker(std::span<const uint8_t> data, std::string_view marker) {
  if (marker.empty() || marker.size() > data.size()) return std::nullopt;
  const auto* first = reinterpret_cast<const uint8_t*>(marker.data());
  auto it = std::search(data.begin(), data.end(), first, first + marker.size());
  if (it == data.end()) return std::nullopt;
  return static_cast<size_t>(it - data.begin());
}

std::optional<size_t> FindMarkerNoCase(std::span<const uint8_t> data, std::string_view marker) {
  if (marker.empty() || marker.size() > data.size()) return std::nullopt;
  // Only ASCII letters are folded, so the result does not depend on the locale and bytes from 0x80
  // up must match exactly.
  const auto lower = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
  auto it = std::search(data.begin(), data.end(), marker.begin(), marker.end(),
                        [&](uint8_t a, char b) { return lower(a) == lower(static_cast<uint8_t>(b)); });
  if (it == data.end()) return std::nullopt;
  return static_cast<size_t>(it - data.begin());
}

size_t MarkerTailToKeep(std::span<const uint8_t> data, std::string_view marker) {
  if (marker.empty()) return 0;
  // One less than the marker, because a complete marker is a match for the search, not a tail to
  // keep.
  const size_t longest = std::min(data.size(), marker.size() - 1);
  // Longest first, so no possible start is cut short: for the marker "abcd", data ending in "xabc"
  // keeps 3 bytes and "xabx" keeps none.
  for (size_t keep = longest; keep > 0; --keep)
    if (std::memcmp(data.data() + data.size() - keep, marker.data(), keep) == 0) return keep;
  return 0;
}

}  // namespace stream_readers
