#include "ini_device/ini_cam_device.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/callback_thread_mark.h"
#include "common/base64.h"
#include "devbase/connect_cut.h"
#include "framework_a/model_names.h"
#include "framework_a/number_template.h"
#include "ini_skeleton/ini_skeleton.h"
#include "platform/ini_file.h"
#include "platform/module.h"
#include "platform/text.h"

namespace ini {
namespace {

// An address inside this library, to find the driver library it is linked into.
const int kIniModuleAnchor = 0;

// The PTZ rules of these drivers: only 200 counts, a speed is stored for the next move, a refused
// stop is asked again at the next poll, a stop is sent even when the move was renewed meanwhile.
constexpr BuildOptions kIniPtzRules{.earlyPtz = true};

std::vector<std::string_view> SplitNames(std::string_view list) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    const size_t comma = list.find(',', pos);
    std::string_view piece = list.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
    out.push_back(piece);
    if (comma == std::string_view::npos) return out;
    pos = comma + 1;
  }
}

// The number after the word in the text (1 when no digit follows); 0 when the word is absent.
int NumberAfter(const std::string& text, const char* word) {
  const size_t at = text.find(word);
  if (at == std::string::npos) return 0;
  const char* p = text.c_str() + at + std::strlen(word);
  if (*p < '0' || *p > '9') return 1;
  return std::max(platform::LeadingInt(p), 0);
}

// The template filled with its one number; a template with any other conversion counts as missing.
std::string Fill(const std::string& tmpl, int number) {
  return generic::FormatNumberTemplate(tmpl, number).value_or("");
}

}  // namespace

CIniCamDevice::CIniCamDevice(const IniDeviceConfig& config)
    : netdev::CDriverDevice(config.deviceName, "", "", 0), m_config(config) {
  m_szIniPath = platform::ReplaceExtension(platform::ModulePathOf(&kIniModuleAnchor), ".ini");
  std::snprintf(m_szPTZText, sizeof m_szPTZText, "%s", config.deviceName);
  m_ptz.ApplyBuild(kIniPtzRules);
  m_ptz.SetQueueRules({.moveQueueLimit = 1, .stopBeforeAnyAction = true, .stopGiveUpMs = config.ptzStopGiveUpMs});
  m_ptz.SetTiming(50, config.ptzQuietMs);
  m_ptz.SetSender([this](const std::string& path, int) { return SendPtzRequest(path); });
  LoadModelList();
}

CIniCamDevice::~CIniCamDevice() {
  m_ptz.RequestStop();
  m_ptz.Stop();
  ReleaseClients();
}

void CIniCamDevice::ReleaseClients() {
  for (IRTSPClientEx** c : {&m_pRtspClient, &m_pAudioClient}) {
    if (*c) {
      (*c)->Stop();
      (*c)->Destroy(1);
    }
    *c = nullptr;
  }
  m_bAudioClient = 0;
  m_rtspLibrary.Unload();
}

HRESULT CIniCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- settings file ----

void CIniCamDevice::SetIniPath(const std::string& path) {
  m_szIniPath = path;
  ClearSupportedModelList();
  LoadModelListFromeINIFile(m_szDeviceName);
  LoadModelList();
}

std::string CIniCamDevice::GetIniString(const std::string& section, const std::string& key, const char* def) const {
  return platform::IniFile::ReadString(m_szIniPath, section, key, def ? def : "").substr(0, TextLimit());
}

int CIniCamDevice::GetIniInt(const std::string& section, const std::string& key, int def) const {
  return platform::IniFile::ReadInt(m_szIniPath, section, key, def);
}

std::string CIniCamDevice::ModelSection() const {
  std::lock_guard<std::mutex> g(m_sectionLock);
  return m_szModelSection;
}

int CIniCamDevice::FindModelIndex(std::string_view model) const {
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  for (int n = 1;; ++n) {
    const int r = MatchModelName(doc, "model" + std::to_string(n), model);
    if (r == 0) return n;
    if (r != 1) return 0;
  }
}

void CIniCamDevice::LoadModelList() {
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  auto value = [&](const std::string& section, const std::string& key, const char* def) {
    return doc.Get(section, key).value_or(def).substr(0, TextLimit());
  };
  m_szBrandName = value("brand", "name", m_config.deviceName);
  m_bWhiteBrand = platform::LeadingInt(value("brand", "white_brand", "0").c_str());
  if (m_config.authorizationKey) m_szAuthorization = value("brand", "authorization", "");
  for (int n = 1;; ++n) {
    const std::string section = "model" + std::to_string(n);
    const std::string names = doc.Get(section, "name").value_or("").substr(0, 2047);
    if (names.empty()) break;
    const int streams = platform::LeadingInt(value(section, "stream_count", "1").c_str());
    const int profiles = platform::LeadingInt(value(section, "profile_count", "1").c_str());
    for (std::string_view piece : SplitNames(names)) {
      // An empty piece (a trailing comma) names no model.
      if (piece.empty()) continue;
      const std::string model(piece);
      if (streams >= 2) {
        for (int i = 1; i <= streams; ++i) AddModelToSupportedList((model + "(Stream" + std::to_string(i) + ")").c_str());
        continue;
      }
      if (profiles >= 2) {
        for (int i = 1; i <= profiles; ++i)
          AddModelToSupportedList((model + "(Profile" + std::to_string(i) + ")").c_str());
        continue;
      }
      static constexpr std::pair<const char*, const char*> kCodecs[] = {
          {"rtsp.url.h.264", "H.264"}, {"rtsp.url.mpeg4", "MPEG4"}, {"rtsp.url.mjpeg", "MJPEG"}};
      for (const auto& [key, word] : kCodecs) {
        if (!value(section, key, "").empty()) AddModelToSupportedList((model + "(" + word + ")").c_str());
        RegisterResolutionModels(doc, section, model, key, word);
      }
      if (!value(section, "rtsp.url", "").empty()) AddModelToSupportedList(model.c_str());
    }
  }
}

void CIniCamDevice::RegisterResolutionModels(const platform::IniDocument& doc, const std::string& section,
                                             const std::string& model, const char* key, const char* word) {
  const int count = platform::LeadingInt(doc.Get("resolution", "resolution_count").value_or("0").c_str());
  for (int i = 1; i <= count; ++i) {
    const std::string size = doc.Get("resolution", "Resolution" + std::to_string(i)).value_or("");
    if (size.empty()) break;
    if (!doc.Get(section, std::string(key) + "." + size).value_or("").empty())
      AddModelToSupportedList((model + "(" + word + " " + size + ")").c_str());
  }
}

void CIniCamDevice::ApplyBrandAlias(std::string* brand) const {
  if (brand->empty()) return;
  if (auto alias = platform::IniFile::Load(m_szIniPath).Get("brand_alias", *brand)) *brand = alias->substr(0, TextLimit());
}

// ---- small interface methods ----

HRESULT CIniCamDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, m_config.capsAudio, m_config.capsPtz, m_config.capsDio);
}

HRESULT CIniCamDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams*) {
  if (!video) return E_POINTER;
  CODEC_TYPE codec = video->codec;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  video->codec = codec;
  video->vih.bmiHeader.biWidth = width;
  video->vih.bmiHeader.biHeight = height;
  return S_OK;
}

HRESULT CIniCamDevice::GetBrandNames(char** names) {
  if (!names || !*names) return E_POINTER;
  if (m_szBrandName.empty()) return E_FAIL;
  std::strcpy(*names, m_szBrandName.c_str());
  return S_OK;
}

HRESULT CIniCamDevice::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::strcpy(out, m_szBrandName.c_str());
  return S_OK;
}

HRESULT CIniCamDevice::GetSupportedIPCamModel(int index, char* text) {
  if (!text) return E_POINTER;
  char base[128] = {};
  const HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, base);
  if (FAILED(hr)) return hr;
  const size_t skip = std::min(std::strlen(base), std::strlen(m_szDeviceName));
  std::snprintf(text, 128, "%s%s", m_szBrandName.c_str(), base + skip);
  return S_OK;
}

HRESULT CIniCamDevice::QueryStreamMode(int, int* driverMode) {
  m_dwStreamThreadType = 0;
  if (driverMode) *driverMode = 0;
  return S_OK;
}

HRESULT CIniCamDevice::LoadRTSPClient(char* path) {
  if (!path) return E_POINTER;
  ReleaseClients();
  m_pRtspClient = m_rtspLibrary.LoadClient(path);
  if (m_pRtspClient) m_pAudioClient = m_rtspLibrary.Create();
  if (!m_pRtspClient || !m_pAudioClient) {
    ReleaseClients();
    return E_FAIL;
  }
  return S_OK;
}

// ---- connection ----

HRESULT CIniCamDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                               int streamNumber, CODEC_TYPE codec, char* model) {
  std::string text = model ? std::string(model).substr(0, 127) : std::string();
  if (!text.empty() && text.find('(') == std::string::npos) {
    std::string found;
    if (generic::FindSupportedModel(*this, text, std::strlen(m_szDeviceName) + 3, &found)) text = found.substr(0, 127);
  }
  // Every Connect chooses afresh: a model text without a choice opens the default stream.
  m_nStreamNo = NumberAfter(text, "Stream");
  m_nProfileNo = NumberAfter(text, "Profile");
  m_nCodecChoice = text.find("H.264") != std::string::npos   ? 4
                   : text.find("MPEG4") != std::string::npos ? 1
                   : text.find("MJPEG") != std::string::npos ? 2
                                                             : 0;
  const int n = FindModelIndex(text.substr(0, text.find('(')));
  {
    std::lock_guard<std::mutex> g(m_sectionLock);
    m_szModelSection = "model" + std::to_string(n ? n : 1);
  }
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec,
                             model ? buffer : nullptr);
}

CIniCamDevice::UrlKey CIniCamDevice::ReadStreamUrlKey(const platform::IniDocument& doc, const std::string& key) const {
  generic::StreamUrlValue v =
      generic::ParseStreamUrlValue(doc.Get(ModelSection(), key).value_or("").substr(0, TextLimit()), false);
  return {std::move(v.path), std::move(v.controlPath)};
}

CIniCamDevice::UrlKey CIniCamDevice::ReadSubstreamUrlKey(const platform::IniDocument& doc, const std::string& key,
                                                         const char* word, const std::string& parenthesized) const {
  const std::string section = ModelSection();
  const int count = platform::LeadingInt(doc.Get("resolution", "resolution_count").value_or("0").c_str());
  for (int i = 1; i <= count; ++i) {
    const std::string size = doc.Get("resolution", "Resolution" + std::to_string(i)).value_or("");
    if (size.empty()) break;
    const std::string longer = key + "." + size;
    if (doc.Get(section, longer) && std::string(word) + " " + size == parenthesized)
      return ReadStreamUrlKey(doc, longer);
  }
  return ReadStreamUrlKey(doc, key);
}

HRESULT CIniCamDevice::AfterConnect() {
  m_dwStreamThreadType = 0;
  if (!m_pRtspClient || !m_pAudioClient) return E_FAIL;
  m_pRtspClient->SetupAudio(m_bUseAudio ? TRUE : FALSE);
  m_pAudioClient->SetupAudio(m_bUseAudio ? TRUE : FALSE);
  m_bStreamByThreads = 0;
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  const std::string section = ModelSection();
  auto number = [&](const char* key, int def) {
    auto v = doc.Get(section, key);
    return v ? platform::LeadingInt(v->c_str()) : def;
  };
  UrlKey chosen;
  int index = 0;
  // A choice of "first" key (verbatim, index 0) or a template formatted with the index.
  auto numbered = [&](int choice, const char* firstKey, const char* startKey, const char* key) {
    if (choice == 1) {
      UrlKey first = ReadStreamUrlKey(doc, firstKey);
      if (!first.path.empty()) {
        chosen = first;
        index = 0;
        return;
      }
    }
    index = number(startKey, 1) + choice - 1;
    chosen = ReadStreamUrlKey(doc, key);
    chosen.path = Fill(chosen.path, index);
  };
  if (m_nCodecChoice) {
    static constexpr std::pair<int, std::pair<const char*, const char*>> kCodecs[] = {
        {4, {"rtsp.url.h.264", "H.264"}}, {1, {"rtsp.url.mpeg4", "MPEG4"}}, {2, {"rtsp.url.mjpeg", "MJPEG"}}};
    for (const auto& [choice, kw] : kCodecs)
      if (choice == m_nCodecChoice) {
        const std::string name = m_szModelName;
        const size_t open = name.find('('), close = name.find(')', open == std::string::npos ? 0 : open);
        const std::string inner = open == std::string::npos
                                      ? std::string()
                                      : name.substr(open + 1, close == std::string::npos ? std::string::npos
                                                                                          : close - open - 1);
        chosen = ReadSubstreamUrlKey(doc, kw.first, kw.second, inner);
      }
    index = 0;
  } else if (m_nProfileNo) {
    numbered(m_nProfileNo, "rtsp.url.first_profile", "rtsp.url.profile_start_index", "rtsp.url.profile");
  } else if (m_nStreamNo) {
    numbered(m_nStreamNo, "rtsp.url.first_stream", "rtsp.url.stream_start_index", "rtsp.url");
  } else {
    index = number("rtsp.url.stream_start_index", 1);
    chosen = ReadStreamUrlKey(doc, "rtsp.url");
    if (chosen.path.empty()) {
      index = number("rtsp.url.profile_start_index", 1);
      chosen = ReadStreamUrlKey(doc, "rtsp.url.profile");
    }
    chosen.path = Fill(chosen.path, index);
  }
  generic::SaveRtspControlPath(m_nCameraID, Fill(chosen.control, index));
  const std::string prefix = "rtsp://" + std::string(m_szIPAddr) + ":" + std::to_string(m_nRtspPort.load()) + "/";
  const std::string url = prefix + chosen.path;
  BeforeStreamOpen();
  const int transport = number("rtp_transport_mode", 1);
  const std::string audioPath = ReadStreamUrlKey(doc, "rtsp.url.audio").path;
  {
    // Part of the Connect that runs this: a Disconnect meanwhile cuts it, and nothing stays open.
    netdev::ConnectInFlight inFlight(*this);
    if (inFlight.Cut()) return E_FAIL;
    m_pRtspClient->Open(this, m_nCameraID, m_nHttpPort, url.c_str(), m_szUser, m_szPassword, transport);
    if (m_bUseAudio && !audioPath.empty()) {
      m_pRtspClient->SetupAudio(FALSE);
      m_bAudioClient = 1;
      const std::string audioUrl = prefix + audioPath;
      m_pAudioClient->Open(this, m_nCameraID, m_nHttpPort, audioUrl.c_str(), m_szUser, m_szPassword, transport);
    } else {
      m_bAudioClient = 0;
    }
    if (inFlight.Cut()) {
      m_pRtspClient->Stop();
      m_pAudioClient->Stop();
      return E_FAIL;
    }
  }
  ApplyRTSPStreamInfo();
  return S_OK;
}

void CIniCamDevice::ApplyRTSPStreamInfo() {
  netdev::ReadClientVideoFormat(m_pRtspClient, GetVideoParams(), &m_pVideoExtraData);
  _tagAudioParams* ap = GetAudioParams();
  netdev::ClientAudioFormat client;  // 1, 8, 8000 passed in
  IRTSPClientEx* from = m_bAudioClient ? m_pAudioClient : m_pRtspClient;
  from->GetAudioFormat(ap, &client.channelValue, &client.bits, &client.rate);
  const bool described = netdev::DescribeClientAudio(ap, client, netdev::kDriverWaveRules);
  if (!described && m_bUseAudio && ap->codec != 0) ShowAudioWarning();
}

void CIniCamDevice::ShowAudioWarning() {
  char text[netdev::CMsgWindow::kTextCapacity];
  std::snprintf(text, sizeof text,
                "The audio setting used in channel %d is not supported , please change it to another.",
                m_nCameraID + 1);
  m_pWarningWindow = std::make_unique<netdev::CMsgWindow>(text);
}

HRESULT CIniCamDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  if (!m_bStreamByThreads) {
    if (!m_pRtspClient || (m_bAudioClient && !m_pAudioClient)) return E_POINTER;
    m_pfnHostData = data;
    m_pfnHostStatus = status;
    m_pRtspClient->Start(&CIniCamDevice::RelayData, &CIniCamDevice::RelayStatus);
    if (m_bAudioClient) m_pAudioClient->Start(&CIniCamDevice::RelayData, &CIniCamDevice::RelayStatus);
  }
  CNetDevice::StartRecieve(data, status);
  return S_OK;
}

void CIniCamDevice::Disconnect() {
  CNetDevice::Disconnect();
  if (m_bStreamByThreads) return;
  if (m_pRtspClient) m_pRtspClient->Stop();
  if (m_bAudioClient && m_pAudioClient) m_pAudioClient->Stop();
}

HRESULT CIniCamDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (m_bStreamByThreads) return S_OK;
  if (!m_pRtspClient || (m_bAudioClient && !m_pAudioClient)) return E_POINTER;
  m_pfnHostExtData = callback;
  m_pRtspClient->SetExtDataCallback(callback ? &CIniCamDevice::RelayExtData : nullptr);
  if (m_bAudioClient) m_pAudioClient->SetExtDataCallback(callback ? &CIniCamDevice::RelayExtData : nullptr);
  return S_OK;
}

void CIniCamDevice::RelayData(void* self, CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                              char* data) {
  auto* d = static_cast<CIniCamDevice*>(self);
  netdev::CallbackThreadMark mark(d);
  if (d->m_rtspMuted) return;
  if (PFN_DATA_CALLBACK host = d->m_pfnHostData) host(d->m_pUserContext, codec, kind, length, fps, width, height, data);
}

void CIniCamDevice::RelayExtData(void* self, CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length,
                                 int fps, int width, int height, char* data) {
  auto* d = static_cast<CIniCamDevice*>(self);
  netdev::CallbackThreadMark mark(d);
  if (d->m_rtspMuted) return;
  if (PFN_EXT_DATA_CALLBACK host = d->m_pfnHostExtData)
    host(d->m_pUserContext, codec, kind, low, high, length, fps, width, height, data);
}

void CIniCamDevice::RelayStatus(void* self, int code) {
  auto* d = static_cast<CIniCamDevice*>(self);
  netdev::CallbackThreadMark mark(d);
  if (d->m_rtspMuted) return;
  if (PFN_STATUS_CALLBACK host = d->m_pfnHostStatus) host(d->m_pUserContext, code);
}

// ---- object lifetime ----

void CIniCamDevice::RequestObjectStop() {
  m_rtspMuted = true;
  m_ptz.RequestStop();
  m_ptzSockets.ShutdownAll();
  CNetDevice::RequestObjectStop();
}

void CIniCamDevice::StopObjectThreads() {
  m_ptz.RequestStop();
  m_ptz.Stop();
  CNetDevice::StopObjectThreads();
  // No callback runs once this returns, before any member of the driver goes.
  if (m_pRtspClient) m_pRtspClient->Stop();
  if (m_pAudioClient) m_pAudioClient->Stop();
}

bool CIniCamDevice::OnObjectThread() const {
  return netdev::CallbackThreadMark::IsMarked(this) || CNetDevice::OnObjectThread();
}

}  // namespace ini
