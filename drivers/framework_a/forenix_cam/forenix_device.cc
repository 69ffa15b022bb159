#include "forenix_device.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/callback_relay.h"
#include "devbase/callback_targets.h"
#include "devbase/connect_cut.h"
#include "ipcam_camera_ids.h"
#include "ipcam_host_status.h"
#include "ipcam_passed_calls.h"
#include "stream_format.h"

namespace {

// What every device of the library shares. The SDK's state is process-wide (one camera table, one
// frame and one status callback), so its use is counted over the devices that hold it.
struct Module {
  // The devices the SDK's callbacks may reach, each callback holding its device while it runs
  // (its stream-format query included): a callback for any other context (a camera's thread that
  // outlives its deletion) passes nothing on. No lock is held while a callback queries the camera
  // or calls the host, and a device's Disconnect waits for that device's callbacks only.
  netdev::CallbackTargets targets;
  // The SDK's users and its Init and Deinit: a lock of their own, which no callback takes, so a
  // Deinit that waits for the SDK's threads cannot wait for a thread that waits for it.
  std::mutex sdkLock;
  int sdkUsers = 0;
  // The SDK ids of the devices' cameras: two devices the host gave one camera id both stream.
  IpcamCameraIds cameraIds;
};

Module& TheModule() {
  static Module m;
  return m;
}

constexpr int kStatusSdkRefused = 86;

}  // namespace

CForenixDevice::CForenixDevice() : CGenericCamDevice(kBuild) {
  SetPictureSilenceLimit(kIpcamPictureSilenceMs);
  SetPictureSilenceStatus(kIpcamSilenceStatus);
  TheModule().targets.Add(this);
  netdev::AddSharedCallbackTarget(this, &IpcamTakePassedCall<&TakeSdkStatus, &TakeSdkFrame>);
}

CForenixDevice::~CForenixDevice() = default;

int CForenixDevice::StatusOfSdkCode(int code) { return IpcamHostStatus(code); }

bool CForenixDevice::IsPlausibleSdkFrameSize(int width, int height) {
  return width > 100 && width < 10000 && height > 100 && height < 10000;
}

HRESULT CForenixDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                                int streamNumber, CODEC_TYPE codec, char* model) {
  netdev::ConnectInFlight inFlight(*this);
  if (const char* at = model ? std::strstr(model, "Stream") : nullptr) {
    int n = 0;
    // A stream number below 1 would name SDK stream -1 and channel -1: the member keeps its value.
    if (std::sscanf(at, "Stream%d", &n) == 1 && n >= 1) m_nStreamNo1 = n;
  }
  const HRESULT hr =
      CGenericCamDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
  // The stream-format query of a Connect that a Disconnect cut fails silently; the Connect fails.
  return SUCCEEDED(hr) && inFlight.Cut() ? E_FAIL : hr;
}

HRESULT CForenixDevice::AfterConnect() {
  {
    Module& m = TheModule();
    std::lock_guard<std::mutex> g(m.sdkLock);
    if (!m_bSdkUser) {
      m_bSdkUser = true;
      if (m.sdkUsers++ == 0) DOEM_Cam_Init();
    }
  }
  m_dwStreamThreadType = 0;
  m_bStreamByThreads = 0;
  QueryStreamFormat();
  std::lock_guard<std::mutex> g(m_formatLock);
  std::memset(m_LastFormat, 0, sizeof m_LastFormat);
  return S_OK;
}

HRESULT CForenixDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // The host's callbacks first: a refusal reaches the host, and the first frames are not dropped.
  const HRESULT hr = CNetDevice::StartRecieve(data, status);
  {
    std::lock_guard<std::mutex> g(m_cameraLock);
    m_bStop = 0;
    if (m_hCamera) TheModule().cameraIds.Delete(&m_hCamera);
  }
  IPCAM_HANDLE camera = nullptr;
  Login login = LoginCopy();
  const int created =
      TheModule().cameraIds.Create(&camera, m_szIPAddr, m_nHttpPort, login.user.data(), login.password.data(),
                                   m_nCameraID, &CForenixDevice::OnSdkStatus, this);
  if (created != 0) {
    SentEvent(kStatusSdkRefused);
    return hr;
  }
  // The results of these are not used: the SDK reports a camera that does not stream by status.
  DOEM_Cam_SetIPCamStreamNum(camera, m_nStreamNo1 - 1, 0);
  DOEM_Cam_Connect(camera, &CForenixDevice::OnSdkFrame, this, 0);
  if (m_bUseAudio) DOEM_Cam_Connect(camera, &CForenixDevice::OnSdkFrame, this, 1);
  DOEM_Cam_SetAutoReconnect(camera, 1);
  DOEM_Cam_StartReceive(camera, 0);
  if (m_bUseAudio) DOEM_Cam_StartReceive(camera, 1);
  std::lock_guard<std::mutex> g(m_cameraLock);
  // A Disconnect while the camera was being made: it goes at once.
  if (m_bStop) {
    TheModule().cameraIds.Delete(&camera);
  } else {
    // Another host thread's StartRecieve made one meanwhile: this one streams and that one goes,
    // or it would stream on with nothing left to delete it.
    if (m_hCamera) TheModule().cameraIds.Delete(&m_hCamera);
    m_hCamera = camera;
  }
  return hr;
}

void CForenixDevice::Disconnect() {
  // A Connect on another thread whose query is cut must find itself cut, not go on.
  netdev::CutConnects(*this);
  // Stopped before the held format query is cut: the frame that waited for it must not go out.
  m_bStop = 1;
  AbortCgiRequests();
  AbortSoapRequests();
  CNetDevice::Disconnect();
  {
    std::lock_guard<std::mutex> g(m_cameraLock);
    m_bStop = 1;
    if (m_hCamera) TheModule().cameraIds.Delete(&m_hCamera);
  }
  // This device's callbacks on the SDK's other threads (their queries cut) have returned; one of
  // this thread's own goes on to its end. Another device's callback is not waited for: this may
  // run inside one.
  TheModule().targets.WaitUnused(this);
  netdev::WaitForCutConnects(*this);
  ResumeSoapRequests();
  CgiSockets()->Reset();
}

void CForenixDevice::RequestObjectStop() {
  m_bStop = 1;
  CGenericCamDevice::RequestObjectStop();
}

void CForenixDevice::StopObjectThreads() {
  {
    std::lock_guard<std::mutex> g(m_cameraLock);
    m_bStop = 1;
    if (m_hCamera) TheModule().cameraIds.Delete(&m_hCamera);
  }
  // The callbacks in flight (their queries cut; those another driver's functions pass on too) end
  // first; none starts after.
  netdev::RemoveSharedCallbackTarget(this);
  TheModule().targets.Remove(this);
  ReleaseSdk();
  CGenericCamDevice::StopObjectThreads();
}

void CForenixDevice::ReleaseSdk() {
  Module& m = TheModule();
  std::lock_guard<std::mutex> g(m.sdkLock);
  if (!m_bSdkUser) return;
  m_bSdkUser = false;
  // The last device of the process: no camera of the SDK is left, so its state may go.
  if (--m.sdkUsers == 0) DOEM_Cam_Deinit();
}

bool CForenixDevice::FormatIsNew(const uint32_t (&words)[12]) {
  std::lock_guard<std::mutex> g(m_formatLock);
  return std::memcmp(words, m_LastFormat, sizeof words) != 0;
}

void CForenixDevice::KeepFormat(const uint32_t (&words)[12]) {
  std::lock_guard<std::mutex> g(m_formatLock);
  std::memcpy(m_LastFormat, words, sizeof words);
}

int CForenixDevice::OnSdkFrame(void* context, int cameraIndex, _tagCamFrame* frame, _tagCamStreamBlock format) {
  if (!TakeSdkFrame(context, cameraIndex, frame, format))
    IpcamPassOn(context, {.kind = IpcamCall::Kind::kFrame, .cameraId = cameraIndex, .frame = frame, .block = &format});
  return 1;
}

bool CForenixDevice::TakeSdkFrame(void* context, int, _tagCamFrame* frame, const _tagCamStreamBlock& format) {
  netdev::CallbackTargets::Use use(TheModule().targets, context);
  if (!use) return false;
  auto* d = static_cast<CForenixDevice*>(context);
  // Through the RTSP session's relay: its mute ends the SDK's callbacks as well.
  d->m_rtsp.Relay().Pass([&] { d->OnSdkFrame(frame, format); });
  return true;
}

void CForenixDevice::OnSdkFrame(_tagCamFrame* frame, const _tagCamStreamBlock& format) {
  if (m_bStop || !frame) return;
  ULONG kind;
  switch (frame->kind) {
    case 2: kind = 0; break;
    case 3: kind = 1; break;
    case 4: kind = 2; break;
    case 5: kind = 3; break;
    default: return;  // no media for this driver
  }
  DOEM_Cam_GetMPEG4Frame(frame);
  uint32_t words[12];
  static_assert(sizeof words == sizeof format);
  std::memcpy(words, &format, sizeof words);
  const int width = static_cast<int>(words[2]), height = static_cast<int>(words[3]);
  if (IsPlausibleSdkFrameSize(width, height) && FormatIsNew(words)) {
    // A camera slow to answer holds up its own frames only. Disconnect and release cut the
    // request (the CGI exchanges' set) and wait for this callback.
    QueryStreamFormat();
    if (m_bStop || m_rtsp.Muted()) return;
    KeepFormat(words);
  }
  if (!frame->data || frame->length > kMaxFrameLength) return;
  const CODEC_TYPE codec = kind == 3 ? m_nAudioCodec.load() : m_nVideoCodec.load();
  const char* data = reinterpret_cast<char*>(frame->data);
  const long length = codec == CODEC_MJPEG ? IpcamJpegWithoutUnitEnd(data, frame->length) : frame->length;
  DeliverData(codec, kind, static_cast<LONG>(length), static_cast<int>(m_dFrameRate.load()), m_nFrameWidth,
              m_nFrameHeight, reinterpret_cast<char*>(frame->data));
}

int CForenixDevice::OnSdkStatus(void* context, IPCAM_HANDLE camera, int cameraIndex, int code) {
  if (!TakeSdkStatus(context, camera, cameraIndex, code))
    IpcamPassOn(context, {.kind = IpcamCall::Kind::kStatus, .camera = camera, .cameraId = cameraIndex, .status = code});
  return 1;
}

bool CForenixDevice::TakeSdkStatus(void* context, IPCAM_HANDLE, int, int code) {
  netdev::CallbackTargets::Use use(TheModule().targets, context);
  if (!use) return false;
  auto* d = static_cast<CForenixDevice*>(context);
  d->m_rtsp.Relay().Pass([&] {
    if (d->m_bStop) return;
    if (const int status = StatusOfSdkCode(code)) d->SentEvent(status);
  });
  return true;
}

void CForenixDevice::QueryStreamFormat() {
  std::lock_guard<std::mutex> one(m_csQuery);
  char request[64];
  std::snprintf(request, sizeof request, "GetMultimedia.cgi?CH=%d", m_nStreamNo1.load() - 1);
  std::string reply;
  // An unanswered request leaves the reply empty: the defaults below then hold.
  const Login login = LoginCopy();
  CgiRequest(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), request, &reply, 4096);
  const forenix::StreamFormat f = forenix::ParseStreamFormat(reply, m_nCameraID, m_bUseAudio != 0);
  if (f.hasSize) {
    m_nFrameWidth = f.width;
    m_nFrameHeight = f.height;
  }
  if (f.hasFps) m_dFrameRate = f.fps;
  if (f.hasMode) m_nVideoCodec = f.videoCodec;
  StoreVideoCodec(m_VideoParams, f.videoCodec);
  StoreVideoFrameInterval(m_VideoParams, forenix::FrameInterval(f.fps));
  StoreVideoSize(m_VideoParams, f.width, f.height);
  // The SDK's receive thread asks again at a new frame record while the host reads the records.
  StoreVideoExtraDataLen(m_VideoParams, 0);
  StoreAudioCodec(m_AudioParams, f.audioCodec);
  m_nAudioCodec = f.audioCodec;
  StoreAudioWave(m_AudioParams, forenix::AudioWaveFormat(f.audioCodec, f.bitsPerSample, f.channels));
  // The device keeps the newest window only; the one before it goes.
  if (!f.warning.empty()) m_pWarnWnd = std::make_unique<netdev::CMsgWindow>(f.warning.c_str());
}
