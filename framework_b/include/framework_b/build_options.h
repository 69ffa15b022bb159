// The builds of the framework that share these sources. Each driver names the build it carries;
// the classes read what differs between builds from here instead of keeping one copy per build.
#pragma once

namespace fwb {

enum class Build {
  k2012,
  k2013,
  k2014,
  k2015,
  k2016,
  kFrameworkA2,  // the build between the two framework generations
};

struct BuildOptions {
  Build build = Build::k2015;
  // WS-Discovery: probes sent and the pause after each.
  int probeCount = 5;
  int probeIntervalMs = 500;
  // The last argument of the RTSP client's Open: the profile token text (2012 and 2013) or 0.
  bool openWithProfileToken = false;
  // No WS-Security and no device time: every SOAP request carries Basic, with its own header set,
  // in one attempt (2012).
  bool basicSoapOnly = false;
  // Stream profiles made from the model section's keys. Without them (2012) a model that does not
  // stream by ONVIF lists no profile (LoadProfiles E_NOTIMPL, the slots E_FAIL, the selector of
  // the capability slots a number that is never read); InitProfileCtrl keeps the login it is given
  // and reads only the profile marks of the model's own section, and each slot asks the model
  // section itself whether it streams by ONVIF.
  bool iniProfiles = true;

  static BuildOptions For(Build b) {
    BuildOptions o;
    o.build = b;
    o.openWithProfileToken = (b == Build::k2012 || b == Build::k2013);
    o.basicSoapOnly = (b == Build::k2012);
    o.iniProfiles = (b != Build::k2012);
    return o;
  }
};

}  // namespace fwb
