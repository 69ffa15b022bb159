// Fuzz target of the text-record readers: the fields of one request record (the first byte picks
// its id) read from the rest of the input as a tag reply and as a line reply, into a record of its
// exact size, each field left terminated within its width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "cgi_internal.h"

namespace {

// Every field a read wrote is terminated within its width; untouched ones keep the fill byte.
void CheckFields(const char* record, std::span<const CgiTextField> layout, char fill) {
  for (size_t i = 0; i < layout.size(); ++i) {
    const char* field = record + CgiTextFieldOffset(layout, i);
    const size_t width = layout[i].width;
    if (width && field[0] != fill && strnlen(field, width) == width) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The family B ids from 4097, the family A ids from 8195; gaps have no layout.
  const int id = data[0] < 128 ? 4097 + data[0] % 40 : 8195 + data[0] % 49;
  const std::span<const CgiTextField> layout = CgiTextLayout(id);
  if (layout.empty()) return 0;
  const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t bytes = CgiTextFieldOffset(layout, layout.size());
  // Exactly the record's bytes (new[] aligns them for the id's int), so a write past it is seen.
  const std::unique_ptr<char[]> record(new char[bytes]);
  std::memset(record.get(), '\x7f', bytes);
  if (cgi::ReadTagFields(reply, reinterpret_cast<int*>(record.get()), layout) != 0) std::abort();
  CheckFields(record.get(), layout, '\x7f');
  std::memset(record.get(), '\x7f', bytes);
  const int r = cgi::ReadLineFields(reply, reinterpret_cast<int*>(record.get()), layout);
  if (r != 0 && r != -18 && r != -17) std::abort();
  CheckFields(record.get(), layout, '\x7f');
  return 0;
}
