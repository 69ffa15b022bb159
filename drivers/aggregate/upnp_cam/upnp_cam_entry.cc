// The one export of upnp_cam.
#include <new>
#include <type_traits>

#include "upnp_search_device.h"

// On a failed query the caller got no interface to release, so the object is deleted here.
extern "C" NETDEV_EXPORT HRESULT Create(REFIID iid, void** out) {
  auto* device = new (std::nothrow) CUPnPSearchDevice();
  if (!device) return E_OUTOFMEMORY;
  HRESULT hr = device->NonDelegatingQueryInterface(iid, out);
  if (FAILED(hr)) delete device;
  return hr;
}

// Stops the build if the export's signature drifts from the pointer type.
static_assert(std::is_same_v<decltype(&Create), PFN_CREATE>);
