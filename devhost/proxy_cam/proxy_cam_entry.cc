// The one export of proxy_cam.
#include <new>
#include <type_traits>

#include "devhost/proxy_cam_entry.h"
#include "proxy_cam_device.h"

extern "C" NETDEV_EXPORT HRESULT Create2(REFIID iid, void** out, int cameraNumber, char* driverPath) {
  auto* device = new (std::nothrow) CProxyCamDevice(cameraNumber, driverPath);
  if (!device) return E_OUTOFMEMORY;
  HRESULT hr = device->NonDelegatingQueryInterface(iid, out);
  // A failed query gives the host no pointer to release, so the device must be deleted here or it
  // would leak.
  if (FAILED(hr)) delete device;
  return hr;
}

static_assert(std::is_same_v<decltype(&Create2), PFN_CREATE2>);
