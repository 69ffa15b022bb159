/*
 * Parses byte views and holds no state: one function finds where a part begins and how long it
 * says it is, the others split the picture from the audio packed behind its last FF ED.
 * ParseMobotixPartHead starts over from the first byte on each call, so its caller passes the same
 * bytes again with more behind them until the state changes.
 */
#include "stream_readers/mobotix_part.h"

#include <algorithm>

#include "stream_readers/byte_marker.h"

namespace stream_readers {

MobotixPartHead ParseMobotixPartHead(std::span<const uint8_t> data) {
  MobotixPartHead head;
  const auto scan = data.first(std::min(data.size(), kMobotixBoundaryLimit));
  const auto boundary = FindMarker(scan, kMobotixBoundary);
  if (!boundary) {
    if (data.size() >= kMobotixBoundaryLimit) head.state = MobotixPartHead::State::kNoBoundary;
    return head;
  }
  const size_t afterBoundary = *boundary + kMobotixBoundary.size();
  const auto rest = data.subspan(afterBoundary);
  // Each search has its own limit, so a stream that never sends the marker ends the wait instead
  // of growing it.
  const auto markerWindow = rest.first(std::min(rest.size(), kMobotixLengthMarkerLimit));
  const auto marker = FindMarkerNoCase(markerWindow, "Content-Length:");
  if (!marker) {
    if (rest.size() < kMobotixLengthMarkerLimit) return head;
    head.state = MobotixPartHead::State::kDone;
    // With no length marker in a full window the head still counts as done, its length left at the
    // default, and the whole window is consumed.
    head.end = afterBoundary + kMobotixLengthMarkerLimit;
    return head;
  }
  // 15 is the length of "Content-Length:", so the text begins right after the colon.
  const size_t textAt = afterBoundary + *marker + 15;
  const auto text = data.subspan(textAt);
  const auto textWindow = text.first(std::min(text.size(), kMobotixLengthTextLimit));
  // The line may end in CR LF or a bare LF; the CR is no digit, so the number stops before it.
  const auto lf = FindMarker(textWindow, "\n");
  if (!lf) {
    if (text.size() < kMobotixLengthTextLimit) return head;
    head.state = MobotixPartHead::State::kDone;
    head.end = textAt + kMobotixLengthTextLimit;
    return head;
  }
  size_t i = 0;
  while (i < *lf && text[i] == ' ') ++i;
  int64_t length = 0;
  const size_t digits = i;
  // For " 1234" CR LF the space is skipped, the digits give 1234 and the CR stops the loop; end
  // then lies 7 bytes after textAt, past the LF at index 6.
  for (; i < *lf && text[i] >= '0' && text[i] <= '9'; ++i) length = length * 10 + (text[i] - '0');
  head.state = MobotixPartHead::State::kDone;
  head.length = i > digits ? length : 0;
  head.end = textAt + *lf + 1;
  return head;
}

std::optional<size_t> FindMobotixAudio(std::span<const uint8_t> picture) {
  if (picture.size() < 3) return std::nullopt;
  // Searched from the back, so the last FF ED wins. Starting at size - 2 keeps i + 1 in range, and
  // stopping at 1 keeps the unsigned index from wrapping; index 0 is not tried.
  for (size_t i = picture.size() - 2; i >= 1; --i)
    if (picture[i] == 0xFF && picture[i + 1] == 0xED) return i;
  return std::nullopt;
}

MobotixCut CutMobotixPicture(std::span<const uint8_t> picture, bool audioOn) {
  MobotixCut cut;
  cut.pictureLength = picture.size();
  if (!audioOn) return cut;
  const auto at = FindMobotixAudio(picture);
  // Too few bytes after the mark for an audio header: the whole input stays picture.
  if (!at || picture.size() - *at < kMobotixAudioHeaderBytes) return cut;
  cut.pictureLength = *at;
  cut.audioOffset = *at + kMobotixAudioHeaderBytes;
  cut.audioLength = picture.size() - cut.audioOffset;
  return cut;
}

}  // namespace stream_readers
