#include "dorn_cam_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/audio_format.h"
#include "common/callback_relay.h"
#include "common/driver_ini.h"
#include "common/sock_helper.h"
#include "devbase/callback_targets.h"
#include "dorn_seeker/dorn_seeker.h"
#include "ipcam_camera_ids.h"
#include "ipcam_host_status.h"
#include "ipcam_passed_calls.h"
#include "platform/ini_file.h"
#include "platform/module.h"

namespace {

const int kModuleAnchor = 0;

// What every device of the library shares. The SDK's state is process-wide (one camera table, one
// frame and one status callback), so its use is counted over the devices that hold it.
struct Module {
  // The devices the SDK's callbacks may reach, each callback holding its device while it runs: a
  // callback for any other context (a camera's thread that outlives its deletion) passes nothing
  // on. No lock is held while a callback calls the host, so one camera's slow host callback holds
  // up no other camera and no other device's Disconnect.
  netdev::CallbackTargets targets;
  // The SDK's users and its Init and Deinit: a lock of their own, which no callback takes, so a
  // Deinit that waits for the SDK's threads cannot wait for a thread that waits for it.
  std::mutex sdkLock;
  int sdkUsers = 0;
  // One search at a time: the seeker library keeps one search's results.
  std::mutex searchLock;
  // The SDK ids of the devices' cameras: two devices the host gave one camera id both stream.
  IpcamCameraIds cameraIds;
};

Module& TheModule() {
  static Module m;
  return m;
}

// The factory login and the model labels live in the shipped dorn_cam.ini beside the library.
const netdev::DefaultLogin& FactoryLogin() {
  static const netdev::DefaultLogin login = netdev::LoadDefaultLogin();
  return login;
}

std::string ModelLabel(int code) {
  std::string label =
      platform::IniFile::ReadString(netdev::DriverIniPath(), "ModelLabels", std::to_string(code), "");
  return label.empty() ? "Unknown model" : label;
}

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Older than a second, or never made.
bool Stale(const std::optional<int64_t>& last) { return !last || SteadySeconds() - *last > 1; }

// The block's frame rate, 30 for 0 and for a value no camera sends (negative, not a number, above
// a thousand frames a second).
double FrameRateOf(const _tagCamStreamBlock& block) {
  const double fps = block.info.frameRate;
  return std::isfinite(fps) && fps > 0 && fps <= 1000 ? fps : 30.0;
}

constexpr int kModelRangeUnknown = -1;

struct Range {
  LONG min, max, def;
};
// The image ranges by model code; a range of min > max refuses the property.
struct ModelRanges {
  int code;
  Range props[4];
};
constexpr Range kRefused{1, 0, 0};
constexpr ModelRanges kRanges[] = {
    {60, {{0, 10, 5}, {0, 10, 5}, {0, 10, 5}, {0, 10, 5}}},
    {68, {{1, 9, 5}, {1, 9, 3}, kRefused, kRefused}},
    {71, {{1, 9, 5}, {1, 9, 5}, kRefused, {1, 9, 5}}},
    {81, {{0, 32, 16}, {0, 32, 16}, {0, 32, 16}, {0, 32, 16}}},
    {171, {{1, 9, 5}, {1, 9, 5}, kRefused, kRefused}},
    {kModelRangeUnknown, {{1, 32, 16}, {1, 32, 16}, {1, 32, 16}, {1, 32, 16}}},
};

constexpr const char* kAdjustNames[] = {"Contrast", "Brightness", "Saturation", "Hue"};

}  // namespace

CDornCamDevice::CDornCamDevice()
    : CDriverDevice("DORN", FactoryLogin().user.c_str(), FactoryLogin().password.c_str(), 0),
      m_seekerLibrary(platform::DirName(platform::ModulePathOf(&kModuleAnchor)) + "dorn_seeker.so") {
  SetPictureSilenceLimit(kIpcamPictureSilenceMs);
  SetPictureSilenceStatus(kIpcamSilenceStatus);
  Module& m = TheModule();
  {
    std::lock_guard<std::mutex> g(m.sdkLock);
    m_bSdkUser = true;
    if (m.sdkUsers++ == 0) DOEM_Cam_Init();
  }
  m.targets.Add(this);
  netdev::AddSharedCallbackTarget(this, &IpcamTakePassedCall<&TakeSdkStatus, &TakeSdkFrame>);
}

CDornCamDevice::~CDornCamDevice() = default;

HRESULT CDornCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  return CDriverDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- object lifetime ----

void CDornCamDevice::RequestObjectStop() {
  ++m_nStops;
  m_callbackRelay.Mute();
  CNetDevice::RequestObjectStop();
}

void CDornCamDevice::StopObjectThreads() {
  m_callbackRelay.Mute();
  // The callbacks in flight on the SDK's threads end first (those another driver's functions pass
  // on too); none starts after.
  netdev::RemoveSharedCallbackTarget(this);
  TheModule().targets.Remove(this);
  {
    std::lock_guard<std::mutex> g(m_cameraLock);
    if (m_hCamera) {
      TalkBackOffLocked();
      TheModule().cameraIds.Delete(&m_hCamera);
    }
  }
  ReleaseSdk();
  CDriverDevice::StopObjectThreads();
}

void CDornCamDevice::ReleaseSdk() {
  Module& m = TheModule();
  std::lock_guard<std::mutex> g(m.sdkLock);
  if (!m_bSdkUser) return;
  m_bSdkUser = false;
  // The last device of the process: its cameras are deleted, so the SDK may go. Its Deinit
  // deletes what is left; a clean-up of every camera here would take other drivers' cameras of
  // the same SDK with it.
  if (--m.sdkUsers == 0) DOEM_Cam_Deinit();
}

bool CDornCamDevice::OnObjectThread() const {
  return m_callbackRelay.OnCallbackThread() || CNetDevice::OnObjectThread();
}

// ---- exchanges ----

bool CDornCamDevice::Exchange(const Target& to, const std::string& request, unsigned size, int timeoutMs,
                              std::string* reply, int* status) {
  CSockHelper http(ExchangeSockets());
  std::string host = to.address;
  if (host.empty() || !http.Connect(host.data(), to.port, to.user.c_str(), to.password.c_str())) return false;
  if (!http.SendHttpRequest(request.c_str(), 1)) return false;
  std::vector<char> buffer(size + 1, '\0');
  unsigned received = 0;
  int code = 0;
  http.GetHttpResponse(&received, &code, buffer.data(), size, timeoutMs);
  reply->assign(buffer.data(), std::strlen(buffer.data()));
  *status = code;
  return true;
}

CDornCamDevice::Target CDornCamDevice::Control() {
  {
    std::lock_guard<std::mutex> g(m_ioLock);
    if (m_hasControl) return m_control;
  }
  return Target{m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword};
}

// ---- search and identification ----

HRESULT CDornCamDevice::SearchIPCam(int option, int* count) {
  Module& m = TheModule();
  std::lock_guard<std::mutex> g(m.searchLock);
  if (!count) return E_POINTER;
  ClearSearchedDevInfo();
  *count = 0;
  platform::DynLib lib;
  if (m_seekerLibrary.empty() || m_seekerLibrary.front() != '/' || !lib.Open(m_seekerLibrary)) return E_FAIL;
  auto init = lib.Function<decltype(&DOEM_Seeker_Init)>("DOEM_Seeker_Init");
  auto search = lib.Function<decltype(&DOEM_Seeker_Search)>("DOEM_Seeker_Search");
  auto counts = lib.Function<decltype(&DOEM_Seeker_GetCounts)>("DOEM_Seeker_GetCounts");
  auto port = lib.Function<decltype(&DOEM_Seeker_GetPort)>("DOEM_Seeker_GetPort");
  auto address = lib.Function<decltype(&DOEM_Seeker_GetIPString)>("DOEM_Seeker_GetIPString");
  auto deinit = lib.Function<decltype(&DOEM_Seeker_Deinit)>("DOEM_Seeker_Deinit");
  if (!init || !search || !counts || !port || !address || !deinit) return E_FAIL;
  init();
  if (search(option) == 0) {
    deinit();
    return E_FAIL;
  }
  const int n = counts();
  for (int i = 0; i < n; ++i) {
    const int httpPort = port(i);
    char ip[kDornSeekerAddressBytes + 1] = {};
    address(i, ip);
    ip[kDornSeekerAddressBytes] = '\0';
    char model[64] = {};
    char empty[1] = "";
    CheckIPCamModel(ip, httpPort, empty, empty, model);
    AddSearcheDevInfo(model, ip, httpPort);
  }
  *count = GetSearchedDevCounts();
  deinit();
  return S_OK;
}

HRESULT CDornCamDevice::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  if (!ip) return E_POINTER;
  const Target to{ip, port, user ? user : "", password ? password : ""};
  std::string reply;
  int status = 0;
  const unsigned stops = m_nStops;
  if (!Exchange(to, "GET /GetCameraMode.cgi HTTP/1.1", 512, 5000, &reply, &status)) return E_FAIL;
  // A Disconnect cut the first request: the second would wait its whole limit on the camera.
  if (m_nStops != stops) return E_FAIL;
  if (status != 200 || reply.find("Asoni_") == std::string::npos) {
    if (!Exchange(to, "GET /GetCameraType.cgi HTTP/1.1", 512, 5000, &reply, &status)) return E_FAIL;
  }
  if (status != 200) return E_FAIL;
  int code = m_nModelCode;
  const std::optional<dorn::ModelIdentity> id = dorn::IdentifyModel(reply, reply, ModelLabel, &code);
  if (!id) return E_FAIL;
  m_nModelCode = code;
  if (model) std::snprintf(model, 64, "%s", id->Text().c_str());
  return S_OK;
}

HRESULT CDornCamDevice::GetSupportedIPCamModel(int index, char* text) {
  const HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, text);
  if (hr < 0 || !text) return hr;
  // The base wrote at most its 64-byte entry; the brand swap keeps the same bound.
  std::snprintf(text, 64, "%s", dorn::SupportedModelText(text).c_str());
  return hr;
}

// ---- connection and streams ----

HRESULT CDornCamDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                                int streamNumber, CODEC_TYPE codec, char* model) {
  if (const char* at = model ? std::strstr(model, "streaming") : nullptr) {
    // A stream number below 1 would name SDK stream -1 and channel -1: the member keeps its value.
    if (std::optional<int> n = dorn::IntAfter(at, "streaming"); n && *n >= 1) m_nStreamNo = *n;
  }
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

HRESULT CDornCamDevice::AfterConnect() {
  m_dwStreamThreadType = 0;
  m_bStreamByThreads = 0;
  std::lock_guard<std::mutex> g(m_cameraLock);
  m_sdkAddress = m_szIPAddr;
  m_nSdkPort = m_nHttpPort;
  m_sdkUser = m_szUser;
  m_sdkPassword = m_szPassword;
  m_nSdkCameraId = m_nCameraID;
  return S_OK;
}

HRESULT CDornCamDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 1, 1);
}

HRESULT CDornCamDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  CODEC_TYPE codec = CODEC_MPEG4;
  int width = 320, height = 240;
  GetDefaultVideoProps(&codec, &width, &height);
  REFERENCE_TIME interval = netdev_detail::LoadRelaxed(video->vih.AvgTimePerFrame);
  dorn::MultimediaReply format;
  char request[64];
  std::snprintf(request, sizeof request, "GET /GetMultimedia.cgi?CH=%d HTTP/1.1", m_nStreamNo.load() - 1);
  std::string reply;
  int status = 0;
  const Target to{m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword};
  if (Exchange(to, request, 1024, 5000, &reply, &status) && status == 200) {
    format = dorn::ParseMultimedia(reply);
    if (format.width && format.height) {
      width = *format.width;
      height = *format.height;
    }
    if (format.fps) interval = dorn::FrameIntervalOf(*format.fps);
    if (format.codec) codec = *format.codec;
  }
  StoreVideoCodec(*video, codec);
  StoreVideoSize(*video, width, height);
  netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, interval);
  const WORD block = static_cast<WORD>(format.channels * format.bitsPerSample / 8);
  netdev::SetAudioFormat(audio, CODEC_AUDIO_MAKER_1200,
                         {.wFormatTag = 2,
                          .nChannels = static_cast<WORD>(format.channels),
                          .nSamplesPerSec = static_cast<DWORD>(format.sampleRate),
                          .nAvgBytesPerSec = static_cast<DWORD>(format.sampleRate) * block,
                          .nBlockAlign = block,
                          .wBitsPerSample = static_cast<WORD>(format.bitsPerSample),
                          .cbSize = 0});
  return S_OK;
}

HRESULT CDornCamDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // The host's callbacks first: a refusal reaches the host (its threads stay off: mask 0).
  const HRESULT hr = CNetDevice::StartRecieve(data, status);
  int refusal = 0;
  {
    std::lock_guard<std::mutex> g(m_cameraLock);
    if (m_callbackRelay.Muted()) return hr;
    if (m_hCamera) {
      TalkBackOffLocked();
      TheModule().cameraIds.Delete(&m_hCamera);
    }
    m_bDisconnected = false;
    IPCAM_HANDLE camera = nullptr;
    const int created = TheModule().cameraIds.Create(&camera, m_sdkAddress.data(), m_nSdkPort, m_sdkUser.data(),
                                                     m_sdkPassword.data(), m_nSdkCameraId,
                                                     &CDornCamDevice::OnSdkStatus, this);
    if (created == 0 && camera) {
      m_hCamera = camera;
      StartSdkCameraLocked();
    } else if (created == kCamErrorPort) {
      refusal = NETDEV_STATUS_CREATE_FAILED;
    } else if (created == kCamErrorTooMany) {
      refusal = NETDEV_STATUS_LIMIT_REACHED;
    }
  }
  // Outside the lock: the host may release the object from inside its callback.
  if (refusal) SentEvent(refusal);
  return hr;
}

void CDornCamDevice::StartSdkCameraLocked() {
  IPCAM_HANDLE camera = m_hCamera;
  // The results are not used: the SDK reports a camera that does not stream by its status.
  const bool audio = m_bUseAudio != 0;
  DOEM_Cam_SetIPCamStreamNum(camera, m_nStreamNo - 1, 0);
  DOEM_Cam_Connect(camera, &CDornCamDevice::OnSdkFrame, this, 0);
  if (audio) DOEM_Cam_Connect(camera, &CDornCamDevice::OnSdkFrame, this, 1);
  DOEM_Cam_SetAutoReconnect(camera, 1);
  DOEM_Cam_StartReceive(camera, 0);
  if (audio) DOEM_Cam_StartReceive(camera, 1);
}

void CDornCamDevice::Disconnect() {
  ++m_nStops;
  CNetDevice::Disconnect();
  // A callback of this device from now on passes nothing on; one in flight on another thread has
  // returned before the SDK is told (one of this thread's own goes on to its end).
  m_bDisconnected = true;
  TheModule().targets.WaitUnused(this);
  std::lock_guard<std::mutex> g(m_cameraLock);
  if (!m_hCamera) return;
  TalkBackOffLocked();
  DOEM_Cam_PauseReceive(m_hCamera, 0);
  if (m_bUseAudio) DOEM_Cam_PauseReceive(m_hCamera, 1);
}

HRESULT CDornCamDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 2;
  return S_OK;
}

int CDornCamDevice::OnSdkFrame(void* context, int cameraId, _tagCamFrame* frame, _tagCamStreamBlock block) {
  if (!TakeSdkFrame(context, cameraId, frame, block))
    IpcamPassOn(context, {.kind = IpcamCall::Kind::kFrame, .cameraId = cameraId, .frame = frame, .block = &block});
  return 1;
}

bool CDornCamDevice::TakeSdkFrame(void* context, int cameraId, _tagCamFrame* frame, const _tagCamStreamBlock& block) {
  netdev::CallbackTargets::Use use(TheModule().targets, context);
  if (!use) return false;
  auto* d = static_cast<CDornCamDevice*>(context);
  d->m_callbackRelay.Pass([&] {
    if (d->m_bDisconnected || !frame || !frame->data || frame->length > kMaxFrameLength) return;
    d->OnFrame(cameraId, frame, block);
  });
  return true;
}

void CDornCamDevice::OnFrame(int cameraId, _tagCamFrame* frame, const _tagCamStreamBlock& block) {
  DOEM_Cam_GetMPEG4Frame(frame);
  const double fps = FrameRateOf(block);
  const int64_t width = std::llabs(static_cast<int64_t>(block.info.width));
  const int64_t height = std::llabs(static_cast<int64_t>(block.info.height));
  const bool sized = IsPictureSize(width, height);
  switch (frame->kind) {
    case 5: {
      StoreAudioCodec(m_AudioParams, CODEC_AUDIO_MAKER_1200);
      // A frame of its own: a deleted camera's thread may still deliver beside the new camera's.
      std::vector<uint8_t> audioFrame;
      dorn::BuildAudioFrame(cameraId, block, *frame, &audioFrame);
      DeliverData(CODEC_AUDIO_MAKER_1200, FRAME_AUDIO, static_cast<LONG>(audioFrame.size()), static_cast<int>(fps),
                  sized ? static_cast<int>(width) : 0, sized ? static_cast<int>(height) : 0,
                  reinterpret_cast<char*>(audioFrame.data()));
      return;
    }
    case 2:
    case 3:
    case 4: {
      const ULONG type = frame->kind - 2;
      const dorn::VideoKind kind = dorn::VideoKindOf(block.info.videoCodec);
      StoreVideoCodec(m_VideoParams, kind.codec);
      // A block without a plausible size (none before the camera's first) keeps the record's.
      if (sized) {
        StoreVideoSize(m_VideoParams, block.info.width, block.info.height);
        StoreVideoBitmap(m_VideoParams, kind.fourcc,
                         BitmapImageSize(static_cast<int32_t>(width), static_cast<int32_t>(height)));
      }
      netdev_detail::StoreRelaxed(m_VideoParams.vih.AvgTimePerFrame, static_cast<REFERENCE_TIME>(1e7 / fps));
      const _tagVideoParams record = CopyVideoParams(m_VideoParams);
      const LONG signedWidth = record.vih.bmiHeader.biWidth, signedHeight = record.vih.bmiHeader.biHeight;
      const char* data = reinterpret_cast<char*>(frame->data);
      const long length = kind.codec == CODEC_MJPEG ? IpcamJpegWithoutUnitEnd(data, frame->length) : frame->length;
      DeliverData(kind.codec, type, static_cast<LONG>(length), static_cast<int>(fps), std::abs(signedWidth),
                  std::abs(signedHeight), reinterpret_cast<char*>(frame->data));
      // The delivery records the size it passed on; the bitmap header keeps the camera's mirrored
      // (negative) sides.
      StoreVideoSize(m_VideoParams, signedWidth, signedHeight);
      return;
    }
    case 9: {
      if (frame->length < 1) return;
      const std::optional<dorn::InputStates> inputs = dorn::InputsOfAlarmByte(frame->data[0]);
      if (!inputs) return;
      int input1;
      {
        std::lock_guard<std::mutex> io(m_ioLock);
        m_nInput1 = inputs->input1;
        m_nInput2 = inputs->input2;
        input1 = m_nInput1;
      }
      platform::IniFile::WriteString(LatestSettingsPath(), ChannelSection().c_str(), "DigitalInput0",
                                     std::to_string(input1).c_str());
      return;
    }
    default:
      return;
  }
}

int CDornCamDevice::OnSdkStatus(void* context, IPCAM_HANDLE camera, int cameraId, int status) {
  if (!TakeSdkStatus(context, camera, cameraId, status))
    IpcamPassOn(context, {.kind = IpcamCall::Kind::kStatus, .camera = camera, .cameraId = cameraId, .status = status});
  return 1;
}

bool CDornCamDevice::TakeSdkStatus(void* context, IPCAM_HANDLE, int, int status) {
  netdev::CallbackTargets::Use use(TheModule().targets, context);
  if (!use) return false;
  auto* d = static_cast<CDornCamDevice*>(context);
  d->m_callbackRelay.Pass([&] {
    if (status == 0 || d->m_bDisconnected) return;
    {
      std::lock_guard<std::mutex> g(d->m_cameraLock);
      d->TalkBackOffLocked();
    }
    d->SentEvent(IpcamHostStatus(status));
  });
  return true;
}

// ---- talk-back ----

void CDornCamDevice::TalkBackOffLocked() {
  if (!m_hCamera || !(m_bTalkBack || m_bTalkOpening)) return;
  // A switch on under way loses its turn; the SDK's off ends its connection attempt.
  ++m_nTalkTurn;
  if (DOEM_Cam_Set2WayAudio(m_hCamera, false) == 0) m_bTalkBack = false;
}

HRESULT CDornCamDevice::EnableAudioOut(BOOL on) {
  if (!on) {
    std::lock_guard<std::mutex> g(m_cameraLock);
    if (!m_hCamera) return E_FAIL;
    ++m_nTalkTurn;
    const int r = DOEM_Cam_Set2WayAudio(m_hCamera, false);
    if (r == 0) m_bTalkBack = false;
    return r == 0 ? S_OK : E_FAIL;
  }
  // The SDK connects to the camera's talk port on this thread, for as long as its time-out when
  // the port does not answer: without m_cameraLock, so that Disconnect, the statuses and a switch
  // off go on meanwhile (the off ending the attempt). One switch on of the device at a time.
  std::lock_guard<std::mutex> one(m_talkOnLock);
  IPCAM_HANDLE camera = nullptr;
  unsigned turn = 0;
  {
    std::lock_guard<std::mutex> g(m_cameraLock);
    if (!m_hCamera) return E_FAIL;
    camera = m_hCamera;
    turn = ++m_nTalkTurn;
    m_bTalkOpening = true;
  }
  const int r = DOEM_Cam_Set2WayAudio(camera, true);
  std::lock_guard<std::mutex> g(m_cameraLock);
  m_bTalkOpening = false;
  if (turn == m_nTalkTurn && camera == m_hCamera) {
    if (r == 0) m_bTalkBack = true;
    return r == 0 ? S_OK : E_FAIL;
  }
  // An off (the host's, Disconnect's, a status's) or another SDK camera came meanwhile and stands;
  // its off may have reached the SDK before this switch did.
  if (r == 0 && camera == m_hCamera && DOEM_Cam_Set2WayAudio(camera, false) == 0) m_bTalkBack = false;
  return E_FAIL;
}

HRESULT CDornCamDevice::SendAudioOut(LONG, char*) {
  std::lock_guard<std::mutex> g(m_cameraLock);
  return m_hCamera && m_bTalkBack ? S_OK : E_FAIL;
}

HRESULT CDornCamDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (out) *out = nullptr;
  return S_OK;
}

// ---- image values ----

HRESULT CDornCamDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  const int code = m_nModelCode;
  const ModelRanges* ranges = &kRanges[std::size(kRanges) - 1];
  for (const ModelRanges& r : kRanges)
    if (r.code == code) ranges = &r;
  const Range& r = ranges->props[property];
  if (r.min > r.max) return E_PROP_ID_UNSUPPORTED;
  *min = r.min;
  *max = r.max;
  *step = 1;
  *def = r.def;
  return S_OK;
}

HRESULT CDornCamDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  {
    platform::AutoLock http(m_csHttp);
    if (Stale(m_lastAdjustRead)) {
      if (!OpenHttpConnection()) return E_FAIL;
      char request[] = "GET /GetAdjust.cgi HTTP/1.1";
      if (!SendHttpRequest(request, 1)) return E_FAIL;
      char reply[1025] = {};
      unsigned received = 0, status = 0;
      GetHttpResponse(&received, &status, reply, 1024, 0);
      m_HttpConnection.CloseSocket();
      // A refused login reads nothing, and is no success.
      if (status != 200 || reply[0] == '\0') return E_FAIL;
      m_lastAdjustRead = SteadySeconds();
      const dorn::AdjustReply adjust = dorn::ParseAdjust(reply);
      for (LONG i = 0; i < 4; ++i)
        if (adjust.values[i]) SetProcAmp(i, *adjust.values[i]);
    }
  }
  *value = property >= 0 && property <= 3 ? GetProcAmp(property) : 0;
  return S_OK;
}

HRESULT CDornCamDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (property < 0 || property > 3) return E_INVALIDARG;
  char request[96];
  std::snprintf(request, sizeof request, "GET /SetAdjust.cgi?%s=%d HTTP/1.1", kAdjustNames[property],
                static_cast<int>(value));
  platform::AutoLock http(m_csHttp);
  if (!OpenHttpConnection() || !SendHttpRequest(request, 1)) return E_FAIL;
  char reply[129] = {};
  unsigned received = 0, status = 0;
  GetHttpResponse(&received, &status, reply, 128, 3000);
  m_HttpConnection.CloseSocket();
  return status == 200 ? S_OK : E_FAIL;
}

// ---- digital I/O ----

std::string CDornCamDevice::ChannelSection() const {
  char section[32];
  std::snprintf(section, sizeof section, "Channel%02d", GetCameraID());
  return section;
}

HRESULT CDornCamDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  if (IsCamAlive()) {
    // Streaming already: the controls go to the camera named with the login given; the stream's
    // context, id and main lock stay as they are.
    char ip[64] = {};
    SockResolveHost(address, ip);
    std::lock_guard<std::mutex> g(m_ioLock);
    m_control = Target{ip, port, user ? user : "", password ? password : ""};
    m_hasControl = true;
    m_lastGpioRead.reset();
  } else {
    Connect(this, address, 0, port, user, password, 1, CODEC_MPEG4, nullptr);
  }
  int inputs = 1, outputs = 1;
  GetCountsOfDioPorts(&inputs, &outputs);
  {
    std::lock_guard<std::mutex> g(m_ioLock);
    m_nInputs = inputs;
    m_nOutputs = outputs;
  }
  ReadGpio();
  return S_OK;
}

HRESULT CDornCamDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  const std::string model = HostModelText();
  const std::string twoByTwo =
      platform::IniFile::ReadString(netdev::DriverIniPath(), "ModelLabels", "63", "");
  const int n = !twoByTwo.empty() && model.find(twoByTwo) != std::string::npos ? 2 : 1;
  if (inputs) *inputs = n;
  if (outputs) *outputs = n;
  return S_OK;
}

int CDornCamDevice::OutputCount() {
  int inputs = 1, outputs = 1;
  GetCountsOfDioPorts(&inputs, &outputs);
  return outputs;
}

void CDornCamDevice::ReadGpio() {
  const int outputs = OutputCount();
  {
    std::lock_guard<std::mutex> g(m_ioLock);
    if (!Stale(m_lastGpioRead)) return;
  }
  std::string reply;
  int status = 0;
  if (!Exchange(Control(), "GET /GetGPIO.cgi HTTP/1.1", 1024, 5000, &reply, &status) || status != 200) return;
  const dorn::GpioReply gpio = dorn::ParseGpio(reply, outputs);
  std::lock_guard<std::mutex> g(m_ioLock);
  m_lastGpioRead = SteadySeconds();
  if (gpio.outputMode) m_bOutputMode = *gpio.outputMode;
  if (gpio.input1) m_nInput1 = *gpio.input1;
  if (m_outputs.size() < gpio.outputs.size()) m_outputs.resize(gpio.outputs.size(), 0);
  for (size_t i = 0; i < gpio.outputs.size(); ++i)
    if (gpio.outputs[i]) m_outputs[i] = *gpio.outputs[i];
}

HRESULT CDornCamDevice::GetDiStatus(int port, int* state) {
  int inputs = 1;
  GetCountsOfDioPorts(&inputs, nullptr);
  if (port < 0 || port >= inputs) return E_INVALIDARG;
  if (!state) return E_POINTER;
  if (port == 0) {
    // Input 1 is what the alarm frames wrote to the host's settings file.
    *state = platform::IniFile::ReadInt(LatestSettingsPath(), ChannelSection(), "DigitalInput0", -1) == 1 ? 1 : 0;
    return S_OK;
  }
  std::lock_guard<std::mutex> g(m_ioLock);
  *state = m_nInput2 == 1 ? 1 : 0;
  return S_OK;
}

HRESULT CDornCamDevice::GetDoStatus(int port, int* state) {
  ReadGpio();
  if (port < 0 || port >= OutputCount()) return E_INVALIDARG;
  if (!state) return E_POINTER;
  std::lock_guard<std::mutex> g(m_ioLock);
  *state = static_cast<size_t>(port) < m_outputs.size() ? m_outputs[static_cast<size_t>(port)] : 0;
  return S_OK;
}

HRESULT CDornCamDevice::SetDoStatus(int port, int state) {
  if (port < 0 || port >= OutputCount()) return E_INVALIDARG;
  bool outputMode;
  {
    std::lock_guard<std::mutex> g(m_ioLock);
    outputMode = m_bOutputMode;
  }
  char request[96];
  std::snprintf(request, sizeof request, outputMode ? "GET /SetGPIO.cgi?Out%dSTA=%d HTTP/1.1"
                                                     : "GET /SetGPIO.cgi?Out%dSlide=%d HTTP/1.1",
                port + 1, state);
  std::string reply;
  int status = 0;
  if (!Exchange(Control(), request, 256, 5000, &reply, &status)) return E_FAIL;
  return status == 200 ? S_OK : E_FAIL;
}

ULONG CDornCamDevice::GetAlarmMode() {
  ReadGpio();
  std::lock_guard<std::mutex> g(m_ioLock);
  return m_bOutputMode ? 1 : 0;
}

HRESULT CDornCamDevice::SetAlarmInterval(ULONG interval) {
  {
    std::lock_guard<std::mutex> g(m_ioLock);
    if (!m_bOutputMode) return E_NOTIMPL;
  }
  const ULONG seconds = std::clamp<ULONG>(interval / 1000, 5, 60);
  char request[96];
  std::snprintf(request, sizeof request, "GET /SetGPIO.cgi?Output_Interval=%u HTTP/1.1", static_cast<unsigned>(seconds));
  std::string reply;
  int status = 0;
  if (!Exchange(Control(), request, 256, 5000, &reply, &status)) return E_FAIL;
  return status == 200 ? S_OK : E_FAIL;
}
