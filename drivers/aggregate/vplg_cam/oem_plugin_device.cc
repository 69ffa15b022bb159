/*
 * Drives cameras through sub-plug-ins, libraries in a folder whose entries are called through a
 * table that may have gaps. The constructor lists them; Connect and the PTZ, DIO and profile inits
 * first let LoadSubPlugin choose one from a "<plug-in> - <model>" text, then create their own
 * handle in it. Frames and statuses come back through m_callbackRelay and reach the host only
 * while m_streamOn is set. m_lock guards the chosen plug-in and its handles. m_switchLock orders
 * switching, starting and stopping, and is taken before m_lock, never while holding it.
 */
#include "oem_plugin_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/brand_names.h"
#include "common/callback_relay.h"
#include "common/driver_ini.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "framework_a/model_names.h"
#include "platform/deadline.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "plugin_names.h"

namespace {

// The longest the sub-plug-in's stream hands the host no picture before it counts as lost.
constexpr uint32_t kPictureSilenceMs = 10000;
// The first field is the wave format tag, 7 for mu-law, and the rest is the common tail of
// tag-based subtypes. It goes with wFormatTag 7 in GetAudioOutFormat.
constexpr GUID kSubtypeMulaw = platform::Guid("{00000007-0000-0010-8000-00AA00389B71}");

rqplg::ConnectInfo MakeConnectInfo(int port, const char* address, const char* user, const char* password) {
  rqplg::ConnectInfo info;
  // Clears the whole block, so anything not set below reaches the sub-plug-in as zero and not as
  // stack contents.
  std::memset(&info, 0, sizeof info);
  info.port = port;
  platform::CopyText(info.address, address);
  platform::CopyText(info.user, user);
  platform::CopyText(info.password, password);
  return info;
}

// "<name> - <model>" into a field of size bytes.
void FormatModel(char* out, size_t size, const std::string& name, const char* model) {
  // snprintf cuts a text that is too long and still terminates it.
  std::snprintf(out, size, "%s - %s", name.c_str(), model);
}

// The host's image property in the sub-plug-in's numbering (hue and saturation are exchanged);
// -1 for a property it does not have.
int PluginProperty(LONG property) {
  // Indexed by the host's number: 0 and 1 stay, 2 becomes 3 and 3 becomes 2. For 4 or a negative
  // number the callers return E_PROP_ID_UNSUPPORTED without asking the sub-plug-in.
  static constexpr int kMap[] = {0, 1, 3, 2};
  return property >= 0 && property < 4 ? kMap[property] : -1;
}

// Both values are described to the host as mu-law, wave format tag 7.
bool IsG711(int codec) { return codec == rqplg::kMediaG711 || codec == rqplg::kMediaG711Mu; }

}  // namespace

namespace vplg {

// Matches without regard to case, so "H.264" and "h264" both give CODEC_H264. A null or unknown
// name gives 0, which GetProfileCapSize and GetProfileCap pass on as it is.
int CodecSelector(const char* codec) {
  if (!codec) return 0;
  const std::string name = platform::AsciiLower(codec);
  if (name == "mjpeg" || name == "jpeg") return CODEC_MJPEG;
  if (name == "mpeg4" || name == "mpeg-4") return CODEC_MPEG4;
  if (name == "h264" || name == "h.264") return CODEC_H264;
  return 0;
}

// CODEC_UNKNOWN makes SubPluginFrameCallback drop the frame, so a new media type has to be added
// here before the host can receive it.
CODEC_TYPE CodecOfMedia(int mediaType) {
  switch (mediaType) {
    case rqplg::kMediaMjpeg: return CODEC_MJPEG;
    case rqplg::kMediaMpeg4: return CODEC_MPEG4;
    case rqplg::kMediaH264: return CODEC_H264;
    case rqplg::kMediaPcm: return CODEC_AUDIO_PCM;
    case rqplg::kMediaG711: return CODEC_AUDIO_G711U;
    case rqplg::kMediaG711Mu: return CODEC_AUDIO_G711U_ALT;
    default: return CODEC_UNKNOWN;
  }
}

}  // namespace vplg

COemPluginDevice::COemPluginDevice()
    : CNetDevice(kDeviceName, kDefaultUser, netdev::LoadDefaultLogin().password.c_str(), 0) {
  // A missing registry value counts as an empty path. The folder must be set before
  // EnumSubPlugins, which does nothing when it is empty.
  const std::string filter = platform::Registry::GetString(kFilterKey, kDefaultValueName).value_or("");
  m_pluginFolder = vplg::PluginFolderFromFilterPath(filter);
  EnumSubPlugins();
  SetPictureSilenceLimit(kPictureSilenceMs);
}

COemPluginDevice::~COemPluginDevice() = default;

// Answers for the interfaces this class adds; any other goes to the base.
HRESULT COemPluginDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- discovery, search, identification ----

void COemPluginDevice::EnumSubPlugins() {
  if (m_pluginFolder.empty()) return;
  for (const std::string& name : vplg::ListPluginNames(m_pluginFolder)) {
    std::shared_ptr<vplg::SubPlugin> plugin = vplg::SubPlugin::Load(m_pluginFolder, name);
    // A library that does not load, or has a version that is not accepted, is skipped without a
    // word, so that it does not hide the others.
    if (!plugin || !plugin->HasAcceptedVersion()) continue;
    // Listed before the model entries are checked: a sub-plug-in that cannot list its models adds
    // none to m_models, but LoadSubPlugin can still choose it by name.
    m_names.push_back(name);
    const vplg::Entries& e = plugin->E();
    if (!e.SRV_Create || !e.SRV_GetCountOfSupportedModels || !e.SRV_GetSupportedModelInfo || !e.SRV_Delete) continue;
    rqplg::Handle h = nullptr;
    // Both the result and the handle are checked, as an entry may report success without giving a
    // handle.
    if (e.SRV_Create(&h) != 0 || !h) continue;
    int count = 0;
    if (e.SRV_GetCountOfSupportedModels(h, &count) == 0) {
      for (int i = 0; i < count; ++i) {
        char model[128] = "";
        if (e.SRV_GetSupportedModelInfo(h, i, model) != 0) continue;
        // The entry is not told how large the buffer is, so the last byte is set here in case it
        // left the text unterminated.
        model[sizeof model - 1] = '\0';
        // The same "<plug-in> - <model>" form that LoadSubPlugin takes apart, so a host can hand a
        // listed text straight back.
        m_models.push_back(name + " - " + model);
        // The base's list holds the bare models, which a search's findings are matched against.
        AddModelToSupportedList(model);
      }
    }
    // The handle served only to list the models. It is deleted while plugin still holds the
    // library.
    e.SRV_Delete(&h);
  }
}

HRESULT COemPluginDevice::SearchIPCam(int mode, int* count) {
  // Emptied before any sub-plug-in is asked, so findings of an earlier search do not survive, even
  // when this one finds nothing.
  ClearSearchedDevInfo();
  int added = 0;
  for (const std::string& name : m_names) {
    // Each sub-plug-in is loaded for its own turn and searched with its own handle; m_plugin and
    // the handles in use are not touched.
    std::shared_ptr<vplg::SubPlugin> plugin = vplg::SubPlugin::Load(m_pluginFolder, name);
    if (!plugin) continue;
    const vplg::Entries& e = plugin->E();
    if (!e.SRV_Create || !e.SEEKER_Search || !e.SEEKER_GetCountOfSearchedDevs || !e.SEEKER_GetSearchedDevInfo ||
        !e.SRV_Delete)
      continue;
    rqplg::Handle h = nullptr;
    if (e.SRV_Create(&h) != 0 || !h) continue;
    int found = 0;
    // The mode goes to the sub-plug-in as the host gave it. A failed search adds nothing, and the
    // loop goes on with the next name.
    if (e.SEEKER_Search(h, mode) == 0 && e.SEEKER_GetCountOfSearchedDevs(h, &found) == 0) {
      for (int i = 0; i < found; ++i) {
        char address[32] = "", model[32] = "";
        int port = 0;
        if (e.SEEKER_GetSearchedDevInfo(h, i, address, &port, model) != 0) continue;
        // Ends both texts by force, since the entry gets plain pointers without their sizes.
        address[sizeof address - 1] = model[sizeof model - 1] = '\0';
        char text[kModelSize];
        FormatModel(text, sizeof text, name, model);
        AddSearcheDevInfo(text, address, port);
        ++added;
      }
    }
    e.SRV_Delete(&h);
  }
  // Counts the entries added in this run. Finding nothing, or having no sub-plug-ins, is a count
  // of 0 with S_OK.
  if (count) *count = added;
  return S_OK;
}

HRESULT COemPluginDevice::GetSupportedIPCamModelCount(int* count) {
  if (!count) return E_POINTER;
  *count = static_cast<int>(m_models.size());
  return S_OK;
}

HRESULT COemPluginDevice::GetSupportedIPCamModel(int index, char* text) {
  if (!text) return E_POINTER;
  if (index < 0 || index >= static_cast<int>(m_models.size())) return E_FAIL;
  // Bounded by kModelSize, so the caller's buffer must have at least that many bytes.
  platform::CopyText(text, kModelSize, m_models[index]);
  return S_OK;
}

HRESULT COemPluginDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  // GetIPCamModel's last parameter is unnamed and unused; the buffer only fills its place.
  char extra[128] = "";
  return GetIPCamModel(address, port, user, password, model, extra);
}

// Identifies a camera in one of two ways. With a connection it asks the sub-plug-in in use and
// ignores the address; otherwise it tries the listed sub-plug-ins in turn at the given address
// until one names a model.
HRESULT COemPluginDevice::GetIPCamModel(char* address, int port, char* user, char* password, char* model, char*) {
  if (!model) return E_POINTER;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_connected && m_plugin && m_hSrv) {
      if (!m_plugin->E().SRV_GetModelName) return E_FAIL;
      char name[256] = "", text[256] = "";
      const int r = m_plugin->E().SRV_GetModelName(m_hSrv, name, text);
      // The name decides, not the result: if one came back it is used, whatever r is.
      name[sizeof name - 1] = '\0';
      // An empty name with a result of 0 would claim an identification that gave nothing.
      if (!name[0]) return r != 0 ? r : E_FAIL;
      FormatModel(model, kModelSize, m_plugin->Name(), name);
      return S_OK;
    }
  }
  // From here m_lock is not held, as trying several sub-plug-ins may take long. The loop uses only
  // local handles.
  rqplg::ConnectInfo info = MakeConnectInfo(port, address, user, password);
  HRESULT last = E_FAIL;
  for (const std::string& pluginName : m_names) {
    std::shared_ptr<vplg::SubPlugin> plugin = vplg::SubPlugin::Load(m_pluginFolder, pluginName);
    if (!plugin) continue;
    const vplg::Entries& e = plugin->E();
    if (!e.SRV_Create || !e.SRV_Connect || !e.SRV_GetModelName || !e.SRV_Disconnect || !e.SRV_Delete) continue;
    rqplg::Handle h = nullptr;
    if (e.SRV_Create(&h) != 0 || !h) continue;
    // The result is not looked at: a connect that failed shows up as an empty name below.
    e.SRV_Connect(h, &info);
    char name[256] = "", text[256] = "";
    const int r = e.SRV_GetModelName(h, name, text);
    name[sizeof name - 1] = '\0';
    // Disconnected and deleted before the result is judged, so neither way out of the loop leaves
    // a handle behind.
    e.SRV_Disconnect(h);
    e.SRV_Delete(&h);
    // Keeps the error of the sub-plug-in tried last. A result of 0 with an empty name becomes
    // E_FAIL, so S_OK is returned only with a model filled in.
    last = r != 0 ? r : E_FAIL;
    if (name[0]) {
      FormatModel(model, kModelSize, pluginName, name);
      return S_OK;
    }
  }
  return last;
}

HRESULT COemPluginDevice::GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) {
  // Nothing is ever reported in extra; it is emptied first, so the caller reads an empty text even
  // when the index is refused.
  if (extra) extra[0] = '\0';
  return GetIPCamModelFromSearch(index, model, address, port);
}

// ---- choosing the sub-plug-in ----

bool COemPluginDevice::OnCallbackThread() const { return m_callbackRelay.OnCallbackThread(); }

// Makes the sub-plug-in named in the model text the current one, ending the objects of the one
// before. On S_OK m_plugin was set, but another thread may change it before the caller takes
// m_lock, so callers check it again.
HRESULT COemPluginDevice::LoadSubPlugin(const char* model, const char* address, int port, const char* user,
                                        const char* password) {
  char identified[kModelSize] = "";
  // Without a model text the camera itself is asked, which needs address, user and password. If
  // that fails, the caller gets E_POINTER, as for a missing argument.
  if (!model) {
    if (!address || !user || !password) return E_POINTER;
    if (CheckIPCamModel(const_cast<char*>(address), port, const_cast<char*>(user), const_cast<char*>(password),
                        identified) != S_OK)
      return E_POINTER;
    model = identified;
  }
  const std::optional<vplg::ModelText> text = vplg::SplitModelText(model);
  if (!text) return E_FAIL;
  // Only a sub-plug-in listed at discovery is ever loaded: a model text is the host's, and may
  // carry any path.
  if (std::find(m_names.begin(), m_names.end(), text->plugin) == m_names.end()) return E_FAIL;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // GetDriverName reports this name from now on. It is set before the early return, so it is
    // also right when the sub-plug-in is already the current one.
    platform::CopyText(m_szPluginName, text->plugin.c_str());
    if (m_plugin && m_plugin->Name() == text->plugin) return S_OK;
    const bool hasObjects = m_hSrv || m_hPtz || m_hDio || m_hProfile;
    // Ending the other sub-plug-in's stream waits for its threads, this one among them.
    if (hasObjects && OnCallbackThread()) return E_FAIL;
  }
  // m_lock was released just above: EndSubPluginObjects needs m_switchLock held but must be able
  // to let go of m_lock while it waits for threads.
  std::lock_guard<std::mutex> s(m_switchLock);
  {
    // Another host thread may have made the same choice meanwhile.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_plugin && m_plugin->Name() == text->plugin) return S_OK;
  }
  // The old sub-plug-in is gone before the new one is loaded. If the load then fails, m_plugin
  // stays empty and calls through CallEntry give E_FAIL until another choice succeeds.
  EndSubPluginObjects();
  std::shared_ptr<vplg::SubPlugin> plugin = vplg::SubPlugin::Load(m_pluginFolder, text->plugin);
  if (!plugin) return E_FAIL;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_plugin = std::move(plugin);
  return S_OK;
}

void COemPluginDevice::EndSubPluginObjects() {
  // Cleared first, so frames and statuses that still arrive while the stream is being ended are
  // dropped.
  m_streamOn = false;
  m_poller.Stop();
  std::shared_ptr<vplg::SubPlugin> plugin;
  rqplg::Handle srv, ptz, dio, profile;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Plug-in and handles are taken out of the members under the lock and ended outside it.
    // Disconnecting waits for the stream's threads, and one of them may be in a callback that
    // needs m_lock. Other threads see empty members from here on and get E_FAIL instead of a
    // handle being deleted.
    plugin = std::move(m_plugin);
    srv = std::exchange(m_hSrv, nullptr);
    ptz = std::exchange(m_hPtz, nullptr);
    dio = std::exchange(m_hDio, nullptr);
    profile = std::exchange(m_hProfile, nullptr);
    m_connected = 0;
  }
  // The local pointer keeps the library loaded until the last handle is deleted.
  if (!plugin) return;
  const vplg::Entries& e = plugin->E();
  if (srv && e.SRV_Disconnect) e.SRV_Disconnect(srv);
  if (e.SRV_Delete) {
    if (srv) e.SRV_Delete(&srv);
    // A PTZ handle is deleted with the same entry as the stream's; DIO and profile handles have
    // entries of their own.
    if (ptz) e.SRV_Delete(&ptz);
  }
  if (dio && e.DIO_Delete) e.DIO_Delete(&dio);
  if (profile && e.PROFILE_Delete) e.PROFILE_Delete(&profile);
}

// Calls one entry on one handle. Both are passed as member pointers, so they are read only after
// m_lock is held, and the lock stays held during the call. No plug-in, no handle, a gap in the
// table or a nonzero result all become E_FAIL: GetDiStatus with no DIO handle created, for
// example, ends at the handle check.
template <class Fn, class... Args>
HRESULT COemPluginDevice::CallEntry(rqplg::Handle COemPluginDevice::*handle, Fn vplg::Entries::*entry, Args... args) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_plugin || !(this->*handle)) return E_FAIL;
  const Fn fn = m_plugin->E().*entry;
  if (!fn) return E_FAIL;
  return fn(this->*handle, args...) == 0 ? S_OK : E_FAIL;
}

// ---- connection and stream ----

HRESULT COemPluginDevice::Connect(void* context, char* address, int cameraId, int port, char* user, char* password,
                                  int streamNumber, CODEC_TYPE codec, char* model) {
  if (const HRESULT hr = LoadSubPlugin(model, address, port, user, password); hr != S_OK) return hr;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // LoadSubPlugin has let go of the lock, so another thread may have ended the sub-plug-in
    // since.
    if (!m_plugin) return E_FAIL;
    const vplg::Entries& e = m_plugin->E();
    if (!e.SRV_Create) return E_FAIL;
    // A handle from an earlier Connect is used again. On failure it is set back to null, so that a
    // half-made one is not taken for valid later.
    if (!m_hSrv && (e.SRV_Create(&m_hSrv) != 0 || !m_hSrv)) {
      m_hSrv = nullptr;
      return E_FAIL;
    }
    if (!e.SRV_Connect) return E_FAIL;
    // Profile name and transport only have an effect if they are set before SRV_Connect, so what
    // SetRTSPCommand and SetRTSPTransport stored is used at the next Connect.
    if (e.SRV_SetProfileName) e.SRV_SetProfileName(m_hSrv, m_szProfileName);
    if (e.SRV_SetProtocol) e.SRV_SetProtocol(m_hSrv, m_transport);
    rqplg::ConnectInfo info = MakeConnectInfo(port, address, user, password);
    e.SRV_Connect(m_hSrv, &info);
    // Says that SRV_Connect was called on m_hSrv, whatever it returned. GetIPCamModel then asks
    // this handle instead of trying every sub-plug-in.
    m_connected = 1;
  }
  return CNetDevice::Connect(context, address, cameraId, port, user, password, streamNumber, codec, model);
}

HRESULT COemPluginDevice::AfterConnect() {
  // The video thread, for the silence limit alone.
  m_dwStreamThreadType = 1;
  return S_OK;
}

// A sub-plug-in that stops handing on pictures without a status (stalled, or sending only frames
// the host cannot take) leaves the host with no word of it: once no picture went on for the
// limit, the video thread reports the stream lost, and again after each further limit.
int COemPluginDevice::StreamingVideoData(SOCKET&) {
  const platform::SilenceWatch& watch = PictureWatch();
  while (!m_bTerminate) {
    if (watch.Passed()) return NETDEV_STATUS_NO_DATA;
    // Sleeps only for what is left of the limit. If a picture came 4 s into a 10 s wait, the loop
    // wakes at 10 s, finds the limit not passed and waits the remaining 4 s.
    WaitForObjectStop(watch.End().RemainingMs());
  }
  return 0;
}

HRESULT COemPluginDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::GetSupportedCapsAudioPtz(caps);
}

HRESULT COemPluginDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Without a stream object both structures stay as they were, and this is no error.
  if (!m_plugin || !m_hSrv) return S_OK;
  const vplg::Entries& e = m_plugin->E();
  int kind = 0, rate = 0, width = 0, height = 0;
  // The rate becomes an interval in units of 100 ns: 25 pictures a second give 10000000 / 25 =
  // 400000. A kind that is neither MPEG-4 nor H.264 is taken as MJPEG.
  if (video && e.SRV_GetVideoConfig && e.SRV_GetVideoConfig(m_hSrv, &kind, &rate, &width, &height) == 0) {
    const CODEC_TYPE codec = kind == rqplg::kVideoMpeg4 ? CODEC_MPEG4 : kind == rqplg::kVideoH264 ? CODEC_H264
                                                                                                 : CODEC_MJPEG;
    StoreVideoCodec(*video, codec);
    StoreVideoSize(*video, width, height);
    // No rate leaves the interval 0, for the base's default.
    StoreVideoFrameInterval(*video, rate > 0 ? 10000000 / rate : 0);
  }
  int codec = 0, channels = 0, sampleRate = 0, bits = 0, bitRate = 0;
  if (audio && e.SRV_GetAudioConfig &&
      e.SRV_GetAudioConfig(m_hSrv, &codec, &channels, &sampleRate, &bits, &bitRate) == 0) {
    StoreAudioCodec(*audio, codec == rqplg::kMediaG711     ? CODEC_AUDIO_G711U
                                   : codec == rqplg::kMediaG711Mu ? CODEC_AUDIO_G711U_ALT
                                                                  : CODEC_AUDIO_PCM);
    WAVEFORMATEX wfx{};
    // 7 is the wave format tag of mu-law, 1 that of PCM; any codec that is not G.711 is described
    // as PCM.
    wfx.wFormatTag = IsG711(codec) ? 7 : 1;
    wfx.nChannels = static_cast<WORD>(channels);
    wfx.nSamplesPerSec = static_cast<DWORD>(sampleRate);
    wfx.wBitsPerSample = static_cast<WORD>(bits);
    wfx.cbSize = 0;
    // Bytes per sample over all channels: 2 channels of 16 bits give 4, one of 8 bits gives 1.
    wfx.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    // The sub-plug-in gives bits per second, the wave format wants bytes: 64000 becomes 8000.
    wfx.nAvgBytesPerSec = static_cast<DWORD>(bitRate / 8);
    StoreAudioWave(*audio, wfx);
  }
  return S_OK;
}

HRESULT COemPluginDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // Done before m_lock is taken here. Its outcome does not matter to the stream, which starts even
  // without DIO.
  RestartDio();
  std::shared_ptr<vplg::SubPlugin> plugin;
  rqplg::Handle srv;
  {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_plugin || !m_plugin->E().SRV_StartRecieve || !m_hSrv) return E_FAIL;
    // Copied so that the library stays loaded during the start call, which is made without m_lock.
    plugin = m_plugin;
    srv = m_hSrv;
  }
  // The callbacks are in place before the first frame can come.
  SetHostCallbacks(data, status);
  // Set before the start call, as the callbacks drop whatever comes while it is false and the
  // first frame may come before the call returns.
  m_streamOn = true;
  {
    // Starting may end an earlier stream of the object, waiting for its thread.
    std::unique_lock<std::mutex> s(m_switchLock, std::defer_lock);
    // Not taken on a callback thread: another thread may hold it while waiting for this very
    // callback to end, and neither would go on.
    if (!OnCallbackThread()) s.lock();
    plugin->E().SRV_StartRecieve(srv, &SubPluginFrameCallback, &ForwardStatusToHost, this);
  }
  return CNetDevice::StartRecieve(data, status);
}

void COemPluginDevice::StopStream() {
  // Cleared before waiting for the lock, so the host gets no more frames even if a switch is under
  // way.
  m_streamOn = false;
  std::unique_lock<std::mutex> s(m_switchLock, std::defer_lock);
  if (!OnCallbackThread()) s.lock();
  std::shared_ptr<vplg::SubPlugin> plugin;
  rqplg::Handle srv;
  {
    // Read only after m_switchLock, so that on a host thread they are what a switch in progress
    // left behind, possibly nothing.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    plugin = m_plugin;
    srv = m_hSrv;
  }
  // Called without m_lock, since it waits for threads whose callbacks may need that lock. The
  // handle is kept, and the next Connect uses it again.
  if (plugin && srv && plugin->E().SRV_Disconnect) plugin->E().SRV_Disconnect(srv);
}

void COemPluginDevice::Disconnect() {
  m_streamOn = false;
  // The poller reads the ports through the DIO handle, so it stops before DeinitDioCtrl takes that
  // handle away.
  m_poller.Stop();
  DeinitDioCtrl();
  CNetDevice::Disconnect();
  StopStream();
}

// Entry for frames on the sub-plug-in's own thread; context is the this pointer given to
// SRV_StartRecieve. Running the work through the relay is also what lets OnCallbackThread
// recognise this thread.
void COemPluginDevice::SubPluginFrameCallback(void* context, int mediaType, int frameType, uint32_t timeLow, uint32_t timeHigh,
                                  int32_t length, int frameRate, int width, int height, char* data) {
  auto* self = static_cast<COemPluginDevice*>(context);
  self->m_callbackRelay.Pass([&] {
    if (!self->m_streamOn) return;
    const CODEC_TYPE codec = vplg::CodecOfMedia(mediaType);
    if (codec == CODEC_UNKNOWN) return;
    self->OnSubPluginFrame(codec, frameType, timeLow, timeHigh, length, frameRate, width, height, data);
  });
}

// Statuses take the same way as frames. Once the stream is switched off they are dropped, so the
// host is not told of the end it asked for itself.
void COemPluginDevice::ForwardStatusToHost(void* context, int code) {
  auto* self = static_cast<COemPluginDevice*>(context);
  self->m_callbackRelay.Pass([&] {
    if (self->m_streamOn) self->SentEvent(code);
  });
}

void COemPluginDevice::OnSubPluginFrame(CODEC_TYPE codec, int frameType, uint32_t timeLow, uint32_t timeHigh,
                                        int32_t length, int frameRate, int width, int height, char* data) {
  // A frame the host could not read is no frame.
  if (!data || length <= 0 || static_cast<uint32_t>(length) > kMaxFrameLength) return;
  // Video goes on only if codec and size equal what m_VideoParams holds: with 1280x720 there, a
  // 640x480 frame is dropped. Audio frames skip this check.
  if (frameType != rqplg::kFrameAudio) {
    const VideoFormat f = LoadVideoFormat(m_VideoParams);
    // The size check takes pointers, so it gets copies, and the frame's own values go to the host
    // unchanged.
    int w = width, h = height;
    if (codec != f.codec || width != f.width || height != f.height || !IsValidVideoSize(&w, &h, false)) return;
  }
  // The extended callback is tried first; the plain one gets the frame only when that did not take
  // it, so no frame is delivered twice.
  if (!HostExtData(codec, static_cast<ULONG>(frameType), timeLow, timeHigh, length, frameRate, width, height, data))
    HostData(codec, static_cast<ULONG>(frameType), length, frameRate, width, height, data);
}

HRESULT COemPluginDevice::QueryStreamMode(int, int* driverMode) {
  if (driverMode) *driverMode = 7;
  return S_OK;
}

HRESULT COemPluginDevice::SetRTSPCommand(char* text) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // The text is kept as the profile name and goes to SRV_SetProfileName at the next Connect;
  // nothing is sent now.
  platform::CopyText(m_szProfileName, text);
  return S_OK;
}

HRESULT COemPluginDevice::SetRTSPTransport(int transport) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // 0, 1 and 2 are kept and anything else becomes -1, so 5 is stored as -1 and no error is
  // reported.
  m_transport = transport >= 0 && transport <= 2 ? transport : -1;
  return S_OK;
}

// ---- image values ----

HRESULT COemPluginDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // Translated first, so an unknown property gives its own error code, while a missing plug-in or
  // handle gives E_FAIL. The other two image methods do the same.
  const int p = PluginProperty(property);
  if (p < 0) return E_PROP_ID_UNSUPPORTED;
  return CallEntry(&COemPluginDevice::m_hSrv, &vplg::Entries::SRV_GetVideoProcAmpRange, p, min, max, step, def);
}

HRESULT COemPluginDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  const int p = PluginProperty(property);
  if (p < 0) return E_PROP_ID_UNSUPPORTED;
  return CallEntry(&COemPluginDevice::m_hSrv, &vplg::Entries::SRV_GetVideoProcAmp, p, value);
}

HRESULT COemPluginDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const int p = PluginProperty(property);
  if (p < 0) return E_PROP_ID_UNSUPPORTED;
  return CallEntry(&COemPluginDevice::m_hSrv, &vplg::Entries::SRV_SetVideoProcAmp, p, static_cast<int32_t>(value));
}

// ---- PTZ ----

HRESULT COemPluginDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  if (!info) return E_POINTER;
  // info is input as well as output: its pText holds the model text that chooses the sub-plug-in,
  // so this has to happen before info is filled in.
  if (const HRESULT hr = LoadSubPlugin(info->pText, address, port, user, password); hr != S_OK) return hr;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_plugin) return E_FAIL;
  const vplg::Entries& e = m_plugin->E();
  if (!e.PTZ_Create) return E_FAIL;
  if (!m_hPtz && (e.PTZ_Create(&m_hPtz) != 0 || !m_hPtz)) {
    m_hPtz = nullptr;
    return E_FAIL;
  }
  if (!e.PTZ_InitDevice) return E_FAIL;
  rqplg::ConnectInfo connect = MakeConnectInfo(port, address, user, password);
  rqplg::PtzCaps caps;
  // Zeroed, because caps is read below even if PTZ_InitDevice fails; fields it did not write then
  // count as 0.
  std::memset(&caps, 0, sizeof caps);
  const int r = e.PTZ_InitDevice(m_hPtz, &connect, &caps);
  netdev::PtzRecord record{.pan = {caps.panSpeedMin, caps.panSpeedMax, caps.panSpeedDefault},
                           .tilt = {caps.tiltSpeedMin, caps.tiltSpeedMax, caps.tiltSpeedDefault},
                           .presets = caps.presetCount};
  // The sub-plug-in's flag bytes as it wrote them; custom and the OSD keys it cannot offer.
  std::copy(caps.flags, caps.flags + 10, record.caps.begin());
  // The sub-plug-in has one autopan byte, the host one flag each for start and stop, so both get
  // the same value.
  record.caps[PTZ_CAP_AUTOPAN_START] = record.caps[PTZ_CAP_AUTOPAN_STOP] = caps.autopan;
  record.caps[PTZ_CAP_RESET] = caps.reset;
  netdev::WritePtzInfo(record, caps.text, info);
  // SetPanSpeed and SetTiltSpeed check against these ranges, which belong to the sub-plug-in
  // initialised last.
  m_panMin = caps.panSpeedMin;
  m_panMax = caps.panSpeedMax;
  m_tiltMin = caps.tiltSpeedMin;
  m_tiltMax = caps.tiltSpeedMax;
  // The result is judged last, so info and the speed ranges are written on failure too.
  return r == 0 ? S_OK : E_FAIL;
}

void COemPluginDevice::SendPtz(int command, int value) {
  // SetPanSpeed and SetTiltSpeed call this with m_lock already held, which works only because the
  // mutex is recursive. Without a PTZ handle the command is dropped silently.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_plugin && m_hPtz && m_plugin->E().PTZ_SendCommand) m_plugin->E().PTZ_SendCommand(m_hPtz, command, value);
}

void COemPluginDevice::SetPanSpeed(int speed) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // A speed outside the range is dropped, not moved to the nearest limit, and the camera keeps the
  // speed it had.
  if (speed >= m_panMin && speed <= m_panMax) SendPtz(rqplg::kPtzPanSpeed, speed);
}

void COemPluginDevice::SetTiltSpeed(int speed) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (speed >= m_tiltMin && speed <= m_tiltMax) SendPtz(rqplg::kPtzTiltSpeed, speed);
}

// ---- digital I/O ----

HRESULT COemPluginDevice::InitDioCtrl(char* address, int port, char* user, char* password, char* model) {
  if (const HRESULT hr = LoadSubPlugin(model, address, port, user, password); hr != S_OK) return hr;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_plugin || !m_plugin->E().DIO_Create) return E_FAIL;
  const vplg::Entries& e = m_plugin->E();
  // An existing handle is initialised again rather than replaced, so calling this twice leaks
  // nothing.
  if (!m_hDio && (e.DIO_Create(&m_hDio) != 0 || !m_hDio)) {
    m_hDio = nullptr;
    return E_FAIL;
  }
  if (!e.DIO_InitDevice) return E_FAIL;
  rqplg::ConnectInfo info = MakeConnectInfo(port, address, user, password);
  return e.DIO_InitDevice(m_hDio, &info) == 0 ? S_OK : E_FAIL;
}

// Brings DIO up again when a stream starts, with the address and login the base holds. Any failure
// just returns, as the caller goes on without it.
void COemPluginDevice::RestartDio() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_plugin || !m_plugin->E().DIO_Create) return;
  const vplg::Entries& e = m_plugin->E();
  if (!m_hDio && (e.DIO_Create(&m_hDio) != 0 || !m_hDio)) {
    m_hDio = nullptr;
    return;
  }
  if (!e.DIO_InitDevice) return;
  rqplg::ConnectInfo info = MakeConnectInfo(m_nHttpPort, m_szIPAddr, m_szUser, m_szPassword);
  // The poller starts only if the device answered, polling is wanted and none is running yet, so
  // repeated stream starts do not start a second one.
  if (e.DIO_InitDevice(m_hDio, &info) != 0 || !m_dioPolling || m_poller.Running()) return;
  // Copied into the callback by value, so the poller's work does not read the member while it may
  // change.
  const int cameraId = m_nCameraID;
  m_poller.Start(static_cast<IQVNetDevDioCtrl*>(this), [cameraId](const char* name, int index, int state) {
    generic::WriteLatestSetting(cameraId, name, index, state);
  }, &RetryPace());
}

void COemPluginDevice::DeinitDioCtrl() {
  // Stopped before m_lock is taken: the poller reads the ports through this object, and those
  // calls need the lock.
  m_poller.Stop();
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_plugin || !m_hDio) return;
  const vplg::Entries& e = m_plugin->E();
  // Without this entry the handle stays as it is, to be used by the next init or deleted by
  // EndSubPluginObjects.
  if (!e.DIO_DeinitDevice) return;
  e.DIO_DeinitDevice(m_hDio);
  if (e.DIO_Delete) e.DIO_Delete(&m_hDio);
  // Also cleared when there is no DIO_Delete, so the next InitDioCtrl creates a new handle and
  // does not use one that was shut down.
  m_hDio = nullptr;
}

HRESULT COemPluginDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  // The port calls need the handle that InitDioCtrl or RestartDio created; without it CallEntry
  // returns E_FAIL and leaves the outputs alone.
  return CallEntry(&COemPluginDevice::m_hDio, &vplg::Entries::DIO_GetCountOfDioPorts, inputs, outputs);
}

HRESULT COemPluginDevice::GetDiStatus(int port, int* state) {
  return CallEntry(&COemPluginDevice::m_hDio, &vplg::Entries::DIO_GetDiStatus, port, state);
}

HRESULT COemPluginDevice::GetDoStatus(int port, int* state) {
  return CallEntry(&COemPluginDevice::m_hDio, &vplg::Entries::DIO_GetDoStatus, port, state);
}

HRESULT COemPluginDevice::SetDoStatus(int port, int state) {
  return CallEntry(&COemPluginDevice::m_hDio, &vplg::Entries::DIO_SetDoStatus, port, state);
}

// ---- brand and driver information ----

HRESULT COemPluginDevice::GetBrandNames(char** names) {
  // The caller supplies the buffer that *names points to.
  if (!names || !*names) return E_POINTER;
  // The names are file names of the plug-in folder: as many and as long as whoever filled it chose.
  netdev::BrandNamesWriter out(*names);
  for (const std::string& name : m_names) out.Add(name);
  return S_OK;
}

HRESULT COemPluginDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  SetHostExtDataCallback(callback);
  return S_OK;
}

HRESULT COemPluginDevice::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // The name chosen last by LoadSubPlugin, copied under the lock that guards its writing. The
  // caller's buffer must be as large as m_szPluginName.
  std::strcpy(out, m_szPluginName);
  return S_OK;
}

// ---- stream profiles ----

HRESULT COemPluginDevice::InitProfileCtrl(int, char* address, int port, char* user, char* password, char* model) {
  if (const HRESULT hr = LoadSubPlugin(model, address, port, user, password); hr != S_OK) return hr;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_plugin || !m_plugin->E().PROFILE_Create) return E_FAIL;
  const vplg::Entries& e = m_plugin->E();
  // Kept between calls, as DeinitProfileCtrl shuts the device down without deleting the handle;
  // EndSubPluginObjects deletes it.
  if (!m_hProfile && (e.PROFILE_Create(&m_hProfile) != 0 || !m_hProfile)) {
    m_hProfile = nullptr;
    return E_FAIL;
  }
  if (!e.PROFILE_InitDevice) return E_FAIL;
  rqplg::ConnectInfo info = MakeConnectInfo(port, address, user, password);
  return e.PROFILE_InitDevice(m_hProfile, &info) == 0 ? S_OK : E_FAIL;
}

HRESULT COemPluginDevice::DeinitProfileCtrl() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  // Having nothing to shut down counts as success, so the call may come without an init before it.
  if (!m_plugin || !m_hProfile || !m_plugin->E().PROFILE_DeinitDevice) return S_OK;
  // The sub-plug-in's own result is returned as it is, not turned into S_OK or E_FAIL as CallEntry
  // does.
  return m_plugin->E().PROFILE_DeinitDevice(m_hProfile);
}


HRESULT COemPluginDevice::LoadProfiles() { return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfiles); }

HRESULT COemPluginDevice::GetCountOfProfiles(int* count) {
  if (!count) return E_POINTER;
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetCountOfProfiles, count);
}

// The profile texts come in pairs of calls: one gives the size, the next fills a buffer of the
// size the caller passes. The lock is released in between, so the profile may have changed by the
// second call.
HRESULT COemPluginDevice::GetProfileNameSize(int index, int* size) {
  if (!size) return E_POINTER;
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfileNameSize, index, size);
}

HRESULT COemPluginDevice::GetProfileName(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfileName, index, buffer, size);
}

HRESULT COemPluginDevice::GetProfileSettingsSize(int index, int* size) {
  if (!size) return E_POINTER;
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfileSize, index, size);
}

HRESULT COemPluginDevice::GetProfileSettings(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfile, index, buffer, size);
}

HRESULT COemPluginDevice::GetProfileCodecCapSize(int index, int* size) {
  if (!size) return E_POINTER;
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfileCodecCapSize, index, size);
}

HRESULT COemPluginDevice::GetProfileCodecCap(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfileCodecCap, index, buffer, size);
}

HRESULT COemPluginDevice::GetProfileCapSize(int index, const char* codec, int* size) {
  if (!codec || !size) return E_POINTER;
  // The codec name becomes the numeric selector the entry expects: "jpeg" gives CODEC_MJPEG, an
  // unknown name 0, which the sub-plug-in has to judge.
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfileCapSize, index, vplg::CodecSelector(codec), size);
}

HRESULT COemPluginDevice::GetProfileCap(int index, const char* codec, char* buffer, int size) {
  if (!codec || !buffer) return E_POINTER;
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_GetProfileCap, index, vplg::CodecSelector(codec), buffer, size);
}

HRESULT COemPluginDevice::SetProfileSettings(int index, char* settings) {
  if (!settings) return E_POINTER;
  // The cast makes the argument's type exactly that of the entry's parameter, since CallEntry
  // passes arguments on with the type deduced here.
  return CallEntry(&COemPluginDevice::m_hProfile, &vplg::Entries::PROFILE_SetProfile, index, static_cast<const char*>(settings));
}

// ---- talk-back ----

HRESULT COemPluginDevice::EnableAudioOut(BOOL on) {
  return CallEntry(&COemPluginDevice::m_hSrv, &vplg::Entries::SRV_EnableAudioOut, static_cast<int>(on));
}

HRESULT COemPluginDevice::SendAudioOut(LONG length, char* data) {
  return CallEntry(&COemPluginDevice::m_hSrv, &vplg::Entries::SRV_SendAudioOut, static_cast<int32_t>(length), data);
}

// Hands out a pointer to a member, not an allocated copy. The object keeps ownership, the caller
// must not free it, and the next call overwrites it.
HRESULT COemPluginDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (!m_plugin || !m_hSrv || !m_plugin->E().SRV_GetAudioOutFormat) return E_FAIL;
  int codec = 0, channels = 0, sampleRate = 0, bits = 0, bitRate = 0;
  if (m_plugin->E().SRV_GetAudioOutFormat(m_hSrv, &codec, &channels, &sampleRate, &bits, &bitRate) != 0)
    return E_FAIL;
  // Rebuilt from zero on each call, but only after the sub-plug-in has answered, so a failed call
  // leaves the earlier format intact.
  m_talkWave = WAVEFORMATEX{};
  m_talkWave.wFormatTag = IsG711(codec) ? 7 : 1;
  m_talkWave.nChannels = static_cast<WORD>(channels);
  m_talkWave.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  m_talkWave.wBitsPerSample = static_cast<WORD>(bits);
  m_talkWave.cbSize = 0;
  m_talkWave.nBlockAlign = 1;
  m_talkWave.nAvgBytesPerSec = static_cast<DWORD>(bitRate / 8);
  m_talkFormat = AM_MEDIA_TYPE{};
  m_talkFormat.majortype = MEDIATYPE_Audio;
  // Uses the same test as wFormatTag above, so subtype and tag cannot disagree.
  m_talkFormat.subtype = IsG711(codec) ? kSubtypeMulaw : MEDIASUBTYPE_PCM;
  m_talkFormat.formattype = FORMAT_WaveFormatEx;
  m_talkFormat.bTemporalCompression = FALSE;
  m_talkFormat.cbFormat = sizeof(WAVEFORMATEX);
  // Points at the other member, so m_talkWave has to live as long as m_talkFormat is in use.
  m_talkFormat.pbFormat = reinterpret_cast<BYTE*>(&m_talkWave);
  *out = &m_talkFormat;
  return S_OK;
}

// ---- lifetime ----

void COemPluginDevice::RequestObjectStop() {
  // The relay is muted and the flag cleared before the base is told to stop, so callbacks arriving
  // during the stop pass nothing on to the host.
  m_callbackRelay.Mute();
  m_streamOn = false;
  CNetDevice::RequestObjectStop();
}

void COemPluginDevice::StopObjectThreads() {
  {
    // Keeps a switch on another host thread from running at the same time. It is released before
    // the base waits for its own threads.
    std::lock_guard<std::mutex> s(m_switchLock);
    EndSubPluginObjects();
  }
  CNetDevice::StopObjectThreads();
}

// A sub-plug-in's callback thread counts as one of the object's own, because stopping waits for it
// just as it does for the base's threads.
bool COemPluginDevice::OnObjectThread() const { return OnCallbackThread() || CNetDevice::OnObjectThread(); }
