// The media client library rtsp_link.so that the recorder driver links: one client object per
// stream, which receives an RTSP stream (or replays a file) on its own thread and hands every
// H.264 NAL unit or audio block to a sink.
#pragma once

#include <cstdint>

#include "platform/unknown.h"

#define RTSP_LINK_EXPORT __attribute__((visibility("default")))

// What a sink is told (OnMediaEvent's kind).
inline constexpr int kMediaData = 0;    // stream 0: one H.264 NAL unit led by 00 00 00 01; 1: an audio block
inline constexpr int kMediaReady = 1;   // the stream is open; data is its SDP text (NUL-terminated)
inline constexpr int kMediaStatus = 2;  // data points to one int32_t of the kMediaStatus* values
inline constexpr int32_t kMediaStatusConnected = 1;
inline constexpr int32_t kMediaStatusOpenFailed = 2;
inline constexpr int32_t kMediaStatusEnded = 3;  // the peer ended the stream or stopped answering

// Written by the library's user. Calls come on the client's thread, one at a time per client,
// between Start and the Release that frees the client; the data is valid during the call only.
class IMediaClientSink {
 public:
  // stream: 0 video, 1 audio. timeMs: the unit's presentation time in milliseconds (low 32 bits);
  // last: 1 for the last NAL unit of a picture, else 0. The answer is not used by the library.
  virtual int OnMediaEvent(int stream, int kind, const void* data, int length, uint32_t timeMs, uint32_t last) = 0;

 protected:
  ~IMediaClientSink() = default;
};

// Slots 0 to 6. Release of the last reference stops the client's thread (waiting for a running
// sink call, unless made inside one) and frees it.
class IMediaClient : public IUnknown {
 public:
  virtual HRESULT SetURL(const char* url) = 0;  // rtsp://[user[:password]@]host[:port]/path
  // Starts receiving on the client's thread: S_OK when the thread started (the stream's outcome
  // reaches the sink), E_FAIL without a URL or when already started.
  virtual HRESULT Start() = 0;
  virtual HRESULT Reserved() = 0;  // E_NOTIMPL
  // Which stream of the source the client takes and where its events go; before Start.
  virtual HRESULT SetSink(int stream, IMediaClientSink* sink) = 0;

 protected:
  ~IMediaClient() = default;
};

extern "C" {
// A new client with one reference in *out; E_POINTER for NULL.
RTSP_LINK_EXPORT HRESULT CreateRTSPClient(IMediaClient** out);

// Test controls of this stand-in, process-wide, read by each client when it starts. A replay file
// (NULL or "" for none) takes the place of every URL for clients of that stream: the file's first
// stream of the kind is sent at its own pace, over and over.
RTSP_LINK_EXPORT void RtspLinkSetReplay(const char* videoFile, const char* audioFile);
// While on, every client keeps its source but hands nothing on (a stream that stalls).
RTSP_LINK_EXPORT void RtspLinkSetStall(int on);
}
