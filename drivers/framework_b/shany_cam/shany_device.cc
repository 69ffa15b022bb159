/*
 * Drives a camera whose requests are mostly described by an INI file, in the section picked from
 * the model name. Connect stores the login, reads the stream choice and sets that section;
 * AfterConnect then builds the stream URL from it and opens the clients, and StartRecieve starts
 * them together with the digital I/O poller. Disconnect takes all this down in a fixed order,
 * because a Connect may still be waiting on another thread. PTZ goes another way: a fixed table
 * turns actions into paths, and the PTZ worker holds the login, speeds and preset start. Digital
 * I/O and talk-back each have their own helper object, stopped separately from the streams.
 */
#include "shany_device.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "devbase/connect_cut.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/text.h"
#include "common/audio_format.h"
#include "framework_a/model_names.h"

namespace {

// The motions, focus with its automatic mode, and autopan.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, PTZ_CAP_FOCUS, PTZ_CAP_FOCUS_AUTO,
                                                            PTZ_CAP_AUTOPAN_START, PTZ_CAP_AUTOPAN_STOP}),
                                 .pan = {0, 63, 32},
                                 .tilt = {0, 63, 32},
                                 .presets = 255};

// The wave-format subtype of format tag 7 (mu-law).
constexpr GUID kMediaSubtypeMuLaw = platform::Guid("{00000007-0000-0010-8000-00AA00389B71}");

// A whole request line, because m_dio.Request takes method and version with it; the PTZ rows below
// hold only the path.
constexpr const char* kDioGetRequest = "GET /dio_get.htm HTTP/1.1";

// One action and its request. BuildPTZCommand appends the number to start for presets, speeds and
// automatic focus, and uses start unchanged for the others. With stops false, a stop of the action
// produces no request.
struct PtzRow {
  unsigned action;
  const char* start;  // a "%d" takes the value where the row says so
  bool stops;         // its stop is ipncptzcmd=0
};
// The camera's command numbers; every other action (iris, autopan, reset) has no request.
constexpr PtzRow kPtzRows[] = {
    {generic::PTZ_ACTION_PAN_LEFT, "ptz_set.htm?ipncptzcmd=3", true},
    {generic::PTZ_ACTION_PAN_RIGHT, "ptz_set.htm?ipncptzcmd=4", true},
    {generic::PTZ_ACTION_TILT_UP, "ptz_set.htm?ipncptzcmd=1", true},
    {generic::PTZ_ACTION_TILT_DOWN, "ptz_set.htm?ipncptzcmd=2", true},
    {generic::PTZ_ACTION_ZOOM_IN, "ptz_set.htm?ipncptzcmd=9", true},
    {generic::PTZ_ACTION_ZOOM_OUT, "ptz_set.htm?ipncptzcmd=10", true},
    {generic::PTZ_ACTION_SET_PRESET, "ptz_set.htm?ipncptzcfg=03", false},
    {generic::PTZ_ACTION_GOTO_PRESET, "ptz_set.htm?ipncptzcfg=07", false},
    {generic::PTZ_ACTION_FOCUS_NEAR, "ptz_set.htm?ipncptzcmd=11", true},
    {generic::PTZ_ACTION_FOCUS_FAR, "ptz_set.htm?ipncptzcmd=12", true},
    {generic::PTZ_ACTION_FOCUS_AUTO, "ptz_set.htm?doaf=", false},
    {generic::PTZ_ACTION_PAN_SPEED, "ptz_set.htm?ipncptzpanspeed=", false},
    {generic::PTZ_ACTION_TILT_SPEED, "ptz_set.htm?ipncptztiltspeed=", false},
};
constexpr const char* kPtzStop = "ptz_set.htm?ipncptzcmd=0";

// "%02d" of a preset number (a negative or wide one keeps its own digits).
std::string TwoDigits(long long n) {
  // A long long needs at most 20 characters and the terminator, so 32 always suffice. 3 gives
  // "03", 255 gives "255" and -1 gives "-1".
  char text[32];
  std::snprintf(text, sizeof text, "%02lld", n);
  return text;
}

}  // namespace

CShanyDevice::CShanyDevice() : fwb::CGenericCamDevice(kBuild) {
  // A move answered 204 is no accepted move: no stop follows it.
  PtzWorker().SetNoContentAccepted(false);
  // InitPTZCtrl hands this buffer out as the record's text, so it must be a terminated string from
  // the start.
  m_szPTZModel[0] = '\0';
}

// The digital I/O helper was given pointers into this object and a callback that captures it, so
// it has to stop before the members go away.
CShanyDevice::~CShanyDevice() {
  m_dio.Stop();
  m_talk.Close();
}

void CShanyDevice::SetDescriptionFiles(const std::string& iniPath, const std::string& incPath) {
  fwb::CGenericCamDevice::SetDescriptionFiles(iniPath, incPath);
}

// Each cast selects the base whose interface is asked for, since the object has a different
// address for each of them. Other ids go straight to CNetDevice.
HRESULT CShanyDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevExtDataCallback) return GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

HRESULT CShanyDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  if (!caps) return E_POINTER;
  caps->bAudio = 1;
  caps->bPTZ = 1;
  caps->bDio = 0;
  return S_OK;
}

// ---- the older request form ----

fwb::CgiTarget CShanyDevice::OlderTarget(const char* host, int port, const char* user, const char* password) {
  // The older form reads only the connection, the login and the socket set of a target.
  return CgiTargetFor(host, port, user, password);
}

// Reads one value from the camera. The INI entry named by key describes the request, and its
// ".name", ".start_delimiter" and ".end_delimiter" companions say how to find the value in the
// reply. *out is written only on success, so a caller's preset value survives a failure.
HRESULT CShanyDevice::OlderProperty(const char* host, int port, const char* user, const char* password,
                                    const std::string& section, const std::string& key, std::string* out) {
  char value[1024] = {};
  const HRESULT hr = fwb::older::GetCgiProperty(platform::IniFile::Load(m_szIniPath),
                                                OlderTarget(host, port, user, password), section, key, key + ".name",
                                                key + ".start_delimiter", key + ".end_delimiter", value, sizeof value);
  if (SUCCEEDED(hr)) *out = value;
  return hr;
}

// Returns 0 for "no usable port", which callers take as "keep the port you have". " 554" and
// "554/tcp" both give 554; "abc", an empty text and "70000" give 0.
int CShanyDevice::ParsePortValue(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  if (*p < '0' || *p > '9') return 0;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Tested after each digit, so a long run of digits ends here before v can overflow.
    if (v > 65535) return 0;
  }
  return static_cast<int>(v);
}

// Needs no login and no target: the range comes from the INI file alone.
HRESULT CShanyDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  return fwb::older::GetVideoProcRange(platform::IniFile::Load(m_szIniPath), ModelSection(), property, min, max,
                                       step, def);
}

HRESULT CShanyDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  // A local copy keeps the c_str() pointers below valid for the whole request, even if another
  // thread sets a new login meanwhile.
  const Login login = LoginCopy();
  return fwb::older::GetVideoProcAmp(platform::IniFile::Load(m_szIniPath),
                                     OlderTarget(m_szIPAddr, m_nHttpPort, login.user.c_str(),
                                                 login.password.c_str()),
                                     ModelSection(), property, value);
}

HRESULT CShanyDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const Login login = LoginCopy();
  return fwb::older::SetVideoProcAmp(platform::IniFile::Load(m_szIniPath),
                                     OlderTarget(m_szIPAddr, m_nHttpPort, login.user.c_str(),
                                                 login.password.c_str()),
                                     ModelSection(), property, value);
}

// ---- identification ----

HRESULT CShanyDevice::GetSupportedIPCamModel(int index, char* text) {
  if (!text) return E_POINTER;
  char base[128] = {};
  const HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, base);
  if (FAILED(hr)) return hr;
  // The base names every model behind the brand literal, which is as long as "Shany": from the
  // sixth character on comes " - " and the model.
  const size_t skip = std::strlen(kBrandLiteral);
  // A base text no longer than the literal leaves an empty rest, and the result is then the brand
  // name alone.
  const std::string rest = std::strlen(base) > skip ? std::string(base + skip) : std::string();
  // The caller's buffer must hold kSupportedModelTextSize bytes; longer text is cut and still
  // terminated.
  std::snprintf(text, kSupportedModelTextSize, "%s%s", m_szBrandName.c_str(), rest.c_str());
  return S_OK;
}

// Replaces the name by its entry in the INI file's [model_alias] section, and leaves it as it is
// when there is none.
void CShanyDevice::ModelAlias(std::string* model) const {
  if (model->empty()) return;
  if (auto alias = FindIniString("model_alias", *model)) *model = alias->substr(0, 1023);
}

// Asks a camera for brand, model, MAC address and RTSP port. The result is 0 for a model with a
// section of its own, 1 for an unknown model when m_bWhiteBrand is set, and otherwise a failure. A
// failed model request does not end the method: MAC address and port are still read before the
// failure is returned.
HRESULT CShanyDevice::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  if (!ip) return E_POINTER;
  GetCredentials(user, password, &m_szDetectUser, &m_szDetectPassword);
  const std::string u = m_szDetectUser, pw = m_szDetectPassword;
  std::string brand;
  // A brand request that fails does not reject the camera; only an answer that names another maker
  // does.
  if (SUCCEEDED(OlderProperty(ip, port, u.c_str(), pw.c_str(), "brand", "brand_name.cgi.getproperty", &brand))) {
    ApplyBrandAlias(&brand);
    const std::string maker = platform::AsciiLower(GetIniString("brand", "manufacturer_name", kBrandLiteral));
    // The maker's name may stand anywhere in the answer, in any case.
    if (platform::AsciiLower(brand).find(maker) == std::string::npos) return E_FAIL;
  }
  std::string name;
  // Stays the current section unless the model found below has its own; the MAC address and port
  // requests are looked up in it.
  std::string section = ModelSection();
  HRESULT result = OlderProperty(ip, port, u.c_str(), pw.c_str(), "brand", "model_name.cgi.getproperty", &name);
  if (SUCCEEDED(result)) {
    ModelAlias(&name);
    if (const int n = FindModelIndex(name); n > 0) {
      section = "model" + std::to_string(n);
      result = 0;
    } else {
      result = m_bWhiteBrand ? 1 : 0;
    }
    // The prefix mapping works on a copy, so the caller gets the model name as it was before the
    // mapping.
    std::string mapped = name;
    // Overrides the result chosen above, so even a model with its own section is refused when it
    // is excluded or, for a custom brand, has no mapping. The model text is still written.
    if (IsModelExcluded(name) || (m_bCustomBrand && !MapIncModelPrefix(&mapped))) result = E_FAIL;
    // The caller's model buffer is taken to hold 64 bytes.
    if (model) platform::CopyText(model, 64, m_szBrandName + " - " + name);
  }
  std::string macText;
  // The result is ignored: on failure macText stays empty and is formatted like that.
  OlderProperty(ip, port, u.c_str(), pw.c_str(), section, "mac_address.cgi.getproperty", &macText);
  if (mac) FormatMacAddress(macText.substr(0, 1023).c_str(), mac);
  // The INI default goes in first and the camera's answer replaces it, but only when that parses
  // to a port other than 0.
  m_nRtspPort = GetIniInt(section.c_str(), "rtsp_port.default", m_nRtspPort);
  std::string portText;
  if (SUCCEEDED(OlderProperty(ip, port, u.c_str(), pw.c_str(), section, "rtsp_port.cgi.getproperty", &portText)))
    if (const int p = ParsePortValue(portText)) m_nRtspPort = p;
  return result;
}

// ---- search ----

HRESULT CShanyDevice::SearchIPCam(int option, int* count) {
  // A copy of one search result. The copies are needed because the shared result list is cleared
  // and rebuilt at the end.
  struct Entry {
    std::string brand, model, address;
    int port = 80;
  };
  const std::string brand = GetBrandName();
  // Each found device under the base's brand when its text starts with the brand or its model has
  // a section; any other keeps its text with an empty brand.
  auto take = [&](std::vector<Entry>* table) {
    for (int i = 0; i < GetSearchedDevCounts(); ++i) {
      char text[1024] = {}, address[1024] = {};
      int port = 0;
      if (FAILED(GetIPCamModelFromSearch(i, text, address, &port))) continue;
      Entry e{"", text, address, port};
      std::string bare = text;
      SkipBrandPrefix(&bare);
      // Cuts the text at the first parenthesis: "M1(H264)" becomes "M1". Without one, find returns
      // npos and the whole text stays.
      bare = bare.substr(0, bare.find('('));
      // An empty brand compares zero characters and so matches every text.
      if (strncasecmp(text, brand.c_str(), brand.size()) == 0 || FindModelIndex(bare) != 0) {
        ModelAlias(&bare);
        e.brand = brand;
        e.model = bare;
      }
      table->push_back(std::move(e));
    }
  };
  // The WS-Discovery half asks every device with the [brand] default login (the search's own
  // target); nothing is sent before a device answered.
  std::vector<Entry> onvif, generic;
  int found = 0;
  // A failed ONVIF search only leaves its half empty; the method's result is that of the generic
  // search.
  if (SUCCEEDED(Onvif::SearchIPCam(option, &found))) take(&onvif);
  const HRESULT hr = GenA::SearchIPCam(option, &found);
  take(&generic);
  // Both halves have been copied by now. Clearing any earlier would lose them, and not clearing
  // would list devices under their old texts beside the new ones.
  ClearSearchedDevInfo();
  // The driver talks CGI to what it lists: the ONVIF half is listed on the web port.
  for (const Entry& e : onvif) AddSearcheDevInfo((e.brand + " - " + e.model).c_str(), e.address.c_str(), 80);
  for (const Entry& e : generic) AddSearcheDevInfo((e.brand + " - " + e.model).c_str(), e.address.c_str(), e.port);
  // Counted from the rebuilt list, not from the number either search reported.
  if (count) *count = GetSearchedDevCounts();
  return hr;
}

// ---- connection and streams ----

HRESULT CShanyDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                              int streamNumber, CODEC_TYPE codec, char* model) {
  // Lives until the method returns, on either path, so that Disconnect can cut this call and wait
  // for it.
  netdev::ConnectInFlight inFlight(*this);
  std::string loginUser, loginPassword;
  GetCredentials(user, password, &loginUser, &loginPassword);
  SetLogin(loginUser, loginPassword);
  // What the model text or the host's command text does not name opens the default stream.
  m_nStreamNo = 0;
  m_nProfileNo = 0;
  m_nSelectedCodec = 0;
  m_bCustomStream = 0;
  if (!model || !*model) {
    // With no model text, the first model section and the default stream chosen above apply. The
    // section must be set before going on, since later INI lookups go through ModelSection().
    SetModelSection("model1");
    return CNetDevice::Connect(hostContext, address, cameraId, port, loginUser.data(), loginPassword.data(),
                               streamNumber, codec, nullptr);
  }
  std::string name = model;
  // A name without a parenthesis is completed from the supported models, if one matches, so that
  // the stream selection below can read the part in parentheses.
  if (name.find('(') == std::string::npos) {
    std::string found;
    if (FindSupportedModel(name, &found)) name = found.substr(0, 127);
  }
  // The host's command text chooses the stream when it has one.
  const std::string command = RtspCommandText();
  ReadStreamSelection(command.empty() ? name : command, false);
  // Section and profile lookups use the name without its parenthesised part, and for a custom
  // brand the name is translated first. LoadProfileMasks and FindModelIndex therefore have to come
  // after both steps.
  std::string bare = name.substr(0, name.find('('));
  if (m_bCustomBrand) LookupIncModel(&bare);
  LoadProfileMasks(bare);
  const int n = FindModelIndex(bare);
  // A model with no section of its own falls back to "model1" and does not fail the connection.
  SetModelSection("model" + std::to_string(n > 0 ? n : 1));
  return CNetDevice::Connect(hostContext, address, cameraId, port, loginUser.data(), loginPassword.data(),
                             streamNumber, codec, name.data());
}

// Three sources, each overriding the one before: the HTTP port, the INI default, and the port the
// camera reports. This sends a request to the camera, so it may have to wait for the reply.
int CShanyDevice::GetRtspHttpPort() {
  const Login login = LoginCopy();
  const std::string section = ModelSection();
  int port = GetIniInt(section.c_str(), "rtsp_http_port.default", m_nHttpPort);
  std::string text;
  if (SUCCEEDED(OlderProperty(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), section,
                              "rtsp_http_port.cgi.getproperty", &text)))
    if (const int p = ParsePortValue(text)) port = p;
  return port;
}

HRESULT CShanyDevice::AfterConnect() {
  const std::string section = ModelSection();
  m_dwStreamThreadType = 0;
  if (!VideoClient() || !AudioClient()) return E_FAIL;
  // The INI file decides when it has the key; otherwise the host's audio setting does. Both
  // clients get the same value.
  const int setupAudio = GetModelInt("rtsp.setup_audio", m_bUseAudio);
  VideoClient()->SetupAudio(setupAudio);
  AudioClient()->SetupAudio(setupAudio);
  // Must be 0 for StopStreamClients to do its work; with any other value it returns without
  // stopping the clients.
  m_bStreamByThreads = 0;
  // The path rules exclude each other: a named codec's key alone, else the profile, the stream or
  // the default rule.
  const StreamPath chosen = ChooseStreamPath(true);
  // Checked before the path is saved or made into a URL, so a refused template opens no client.
  if (chosen.refused) {
    NETDEV_LOGW("shany: a stream template of %s holds a conversion other than one %%d; nothing opened",
                section.c_str());
    return E_FAIL;
  }
  SaveRtspControlPath(chosen.controlPath);
  const auto url = StreamUrl(StreamPort(chosen.options), chosen.path, true);
  if (!url) {
    NETDEV_LOGW("shany: the stream URL of %s is longer than %zu characters; nothing opened", section.c_str(),
                kMaxUrl);
    return E_FAIL;
  }
  // A transport set through SetRTSPTransport wins. -1 means none was set; then the INI file is
  // asked, and -1 is passed on if it has none either.
  int transport = m_nRtspTransport;
  if (transport == -1) transport = GetModelInt("rtp_transport_mode", -1);
  OpenIniClients(*url, chosen.options, transport, GetRtspHttpPort());
  CheckFirmware(section);
  GenA::ApplyRTSPStreamInfo();
  return S_OK;
}

HRESULT CShanyDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  const Login login = LoginCopy();
  // A failure returns before the digital I/O thread is started, so there is none left to stop.
  if (const HRESULT hr = StartIniClients(data, status); FAILED(hr)) return hr;
  // The settings must be in place before Start, as the thread sends its requests with them. They
  // replace those given to InitDioCtrl.
  m_dio.SetSettings({m_szIPAddr, login.user, login.password, m_nHttpPort});
  // The Running test keeps a repeated StartRecieve from starting the helper twice.
  if (m_bDioEnabled && !m_dio.Running())
    m_dio.Start(static_cast<IQVNetDevDioCtrl*>(this),
                [this](const char* name, int index, int state) { generic::WriteLatestSetting(m_nCameraID, name, index, state); },
                &RetryPace());
  CNetDevice::StartRecieve(data, status);
  return S_OK;
}

// The order of the steps matters: cut pending Connects, end what they could be waiting for, let
// the base disconnect, then wait until they have left.
void CShanyDevice::Disconnect() {
  // Before any request is shut: a Connect on another thread whose request fails must find itself
  // cut, not go on.
  netdev::CutConnects(*this);
  // The thread ends by its flag; its request in flight is shut down, never the thread itself.
  m_dio.Stop();
  AbortCgiRequests();
  // A Connect on another thread may wait in a client's Open, which only Stop cuts: the clients
  // stop before the base's Disconnect waits for that Connect.
  CShanyDevice::StopStreamClients();
  // Comes after the stops above, because it waits for a Connect that may be held up in one of
  // them.
  CNetDevice::Disconnect();
  netdev::WaitForCutConnects(*this);
  // Last, when no cut Connect is left that could still use the socket set.
  CgiSockets()->Reset();
}

// The video client is stopped whenever it exists, the audio client only if it was opened. Both
// pointers are tested because a Disconnect may come before there are any clients.
void CShanyDevice::StopStreamClients() {
  if (m_bStreamByThreads) return;
  if (VideoClient()) VideoClient()->Stop();
  if (m_bAudioClientOpen && AudioClient()) AudioClient()->Stop();
}

HRESULT CShanyDevice::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) { return SetIniExtDataCallback(callback); }

// The text is only stored. The next Connect reads it and prefers it to the model text when
// choosing the stream.
HRESULT CShanyDevice::SetRTSPCommand(char* text) {
  if (!text) return E_POINTER;
  SetRtspCommandText(text);
  return S_OK;
}

// Takes effect when AfterConnect next opens the clients; -1 gives the choice back to the INI file.
HRESULT CShanyDevice::SetRTSPTransport(int mode) {
  m_nRtspTransport = mode;
  return S_OK;
}

// The digital I/O and talk-back helpers are unknown to the base, so they are stopped here before
// the base's own part.
void CShanyDevice::RequestObjectStop() {
  m_dio.Stop();
  m_talk.ShutdownAll();
  fwb::CGenericCamDevice::RequestObjectStop();
}

void CShanyDevice::StopObjectThreads() {
  // RequestObjectStop and the destructor call this too, so Stop has to accept repeated calls.
  m_dio.Stop();
  fwb::CGenericCamDevice::StopObjectThreads();
}

// ---- PTZ ----

HRESULT CShanyDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  // Set even when info is null, since InitPTZCtrl passes it on to the worker as the number of the
  // first preset.
  m_nCgiPresetStart = 1;
  if (!info) return S_OK;
  netdev::WritePtzInfo(kPtz, info);
  return S_OK;
}

// Prepares the worker before it starts: the capabilities bring the speed limits and the preset
// start that BuildPTZCommand uses later. The PTZ address, port and login are kept apart from those
// of the stream connection.
HRESULT CShanyDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                  _tagPTZINFO* info) {
  m_nPTZCameraID = cameraId;
  m_szPTZAddress = address ? std::string(address).substr(0, 255) : std::string();
  GetCredentials(user, password, &m_szPTZUser, &m_szPTZPassword);
  m_nPTZHttpPort = port;
  _tagPTZINFO local{};
  // A caller that passes no record still needs the limits applied to the worker, so a local one
  // takes its place.
  _tagPTZINFO* record = info ? info : &local;
  // Points into this object, so the caller may read the text only while the device exists.
  record->pText = m_szPTZModel;
  GetPTZCapabilities(record);
  PtzWorker().ApplyCapabilities(generic::CapabilitiesOf(*record, m_nCgiPresetStart));
  PtzWorker().Start({m_szPTZAddress, m_nPTZHttpPort, m_szPTZUser, m_szPTZPassword});
  return S_OK;
}

// Returns 1 with *out written, or 0 when there is nothing to send: the action has no row, or it is
// a stop for an action that has none.
int CShanyDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int*) {
  for (const PtzRow& row : kPtzRows) {
    if (row.action != static_cast<unsigned>(code)) continue;
    if (stop) {
      if (!row.stops) return 0;
      *out = kPtzStop;
      return 1;
    }
    const generic::CgiPtzValues values = PtzWorker().Values();
    switch (row.action) {
      // The sum is made in long long, so a parameter near the int limit cannot overflow. With a
      // preset start of 1, parameter 2 becomes "03": "ptz_set.htm?ipncptzcfg=0303" stores it and
      // "ptz_set.htm?ipncptzcfg=0703" recalls it.
      case generic::PTZ_ACTION_SET_PRESET:
      case generic::PTZ_ACTION_GOTO_PRESET:
        *out = row.start + TwoDigits(static_cast<long long>(parameter) + values.presetStartIndex);
        break;
      case generic::PTZ_ACTION_FOCUS_AUTO: *out = row.start + std::to_string(parameter); break;
      // Sends the speed the worker holds, not the parameter; the tilt speed below does the same.
      case generic::PTZ_ACTION_PAN_SPEED: *out = row.start + std::to_string(values.panSpeed); break;
      case generic::PTZ_ACTION_TILT_SPEED: *out = row.start + std::to_string(values.tiltSpeed); break;
      default: *out = row.start; break;
    }
    return 1;
  }
  return 0;
}

// ---- digital I/O ----

HRESULT CShanyDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  std::string u, pw;
  GetCredentials(user, password, &u, &pw);
  // Only stores the settings: no request is sent and no thread started.
  m_dio.SetSettings({address, u, pw, port});
  return S_OK;
}

// One input and one output, fixed. That is why the status methods below ignore the port index.
HRESULT CShanyDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (inputs) *inputs = 1;
  if (outputs) *outputs = 1;
  return S_OK;
}

// The camera reports input and output on the same page, and key picks which of them is cut from
// the reply. *state is left alone on failure, and a null state only checks that the value can be
// read.
HRESULT CShanyDevice::ReadDio(const char* key, int* state) {
  std::string reply;
  if (FAILED(m_dio.Request(kDioGetRequest, &reply))) return E_FAIL;
  char value[1024] = {};
  if (FAILED(generic::CutReplyValue(generic::ReplyCut::kFrameworkB, reply.c_str(), key, "=", nullptr, value,
                                    sizeof value)))
    return E_FAIL;
  if (state) *state = platform::LeadingInt(value);
  return S_OK;
}

HRESULT CShanyDevice::GetDiStatus(int, int* state) { return ReadDio("giointype", state); }

HRESULT CShanyDevice::GetDoStatus(int, int* state) { return ReadDio("gioouttype", state); }

HRESULT CShanyDevice::SetDoStatus(int, int state) {
  // State 1 gives "GET /dio_set.htm?gioouttype=1 HTTP/1.1". The reply text is not looked at; the
  // result is that of the request alone.
  const std::string request = "GET /dio_set.htm?gioouttype=" + std::to_string(state) + " HTTP/1.1";
  std::string reply;
  return m_dio.Request(request.c_str(), &reply);
}

// ---- talk-back ----

HRESULT CShanyDevice::EnableAudioOut(BOOL on) {
  if (!on) {
    m_talk.Close();
    return S_OK;
  }
  return m_talk.Reopen(m_szIPAddr, kTalkPort);
}

HRESULT CShanyDevice::SendAudioOut(LONG length, char* data) {
  if (!data) return E_POINTER;
  // Has to come before the cast below, where a length of -1 would turn into 4294967295 bytes.
  if (length <= 0) return E_INVALIDARG;
  // Address and port go along with every block, so the helper can open the connection again by
  // itself.
  return m_talk.SendOrReopen(data, static_cast<unsigned>(length), m_szIPAddr, kTalkPort);
}

bool CShanyDevice::TalkOpen() { return m_talk.IsOpen(); }

HRESULT CShanyDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  // The camera takes back the format it sends.
  const WAVEFORMATEX wave = LoadAudioWave(*GetAudioParams());
  // Cleared and then filled field by field from the format of the audio the camera sends.
  m_talkWave = WAVEFORMATEX{};
  m_talkWave.wFormatTag = wave.wFormatTag;
  m_talkWave.nChannels = wave.nChannels;
  m_talkWave.nSamplesPerSec = wave.nSamplesPerSec;
  m_talkWave.nAvgBytesPerSec = wave.nAvgBytesPerSec;
  m_talkWave.nBlockAlign = wave.nBlockAlign;
  m_talkWave.wBitsPerSample = wave.wBitsPerSample;
  m_talkWave.cbSize = wave.cbSize;
  // Wave format and media type are both members, so the pointer handed out stays valid after the
  // return. It belongs to this object, and the next call overwrites what it points to.
  m_AudioOutType = netdev::WaveMediaType(&m_talkWave, kMediaSubtypeMuLaw);
  *out = &m_AudioOutType;
  return S_OK;
}
