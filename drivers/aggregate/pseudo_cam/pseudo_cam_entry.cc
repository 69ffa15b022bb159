// The one export of pseudo_cam.
#include <new>
#include <type_traits>

#include "brand_alias_device.h"
#include "common/object_lifetime.h"

// Hands out a device through the interface the caller asks for; a failed query deletes it here,
// since no reference went out.
extern "C" NETDEV_EXPORT HRESULT Create(REFIID iid, void** out) {
  auto* device = new (std::nothrow) netdev::CObjectLifetime<CBrandAliasDevice>();
  if (!device) return E_OUTOFMEMORY;
  HRESULT hr = device->NonDelegatingQueryInterface(iid, out);
  if (FAILED(hr)) delete device;
  return hr;
}

static_assert(std::is_same_v<decltype(&Create), PFN_CREATE>);
