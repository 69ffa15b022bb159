// The wisenet_cam tests' device: CWisenetDevice on the shipped description file (or a fixture),
// with recording RTSP clients.
#pragma once

#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "wisenet_device.h"

namespace wisenet_test {

inline std::string ShippedIni() { return host::BinFolder() + "wisenet_cam.ini"; }
inline std::string WisenetFixture(const std::string& name) {
  return std::string(NETDEV_SOURCE_DIR) + "/framework_a/tests/testdata/wisenet/" + name;
}

using Device = generic_test::DeviceOnFixture<CWisenetDevice>;

}  // namespace wisenet_test
