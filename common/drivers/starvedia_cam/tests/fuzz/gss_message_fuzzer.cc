// Fuzz target of the helper-message reader: any datagram is parsed and applied without reading
// past it, and what it yields stays inside the driver's bounds.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "gss_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  starvedia::CGssMessage m;
  if (!m.Parse(std::span<const uint8_t>(data, size))) return 0;
  starvedia::GssStreamSettings settings;
  const starvedia::GssAnswer a = starvedia::ApplyGssMessage(m, settings);
  if (settings.item39Length > settings.item39.size()) std::abort();
  for (const auto& p : a.presets)
    if (p.number < 0 || p.number > 127 || p.name.empty() || p.name.size() > 31) std::abort();
  for (const auto& d : a.foundDevices)
    if (d.address.size() > 127) std::abort();
  return 0;
}
