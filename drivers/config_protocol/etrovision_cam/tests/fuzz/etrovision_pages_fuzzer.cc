// Every etrovision_cam page reader over one input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "etrovision_readers.h"

// Runs the page readers over the same raw bytes and traps when a returned model, cookie or port
// breaks its bound.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  for (bool generic : {false, true}) {
    etrovision::Identity id = etrovision::ReadIdentity(page, generic, "Etrovision");
    if (id.model.size() > etrovision::kMaxModelText) __builtin_trap();
  }
  // An absent port is a valid result; only a returned one must lie within 1 to 65535.
  if (auto port = etrovision::ReadConfigPort(page); port && (*port < 1 || *port > 65535)) __builtin_trap();
  if (auto cookie = etrovision::ReadSessionCookie(page); cookie && cookie->size() > etrovision::kMaxCookie)
    __builtin_trap();
  if (auto port = etrovision::ReadRtspPort(page); port && (*port < 1 || *port > 65535)) __builtin_trap();
  // The result is dropped, so this call can only reveal a crash or a sanitizer report.
  etrovision::StreamNumber(page);
  return 0;
}
