// Fuzz target of the stream number a model text selects, under each marker: the read stays inside
// the text, whatever it holds.
#include <cstdint>
#include <string>

#include "rtsp_skeleton/rtsp_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (auto marker : {rtsp_cgi::StreamMarker::kNone, rtsp_cgi::StreamMarker::kStream, rtsp_cgi::StreamMarker::kParenStream})
    rtsp_cgi::StreamNumberFromModel(text.c_str(), marker, 1);
  return 0;
}
