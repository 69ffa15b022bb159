/*
 * Turns the text of COMPRO replies and the bytes of H.264 frames into plain values, by searching
 * for fixed keys and markers. The functions keep no state and do no I/O, so they can be called in
 * any order and from any thread. Missing or malformed input yields a default, an empty optional or
 * an unchanged table, not an error.
 */
#include "compro_params.h"

#include <algorithm>

#include "platform/text.h"
#include "rtsp_skeleton/rtsp_search.h"

namespace compro {

std::optional<std::string> ModelOfStartPage(std::string_view page) {
  if (page.find("ComproActiveX") == std::string_view::npos) return std::nullopt;
  return page.find("IP530, 540") != std::string_view::npos ? "COMPRO - IP530/IP540" : "COMPRO - IP Camera";
}

int RtspPortOfStartPage(std::string_view page) {
  const std::optional<int> port = rtsp_cgi::NumberAfter(page, "str+=':");
  return port && *port > 0 && *port < 65536 ? *port : 554;
}

VideoList ReadVideoList(std::string_view reply) {
  VideoList v;
  if (auto fps = rtsp_cgi::NumberAfter(reply, "Video.FPS="); fps && *fps > 0) v.fps = fps;
  // The codec has to be read before the size, since the 120 to 128 line correction depends on it.
  const std::string codec = platform::AsciiLower(rtsp_cgi::WordAfter(reply, "Video.Codec=", 31).value_or(""));
  if (codec.find("h264") != std::string::npos)
    v.codec = CODEC_H264;
  else if (codec.find("mpeg4") != std::string::npos)
    v.codec = static_cast<CODEC_TYPE>(1);
  constexpr std::string_view kKey = "Video.Resolution=";
  if (const size_t at = reply.find(kKey); at != std::string_view::npos) {
    const std::string_view rest = reply.substr(at + kKey.size());
    const auto width = rtsp_cgi::NumberAfter(rest, "");
    // Finds what follows the width: "640x480" stops at the x, while "640*480" stops at the
    // asterisk and gives no size.
    const size_t x = rest.find_first_not_of("+-0123456789 \t");
    if (width && x != std::string_view::npos && rest[x] == 'x')
      if (auto height = rtsp_cgi::NumberAfter(rest.substr(x + 1), "")) {
        // The cameras' 160x120 H.264 stream is coded 128 lines high.
        v.size = {*width, *height == 120 && v.codec == CODEC_H264 ? 128 : *height};
      }
  }
  return v;
}

ULONG H264FrameKind(const char* data, long length) {
  if (!data) return 1;
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  // The length is signed, so a negative or short one makes the bound negative and the loop never
  // runs.
  for (long i = 0; i <= length - 5; ++i) {
    if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue;
    if (b[i + 3] == 0x41) return 1;
    if (b[i + 3] == 0x65) return 0;
  }
  return 1;
}

void ReadIoStates(std::string_view reply, int inputCount, int outputCount, int* inputs, int* outputs) {
  auto read = [&](const char* key, int count, int* states) {
    // Clamping keeps the index inside the tables whatever count is passed: 1000 becomes 8 and -5
    // becomes 0.
    for (int i = 0; i < std::clamp(count, 0, kMaxDioPorts); ++i)
      if (auto value = rtsp_cgi::WordAfter(reply, key + std::to_string(i) + "=", 31))
        states[i] = value->find("Enable") != std::string::npos ? 1 : 0;
  };
  // The keys are crossed on purpose: InPort fills the outputs and is limited by the output count.
  read("IO.InPort", outputCount, outputs);
  read("IO.OutPort", inputCount, inputs);
}

std::pair<int, int> DioCountsOfModel(std::string_view model) {
  const std::string lower = platform::AsciiLower(std::string(model));
  std::pair<int, int> counts{1, 1};
  if (lower.find("ip540") != std::string::npos) counts = {2, 3};
  // Tested last so that it overrides an IP540 match in the same text.
  if (lower.find("ip70") != std::string::npos) counts = {1, 1};
  return counts;
}

}  // namespace compro
