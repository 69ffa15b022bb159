// Fuzz target of the UPnP search's reading of a device (the presentation URL reader, the rule over
// a finding whose three texts come from the input, split at NUL bytes) and of the reply readers.
#include <cstdint>
#include <string>

#include "rtsp_skeleton/rtsp_search.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto host = rtsp_cgi::ReadPresentationUrl(text); host && (host->port < 1 || host->port > 65535)) __builtin_trap();
  const size_t a = text.find('\0');
  const size_t b = a == std::string::npos ? a : text.find('\0', a + 1);
  rtsp_cgi::UpnpFinding f{text.substr(0, a), a == std::string::npos ? "" : text.substr(a + 1, b - a - 1),
                          b == std::string::npos ? "" : text.substr(b + 1)};
  for (bool lower : {false, true}) {
    const rtsp_cgi::UpnpSearchRule rule{"Brickcom", lower, rtsp_cgi::UpnpModelField::kModelName, "Brickcom"};
    if (auto e = rtsp_cgi::UpnpSearchEntry(rule, f); e && (e->text.size() > 63 || e->host.size() > 63)) __builtin_trap();
  }
  // The reply readers over the same bytes.
  rtsp_cgi::NumberAfter(text, "=");
  if (auto w = rtsp_cgi::WordAfter(text, "=", 63); w && w->size() > 63) __builtin_trap();
  static constexpr rtsp_cgi::ImageKey kKeys[] = {{"b=", "b='", 0}, {"h=", "", 3}};
  int cache[4] = {};
  rtsp_cgi::ReadImageKeys(text, kKeys, cache);
  return 0;
}
