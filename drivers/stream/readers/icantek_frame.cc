/*
 * Reads the text that announces a frame and derives the frame's codec and kind from its header
 * text. ParseIcantekAnnouncement keeps no state between calls: it scans from the first byte each
 * time, so a caller repeats it with more data while it reports kNeedMore. The header string it
 * yields is the form ClassifyIcantekHeader takes.
 */
#include "stream_readers/icantek_frame.h"

#include <algorithm>

#include "stream_readers/byte_marker.h"

namespace stream_readers {

namespace {

std::string_view Text(std::span<const uint8_t> data) {
  return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// A decimal number as "%d" reads it: blanks, a sign, digits; nothing else before the line end.
bool ReadDecimal(std::string_view text, int64_t* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  const size_t digits = i;
  // The size text and its four-byte end mark share a 16-byte window, so at most 12 characters
  // arrive here and value cannot overflow.
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') value = value * 10 + (text[i++] - '0');
  if (i == digits) return false;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i != text.size()) return false;
  *out = negative ? -value : value;
  return true;
}

}  // namespace

IcantekAnnouncement ParseIcantekAnnouncement(std::span<const uint8_t> data) {
  using State = IcantekAnnouncement::State;
  IcantekAnnouncement a;
  // Searching only the limited window makes the verdict independent of how the bytes arrive: a
  // CRLF beyond the limit is not found even when it is already in data.
  const auto lineWindow = data.first(std::min(data.size(), kMediaInfoLineLimit));
  const auto lineEnd = FindMarker(lineWindow, "\r\n");
  if (!lineEnd) {
    a.state = data.size() >= kMediaInfoLineLimit ? State::kBad : State::kNeedMore;
    return a;
  }
  a.header.assign(Text(data.first(*lineEnd)));
  const auto rest = data.subspan(*lineEnd + 2);
  const auto sizeWindow = rest.first(std::min(rest.size(), kDataSizeMarkerLimit));
  const auto marker = FindMarker(sizeWindow, "DataSize:");
  if (!marker) {
    a.state = rest.size() >= kDataSizeMarkerLimit ? State::kBad : State::kNeedMore;
    return a;
  }
  const auto sizeText = rest.subspan(*marker + 9);
  const auto textWindow = sizeText.first(std::min(sizeText.size(), kDataSizeTextLimit));
  const auto end = FindMarker(textWindow, "\r\n\r\n");
  if (!end) {
    a.state = sizeText.size() >= kDataSizeTextLimit ? State::kBad : State::kNeedMore;
    return a;
  }
  if (!ReadDecimal(Text(sizeText.first(*end)), &a.dataSize)) {
    a.state = State::kBad;
    return a;
  }
  a.state = State::kDone;
  // The pointer difference is the offset just past "DataSize:". For "ab\r\nDataSize:5\r\n\r\n" it
  // is 13, *end is 1, and consumed becomes 18.
  a.consumed = static_cast<size_t>(sizeText.data() - data.data()) + *end + 4;
  return a;
}

int HexTextToInt(std::string_view text, int count) {
  if (text.empty()) return -1;
  const size_t n = count > 0 ? std::min(text.size(), static_cast<size_t>(count)) : text.size();
  unsigned value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return ((c >= 'G' && c <= '`') || c == 'g') ? 0 : -1;
    }
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<int>(value);
}

IcantekFrameKind ClassifyIcantekHeader(std::string_view header) {
  IcantekFrameKind k;
  if (header.starts_with("7e7e")) {
    k.fromFlags = true;
    // Flags text such as "0G" converts to 0 and is no error: the frame counts as predicted MPEG-4.
    // A negative result or a header under 10 characters is the error case.
    const int flags = header.size() >= 10 ? HexTextToInt(header.substr(8, 2), 2) : -1;
    if (flags < 0) {
      k.error = true;
      return k;
    }
    const int nibble = flags & 0x0F;
    // The audio bit is tested first because the nibble means different codecs for audio and video.
    // Flags 0x5A have it clear, so 0x50 makes the frame FRAME_I and nibble 10 makes it H.264.
    if (flags & 0x20) {
      k.audio = true;
      k.kind = FRAME_AUDIO;
      if (nibble == 0) {
        k.codec = CODEC_AUDIO_MAKER_900;
      } else if (nibble == 1 || (nibble >= 5 && nibble <= 7)) {
        k.codec = CODEC_AUDIO_MAKER_C00;
      } else if (nibble == 2 || nibble == 3) {
        k.codec = CODEC_AUDIO_MAKER_A00;
      } else {
        k.error = true;
      }
      return k;
    }
    k.kind = (flags & 0x50) ? FRAME_I : FRAME_P;
    switch (nibble) {
      case 0: case 7: case 8: case 9: k.codec = CODEC_MPEG4; break;
      case 3: k.codec = CODEC_H263; break;
      case 5: k.codec = CODEC_MJPEG; break;
      case 10: case 11: k.codec = CODEC_H264; break;
      default: k.error = true; break;
    }
    return k;
  }
  if (header.starts_with("2")) {
    k.mpeg4SecondForm = true;
  } else if (header.starts_with("1")) {
    k.audio = true;
    // No codec is set for this form: k.codec keeps its CODEC_MPEG4 default, so audioSecondForm
    // must be checked before the codec is used.
    k.audioSecondForm = true;
    k.kind = FRAME_AUDIO;
  }
  return k;
}

}  // namespace stream_readers
