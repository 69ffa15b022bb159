// A framework-A driver used only by the tests: COnvifDevice as a shipped driver library exports
// it (Create only), with the add-on and INI lookup of a real plug-in.
#include "framework_a/onvif_device.h"

#include <new>

extern "C" NETDEV_EXPORT HRESULT Create(REFIID iid, void** out) {
  auto* device = new (std::nothrow) COnvifDevice();
  if (!device) return E_OUTOFMEMORY;
  HRESULT hr = device->NonDelegatingQueryInterface(iid, out);
  if (FAILED(hr)) delete device;
  return hr;
}
