// The iCanTek stream's text announcement of each frame ("MediaInfo: 0x" header line, then the
// "DataSize:" line) and the meaning of its header text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace stream_readers {

inline constexpr std::string_view kMediaInfoMarker = "MediaInfo: 0x";
// The header text with its CRLF.
inline constexpr size_t kMediaInfoLineLimit = 128;
// "DataSize:" must end within this many bytes after the header line.
inline constexpr size_t kDataSizeMarkerLimit = 9 + 247;
// The size text with its "\r\n\r\n".
inline constexpr size_t kDataSizeTextLimit = 12 + 4;

struct IcantekAnnouncement {
  enum class State { kNeedMore, kBad, kDone } state = State::kNeedMore;
  std::string header;     // the header text without its CRLF
  int64_t dataSize = 0;   // the number after "DataSize:", as sent (the caller judges it)
  size_t consumed = 0;    // kDone: bytes of data the announcement took
};
// data: bytes that begin just after "MediaInfo: 0x". kNeedMore until the announcement is whole;
// kBad for a header line over its limit, no "DataSize:" within its limit, or a size text that is
// over its limit or not a decimal number.
IcantekAnnouncement ParseIcantekAnnouncement(std::span<const uint8_t> data);

// The value of the hexadecimal digits of text, most significant first, at most count characters
// (0: all of it). At the first character that is no such digit the whole result is 0 when that
// character lies from 'G' to '`' or is 'g', and -1 otherwise; no text gives -1. The camera's own
// firmware reads its headers so, and the values that mean "0" to it are kept.
int HexTextToInt(std::string_view text, int count);

struct IcantekFrameKind {
  bool error = false;  // the stream ends with 82
  bool audio = false;
  bool fromFlags = false;  // a "7e7e" header
  CODEC_TYPE codec = CODEC_MPEG4;
  ULONG kind = FRAME_P;
  bool mpeg4SecondForm = false;  // a "2" header: the payload decides the kind
  bool audioSecondForm = false;  // a "1" header: the audio params' codec
};
// The header text's form: "7e7e" with its flags byte (characters 8 and 9), "2" an MPEG-4 frame,
// "1" an audio frame, anything else an MPEG-4 frame.
IcantekFrameKind ClassifyIcantekHeader(std::string_view header);

}  // namespace stream_readers
