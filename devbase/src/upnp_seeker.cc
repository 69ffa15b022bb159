#include "devbase/upnp_seeker.h"

#include "devbase/net_device.h"

// Placeholder: the SSDP search arrives with the UPnP work.
CUPnPDeviceSeeker::CUPnPDeviceSeeker() = default;
CUPnPDeviceSeeker::~CUPnPDeviceSeeker() { Stop(); }
HRESULT CUPnPDeviceSeeker::Init() {
  m_ready = true;
  return S_OK;
}
HRESULT CUPnPDeviceSeeker::FindDevices(const char*) { return m_ready ? S_OK : E_POINTER; }
void CUPnPDeviceSeeker::Stop() { m_devices.clear(); }
const CUPnPDeviceSeeker::Device* CUPnPDeviceSeeker::At(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &m_devices[static_cast<size_t>(index)];
}

// The Windows firewall list has no meaning here: SSDP needs no port opened on Linux.
void CNetDevice::OpenUPnPNeededPorts() {}
HRESULT CNetDevice::SearchIPCamByUPnP(const char*) { return E_NOTIMPL; }
void CNetDevice::ResetUPnPSearchingStuff() {}
int CNetDevice::GetUPnP_DeviceCounts() { return 0; }
HRESULT CNetDevice::GetUPnP_PresentationURL(int, char**) { return E_FAIL; }
HRESULT CNetDevice::GetUPnP_FriendlyName(int, char**) { return E_FAIL; }
HRESULT CNetDevice::GetUPnP_Type(int, char**) { return E_FAIL; }
HRESULT CNetDevice::GetUPnP_UniqueDeviceName(int, char**) { return E_FAIL; }
HRESULT CNetDevice::GetUPnP_Manufacturer(int, char**) { return E_FAIL; }
HRESULT CNetDevice::GetUPnP_ModelName(int, char**) { return E_FAIL; }
HRESULT CNetDevice::GetUPnP_ModelNumber(int, char**) { return E_FAIL; }
