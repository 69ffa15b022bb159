// The readers of TRUEN's replies and search datagrams on any bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "truen_httpapi.h"

// Runs each reader on the same arbitrary bytes and traps when a port count, a search name's length
// or a search port leaves its range; other faults are left to the readers' own crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const truen::SystemPage page = truen::ReadSystemPage(text);
  if (page.inputs < 0 || page.inputs > truen::kMaxDioPorts || page.outputs < 0 || page.outputs > truen::kMaxDioPorts)
    __builtin_trap();
  truen::IoStates states;
  // Counts of 2 and 1 become 22 and -19, so the reader itself must stay inside the state tables.
  truen::ReadIoStates(text, page.inputs + 20, page.outputs - 20, &states);
  truen::ReadVideoPage(text, 1, size % 2 == 0);
  truen::ReadVideoPage(text, 0, size % 2 != 0);
  if (auto r = truen::ReadSearchReply(std::span<const uint8_t>(data, size)))
    if (r->name.size() > 32 || r->port < 1 || r->port > 65535) __builtin_trap();
  return 0;
}
