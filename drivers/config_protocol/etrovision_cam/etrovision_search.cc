// CEncpDeviceListener and the driver's search over it.
#include "etrovision_search.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "etrovision_device.h"
#include "framework_a/model_names.h"

namespace etrovision {
namespace {

// The discovery's one socket and item list serve one search at a time in the process.
std::mutex& SearchLock() {
  // A local static is built on first use, so the lock exists however early a search runs.
  static std::mutex lock;
  return lock;
}
// The listener the receive thread reports to; set under the search lock for one search.
std::atomic<CEncpDeviceListener*> g_current{nullptr};

}  // namespace

CEncpDeviceListener::~CEncpDeviceListener() = default;

int CEncpDeviceListener::Search(int waitMs) {
  // Held through the wait too, so a second search in the process blocks until this one has ended.
  std::lock_guard<std::mutex> g(SearchLock());
  {
    // Released before the discovery starts, because Add takes the same lock on the receive thread.
    std::lock_guard<std::mutex> l(m_lock);
    m_devices.clear();
  }
  ENCPINIT init{&CEncpDeviceListener::OnItem, nullptr, 2};
  int result = encp_Initialise(&init);
  if (result != 0) {
    // The discovery is shut down after a failed start as well, before the search lock is released.
    encp_Uninitialise();
    return result;
  }
  // Set before the first request goes out; OnItem drops whatever arrives while it is null.
  g_current = this;
  encp_SetVersion(2);
  result = encp_Search();
  // The second request goes out as version 1, which also leaves that version set. A device that
  // answers both is listed once, since Add drops the repeat. If either request fails, the wait is
  // skipped.
  encp_SetVersion(1);
  if (result == 0) result = encp_Search();
  if (result == 0 && waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  // Joins the receive thread: no report comes after it.
  encp_Uninitialise();
  // Cleared only after the join, so OnItem never uses a listener that its owner has already
  // destroyed.
  g_current = nullptr;
  return result;
}

int CEncpDeviceListener::OnItem(HENCPITEM item, int event, int) {
  if (event != 0) return 0;
  CEncpDeviceListener* to = g_current;
  if (!to) return 0;
  ENCPITEMINFO info{};
  // Without this record there is no address to list, so the item is dropped. The reads below are
  // optional and leave defaults when they fail.
  if (encp_GetItemInfo(item, &info) != 0) return 0;
  EncpFoundDevice d;
  uint32_t port = 80;
  // Set again because a failed call may have changed port.
  if (encp_GetItemHttpPort(item, &port) != 0) port = 80;
  d.httpPort = port;
  encp_GetItemStatusByte(item, &d.status);
  ENCPNETWORK net{};
  if (encp_GetItemNetwork(item, &net) == 0) d.networkMode = net.mode;
  std::memcpy(d.mac, info.mac, sizeof d.mac);
  // strnlen bounds the read in case a text fills its whole field and has no terminator.
  d.address.assign(info.address, strnlen(info.address, sizeof info.address));
  d.text2.assign(info.text2, strnlen(info.text2, sizeof info.text2));
  d.model.assign(info.modelName, strnlen(info.modelName, sizeof info.modelName));
  to->Add(d);
  return 0;
}

// Address and HTTP port together identify a device, so one address with ports 80 and 8080 makes
// two entries. The first report is kept.
void CEncpDeviceListener::Add(const EncpFoundDevice& found) {
  std::lock_guard<std::mutex> l(m_lock);
  for (const EncpFoundDevice& d : m_devices)
    if (d.address == found.address && d.httpPort == found.httpPort) return;
  m_devices.push_back(found);
}

int CEncpDeviceListener::Count() {
  std::lock_guard<std::mutex> l(m_lock);
  return static_cast<int>(m_devices.size());
}

EncpFoundDevice CEncpDeviceListener::At(int index) {
  std::lock_guard<std::mutex> l(m_lock);
  if (index < 0 || index >= static_cast<int>(m_devices.size())) return {};
  return m_devices[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------------------------

HRESULT CEtrovisionDevice::SearchIPCam(int waitMs, int* count) {
  if (!count) return E_POINTER;
  std::unique_ptr<CEncpDeviceListener> listener(new (std::nothrow) CEncpDeviceListener());
  if (!listener) return E_OUTOFMEMORY;
  ClearSearchedDevInfo();
  // The code is not passed on: whatever was collected is still listed. The receive thread has
  // ended by now, so Count and At see a list that no longer changes.
  listener->Search(waitMs);
  for (int i = 0; i < listener->Count(); ++i) {
    const EncpFoundDevice d = listener->At(i);
    std::string label;
    // These fixed names are tested before the model list, so a custom brand neither hides nor
    // relabels them.
    if (d.model == "RYKIP3400") {
      label = "YOKO - IP0034";
    } else if (d.model == "RYKVS110") {
      label = "YOKO - VS011";
    } else if (d.model == "DVS-310-1") {
      label = "D-Link - DVS-310-1";
    } else if (!d.model.empty() && generic::IsModelInConfigList(m_szAppPath, "Etrovision", d.model)) {
      // With a custom brand the map only decides whether the model is listed; the label keeps the
      // device's own model text.
      if (m_bCustomBrand && !MapCustomModel(d.model)) continue;
      label = BrandName() + " - " + d.model;
    } else {
      continue;
    }
    AddSearcheDevInfo(label.c_str(), d.address.c_str(), static_cast<int>(d.httpPort));
  }
  *count = GetSearchedDevCounts();
  return S_OK;
}

}  // namespace etrovision
