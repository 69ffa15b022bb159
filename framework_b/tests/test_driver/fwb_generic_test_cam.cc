// A framework-B driver used only by the tests: the INI-driven class as a shipped driver library
// exports it, reading the description file beside the library.
#include <new>

#include "common/driver_module.h"
#include "framework_b/generic_device.h"
#include "platform/warning_sink.h"

extern "C" NETDEV_EXPORT HRESULT Create(REFIID iid, void** out) {
  auto* device = new (std::nothrow) netdev::CObjectLifetime<fwb::CGenericCamDevice>();
  if (!device) return E_OUTOFMEMORY;
  HRESULT hr = device->NonDelegatingQueryInterface(iid, out);
  if (FAILED(hr)) delete device;
  return hr;
}

// The texts of the warnings this library shows now (each library keeps its own), joined by
// newlines into out; the count.
extern "C" NETDEV_EXPORT int FwbTestCamWarnings(char* out, int size) {
  std::string all;
  const auto shown = platform::WarningSink::Instance().Current();
  for (const auto& w : shown) all += w.text + "\n";
  if (out && size > 0) {
    const size_t n = std::min(all.size(), static_cast<size_t>(size - 1));
    all.copy(out, n);
    out[n] = '\0';
  }
  return static_cast<int>(shown.size());
}
