// CGenericCamDevice of framework B: construction, connection, the stream path from the model
// section, the main and the second RTSP client, the firmware warning and the source-control slots.
#include "framework_b/generic_device.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "devbase/connect_cut.h"
#include "framework_a/number_template.h"
#include "framework_a/model_names.h"
#include "platform/ini_file.h"
#include "platform/log.h"

namespace fwb {

template class OnvifLayer<::CGenericCamDevice>;

CGenericCamDevice::CGenericCamDevice(const BuildOptions& options) : Onvif(options) {
  // No key of this build turns PTZ support on (the worker took the build's rules in the base).
  if (options.earlyPtz) m_bPTZSupport = 0;
  // The base device lists every model behind its name and " - ": the fixed count of the early
  // model lists skips exactly the brand literal and that.
  if (options.earlyModelLists)
    std::snprintf(m_szDeviceName, sizeof m_szDeviceName, "%s", options.brandLiteral);
  ReadGenerationValues();
}

CGenericCamDevice::~CGenericCamDevice() {
  // The INI path's clients call the layer's relays: none may still run once the layer is gone
  // (the first generation's class destroys the clients only later).
  if (VideoClient()) VideoClient()->Stop();
  if (AudioClient()) AudioClient()->Stop();
}

void CGenericCamDevice::ReadGenerationValues() {
  // No model section is current before Connect chooses one (the 2016 build starts at the first).
  SetModelSection(Options().startsAtFirstModel ? "model1" : "");
  // The model list again, now that this generation's registration of resolution entries answers.
  LoadModelList();
}

void CGenericCamDevice::SetDescriptionFiles(const std::string& iniPath, const std::string& incPath) {
  GenA::SetDescriptionFiles(iniPath, incPath);
  ReadGenerationValues();
}

// ---- slots handed on ----

HRESULT CGenericCamDevice::SearchIPCam(int option, int* count) {
  if (IsOnvifMethod("brand", "search.method")) {
    // The 2012 build has no ONVIF search path; the count is left as it is.
    if (Options().upnpSearch2012) return E_FAIL;
    return Onvif::SearchIPCam(option, count);
  }
  return SearchByUPnP(count);
}

HRESULT CGenericCamDevice::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  return GenA::CheckIPCamModel(ip, port, user, password, model);
}

HRESULT CGenericCamDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                   char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  netdev::ConnectInFlight inFlight(*this);
  return GenA::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

HRESULT CGenericCamDevice::ConnectOnvif(void* hostContext, char* address, int cameraId, int port, char* user,
                                        char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  return Onvif::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

HRESULT CGenericCamDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  if (StreamsByOnvif()) return Onvif::StartRecieve(data, status);
  return StartIniClients(data, status);
}

HRESULT CGenericCamDevice::StartIniClients(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  if (m_bStreamByThreads) return S_OK;
  if (!VideoClient()) return E_POINTER;
  if (m_bAudioClientOpen && !AudioClient()) return E_POINTER;
  // The clients call the layer's relays, which hand the frames and codes on to the host; stored
  // before the clients start, so the first frame and code already reach it.
  SetHostCallbacks(data, status);
  const PFN_DATA_CALLBACK frames = &Onvif::Relays::Data<&::COnvifDevice::OnRtspFrame>;
  const PFN_STATUS_CALLBACK codes = &Onvif::Relays::Status<&::COnvifDevice::ForwardRtspStatus>;
  VideoClient()->Start(frames, codes);
  if (m_bAudioClientOpen) AudioClient()->Start(frames, codes);
  return S_OK;
}

void CGenericCamDevice::Disconnect() {
  if (StreamsByOnvif()) {
    Onvif::Disconnect();
    return;
  }
  GenA::Disconnect();
}

void CGenericCamDevice::StopStreamClients() {
  if (StreamsByOnvif())
    Onvif::StopStreamClients();
  else
    GenA::StopStreamClients();
}

HRESULT CGenericCamDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (StreamsByOnvif()) return Onvif::SetExtDataCallback(callback);
  return SetIniExtDataCallback(callback);
}

HRESULT CGenericCamDevice::SetIniExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (m_bStreamByThreads) return S_OK;
  if (!VideoClient()) return E_POINTER;
  if (m_bAudioClientOpen && !AudioClient()) return E_POINTER;
  SetHostExtDataCallback(callback);
  PFN_EXT_DATA_CALLBACK relay = callback ? &Onvif::Relays::ExtData<&CGenericCamDevice::OnRtspExtDataNoted> : nullptr;
  VideoClient()->SetExtDataCallback(relay);
  if (m_bAudioClientOpen) AudioClient()->SetExtDataCallback(relay);
  return S_OK;
}

void CGenericCamDevice::RequestObjectStop() {
  PtzWorker().RequestStop();
  Onvif::RequestObjectStop();
}

void CGenericCamDevice::StopObjectThreads() {
  // Cut first, then joined: a move the camera holds must not keep the release waiting.
  PtzWorker().RequestStop();
  PtzWorker().Stop();
  if (VideoClient()) VideoClient()->Stop();
  if (AudioClient()) AudioClient()->Stop();
  Onvif::StopObjectThreads();
}

// ---- stream path ----

int CGenericCamDevice::ReadStreamUrlKey(const std::string& key, std::string* path, UrlOptions* options) {
  std::string value = FindIniString(ModelSection(), key).value_or("").substr(0, 1023);
  const int length = static_cast<int>(value.size());
  generic::StreamUrlValue parsed = generic::ParseStreamUrlValue(std::move(value), true);
  if (parsed.hasControlPath) options->controlPath = parsed.controlPath;
  if (parsed.hasPort) options->portIndex = parsed.portIndex;
  *path = std::move(parsed.path);
  return length;
}

void CGenericCamDevice::ReadSubstreamUrlKey(const std::string& key, const std::string& codec,
                                            const std::string& stream, std::string* path, UrlOptions* options) {
  std::string chosen = key;
  const std::string section = ModelSection();
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  for (int i = 1; i <= m_nSubstreamCount; ++i) {
    const auto entry = doc.Get(m_szSubstreamSection, m_szSubstreamSection + std::to_string(i));
    if (!entry) break;
    const std::string joined = key + "." + *entry;
    if (!doc.Get(section, joined)) continue;
    if ((codec.empty() ? *entry : codec + " " + *entry) == stream) {
      chosen = joined;
      break;
    }
  }
  ReadStreamUrlKey(chosen, path, options);
}

int CGenericCamDevice::StreamPort(const UrlOptions& options) {
  return options.portIndex ? GetRtspPort(options.portIndex) : m_nRtspPort;
}

std::optional<std::string> CGenericCamDevice::StreamUrl(int port, const std::string& path, bool withPath) const {
  std::string url = "rtsp://" + std::string(m_szIPAddr) + ":" + std::to_string(port);
  if (withPath) url += "/" + path;
  if (url.size() > kMaxUrl) return std::nullopt;
  return url;
}

HRESULT CGenericCamDevice::AfterConnect() {
  const std::string section = ModelSection();
  const BuildOptions& build = Options();
  m_nConnectedByOnvif = IsOnvifMethod(section.c_str(), "stream.method") ? 1 : 0;
  if (m_nConnectedByOnvif) {
    if (!build.earlyStreamSetup) {
      std::string command = RtspCommandText();
      ::COnvifDevice::SetRTSPCommand(command.data());
    }
    // The host names its transport before Connect has chosen the model section, so SetRTSPTransport
    // could not hand it on; every build hands it on here (the section's rtp_transport_mode still
    // wins). Dropped, the client would try UDP first and, where UDP never arrives, show no picture
    // for its time-out even though the host asked for RTSP over TCP.
    ::COnvifDevice::SetRTSPTransport(m_nRtspTransport);
    return Onvif::AfterConnect();
  }
  // ONVIF image adjustment needs the imaging service.
  if (IsOnvifMethod(section.c_str(), "image.method")) {
    if (build.earlyStreamSetup) {
      // The older build learns the imaging service through the whole ONVIF stream set-up, which
      // opens the layer's client; that stream is not the one the host gets, so it is ended here
      // instead of being left running beside the INI stream.
      Onvif::AfterConnect();
      if (IRTSPClientEx2* client = m_rtsp.Get()) client->Stop();
    } else {
      Onvif::GetCapabilities();
    }
  }
  m_dwStreamThreadType = 0;
  if (!VideoClient() || !AudioClient()) return E_FAIL;
  const int setupAudio = GetModelInt("rtsp.setup_audio", m_bUseAudio);
  VideoClient()->SetupAudio(setupAudio);
  AudioClient()->SetupAudio(setupAudio);
  m_bStreamByThreads = 0;

  StreamPath chosen = ChooseStreamPath(build.earlyStreamSetup);
  if (chosen.refused) {
    NETDEV_LOGW("generic: a stream template of %s holds a conversion other than one %%d; nothing opened",
                section.c_str());
    return E_FAIL;
  }
  SaveRtspControlPath(chosen.controlPath);
  const auto url = StreamUrl(StreamPort(chosen.options), chosen.path,
                             strcasecmp(chosen.path.c_str(), "rtsp_empty_command") != 0);
  if (!url) {
    NETDEV_LOGW("generic: the stream URL of %s is longer than %zu characters; nothing opened", section.c_str(),
                kMaxUrl);
    return E_FAIL;
  }
  int transport = m_nRtspTransport;
  if (build.earlyStreamSetup)
    transport = GetModelInt("rtp_transport_mode", transport);
  else if (transport == -1)
    transport = GetModelInt("rtp_transport_mode", -1);
  const int opened = OpenIniClients(*url, chosen.options, transport, m_nHttpPort);
  CheckFirmware(section);
  GenA::ApplyRTSPStreamInfo();
  return opened >= 0 ? S_OK : E_FAIL;
}

CGenericCamDevice::StreamPath CGenericCamDevice::ChooseStreamPath(bool exclusive) {
  StreamPath chosen;
  UrlOptions& options = chosen.options;
  std::string& path = chosen.path;
  int index = 0;
  // A template is filled by our own substitution of its one number; any other conversion in it
  // refuses the stream.
  auto fill = [&](const std::string& tmpl, int number) {
    const auto text = generic::FormatNumberTemplate(tmpl, number);
    if (!text) chosen.refused = true;
    return text.value_or("");
  };
  // The older builds ask a codec key only for a codec the model text names, and that key alone
  // decides the path.
  const bool codecPath = exclusive ? m_nSelectedCodec != 0 : (m_nSelectedCodec || m_bCustomStream);
  if (codecPath) {
    const char* key = "rtsp.url.custom";
    const char* codecName = "";
    switch (m_nSelectedCodec.load()) {
      case CODEC_MPEG4: key = "rtsp.url.mpeg4", codecName = "MPEG4"; break;
      case CODEC_MJPEG: key = "rtsp.url.mjpeg", codecName = "MJPEG"; break;
      case CODEC_H264: key = "rtsp.url.h.264", codecName = "H.264"; break;
      default: break;
    }
    ReadSubstreamUrlKey(key, codecName, StreamSelector(), &path, &options);
  }
  if (path.empty() && !(codecPath && exclusive)) {
    std::string first;
    if (const int p = m_nProfileNo) {
      if (p == 1 && ReadStreamUrlKey("rtsp.url.first_profile", &first, &options) > 0) {
        path = first;
      } else {
        index = p + GetModelInt("rtsp.url.profile_start_index", 1) - 1;
        ReadStreamUrlKey("rtsp.url.profile", &path, &options);
        path = fill(path, index);
      }
    } else if (const int s = m_nStreamNo) {
      if (s == 1 && ReadStreamUrlKey("rtsp.url.first_stream", &first, &options) > 0) {
        path = first;
      } else {
        index = s + GetModelInt("rtsp.url.stream_start_index", 1) - 1;
        ReadStreamUrlKey("rtsp.url", &path, &options);
        path = fill(path, index);
      }
      if (!exclusive) GetRtspUrl(s, &path);
    } else {
      index = GetModelInt("rtsp.url.stream_start_index", 1);
      const char* firstKey = "rtsp.url.first_stream";
      std::string format;
      if (ReadStreamUrlKey("rtsp.url", &format, &options) == 0) {
        index = GetModelInt("rtsp.url.profile_start_index", 1);
        ReadStreamUrlKey("rtsp.url.profile", &format, &options);
        firstKey = "rtsp.url.first_profile";
      }
      path = ReadStreamUrlKey(firstKey, &first, &options) > 0 ? first : fill(format, index);
    }
  }
  chosen.controlPath = fill(options.controlPath, index);
  return chosen;
}

int CGenericCamDevice::OpenIniClients(const std::string& url, UrlOptions options, int transport, int httpPort) {
  const Login login = LoginCopy();
  m_bAudioClientOpen = 0;
  if (m_bUseAudio) {
    std::string audioPath;
    ReadStreamUrlKey("rtsp.url.audio", &audioPath, &options);
    if (!audioPath.empty()) {
      if (const auto audioUrl = StreamUrl(StreamPort(options), audioPath, true)) {
        if (AudioClient()->Open(RelayContext(), m_nCameraID, httpPort, audioUrl->c_str(), login.user.c_str(),
                                 login.password.c_str(), transport, nullptr) >= 0) {
          VideoClient()->SetupAudio(0);
          m_bAudioClientOpen = 1;
        }
      } else {
        NETDEV_LOGW("generic: the audio URL of %s is too long; the audio stays on the main stream",
                    ModelSection().c_str());
      }
    }
  }
  return VideoClient()->Open(RelayContext(), m_nCameraID, httpPort, url.c_str(), login.user.c_str(),
                              login.password.c_str(), transport, nullptr);
}

void CGenericCamDevice::CheckFirmware(const std::string& section) {
  const Login login = LoginCopy();
  std::string firmware;
  if (FAILED(GetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), section,
                            "firmware.cgi.getproperty", &firmware)))
    return;
  const std::string bad = GetIniString(section.c_str(), "firmware.error");
  if (bad.empty() || strcasecmp(bad.c_str(), firmware.c_str()) != 0 || m_pFirmwareWarning) return;
  char text[1400];
  std::snprintf(text, sizeof text, "There are problems in channel %d with firmware %s , please change it to another.",
                m_nCameraID + 1, bad.c_str());
  m_pFirmwareWarning = std::make_unique<netdev::CMsgWindow>(text);
}

// ---- clients for leaves ----

HRESULT CGenericCamDevice::OpenRtspClient(const std::string& path) {
  const Login login = LoginCopy();
  if (!VideoClient()) return E_FAIL;
  m_dwStreamThreadType = 0;
  VideoClient()->SetupAudio(m_bUseAudio);
  m_bStreamByThreads = 0;
  const auto url = StreamUrl(m_nRtspPort, path, true);
  if (!url) return E_FAIL;
  return VideoClient()->Open(RelayContext(), m_nCameraID, m_nHttpPort, url->c_str(), login.user.c_str(),
                              login.password.c_str(), m_nRtspTransport, nullptr);
}

HRESULT CGenericCamDevice::OpenSecondRtspClient(const std::string& path) {
  const Login login = LoginCopy();
  if (!AudioClient()) return E_FAIL;
  m_dwStreamThreadType = 0;
  AudioClient()->SetupAudio(m_bUseAudio);
  m_bStreamByThreads = 0;
  const auto url = StreamUrl(m_nRtspPort, path, true);
  const int result = url ? AudioClient()->Open(RelayContext(), m_nCameraID, m_nHttpPort, url->c_str(),
                                                login.user.c_str(), login.password.c_str(), m_nRtspTransport,
                                                nullptr)
                         : E_FAIL;
  if (result >= 0 && VideoClient()) VideoClient()->SetupAudio(0);
  m_bAudioClientOpen = result >= 0 ? 1 : 0;
  return result;
}

}  // namespace fwb
