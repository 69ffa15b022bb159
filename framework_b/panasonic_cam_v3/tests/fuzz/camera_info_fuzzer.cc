// The camera's getuid, getinfo and set_audio replies as the device and the talk-back sender read
// them, on arbitrary text, with the bounds each reader promises checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "panasonic_audio_out.h"
#include "panasonic_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers take the reply as the C string the HTTP exchange hands them.
  const std::string reply(reinterpret_cast<const char*>(data), size);
  panasonic::CameraValues v;
  const panasonic::CameraValues before = v;
  panasonic::ParseCameraInfo(reply.c_str(), &v);
  // "aBitrate" sets both rates together, in whole kbit/s, or neither.
  if (v.talkBitRate != before.talkBitRate || v.audioBitRate != before.audioBitRate)
    if (v.talkBitRate != v.audioBitRate || v.talkBitRate % 1000 != 0) std::abort();
  if (v.ratio43 != 0 && v.ratio43 != 1) std::abort();
  const int cls = panasonic::RatioClass(reply.c_str());
  if (cls < 0 || cls > 3) std::abort();
  int encoding = -12345;
  if (!panasonic::ParseAudioEncoding(reply.c_str(), &encoding) && encoding != -12345) std::abort();
  CPanasonicAudioOut out;
  // Only the one supported talk-back setting is taken.
  if (out.ParseAudioInfo(reply.c_str()) &&
      (v.talkBitRate != CPanasonicAudioOut::kBitRate || v.talkInterval != CPanasonicAudioOut::kIntervalMs))
    std::abort();
  return 0;
}
