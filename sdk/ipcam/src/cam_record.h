// CCamRecord, the library's per-camera record, the frame records every stream layer produces, and
// the operation table through which the camera threads reach the stream protocols and command sets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "ipcam_sdk.h"
#include "platform/sync.h"
#include "platform/win_time.h"
#include "platform/win_types.h"
#include "ring_buffer.h"

struct CCamRecord;

// Frame kinds of the records the stream layers produce.
enum CamFrameKind : uint32_t {
  kFrameKey = 2,
  kFramePredicted = 3,
  kFrameBidirectional = 4,
  kFrameAudio = 5,
  kFrameVideoState = 6,
  kFrameStreamInfo = 7,
  kFrameAlarm = 9,
  kFrameTimeLine = 12,
  kFrameAudioInfo = 13,
  kFrameIoState = 14,
};

// Camera status values (Dorn_Cam_GetCamStatus).
enum CamStatus : int {
  kCamStreaming = 0,
  kCamConnectedNoFrames = 5,
  kCamNotAuthorised = -4,
  kCamNotConnected = -12,
  kCamStreamRefused = -13,
  kCamStatusBadReply = -14,
  kCamNoProtocol = -15,
  kCamStatusModelNotServed = -18,
  kCamStopped = -100,
};

// One frame: a single heap block of header, payload and 8 zero bytes (not counted in the length).
struct CamFrameRecord {
  uint32_t size;  // payload length + 16
  uint32_t kind;
  uint32_t timeLow;
  uint32_t timeHigh;
  uint8_t data[];

  uint32_t Length() const { return size - 16; }
};
static_assert(sizeof(CamFrameRecord) == 16);

// nullptr when length exceeds the frame cap or memory runs out; data may be null (zero payload).
CamFrameRecord* AllocFrameRecord(uint32_t kind, uint32_t length, uint32_t timeLow, uint32_t timeHigh,
                                 const void* data);
// The time from st (0 when st is null or not a valid time).
CamFrameRecord* AllocFrameRecordAt(uint32_t kind, uint32_t length, const SYSTEMTIME* st, const void* data);
CamFrameRecord* CloneFrameRecord(const CamFrameRecord* record);
void FreeFrameRecord(CamFrameRecord* record);

// The camera's command set for its CGI family; made once per camera by the protocol choice.
class CCgiCommandSet {
 public:
  virtual ~CCgiCommandSet() = default;
  // Runs the command record (its first int is the command id) for camera.
  virtual int Execute(CCamRecord* camera, int* record) = 0;
};

using CamOpenFn = int (*)(CCamRecord* camera, int which);  // which: 0 video, 1 audio
using CamReadFn = int (*)(CCamRecord* camera);
using CamTalkOpenFn = int (*)(CCamRecord* camera, bool on);
using CamTalkSendFn = int (*)(CCamRecord* camera, const char* data, int length);
// Where every frame record of camera goes; owns the record from the call on.
using CamFrameSinkFn = void (*)(CCamRecord* camera, CamFrameRecord* record);
// Sees each video unit (MPEG-4 or JPEG) an RTSP camera delivers, before delivery.
using CamFrameHookFn = void (*)(CCamRecord* camera, const CamFrameRecord* record);

// Sequence state of one RTP channel (interleaved channel number, or 0 video / 2 audio over UDP).
// Atomic fields: the video thread clears every channel before an open while the audio thread may
// still check its own.
struct RtpChannelState {
  std::atomic<bool> seen{false};
  std::atomic<uint32_t> ssrc{0};
  std::atomic<uint16_t> nextSeq{0};
};

struct CamStreamOps {
  CamOpenFn open = nullptr;
  CamReadFn readVideo = nullptr;
  CamReadFn readAudio = nullptr;
};

// The protocol layers the camera threads call. A null entry is a step that is not served: a null
// resolver or preparation succeeds, a null probe is skipped, a null user query leaves a refused
// stream as refused, a null stream open means no protocol for that camera type.
struct CamProtocolOps {
  int (*resolveAddress)(CCamRecord*) = nullptr;  // before every open: 0 reachable, else a code
  int (*probeFamilyB)(CCamRecord*) = nullptr;    // type 0: sets m_nCameraType on success (>= 0)
  int (*probeFamilyA)(CCamRecord*) = nullptr;
  int (*prepareCamera)(CCamRecord*, int type, int phase) = nullptr;
  int (*userQuery)(CCamRecord*) = nullptr;  // -15 turns a refused stream into "not authorised"
  CamStreamOps httpStream;                  // types 1 and 4
  CamStreamOps dataStream;                  // type 2
  CamStreamOps rtspStream;                  // type 5
  CCgiCommandSet* (*makeCommandSetA)() = nullptr;  // type 2
  CCgiCommandSet* (*makeCommandSetB)() = nullptr;  // types 1, 4 and 5
  void (*clearFrameHooks)(CCamRecord*) = nullptr;
  void (*clearRtpChannels)(CCamRecord*) = nullptr;  // before each open and at teardown
  void (*closeStreams)(CCamRecord*) = nullptr;      // teardown, after both threads ended
  void (*resetEventStates)(CCamRecord*) = nullptr;  // when the video thread ends
};

// The library's own protocol layers (HTTP record streams, data stream, RTSP, the two CGI families).
const CamProtocolOps& BuiltInCamProtocolOps();
// The table in use; SetCamProtocolOps(nullptr) puts the built-in one back. Set while no camera
// thread runs.
const CamProtocolOps& CurrentCamProtocolOps();
void SetCamProtocolOps(const CamProtocolOps* ops);

struct CCamRecord {
  CCamRecord(const char* address, int port, const char* user, const char* password, int cameraId);
  CCamRecord(const CCamRecord&) = delete;
  CCamRecord& operator=(const CCamRecord&) = delete;

  uint8_t ModelCode() const { return static_cast<uint8_t>(m_nCameraTypeCode.load()); }
  uint8_t Capabilities() const { return static_cast<uint8_t>(m_nCameraTypeCode.load() >> 8); }
  // True (and m_nState -100) once the camera is being stopped.
  bool StopCheck() {
    if (m_bVideoRun) return false;
    m_nState = kCamStopped;
    return true;
  }

  // Guards the texts below against exports that read them on the caller's threads.
  std::mutex m_lock;
  // Connection.
  char m_szAddress[128] = {};
  char m_szHostIp[128] = {};
  char m_szUser[128] = {};
  char m_szPassword[128] = {};
  char m_szAuth[56] = {};
  int m_nHttpPort = 0;
  int m_nVideoPort = 0, m_nAudioPort = 0, m_nTalkPort = 0;
  int m_nRtspPort = 554;
  char m_szStreamPath[16][64] = {};
  std::atomic<int> m_nCameraType{0};
  std::atomic<bool> m_bFirstFrame{true};
  std::atomic<CamOpenFn> m_pfnOpenStream{nullptr};
  std::atomic<CamReadFn> m_pfnReadVideo{nullptr};
  std::atomic<CamReadFn> m_pfnReadAudio{nullptr};
  std::atomic<CamTalkOpenFn> m_pfnOpenTalk{nullptr};
  std::atomic<CamTalkSendFn> m_pfnSendTalk{nullptr};
  SOCKET m_sockVideo = INVALID_SOCKET, m_sockAudio = INVALID_SOCKET, m_sockRtsp = INVALID_SOCKET;
  SOCKET m_sockVideoRtcp = INVALID_SOCKET, m_sockAudioRtcp = INVALID_SOCKET;
  std::atomic<bool> m_bAuthOnData{false};
  SOCKET m_sockCommand = INVALID_SOCKET, m_sockTalk = INVALID_SOCKET;
  // m_sockTalk: set, closed and written only under it (the export's thread opens and closes the
  // talk connection while a sender writes to it). A new connection is made and logged in without
  // it, so a talk port that does not answer holds up no sender and no close.
  std::mutex m_talkLock;
  // Under m_talkLock: the cut flag of an open under way, which a later open or close sets.
  std::atomic<bool>* m_pTalkOpening = nullptr;
  // Set by a close while it waits for m_talkLock: a send to a camera that takes nothing more ends
  // within a wait round instead of its send time-out.
  std::atomic<bool> m_bTalkClosing{false};

  // RTSP client (video thread; the audio thread only reads its own channel and socket).
  uint16_t m_wCSeq = 0;
  char m_szRtspSession[32] = {};
  char m_szVideoControl[64] = {};
  char m_szAudioControl[64] = {};
  RtpChannelState m_RtpChannels[256];
  uint32_t m_tickLastRtcpVideo = 0, m_tickLastRtcpAudio = 0;
  bool m_bRtcpVideoSent = false, m_bRtcpAudioSent = false;
  std::vector<uint8_t> m_RtpAssembly;  // video payload being assembled into units
  uint8_t m_byMpeg4Config[128] = {};
  int m_nMpeg4ConfigLen = 0;
  std::atomic<CamFrameHookFn> m_pfnOnVideoFrame{nullptr};
  std::atomic<CamFrameHookFn> m_pfnOnJpegFrame{nullptr};

  // Stream reader state.
  _tagCamStreamInfo m_StreamInfo{0, 4, 0, 0, 0.0, -1, 1, 48000, 16, 20500};
  std::atomic<bool> m_bInfoDirty{true};
  std::atomic<bool> m_bWaitKeyFrame{false};
  std::atomic<bool> m_bVideoResync{true};
  std::atomic<bool> m_bAudioResync{true};
  std::atomic<bool> m_bStreamPaused{false};
  std::mutex m_infoLock;  // m_StreamInfo between the video and audio readers
  uint8_t m_byVideoState = 0;
  uint32_t m_tickVideoState = 0;  // when the state was last nonzero
  uint8_t m_byAlarmBits = 0;
  std::atomic<uint64_t> m_ftLastFrame{0};
  std::atomic<bool> m_bVideoIdle{false};
  int m_nVideoIdleCount = 0;
  std::atomic<int> m_nTimeZone{0};  // minutes, from the video stream
  std::atomic<int> m_nMaxClients{0}, m_nTalkChannels{0}, m_nTalkBusy{0};
  std::atomic<bool> m_bTalkAvailable{false};
  bool m_bAudioInfoSent = false;
  uint8_t m_byDataStatus[6] = {9, 9, 9, 9, 9, 9};
  uint32_t m_tickDataStatus = 0;
  std::atomic<int> m_nJpegReadSize{512};
  std::atomic<int> m_nVideoStream{0};
  std::atomic<int> m_nAudioStream{0};
  char m_szStreamOptions[256] = {};  // under m_lock
  CRingBuffer m_StreamBuffer;

  // Manager.
  std::mutex m_cgiLock;  // m_pCgi and every Execute on it
  CCgiCommandSet* m_pCgi = nullptr;
  double m_dFirmwareVersion = 0;
  std::atomic<CamFrameSinkFn> m_pfnFrameSink{nullptr};
  std::atomic<void*> m_pFrameContext{nullptr};
  // The caller's frame callback for this camera (its latest Dorn_Cam_Connect's): each camera calls
  // its own caller, so no caller's function is called for another's camera.
  std::atomic<PFN_CAM_FRAME_CALLBACK> m_pfnCallerFrame{nullptr};
  // Set once the caller deleted the camera; read and written under the lock of the caller-call
  // table (library_state.h).
  bool m_bCallerGone = false;
  const int m_nCameraId;
  std::atomic<int> m_nPtzProtocol{0};
  std::atomic<int> m_nDvrValue{0};
  std::thread m_hVideoThread, m_hAudioThread;
  std::atomic<bool> m_bVideoRun{false}, m_bAudioRun{false};
  std::atomic<bool> m_bVideoStarted{false}, m_bAudioStarted{false};
  std::atomic<bool> m_bVideoPaused{false}, m_bAudioPaused{false};
  platform::Event m_hVideoResume{false, false};
  platform::Event m_hAudioResume{false, false};
  std::atomic<bool> m_bLinkDown{true};
  std::atomic<int> m_nState{kCamNotConnected};
  std::atomic<bool> m_bRtpOverUdp{false};
  std::atomic<int> m_nClientRtpPort{0};
  std::atomic<int> m_nCameraTypeCode{0};
  std::atomic<int> m_nInputCount{0}, m_nOutputCount{0};
  std::atomic<bool> m_bAutoReconnect{true};
  std::atomic<int> m_nStreamOptionFlags{0};

  // The audio sockets between the two threads. The video thread's reconnect closes and re-creates
  // them; before it does, it asks for them (which also ends the audio thread's socket waits) and
  // waits until the audio thread is outside any use of them, and the audio thread waits for the
  // hand-back before it touches them again, so it never reads a descriptor closed under it.
  struct AudioSocketGate {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<bool> wanted{false};  // the video thread holds or asks for the sockets
    bool inUse = false;               // the audio thread is inside a read, open or close
    uint32_t handBacks = 0;           // sockets replaced so far: the audio path reopens after each
  } m_audioGate;

  // Teardown: set once; ends every socket wait and pause of the camera's threads.
  std::atomic<bool> m_bTearDown{false};
  platform::Event m_hStop{true, false};
  // Exports working on the record right now; the teardown frees it only at 0.
  std::atomic<int> m_nUsers{0};
};
