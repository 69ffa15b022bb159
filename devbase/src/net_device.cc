// CNetDevice: construction, identity, process-wide statics and the base bodies of the interface
// methods drivers may leave alone.
#include "devbase/net_device.h"

#include <cstdio>
#include <cstring>

#include "devbase/connect_cut.h"
#include "devbase/picture_gate.h"
#include "devbase/upnp_seeker.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"

char CNetDevice::m_szAppPath[256] = "";
int CNetDevice::m_cNetDevObjCount = 0;
platform::CritSec* CNetDevice::m_pCriSec = nullptr;
CUPnPDeviceSeeker* CNetDevice::m_pUPnPSeeker = nullptr;
int CNetDevice::m_fUPnPSeeking = 0;
int CNetDevice::m_fUPnPSearched = 0;
platform::Event* CNetDevice::m_hEvtTerminateSeeking = nullptr;
char CNetDevice::m_szModuleIniPath[260] = "";

namespace {

using platform::CopyText;

// Guards creation and deletion of m_pCriSec itself; the first object creates that lock and the
// last deletes it, so their check and change must not race.
std::mutex& StaticsGuard() {
  static std::mutex m;
  return m;
}

}  // namespace

CNetDevice::CNetDevice(const char* deviceName, const char* defaultUser, const char* defaultPassword,
                       ULONG streamThreadType)
    : CUnknown("CNetDevice", nullptr) {
  ConstructCommon(deviceName, defaultUser, defaultPassword, streamThreadType);
}

CNetDevice::CNetDevice(const char* deviceName) : CUnknown("CNetDevice", nullptr) {
  ConstructCommon(deviceName, nullptr, nullptr, 0);
  m_bStreamByThreads = 1;
  m_AudioParams.codec = CODEC_AUDIO_PCM;
  m_AudioParams.wfx.wFormatTag = 1;
  m_AudioParams.wfx.nChannels = 1;
  m_AudioParams.wfx.nSamplesPerSec = 8000;
  m_AudioParams.wfx.nAvgBytesPerSec = 16000;
  m_AudioParams.wfx.nBlockAlign = 2;
  m_AudioParams.wfx.wBitsPerSample = 16;
  m_AudioParams.wfx.cbSize = 0;
  m_VideoParams.codec = CODEC_UNKNOWN;
}

void CNetDevice::ConstructCommon(const char* deviceName, const char* defaultUser,
                                 const char* defaultPassword, ULONG streamThreadType) {
  m_dwStreamThreadType = streamThreadType;
  m_bStreamByThreads = 0;
  m_bTerminate = 0;
  m_bPauseVideo = 0;
  m_nCameraID = 0;
  m_nHttpPort = 80;
  m_bConnected = 0;
  m_bUseAudio = 0;
  m_nVideoPorts = 0;
  m_sockVideo = INVALID_SOCKET;
  m_sockAudio = INVALID_SOCKET;
  m_DefaultCodec = CODEC_MPEG4;
  m_nDefaultWidth = 320;
  m_nDefaultHeight = 240;
  m_DefaultAudioCodec = CODEC_AUDIO_PCM;
  m_szDeviceName[0] = m_szAddress[0] = m_szIPAddr[0] = '\0';
  m_szDefaultUser[0] = m_szDefaultPassword[0] = m_szUser[0] = m_szPassword[0] = '\0';
  m_szBase64Auth[0] = '\0';
  std::memset(m_ProcAmp, 0, sizeof m_ProcAmp);
  std::memset(&m_AudioParams, 0, sizeof m_AudioParams);
  std::memset(&m_VideoParams, 0, sizeof m_VideoParams);
  if (defaultUser) CopyText(m_szDefaultUser, sizeof m_szDefaultUser, defaultUser);
  if (defaultPassword) CopyText(m_szDefaultPassword, sizeof m_szDefaultPassword, defaultPassword);
  m_HttpConnection.Attach(&m_exchangeSockets);
  InitNetDevice();
  if (deviceName) {
    LoadModelListFromeINIFile(deviceName);
    CopyText(m_szDeviceName, sizeof m_szDeviceName, deviceName);
  }
}

// The object count has a lock of its own (StaticsGuard), not the process lock: every driver of the
// process links this one library, and a UPnP search holds the process lock through its network
// waits, which would hold every driver's Create and Release with it.
void CNetDevice::InitNetDevice() {
  std::lock_guard<std::mutex> guard(StaticsGuard());
  if (!m_pCriSec) m_pCriSec = new platform::CritSec;
  ++m_cNetDevObjCount;
  if (m_szAppPath[0] == '\0') {
    OpenUPnPNeededPorts();
    CopyText(m_szAppPath, sizeof m_szAppPath, platform::HostFolder().c_str());
  }
  // A search reads the path under the process lock; it is the same for every object of the
  // library, so it is written only when it differs (the first object, or after a test set its own).
  std::string module = platform::ModulePathOf(reinterpret_cast<const void*>(&CNetDevice::LiveObjectCount));
  const std::string ini = platform::ReplaceExtension(module, ".ini");
  if (ini.compare(0, sizeof m_szModuleIniPath - 1, m_szModuleIniPath) != 0)
    CopyText(m_szModuleIniPath, sizeof m_szModuleIniPath, ini.c_str());
}

CNetDevice::~CNetDevice() {
  // The driver module template has stopped the threads before the driver's members went; an
  // object built without it gets the same here, where only the base's members are left.
  if (m_hMainThread.joinable() || m_hAudioThread.joinable() || m_watchThread.joinable()) CNetDevice::Disconnect();
  platform::HandToJoiner(std::move(m_watchThread));
  // Still joinable only when the object is destroyed on its own stream thread, which cannot wait
  // for itself: the thread touches nothing of the object once it has left its loop, and the
  // joiner joins it then.
  platform::HandToJoiner(std::move(m_hMainThread));
  platform::HandToJoiner(std::move(m_hAudioThread));
  // The socket set is a later member than the connection, so it goes first.
  m_HttpConnection.CloseSocket();
  m_HttpConnection.Attach(nullptr);
  {
    // The count under its own lock (see InitNetDevice). The last object's clean-up needs no
    // process lock: with no other object left, nothing searches or reads the search's records.
    std::lock_guard<std::mutex> guard(StaticsGuard());
    if (m_pCriSec && --m_cNetDevObjCount == 0) {
      delete m_pUPnPSeeker;
      m_pUPnPSeeker = nullptr;
      m_fUPnPSearched = 0;
      m_fUPnPSeeking = 0;
      delete m_hEvtTerminateSeeking;
      m_hEvtTerminateSeeking = nullptr;
      delete m_pCriSec;
      m_pCriSec = nullptr;
    }
  }
  m_VideoParams.pExtraData = nullptr;
  m_HttpConnection.CloseSocket();
  netdev::ForgetConnects(this);
}

bool CNetDevice::InOwnConnect() const { return netdev::InConnect(*this); }

int CNetDevice::LiveObjectCount() {
  std::lock_guard<std::mutex> guard(StaticsGuard());
  return m_cNetDevObjCount;
}

bool CNetDevice::ProcessLockExists() {
  std::lock_guard<std::mutex> guard(StaticsGuard());
  return m_pCriSec != nullptr;
}

HRESULT CNetDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevSrcCtrl) return GetInterface(static_cast<IQVNetDevSrcCtrl*>(this), out);
  if (iid == IID_IQVNetDevVideoProcAmp) return GetInterface(static_cast<IQVNetDevVideoProcAmp*>(this), out);
  if (iid == IID_IDVRCreateIPCam) return GetInterface(static_cast<IDVRCreateIPCam*>(this), out);
  if (iid == IID_IQVNetDevPTZCtrl) return GetInterface(static_cast<IQVNetDevPTZCtrl*>(this), out);
  if (iid == IID_IQVNetDevDioCtrl) return GetInterface(static_cast<IQVNetDevDioCtrl*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// ---- primary operations with base bodies ----

HRESULT CNetDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  caps->bAudio = caps->bPTZ = caps->bDio = 0;
  return S_OK;
}

int CNetDevice::BeforeAudioStreaming(SOCKET&) { return 0; }
int CNetDevice::StreamingAudioData(SOCKET&) { return 0; }

// ---- IDVRCreateIPCam ----

HRESULT CNetDevice::CreateIPCamChannelCreator(char*, int, char*, char*, bool, IDVRLiveChannel**) {
  return E_NOTIMPL;
}

HRESULT CNetDevice::GetIPCamCaps(int, _tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  return GetSupportedCaps(caps);
}

HRESULT CNetDevice::GetSupportedIPCamModelCount(int* count) {
  if (count) *count = m_ModelList.GetNumbsOfModel();
  return S_OK;
}

HRESULT CNetDevice::GetSupportedIPCamModel(int index, char* text) {
  if (!text) return E_POINTER;
  const std::string* m = m_ModelList.At(index);
  // The caller's buffer holds a device name (31), " - " and a model name (31).
  std::snprintf(text, 68, "%s - %s", m_szDeviceName, m ? m->c_str() : "");
  return S_OK;
}

HRESULT CNetDevice::AddSearcheDevInfo(const char* model, const char* address, int port) {
  const std::string addr = address ? address : "";
  for (int i = 0; i < m_SearchedDevList.GetDevCounts(); ++i) {
    const auto* e = m_SearchedDevList.At(i);
    if (e->address == addr.substr(0, 127) && e->port == port) return S_OK;
  }
  return m_SearchedDevList.AddDevInfo(model, address, port);
}

HRESULT CNetDevice::GetIPCamModelFromSearch(int index, char* model, char* address, int* port) {
  const auto* e = m_SearchedDevList.At(index);
  if (!e) return E_FAIL;
  if (model) std::memcpy(model, e->model.c_str(), e->model.size() + 1);
  if (address) std::memcpy(address, e->address.c_str(), e->address.size() + 1);
  if (port) *port = e->port;
  size_t dash = e->model.find(" - ");
  if (dash == std::string::npos) return S_OK;
  const std::string found = e->model.substr(dash + 3);
  for (int i = 0; i < m_ModelList.GetNumbsOfModel(); ++i) {
    const std::string& supported = *m_ModelList.At(i);
    size_t n = std::min(found.size(), supported.size());
    size_t paren = supported.find('(');
    if (paren != std::string::npos) n = std::min(n, paren);
    if (found.compare(0, n, supported, 0, n) == 0) return 0;
  }
  return 1;
}

void CNetDevice::LoadModelListFromeINIFile(const char* deviceName) {
  if (!deviceName) return;
  const std::string path = std::string(m_szAppPath) + kModelListFileName;
  platform::IniDocument doc = platform::IniFile::Load(path);
  auto num = doc.Get(deviceName, "ModelNum");
  int count = num ? platform::LeadingInt(num->c_str()) : 0;
  for (int i = 0; i < count; ++i) {
    auto v = doc.Get(deviceName, "Model" + std::to_string(i));
    if (!v) continue;
    std::string value = v->substr(0, 2047);
    size_t start = 0;
    while (start <= value.size()) {
      size_t slash = value.find('/', start);
      if (slash == std::string::npos) slash = value.size();
      if (slash > start) m_ModelList.Add(value.substr(start, slash - start).c_str());
      start = slash + 1;
    }
  }
}

// ---- IQVNetDevSrcCtrl accessors ----

void CNetDevice::GetModelName(char* out) {
  if (!out) return;
  const std::string name = ModelName();
  std::memcpy(out, name.c_str(), name.size() + 1);
}

void CNetDevice::SetHostModelText(const std::string& text) {
  std::lock_guard<std::mutex> g(m_modelTextLock);
  if (m_modelText != text) m_modelText = text;
}

std::string CNetDevice::ModelName() const { return HostModelText().substr(0, 31); }

std::string CNetDevice::HostModelText() const {
  std::lock_guard<std::mutex> g(m_modelTextLock);
  return m_modelText;
}

CNetDevice::ConnectionTarget CNetDevice::Target() const {
  std::lock_guard<std::mutex> g(m_targetLock);
  return m_target;
}

// ---- IQVNetDevVideoProcAmp ----

HRESULT CNetDevice::GetVideoProcRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (!min || !max || !step || !def) return E_POINTER;
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  return GetVideoProcRangeImpl(property, min, max, step, def);
}

HRESULT CNetDevice::GetVideoProcAmp(LONG property, LONG* value) {
  if (!m_bConnected) return E_FAIL;
  if (!value) return E_POINTER;
  return GetVideoProcAmpImpl(property, value);
}

HRESULT CNetDevice::SetVideoProcAmp(LONG property, LONG value) {
  if (!m_bConnected) return E_FAIL;
  return SetVideoProcAmpImpl(property, value);
}

int CNetDevice::GetProcAmp(LONG property) const {
  if (property < 0 || property > 3) return 0;
  return m_ProcAmp[property];
}

void CNetDevice::SetProcAmp(LONG property, int value) {
  if (property >= 0 && property <= 3) m_ProcAmp[property] = value;
}

// ---- IQVNetDevPTZCtrl and IQVNetDevDioCtrl base bodies ----

HRESULT CNetDevice::InitPTZCtrl(int, char*, int, char*, char*, _tagPTZINFO*) { return E_NOTIMPL; }
HRESULT CNetDevice::InitDioCtrl(char*, int, char*, char*, char*) { return E_NOTIMPL; }
HRESULT CNetDevice::GetCountsOfDioPorts(int*, int*) { return E_NOTIMPL; }
HRESULT CNetDevice::GetDiStatus(int, int*) { return E_NOTIMPL; }
HRESULT CNetDevice::GetDoStatus(int, int*) { return E_NOTIMPL; }
HRESULT CNetDevice::SetDoStatus(int, int) { return E_NOTIMPL; }
ULONG CNetDevice::GetAlarmMode() { return static_cast<ULONG>(E_NOTIMPL); }
HRESULT CNetDevice::SetAlarmInterval(ULONG) { return E_NOTIMPL; }

// ---- events and defaults ----

// ---- the host's callbacks ----

CNetDevice::HostCallbacks CNetDevice::Callbacks() const {
  std::lock_guard<std::mutex> g(m_callbacksLock);
  return m_callbacks;
}

void CNetDevice::SetHostCallbacks(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  {
    std::lock_guard<std::mutex> g(m_callbacksLock);
    m_callbacks.data = data;
    m_callbacks.status = status;
  }
  // The host wants the stream: its silence runs from now, whichever thread will deliver it.
  if (!data || m_bTerminate) return;
  std::lock_guard<std::mutex> g(m_watchLock);
  if (!m_watchArmed.exchange(true)) m_pictureWatch.Restart();
  StartSilenceWatchLocked();
}

void CNetDevice::SetHostExtDataCallback(PFN_EXT_DATA_CALLBACK extData) {
  std::lock_guard<std::mutex> g(m_callbacksLock);
  m_callbacks.extData = extData;
}

void CNetDevice::SetHostContext(void* context) {
  std::lock_guard<std::mutex> g(m_callbacksLock);
  m_callbacks.context = context;
}

bool CNetDevice::PassGate(CODEC_TYPE codec, ULONG kind, LONG length, int width, int height, const char* data) const {
  if (kind == FRAME_AUDIO || kind == FRAME_EVENT) return true;
  const netdev::PictureVerdict verdict = netdev::CheckPictureForHost(codec, kind, length, width, height, data);
  if (verdict == netdev::PictureVerdict::kHandOn) {
    m_gateHandedOn.fetch_add(1, std::memory_order_relaxed);
    m_pictureWatch.Restart();
    return true;
  }
  const bool tooBig = verdict == netdev::PictureVerdict::kTooBig;
  const uint64_t n = (tooBig ? m_gateTooBig : m_gateDamaged).fetch_add(1, std::memory_order_relaxed) + 1;
  // The first and then ever fewer, so a camera sending only such frames does not flood the log.
  if ((n & (n - 1)) == 0)
    NETDEV_LOGW("%s: %s picture dropped (%d x %d labelled, %ld bytes; %llu so far)", m_szDeviceName,
                tooBig ? "a too big" : "a damaged", width, height, static_cast<long>(length),
                static_cast<unsigned long long>(n));
  return false;
}

CNetDevice::PictureGateCounts CNetDevice::GateCounts() const {
  return {m_gateHandedOn.load(std::memory_order_relaxed), m_gateDamaged.load(std::memory_order_relaxed),
          m_gateTooBig.load(std::memory_order_relaxed)};
}

bool CNetDevice::HostData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                          char* data) const {
  const HostCallbacks host = Callbacks();
  if (!host.data) return false;
  if (PassGate(codec, kind, length, width, height, data))
    host.data(host.context, codec, kind, length, fps, width, height, data);
  return true;
}

bool CNetDevice::HostExtData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps, int width,
                             int height, char* data) const {
  const HostCallbacks host = Callbacks();
  if (!host.extData) return false;
  if (PassGate(codec, kind, length, width, height, data))
    host.extData(host.context, codec, kind, low, high, length, fps, width, height, data);
  return true;
}

bool CNetDevice::HostStatus(int code) const {
  const HostCallbacks host = Callbacks();
  if (!host.status) return false;
  m_lastStatusAt = platform::Deadline::Clock::now().time_since_epoch().count();
  host.status(host.context, code);
  return true;
}

void CNetDevice::GetDefaultVideoProps(CODEC_TYPE* codec, int* width, int* height) {
  std::lock_guard<std::mutex> g(m_defaultsLock);
  if (codec) *codec = m_DefaultCodec;
  if (width) *width = m_nDefaultWidth;
  if (height) *height = m_nDefaultHeight;
}

namespace {
struct CodecName {
  CODEC_TYPE codec;
  const char* name;
};
// In the order the stored name is compared when read.
constexpr CodecName kCodecNames[] = {
    {CODEC_MPEG4, "mpeg4"}, {CODEC_MJPEG, "mjpg"}, {CODEC_H264, "h264"}, {CODEC_H263, "h263"},
    {CODEC_MXPEG, "mxpg"},  {CODEC_VVTK, "vvtk"},  {CODEC_ATOP, "atop"},
};
}  // namespace

const char* CNetDevice::CodecSettingName(int codec) {
  for (const auto& c : kCodecNames)
    if (c.codec == codec) return c.name;
  return "mpeg4";
}

CODEC_TYPE CNetDevice::CodecFromSettingName(const char* name) {
  char lower[32];
  size_t i = 0;
  for (; name && name[i] && i < sizeof lower - 1; ++i)
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  lower[i] = '\0';
  for (const auto& c : kCodecNames)
    if (std::strcmp(lower, c.name) == 0) return c.codec;
  return CODEC_MPEG4;
}

bool CNetDevice::IsValidVideoSize(int* width, int* height, bool reset) {
  int w = width ? *width : 0;
  int h = height ? *height : 0;
  bool ok = w > 175 && h > 143 && w <= 5120 && w / h >= 1 && w / h <= 3;
  if (!ok && reset) {
    if (width) *width = 640;
    if (height) *height = 480;
  }
  return ok;
}

std::string CNetDevice::LatestSettingsPath() { return std::string(m_szAppPath) + kLatestSettingsFileName; }

namespace {
std::string ChannelSection(int channel) {
  char section[32];
  std::snprintf(section, sizeof section, "channel%02d", channel);
  return section;
}
}  // namespace

void CNetDevice::LoadDefStreamsPropsFromeINIFile(int channel) {
  platform::IniDocument doc = platform::IniFile::Load(LatestSettingsPath());
  const std::string section = ChannelSection(channel);
  std::string codec = doc.Get(section, "vcodec").value_or("mpeg4").substr(0, 31);
  const CODEC_TYPE defaultCodec = CodecFromSettingName(codec.c_str());
  auto w = doc.Get(section, "width");
  auto h = doc.Get(section, "height");
  int width = w ? platform::LeadingInt(w->c_str()) : 320;
  int height = h ? platform::LeadingInt(h->c_str()) : 240;
  IsValidVideoSize(&width, &height, true);
  // A Connect while the stream runs (the reconnect, or the host's) reads back what the stream
  // thread stored with the frames: only what differs is written.
  std::lock_guard<std::mutex> g(m_defaultsLock);
  if (m_DefaultCodec != defaultCodec) m_DefaultCodec = defaultCodec;
  if (m_nDefaultWidth != width) m_nDefaultWidth = width;
  if (m_nDefaultHeight != height) m_nDefaultHeight = height;
  m_defaultsChannel = channel;
}

void CNetDevice::SetDefStreamsPropsToINIFile(int channel) {
  std::string codec, width, height;
  {
    // Copied under the lock and written without it: the file is slow, and a host's Connect waits
    // for the lock.
    std::lock_guard<std::mutex> g(m_defaultsLock);
    IsValidVideoSize(&m_nDefaultWidth, &m_nDefaultHeight, true);
    codec = CodecSettingName(m_DefaultCodec);
    width = std::to_string(m_nDefaultWidth > 0 ? m_nDefaultWidth : 320);
    height = std::to_string(m_nDefaultHeight > 0 ? m_nDefaultHeight : 240);
  }
  const std::string section = ChannelSection(channel);
  // One read-modify-write for the three keys, so channels written at once lose nothing.
  platform::IniFile::Update(LatestSettingsPath(), [&](platform::IniDocument& d) {
    d.Set(section, "vcodec", codec);
    d.Set(section, "width", width);
    d.Set(section, "height", height);
  });
}
