// A '$' frame of the interleaved RTSP stream, for the tests of the client's own connection.
#pragma once

#include <cstdint>
#include <string>

namespace rtsp_client {

inline std::string Frame(uint8_t channel, const std::string& payload) {
  std::string out = "$";
  out += static_cast<char>(channel);
  out += static_cast<char>(payload.size() >> 8);
  out += static_cast<char>(payload.size() & 0xFF);
  return out + payload;
}

}  // namespace rtsp_client
