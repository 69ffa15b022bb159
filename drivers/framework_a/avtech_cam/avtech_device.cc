/*
 * Turns the host's search, stream, PTZ and digital I/O calls into requests for a camera's CGI
 * pages, leaving the rest to the generic base class. PTZ codes become request paths: moves map to
 * fixed byte strings, and a preset number first needs the camera's preset list, since the goto
 * takes a name. One poller, m_dio, serves both direct I/O calls and the background thread, so
 * InitDioCtrl or StartRecieve must have set its address and login before a status call.
 */
#include "avtech_device.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "devbase/connect_cut.h"
#include "framework_a/cgi_request.h"
#include "framework_a/model_names.h"

namespace {

// Left, up, both zooms, focus and autopan start.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 2, 4, 5, PTZ_CAP_FOCUS, PTZ_CAP_AUTOPAN_START}),
                                 .pan = {1, 255, 128},
                                 .tilt = {1, 255, 128},
                                 .presets = 16};

// The second version's cut of a reply value: quotes count only where an end pattern is given.
constexpr auto kReplyCut = generic::ReplyCut::kSecondVersion;
constexpr const char* kStopBytes = "07 D0 00 00 4B FF FF 00";
constexpr const char* kAutopanBytes = "07 D0 01 55 4B FF EF 5F 00 23";

struct Move {
  int code;
  const char* bytes;
};
constexpr Move kMoves[] = {
    {kPtzPanLeft, "07 D0 01 55 4B BF FF 2F 00 23"},   {kPtzPanRight, "07 D0 01 55 4B 7F FF EF 00 23"},
    {kPtzTiltUp, "07 D0 01 55 4B EF FF 5F 00 23"},    {kPtzTiltDown, "07 D0 01 55 4B DF FF 4F 00 23"},
    {kPtzZoomIn, "07 D0 01 55 4B FE FF 6E 00 23"},    {kPtzZoomOut, "07 D0 01 55 4B FD FF 6D 00 23"},
    {kPtzFocusNear, "07 D0 01 55 4B F7 FF 67 00 23"}, {kPtzFocusFar, "07 D0 01 55 4B FB FF 6B 00 23"},
};

// One reply carries both states, so GetDiStatus and GetDoStatus send this same request and cut a
// different key from it.
constexpr const char* kIoStatusRequest = "GET /cgi-bin/user/IO.cgi?action=query&command=status HTTP/1.1";

}  // namespace

CAvtechDevice::CAvtechDevice() : fwa2::CGenericCamDevice(kBuild) { m_bPTZSupport = 1; }

// The poller calls back into this object, so its thread must end here, before the members and the
// base part are destroyed.
CAvtechDevice::~CAvtechDevice() { m_dio.Stop(); }

// ---- search ----

std::string CAvtechDevice::ModelOfSearchText(const std::string& aliased) {
  static constexpr char kFixed[] = "IP CAMERA (Fixed) ";
  if (aliased.compare(0, sizeof kFixed - 1, kFixed) != 0) return aliased;
  std::string word = aliased.substr(sizeof kFixed - 1);
  const size_t blank = word.find_first_of(" \t\r\n");
  if (blank != std::string::npos) word.erase(blank);
  if (word.empty()) return aliased;
  // The last dash counts: "AV-12-3C extra" loses " extra" above, then "-3C", and gives "AV-12".
  const size_t dash = word.rfind('-');
  if (dash != std::string::npos) word.erase(dash);
  return word;
}

HRESULT CAvtechDevice::SearchIPCam(int option, int* count) {
  int found = 0;
  const HRESULT hr = fwa2::CGenericCamDevice::SearchIPCam(option, &found);
  if (FAILED(hr)) {
    ClearSearchedDevInfo();
    if (count) *count = 0;
    return hr;
  }
  const std::string brand = GetIniString("brand", "name", "Generic");
  struct Entry {
    std::string address, brand, model;
    int port;
  };
  // The list is copied before ClearSearchedDevInfo empties it, then rebuilt with new labels.
  std::vector<Entry> entries;
  for (int i = 0; i < GetSearchedDevCounts(); ++i) {
    char model[1024] = {}, address[1024] = {};
    int port = 0;
    if (FAILED(GetIPCamModelFromSearch(i, model, address, &port))) continue;
    Entry e{address, "", model, port};
    std::string bare = model;
    SkipBrandPrefix(&bare);
    if (strncasecmp(model, brand.c_str(), brand.size()) == 0 || FindModelIndex(bare) != 0) {
      ApplyModelAlias(&bare);
      e.brand = brand;
      e.model = ModelOfSearchText(bare);
    }
    entries.push_back(std::move(e));
  }
  ClearSearchedDevInfo();
  for (Entry& e : entries) {
    char identified[128] = {};
    char user[1] = "", password[1] = "";
    std::string label;
    // A camera that answers here is listed under what it says of itself; otherwise the label is
    // put together, such as "AVTECH - AV123".
    if (SUCCEEDED(CheckIPCamModel(e.address.data(), e.port, user, password, identified)))
      label = identified;
    else
      label = e.brand + " - " + e.model;
    AddSearcheDevInfo(label.c_str(), e.address.c_str(), e.port);
  }
  if (count) *count = GetSearchedDevCounts();
  return hr;
}

// ---- streams ----

HRESULT CAvtechDevice::AfterConnect() {
  const HRESULT hr = fwa2::CGenericCamDevice::AfterConnect();
  // The base connects first; the H.264 report is then applied to the stream parameters, and a
  // failed connect leaves them alone.
  if (hr >= 0) fwa2::ReportStreamAsH264(GetVideoParams());
  return hr;
}

HRESULT CAvtechDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  const Login login = LoginCopy();
  m_dio.SetSettings({m_szIPAddr, login.user, login.password, m_nHttpPort});
  if (m_bDioSwitch && !m_dio.Running())
    m_dio.Start(static_cast<IQVNetDevDioCtrl*>(this),
                [this](const char* name, int index, int state) { generic::WriteLatestSetting(m_nCameraID, name, index, state); },
                &RetryPace());
  return fwa2::CGenericCamDevice::StartRecieve(data, status);
}

void CAvtechDevice::Disconnect() {
  // This comes before Stop so that a request still waiting for its connect is cut off; Stop could
  // otherwise have to wait out the connect limit.
  netdev::CutConnects(*this);
  // The thread ends by its flag; its request in flight is shut down, never the thread itself.
  m_dio.Stop();
  ::CGenericCamDevice::Disconnect();
}

void CAvtechDevice::StopObjectThreads() {
  m_dio.Stop();
  fwa2::CGenericCamDevice::StopObjectThreads();
}

// ---- PTZ ----

HRESULT CAvtechDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return 0;
  netdev::WritePtzInfo(kPtz, info);
  m_nCgiPresetStart = 1;
  return 1;
}

std::string CAvtechDevice::SerialPath(const char* bytes) {
  std::string path = "cgi-bin/user/Serial.cgi?action=write&device=MASTER&channel=1&data=";
  // Blanks become %20 and other characters pass as they are, so "07 D0" gives "07%20D0"; bytes
  // must hold nothing else that needs escaping.
  for (const char* p = bytes; *p; ++p) path += *p == ' ' ? std::string("%20") : std::string(1, *p);
  return path;
}

int CAvtechDevice::BuildPresetPath(int preset, std::string* out) {
  const std::string address = m_szPTZAddress, user = m_szPTZUser, password = m_szPTZPassword;
  // The list is fetched for each goto. The request's result is not checked: a reply without the
  // wanted name ends the goto with 0.
  std::string reply;
  ::CGenericCamDevice::CgiRequest(address.c_str(), m_nPTZHttpPort, user.c_str(), password.c_str(),
                                  "cgi-bin/supervisor/Preset.cgi?action=list", &reply, generic::kCgiReplySize);
  std::string name;
  if (!PresetNameFromList(reply, preset, &name)) return 0;
  *out = "cgi-bin/user/PTZ.cgi?action=goto&preset_name=" + generic::PercentEncode(name);
  return 1;
}

int CAvtechDevice::PresetNameFromList(const std::string& reply, int preset, std::string* name) {
  // With a list that begins at "1.Name" base is 1, so preset 2 becomes the key "3.Name"; without a
  // digit there base stays 0.
  int base = 0;
  const size_t mark = reply.find(".Name");
  if (mark != std::string::npos && mark > 0 && reply[mark - 1] >= '0' && reply[mark - 1] <= '9')
    base = reply[mark - 1] - '0';
  char key[32];
  // The sum is made in 64 bits because preset 2147483647 plus a base of 1 would overflow an int.
  std::snprintf(key, sizeof key, "%lld.Name", static_cast<long long>(preset) + base);
  // Names may hold blanks: the value runs to the end of its line.
  const std::string text = reply + "\n";
  char value[1024] = {};
  if (FAILED(generic::CutReplyValue(kReplyCut, text.c_str(), key, "=", "\n", value, sizeof value)) || !*value)
    return 0;
  *name = value;
  return 1;
}

int CAvtechDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int* method) {
  // Set before the code is looked at, so the method is valid even when 0 is returned; 0 means
  // there is no path to send.
  if (method) *method = generic::kCgiGet;
  for (const Move& m : kMoves) {
    if (m.code != code) continue;
    *out = SerialPath(stop ? kStopBytes : m.bytes);
    return 1;
  }
  switch (code) {
    // Stop is ignored here: a stop of the autopan start yields the same bytes as the start.
    case kPtzAutopanStart: *out = SerialPath(kAutopanBytes); return 1;
    case kPtzAutopanStop: *out = SerialPath(kStopBytes); return 1;
    case kPtzGotoPreset: return stop ? 0 : BuildPresetPath(parameter, out);
    case kPtzPanSpeed:
      // Speeds go to the worker's store and produce no request; the byte strings in kMoves do not
      // depend on them.
      if (!stop) PtzWorker().StorePanSpeed(parameter);
      return 0;
    case kPtzTiltSpeed:
      if (!stop) PtzWorker().StoreTiltSpeed(parameter);
      return 0;
    default: return 0;
  }
}

// ---- digital I/O ----

HRESULT CAvtechDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  std::string u, pw;
  GetCredentials(user, password, &u, &pw);
  m_dio.SetSettings({address, u, pw, port});
  return S_OK;
}

HRESULT CAvtechDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (inputs) *inputs = 1;
  if (outputs) *outputs = 1;
  return S_OK;
}

HRESULT CAvtechDevice::IoRequest(const char* request, std::string* reply) { return m_dio.Request(request, reply); }

// The port is ignored, as the camera has one input. *state is written on success alone, and a
// value that is not a number reads as 0.
HRESULT CAvtechDevice::GetDiStatus(int, int* state) {
  std::string reply;
  if (FAILED(IoRequest(kIoStatusRequest, &reply))) return E_FAIL;
  char value[1024] = {};
  if (FAILED(generic::CutReplyValue(kReplyCut, reply.c_str(), "Input", "=", nullptr, value, sizeof value)))
    return E_FAIL;
  if (state) *state = std::atoi(value);
  return S_OK;
}

HRESULT CAvtechDevice::GetDoStatus(int, int* state) {
  std::string reply;
  if (FAILED(IoRequest(kIoStatusRequest, &reply))) return E_FAIL;
  char value[1024] = {};
  if (FAILED(generic::CutReplyValue(kReplyCut, reply.c_str(), "Output", "=", nullptr, value, sizeof value)))
    return E_FAIL;
  if (state) *state = std::atoi(value);
  return S_OK;
}

HRESULT CAvtechDevice::SetDoStatus(int port, int state) {
  char request[160];
  // The host counts relays from 0 and the camera from 1, so port 0 goes out as number=1.
  std::snprintf(request, sizeof request,
                "GET /cgi-bin/user/IO.cgi?action=set&command=output&number=%d&value=%d HTTP/1.1", port + 1, state);
  std::string reply;
  return IoRequest(request, &reply);
}
