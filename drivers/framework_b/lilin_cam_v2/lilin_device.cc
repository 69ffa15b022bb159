/*
 * Drives a network camera through its CGI pages, adding search, PTZ, digital I/O and talk-back to
 * the generic camera device. PTZ actions are turned into request text here, mostly from a table,
 * and the base class's worker supplies the speeds. Digital I/O goes through m_dio, which needs its
 * address and login from InitDioCtrl or StartRecieve before it can ask anything. Talk-back goes
 * through m_talk, which gets the address and request head anew at each open or send. Shutting down
 * stops the polling thread before the base class takes its own parts down.
 */
#include "lilin_device.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "common/ptz_record.h"
#include "devbase/connect_cut.h"
#include "framework_a/model_names.h"
#include "lilin_replies.h"
#include "platform/text.h"

namespace {

constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(10), .pan = {1, 7, 4}, .tilt = {1, 7, 4}, .presets = 128};

constexpr int kIoReplySize = 4096;
constexpr const char* kIoPage = "io?input=check";
constexpr const char* kMoveStop = "control?stop=1";
constexpr const char* kZoomStop = "control?zoom_stop=1";

// Which speed or fixed value a request carries, and its stop.
enum class Value { kMinusPan, kPan, kTilt, kMinusTilt, kMinusOne, kOne, kGiven };
// One action of the table. The start text is used as a printf format, so it must hold exactly one
// "%d" and no other conversion.
struct PtzRow {
  int code;
  const char* start;  // one "%d"
  Value value;
  const char* stop;  // nullptr: nothing is sent for the stop
};
// The sign carries the direction: with a pan speed of 4, left sends rpan=-4 and right rpan=4.
// Focus and iris share the stop of the movements, while zoom has its own. The automatic modes pass
// the caller's parameter on and have no stop.
constexpr PtzRow kPtzRows[] = {
    {generic::PTZ_ACTION_PAN_LEFT, "control?camid=1&rpan=%d", Value::kMinusPan, kMoveStop},
    {generic::PTZ_ACTION_PAN_RIGHT, "control?camid=1&rpan=%d", Value::kPan, kMoveStop},
    {generic::PTZ_ACTION_TILT_UP, "control?camid=1&rtilt=%d", Value::kTilt, kMoveStop},
    {generic::PTZ_ACTION_TILT_DOWN, "control?camid=1&rtilt=%d", Value::kMinusTilt, kMoveStop},
    {generic::PTZ_ACTION_ZOOM_IN, "control?camid=1&rzoom=%d", Value::kMinusOne, kZoomStop},
    {generic::PTZ_ACTION_ZOOM_OUT, "control?camid=1&rzoom=%d", Value::kOne, kZoomStop},
    {generic::PTZ_ACTION_FOCUS_NEAR, "camera?camid=1&focus=%d", Value::kMinusOne, kMoveStop},
    {generic::PTZ_ACTION_FOCUS_FAR, "camera?camid=1&focus=%d", Value::kOne, kMoveStop},
    {generic::PTZ_ACTION_FOCUS_AUTO, "camera?camid=1&autofocus=%d", Value::kGiven, nullptr},
    {generic::PTZ_ACTION_IRIS_OPEN, "camera?camid=1&iris=%d", Value::kOne, kMoveStop},
    {generic::PTZ_ACTION_IRIS_CLOSE, "camera?camid=1&iris=%d", Value::kMinusOne, kMoveStop},
    {generic::PTZ_ACTION_IRIS_AUTO, "camera?camid=1&autoiris=%d", Value::kGiven, nullptr},
};

// The value is narrowed to int to match "%d", and text beyond 127 characters is cut off.
std::string Filled(const char* format, long long value) {
  char text[128];
  std::snprintf(text, sizeof text, format, static_cast<int>(value));
  return text;
}

// One UPnP record field of device i into a fresh buffer; nullopt (and *hr the failure) when the
// seeker has none.
std::optional<std::string> UpnpField(CNetDevice& dev, HRESULT (CNetDevice::*get)(int, char**), int i, HRESULT* hr) {
  // The getter receives the address of a pointer to this buffer, but the result is read from the
  // buffer itself, so the text must be written through the pointer. Zeroing makes an untouched
  // buffer an empty string.
  char buf[1024] = {};
  char* p = buf;
  const HRESULT r = (dev.*get)(i, &p);
  if (FAILED(r)) {
    if (hr) *hr = r;
    return std::nullopt;
  }
  return std::string(buf);
}

}  // namespace

CLilinDevice::CLilinDevice() : fwb::CGenericCamDevice(kBuild) { m_bPTZSupport = 1; }

// The polling thread's callback uses this object, so the thread is stopped while the members still
// exist.
CLilinDevice::~CLilinDevice() {
  m_dio.Stop();
  EnableAudioOut(FALSE);
}

HRESULT CLilinDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  return fwb::CGenericCamDevice::NonDelegatingQueryInterface(iid, out);
}

// ---- search and identification ----

HRESULT CLilinDevice::SearchIPCam(int, int* count) {
  // Lists the UPnP devices whose maker, after aliasing and in lower case, contains kMaker, which
  // therefore has to be lower case itself. The count is written even when the last device's read
  // failed, but not when the search itself fails.
  ClearSearchedDevInfo();
  HRESULT hr = SearchIPCamByUPnP(nullptr);
  if (FAILED(hr)) return hr;
  hr = S_OK;
  const int devices = GetUPnP_DeviceCounts();
  for (int i = 0; i < devices; ++i) {
    // The result is that of the last device's reads: a failed one is the search's failure.
    hr = S_OK;
    auto manufacturer = UpnpField(*this, &CNetDevice::GetUPnP_Manufacturer, i, &hr);
    if (!manufacturer) continue;
    ApplyBrandAlias(&*manufacturer);
    if (platform::AsciiLower(*manufacturer).find(kMaker) == std::string::npos) continue;
    // A missing model number or name is no failure: null is passed for the result and an empty
    // text stands in.
    const std::string number = UpnpField(*this, &CNetDevice::GetUPnP_ModelNumber, i, nullptr).value_or("");
    const std::string model =
        lilin::CutModelAtNumber(UpnpField(*this, &CNetDevice::GetUPnP_ModelName, i, nullptr).value_or(""), number);
    const auto url = UpnpField(*this, &CNetDevice::GetUPnP_PresentationURL, i, &hr);
    if (!url) continue;
    std::string host;
    int port = 80;
    // An address that cannot be parsed drops the device but, unlike a missing one, leaves the
    // result at S_OK.
    if (!ParsePresentationUrl(platform::AsciiLower(*url), &host, &port)) continue;
    AddSearcheDevInfo((std::string(kMaker) + " - " + model).c_str(), host.c_str(), port);
  }
  if (count) *count = GetSearchedDevCounts();
  return hr;
}

HRESULT CLilinDevice::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  const HRESULT hr = fwb::CGenericCamDevice::GetIPCamModel(ip, port, user, password, model, mac);
  if (FAILED(hr) || !model) return hr;
  std::string brand, bare;
  SplitBrandAndModel(model, &brand, &bare);
  // Only a model that starts with a digit needs the second request; an empty one or one starting
  // with a letter is returned as the base class found it.
  if (bare.empty() || bare[0] < '0' || bare[0] > '9') return hr;
  // A camera that names itself by number tells its model name on the same page.
  char name[1024] = {};
  const HRESULT read = GetCgiProperty(ip, port, m_szDetectUser.c_str(), m_szDetectPassword.c_str(), "brand",
                                      "model_name.cgi.getproperty", "Model Name",
                                      "model_name.cgi.getproperty.start_delimiter",
                                      "model_name.cgi.getproperty.end_delimiter", name, sizeof name);
  // The caller's buffer must hold at least 64 bytes. If the read fails, the model is left as the
  // brand and " - " with no name, and the failure is returned.
  platform::CopyText(model, 64, m_szBrandName + " - " + (SUCCEEDED(read) ? std::string(name) : std::string()));
  return read;
}

// ---- streams and the polling thread ----

HRESULT CLilinDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  const Login login = LoginCopy();
  // Set before the thread can start, so its first request already has the current address and
  // login. A thread that is already running gets the new settings but is not started twice.
  m_dio.SetSettings({m_szIPAddr, login.user, login.password, m_nHttpPort});
  if (m_bDioSwitch && !m_dio.Running())
    m_dio.Start(static_cast<IQVNetDevDioCtrl*>(this),
                [this](const char* name, int index, int state) { generic::WriteLatestSetting(m_nCameraID, name, index, state); },
                &RetryPace());
  return fwb::CGenericCamDevice::StartRecieve(data, status);
}

void CLilinDevice::Disconnect() {
  netdev::CutConnects(*this);
  // The thread ends by its flag; its request in flight is shut down, never the thread itself. Its
  // first step asks the port count with the device's own request, so those are cut first too.
  AbortCgiRequests();
  m_dio.Stop();
  fwb::CGenericCamDevice::Disconnect();
}

// Only shuts the sockets down, so that waiting calls come back; ending the polling thread is left
// to StopObjectThreads.
void CLilinDevice::RequestObjectStop() {
  m_dio.Sockets()->ShutdownAll();
  m_talk.ShutdownAll();
  fwb::CGenericCamDevice::RequestObjectStop();
}

void CLilinDevice::StopObjectThreads() {
  m_dio.Stop();
  fwb::CGenericCamDevice::StopObjectThreads();
}

// ---- PTZ ----

HRESULT CLilinDevice::GetPTZCapabilities(_tagPTZINFO* info) {
  // Set before the null check, so a call without a record still fixes the first preset number.
  m_nCgiPresetStart = 1;
  if (!info) return S_OK;
  netdev::WritePtzInfo(kPtz, info);
  return S_OK;
}

// Returns 1 with the request in out, or 0 when there is nothing to send. The last argument, the
// request method, is left as the caller set it.
int CLilinDevice::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int*) {
  const generic::CgiPtzValues values = PtzWorker().Values();
  for (const PtzRow& row : kPtzRows) {
    if (row.code != code) continue;
    if (stop) {
      if (!row.stop) return 0;
      *out = row.stop;
      return 1;
    }
    // Wider than int, so negating a speed or adding the preset start cannot overflow here.
    long long v = 0;
    switch (row.value) {
      case Value::kMinusPan: v = -static_cast<long long>(values.panSpeed); break;
      case Value::kPan: v = values.panSpeed; break;
      case Value::kTilt: v = values.tiltSpeed; break;
      case Value::kMinusTilt: v = -static_cast<long long>(values.tiltSpeed); break;
      case Value::kMinusOne: v = -1; break;
      case Value::kOne: v = 1; break;
      case Value::kGiven: v = parameter; break;
    }
    *out = Filled(row.start, v);
    return 1;
  }
  // Presets and speeds act once, so their stop sends nothing.
  if (stop) return 0;
  // With a start index of 1, parameter 2 becomes preset 3 and is stored under the name rqpreset03.
  const long long preset = static_cast<long long>(parameter) + values.presetStartIndex;
  switch (code) {
    case generic::PTZ_ACTION_SET_PRESET: {
      char text[160];
      std::snprintf(text, sizeof text, "ptzpreset?camid=1&set_preset=%d&set_presetname=rqpreset%02d",
                    static_cast<int>(preset), static_cast<int>(preset));
      *out = text;
      return 1;
    }
    case generic::PTZ_ACTION_GOTO_PRESET: *out = Filled("ptzpreset?camid=1&goto_preset=%d", preset); return 1;
    // Speeds send nothing themselves; the stored value goes out with the next movement.
    case generic::PTZ_ACTION_PAN_SPEED: PtzWorker().StorePanSpeed(parameter); return 0;
    case generic::PTZ_ACTION_TILT_SPEED: PtzWorker().StoreTiltSpeed(parameter); return 0;
    default: return 0;
  }
}

// ---- digital I/O ----

HRESULT CLilinDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  std::string u, pw;
  GetCredentials(user, password, &u, &pw);
  m_dio.SetSettings({address, u, pw, port});
  return S_OK;
}

// Asks through the device's own CGI request, not through m_dio, which is why Disconnect aborts
// those requests too. Without an answer one input is assumed; the output count is fixed at 1 and
// the call succeeds either way.
HRESULT CLilinDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  const netdev::CDioPoller::Settings s = m_dio.GetSettings();
  std::string reply;
  const bool answered =
      SUCCEEDED(CgiRequest(s.address.c_str(), s.port, s.user.c_str(), s.password.c_str(), kIoPage, &reply, kIoReplySize));
  if (inputs) *inputs = answered ? lilin::CountInputs(reply) : 1;
  if (outputs) *outputs = 1;
  return S_OK;
}

HRESULT CLilinDevice::GetDiStatus(int port, int* state) {
  std::string reply;
  if (FAILED(m_dio.Request("GET /io?input=check HTTP/1.1", &reply))) return E_FAIL;
  // Empty when the reply has no state for this port, which is reported as a failure and leaves the
  // caller's state unchanged.
  const std::optional<int> value = lilin::InputState(reply, port);
  if (!value) return E_FAIL;
  if (state) *state = *value;
  return S_OK;
}

// The port argument is ignored: the command addresses relay1 whichever output is named. The reply
// is read but not examined, so the result is that of the request.
HRESULT CLilinDevice::SetDoStatus(int, int state) {
  const std::string request = "GET /setio?relay1=" + std::to_string(state) + " HTTP/1.1";
  std::string reply;
  return m_dio.Request(request.c_str(), &reply);
}

// ---- talk-back ----

HRESULT CLilinDevice::ReopenTalk() {
  return m_talk.Reopen(m_szIPAddr, m_nHttpPort, lilin::TalkBackHead(m_szIPAddr, m_szBase64Auth));
}

HRESULT CLilinDevice::EnableAudioOut(BOOL on) {
  if (!on) {
    m_talk.Close();
    return S_OK;
  }
  // Switching on while already open opens the connection again with the current address and login.
  return ReopenTalk();
}

HRESULT CLilinDevice::SendAudioOut(LONG length, char* data) {
  if (!data) return E_POINTER;
  if (length <= 0) return E_INVALIDARG;
  // The length was checked to be positive, so the cast keeps its value. The address and head go
  // along so that the connection can be reopened within the send.
  return m_talk.SendOrReopen(data, static_cast<unsigned>(length), m_szIPAddr, m_nHttpPort,
                             lilin::TalkBackHead(m_szIPAddr, m_szBase64Auth));
}

bool CLilinDevice::TalkOpen() { return m_talk.IsOpen(); }

// Hands out a pointer to the device's own members: the caller must not free it or use it after the
// device is gone, and each call fills the same record again.
HRESULT CLilinDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  // The figures depend on each other: one channel of 16 bits makes a block of 2 bytes, and 8000
  // samples of 2 bytes make 16000 bytes a second.
  m_talkWave = WAVEFORMATEX{.wFormatTag = 1, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                            .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 0};
  m_talkFormat = AM_MEDIA_TYPE{};
  m_talkFormat.majortype = MEDIATYPE_Audio;
  m_talkFormat.subtype = MEDIASUBTYPE_PCM;
  m_talkFormat.formattype = FORMAT_WaveFormatEx;
  m_talkFormat.cbFormat = sizeof(WAVEFORMATEX);
  m_talkFormat.pbFormat = reinterpret_cast<BYTE*>(&m_talkWave);
  *out = &m_talkFormat;
  return S_OK;
}
