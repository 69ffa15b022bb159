// A scripted stand-in for ipcam_sdk's DOEM_Cam_ functions that forenix_cam and dorn_cam call, linked
// into the drivers' test builds in place of ipcam_sdk.so: a test makes creation refuse (and an id a
// live camera holds is refused, as the SDK refuses it), counts Init and Deinit, and hands frames
// (with their 12-word stream-format record) and status codes to the driver's callbacks from the
// library's own threads, one per camera for frames and a watchdog thread for status codes, as the
// SDK does. Every DOEM_Cam_ call is recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipcam_sdk.h"

namespace doem_script {

struct CameraInfo {
  std::string address, user, password;
  int port = 0, id = 0;
  int streamIndex = -1, autoReconnect = 0;
  bool connected[2] = {false, false}, receiving[2] = {false, false};
  bool talkBack = false;  // switched on by DOEM_Cam_Set2WayAudio
};

// Back to no cameras (joining every thread of the library), counts cleared.
void Reset();
// The codes the next DOEM_Cam_Create calls answer (0 makes the camera), in order; then 0.
void RefuseCreates(std::vector<int> codes);
int InitCount();
int DeinitCount();
// The names of the DOEM_Cam_ calls in order ("Create", "Connect", ...).
std::vector<std::string> Calls();
// The live cameras, in creation order.
std::vector<CameraInfo> Cameras();
// A frame for the camera of that id from the camera's thread: its kind, data and a format record
// whose words 2 and 3 are width and height (the other words from extra). False without such a
// camera. The data reaches the callback scrambled, as the SDK's frames do.
bool Frame(int cameraId, uint32_t kind, const std::string& data, int width, int height, uint32_t extra = 0);
// The same with the whole 48-byte stream block the callback receives.
bool FrameWithBlock(int cameraId, uint32_t kind, const std::string& data, const _tagCamStreamBlock& block);
// What the next DOEM_Cam_Set2WayAudio calls answer (0 until set).
void SetTalkResult(int result);
// A state code for the camera from the watchdog thread. False without such a camera.
bool Status(int cameraId, int code);
// Until every queued frame and status has been handed over (true), or timeoutMs passed.
bool WaitIdle(int timeoutMs);
// Threads the library runs now (camera threads, teardown of deleted ones, the watchdog).
int ThreadCount();

}  // namespace doem_script
