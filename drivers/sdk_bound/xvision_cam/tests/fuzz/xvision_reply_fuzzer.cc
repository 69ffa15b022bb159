// Every reader of xvision_cam's device replies over one input: the model string, the param.cgi and
// httpapi pages, the search reply and a UPnP finding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "xvision_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  xvision::ParseModelString(text);
  xvision::ModelAlias(text);
  xvision::ParamCgiModel(text);
  xvision::ParamCgiRtspPort(text);
  xvision::ReadImageSize(text);
  xvision::ReadSensorValues(text);
  CODEC_TYPE codec = CODEC_MPEG4;
  xvision::ParamCgiStreamUrl("127.0.0.1", 554, text, static_cast<int>(size % 9) - 1, &codec);
  xvision::ReadHttpapiImage(text);
  xvision::ReadHttpapiNetwork(text);
  xvision::ReadHttpapiAudio(text);
  xvision::ReadSearchReply(std::span<const uint8_t>(data, size));
  const size_t third = size / 3;
  xvision::ReadUpnpDevice(text.substr(0, third), text.substr(third, third), text.substr(2 * third));
  return 0;
}
