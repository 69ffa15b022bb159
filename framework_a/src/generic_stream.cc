// CGenericCamDevice's search, identification, connection, RTSP URLs from the description file,
// stream control and image adjustment.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "devbase/connect_cut.h"
#include "framework_a/generic_device.h"
#include "framework_a/model_names.h"
#include "platform/ini_file.h"
#include "platform/log.h"

namespace {

std::string Lower(std::string s) {
  // The cast to unsigned char matters for bytes above 127: where char is signed they would reach
  // std::tolower as negative values, which is undefined behaviour.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Cuts the text to size - 1 bytes and terminates it. A buffer of 18 therefore holds a 17-character
// MAC address in full. A null buffer or a size of 0 is left alone.
void CopyBounded(char* out, size_t size, const std::string& text) {
  if (!out || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Leading integers of "min,max[,step]"; missing parts keep their values.
void ReadRange(const std::string& value, LONG* min, LONG* max, LONG* step) {
  LONG* parts[3] = {min, max, step};
  size_t pos = 0;
  // With "0,255" the loop sets min to 0 and max to 255, then stops at the missing comma, so step
  // keeps the caller's value. With ",50" the empty first item leaves min alone and 50 goes to max.
  for (LONG* p : parts) {
    if (pos > value.size()) break;
    const size_t comma = value.find(',', pos);
    const std::string item = value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    const char* c = item.c_str();
    while (*c == ' ' || *c == '\t') ++c;
    // An item that is empty or only blanks changes nothing. A null pointer skips the store but
    // still uses up its position in the list.
    if (*c && p) *p = platform::LeadingInt(c);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
}

// Indexed by the property number 0 to 3. Each word is also the front part of description file keys
// such as "hue.range" and "hue.cgi.getproperty", so changing the order would send a property to
// another one's keys.
const char* const kImageWords[4] = {"brightness", "contrast", "hue", "saturation"};

// Model text of the lists and of identification.
std::string ModelText(const std::string& brand, const std::string& model) { return brand + " - " + model; }

}  // namespace

// ---- search and identification ----

COnvifDevice::ConnectTarget CGenericCamDevice::SearchTarget() {
  // Takes the target that ConnTarget gives and replaces only the login, so a search uses the
  // default user and password instead of those of the current connection.
  ConnectTarget t = ConnTarget();
  t.user = m_szIniDefaultUser;
  t.password = m_szIniDefaultPassword;
  return t;
}

// Either hands the whole search to the ONVIF base class or runs a UPnP search and filters its
// devices by maker, model and presentation URL. A device whose text cannot be read is skipped and
// does not end the search.
HRESULT CGenericCamDevice::SearchIPCam(int option, int* count) {
  if (IsOnvifMethod("brand", "search.method")) return COnvifDevice::SearchIPCam(option, count);
  ClearSearchedDevInfo();
  HRESULT hr = SearchIPCamByUPnP(nullptr);
  if (FAILED(hr)) return hr;
  const std::string maker = Lower(GetIniString("brand", "manufacturer_name", "Generic"));
  const std::string field = GetIniString("brand", "model_name.upnp.getproperty.name");
  const int partial = GetIniInt("brand", "model_name.partial_match", 0);
  const int devices = GetUPnP_DeviceCounts();
  for (int i = 0; i < devices; ++i) {
    char buf[256] = {};
    char* p = buf;
    if (FAILED(GetUPnP_Manufacturer(i, &p))) continue;
    std::string brand = buf;
    // The alias goes in before the comparison, so a device that reports another maker name can
    // still count as this brand. Both sides are in lower case and a substring is enough: "generic"
    // is found in "Generic Cameras".
    ApplyBrandAlias(&brand);
    if (Lower(brand).find(maker) == std::string::npos) continue;
    // One buffer serves all the getters. Emptying it keeps the manufacturer text from being taken
    // for a model name if a getter succeeds without writing.
    buf[0] = '\0';
    HRESULT got = field == "ModelNumber"    ? GetUPnP_ModelNumber(i, &p)
                  : field == "FriendlyName" ? GetUPnP_FriendlyName(i, &p)
                                            : GetUPnP_ModelName(i, &p);
    if (FAILED(got)) continue;
    std::string model = buf;
    ApplyModelAlias(&model);
    const int n = FindModelIndex(model);
    // Index 0 means that no numbered model section was found. With m_bWhiteBrand set such a device
    // is dropped; without it the device stays in the list under its own name.
    if ((m_bWhiteBrand && n == 0) || IsModelExcluded(model)) continue;
    // With partial matching on, the device is listed under the name that MatchModelName hands back
    // for its section, not under the text it announced.
    if (partial == 1 && n > 0) {
      std::string matched;
      if (MatchModelName("model" + std::to_string(n), model, &matched) == 0) model = matched.substr(0, 127);
    }
    buf[0] = '\0';
    if (FAILED(GetUPnP_PresentationURL(i, &p))) continue;
    const std::string url = Lower(buf);
    std::string host;
    int port = 80;
    const size_t scheme = url.find("http://");
    if (scheme != std::string::npos) {
      const std::string rest = url.substr(scheme + 7);
      const size_t colon = rest.find(':');
      const size_t slash = rest.find('/');
      // A colon marks a port only when it comes before the first slash. "cam:8080/x" gives host
      // "cam" and port 8080, while "cam/a:1" gives host "cam" and keeps port 80.
      if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        host = rest.substr(0, colon);
        int read = 0;
        port = std::sscanf(rest.c_str() + colon, ":%d", &read) == 1 ? read : 80;
      } else {
        host = rest.substr(0, slash);
      }
    }
    host = host.substr(0, 63);
    // The mapping works on a copy because it serves only as a test here: a custom brand lists a
    // device only if the mapping succeeds, and the list shows the unmapped model.
    std::string mapped = model;
    if (!m_bCustomBrand || MapIncModelPrefix(&mapped)) hr = AddSearcheDevInfo(ModelText(m_szBrandName, model).c_str(),
                                                                                host.c_str(), port);
  }
  if (count) *count = GetSearchedDevCounts();
  return hr;
}

// Reads brand and model over ONVIF or CGI, then puts both through the same alias, section and
// exclusion rules. The detection login is kept in members, and local copies of it are used for the
// requests.
HRESULT CGenericCamDevice::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  GetCredentials(user, password, &m_szDetectUser, &m_szDetectPassword);
  const std::string detectUser = m_szDetectUser, detectPassword = m_szDetectPassword;
  std::string brand, name;
  bool foreign = false;
  if (IsOnvifMethod("brand", "detect.method")) {
    char text[256] = {};
    char localMac[128] = {};
    std::string u = detectUser, pw = detectPassword;
    // The flag is set only around the base class call. It is cleared before the result is tested,
    // so the early return on failure cannot leave it set.
    m_inOnvifDetect = true;
    HRESULT hr = COnvifDevice::GetIPCamModel(ip, port, u.data(), pw.data(), text, localMac);
    m_inOnvifDetect = false;
    if (FAILED(hr)) return hr;
    // The device's MAC address is the caller's too, not only a local buffer's.
    if (mac) CopyBounded(mac, 18, localMac);
    SplitBrandAndModel(text, &brand, &name);
    const std::string maker = Lower(GetIniString("brand", "manufacturer_name", "Generic"));
    ApplyBrandAlias(&brand);
    if (Lower(brand).find(maker) == std::string::npos) foreign = true;
  } else {
    // Not being able to read the brand is tolerated: the camera then does not count as foreign and
    // the model name is still requested. Only an abort or a refused login ends detection at this
    // point, since the next request would meet the same obstacle.
    const HRESULT hb = GetCgiProperty(ip, port, detectUser.c_str(), detectPassword.c_str(), "brand",
                                      "brand_name.cgi.getproperty", &brand);
    if (SUCCEEDED(hb)) {
      ApplyBrandAlias(&brand);
      const std::string maker = Lower(GetIniString("brand", "manufacturer_name", "Generic"));
      if (Lower(brand).find(maker) == std::string::npos) foreign = true;
    }
    if (hb == E_ABORT || hb == E_ACCESSDENIED) return hb;
    const HRESULT hm = GetCgiProperty(ip, port, detectUser.c_str(), detectPassword.c_str(), "brand",
                                      "model_name.cgi.getproperty", &name);
    if (FAILED(hm)) return hm;
  }
  // The alias must come before FindModelIndex, because the section number, the partial match and
  // the exclusion test all work on the aliased name.
  ApplyModelAlias(&name);
  const int n = FindModelIndex(name);
  HRESULT result = S_OK;
  if (n > 0) {
    if (GetIniInt("brand", "model_name.partial_match", 0) == 1) {
      std::string matched;
      if (MatchModelName("model" + std::to_string(n), name, &matched) == 0) name = matched;
    }
  } else if (m_bWhiteBrand) {
    result = E_FAIL;
  }
  std::string mapped = name;
  // A rejection changes only the result. The model text, and on the CGI route the MAC address, are
  // still fetched and written below, so the caller can get E_FAIL together with a filled model
  // buffer.
  if (foreign || IsModelExcluded(name) || (m_bCustomBrand && !MapIncModelPrefix(&mapped))) result = E_FAIL;
  if (model) CopyBounded(model, 64, ModelText(m_szBrandName, name));
  // The ONVIF route has already delivered the MAC address. The CGI route reads it through the
  // section of the model just found, or through the section currently selected when no model
  // matched.
  if (!IsOnvifMethod("brand", "detect.method")) {
    std::string macText;
    const std::string section = n > 0 ? "model" + std::to_string(n) : ModelSection();
    GetCgiProperty(ip, port, detectUser.c_str(), detectPassword.c_str(), section, "mac_address.cgi.getproperty",
                   &macText);
    if (mac) FormatMacAddress(macText.substr(0, 1023).c_str(), mac);
  }
  return result;
}

// ---- connection ----

HRESULT CGenericCamDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                   char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  // Declared first so that it is destroyed last, when the rest of Connect has finished. Disconnect
  // calls CutConnects and WaitForCutConnects on this same device from another thread.
  netdev::ConnectInFlight inFlight(*this);
  std::string loginUser, loginPassword;
  GetCredentials(user, password, &loginUser, &loginPassword);
  SetLogin(loginUser, loginPassword);
  // A later model name without a stream, profile or codec word opens the default stream.
  m_nStreamNo = 0;
  m_nProfileNo = 0;
  m_nSelectedCodec = 0;
  m_bCustomStream = 0;
  // Without a model name there is nothing to choose a section or stream from: the current model
  // section stays and the selection reset above stands.
  if (!model || !*model) {
    return ConnectOnvif(hostContext, address, cameraId, port, loginUser.data(), loginPassword.data(), streamNumber,
                        codec, model);
  }
  std::string name = model;
  // A name with "(" already carries its stream choice. Any other name is looked up among the
  // supported models, and the entry found replaces it, along with whatever stream text that entry
  // has.
  if (name.find('(') == std::string::npos) {
    std::string found;
    if (FindSupportedModel(name, &found)) name = found;
  }
  // Must see the full name: the words Stream, Profile and the codec are searched for in all of it,
  // while the section lookup below uses only the part before "(".
  ReadStreamSelection(name, !m_build.noCustomStream);
  std::string bare = name.substr(0, name.find('('));
  if (m_bCustomBrand) MapIncModelPrefix(&bare);
  const int n = ModelSectionFor(bare);
  // A model without a section of its own falls back to "model1". The section must be set before
  // the ONVIF tests below, which read their method keys from it.
  SetModelSection("model" + std::to_string(n > 0 ? n : 1));
  std::string modelText = name;
  const std::string section = ModelSection();
  // One ONVIF method, for stream or for image, is enough to take the ONVIF connection. The plain
  // CGI connection is used only when neither applies.
  if (!IsOnvifMethod(section.c_str(), "stream.method") && !IsOnvifMethod(section.c_str(), "image.method"))
    return CNetDevice::Connect(hostContext, address, cameraId, port, loginUser.data(), loginPassword.data(),
                               streamNumber, codec, modelText.data());
  return ConnectOnvif(hostContext, address, cameraId, port, loginUser.data(), loginPassword.data(), streamNumber,
                      codec, modelText.data());
}

void CGenericCamDevice::ReadStreamSelection(const std::string& text, bool customWithoutCodec) {
  // Gives 0 when the word is absent, 1 when no digit follows it directly, and otherwise the
  // number. For "(Stream2 H.264)" Stream gives 2 and Profile gives 0.
  auto numberAfter = [&](const char* word) {
    const size_t at = text.find(word);
    if (at == std::string::npos) return 0;
    const char* p = text.c_str() + at + std::strlen(word);
    return (*p >= '0' && *p <= '9') ? platform::LeadingInt(p) : 1;
  };
  m_nStreamNo = numberAfter("Stream");
  m_nProfileNo = numberAfter("Profile");
  // The first codec word found in this order wins. Without one, m_bCustomStream may be set even
  // beside a stream number; AfterConnect then tries the custom URL first and falls back to the
  // numbered one if that is empty.
  if (text.find("H.264") != std::string::npos)
    m_nSelectedCodec = CODEC_H264;
  else if (text.find("MPEG4") != std::string::npos)
    m_nSelectedCodec = CODEC_MPEG4;
  else if (text.find("MJPEG") != std::string::npos)
    m_nSelectedCodec = CODEC_MJPEG;
  else if (customWithoutCodec)
    m_bCustomStream = 1;
}

std::string CGenericCamDevice::StreamSelector() const {
  // A command stored by SetRTSPCommand takes precedence over the text in parentheses of the host's
  // model name.
  if (const std::string command = RtspCommandText(); !command.empty()) return command.substr(0, 1023);
  char inner[1024] = {};
  GetParenthesized(HostModelText().c_str(), inner, sizeof inner);
  return inner;
}

int CGenericCamDevice::TakeNamedOption(std::string* text, const char* name, std::string* out) {
  return generic::TakeNamedOption(text, name, out);
}

// An absent key yields an empty path, which AfterConnect takes as "not configured" and answers by
// trying its next key.
CGenericCamDevice::UrlValue CGenericCamDevice::ReadStreamUrlKey(const std::string& key) {
  const Login login = LoginCopy();
  const std::string section = ModelSection();
  generic::StreamUrlValue parsed =
      generic::ParseStreamUrlValue(FindIniString(section, key).value_or("").substr(0, 1023), true);
  UrlValue v{std::move(parsed.path), std::move(parsed.controlPath), parsed.portIndex};
  std::string fromCamera;
  // A value read from the camera replaces only the path. The port index and the control path still
  // come from the description file.
  if (m_build.urlKeyFromCamera &&
      SUCCEEDED(GetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), section,
                               key + ".cgi.getproperty", &fromCamera)))
    v.path = fromCamera;
  return v;
}

// Looks for a key made for one substream. For codec word "H.264" and substream name "Sub", the
// selector "H.264 Sub" leads to the key "rtsp.url.h.264.Sub"; with an empty codec word the
// selector must equal the name itself. Without an exact match the plain key is read.
CGenericCamDevice::UrlValue CGenericCamDevice::ReadSubstreamUrlKey(const std::string& key,
                                                                   const std::string& codecWord,
                                                                   const std::string& selector) {
  if (selector.empty()) return ReadStreamUrlKey(key);
  const std::string section = ModelSection();
  const platform::IniDocument doc = platform::IniFile::Load(m_szIniPath);
  for (const std::string& name : SubstreamNames(section)) {
    const std::string longer = key + "." + name;
    // A substream name belongs to the section as a whole, so it may have no key for this codec.
    // Such names are passed over.
    if (!doc.Get(section, longer)) continue;
    const std::string shown = codecWord.empty() ? name : codecWord + " " + name;
    if (shown == selector) return ReadStreamUrlKey(longer);
  }
  return ReadStreamUrlKey(key);
}

// The camera's answer comes before the ".default" key, and that key before m_nRtspPort. A reading
// of 0 is ignored. AfterConnect has to settle m_nRtspPort before it calls this, because it is the
// last resort.
int CGenericCamDevice::GetRtspPort(int n) {
  const Login login = LoginCopy();
  const std::string base = "rtsp_port_" + std::to_string(n);
  int port = GetModelInt((base + ".default").c_str(), m_nRtspPort);
  std::string value;
  if (SUCCEEDED(GetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(),
                               ModelSection(), base + ".cgi.getproperty", &value))) {
    const int read = platform::LeadingInt(value.c_str());
    if (read) port = read;
  }
  return port;
}

// Replaces the caller's URL only if a default or a camera value exists, so a URL already built
// from a template survives when neither does. The camera's value is applied last and wins.
void CGenericCamDevice::GetRtspUrl(int n, std::string* url) {
  const Login login = LoginCopy();
  const std::string base = "rtsp_url_" + std::to_string(n);
  const std::string section = ModelSection();
  if (auto v = FindIniString(section, base + ".default")) *url = v->substr(0, 1023);
  std::string value;
  if (SUCCEEDED(GetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), section,
                               base + ".cgi.getproperty", &value)))
    *url = value;
}

void CGenericCamDevice::SaveRtspControlPath(const std::string& text) {
  generic::SaveRtspControlPath(m_nCameraID, text);
}

HRESULT CGenericCamDevice::AfterConnect() {
  const Login login = LoginCopy();
  const std::string section = ModelSection();
  if (IsOnvifMethod(section.c_str(), "stream.method")) {
    // A local copy is needed because SetRTSPCommand takes a writable char pointer. Command and
    // transport go in before the base class connects.
    std::string command = RtspCommandText();
    COnvifDevice::SetRTSPCommand(command.data());
    COnvifDevice::SetRTSPTransport(m_nRtspTransport);
    return COnvifDevice::AfterConnect();
  }
  // ONVIF imaging needs the video source a media profile names.
  if (IsOnvifMethod(section.c_str(), "image.method")) {
    SetConnectInfo(m_nCameraID, m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str());
    COnvifDevice::GetProfiles();
  }
  m_dwStreamThreadType = 0;
  if (!VideoClient() || !AudioClient()) return E_FAIL;
  // The model's key has precedence over m_bUseAudio, which serves only as the default when the key
  // is missing.
  const int setupAudio = GetModelInt("rtsp.setup_audio", m_bUseAudio);
  VideoClient()->SetupAudio(setupAudio);
  AudioClient()->SetupAudio(setupAudio);
  m_bStreamByThreads = 0;

  UrlValue url;
  int streamIndex = 0;
  // The URL is sought in steps, each tried only while the path is still empty: codec or custom key
  // first, then the numbered or default templates. A URL found in this block leaves streamIndex at
  // 0 for the control path below.
  if (m_nSelectedCodec || m_bCustomStream) {
    const std::string selector = StreamSelector();
    const char* key = m_nSelectedCodec == CODEC_H264    ? "rtsp.url.h.264"
                      : m_nSelectedCodec == CODEC_MJPEG ? "rtsp.url.mjpeg"
                      : m_nSelectedCodec == CODEC_MPEG4 ? "rtsp.url.mpeg4"
                                                        : nullptr;
    const std::string word = m_nSelectedCodec == CODEC_H264    ? "H.264"
                             : m_nSelectedCodec == CODEC_MJPEG ? "MJPEG"
                             : m_nSelectedCodec == CODEC_MPEG4 ? "MPEG4"
                                                               : "";
    if (key) url = ReadSubstreamUrlKey(key, word, selector);
    // With a codec selected, the custom key is tried only if the build allows that fallback.
    // Without a codec, key is null and the custom key is the only one read here.
    if (url.path.empty() && (!key || m_build.codecKeyFallsBackToCustom))
      url = ReadSubstreamUrlKey("rtsp.url.custom", "", selector);
  }
  if (url.path.empty()) {
    // Templates come from the description file or the camera: the index goes in through our own
    // substitution of one "%d", never through a format string.
    if (m_nProfileNo) {
      // The start index is the number the camera gives its first profile. With a start of 0,
      // profile 2 becomes 0 + 2 - 1 = 1; with the default start of 1 it stays 2.
      streamIndex = GetModelInt("rtsp.url.profile_start_index", 1) + m_nProfileNo - 1;
      UrlValue first;
      // The first profile may have a URL of its own, which is used as it stands, without putting a
      // number in. Other profiles go through the template.
      if (m_nProfileNo == 1) first = ReadStreamUrlKey("rtsp.url.first_profile");
      if (!first.path.empty()) {
        url = first;
      } else {
        url = ReadStreamUrlKey("rtsp.url.profile");
        url.path = generic::SubstituteNumber(url.path, streamIndex);
      }
    } else if (m_nStreamNo) {
      streamIndex = GetModelInt("rtsp.url.stream_start_index", 1) + m_nStreamNo - 1;
      UrlValue first;
      if (m_nStreamNo == 1) first = ReadStreamUrlKey("rtsp.url.first_stream");
      if (!first.path.empty()) {
        url = first;
      } else {
        url = ReadStreamUrlKey("rtsp.url");
        url.path = generic::SubstituteNumber(url.path, streamIndex);
      }
      // Runs after the template so that an "rtsp_url_N" entry overrides the path just built. The
      // port index and control path of the template's value remain in force.
      GetRtspUrl(m_nStreamNo, &url.path);
    } else {
      // No number was chosen, so the first stream is meant. If the stream template is empty, the
      // profile template takes over, and start index and first key must change with it to stay a
      // matching set.
      streamIndex = GetModelInt("rtsp.url.stream_start_index", 1);
      UrlValue tmpl = ReadStreamUrlKey("rtsp.url");
      const char* firstKey = "rtsp.url.first_stream";
      if (tmpl.path.empty()) {
        streamIndex = GetModelInt("rtsp.url.profile_start_index", 1);
        tmpl = ReadStreamUrlKey("rtsp.url.profile");
        firstKey = "rtsp.url.first_profile";
      }
      UrlValue first = ReadStreamUrlKey(firstKey);
      if (!first.path.empty()) {
        url = first;
      } else {
        url = tmpl;
        url.path = generic::SubstituteNumber(url.path, streamIndex);
      }
    }
  }

  // The general port is settled before the numbered one is looked up, since GetRtspPort uses it as
  // its default. As above, a camera reading of 0 does not count.
  m_nRtspPort = GetModelInt("rtsp_port.default", m_nRtspPort);
  std::string portText;
  if (SUCCEEDED(GetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), section,
                               "rtsp_port.cgi.getproperty", &portText))) {
    const int read = platform::LeadingInt(portText.c_str());
    if (read) m_nRtspPort = read;
  }
  const int port = url.portIndex ? GetRtspPort(url.portIndex) : m_nRtspPort;
  // The control path gets the same index as the stream path. The call is made for an empty control
  // path too, so the channel's entry follows the current selection.
  SaveRtspControlPath(generic::SubstituteNumber(url.controlPath, streamIndex));

  char address[1200];
  // This word, in upper or lower case, stands for a URL that ends after the port. An empty path
  // would instead leave a trailing slash.
  if (strcasecmp(url.path.c_str(), "rtsp_empty_command") == 0)
    std::snprintf(address, sizeof address, "rtsp://%s:%d", m_szIPAddr, port);
  else
    std::snprintf(address, sizeof address, "rtsp://%s:%d/%s", m_szIPAddr, port, url.path.c_str());
  int transport = m_nRtspTransport;
  // A transport of -1 means that none was chosen. The model's key may then supply one, and -1 is
  // passed on if it does not.
  if (transport == -1 && m_build.transportFromIni) transport = GetModelInt("rtp_transport_mode", -1);

  // Cleared first because StartRecieve, StopStreamClients and SetExtDataCallback use this flag to
  // decide whether the audio client takes part.
  m_bAudioClientOpen = 0;
  if (m_bUseAudio) {
    UrlValue audio = ReadStreamUrlKey("rtsp.url.audio");
    if (!audio.path.empty()) {
      const int audioPort = audio.portIndex ? GetRtspPort(audio.portIndex) : m_nRtspPort;
      char audioUrl[1200];
      std::snprintf(audioUrl, sizeof audioUrl, "rtsp://%s:%d/%s", m_szIPAddr, audioPort, audio.path.c_str());
      if (AudioClient()->Open(RelayContext(), m_nCameraID, m_nHttpPort, audioUrl, login.user.c_str(),
                               login.password.c_str(), transport, nullptr) >= 0) {
        // Sound now comes from its own connection, so the video client must not set it up as well.
        // This has to happen before the video client opens; if the audio open fails, the earlier
        // setting stays.
        VideoClient()->SetupAudio(0);
        m_bAudioClientOpen = 1;
      }
    }
  }
  const int opened = VideoClient()->Open(RelayContext(), m_nCameraID, m_nHttpPort, address, login.user.c_str(),
                                          login.password.c_str(), transport, nullptr);
  if (opened >= 0) {
    std::string firmware;
    if (SUCCEEDED(GetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), section,
                                 "firmware.cgi.getproperty", &firmware))) {
      auto bad = FindIniString(section, "firmware.error");
      // The whole firmware text must match, ignoring case. The window is kept in
      // m_pFirmwareWarning, so later connects do not create another while it exists. Channel
      // numbers in the text start at 1: camera 0 is shown as channel 1.
      if (bad && strcasecmp(bad->c_str(), firmware.c_str()) == 0 && !m_pFirmwareWarning) {
        char text[1400];
        std::snprintf(text, sizeof text,
                      "There are problems in channel %d with firmware %s , please change it to another.",
                      m_nCameraID + 1, bad->c_str());
        m_pFirmwareWarning = std::make_unique<netdev::CMsgWindow>(text);
      }
    }
  }
  ApplyRTSPStreamInfo();
  return opened >= 0 ? S_OK : E_FAIL;
}

// Opens the video client on the general RTSP port. The path is put after a slash, so it is given
// without a leading one. Any result from 0 upwards counts as opened.
HRESULT CGenericCamDevice::OpenRtspClient(const std::string& path) {
  const Login login = LoginCopy();
  m_dwStreamThreadType = 0;
  if (!VideoClient()) return E_FAIL;
  VideoClient()->SetupAudio(m_bUseAudio);
  int transport = m_nRtspTransport;
  if (transport == -1 && m_build.transportFromIni) transport = GetModelInt("rtp_transport_mode", -1);
  const std::string url = "rtsp://" + std::string(m_szIPAddr) + ":" + std::to_string(m_nRtspPort) + "/" + path;
  const int r = VideoClient()->Open(RelayContext(), m_nCameraID, m_nHttpPort, url.c_str(), login.user.c_str(),
                                     login.password.c_str(), transport, nullptr);
  return r >= 0 ? S_OK : E_FAIL;
}

HRESULT CGenericCamDevice::OpenSecondRtspClient(const std::string& path) {
  const Login login = LoginCopy();
  if (!AudioClient()) return E_FAIL;
  AudioClient()->SetupAudio(1);
  int transport = m_nRtspTransport;
  if (transport == -1 && m_build.transportFromIni) transport = GetModelInt("rtp_transport_mode", -1);
  const std::string url = "rtsp://" + std::string(m_szIPAddr) + ":" + std::to_string(m_nRtspPort) + "/" + path;
  const int r = AudioClient()->Open(RelayContext(), m_nCameraID, m_nHttpPort, url.c_str(), login.user.c_str(),
                                     login.password.c_str(), transport, nullptr);
  // Sound is taken away from the video client only once the second client is open. After a failure
  // the video client keeps its audio setting and the flag below stays 0.
  if (r >= 0 && VideoClient()) VideoClient()->SetupAudio(0);
  m_bAudioClientOpen = r >= 0 ? 1 : 0;
  return r >= 0 ? S_OK : E_FAIL;
}

// ---- stream control ----

HRESULT CGenericCamDevice::LoadRTSPClient(char* path) {
  // The path is loaded into m_cgiRtsp as well as into the base class, but only the base class's
  // result is returned.
  m_cgiRtsp.Load(path, 2);
  return COnvifDevice::LoadRTSPClient(path);
}

HRESULT CGenericCamDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  const std::string section = ModelSection();
  if (IsOnvifMethod(section.c_str(), "stream.method")) {
    m_bDioSupported = IsOnvifMethod(section.c_str(), "dio.method");
    return COnvifDevice::StartRecieve(data, status);
  }
  if (m_bStreamByThreads) return S_OK;
  // Both clients are checked before either is started, so a missing audio client cannot leave
  // video running behind an error.
  if (!VideoClient()) return E_POINTER;
  if (m_bAudioClientOpen && !AudioClient()) return E_POINTER;
  // Set before Start, so the first frame already finds them.
  SetHostCallbacks(data, status);
  // Both clients report through the same relays. The host's own callbacks are not given to the
  // clients but stored by SetHostCallbacks.
  const PFN_DATA_CALLBACK frames = &Relays::Data<&COnvifDevice::OnRtspFrame>;
  const PFN_STATUS_CALLBACK codes = &Relays::Status<&COnvifDevice::ForwardRtspStatus>;
  VideoClient()->Start(frames, codes);
  if (m_bAudioClientOpen) AudioClient()->Start(frames, codes);
  return S_OK;
}

void CGenericCamDevice::Disconnect() {
  // Before any request is shut: a Connect on another thread whose request fails must find itself
  // cut, not go on.
  netdev::CutConnects(*this);
  // CGI requests are aborted on both routes, because a model streaming over ONVIF can still read
  // CGI properties.
  AbortCgiRequests();
  const std::string section = ModelSection();
  if (IsOnvifMethod(section.c_str(), "stream.method")) {
    COnvifDevice::Disconnect();
  } else {
    // A Connect on another thread may be in either kind of request (the pages of a model whose
    // image settings go over ONVIF are SOAP): it meets both shut until it has returned.
    AbortSoapRequests();
    StopStreamClients();
    netdev::WaitForCutConnects(*this);
    ResumeSoapRequests();
  }
  // Comes last: on the client route the wait above has ended by then, so a Connect being cut does
  // not find the CGI sockets reset while it is still on its way out.
  m_cgiSockets.Reset();
}

void CGenericCamDevice::StopStreamClients() {
  if (IsOnvifMethod(ModelSection().c_str(), "stream.method")) {
    COnvifDevice::StopStreamClients();
    return;
  }
  if (m_bStreamByThreads) return;
  if (VideoClient()) VideoClient()->Stop();
  // The flag is tested as well as the pointer, because the audio client can exist without having
  // been opened for separate sound.
  if (m_bAudioClientOpen && AudioClient()) AudioClient()->Stop();
}

HRESULT CGenericCamDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (IsOnvifMethod(ModelSection().c_str(), "stream.method")) return COnvifDevice::SetExtDataCallback(callback);
  if (m_bStreamByThreads) return S_OK;
  if (!VideoClient()) return E_POINTER;
  if (m_bAudioClientOpen && !AudioClient()) return E_POINTER;
  // The host's callback is stored before the relay is installed, so an early call through the
  // relay already finds it.
  SetHostExtDataCallback(callback);
  // Without a callback the clients go back to the plain data callback.
  const PFN_EXT_DATA_CALLBACK relay = callback ? &Relays::ExtData<&COnvifDevice::ForwardRtspExtData> : nullptr;
  VideoClient()->SetExtDataCallback(relay);
  if (m_bAudioClientOpen) AudioClient()->SetExtDataCallback(relay);
  return S_OK;
}

HRESULT CGenericCamDevice::SetRTSPCommand(char* text) {
  if (!text) return E_POINTER;
  // Stored on both routes. For a model that does not stream over ONVIF, StreamSelector reads it
  // during the next AfterConnect; a stream already open keeps its URL.
  SetRtspCommandText(text);
  if (IsOnvifMethod(ModelSection().c_str(), "stream.method")) COnvifDevice::SetRTSPCommand(text);
  return S_OK;
}

HRESULT CGenericCamDevice::SetRTSPTransport(int mode) {
  // The client route reads this value when it opens a client, so a change there takes effect at
  // the next open.
  m_nRtspTransport = mode;
  if (IsOnvifMethod(ModelSection().c_str(), "stream.method")) COnvifDevice::SetRTSPTransport(mode);
  return S_OK;
}

// ---- image adjustment ----

HRESULT CGenericCamDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (IsOnvifMethod(ModelSection().c_str(), "image.method"))
    return COnvifDevice::GetVideoProcRangeImpl(property, min, max, step, def);
  if (property < 0 || property > 3) return E_INVALIDARG;
  const std::string word = kImageWords[property];
  // These values hold for whatever the range key omits. A key of "0,255" gives 0 to 255 with step
  // 1, and the default is 50 unless the model names its own.
  LONG lo = 0, hi = 100, st = 1;
  if (auto range = FindIniString(ModelSection(), word + ".range")) ReadRange(*range, &lo, &hi, &st);
  if (min) *min = lo;
  if (max) *max = hi;
  if (step) *step = st;
  if (def) *def = GetModelInt((word + ".default").c_str(), 50);
  return S_OK;
}

HRESULT CGenericCamDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  const Login login = LoginCopy();
  if (IsOnvifMethod(ModelSection().c_str(), "image.method")) return COnvifDevice::GetVideoProcAmpImpl(property, value);
  if (property < 0 || property > 3) return E_FAIL;
  std::string text;
  const HRESULT hr = GetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(),
                                    ModelSection(), std::string(kImageWords[property]) + ".cgi.getproperty", &text);
  // The caller's value is written only on success, and only the leading integer of the camera's
  // text is used.
  if (SUCCEEDED(hr) && value) *value = platform::LeadingInt(text.c_str());
  return hr;
}

HRESULT CGenericCamDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const Login login = LoginCopy();
  if (IsOnvifMethod(ModelSection().c_str(), "image.method")) return COnvifDevice::SetVideoProcAmpImpl(property, value);
  if (property < 0 || property > 3) return E_FAIL;
  // The property word picks the key, so property 1 is written through "contrast.cgi.setproperty"
  // of the current model section.
  return SetCgiProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), ModelSection(),
                        std::string(kImageWords[property]) + ".cgi.setproperty", value, nullptr);
}
