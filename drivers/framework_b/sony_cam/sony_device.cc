// CSonyDevice: the SDK stream, its restart at the stream's end, the search, the image settings and
// the profile filter.
#include "sony_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/callback_relay.h"
#include "devbase/connect_cut.h"
#include "platform/module.h"

namespace {

const int kModuleAnchor = 0;
constexpr int kInquiryReplySize = 4096;
// The SDK's stream kind of the frame callback: coded video and audio.
constexpr int32_t kCodedFrames = 2;
// Largest frame handed to the host.
constexpr uint32_t kMaxFrame = 16u << 20;

void CopyField(char* to, size_t size, const char* from) {
  std::snprintf(to, size, "%s", from ? from : "");
}

}  // namespace

std::string CSonyDevice::SdkFolder() { return platform::DirName(platform::ModulePathOf(&kModuleAnchor)); }

CSonyDevice::CSonyDevice() : fwb::CGenericCamDevice(kBuild) {
  snc::AcquireLibraries(SdkFolder());
  m_hSncCamera = snc::OpenCameraHandle();
  snc::Initialize(m_hSncCamera);
}

CSonyDevice::~CSonyDevice() {
  m_pMsgWindowMade = nullptr;
  m_pMsgWindow.reset();
  snc::Finalize(m_hSncCamera);
  snc::CloseCameraHandle(m_hSncCamera);
  snc::ReleaseLibraries();
}

HRESULT CSonyDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  return fwb::CGenericCamDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- image settings ----

HRESULT CSonyDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property < 0 || property > 3) return E_INVALIDARG;
  SncRange range{-5, 5};
  const int32_t rc = property == 2 ? 1 : snc::Options(static_cast<int>(property), m_hSncCamera, &range);
  if (min) *min = range.min;
  if (max) *max = range.max;
  if (step) *step = 1;
  // Range midpoint in 64 bits: the SDK's numbers may be anything.
  if (def) *def = property == 2 ? 0 : static_cast<LONG>((int64_t{range.min} + range.max) / 2);
  return rc ? E_FAIL : S_OK;
}

HRESULT CSonyDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (property < 0 || property > 3) return E_INVALIDARG;
  int32_t v = 0;
  const int32_t rc = property == 2 ? 1 : snc::GetValue(static_cast<int>(property), m_hSncCamera, &v);
  if (value) *value = v;
  return rc ? E_FAIL : S_OK;
}

HRESULT CSonyDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (property < 0 || property > 3) return E_INVALIDARG;
  if (property == 2) return E_FAIL;
  return snc::SetValue(static_cast<int>(property), m_hSncCamera, static_cast<int32_t>(value)) ? E_FAIL : S_OK;
}

// ---- the SDK stream ----

HRESULT CSonyDevice::AfterConnect() {
  std::lock_guard<std::recursive_mutex> g(m_sncLock);
  // A Disconnect or the release shut the object's requests: a set-up that began before must not
  // start a stream after it.
  auto stopping = [this] { return m_bTerminate.load() || CgiSockets()->Closed(); };
  if (stopping()) return E_FAIL;
  const int32_t h = m_hSncCamera;
  const int n = sony::ImageNumber(StreamSelector());

  SncNetworkSetting net{};
  CopyField(net.address, sizeof net.address, m_szIPAddr);
  net.httpPort = static_cast<uint16_t>(m_nHttpPort);
  net.useLogin = 1;
  // The SDK's login fields hold 16 characters: longer names are cut, as the SDK takes them.
  const Login login = LoginCopy();
  CopyField(net.user, sizeof net.user, login.user.c_str());
  CopyField(net.password, sizeof net.password, login.password.c_str());
  snc::SetNetwork(h, &net);
  std::memset(&net, 0, sizeof net);
  snc::OpenCamera(h);
  snc::SetVideoInstance(h, sony::VideoInstance(n));
  // Coded video and audio, not decoded pictures.
  snc::EnableVideoStream(h, 1);
  snc::EnableVideoDecode(h, 0);
  snc::EnableAudioStream(h, 1);
  snc::EnableAudioDecode(h, 0);
  snc::SetCallBack(h, kCodedFrames, &CSonyDevice::OnSncFrame, this);
  if (!m_pMsgWindow) {
    m_pMsgWindow = std::make_unique<sony::CSncMsgWindow>([this] { OnStreamEnd(); });
    m_pMsgWindowMade = m_pMsgWindow.get();
  }
  snc::SetMessageEnd(h, m_pMsgWindow->Handle(), kSncStreamEndMessage, 0);

  std::string reply;
  if (FAILED(CgiRequest(m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword, kInquiryRequest, &reply, kInquiryReplySize)))
    reply.clear();
  const sony::StreamInfo info = sony::ReadInquiry(reply, n);
  StoreVideoCodec(m_VideoParams, info.codec);
  if (info.size) {
    m_nWidth = info.size->width;
    m_nHeight = info.size->height;
  }
  if (info.frameRate) m_nFrameRate = *info.frameRate;
  StoreVideoFrameInterval(m_VideoParams, REFERENCE_TIME{10000000 / m_nFrameRate.load()});
  StoreVideoSize(m_VideoParams, m_nWidth, m_nHeight);
  // The window's thread sets the stream up again at its end while the host reads the records.
  StoreVideoExtraDataLen(m_VideoParams, 0);
  WAVEFORMATEX wave = LoadAudioWave(m_AudioParams);
  wave.nChannels = 1;
  wave.nSamplesPerSec = static_cast<DWORD>(info.audio.samplesPerSecond);
  wave.wBitsPerSample = static_cast<WORD>(info.audio.bitsPerSample);
  wave.nAvgBytesPerSec = static_cast<DWORD>(info.audio.averageBytesPerSecond);
  wave.nBlockAlign = 1;
  wave.cbSize = 0;
  netdev::SetAudioFormat(&m_AudioParams, info.audio.codec, wave);

  if (stopping()) return E_FAIL;
  m_bStreamEnded = false;
  m_lastFrameTick = platform::GetTickCount();
  snc::Start(h);
  m_bSncConnected = 1;
  if (!m_watch.IsCurrent()) {
    // A watch that a Disconnect stopped from inside its own callback is joined here.
    if (m_watch.StopRequested()) m_watch.JoinForever();
    if (!m_watch.Running()) m_watch.Start([this] { WatchStream(); });
  }
  return S_OK;
}

void CSonyDevice::OnStreamEnd() {
  if (m_bSncConnected && !m_bTerminate) m_bStreamEnded = true;
}

void CSonyDevice::WatchStream() {
  constexpr uint32_t kPollMs = 100;
  while (!m_watch.SleepOrStop(kPollMs)) {
    const bool ended = m_bStreamEnded.exchange(false);
    // Silence counts only once the host takes the frames: before, none is delivered anyway.
    const bool silent = Callbacks().data && platform::TicksSince(m_lastFrameTick) > kSilenceMs;
    if ((!ended && !silent) || !m_bSncConnected || m_bTerminate) continue;
    ReportStreamStatus(NETDEV_STATUS_CONNECT_FAILED);
    // Every end pauses before the next set-up: a camera that takes the stream's request and
    // closes it would otherwise be asked again hundreds of times a second.
    if (m_watch.SleepOrStop(kRestartPauseMs)) break;
    // The host's Connect sets the stream up under the main lock too: the two never interleave.
    platform::AutoLock main(m_csMain);
    std::lock_guard<std::recursive_mutex> g(m_sncLock);
    if (m_bSncConnected && !m_bTerminate && !m_watch.StopRequested()) AfterConnect();
  }
}

void CSonyDevice::ReportStreamStatus(int code) {
  // Through the RTSP session's relay, like the SDK's frames: its mute ends both.
  m_rtsp.Relay().Pass([&] {
    if (!m_bSncConnected || m_watch.StopRequested() || !HostConnected()) return;
    HostStatus(code);
  });
}

void CSonyDevice::OnSncFrame(const SncVideoFrame* video, const SncAudioFrame* audio, void* self) {
  auto* d = static_cast<CSonyDevice*>(self);
  if (!d) return;
  d->m_rtsp.Relay().Pass([&] { d->OnFrame(video, audio); });
}

void CSonyDevice::OnFrame(const SncVideoFrame* video, const SncAudioFrame* audio) {
  CODEC_TYPE codec = CODEC_MJPEG;
  int width = m_nWidth, height = m_nHeight, rate = m_nFrameRate;
  // A picture larger than any the host takes is not handed on, and it leaves the silence running:
  // a camera sending only such pictures is lost to the host as one sending none.
  const bool tooBig = video && (video->width > sony::kMaxSide || video->height > sony::kMaxSide);
  if (video && video->data && video->length && video->length <= kMaxFrame && !tooBig) {
    m_lastFrameTick = platform::GetTickCount();
    codec = sony::CodecOfKind(video->kind);
    // A record without its picture size keeps the last one.
    if (video->width >= 1 && video->height >= 1) {
      width = static_cast<int>(video->width);
      height = static_cast<int>(video->height);
    }
    if (video->frameRate) rate = video->frameRate;
    HostData(codec, video->keyFrame ? 0 : 1, static_cast<LONG>(video->length), rate, width, height,
             reinterpret_cast<char*>(const_cast<uint8_t*>(video->data)));
    m_nWidth = width;
    m_nHeight = height;
    m_nFrameRate = rate;
  }
  if (audio && audio->data && audio->length && audio->length <= kMaxFrame)
    HostData(codec, 3, static_cast<LONG>(audio->length), rate, width, height,
             reinterpret_cast<char*>(const_cast<uint8_t*>(audio->data)));
}

HRESULT CSonyDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // The silence counts from the host's start, not from the set-up: the tick is set before the
  // watch can see the data callback.
  m_lastFrameTick = platform::GetTickCount();
  SetHostCallbacks(data, status);
  return S_OK;
}

void CSonyDevice::Disconnect() {
  m_bSncConnected = 0;
  // A Connect or a restart in its inquiry fails at once, and finds the requests shut.
  netdev::CutConnects(*this);
  AbortCgiRequests();
  {
    // Waits for a restart under way (which starts nothing now), so none starts after the stop.
    std::lock_guard<std::recursive_mutex> g(m_sncLock);
    m_bSncConnected = 0;
  }
  // Outside the lock: the stop waits for a frame callback in which the host may call us.
  m_watch.RequestStop();
  snc::Stop(m_hSncCamera);
  snc::CloseCamera(m_hSncCamera);
  // No status after Disconnect returns (inside the watch's own callback it returns at once).
  m_watch.JoinForever();
  netdev::WaitForCutConnects(*this);
  CgiSockets()->Reset();
}

// ---- search ----

int32_t CSonyDevice::OnSncDeviceFound(const SncFoundDevice* device, void* self) {
  auto* d = static_cast<CSonyDevice*>(self);
  if (!d || !device) return 1;
  // The model text holds 63 characters, brand included.
  char model[64];
  std::snprintf(model, sizeof model, "Sony - %.*s", static_cast<int>(strnlen(device->model, 63)), device->model);
  char address[64] = "";
  int32_t length = 0;
  if (snc::IpAddress2String(&device->address, address, sizeof address, &length) != 0) address[0] = '\0';
  address[sizeof address - 1] = '\0';
  d->AddSearcheDevInfo(model, address, device->port);
  return 1;
}

HRESULT CSonyDevice::SearchIPCam(int, int* count) {
  SncIpAddress adapter{};
  snc::String2IpAddress("0.0.0.0", &adapter);
  snc::SyncDiscover(&CSonyDevice::OnSncDeviceFound, this, &adapter, 0);
  if (count) *count = GetSearchedDevCounts();
  return S_OK;
}

// ---- stream profiles ----

HRESULT CSonyDevice::LoadProfiles() {
  std::string reply;
  if (FAILED(CgiRequest(m_szProfileAddress.c_str(), m_nProfileHttpPort, m_szProfileUser.c_str(),
                        m_szProfilePassword.c_str(), kInquiryRequest, &reply, kInquiryReplySize)))
    reply.clear();
  // Loaded and pruned under the lock the getters take: no other host thread sees a stream the
  // camera does not send, nor a profile that the pruning frees under it.
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const HRESULT hr = fwb::CGenericCamDevice::LoadProfiles();
  if (FAILED(hr)) return hr;
  for (int i = 0; i < m_ProfileParser.GetProfileCount();) {
    const generic::CStreamProfile* p = m_ProfileParser.GetProfile(i);
    const int n = p ? sony::TrailingNumber(p->name) : 0;
    // Exactly "off": the camera's own word for a stream it does not send.
    if (p && sony::InquiryValue(reply, "ImageCodec" + std::to_string(n)) == "off")
      m_ProfileParser.RemoveProfile(i);
    else
      ++i;
  }
  return hr;
}

// ---- object lifetime ----

bool CSonyDevice::OnObjectThread() const {
  const sony::CSncMsgWindow* window = m_pMsgWindowMade.load();
  return (window && window->OnThread()) || m_watch.IsCurrent() || fwb::CGenericCamDevice::OnObjectThread();
}

void CSonyDevice::RequestObjectStop() {
  m_watch.RequestStop();
  fwb::CGenericCamDevice::RequestObjectStop();
}

void CSonyDevice::StopObjectThreads() {
  m_bSncConnected = 0;
  // No frame callback runs after it; then the message window's thread ends (a restart it runs
  // meets the shut requests and starts nothing).
  snc::Stop(m_hSncCamera);
  if (sony::CSncMsgWindow* window = m_pMsgWindowMade.load()) window->Stop();
  m_watch.RequestStop();
  m_watch.JoinForever();
  fwb::CGenericCamDevice::StopObjectThreads();
}
