// The camera manager: owns the camera records, runs each camera's video and audio threads,
// pauses and resumes them, answers the camera-type query and tears cameras down on threads of
// their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cam_record.h"

// Status of a camera from its link flag, paused flag and last open or read result.
int CameraStatusOf(bool linkDown, bool streamPaused, int state);

// What a CameraType value says about a model.
struct CameraTypeFacts {
  uint8_t modelCode = 0;
  bool notServed = false;  // model 92
  bool recorder = false;   // models 93 to 95: served over RTSP
  std::optional<int> inputs, outputs;  // unchanged when absent
  int videoStreams = 1, audioStreams = 1;
};
CameraTypeFacts DescribeCameraType(uint32_t value);
// The CameraType value of a GetCameraType.cgi reply, or nullopt without "CameraType=".
std::optional<uint32_t> ParseCameraTypeReply(std::string_view reply);

// Process-wide set-up and shutdown. InitManager: 1 when the settings file was read, -2 when it
// is missing (a warning is shown when no ICMP socket can be had). ShutdownManager waits for every
// teardown thread.
int InitManager();
int ShutdownManager();

// 0 (*out = the record); -1 null out or the id already live (*out null); -2 port outside 0 to
// 65535.
int CreateCamera(CCamRecord** out, const char* address, int port, const char* user, const char* password,
                 int cameraId);
// Removes the camera and tears it down on a thread of its own; *inOut = null. 0; -1 for null.
int DeleteCamera(CCamRecord** inOut);
// Tears every camera down and waits until all have ended.
int DeleteAllCameras();
// Whether a record is one of the manager's live cameras.
bool IsLiveCamera(const CCamRecord* camera);

// Starts the path's thread once (0 video, 1 audio) with the frame sink and its context; with
// startPaused the path is paused before its thread runs, so no frame passes before a resume.
// 0; -1 null camera; -3 other path (the camera's link is then marked down).
int StartCameraThread(CCamRecord* camera, CamFrameSinkFn sink, void* context, int path, bool startPaused = false);
int PauseCameraPath(CCamRecord* camera, int path);
int ResumeCameraPath(CCamRecord* camera, int path);
int GetCameraStatus(const CCamRecord* camera);
// GetCameraType.cgi: the model code and stream counts (outputs may be null). 0; the client's
// failure; -3 without "CameraType="; -18 for a model not served.
int QueryCameraType(CCamRecord* camera, int* modelCode, int* videoStreamCount, int* audioStreamCount);
// Takes a CameraType value into the camera: the code, the model's input and output counts, a
// recorder's channel path, and the stream numbers kept within the counts (facts may be null).
// -18 for a model not served (only the code is kept), else 0.
int TakeCameraType(CCamRecord* camera, uint32_t value, CameraTypeFacts* facts);
int SetStreamNumbers(CCamRecord* camera, int video, int audio);
int SetRtspOptions(CCamRecord* camera, bool udp, const char* path, int port);
int SetAutoReconnect(CCamRecord* camera, bool on);
// Appends one stream option per known flag bit (values from options, indexed by bit number).
int AppendStreamOptions(CCamRecord* camera, const uint8_t options[10], int flags);
int ExecuteCameraCommand(CCamRecord* camera, int* record, int flags);
int ExecuteCameraCommandAlways(CCamRecord* camera, int* record, int flags);
int OpenTalk(CCamRecord* camera, bool on);
int SendTalk(CCamRecord* camera, const char* data, int length);
// The protocol choice of the video thread's reconnect: 0, or -15 / -18 / a probe's code.
int ChooseCameraProtocol(CCamRecord* camera);

// Hands a frame record to the camera's frame sink (freed when there is none).
void DeliverFrameRecord(CCamRecord* camera, CamFrameRecord* record);
