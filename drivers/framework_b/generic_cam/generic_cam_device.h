// generic_cam: framework B's INI-driven class with nothing of its own, in the build this driver
// carries; its brand and cameras come from its INI file.
#pragma once

#include "framework_b/generic_device.h"

class CGenericCam2014 : public fwb::CGenericCamDevice {
 public:
  // The first build of 2014 (pinned by the table test of the builds).
  static constexpr BuildOptions kBuild = builds::kFrameworkB2014;

  CGenericCam2014() : fwb::CGenericCamDevice(kBuild) {}
};
