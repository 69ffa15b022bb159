// CHikvisionDevice: image values, PTZ, digital I/O and the search over the camera's HTTP XML
// interface; talk-back over the SDK library.
#include "hikvision_device.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/sock_helper.h"
#include "fwb_shared/vendor_parts.h"
#include "hikvision_profiles.h"
#include "devbase/connect_cut.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"
#include "common/audio_format.h"
#include "framework_a/model_names.h"

namespace hikvision {

// Counts the ports of a status reply by type. The search word also matches closing tags, and the
// loop relies on that: from a port's ioPortID it moves on to that port's closing IOPortStatus, and
// the next ioPortID then belongs to the next port. With an input followed by an output it counts
// one of each and stops when no further ioPortID is found. The type has to come after the id
// within a port. A reply without ports gives 0 and 0, and a null output is skipped.
void CountIoPorts(std::string_view reply, int* inputs, int* outputs) {
  int in = 0, out = 0;
  size_t at = reply.find("IOPortStatus");
  while (at != std::string_view::npos) {
    const size_t id = reply.find("ioPortID", at);
    if (id == std::string_view::npos) break;
    const auto type = ElementText(reply.substr(id), "ioPortType");
    if (type == "input") ++in;
    if (type == "output") ++out;
    at = reply.find("IOPortStatus", id);
  }
  if (inputs) *inputs = in;
  if (outputs) *outputs = out;
}

}  // namespace hikvision

namespace {

// Only its address matters: it lies inside this driver's own module, which lets SdkPath find the
// file the driver was loaded from.
const int kModuleAnchor = 0;
// The limit passed with each CGI request here, and the size of the buffer for a digital I/O reply.
constexpr int kReplySize = 4096;
constexpr int kIoWaitMs = 2000;
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The same page is read after connecting and written when an image value changes.
constexpr char kImagePath[] = "Video/inputs/channels/1";

// "<name version="1.0" xmlns="...">inner</name>".
std::string Element(const char* name, const std::string& inner) {
  return std::string("<") + name + " version=\"1.0\" xmlns=\"" + hikvision::kXmlNamespace + "\">" + inner + "</" +
         name + ">";
}

}  // namespace

// The SDK library is looked for beside the driver's own file, whatever folder the host program
// runs from.
std::string CHikvisionDevice::SdkPath() {
  return platform::DirName(platform::ModulePathOf(&kModuleAnchor)) + "hcnetsdk.so";
}

// m_sdk is the process-wide table or an empty one. Acquiring it counts this object as live, and
// the destructor gives that up with one ReleaseSdk.
CHikvisionDevice::CHikvisionDevice() : fwb::CGenericCamDevice(kBuild), m_sdk(hikvision::AcquireSdk(SdkPath())) {
  m_bPTZSupport = 1;
}

// Talk-back is closed first because stopping the voice channel and logging out go through the SDK
// table. If this is the last object, ReleaseSdk empties that table and unloads the library.
CHikvisionDevice::~CHikvisionDevice() {
  EnableAudioOut(FALSE);
  hikvision::ReleaseSdk();
  m_dio.Stop();
}

// Two interfaces are answered here and the rest by the base class. The casts matter: with several
// base classes, each interface has its own pointer within the object.
HRESULT CHikvisionDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  return fwb::CGenericCamDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- image adjustment ----

HRESULT CHikvisionDevice::GetVideoProcRangeImpl(LONG, LONG* min, LONG* max, LONG* step, LONG* def) {
  // The same range holds for each property and is not read from the camera. An output the caller
  // doesn't want may be null.
  if (min) *min = 0;
  if (max) *max = 100;
  if (step) *step = 1;
  if (def) *def = 50;
  return S_OK;
}

// Answers from the members that AfterConnect filled and SetVideoProcAmpImpl changes, without a
// request to the camera. A property other than 0, 1 and 3 leaves the caller's value untouched.
HRESULT CHikvisionDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return S_OK;
  std::lock_guard<std::mutex> g(m_imageLock);
  if (property == 0) *value = m_nBrightness;
  if (property == 1) *value = m_nContrast;
  if (property == 3) *value = m_nSaturation;
  return S_OK;
}

HRESULT CHikvisionDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  {
    // The block ends before SendImageValues is called, because that method takes the same lock and
    // a std::mutex can't be locked twice by one thread. The new value stays stored even when
    // sending it fails.
    std::lock_guard<std::mutex> g(m_imageLock);
    if (property == 0) m_nBrightness = static_cast<int>(value);
    if (property == 1) m_nContrast = static_cast<int>(value);
    if (property == 3) m_nSaturation = static_cast<int>(value);
  }
  return SendImageValues();
}

// All three values go out together, since the request describes the whole channel. The send lock
// is held across the request and the values are read after it is taken. If one thread sets
// brightness while another sets contrast, the later request therefore carries both changes and an
// older pair can't overwrite them. The image lock covers just the copying, so a getter never waits
// for the camera.
HRESULT CHikvisionDevice::SendImageValues() {
  const Login login = LoginCopy();
  std::lock_guard<std::mutex> sending(m_imageSendLock);
  int brightness, contrast, saturation;
  {
    std::lock_guard<std::mutex> g(m_imageLock);
    brightness = m_nBrightness;
    contrast = m_nContrast;
    saturation = m_nSaturation;
  }
  // The fixed text has 111 characters and each number at most 11, which makes 144 plus the final
  // null and fits the buffer.
  char inner[256];
  std::snprintf(inner, sizeof inner,
                "<id>1</id><brightnessLevel>%d</brightnessLevel><contrastLevel>%d</contrastLevel>"
                "<saturationLevel>%d</saturationLevel>",
                brightness, contrast, saturation);
  // The request is a single string: the prefix asking for a PUT, the path, a question mark and
  // then the XML body.
  const std::string request =
      std::string("cgi_use_put,") + kImagePath + "?" + kDeclaration + Element("VideoInputChannel", inner);
  std::string reply;
  return CgiRequest(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), request, &reply,
                    kReplySize);
}

HRESULT CHikvisionDevice::AfterConnect() {
  const Login login = LoginCopy();
  // The base class goes first, and its failure ends the call. The image values read afterwards are
  // optional: if that request fails, connecting still succeeds and the members keep what they had.
  const HRESULT hr = fwb::CGenericCamDevice::AfterConnect();
  if (FAILED(hr)) return hr;
  std::string reply;
  if (SUCCEEDED(CgiRequest(m_szIPAddr, m_nHttpPort, login.user.c_str(), login.password.c_str(), kImagePath,
                           &reply, kReplySize))) {
    struct Read {
      const char* key;
      int* member;
    } reads[] = {{"brightnessLevel", &m_nBrightness}, {"contrastLevel", &m_nContrast},
                 {"saturationLevel", &m_nSaturation}};
    // Taken after the reply has arrived, so image calls on other threads aren't held up by the
    // camera. An element missing from the reply leaves its member unchanged.
    std::lock_guard<std::mutex> g(m_imageLock);
    for (const Read& r : reads)
      if (const auto text = hikvision::ElementText(reply, r.key)) *r.member = platform::LeadingInt(text->c_str());
  }
  return hr;
}

// ---- PTZ ----

HRESULT CHikvisionDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return E_POINTER;
  fwbshared::FillSdkPtzCapabilities(info, 128);
  m_nCgiPresetStart = 1;
  return S_OK;
}

// Returns 1 when *out holds a request to send and 0 when there is nothing to send, either because
// the code is unknown or because it just changes a stored speed.
int CHikvisionDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) {
  if (method) *method = generic::kCgiPut;
  // A local copy, so one command is built from one set of speeds even if the host changes them
  // meanwhile.
  const generic::CgiPtzValues values = PtzWorker().Values();
  constexpr char kContinuous[] = "PSIA/PTZ/channels/1/continuous?";
  constexpr char kFocus[] = "PSIA/System/Video/inputs/channels/1/focus?";
  constexpr char kIris[] = "PSIA/System/Video/inputs/channels/1/iris?";
  // The moves: path, element, the value's tag and sign; pan and tilt at their current speeds.
  struct Move {
    int code;
    const char* path;
    const char* element;
    const char* tag;
    int sign;
    const int* speed;  // null: the fixed 50
  };
  // The table below points at these two locals, so they have to live as long as it does.
  const int pan = values.panSpeed, tilt = values.tiltSpeed;
  const Move moves[] = {
      {generic::PTZ_ACTION_PAN_LEFT, kContinuous, "PTZData", "pan", -1, &pan},
      {generic::PTZ_ACTION_PAN_RIGHT, kContinuous, "PTZData", "pan", 1, &pan},
      {generic::PTZ_ACTION_TILT_UP, kContinuous, "PTZData", "tilt", 1, &tilt},
      {generic::PTZ_ACTION_TILT_DOWN, kContinuous, "PTZData", "tilt", -1, &tilt},
      {generic::PTZ_ACTION_ZOOM_IN, kContinuous, "PTZData", "zoom", 1, nullptr},
      {generic::PTZ_ACTION_ZOOM_OUT, kContinuous, "PTZData", "zoom", -1, nullptr},
      {generic::PTZ_ACTION_FOCUS_NEAR, kFocus, "FocusData", "focus", 1, nullptr},
      {generic::PTZ_ACTION_FOCUS_FAR, kFocus, "FocusData", "focus", -1, nullptr},
      {generic::PTZ_ACTION_IRIS_OPEN, kIris, "IrisData", "iris", 1, nullptr},
      {generic::PTZ_ACTION_IRIS_CLOSE, kIris, "IrisData", "iris", -1, nullptr},
  };
  for (const Move& m : moves) {
    if (m.code != code) continue;
    // Tilt down at speed 30 gives -1 * 30 and sends <tilt>-30</tilt>; zoom in has no speed of its
    // own and sends 50. A stop sends 0 in the same element, so it ends the axis that was moving.
    const int value = stop ? 0 : m.sign * (m.speed ? *m.speed : 50);
    const std::string tag = m.tag;
    *out = std::string(m.path) + "<" + m.element + "><" + tag + ">" + std::to_string(value) + "</" + tag + "></" +
           m.element + ">";
    return 1;
  }
  // The moves have been dealt with above. Presets and autofocus have no stop, and without this
  // line a stop would carry them out a second time.
  if (stop) return 0;
  // The host's preset number is shifted by the start index: with an index of 1, preset 4 becomes
  // the camera's preset 5.
  const int preset = parameter + values.presetStartIndex;
  switch (code) {
    case generic::PTZ_ACTION_SET_PRESET: {
      *out = "PTZCtrl/channels/1/presets/" + std::to_string(preset) + "?" +
             Element("PTZPreset", "<enabled>true</enabled><id>" + std::to_string(preset) + "</id>");
      return 1;
    }
    case generic::PTZ_ACTION_GOTO_PRESET:
      *out = "PTZCtrl/channels/1/presets/" + std::to_string(preset) + "/goto";
      return 1;
    case generic::PTZ_ACTION_FOCUS_AUTO:
      *out = std::string("Image/channels/1/Focus?") +
             Element("Focus", "<FocusStyle>AUTO</FocusStyle><FocusLimited>1cm</FocusLimited><focusSpeed>0</focusSpeed>");
      return 1;
    // Speeds are not sent on their own. They are stored with the worker and take effect when the
    // next move is built from its values.
    case generic::PTZ_ACTION_PAN_SPEED: PtzWorker().StorePanSpeed(parameter); return 0;
    case generic::PTZ_ACTION_TILT_SPEED: PtzWorker().StoreTiltSpeed(parameter); return 0;
    default: return 0;
  }
}

// ---- stream profiles ----

HRESULT CHikvisionDevice::ProfileRequest(const std::string& request, std::string* reply) {
  // Uses the address and login kept for profile control, which are separate from those of the
  // streaming connection.
  return CgiRequest(m_szProfileAddress.c_str(), m_nProfileHttpPort, m_szProfileUser.c_str(),
                    m_szProfilePassword.c_str(), request, reply, kReplySize);
}

// Fills one profile from the channel list's reply. If the channel can't be parsed, it returns
// before setting a name or building the settings text. The name comes from the INI file, key
// substream1 for index 0, with Stream1 as the fallback. Other methods use this name to recognise
// the profile after a wait, so it must be the same for the same index on each load.
void CHikvisionDevice::FillProfile(const std::string& reply, int index, generic::CStreamProfile* p) {
  if (!hikvision::ParseStreamingChannel(reply, index, p)) return;
  const std::string key = "substream" + std::to_string(index + 1);
  p->name = GetIniString("substream", key.c_str());
  if (p->name.empty()) p->name = "Stream" + std::to_string(index + 1);
  p->BuildSettingsText(m_nGetMask);
}

HRESULT CHikvisionDevice::LoadProfiles() {
  {
    // The list is emptied before the camera is asked, so a failed request leaves no profiles
    // rather than those of an earlier load.
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    m_ProfileParser.RemoveAllProfiles();
  }
  // The list is the camera's channels, whatever the model's stream method. The getters read the
  // flag with no lock while another host thread reloads: it is cleared only when set, so a reload
  // after the first leaves it alone.
  if (m_bProfileOnvif != 0) m_bProfileOnvif = 0;
  std::string reply;
  if (FAILED(ProfileRequest("Streaming/channels", &reply))) return E_FAIL;
  const int channels = hikvision::CountStreamingChannels(reply);
  // The new profiles are built outside the shared list, which keeps its lock free during the
  // request and hides half-filled entries from other threads.
  std::vector<std::unique_ptr<generic::CStreamProfile>> fresh;
  for (int i = 0; i < channels; ++i) {
    auto p = std::make_unique<generic::CStreamProfile>();
    FillProfile(reply, i, p.get());
    p->BuildOptionsText(0);
    fresh.push_back(std::move(p));
  }
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  // Another host thread's reload may have filled the list meanwhile: the last one read stands.
  m_ProfileParser.RemoveAllProfiles();
  // Added in the order of the reply, because the position in the list is what later selects the
  // camera's channel.
  for (auto& p : fresh) m_ProfileParser.AddProfile(std::move(p));
  return S_OK;
}

// The profiles are asked about without the list's lock (a reply may take the whole wait) and
// found again afterwards by their index and name, their token: a reload on another host thread
// may have freed the one asked about. Index i is always the camera's channel 101 + i.
bool CHikvisionDevice::ProfileWithOptions(int index) {
  std::string token;
  {
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
    if (!p) return false;
    // Filled options text means the camera has been asked already. The capabilities are thus
    // fetched when first needed and then reused.
    if (!p->optionsText.empty()) return true;
    token = p->name;
  }
  std::string reply;
  // Index 0 asks for channel 101. A failed request is not an error here: the method still returns
  // true, the text stays as it was, and a later call can ask again.
  const bool answered =
      SUCCEEDED(ProfileRequest("Streaming/channels/" + std::to_string(index + 101) + "/capabilities", &reply));
  std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
  generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
  if (!p) return false;
  // The reply is used only if the same profile is still at this index and no other thread has
  // filled in its options during the wait.
  if (answered && p->name == token && p->optionsText.empty()) {
    hikvision::ParseStreamingCapabilities(reply, p);
    p->BuildOptionsText(m_nCapMask);
  }
  return true;
}

HRESULT CHikvisionDevice::GetProfileCodecCapSize(int index, int* size) {
  // The four capability getters share this step: the options must be present before the base class
  // reads them. The first call for a profile may therefore wait for the camera, and an index
  // without a profile is refused.
  if (!ProfileWithOptions(index)) return E_INVALIDARG;
  return fwb::CGenericCamDevice::GetProfileCodecCapSize(index, size);
}

HRESULT CHikvisionDevice::GetProfileCodecCap(int index, char* buffer, int size) {
  if (!ProfileWithOptions(index)) return E_INVALIDARG;
  return fwb::CGenericCamDevice::GetProfileCodecCap(index, buffer, size);
}

HRESULT CHikvisionDevice::GetProfileCapSize(int index, const char* codec, int* size) {
  if (!ProfileWithOptions(index)) return E_INVALIDARG;
  return fwb::CGenericCamDevice::GetProfileCapSize(index, codec, size);
}

HRESULT CHikvisionDevice::GetProfileCap(int index, const char* codec, char* buffer, int size) {
  if (!ProfileWithOptions(index)) return E_INVALIDARG;
  return fwb::CGenericCamDevice::GetProfileCap(index, codec, buffer, size);
}

HRESULT CHikvisionDevice::SetProfileSettings(int index, char* settings) {
  const int channel = index + 101;
  std::optional<std::string> body;
  std::string token;
  {
    // The body is built while the lock is held, because it reads the profile and a reload could
    // free it. The request itself goes out after the lock is released.
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    if (index < 0 || index >= m_ProfileParser.GetProfileCount()) return E_INVALIDARG;
    const generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
    if (!p) return E_FAIL;
    body = hikvision::BuildStreamingChannelBody(channel, *p, settings ? settings : "", hikvision::kXmlNamespace);
    token = p->name;
  }
  // No body could be made from the settings text, so nothing is sent.
  if (!body) return E_INVALIDARG;
  std::string reply;
  const HRESULT hr = ProfileRequest("cgi_use_put,Streaming/channels/" + std::to_string(channel) + "?" + *body, &reply);
  // After an accepted change the channels are read back, so the stored profile shows what the
  // camera really took over. If that second request fails the profile stays as it was, and the
  // caller still gets the result of the change itself.
  if (SUCCEEDED(hr) && SUCCEEDED(ProfileRequest("Streaming/channels", &reply))) {
    std::lock_guard<std::recursive_mutex> g(m_csIniProfiles);
    generic::CStreamProfile* p = m_ProfileParser.GetProfile(index);
    // A reload may have replaced the list during the requests; a profile under another name is
    // left alone.
    if (p && p->name == token) FillProfile(reply, index, p);
  }
  return hr;
}

// ---- search ----

HRESULT CHikvisionDevice::SearchIPCam(int option, int* count) {
  // Works in two passes over the results of the ONVIF search. The devices to keep are first copied
  // into entries, then the search list is cleared and filled again from them. The copy is needed
  // because the first pass reads the very list that is cleared.
  int found = 0;
  const HRESULT hr = Onvif::SearchIPCam(option, &found);
  if (FAILED(hr)) return hr;
  struct Entry {
    std::string address, brand, model;
    int port = 0;
  };
  std::vector<Entry> entries;
  const std::string brand = GetBrandName();
  for (int i = 0; i < found; ++i) {
    char model[2048] = {}, address[1024] = {};
    int port = 0;
    if (FAILED(GetIPCamModelFromSearch(i, model, address, &port))) continue;
    std::string bare = model;
    SkipBrandPrefix(&bare);
    // The comparison ignores case and looks at the start of the reported name. A device under
    // another brand is still kept if its model is known to the driver, and it is then listed under
    // this driver's brand.
    const bool ours = platform::AsciiLower(std::string(model).substr(0, brand.size())) == platform::AsciiLower(brand);
    if (!ours && FindModelIndex(bare) == 0) continue;
    // Done after the lookup, which needs the name as the device reported it.
    ApplyModelAlias(&bare);
    entries.push_back({address, brand, bare, port});
  }
  ClearSearchedDevInfo();
  int added = 0;
  for (const Entry& e : entries) {
    // A device whose name comes down to the bare word "Model" is not listed, and *count leaves it
    // out too.
    if (e.brand != brand || e.model == "Model") continue;
    AddSearcheDevInfo((e.brand + " - " + e.model).c_str(), e.address.c_str(), e.port);
    ++added;
  }
  if (count) *count = added;
  return hr;
}

// ---- source control and digital I/O ----

HRESULT CHikvisionDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  const Login login = LoginCopy();
  // The poller gets the address and login before it may start. Since it is handed this object's
  // I/O interface, it has to be stopped before the object goes away.
  m_dio.SetSettings({m_szIPAddr, login.user, login.password, m_nHttpPort});
  // Receiving can be started again while the poller runs, and a second start must be avoided then.
  if (m_bDioSwitch && !m_dio.Running())
    m_dio.Start(static_cast<IQVNetDevDioCtrl*>(this),
                [this](const char* name, int index, int state) { generic::WriteLatestSetting(m_nCameraID, name, index, state); },
                &RetryPace());
  return fwb::CGenericCamDevice::StartRecieve(data, status);
}

// The order matters: connection attempts and open requests are cut first, so that joining the
// polling thread doesn't wait out a slow camera. The base class then takes down the stream, and
// the request sockets are opened again at the end because image and profile calls may still
// follow.
void CHikvisionDevice::Disconnect() {
  netdev::CutConnects(*this);
  // The polling thread may wait on a page of the camera (its port list): cut before it is joined.
  AbortCgiRequests();
  m_dio.Stop();
  fwb::CGenericCamDevice::Disconnect();
  // Open again for the image and profile requests (the ONVIF stream's Disconnect leaves them shut).
  netdev::WaitForCutConnects(*this);
  CgiSockets()->Reset();
}

void CHikvisionDevice::RequestObjectStop() {
  // This ends a wait on the poller's sockets without joining its thread; the joining is left to
  // StopObjectThreads.
  m_dio.Sockets()->ShutdownAll();
  fwb::CGenericCamDevice::RequestObjectStop();
}

void CHikvisionDevice::StopObjectThreads() {
  m_dio.Stop();
  fwb::CGenericCamDevice::StopObjectThreads();
}

HRESULT CHikvisionDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  // Just stores where and how to log in; no connection is made until a port is asked about.
  if (!address) return E_FAIL;
  std::string u, pw;
  GetCredentials(user, password, &u, &pw);
  m_dio.SetSettings({address, u, pw, port});
  return S_OK;
}

HRESULT CHikvisionDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  const netdev::CDioPoller::Settings s = m_dio.GetSettings();
  std::string reply;
  // If the camera doesn't answer, one input and one output are reported with S_OK, so the host
  // still has ports to offer. A reply that lists no ports gives 0 and 0 instead.
  if (FAILED(CgiRequest(s.address.c_str(), s.port, s.user.c_str(), s.password.c_str(), "IO/status", &reply,
                        kReplySize))) {
    if (inputs) *inputs = 1;
    if (outputs) *outputs = 1;
    return S_OK;
  }
  hikvision::CountIoPorts(reply, inputs, outputs);
  return S_OK;
}

HRESULT CHikvisionDevice::IoRequest(const std::string& bytes, std::string* reply) {
  const netdev::CDioPoller::Settings s = m_dio.GetSettings();
  // The socket is registered with the poller's set, so stopping the object also cuts a request
  // waiting here.
  CSockHelper sock(m_dio.Sockets());
  // Connect takes a writable buffer. The address is cut to 255 characters and padded with nulls to
  // 256, which leaves at least one at the end.
  std::string host = s.address.substr(0, 255);
  host.resize(256);
  if (!sock.Connect(host.data(), s.port, s.user.c_str(), s.password.c_str())) return E_FAIL;
  // Exactly the request's bytes: the relay command's body is as long as its Content-Length says.
  const bool sent = SockSend(sock.Socket(), bytes.data(), static_cast<unsigned>(bytes.size())) ==
                    static_cast<int>(bytes.size());
  std::vector<char> buffer(kReplySize, '\0');
  unsigned received = 0;
  int status = 0;
  if (sent) sock.GetHttpResponse(&received, &status, buffer.data(), kReplySize, kIoWaitMs);
  sock.CloseSocket();
  // Without a single byte received, *reply is left untouched. With another status than 200 it
  // holds the camera's answer although the call fails.
  if (!sent || received == 0) return E_FAIL;
  *reply = buffer.data();
  return status == 200 ? S_OK : E_FAIL;
}

namespace {

std::string BasicLine(const netdev::CDioPoller::Settings& s) {
  char credentials[512] = {};
  // Both parts are cut to 63 characters. With the colon between them that is at most 127, which
  // Base64 turns into 172, well within the buffer.
  CSockHelper::Base64EncodeCredentials(s.user.substr(0, 63).c_str(), s.password.substr(0, 63).c_str(), credentials);
  return std::string("Authorization: Basic ") + credentials + "\r\n";
}

}  // namespace

HRESULT CHikvisionDevice::ReadIoState(const char* kind, int port, int* state) {
  std::string reply;
  // Ports count from 0 for the host and from 1 in the camera's paths: input 0 is read from
  // /IO/inputs/1/status. The empty line at the end closes the header.
  const std::string request = std::string("GET /IO/") + kind + "/" + std::to_string(port + 1) + "/status HTTP/1.1\r\n" +
                              BasicLine(m_dio.GetSettings()) + "\r\n";
  if (FAILED(IoRequest(request, &reply))) return E_FAIL;
  // Any text other than "active" counts as 0, and so does a reply without the element.
  if (state) *state = hikvision::ElementText(reply, "ioState") == "active" ? 1 : 0;
  return S_OK;
}

HRESULT CHikvisionDevice::GetDiStatus(int port, int* state) { return ReadIoState("inputs", port, state); }

HRESULT CHikvisionDevice::GetDoStatus(int port, int* state) { return ReadIoState("outputs", port, state); }

HRESULT CHikvisionDevice::SetDoStatus(int port, int on) {
  // The body is built first because its length goes into the header. Switching on output 0 sends
  // "high" to /IO/outputs/1/trigger.
  const std::string body = std::string("<IOPortData xmlns=\"") + hikvision::kXmlNamespace + "\"><outputState>" +
                           (on ? "high" : "low") + "</outputState></IOPortData>";
  const std::string request = "PUT /IO/outputs/" + std::to_string(port + 1) + "/trigger HTTP/1.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n" + BasicLine(m_dio.GetSettings()) + "\r\n" + body;
  std::string reply;
  return IoRequest(request, &reply);
}

// ---- talk-back ----

HRESULT CHikvisionDevice::EnableAudioOut(BOOL on) {
  if (on) return OpenTalkback();
  // A switch-on under way on another thread is cut, not waited for.
  m_talkSwitch.Cut();
  // Taken after the cut: a switch-on that is just storing its handles finishes first, and
  // CloseTalkback then finds and closes them.
  std::lock_guard<std::mutex> g(m_talkLock);
  CloseTalkback();
  return S_OK;
}

// The caller holds m_talkLock, since both handles are changed here. The voice channel is stopped
// before the login it runs on is given up. -1 means that nothing is open, so a second call does
// nothing.
void CHikvisionDevice::CloseTalkback() {
  if (!m_sdk.Usable()) return;
  if (m_nVoiceHandle != -1) m_sdk.stopVoice(m_nVoiceHandle);
  m_nVoiceHandle = -1;
  if (m_nLoginId != -1) m_sdk.logout(m_nLoginId);
  m_nLoginId = -1;
}

HRESULT CHikvisionDevice::OpenTalkback() {
  // Begun before anything else, so that a switch-off arriving at any later point can cancel this
  // attempt.
  const std::shared_ptr<netdev::CTalkSwitch::Open> open = m_talkSwitch.Begin();
  {
    std::lock_guard<std::mutex> g(m_talkLock);
    // An open channel is closed before a new login, so no login of the camera is left behind.
    CloseTalkback();
  }
  const Login credentials = LoginCopy();
  if (!m_sdk.Usable()) return E_FAIL;
  // The port query and the login run without the talk-back lock: a switch-off meanwhile returns at
  // once, and this switch-on then keeps nothing.
  std::string portText;
  // The default port stands unless the camera names one from 1 to 65535; a failed query, a 0 or
  // 70000 leaves it in place.
  int port = hikvision::kDefaultSdkPort;
  if (SUCCEEDED(CgiGetValue(m_szIPAddr, m_nHttpPort, credentials.user.c_str(), credentials.password.c_str(),
                            "Security/adminAccess", "netClientPort", ">", "<", &portText))) {
    const int p = platform::LeadingInt(portText.c_str());
    if (p > 0 && p < 65536) port = p;
  }
  HcDeviceInfo info{};
  const int login = m_sdk.login(m_szIPAddr, static_cast<uint16_t>(port), credentials.user.c_str(),
                                credentials.password.c_str(), &info);
  if (login == -1) return E_FAIL;
  // The callback for the camera's own sound is empty, as the channel is used for sending alone.
  const int handle =
      m_sdk.startVoice(login, 1, [](int32_t, char*, uint32_t, uint8_t, uint32_t) {}, 0);
  std::lock_guard<std::mutex> g(m_talkLock);
  // Keep is asked under the lock that also covers storing the handles. A switch-off thus comes
  // either before it, and this attempt is dropped, or after the handles are stored, and it closes
  // them itself.
  if (handle == -1 || !m_talkSwitch.Keep(open)) {
    // These handles were never stored in the members, so CloseTalkback can't see them and they
    // have to be closed here.
    if (handle != -1) m_sdk.stopVoice(handle);
    m_sdk.logout(login);
    return E_FAIL;
  }
  // Another thread's switch-on may have stored its handles since the first close. They are closed
  // before being overwritten, or that login would stay open at the camera.
  CloseTalkback();
  m_nLoginId = login;
  m_nVoiceHandle = handle;
  return S_OK;
}

HRESULT CHikvisionDevice::SendAudioOut(LONG length, char* data) {
  if (length < 0 || (length > 0 && !data)) return E_INVALIDARG;
  // A unique_lock, because it has to be released early: OpenTalkback takes the same mutex, and
  // calling it with the lock held would block this thread for good.
  std::unique_lock<std::mutex> g(m_talkLock);
  if (!m_sdk.Usable()) return E_FAIL;
  // Feed divides the data into blocks and hands each to the function below, where a zero from the
  // SDK counts as a failed send. An empty call with null data is allowed.
  const auto result = m_blocks.Feed(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)),
      [this](const uint8_t* d, size_t n) {
        return m_sdk.send(m_nVoiceHandle, reinterpret_cast<const char*>(d), static_cast<uint32_t>(n)) != 0;
      });
  if (result == talkback::CTalkbackBlocks::Result::kSent) return S_OK;
  // A pending block that did not go out fails the call without re-opening, as the camera's
  // driver always did; a failed block of the call's own re-opens the channel.
  if (result == talkback::CTalkbackBlocks::Result::kPendingFailed) return E_FAIL;
  g.unlock();
  // The result is that of opening the channel again: S_OK here means that talk-back is ready once
  // more, not that the failed block was delivered.
  return OpenTalkback();
}

HRESULT CHikvisionDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  // The numbers of the talk-back format these drivers declare (16-bit values), with the mu-law tag.
  m_talkWave = netdev::kTalkbackMuLaw;
  m_talkFormat = netdev::WaveMediaType(&m_talkWave, netdev::kMuLawSubtype);
  *out = &m_talkFormat;
  return S_OK;
}
