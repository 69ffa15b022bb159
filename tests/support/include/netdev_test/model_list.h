// The supported-model list of a device as the host reads it (IDVRCreateIPCam's count and entries).
#pragma once

#include <string>
#include <vector>

#include "devbase/net_device.h"

namespace netdev_test {

inline std::vector<std::string> SupportedModels(CNetDevice& dev) {
  std::vector<std::string> out;
  int count = 0;
  dev.GetSupportedIPCamModelCount(&count);
  for (int i = 0; i < count; ++i) {
    char text[128] = {};
    dev.GetSupportedIPCamModel(i, text);
    out.push_back(text);
  }
  return out;
}

}  // namespace netdev_test
