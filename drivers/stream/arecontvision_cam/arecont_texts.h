// The texts Arecont Vision cameras and their driver exchange, as pure functions: the model text
// of an identification, what a host's model text selects, the stream request and the search
// reply test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace arecont {

// The search datagram: the 21 characters and one byte 0x01, broadcast to UDP port 69.
inline constexpr std::string_view kSearchProbe{"Arecont_Vision-AV2000\x01", 22};
inline constexpr int kSearchPort = 69;
// A reply counts from 32 bytes on when it begins with the probe's 21 characters.
bool IsSearchReply(std::span<const uint8_t> reply);

// The model text of the "model=" token and the value of register 3:66: "Arecont Vision - AV<token>",
// with "DN" or "AI" after the token for the families that show it.
std::string ModelText(std::string_view token, int registerValue);

// What a host's model text selects: MJPEG for "JPEG" (else H.264), the half resolution for
// "Half", the frame rate of "fps:<n>)".
struct StreamChoice {
  CODEC_TYPE codec = CODEC_H264;
  bool half = false;
  std::optional<int> fps;
};
StreamChoice ChoiceFromModel(std::string_view model);

struct StreamRequest {
  CODEC_TYPE codec = CODEC_H264;
  bool half = false;
  int h264Quality = 20, mjpegQuality = 15, fps = 0;
  int session = 1;  // 1 to 1000
  std::string host, base64Login;
};
// The whole request, header lines and the empty line included.
std::string BuildStreamRequest(const StreamRequest& r);

}  // namespace arecont
