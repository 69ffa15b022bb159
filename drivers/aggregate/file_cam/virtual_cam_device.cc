#include "virtual_cam_device.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool IsRecordingName(const char* name) {
  if (!name || !*name || std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, "..")) return false;
  return ::fnmatch("*.qve", name, FNM_CASEFOLD) == 0;
}

std::vector<std::string> ListRecordings(const std::string& folder) {
  const std::string pattern = folder + "*.qve";
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : pattern.substr(0, slash + 1);
  const std::string names = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (::fnmatch(names.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
    if (!IsRegularFile(dir + e->d_name)) continue;
    out.emplace_back(e->d_name);
  }
  ::closedir(d);
  return out;
}

CVirtualCamDevice::CVirtualCamDevice() : CNetDevice(kDeviceName, "", "", 1) {
  const std::string ini = netdev::DriverIniPath();
  m_szLibraryFolder = platform::DirName(ini);
  char path[260] = "";
  platform::IniFile::ReadString(ini, "Setting", "Path", "", path, sizeof path);
  m_szRecordPath = path[0] ? path : m_szLibraryFolder;
}

CVirtualCamDevice::~CVirtualCamDevice() {
  if (IFilePlayer* player = m_pPlayer.exchange(nullptr)) player->Release();
}

void CVirtualCamDevice::StopObjectThreads() {
  CNetDevice::StopObjectThreads();
  if (IFilePlayer* player = m_pPlayer.load()) player->Stop();
}

HRESULT CVirtualCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

HRESULT CVirtualCamDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::GetSupportedCapsAudioOnly(caps);
}

HRESULT CVirtualCamDevice::GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model, char*) {
  if (model) model[0] = '\0';
  return CheckIPCamModel(ipAddress, port, user, password, model);
}

HRESULT CVirtualCamDevice::QueryStreamMode(int, int* driverMode) {
  if (driverMode) *driverMode = 1;
  return S_OK;
}

HRESULT CVirtualCamDevice::SetRTSPCommand(char* text) {
  platform::CopyText(m_szSource, text);
  return S_OK;
}

std::string CVirtualCamDevice::SourceToOpen() const {
  if (IsScreenSource(m_szSource)) return m_szSource;
  // The folder is used as written: without its trailing "/" the names are glued to it.
  if (IsRecordingName(m_szSource)) {
    const std::string path = m_szRecordPath + m_szSource;
    if (IsRegularFile(path)) return path;
  }
  return m_szLibraryFolder + kDefaultRecording;
}

HRESULT CVirtualCamDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  m_extra.clear();
  IFilePlayer* player = m_pPlayer.load();
  if (!player && SUCCEEDED(CreateFilePlayer(&player))) {
    m_pPlayer = player;
    // A source that cannot be opened plays nothing; the stream keeps its format.
    player->Open(SourceToOpen().c_str(), m_bUseAudio);
  }
  if (player) {
    AM_MEDIA_TYPE type{};
    player->GetVideoMediaType(&type);
    StreamFormat format;
    if (ReadStreamFormat(type, &format)) {
      m_codec = format.codec;
      m_width = format.width;
      m_height = format.height;
      m_extra = std::move(format.extra);
    }
  }
  if (video) {
    StoreVideoCodec(*video, m_codec);
    StoreVideoSize(*video, m_width, m_height);
    video->pExtraData = m_extra.empty() ? nullptr : m_extra.data();
    video->nExtraDataLen = static_cast<int32_t>(m_extra.size());
  }
  if (player && audio) {
    GUID formatType{};
    ULONG size = 0;
    BYTE* block = nullptr;
    player->GetAudioFormat(&formatType, &size, &block);
    if (formatType == FORMAT_WaveFormatEx && block && size >= sizeof(WAVEFORMATEX)) {
      WAVEFORMATEX wfx;
      std::memcpy(&wfx, block, sizeof wfx);
      if (wfx.wFormatTag == WAVE_FORMAT_MULAW) {
        audio->codec = CODEC_AUDIO_G711U_ALT;
        // The block goes into the wave format and the extension after it, cut to their space.
        constexpr size_t kSpace = sizeof audio->wfx + sizeof audio->extension;
        std::memcpy(&audio->wfx, block, size < kSpace ? size : kSpace);
      }
    }
  }
  return S_OK;
}

void CVirtualCamDevice::Deliver(int stream, IMediaSample* sample) {
  BYTE* data = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return;
  REFERENCE_TIME start = 0, end = 0;
  sample->GetTime(&start, &end);
  const auto low = static_cast<ULONG>(static_cast<uint64_t>(start) & 0xFFFFFFFFu);
  const auto high = static_cast<ULONG>(static_cast<uint64_t>(start) >> 32);
  char* bytes = reinterpret_cast<char*>(data);
  PFN_EXT_DATA_CALLBACK ext = m_pfnExtData;
  if (stream == 0) {
    const ULONG kind = sample->IsSyncPoint() == S_OK ? FRAME_I : FRAME_P;
    if (ext)
      ext(m_pUserContext, m_codec, kind, low, high, length, 30, m_width, m_height, bytes);
    else
      DeliverData(m_codec, kind, length, 30, m_width, m_height, bytes);
  } else if (stream == 1) {
    if (ext)
      ext(m_pUserContext, CODEC_AUDIO_G711U_ALT, FRAME_AUDIO, low, high, length, 30, m_width, m_height, bytes);
    else
      DeliverData(CODEC_AUDIO_G711U_ALT, FRAME_AUDIO, length, 0, 0, 0, bytes);
  }
}

int CVirtualCamDevice::StreamingVideoData(SOCKET&) {
  while (!m_bTerminate) {
    IFilePlayer* player = m_pPlayer.load();
    int stream = -1;
    IMediaSample* sample = nullptr;
    if (!player || FAILED(player->GetNextSample(&stream, &sample, kSampleWaitMs)) || !sample) {
      // Nothing plays, or the source is between two samples: ask again shortly.
      if (!player) std::this_thread::sleep_for(std::chrono::milliseconds(kSampleWaitMs));
      continue;
    }
    if (!m_bTerminate) Deliver(stream, sample);
    sample->Release();
  }
  return 0;
}

HRESULT CVirtualCamDevice::GetBrandNames(char** names) {
  if (!names || !*names) return E_POINTER;
  std::strcpy(*names, kDeviceName);
  return S_OK;
}

HRESULT CVirtualCamDevice::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::strcpy(out, kDeviceName);
  return static_cast<HRESULT>(std::strlen(kDeviceName) + 1);
}

HRESULT CVirtualCamDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  m_pfnExtData = callback;
  return S_OK;
}

// ---- the source list ----

HRESULT CVirtualCamDevice::InitProfileCtrl(int, char*, int, char*, char*, char*) {
  std::lock_guard<std::mutex> g(m_lock);
  m_ListProfile.clear();
  return S_OK;
}

HRESULT CVirtualCamDevice::DeinitProfileCtrl() {
  std::lock_guard<std::mutex> g(m_lock);
  m_ListProfile.clear();
  return S_OK;
}

HRESULT CVirtualCamDevice::LoadProfiles() {
  std::vector<std::string> sources = ListRecordings(m_szRecordPath);
  for (const char* screen : kScreenSources) sources.emplace_back(screen);
  std::lock_guard<std::mutex> g(m_lock);
  for (auto& s : sources)
    if (!s.empty()) m_ListProfile.push_back(std::move(s));
  return S_OK;
}

HRESULT CVirtualCamDevice::GetCountOfProfiles(int* count) {
  std::lock_guard<std::mutex> g(m_lock);
  if (count) *count = static_cast<int>(m_ListProfile.size());
  return S_OK;
}

HRESULT CVirtualCamDevice::GetProfileNameSize(int index, int* size) {
  std::lock_guard<std::mutex> g(m_lock);
  if (index < 0 || static_cast<size_t>(index) >= m_ListProfile.size()) return S_FALSE;
  if (size) *size = static_cast<int>(m_ListProfile[static_cast<size_t>(index)].size() + 1);
  return S_OK;
}

HRESULT CVirtualCamDevice::GetProfileName(int index, char* buffer, int size) {
  std::lock_guard<std::mutex> g(m_lock);
  if (index < 0 || static_cast<size_t>(index) >= m_ListProfile.size()) return S_FALSE;
  // A buffer of no size gets nothing rather than a write before it.
  if (buffer && size > 0) platform::CopyText(buffer, static_cast<size_t>(size), m_ListProfile[static_cast<size_t>(index)]);
  return S_OK;
}

namespace {
HRESULT NoSize(int* size) {
  if (size) *size = 0;
  return S_OK;
}
HRESULT NoText(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return S_OK;
}
}  // namespace

HRESULT CVirtualCamDevice::GetProfileSettingsSize(int, int* size) { return NoSize(size); }
HRESULT CVirtualCamDevice::GetProfileSettings(int, char* buffer, int size) { return NoText(buffer, size); }
HRESULT CVirtualCamDevice::GetProfileCodecCapSize(int, int* size) { return NoSize(size); }
HRESULT CVirtualCamDevice::GetProfileCodecCap(int, char* buffer, int size) { return NoText(buffer, size); }
HRESULT CVirtualCamDevice::GetProfileCapSize(int, const char*, int* size) { return NoSize(size); }
HRESULT CVirtualCamDevice::GetProfileCap(int, const char*, char* buffer, int size) { return NoText(buffer, size); }
