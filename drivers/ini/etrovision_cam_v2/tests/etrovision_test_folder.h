// The one host folder of the driver's test program: the devices of a process keep the first host
// folder they saw, so every test of the program uses this one.
#pragma once

#include "host/stand_in_host.h"

namespace etrovision_test {

inline host::HostFolder& Folder() {
  static host::HostFolder folder;
  return folder;
}

}  // namespace etrovision_test
