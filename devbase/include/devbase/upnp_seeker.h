// CUPnPDeviceSeeker: the process-wide UPnP search shared by every device object.
#pragma once

#include <string>
#include <vector>

#include "platform/unknown.h"

class NETDEV_EXPORT CUPnPDeviceSeeker {
 public:
  struct Device {
    int index = 0;
    std::string type, udn, presentationUrl, manufacturer, manufacturerUrl, modelName, modelNumber,
        friendlyName;
  };
  CUPnPDeviceSeeker();
  ~CUPnPDeviceSeeker();
  HRESULT Init();
  HRESULT FindDevices(const char* type);
  void Stop();
  int Count() const { return static_cast<int>(m_devices.size()); }
  const Device* At(int index) const;

 private:
  bool m_ready = false;
  std::vector<Device> m_devices;
};
