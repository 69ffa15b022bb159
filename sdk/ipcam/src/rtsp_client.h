// The library's own RTSP client for camera type 5: DESCRIBE, SETUP per track, PLAY, then RTP over
// UDP with receiver reports or interleaved in the RTSP connection; MPEG-4 Visual units and RTP/JPEG
// pictures rebuilt, audio payloads passed through; TEARDOWN at deletion. No credentials are sent.
#pragma once

#include "cam_record.h"

// The open of an RTSP camera (video; audio is set up with it, so 1 returns 0): 0, -8 on an RTSP or
// video failure, -9 on an audio failure, -100 when stopping.
int OpenRtsp(CCamRecord* camera, int which);
int ReadRtspVideo(CCamRecord* camera);
int ReadRtspAudio(CCamRecord* camera);
// TEARDOWN (for an RTSP camera with an open control connection), then every socket closed.
void CloseRtspStreams(CCamRecord* camera);
void ClearRtpChannels(CCamRecord* camera);
void ClearFrameHooks(CCamRecord* camera);
