// The export of onvif_cam: Create builds the device object directly.
#include <new>

#include "onvif_cam_device.h"

extern "C" NETDEV_EXPORT HRESULT Create(REFIID iid, void** out) {
  auto* device = new (std::nothrow) onvifcam::COnvifDevice();
  if (!device) return E_OUTOFMEMORY;
  HRESULT hr = device->NonDelegatingQueryInterface(iid, out);
  if (FAILED(hr)) delete device;
  return hr;
}
