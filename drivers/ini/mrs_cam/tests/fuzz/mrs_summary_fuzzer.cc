// The server's reply as mrs_cam reads it: the body cut out block by block, then the summary parsed
// and a device and channel looked up in it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mrs_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  mrs::SummaryBodyReader reader;
  // Blocks of varying size, as receives come.
  for (size_t at = 0, step = 1; at < input.size(); at += step, step = step * 3 % 1031 + 1)
    reader.Feed(input.substr(at, step));
  const std::string_view text = reader.Current() == mrs::SummaryBodyReader::State::kDone ? std::string_view(reader.Body()) : input;
  const auto devices = mrs::ParseDevicesSummary(text);
  int id = 0;
  for (int d = 0; d <= static_cast<int>(devices.size()) + 1; ++d) mrs::FindDeviceChannel(devices, d, 1, &id);
  int device = 0, channel = 0;
  mrs::ParseDeviceChannel(input, &device, &channel);
  return 0;
}
