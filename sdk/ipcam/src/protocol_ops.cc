// The built-in operation table: the library's stream protocols and CGI command sets.
#include "cam_record.h"
#include "cgi_command_set.h"
#include "http_stream.h"
#include "rtsp_client.h"

// Built once, on the first call, and shared from then on; initialisation of a local static is
// thread-safe. The HTTP and RTSP entries have the same open function because QueryPortsAndOpen
// picks the protocol itself and may then replace the operations in the camera record.
const CamProtocolOps& BuiltInCamProtocolOps() {
  static const CamProtocolOps ops = [] {
    CamProtocolOps o;
    o.resolveAddress = ResolveCameraAddress;
    o.probeFamilyB = ProbeCgiFamilyB;
    o.probeFamilyA = ProbeCgiFamilyA;
    o.prepareCamera = PrepareCameraForPath;
    o.userQuery = QueryCameraUsers;
    o.makeCommandSetA = MakeCommandSetA;
    o.makeCommandSetB = MakeCommandSetB;
    o.httpStream = {QueryPortsAndOpen, ReadVideoGen1, ReadAudioGen1};
    o.dataStream = {OpenDataStream, ReadDataVideo, ReadDataAudio};
    o.rtspStream = {QueryPortsAndOpen, ReadRtspVideo, ReadRtspAudio};
    o.clearFrameHooks = ClearFrameHooks;
    o.clearRtpChannels = ClearRtpChannels;
    o.closeStreams = CloseRtspStreams;
    o.resetEventStates = ResetEventStates;
    return o;
  }();
  return ops;
}
