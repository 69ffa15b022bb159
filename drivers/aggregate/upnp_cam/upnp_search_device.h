// upnp_cam's object: finds the UPnP root devices on the network and lists each one that has a web
// page by maker, model, host and port. It connects to nothing and streams nothing.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "devbase/netdev_interfaces.h"
#include "platform/unknown.h"
#include "platform/upnp_finder.h"

// One listed device.
struct _tagUPnPDeviceRecord {
  char label[128];  // "<manufacturer> - <model>"
  char host[128];
  int32_t port;
};

// The record a found device is listed with: manufacturer and model default to "Device" and
// "Model" and are cut to 127 characters; host and port come from the host part of the
// presentation URL (port 80 when it names none; a ":" in the path is not a port). nullopt when
// the device gave no presentation URL, or one that is not an http URL with a host.
std::optional<_tagUPnPDeviceRecord> MakeDeviceRecord(const platform::UpnpDeviceInfo& device);

class CUPnPSearchDevice : public CUnknown,
                          public IDVRCreateIPCam,
                          public IQVNetDevBrandInfo,
                          public IQVNetDevExtDataCallback,
                          public IQVNetDevDriverInfo {
 public:
  static constexpr const char* kDriverName = "GenUPnP";
  static constexpr GUID kDriverId = platform::Guid("{F37CCDF4-6983-4B31-9A0E-DC14D47A880B}");
  static constexpr int kDriverVersion = 2011070600;

  CUPnPSearchDevice();
  ~CUPnPSearchDevice() override = default;

  DECLARE_IUNKNOWN
  // IQVNetDevBrandInfo, IQVNetDevExtDataCallback, IQVNetDevDriverInfo, IDVRCreateIPCam, IUnknown.
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ---- IDVRCreateIPCam ----
  // A root-device search on the caller's thread, for as long as the search window lasts. The list
  // is replaced by what it found; E_FAIL, count and list untouched, when no search could be sent.
  HRESULT SearchIPCam(int option, int* count) override;
  HRESULT GetIPCamModelFromSearch(int index, char* model, char* address, int* port) override;
  HRESULT GetSupportedIPCamModelCount(int* count) override;
  HRESULT GetSupportedIPCamModel(int, char*) override { return E_FAIL; }
  HRESULT CheckIPCamModel(char*, int, char*, char*, char*) override { return E_FAIL; }
  HRESULT CreateIPCamChannelCreator(char*, int, char*, char*, bool, IDVRLiveChannel**) override { return E_NOTIMPL; }
  HRESULT GetIPCamCaps(int modelIndex, _tagIPCAM_SUPPORTED_CAPS* caps) override;
  // A driver of version 2011070600 has no slots past GetIPCamCaps, and a host that reads the
  // version does not call them; one that calls them anyway meets these instead of the end of the
  // table.
  HRESULT GetIPCamModel(char*, int, char*, char*, char*, char*) override { return E_NOTIMPL; }
  HRESULT GetIPCamModelFromSearchEx(int, char*, char*, int*, char*) override { return E_NOTIMPL; }

  // ---- IQVNetDevBrandInfo ----
  ULONG GetVersion() override { return kBrandInfoVersion; }
  int GetBrandCount() override { return 1; }
  HRESULT GetBrandNames(char** names) override;

  // ---- IQVNetDevExtDataCallback: nothing streams, so no callback is taken ----
  HRESULT SetExtDataCallback(PFN_EXT_DATA_CALLBACK) override { return E_FAIL; }

  // ---- IQVNetDevDriverInfo ----
  GUID GetDriverClassID() override { return CATID_QVNetDevDriver; }
  GUID GetDriverID() override { return kDriverId; }
  HRESULT GetDriverName(char* out) override;
  int GetDriverVersion() override { return kDriverVersion; }

 private:
  std::mutex m_lock;  // the list: hosts may search and read it from different threads
  std::vector<_tagUPnPDeviceRecord> m_DeviceInfoList;
};
