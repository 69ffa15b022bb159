// The host's RTSP client library: the three client generations drivers call, and the factory every
// build of the library exports.
//
// One library per generation, named after the path the host passes to LoadRTSPClient (see
// rtsp_client/loader.h): rtsp_client.so answers IRTSPClient, rtsp_clientEx.so IRTSPClientEx and
// rtsp_clientEx2.so IRTSPClientEx2. Each exports only CreateRTSPClientFunc.
//
// The operations sit at fixed positions of the object's table; the comment before each gives its
// slot. Slot 0 is an explicit Destroy (there is no virtual destructor, whose two slots would move
// everything after it); positions no caller uses are filled with UnusedN operations that do
// nothing and return 0.
//
// Contract shared by all generations:
// - Open(ctx, cameraId, httpPort, url, user, password, transport) copies its texts, connects,
//   describes and sets the stream up before it returns, so the format and extra-data getters answer
//   right after it. Result 0 on success, otherwise minus a NETDEV_STATUS code (-91 login refused,
//   -96 not found, -92 other refusal, -82 connection or protocol failure, -80 client error such as
//   a malformed URL). The user name and password go into the URL percent-encoded; a URL that
//   already carries a login keeps it when `user` is empty. Transport 0 RTP over UDP, 1 RTP
//   interleaved in the RTSP connection, 2 RTSP tunnelled in HTTP (a URL without a port then
//   tunnels to `httpPort`); any other value lets the client try UDP and then TCP. `cameraId` only
//   names the stream in the log. Open does not decode: the format comes from the description
//   (parameter sets, MPEG-4 configuration); only what it leaves out (a JPEG picture size, a rate
//   no header declares) is read from the first pictures, which are not handed on.
// - Start(data, status) makes frames and status codes flow on the client's own thread, each
//   callback with Open's ctx first; frames the stream sent before Start are not handed on, and
//   after a picture not handed on (one sent before Start, or read in Open) the video goes on only
//   from the next key frame, which the pictures between may need. One
//   callback per picture: H.264 and H.265 as Annex B access units (all slices of the picture, the
//   parameter sets in front of every key picture), MPEG-4 Visual (the configuration in front of
//   every key picture), Motion JPEG (every frame a key frame), AAC (raw, its configuration as audio extra data), G.711
//   (A-law is converted to mu-law and reported as mu-law), G.726, 16-bit PCM as the stream carries
//   it. Frame kind 0 key frame, 1 other video frame, 3 audio; audio frames carry the video's rate and
//   size. When an extended data callback is set it receives every frame instead of the data
//   callback, with a time stamp in 100-ns units: the first frame after Start is stamped with the
//   time since the client first started, the others with their distance from it on the stream's
//   own clock (kept rising across reconnections). Buffers are valid only during the call.
// - A failed or lost stream reports one status code (80, 82, 92, 96, or 91 for a refused login)
//   and the client connects again by itself after a pause of 1 s, reporting each failure again;
//   after 91 it waits until the URL changes or Open is called. A client left after a failure
//   without a URL for its transport (an empty one given by SetURL or SetStreamURI) makes no
//   attempt: it reports that failure again after each pause, until it has a URL. A stream that
//   sends nothing for 4 s
//   is lost (82). An Open that finds no stream it may set up (say audio only, with audio off)
//   gives -80. A failed Open made
//   before Start is reported when Start runs. A URL changed through SetURL or SetStreamURI while the
//   stream is down is tried at once.
// - From inside its own callbacks a client may be opened again (Open), re-pointed (SetURL,
//   SetStreamURI), stopped or started; the stream then continues with the new connection when the
//   callback returns. Destroy must not be called from its own callbacks.
// - Stop ends the stream (TEARDOWN) and returns only when no callback runs any more; none follows.
//   Start after Stop connects again. Stop, Start, Open and Destroy may be called from any thread;
//   a caller must not hold, around Stop or Destroy, a lock its callbacks take.
#pragma once

#include "devbase/netdev_types.h"
#include "platform/unknown.h"

// Transport argument of Open and SetStreamURI.
enum RTSP_TRANSPORT : int {
  RTSP_TRANSPORT_UDP = 0,
  RTSP_TRANSPORT_TCP = 1,   // RTP interleaved in the RTSP connection
  RTSP_TRANSPORT_HTTP = 2,  // RTSP tunnelled in HTTP
};

// Generation 1 (the host's library path unchanged).
class IRTSPClient {
 public:
  /* 0 */ virtual void Destroy(int flags) = 0;  // stops and frees the client; callers pass 1
  /* 1 */ virtual int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
                           const char* password, int transport) = 0;
  /* 2 */ virtual int Unused2() { return 0; }
  // Replaces the URL for the transport of the last Open; 0, or -80 for a malformed URL.
  /* 3 */ virtual int SetURL(const char* url) = 0;
  /* 4 */ virtual void Stop() = 0;
  /* 5 */ virtual int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) = 0;
  /* 6 */ virtual int Unused6() { return 0; }
  /* 7 */ virtual int Unused7() { return 0; }
  // Before Open: whether the audio track is set up too.
  /* 8 */ virtual void SetupAudio(BOOL enable) = 0;
  /* 9 */ virtual int Unused9() { return 0; }
  /* 10 */ virtual int Unused10() { return 0; }
  /* 11 */ virtual int Unused11() { return 0; }
  /* 12 */ virtual int Unused12() { return 0; }
  // Video decoder configuration of the open stream (H.264/H.265 parameter sets in Annex B, the
  // MPEG-4 configuration header), NULL and 0 when there is none. The bytes stay valid until the
  // client is destroyed (it keeps the last eight different configurations).
  /* 13 */ virtual BYTE* GetVideoExtraData() = 0;
  /* 14 */ virtual int GetVideoExtraDataSize() = 0;
  /* 15 */ virtual int Unused15() { return 0; }
  /* 16 */ virtual int Unused16() { return 0; }
  // 1 when the video extra data is in Annex B form (start codes before each parameter set), else 0.
  /* 17 */ virtual BYTE GetVideoExtraFlag() = 0;

 protected:
  ~IRTSPClient() = default;
};

// Generation 2 (the host's path with "Ex.so" in place of its extension).
class IRTSPClientEx {
 public:
  /* 0 */ virtual void Destroy(int flags) = 0;
  /* 1 */ virtual int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
                           const char* password, int transport) = 0;
  /* 2 */ virtual int Unused2() { return 0; }
  /* 3 */ virtual int Unused3() { return 0; }
  /* 4 */ virtual void Stop() = 0;
  /* 5 */ virtual int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) = 0;
  // Any time after creation; NULL goes back to the data callback.
  /* 6 */ virtual void SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext) = 0;
  // Writes the video CODEC_TYPE into params->codec and the frame rate (above 0), width and height;
  // the caller passes its defaults (30, 640, 480) in. 0, or -1 (nothing written) when no video
  // stream is open.
  /* 7 */ virtual int GetVideoFormat(_tagVideoParams* params, int* fps, int* width, int* height) = 0;
  // Writes the audio CODEC_TYPE into params->codec, the channel count minus one, bits per sample
  // and sample rate; the caller passes 1, 8, 8000 in. 0; -1 when the open stream has no audio
  // (only the codec, 0, is written) or no stream is open (nothing is written).
  /* 8 */ virtual int GetAudioFormat(_tagAudioParams* params, int* channelValue, int* bits, int* rate) = 0;
  /* 9 */ virtual void SetupAudio(BOOL enable) = 0;
  /* 10 */ virtual int Unused10() { return 0; }
  /* 11 */ virtual int Unused11() { return 0; }
  /* 12 */ virtual int Unused12() { return 0; }
  /* 13 */ virtual int Unused13() { return 0; }
  /* 14 */ virtual BYTE* GetVideoExtraData() = 0;
  /* 15 */ virtual int GetVideoExtraDataSize() = 0;
  /* 16 */ virtual int Unused16() { return 0; }
  /* 17 */ virtual int Unused17() { return 0; }
  /* 18 */ virtual BYTE GetVideoExtraFlag() = 0;

 protected:
  ~IRTSPClientEx() = default;
};

// Generation 3 (the host's path with "Ex2.so" in place of its extension).
class IRTSPClientEx2 {
 public:
  /* 0 */ virtual void Destroy(int flags) = 0;
  // As IRTSPClient::Open; the last argument (0, or a profile token text) is not used.
  /* 1 */ virtual int Open(void* ctx, int cameraId, int httpPort, const char* url, const char* user,
                           const char* password, int transport, const char* profileToken) = 0;
  /* 2 */ virtual int Unused2() { return 0; }
  // The URL for one transport (0, 1 or 2) from now on; an empty URL means none. Reconnections use
  // the URL of the transport of the last Open (the UDP entry when Open was given a transport
  // outside 0 to 2). 0, or -80 for a malformed URL or transport.
  /* 3 */ virtual int SetStreamURI(const char* uri, int transport) = 0;
  /* 4 */ virtual void Stop() = 0;
  /* 5 */ virtual int Start(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) = 0;
  /* 6 */ virtual void SetExtDataCallback(PFN_EXT_DATA_CALLBACK ext) = 0;
  /* 7 */ virtual int GetVideoFormat(_tagVideoParams* params, int* fps, int* width, int* height) = 0;
  /* 8 */ virtual int GetAudioFormat(_tagAudioParams* params, int* channelValue, int* bits, int* rate) = 0;
  /* 9 */ virtual void SetupAudio(BOOL enable) = 0;
  /* 10 */ virtual int Unused10() { return 0; }
  /* 11 */ virtual int Unused11() { return 0; }
  /* 12 */ virtual int Unused12() { return 0; }
  /* 13 */ virtual int Unused13() { return 0; }
  /* 14 */ virtual BYTE* GetVideoExtraData() = 0;
  /* 15 */ virtual int GetVideoExtraDataSize() = 0;
  // Audio decoder configuration (the AAC AudioSpecificConfig), NULL and 0 when there is none;
  // valid as long as the video extra data.
  /* 16 */ virtual BYTE* GetAudioExtraData() = 0;
  /* 17 */ virtual int GetAudioExtraDataSize() = 0;
  /* 18 */ virtual int Unused18() { return 0; }
  /* 19 */ virtual int Unused19() { return 0; }
  /* 20 */ virtual int Unused20() { return 0; }
  /* 21 */ virtual int Unused21() { return 0; }
  /* 22 */ virtual BYTE GetVideoExtraFlag() = 0;

 protected:
  ~IRTSPClientEx2() = default;
};

// The factory every build exports: a new client of the library's generation (IRTSPClient*,
// IRTSPClientEx* or IRTSPClientEx2*), or NULL. The caller frees it with Destroy(1).
extern "C" NETDEV_EXPORT void* CreateRTSPClientFunc();
using PFN_CreateRTSPClientFunc = void* (*)();
