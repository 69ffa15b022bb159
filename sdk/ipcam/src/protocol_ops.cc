// The built-in operation table: the library's stream protocols and CGI command sets.
#include "cam_record.h"
#include "cgi_command_set.h"

const CamProtocolOps& BuiltInCamProtocolOps() {
  static const CamProtocolOps ops = [] {
    CamProtocolOps o;
    o.probeFamilyB = ProbeCgiFamilyB;
    o.probeFamilyA = ProbeCgiFamilyA;
    o.prepareCamera = PrepareCameraForPath;
    o.userQuery = QueryCameraUsers;
    o.makeCommandSetA = MakeCommandSetA;
    o.makeCommandSetB = MakeCommandSetB;
    return o;
  }();
  return ops;
}
