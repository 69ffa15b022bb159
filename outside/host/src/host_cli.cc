// netdev-host: the stand-in host on the command line.
//   netdev-host info <driver.so>     brand, driver information and supported models
#include <cstdio>
#include <cstring>
#include <string>

#include "host/stand_in_host.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: netdev-host info <driver.so>\n");
  return 2;
}

int Info(const std::string& path) {
  host::DriverLibrary lib;
  if (!lib.Load(path)) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), lib.Error().c_str());
    return 1;
  }
  if (!lib.HasCreate()) {
    std::fprintf(stderr, "%s exports no Create\n", path.c_str());
    return 1;
  }
  host::DriverDescription d;
  std::string error;
  if (!host::DescribeDriver(lib, &d, &error)) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::printf("driver:         %s\n", d.driverName.c_str());
  std::printf("driver version: %d\n", d.driverVersion);
  std::printf("driver id:      %s\n", d.driverId.c_str());
  std::printf("class id:       %s\n", d.classId.c_str());
  std::printf("brand version:  %u\n", d.brandVersion);
  std::printf("brands:        ");
  for (const auto& b : d.brands) std::printf(" %s", b.c_str());
  std::printf("\nmodels:         %zu\n", d.models.size());
  for (const auto& m : d.models) std::printf("  %s\n", m.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "info") == 0) return Info(argv[2]);
  return Usage();
}
