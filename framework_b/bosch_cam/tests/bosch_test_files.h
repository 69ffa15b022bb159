// The files bosch_cam's wire tests hand the driver: its shipped description file and the saved
// include files of testdata/.
#pragma once

#include <string>

namespace bosch_test {

inline std::string Config() { return std::string(NETDEV_SOURCE_DIR) + "/config/bosch_cam.ini"; }
inline std::string Fixture(const std::string& name) {
  return std::string(NETDEV_SOURCE_DIR) + "/framework_b/bosch_cam/tests/testdata/" + name;
}
// An include file that names no model.
inline std::string NoInc() { return Fixture("none.inc"); }

}  // namespace bosch_test
