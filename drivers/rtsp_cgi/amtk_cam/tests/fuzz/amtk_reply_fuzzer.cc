// Fuzz target of the camera's param.cgi, imagesize.cgi and audio-head replies as amtk_cam reads
// them, and of the model texts the host passes.
#include <cstdint>
#include <string_view>

#include "amtk_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  amtk::FriendlyModel(reply);
  amtk::ReadImageSize(reply);
  amtk::RtspPortOf(reply);
  amtk::AudioHeadAccepted(reply.substr(0, 49));
  int cache[4] = {};
  rtsp_cgi::ReadImageKeys(reply, amtk::ImageKeys(), cache);
  const amtk::ModelChoice c = amtk::ReadModelChoice(reply);
  if (c.resolutionCode && (*c.resolutionCode < 0 || *c.resolutionCode > 7)) __builtin_trap();
  int width = 0, height = 0;
  com_ptz::ResolutionCodeToSize(c.resolutionCode.value_or(-1), &width, &height);
  amtk::StreamUrl("127.0.0.1", 554, reply.substr(0, 31), c.codec, width, height);
  return 0;
}
