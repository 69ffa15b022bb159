// The stream layers of the group's cameras over TCP: the HTTP record streams of both framing
// generations (camera types 1 and 4), the data stream of the older type-2 cameras, the port query
// with its clock check and protocol choice, and the address resolution before every open. Each
// runs on the camera's video or audio thread.
#pragma once

#include <cstdint>

#include "cam_record.h"

// Stream-information and event records shared by every reader.
// Sends a kind-7 record when info differs from the camera's (which is then updated), or when
// force or the dirty flag is set; true when one went out.
bool EmitStreamInfo(CCamRecord* camera, const _tagCamStreamInfo& info, bool force, uint64_t fileTime);
// The time-line check of a video unit: true when it started a new time line (a kind-12 record).
bool CheckFrameTime(CCamRecord* camera, uint64_t fileTime);
// Clears a set video state and alarm bits, each with a record.
void ResetEventStates(CCamRecord* camera);
void FailVideoStream(CCamRecord* camera);
// Hands one record of kind and data to the camera's frame sink (dropped when memory runs out).
void DeliverData(CCamRecord* camera, uint32_t kind, const void* data, uint32_t length, uint64_t fileTime);

int OpenHttpStream(CCamRecord* camera, int which);
int ReadVideoGen1(CCamRecord* camera);
int ReadVideoGen2(CCamRecord* camera);
int ReadAudioGen1(CCamRecord* camera);
int ReadAudioGen2(CCamRecord* camera);

int OpenDataStream(CCamRecord* camera, int which);
int ReadDataVideo(CCamRecord* camera);
int ReadDataAudio(CCamRecord* camera);

// Address resolution before each open: 0 reachable; -6 name or redirect failure; -5 no ping
// reply; -100 being stopped.
int ResolveCameraAddress(CCamRecord* camera);
// Dotted IPv4 text of a name (a dotted address is copied). 0, or -6.
int ResolveHostName(const char* name, char (&out)[128]);
void BuildCameraAuth(CCamRecord* camera);
// The open of camera types 1, 4 and 5: the port query (while no key frame came yet), then the
// protocol choice and its open.
int QueryPortsAndOpen(CCamRecord* camera, int which);
