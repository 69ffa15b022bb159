// What framework B's tests share: the ONVIF class made concrete (slots 15 and 16 are its derived
// classes' to supply), and the path of a saved description or reply file.
#pragma once

#include <string>

#include "framework_b/onvif_device.h"

namespace fwb_test {

// The file <name> of testdata/generic.
inline std::string Fixture(const std::string& name) {
  return std::string(NETDEV_SOURCE_DIR) + "/framework_b/tests/testdata/generic/" + name;
}

class OnvifDevice final : public fwb::COnvifDevice {
 public:
  using COnvifDevice::COnvifDevice;
  HRESULT GetPTZCapabilities(_tagPTZINFO*) override { return E_NOTIMPL; }
  int BuildPTZCommand(int, int, std::string*, int, int*) override { return 0; }
};

}  // namespace fwb_test
