// What framework B's tests share: the ONVIF class made concrete (slots 15 and 16 are its derived
// classes' to supply).
#pragma once

#include "framework_b/onvif_device.h"

namespace fwb_test {

class OnvifDevice final : public fwb::COnvifDevice {
 public:
  using COnvifDevice::COnvifDevice;
  HRESULT GetPTZCapabilities(_tagPTZINFO*) override { return E_NOTIMPL; }
  int BuildPTZCommand(int, int, std::string*, int, int*) override { return 0; }
};

}  // namespace fwb_test
