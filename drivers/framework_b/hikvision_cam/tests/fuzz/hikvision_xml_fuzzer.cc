// Every reader of the camera's XML replies over one input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hikvision_device.h"
#include "hikvision_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const int channels = hikvision::CountStreamingChannels(reply);
  generic::CStreamProfile p;
  // Runs one index past the count, so the lookup of a missing block is exercised even for input
  // with no channel at all.
  for (int i = 0; i <= channels; ++i) hikvision::ParseStreamingChannel(reply, i, &p);
  hikvision::ParseStreamingCapabilities(reply, &p);
  // The same bytes serve as the settings text, over a profile already filled from them.
  hikvision::BuildStreamingChannelBody(101, p, reply, "ns");
  int in = 0, out = 0;
  hikvision::CountIoPorts(reply, &in, &out);
  hikvision::ElementText(reply, "ioState");
  return 0;
}
