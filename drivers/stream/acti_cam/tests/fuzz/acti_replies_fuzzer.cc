// The ACTi reply parsers, the search's record scan and the PTZ call texts over any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acti_ptz.h"
#include "acti_search.h"
#include "acti_settings.h"

// Results cast to void are discarded, so those parsers are only run over the input. The others
// must also keep a bound, and a trap ends the run when one is broken.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto id = acti::ParseIdentity(text);
  if (id.model.size() > 63) __builtin_trap();
  const auto s = acti::ParseSystemStream(text);
  // A missing size is accepted; only a size that was reported must pass.
  if (s.size && !IsPictureSize(s.size->width, s.size->height)) __builtin_trap();
  (void)acti::ParseVideoStatus(text);
  (void)acti::ParsePorts(text);
  (void)acti::ChannelOfModel(text);
  (void)acti::ParseCalls(text);
  std::vector<acti::Record> records;
  const std::vector<acti::Collected> collected{{std::vector<uint8_t>(data, data + size), "127.0.0.1"}};
  // Both payload scans get the same vector, so the address check below covers the records of
  // either.
  acti::ScanRecords(collected, acti::kRecordPayload, &records);
  acti::ScanRecords(collected, acti::kRecordPayload2, &records);
  for (const auto& d : acti::DevicesOfRecords(records))
    if (d.address.size() > 64) __builtin_trap();
  return 0;
}
