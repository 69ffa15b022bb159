// CUPnPDeviceSeeker: the process-wide UPnP search shared by every device object, over the SSDP
// device finder of platform/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unknown.h"
#include "platform/upnp_finder.h"

// A record getter whose wait for a running search ran out: HRESULT_FROM_WIN32(ERROR_TIMEOUT).
inline constexpr HRESULT E_UPNP_SEARCH_TIMEOUT = MakeHResult(0x800705B4u);

class NETDEV_EXPORT CUPnPDeviceSeeker {
 public:
  // Widths of the record fields, NUL included; longer texts are cut on a character boundary.
  static constexpr size_t kTypeSize = 64, kUdnSize = 64, kPresentationUrlSize = 128, kManufacturerSize = 64,
                          kManufacturerUrlSize = 128, kModelNameSize = 64, kModelNumberSize = 32,
                          kFriendlyNameSize = 64;

  // One found device, in the order of the search.
  struct Device {
    int index = 0;
    std::string type, udn, presentationUrl, manufacturer, manufacturerUrl, modelName, modelNumber,
        friendlyName;
  };

  // Waits and search timing of the process; tests shorten them.
  struct Tuning {
    platform::UpnpFindOptions find;
    uint32_t countSettleMs = 1000;  // GetUPnP_DeviceCounts sleeps this long before it waits
    uint32_t countWaitMs = 10000;
    uint32_t recordWaitMs = 20000;
  };
  static Tuning CurrentTuning();
  static void SetTuning(const Tuning& tuning);

  CUPnPDeviceSeeker();
  ~CUPnPDeviceSeeker();
  CUPnPDeviceSeeker(const CUPnPDeviceSeeker&) = delete;
  CUPnPDeviceSeeker& operator=(const CUPnPDeviceSeeker&) = delete;

  // Readies the finder; S_OK.
  HRESULT Init();
  // Synchronous search for a device type (NULL: "upnp:rootdevice") on the caller's thread. E_POINTER
  // without Init; otherwise S_OK, also when the search could not be sent or found nothing (the
  // records then hold what was found). Replaces the records of an earlier search.
  HRESULT FindDevices(const char* type);
  // Empties the records and releases the finder.
  void Stop();
  int Count() const { return static_cast<int>(m_devices.size()); }
  // The record at index, or null outside 0..Count()-1.
  const Device* At(int index) const;

 private:
  bool m_finderReady = false;
  std::vector<Device> m_devices;
};
