/*
 * Searches the network for UPnP root devices and keeps a list that the host reads by index.
 * SearchIPCam turns each found device into a record with MakeDeviceRecord, leaves out those
 * without a usable page and swaps the new list in; GetIPCamModelFromSearch then copies one entry
 * out. Both hold m_lock while they touch the list. Until a search has found something, every index
 * fails. The other methods give fixed answers.
 */
#include "upnp_search_device.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ssdp.h"
#include "platform/text.h"

namespace {

// A device text as the record takes it: the default when the device gave none, else its first
// 127 bytes.
std::string FieldText(const std::string& given, const char* fallback) {
  return given.empty() ? std::string(fallback) : given.substr(0, 127);
}

}  // namespace

std::optional<_tagUPnPDeviceRecord> MakeDeviceRecord(const platform::UpnpDeviceInfo& device) {
  // The flag decides, not the text: a device that gave no URL of its own is left out even if
  // presentationUrl holds something.
  if (!device.presentationUrlGiven) return std::nullopt;
  // Cut before it is parsed, so an overlong host loses its tail and the device is still listed. An
  // empty URL stays empty and fails the next check.
  const std::string url = FieldText(device.presentationUrl, "");
  if (url.find("//") == std::string::npos) return std::nullopt;
  // The port is read from the authority only, so "http://camera7/cgi?a=b:c" keeps port 80.
  auto parsed = platform::ParseHttpUrl(url);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  _tagUPnPDeviceRecord r{};
  // Up to 127 + 3 + 127 = 257 characters, more than the label field holds; the copy below cuts it
  // to fit.
  const std::string label = FieldText(device.manufacturer, "Device") + " - " + FieldText(device.modelName, "Model");
  platform::CopyText(r.label, label.c_str());
  platform::CopyText(r.host, parsed->host.c_str());
  r.port = parsed->port;
  return r;
}

CUPnPSearchDevice::CUPnPSearchDevice() : CUnknown("CUPnPSearchDevice", nullptr) {}

HRESULT CUPnPSearchDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  if (iid == IID_IDVRCreateIPCam) return GetInterface(static_cast<IDVRCreateIPCam*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CUPnPSearchDevice::SearchIPCam(int, int* count) {
  std::vector<platform::UpnpDeviceInfo> found;
  // The search runs before m_lock is taken, so readers of the old list are not held up while it
  // lasts.
  if (!platform::FindUpnpDevices(platform::kSsdpRootDevice, platform::UpnpFindOptions{}, &found)) return E_FAIL;
  std::vector<_tagUPnPDeviceRecord> records;
  for (const auto& device : found) {
    if (auto r = MakeDeviceRecord(device)) records.push_back(*r);
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_DeviceInfoList = std::move(records);
  // Counted under the same lock as the swap, so the number belongs to this search even if another
  // one follows at once.
  if (count) *count = static_cast<int>(m_DeviceInfoList.size());
  return S_OK;
}

HRESULT CUPnPSearchDevice::GetIPCamModelFromSearch(int index, char* model, char* address, int* port) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The negative check comes first, because the cast would turn -1 into a huge index.
  if (index < 0 || static_cast<size_t>(index) >= m_DeviceInfoList.size()) return E_FAIL;
  const _tagUPnPDeviceRecord& r = m_DeviceInfoList[static_cast<size_t>(index)];
  // The copy has no length limit of its own: model and address each need room for the record's 128
  // bytes. Any of the three outputs may be null.
  if (model) std::strcpy(model, r.label);
  if (address) std::strcpy(address, r.host);
  if (port) *port = r.port;
  return S_OK;
}

HRESULT CUPnPSearchDevice::GetSupportedIPCamModelCount(int* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CUPnPSearchDevice::GetIPCamCaps(int, _tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  caps->bAudio = caps->bPTZ = caps->bDio = 0;
  return S_OK;
}

HRESULT CUPnPSearchDevice::GetBrandNames(char** names) {
  // names must point to a pointer that already holds the caller's buffer; the text is written
  // there and nothing is allocated.
  if (!names || !*names) return E_POINTER;
  std::strcpy(*names, kDriverName);
  return S_OK;
}

HRESULT CUPnPSearchDevice::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::strcpy(out, kDriverName);
  return S_OK;
}
