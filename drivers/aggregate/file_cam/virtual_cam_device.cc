/*
 * Presents recordings from a folder, and the screen, to the host as a network camera.
 * SetRTSPCommand stores the source's name, GetStreamProps opens a player for it and turns the
 * player's formats into the host's stream records, and StreamingVideoData then takes samples from
 * that player and passes them on through Deliver. The player is held in an atomic pointer that
 * these steps share; once stored it stays until the destructor. The source list is separate from
 * playing: it is filled by LoadProfiles, read by index, and guarded by m_lock.
 */
#include "virtual_cam_device.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>

#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

// The name itself, not what a link named so points at: a link named as a recording would play (or
// list) a file outside the recordings folder.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  // A path that does not exist, or cannot be looked at, counts as no regular file, as do
  // directories and links.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool IsRecordingName(const char* name) {
  // The separators have to be refused here because fnmatch without FNM_PATHNAME lets "*" match a
  // "/", so "sub/a.qve" would pass the pattern. Any ".." is refused too, even inside a name such
  // as "a..qve".
  if (!name || !*name || std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, "..")) return false;
  return ::fnmatch("*.qve", name, FNM_CASEFOLD) == 0;
}

std::vector<std::string> ListRecordings(const std::string& folder) {
  // The folder's text is a plain prefix of the pattern, split again at the last "/". "/r/rec/"
  // searches "/r/rec/" for "*.qve", while "/r/rec" searches "/r/" for "rec*.qve". Without any "/"
  // the current directory is searched.
  const std::string pattern = folder + "*.qve";
  const size_t slash = pattern.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : pattern.substr(0, slash + 1);
  const std::string names = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  // A folder that cannot be opened gives an empty list, not an error.
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    if (::fnmatch(names.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
    // readdir gives bare names, so the directory goes in front for the check. The names are
    // returned bare and in readdir's order, unsorted.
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
  // Without a Path setting, recordings are looked for beside the driver's ini file, where the
  // default recording is expected in any case.
  m_szRecordPath = path[0] ? path : m_szLibraryFolder;
}

CVirtualCamDevice::~CVirtualCamDevice() {
  // The pointer is emptied in the same step as it is read, so the reference is given up just once.
  if (IFilePlayer* player = m_pPlayer.exchange(nullptr)) player->Release();
}

void CVirtualCamDevice::StopObjectThreads() {
  CNetDevice::StopObjectThreads();
  // The player is stopped but stays in m_pPlayer; its reference is released by the destructor.
  if (IFilePlayer* player = m_pPlayer.load()) player->Stop();
}

HRESULT CVirtualCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // The casts choose the base whose method table the caller will use: with several interfaces in
  // one object their addresses differ, so a plain this would not do. Other identifiers go to the
  // base class.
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
  // Emptied first, so the caller has a terminated string even when the check writes no model.
  if (model) model[0] = '\0';
  return CheckIPCamModel(ipAddress, port, user, password, model);
}

HRESULT CVirtualCamDevice::QueryStreamMode(int, int* driverMode) {
  if (driverMode) *driverMode = 1;
  return S_OK;
}

// The host sends the source's name as its RTSP command. It is only stored here; SourceToOpen reads
// it when a player is to be opened.
HRESULT CVirtualCamDevice::SetRTSPCommand(char* text) {
  platform::CopyText(m_szSource, text);
  return S_OK;
}

// Chooses in this order: a screen source by its name, a recording that exists as a regular file,
// then the default recording. A name such as "../a.qve" fails the name check and so ends at the
// default. That file is not looked for here; if it is missing, opening it fails.
std::string CVirtualCamDevice::SourceToOpen() const {
  if (IsScreenSource(m_szSource)) return m_szSource;
  // The folder is used as written: without its trailing "/" the names are glued to it.
  if (IsRecordingName(m_szSource)) {
    const std::string path = m_szRecordPath + m_szSource;
    if (IsRegularFile(path)) return path;
  }
  if (m_szSource[0])
    NETDEV_LOGI("file_cam: no recording %s%s; the default recording plays", m_szRecordPath.c_str(),
                m_szSource);
  return m_szLibraryFolder + kDefaultRecording;
}

// Returns a player that is open and whose codec the host knows, with format filled in, or null.
// The reference passes to the caller.
IFilePlayer* CVirtualCamDevice::OpenPlayer(const std::string& source, StreamFormat* format) {
  IFilePlayer* player = nullptr;
  if (FAILED(CreateFilePlayer(&player))) {
    NETDEV_LOGW("file_cam: no player for %s", source.c_str());
    return nullptr;
  }
  // The player logs why a source does not open.
  if (SUCCEEDED(player->Open(source.c_str(), m_bUseAudio))) {
    AM_MEDIA_TYPE type{};
    player->GetVideoMediaType(&type);
    if (!ReadStreamFormat(type, format)) {
      NETDEV_LOGW("file_cam: %s gives no video format", source.c_str());
    } else if (format->codec == CODEC_UNKNOWN) {
      // In a subtype made from a four-character code, Data1 is that code.
      NETDEV_LOGW("file_cam: %s holds %s video, which the host has no code for; it is not played",
                  source.c_str(), FourCCText(type.subtype.Data1).c_str());
    } else {
      return player;
    }
  }
  // Every failure after the player was created ends here; success has already returned with the
  // reference.
  player->Release();
  return nullptr;
}

int CVirtualCamDevice::CheckDeviceAlive() {
  // While connected there is nothing to do. Otherwise this tries to connect again with the stored
  // address, user and stream settings, and 0 means that it worked.
  if (m_bConnected) return 0;
  // The host's whole model text, as the base's reconnect passes it.
  std::string model = HostModelText();
  const HRESULT hr = Connect(This(), m_szAddress, m_nCameraID, m_nHttpPort, m_szUser, m_szPassword,
                             m_VideoParams.streamIndex + 1, m_VideoParams.codec, model.data());
  return FAILED(hr) ? NETDEV_STATUS_CONNECT_FAILED : 0;
}

HRESULT CVirtualCamDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  // Cleared before anything can fail, so a failed call leaves neither old decoder data nor a ready
  // source behind.
  m_extra.clear();
  m_sourceReady = false;
  IFilePlayer* player = m_pPlayer.load();
  StreamFormat format{};
  if (player) {
    AM_MEDIA_TYPE type{};
    // A player that is already there is asked again rather than opened anew, so a repeated call
    // does not start the source over.
    player->GetVideoMediaType(&type);
    m_sourceReady = ReadStreamFormat(type, &format) && format.codec != CODEC_UNKNOWN;
  } else if ((player = OpenPlayer(SourceToOpen(), &format))) {
    // Stored only after OpenPlayer accepted the format, so the streaming loop never meets a
    // half-opened player.
    m_pPlayer = player;
    m_sourceReady = true;
  }
  // Nothing plays: Connect fails (AfterConnect), and the records keep the base's defaults.
  if (!m_sourceReady) return E_FAIL;
  m_codec = format.codec;
  m_width = format.width;
  m_height = format.height;
  m_frameInterval = format.frameInterval > 0 ? format.frameInterval : kDefaultFrameInterval;
  // Rounded to the nearest whole rate: 800000 gives 10400000 / 800000 = 13 for 12.5 frames a
  // second. Intervals above 20000000, slower than a frame every two seconds, would give 0 and are
  // raised to 1.
  const int64_t rate = (10000000 + m_frameInterval / 2) / m_frameInterval;
  m_frameRate = rate < 1 ? 1 : static_cast<int>(rate);
  m_extra = std::move(format.extra);
  if (video) {
    StoreVideoCodec(*video, m_codec);
    StoreVideoSize(*video, m_width, m_height);
    netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, m_frameInterval);
    // Published after codec, size and interval are stored, so the published record already holds
    // them, together with the decoder data.
    m_published.Publish(*video, m_extra.data(), m_extra.size(), LoadVideoExtraData(*video).flag);
  }
  if (audio) {
    GUID formatType{};
    ULONG size = 0;
    BYTE* block = nullptr;
    player->GetAudioFormat(&formatType, &size, &block);
    // formatType stays zero when the player has no audio, and the size is checked before the copy.
    // In either case the audio record is left as it was and the call still succeeds.
    if (formatType == FORMAT_WaveFormatEx && block && size >= sizeof(WAVEFORMATEX)) {
      WAVEFORMATEX wfx;
      std::memcpy(&wfx, block, sizeof wfx);
      if (wfx.wFormatTag == WAVE_FORMAT_MULAW) {
        // The block goes into the wave format and the extension after it, cut to their space.
        _tagAudioParams format = CopyAudioParams(*audio);
        StoreAudioCodec(format, CODEC_AUDIO_G711U_ALT);
        constexpr size_t kSpace = sizeof format.wfx + sizeof format.extension;
        std::memcpy(&format.wfx, block, size < kSpace ? size : kSpace);
        // The record was copied, changed and is now stored back in one go, so fields not touched
        // here keep their values.
        StoreAudioFormat(*audio, format);
      }
    }
  }
  return S_OK;
}

void CVirtualCamDevice::Deliver(int stream, IMediaSample* sample) {
  BYTE* data = nullptr;
  const LONG length = sample->GetActualDataLength();
  // A sample without bytes is dropped without a word.
  if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return;
  REFERENCE_TIME start = 0, end = 0;
  sample->GetTime(&start, &end);
  // The 64-bit start time goes to the host in two halves: 5000000000, which is 500 seconds, gives
  // high 1 and low 705032704. The cast to unsigned comes first so that the shift is plain for any
  // value.
  const auto low = static_cast<ULONG>(static_cast<uint64_t>(start) & 0xFFFFFFFFu);
  const auto high = static_cast<ULONG>(static_cast<uint64_t>(start) >> 32);
  char* bytes = reinterpret_cast<char*>(data);
  if (stream == 0) {
    const ULONG kind = sample->IsSyncPoint() == S_OK ? FRAME_I : FRAME_P;
    // The extended callback is tried first, as it also takes the time. DeliverData gets the frame
    // only when that call returns false, so a frame goes out one way, not both.
    if (!HostExtData(m_codec, kind, low, high, length, m_frameRate, m_width, m_height, bytes))
      DeliverData(m_codec, kind, length, m_frameRate, m_width, m_height, bytes);
  } else if (stream == 1) {
    if (!HostExtData(CODEC_AUDIO_G711U_ALT, FRAME_AUDIO, low, high, length, 30, m_width, m_height, bytes))
      DeliverData(CODEC_AUDIO_G711U_ALT, FRAME_AUDIO, length, 0, 0, 0, bytes);
  }
}

int CVirtualCamDevice::StreamingVideoData(SOCKET&) {
  while (!m_bTerminate) {
    // Loaded anew for each sample, since the pointer is shared with the methods that open and
    // release the player.
    IFilePlayer* player = m_pPlayer.load();
    int stream = -1;
    IMediaSample* sample = nullptr;
    // Nothing plays: the source is dead to the host.
    if (!player) return NETDEV_STATUS_CONNECT_FAILED;
    // Between two samples: ask again.
    if (FAILED(player->GetNextSample(&stream, &sample, kSampleWaitMs)) || !sample) continue;
    // The wait above may have lasted until the stop was asked for, so the flag is checked again;
    // the sample is released whether it was delivered or not.
    if (!m_bTerminate) Deliver(stream, sample);
    sample->Release();
  }
  return 0;
}

// names points to the caller's buffer pointer, and that buffer must have room for the device name
// and its terminator, as no size is passed.
HRESULT CVirtualCamDevice::GetBrandNames(char** names) {
  if (!names || !*names) return E_POINTER;
  std::strcpy(*names, kDeviceName);
  return S_OK;
}

HRESULT CVirtualCamDevice::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::strcpy(out, kDeviceName);
  // The result is the length with its terminator, a positive number. It passes SUCCEEDED but is
  // not S_OK.
  return static_cast<HRESULT>(std::strlen(kDeviceName) + 1);
}

HRESULT CVirtualCamDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  SetHostExtDataCallback(callback);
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
  // The folder is read before the lock is taken, so slow file access does not hold up the other
  // list methods. The sources are appended, not replaced; InitProfileCtrl or DeinitProfileCtrl
  // empties the list.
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
  // An index out of range gives S_FALSE, which SUCCEEDED accepts, so a caller has to compare with
  // S_OK. The list is read under the lock, but it can change between this call and GetProfileName.
  if (index < 0 || static_cast<size_t>(index) >= m_ListProfile.size()) return S_FALSE;
  // The terminator is counted: "a.qve" needs 6.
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
// NoSize and NoText answer for data that sources do not have: size 0 and an empty string, both
// with S_OK.
HRESULT NoSize(int* size) {
  if (size) *size = 0;
  return S_OK;
}
HRESULT NoText(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return S_OK;
}
}  // namespace

// The index is not checked in these six methods, since the answer is the same for any source.
HRESULT CVirtualCamDevice::GetProfileSettingsSize(int, int* size) { return NoSize(size); }
HRESULT CVirtualCamDevice::GetProfileSettings(int, char* buffer, int size) { return NoText(buffer, size); }
HRESULT CVirtualCamDevice::GetProfileCodecCapSize(int, int* size) { return NoSize(size); }
HRESULT CVirtualCamDevice::GetProfileCodecCap(int, char* buffer, int size) { return NoText(buffer, size); }
HRESULT CVirtualCamDevice::GetProfileCapSize(int, const char*, int* size) { return NoSize(size); }
HRESULT CVirtualCamDevice::GetProfileCap(int, const char*, char* buffer, int size) { return NoText(buffer, size); }
