// CGeoVisionDevice: GeoVision cameras on the framework's second version, configured by
// geovision_cam.ini and geovision_cam.inc. The one addition: the main RTSP client keeps only its
// RTSP-over-TCP URL, so a reopen never tries UDP or the HTTP tunnel.
#pragma once

#include "framework_a2/generic_device.h"

class CGeoVisionDevice : public fwa2::CGenericCamDevice {
 public:
  // The build this driver carries (pinned by the table test of the builds).
  static constexpr BuildOptions kBuild = builds::kSecondVersion;

  CGeoVisionDevice() : fwa2::CGenericCamDevice(kBuild) {}
  HRESULT AfterConnect() override;
};
