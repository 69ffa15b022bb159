// The UPnP search of CNetDevice: one seeker, one search state and one "Search"/"Complete" record
// for the whole process, all under the process lock.
#include "devbase/upnp_seeker.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include "devbase/net_device.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "upnp_field.h"

namespace {

using devbase::CutToField;

std::mutex& TuningMutex() {
  static std::mutex m;
  return m;
}

CUPnPDeviceSeeker::Tuning& TuningValue() {
  static CUPnPDeviceSeeker::Tuning t;
  return t;
}

// The record getters wait on the search event without the process lock, while a search (which
// holds the lock) may create it; the pointer is therefore read and written atomically. The event
// itself is deleted only with the last device object, so it outlives every waiter.
platform::Event* LoadSearchEvent() {
  return std::atomic_ref<platform::Event*>(CNetDevice::m_hEvtTerminateSeeking).load();
}

void StoreSearchEvent(platform::Event* e) {
  std::atomic_ref<platform::Event*>(CNetDevice::m_hEvtTerminateSeeking).store(e);
}

// The shared body of the record getters: `field` (a member or a function of the record) picks the
// text, cut to `size`.
template <typename Field>
HRESULT CopyRecordField(int index, char** out, size_t size, Field field) {
  const CUPnPDeviceSeeker::Tuning tuning = CUPnPDeviceSeeker::CurrentTuning();
  if (platform::Event* e = LoadSearchEvent(); e && !e->Wait(tuning.recordWaitMs)) {
    // The search is still running: no record can be trusted yet, and none is copied.
    if (out && *out) (*out)[0] = '\0';
    return E_UPNP_SEARCH_TIMEOUT;
  }
  platform::SleepMs(10);
  platform::AutoLock lock(*CNetDevice::m_pCriSec);
  if (!CNetDevice::m_pUPnPSeeker) return E_FAIL;
  if (!out || !*out) return E_POINTER;
  const CUPnPDeviceSeeker::Device* d = CNetDevice::m_pUPnPSeeker->At(index);
  if (!d) return E_FAIL;
  const std::string text = CutToField(std::invoke(field, *d), size);
  std::memcpy(*out, text.c_str(), text.size() + 1);
  return S_OK;
}

}  // namespace

CUPnPDeviceSeeker::Tuning CUPnPDeviceSeeker::CurrentTuning() {
  std::lock_guard<std::mutex> g(TuningMutex());
  return TuningValue();
}

void CUPnPDeviceSeeker::SetTuning(const Tuning& tuning) {
  std::lock_guard<std::mutex> g(TuningMutex());
  TuningValue() = tuning;
}

CUPnPDeviceSeeker::CUPnPDeviceSeeker() = default;
CUPnPDeviceSeeker::~CUPnPDeviceSeeker() { Stop(); }

HRESULT CUPnPDeviceSeeker::Init() {
  m_finderReady = true;
  return S_OK;
}

HRESULT CUPnPDeviceSeeker::FindDevices(const char* type) {
  if (!m_finderReady) return E_POINTER;
  const char* target = type ? type : platform::kSsdpRootDevice;
  NETDEV_LOGI("SearchType: %s", target);
  m_devices.clear();
  std::vector<platform::UpnpDeviceInfo> found;
  if (!platform::FindUpnpDevices(target, CurrentTuning().find, &found)) {
    NETDEV_LOGW("FindByType failed");
    return S_OK;
  }
  if (found.empty()) NETDEV_LOGI("Found no devices");
  for (const platform::UpnpDeviceInfo& f : found) {
    Device d;
    d.index = Count();
    d.type = CutToField(f.deviceType, kTypeSize);
    d.udn = CutToField(f.udn, kUdnSize);
    d.presentationUrl = CutToField(f.presentationUrl, kPresentationUrlSize);
    d.manufacturer = CutToField(f.manufacturer, kManufacturerSize);
    d.manufacturerUrl = CutToField(f.manufacturerUrl, kManufacturerUrlSize);
    d.modelName = CutToField(f.modelName, kModelNameSize);
    d.modelNumber = CutToField(f.modelNumber, kModelNumberSize);
    d.friendlyName = CutToField(f.friendlyName, kFriendlyNameSize);
    m_devices.push_back(std::move(d));
  }
  return S_OK;
}

void CUPnPDeviceSeeker::Stop() {
  m_devices.clear();
  m_finderReady = false;
}

const CUPnPDeviceSeeker::Device* CUPnPDeviceSeeker::At(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &m_devices[static_cast<size_t>(index)];
}

// On Windows the first device object opened UDP 1900 and TCP 2869 in the firewall's list of
// globally open ports. Linux has no such list for a program to edit, and an SSDP search needs no
// listening port (answers come back to the searching socket), so there is nothing to do.
void CNetDevice::OpenUPnPNeededPorts() {}

HRESULT CNetDevice::SearchIPCamByUPnP(const char* type) {
  platform::AutoLock lock(*m_pCriSec);
  const int complete = platform::IniFile::ReadInt(m_szModuleIniPath, "Search", "Complete", 0);
  if (m_fUPnPSearched && complete) return 1;  // the records of that search are still held
  if (m_fUPnPSeeking) return 1;
  if (!m_pUPnPSeeker || m_fUPnPSearched) {
    if (m_pUPnPSeeker)
      m_pUPnPSeeker->Stop();
    else
      m_pUPnPSeeker = new (std::nothrow) CUPnPDeviceSeeker;
    if (m_pUPnPSeeker) m_pUPnPSeeker->Init();
  }
  if (!m_pUPnPSeeker) return E_FAIL;

  m_fUPnPSeeking = 1;
  if (platform::Event* e = LoadSearchEvent())
    e->Reset();
  else
    StoreSearchEvent(new platform::Event(true, false));

  const HRESULT hr = m_pUPnPSeeker->FindDevices(type ? type : platform::kSsdpRootDevice);

  m_fUPnPSeeking = 0;
  m_fUPnPSearched = 1;
  platform::IniFile::WriteString(m_szModuleIniPath, "Search", "Complete", "1");
  LoadSearchEvent()->Set();
  return FAILED(hr) ? E_FAIL : hr;
}

void CNetDevice::ResetUPnPSearchingStuff() {
  platform::CritSec* processLock = m_pCriSec;
  if (!processLock) return;  // no device object: the last one has already cleared everything
  platform::AutoLock lock(*processLock);
  delete m_pUPnPSeeker;  // its destructor stops it
  m_pUPnPSeeker = nullptr;
  m_fUPnPSearched = 0;
  m_fUPnPSeeking = 0;
}

int CNetDevice::GetUPnP_DeviceCounts() {
  const CUPnPDeviceSeeker::Tuning tuning = CUPnPDeviceSeeker::CurrentTuning();
  // The settling sleep and the wait for a running search are made outside the process lock, so
  // they hold no other object's UPnP call; the count itself is read under it, after the search.
  if (platform::Event* e = LoadSearchEvent()) {
    platform::SleepMs(tuning.countSettleMs);
    e->Wait(tuning.countWaitMs);
  }
  platform::SleepMs(10);
  platform::AutoLock lock(*m_pCriSec);
  return m_pUPnPSeeker ? m_pUPnPSeeker->Count() : 0;
}

using Device = CUPnPDeviceSeeker::Device;
using Seeker = CUPnPDeviceSeeker;

HRESULT CNetDevice::GetUPnP_PresentationURL(int index, char** out) {
  return CopyRecordField(index, out, Seeker::kPresentationUrlSize, &Device::presentationUrl);
}
HRESULT CNetDevice::GetUPnP_FriendlyName(int index, char** out) {
  return CopyRecordField(index, out, Seeker::kFriendlyNameSize, &Device::friendlyName);
}
HRESULT CNetDevice::GetUPnP_Type(int index, char** out) {
  return CopyRecordField(index, out, Seeker::kTypeSize, &Device::type);
}
HRESULT CNetDevice::GetUPnP_UniqueDeviceName(int index, char** out) {
  return CopyRecordField(index, out, Seeker::kUdnSize, &Device::udn);
}
HRESULT CNetDevice::GetUPnP_ModelName(int index, char** out) {
  return CopyRecordField(index, out, Seeker::kModelNameSize, &Device::modelName);
}
HRESULT CNetDevice::GetUPnP_ModelNumber(int index, char** out) {
  return CopyRecordField(index, out, Seeker::kModelNumberSize, &Device::modelNumber);
}

// A device without a manufacturer text is reported by its manufacturer URL, cut to the width of
// the manufacturer field the caller's buffer is made for.
HRESULT CNetDevice::GetUPnP_Manufacturer(int index, char** out) {
  return CopyRecordField(index, out, Seeker::kManufacturerSize, [](const Device& d) -> const std::string& {
    return d.manufacturer.empty() ? d.manufacturerUrl : d.manufacturer;
  });
}
