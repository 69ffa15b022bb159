// Fuzz target over what the library reads from cameras and its settings file: HTTP reply
// classification, Content-Length, redirect locations, CameraType values and settings texts; and
// the ring buffer driven by the same bytes, its invariants checked after each step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "cam_http_client.h"
#include "cam_manager.h"
#include "ring_buffer.h"
#include "sdk_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int r = ClassifyHttpResponse(text);
  if (r != 1 && r != -12 && r != -14 && r != -15 && r != -16) std::abort();
  (void)ContentLengthOf(text);
  if (auto target = ParseRedirectLocation(text)) {
    if (target->host.empty() || target->host.size() >= kCamHostTextSize) std::abort();
    if (target->port && (*target->port < 1 || *target->port > 65535)) std::abort();
  }
  if (auto value = ParseCameraTypeReply(text)) {
    const CameraTypeFacts f = DescribeCameraType(*value);
    if (f.videoStreams < 1 || f.videoStreams > 16 || f.audioStreams < 1 || f.audioStreams > 16) std::abort();
  }
  SdkSettingsValues settings;
  ApplySdkSettingsText(text, settings);
  if (!settings.pingEnabled && settings.pingTimeoutMs != 0) std::abort();

  CRingBuffer ring(size % 64 + 1);
  char scratch[256];
  for (size_t i = 0; i + 1 < size; i += 2) {
    const unsigned n = data[i + 1];
    switch (data[i] % 5) {
      case 0:
        ring.Write(data, std::min<unsigned>(n, static_cast<unsigned>(size)));
        break;
      case 1:
        ring.Read(scratch, n);
        break;
      case 2: {
        const unsigned run = ring.ContiguousFree();
        if (run > ring.Free()) std::abort();
        std::memset(ring.GetWritePointer(), 0x5A, std::min(run, n));
        ring.CommitWrite(std::min(run, n));
        break;
      }
      case 3:
        ring.Skip(n);
        break;
      default:
        (void)ring.PeekAt(n);
    }
    if (ring.Used() + ring.Free() != (size % 64 + 1)) std::abort();
  }
  return 0;
}
