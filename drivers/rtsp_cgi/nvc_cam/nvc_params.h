// What NVC cameras say, read by pure functions: the LAN search reply (base64 of bitwise-inverted
// bytes), the parameter list's stream table, rate family, RTSP port and audio rate, and the URL a
// chosen stream gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devbase/netdev_types.h"

namespace nvc {

// The search probe as the cameras take it: 24 characters, sent as they stand.
inline constexpr std::string_view kSearchProbe = "u4aRnryQk5CN08/P08DAwMD/";
inline constexpr uint16_t kSearchPort = 6666, kReplyPort = 6667;
inline constexpr size_t kDecodedLimit = 256;

// The cameras' base64: groups of four characters give three bytes, a last group of two or three
// characters one or two; "=" is no padding and a character outside the alphabet counts as 63. The
// result is sized from the text.
std::vector<uint8_t> DecodeBase64(std::string_view text);

// A search reply: decoded (dropped when it would not fit 256 bytes), its first ten bytes the
// reply signature, then every byte inverted into a comma-separated text whose first field is
// "NVC"; the model is the third field (31 characters at most), the HTTP port the seventh (7
// characters at most, decimal), counted after the signature. The entry text is "NVC - <model>", an "NVC-HD..." model without
// its "NVC-". nullopt for any reply that breaks a rule.
struct SearchEntry {
  std::string text;
  int port = 0;
};
std::optional<SearchEntry> ReadSearchReply(std::string_view datagram);

// The short name rule of identification: it names an NH0 or an HD model.
bool ShortNameAccepted(std::string_view shortName);

// One stream of the camera's resolution list.
struct StreamRecord {
  int enabled = 0;
  CODEC_TYPE codec = static_cast<CODEC_TYPE>(0);
  int width = 0, height = 0;
  double fps = 0;
  int ordinal = 0;
};
// The parameter list's resolution tokens into the four records: "disable" (anywhere in a token)
// clears enabled only; any other token sets it and, for a known name, the size, rate and next
// ordinal. family30 picks the 30 fps sizes and rates; d1Always576 (model NH073) keeps d1 at 576
// lines; with1080p lists the 1080p row.
void ReadResolutionList(std::string_view list, bool family30, bool d1Always576, bool with1080p,
                        StreamRecord records[4]);
// The first enabled record whose ordinal is the stream number, or -1.
int ChooseRecord(const StreamRecord records[4], int streamNo);
// The stream URL for the codec (2 jpeg, 1 mpeg4, 4 h264 with "_2" when record 0 is disabled and
// the stream number is not 1); nullopt for another codec.
std::optional<std::string> StreamUrl(int codec, const std::string& address, int port, const StreamRecord records[4],
                                     int streamNo);
// The audio sample-rate field of a bit-rate text: its number kept to 16 bits, 40000 for 0.
int AudioRateField(std::string_view bitRate);

}  // namespace nvc
