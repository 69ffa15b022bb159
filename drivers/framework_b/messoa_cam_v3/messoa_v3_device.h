// messoa_cam_v3: framework B's INI-driven class in the build this driver carries, with the
// camera's PTZ record and requests ("cgi-bin/remotecon_ptz.cgi", automatic focus through
// "cgi-bin/admin/param.cgi"); everything else is the class's, from the INI file.
#pragma once

#include <string>

#include "framework_b/generic_device.h"

class CMessoaV3Device : public fwb::CGenericCamDevice {
 public:
  // The 2013 build (pinned by the table test of the builds).
  static constexpr BuildOptions kBuild = builds::kFrameworkB2013;

  CMessoaV3Device() : fwb::CGenericCamDevice(kBuild) {}

  // The fixed record: flags 0-6, 8 and 9; speeds 1 to 63, 32 by default; 64 presets from 1.
  HRESULT GetPTZCapabilities(_tagPTZINFO* info) override;
  // GET paths by action (the generic PTZ action codes); 1 with *out written, 0 when nothing is
  // sent. Runs on the PTZ worker's thread.
  int BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) override;
};
