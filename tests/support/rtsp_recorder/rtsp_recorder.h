// A recording stand-in for the host's RTSP client library, one build per client generation:
// rtsp_recorder.so (IRTSPClient), rtsp_recorderEx.so (IRTSPClientEx) and rtsp_recorderEx2.so
// (IRTSPClientEx2), loaded by LoadRTSPClient with the path ".../rtsp_recorder.so". It records
// every Open argument, SetupAudio, SetURL, SetStreamURI, Start and Stop of every client it made,
// answers Open with scripted results and the format getters with chosen formats, and after Start
// delivers canned frames and injected status codes on each client's own thread; nothing is
// delivered after Stop returns. Each build keeps its own journal.
//
// Tests reach the journal through RtspRecorderApi, found with dlsym in the library the driver
// loaded (dlopen of the same file gives the same copy).
#pragma once

#include "devbase/netdev_types.h"
#include "platform/unknown.h"

struct RtspRecorderApi {
  // Forgets the journal, scripted results, formats and frames, and makes clients again (clients
  // already made stay).
  void (*reset)();
  int (*event_count)();
  // The index-th entry ("c1 Open ctx=<p> cam=0 http=80 url=... user=... password=... transport=1
  // token=-", "c2 SetupAudio 0", "c1 SetStreamURI <uri> 2", "c1 SetURL <url>", "c1 Start",
  // "c1 Stop") into out; 0 past the end.
  int (*event_at)(int index, char* out, int size);
  // Results of the next Open calls in order (any client); 0 once they are used up.
  void (*push_open_result)(int result);
  // What GetVideoFormat and GetAudioFormat write (a rate of 0 too); GetAudioFormat answers -1
  // while the audio codec is 0.
  void (*set_video_format)(int codec, int fps, int width, int height);
  void (*set_audio_format)(int codec, int channelValue, int bits, int rate);
  // Frames each started client delivers first (key frame, then others), with this codec.
  void (*set_frames)(int count, int codec);
  // A status code for every started client, delivered on its thread.
  void (*inject_code)(int code);
  // Callbacks made after a Stop of the same client returned (must stay 0).
  int (*late_callbacks)();
  // Data and status callbacks made so far.
  int (*frames_delivered)();
  int (*codes_delivered)();
  // Clients made so far in this process ("c1" is the first; the numbers are never reused).
  int (*clients_made)();
  // Nonzero: CreateRTSPClientFunc gives no client (NULL) until reset or 0.
  void (*refuse_clients)(int refuse);
  // The bytes and the frame kind of the frames set_frames delivers (length 0: the canned 64-byte
  // H.264 frame; kind below 0: a key frame, then others), from the next Start on.
  void (*set_frame_payload)(const char* bytes, int length, int kind);
};

extern "C" NETDEV_EXPORT const RtspRecorderApi* RtspRecorderGetApi();
using PFN_RtspRecorderGetApi = const RtspRecorderApi* (*)();
