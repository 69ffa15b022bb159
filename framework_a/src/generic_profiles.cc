// CGenericCamDevice's stream profiles from the description file, and the stream information of
// its RTSP clients.
#include <cstring>

#include "common/audio_format.h"
#include "framework_a/generic_device.h"
#include "framework_a/model_names.h"
#include "platform/ini_file.h"

namespace {

// size counts the terminator, so "H.264" with size 4 comes out as "H.2". A cut text still returns
// S_OK; only a size without room for the terminator fails.
HRESULT CopyText(const std::string& text, char* buffer, int size) {
  if (size <= 0) return E_INVALIDARG;
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return S_OK;
}

}  // namespace

// Chooses in the same order as LoadModelList: numbered streams, then numbered profiles, then one
// profile per codec URL. The profile names are the words that method puts in brackets.
void CGenericCamDevice::LoadProfilesFromIni(int modelIndex) {
  // The lock is recursive because LoadProfiles already holds it here and AddSubstreamProfiles
  // takes it once more on the same thread.
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  m_ProfileParser.RemoveAllProfiles();
  const std::string section = "model" + std::to_string(modelIndex);
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  const int streams = NumberedCount(doc, section, "stream_count");
  const int profiles = NumberedCount(doc, section, "profile_count");
  auto add = [&](const std::string& name) {
    auto p = std::make_unique<generic::CStreamProfile>();
    p->name = name;
    m_ProfileParser.AddProfile(std::move(p));
  };
  if (streams >= 2) {
    for (int i = 1; i <= streams; ++i) add("Stream" + std::to_string(i));
  } else if (profiles < 2) {
    // For the custom URL name and word differ: its own profile is called "CUSTOM", while the empty
    // word makes AddSubstreamProfiles use the bare substream name.
    struct Codec {
      const char* key;
      const char* name;
      const char* word;
    } static constexpr kCodecs[] = {{"rtsp.url.h.264", "H.264", "H.264"},
                                    {"rtsp.url.mpeg4", "MPEG4", "MPEG4"},
                                    {"rtsp.url.mjpeg", "MJPEG", "MJPEG"},
                                    {"rtsp.url.custom", "CUSTOM", ""}};
    for (const Codec& c : kCodecs) {
      if (!doc.Get(section, c.key)) continue;
      add(c.name);
      AddSubstreamProfiles(section, c.key, c.word);
    }
  } else {
    for (int i = 1; i <= profiles; ++i) add("Profile" + std::to_string(i));
  }
}

// With urlKey "rtsp.url.h.264", codecWord "H.264" and a substream "low", the profile "H.264 low"
// is added only if the section has the key "rtsp.url.h.264.low".
void CGenericCamDevice::AddSubstreamProfiles(const std::string& section, const std::string& urlKey,
                                             const std::string& codecWord) {
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  for (const std::string& name : SubstreamNames(section)) {
    if (!doc.Get(section, urlKey + "." + name)) continue;
    auto p = std::make_unique<generic::CStreamProfile>();
    p->name = codecWord.empty() ? name : codecWord + " " + name;
    m_ProfileParser.AddProfile(std::move(p));
  }
}

// Reads the .ini, not the .inc. m_nCapMask is used again when GetProfileCapSize and GetProfileCap
// build their text.
void CGenericCamDevice::LoadIncProfile(const std::string& model) {
  generic::ReadProfileMarks(platform::IniFile::Load(m_szIniPath), ModelSectionFor(model), &m_nGetMask, &m_nCapMask);
}

// Has to run before the other profile methods: it settles the section number and m_bProfileOnvif,
// which sends their calls either to COnvifDevice or to the profiles from the .ini.
HRESULT CGenericCamDevice::InitProfileCtrl(int cameraId, char* address, int port, char* user, char* password,
                                           char* model) {
  if (!address || !user || !password || !model) return E_POINTER;
  m_nProfileCameraID = cameraId;
  m_szProfileAddress = address;
  GetCredentials(user, password, &m_szProfileUser, &m_szProfilePassword);
  m_nProfileHttpPort = port;
  std::string name = model;
  SkipBrandPrefix(&name);
  const int n = ModelSectionFor(name);
  // ModelSectionFor can return 0 for an unknown model; sections are numbered from 1, so [model1]
  // stands in.
  m_nProfileModelIndex = n > 0 ? n : 1;
  m_bProfileOnvif = IsOnvifMethod(("model" + std::to_string(m_nProfileModelIndex)).c_str(), "stream.method");
  LoadIncProfile(name);
  if (m_bProfileOnvif) return COnvifDevice::InitProfileCtrl(cameraId, address, port, user, password, model);
  return S_OK;
}

HRESULT CGenericCamDevice::LoadProfiles() {
  if (m_bProfileOnvif) return COnvifDevice::LoadProfiles();
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  LoadProfilesFromIni(m_nProfileModelIndex);
  // A section that has only a plain "rtsp.url" yields no profile, so loading it ends in E_FAIL.
  return m_ProfileParser.GetProfileCount() > 0 ? S_OK : E_FAIL;
}

HRESULT CGenericCamDevice::GetCountOfProfiles(int* count) {
  if (!count) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetCountOfProfiles(count);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  *count = m_ProfileParser.GetProfileCount();
  return S_OK;
}

// Gives the buffer size GetProfileName needs for the whole name, terminator included: 6 for
// "H.264".
HRESULT CGenericCamDevice::GetProfileNameSize(int index, int* size) {
  if (!size) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetProfileNameSize(index, size);
  // Held until p is no longer used: LoadProfilesFromIni removes the profiles under the same lock,
  // which would leave p dangling.
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p) return E_FAIL;
  *size = static_cast<int>(p->name.size()) + 1;
  return S_OK;
}

HRESULT CGenericCamDevice::GetProfileName(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetProfileName(index, buffer, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p) return E_FAIL;
  return CopyText(p->name, buffer, size);
}

HRESULT CGenericCamDevice::GetProfileSettingsSize(int index, int* size) {
  if (!size) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetProfileSettingsSize(index, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p) return E_FAIL;
  *size = static_cast<int>(p->settingsText.size()) + 1;
  return S_OK;
}

HRESULT CGenericCamDevice::GetProfileSettings(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetProfileSettings(index, buffer, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p) return E_FAIL;
  return CopyText(p->settingsText, buffer, size);
}

// An empty options text is reported as E_FAIL, whereas GetProfileSettingsSize answers an empty
// text with size 1. GetProfileCodecCap applies the same test, so both calls agree.
HRESULT CGenericCamDevice::GetProfileCodecCapSize(int index, int* size) {
  if (!size) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetProfileCodecCapSize(index, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p || p->optionsText.empty()) return E_FAIL;
  *size = static_cast<int>(p->optionsText.size()) + 1;
  return S_OK;
}

HRESULT CGenericCamDevice::GetProfileCodecCap(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetProfileCodecCap(index, buffer, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p || p->optionsText.empty()) return E_FAIL;
  return CopyText(p->optionsText, buffer, size);
}

// The text is built for the given codec and kept in the profile, so p is not const here. A bad
// index gives E_INVALIDARG; E_FAIL means that the text came out empty.
HRESULT CGenericCamDevice::GetProfileCapSize(int index, const char* codec, int* size) {
  if (!size || !codec) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetProfileCapSize(index, codec, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p) return E_INVALIDARG;
  p->BuildCapabilityText(codec, m_nCapMask);
  if (p->capabilityText.empty()) return E_FAIL;
  *size = static_cast<int>(p->capabilityText.size()) + 1;
  return S_OK;
}

HRESULT CGenericCamDevice::GetProfileCap(int index, const char* codec, char* buffer, int size) {
  if (!buffer || !codec) return E_POINTER;
  if (m_bProfileOnvif) return COnvifDevice::GetProfileCap(index, codec, buffer, size);
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p) return E_INVALIDARG;
  // Built again because capabilityText is one field per profile and may by now hold the text of
  // another codec.
  p->BuildCapabilityText(codec, m_nCapMask);
  if (p->capabilityText.empty()) return E_FAIL;
  return CopyText(p->capabilityText, buffer, size);
}

HRESULT CGenericCamDevice::SetProfileSettings(int index, char* settings) {
  if (m_bProfileOnvif) return COnvifDevice::SetProfileSettings(index, settings);
  return E_NOTIMPL;
}

// ---- stream information of the RTSP clients ----

void CGenericCamDevice::ApplyRTSPStreamInfo() {
  // The audio step below falls back on the video client, so nothing can be done without one.
  if (!VideoClient()) return;
  int fps = 30, width = 640, height = 480;
  if (VideoClient()->GetVideoFormat(&m_VideoParams, &fps, &width, &height) == 0) {
    // The interval is in units of 100 nanoseconds: 30 frames a second give 333333, 25 give 400000.
    // The test prevents a division by zero and leaves the interval alone for such a rate.
    if (fps > 0) StoreVideoFrameInterval(m_VideoParams, 10000000 / fps);
    StoreVideoSize(m_VideoParams, width, height);
  }
  // Without a configuration the record says so (no length) and keeps no pointer's length.
  if (!m_cgiRtsp.KeepExtraData(&m_VideoParams)) StoreVideoExtraDataLen(m_VideoParams, 0);
  IRTSPClientEx2* audio = (m_bAudioClientOpen && AudioClient()) ? AudioClient() : VideoClient();
  netdev::ClientAudioFormat client;
  audio->GetAudioFormat(&m_AudioParams, &client.channelValue, &client.bits, &client.rate);
  // GetAudioFormat has to fill m_AudioParams first, since the codec is read from there. Only AAC
  // gets its configuration passed on.
  if (LoadAudioCodec(m_AudioParams) == CODEC_AUDIO_AAC) {
    client.aacConfig = audio->GetAudioExtraData();
    client.aacConfigSize = audio->GetAudioExtraDataSize();
  }
  const bool supported = netdev::DescribeClientAudio(&m_AudioParams, client, netdev::kFrameworkWaveRules);
  // Shown only if audio is in use, and not repeated: the window kept in m_pAudioWarning blocks a
  // second one until it is reset.
  if (!supported && m_bUseAudio && !m_pAudioWarning) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "The audio setting used in channel %d is not supported , please change it to another.",
                  m_nCameraID + 1);
    m_pAudioWarning = std::make_unique<netdev::CMsgWindow>(text);
  }
}
