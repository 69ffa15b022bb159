// Fuzz target of every reader of a MESSOA param.cgi reply and of the presentation URL, over one
// input; the first byte picks the codec text and stream number the readers are given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "messoa_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string kCodecTexts[] = {"MJPEG", "MPEG4", "H264", "MPEG4_2", ""};
  const std::string& codecText = kCodecTexts[data[0] % 5];
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)messoa::ParseModelTypeReply(reply);
  if (messoa::ParseFirmwareVersion(reply).size() > 255) std::abort();
  const bool codecModes = messoa::ParamWord(reply, "Image.Appearance.CodecMode=").has_value();
  (void)messoa::ParamNumber(reply, "System.ModelType=");
  messoa::StreamFormat format;
  if (messoa::ParseStreamModes(reply, codecText, &format) && !(format.width == 0 && format.height == 0) &&
      !IsPictureSize(format.width, format.height))
    std::abort();
  int stream = data[0] % 13 - 1;
  bool off = false;
  messoa::StreamFormat ndf;
  messoa::ParseNdfCodecModes(reply, &stream, data[0] & 0x80, &ndf, &off);
  if (codecModes && (stream < 1 || stream > 10)) std::abort();
  if (!(ndf.width == 0 && ndf.height == 0) && !IsPictureSize(ndf.width, ndf.height)) std::abort();
  const std::string text(reply);
  (void)messoa::SelectCodec(text.c_str(), codecText);
  std::string host;
  int port = 0;
  if (messoa::HostFromPresentationUrl(text, &host, &port) && (port < 1 || port > 65535)) std::abort();
  return 0;
}
