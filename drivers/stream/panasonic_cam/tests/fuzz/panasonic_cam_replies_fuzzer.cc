// Fuzz target of the camera replies the driver reads: identification, reply numbers, the profile
// list of a ValidResolution answer and the setting check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "panasonic_cam_protocol.h"

// Aborts when a parser breaks one of its promises; calls whose result is ignored are there to show
// crashes or bad reads.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  if (auto model = panasonic_cam::ParseModelReply(reply); model && (model->empty() || model->size() > 31))
    std::abort();
  for (const char* label : {"RTSPPortNo:", "RTSPPORT:", "UID=", "Data:", "PResolution:"}) {
    panasonic_cam::ReplyNumber(reply, label);
    if (auto port = panasonic_cam::ReplyPort(reply, label); port && (*port < 1 || *port > 65535))
      std::abort();
  }
  const auto setting = panasonic_cam::ParseModelText(reply);
  // A setting has either no size (0x0) or one that IsPictureSize accepts.
  if ((setting.width != 0 || setting.height != 0) && !IsPictureSize(setting.width, setting.height))
    std::abort();
  panasonic_cam::SettingListed(reply, setting);
  // The two fixed entries ensure that the list has matching models to filter; the raw input as
  // third entry puts arbitrary text through the name and parenthesis handling.
  const std::vector<std::string> models = {"Panasonic - BB-HCM735(MJPEG 640x480)",
                                           "Panasonic - BB-HCM735(MPEG4 320x240)", reply};
  const auto all = panasonic_cam::BuildProfileList(models, "BB-HCM735", reply, false);
  const auto some = panasonic_cam::BuildProfileList(models, "BB-HCM735", reply, true);
  // The filter can only leave entries out, so the filtered list is never the longer one.
  if (some.size() > all.size()) std::abort();
  return 0;
}
