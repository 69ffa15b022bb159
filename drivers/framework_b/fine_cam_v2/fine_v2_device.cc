// CFineV2Device: the SDK login beside the generic connection, image values, PTZ commands and
// talk-back through the SDK.
#include "fine_v2_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "fwb_shared/vendor_parts.h"
#include "platform/log.h"
#include "platform/module.h"

namespace {

// Only its address matters: it lies inside this driver library, so SdkFolder can ask the platform
// which module holds it and look beside that file.
const int kModuleAnchor = 0;
constexpr int kCameraHttpPort = 8080;
constexpr int kLogonPort = 3000;

// Only 80 is changed: 80 gives 8080, while 8081 stays 8081.
int CameraPort(int port) { return port == 80 ? kCameraHttpPort : port; }

// The pointer goes into the caller's record, so a get reads and a set writes the value in place.
// Callers turn null, for a property outside 0 to 3, into E_INVALIDARG.
uint16_t* VideoField(NvsVideoPara& p, LONG property) {
  switch (property) {
    case 0: return &p.brightness;
    case 1: return &p.contrast;
    case 2: return &p.hue;
    case 3: return &p.saturation;
    default: return nullptr;
  }
}

}  // namespace

std::string CFineV2Device::SdkFolder() {
  return platform::DirName(platform::ModulePathOf(&kModuleAnchor)) + "FineSDK_V2/";
}

// m_sdk refers to the one table of the process, whose entries are null when the library or a name
// is absent. That is why each use below tests its entry first.
CFineV2Device::CFineV2Device()
    : fwb::CGenericCamDevice(kBuild), m_sdk(fine::StartSdk(SdkFolder())), m_szSdkFolder(SdkFolder()) {
  m_bPTZSupport = 1;
  // The worker's commands go to the SDK, not to the camera's web server.
  PtzWorker().SetSender([this](const std::string& text, int) {
    // The text is what BuildPTZCommand wrote: "5 30 0" reads back as code 5, value 30, preset 0.
    // The sender answers in the style of an HTTP status, 200 for sent and 0 for failed; a text
    // with fewer than three numbers fails.
    fine::SdkCommand c;
    std::istringstream in(text);
    if (!(in >> c.code >> c.value >> c.preset)) return 0;
    return SendSdkCommand(c) ? 200 : 0;
  });
}

CFineV2Device::~CFineV2Device() {
  std::lock_guard<std::mutex> g(m_sdkLock);
  // The talk must end before Logoff, because talkEnd needs the login id that Logoff resets to -1.
  if (m_bTalkStarted && m_sdk.talkEnd) m_sdk.talkEnd(m_nLoginId);
  m_bTalkStarted = 0;
  Logoff();
}

HRESULT CFineV2Device::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  return fwb::CGenericCamDevice::NonDelegatingQueryInterface(iid, out);
}

int CFineV2Device::LoginId() {
  std::lock_guard<std::mutex> g(m_sdkLock);
  return m_nLoginId;
}

std::string CFineV2Device::DeviceType() {
  std::lock_guard<std::mutex> g(m_sdkLock);
  return m_szDeviceType;
}

size_t CFineV2Device::PendingTalkBytes() {
  std::lock_guard<std::mutex> g(m_sdkLock);
  return m_blocks.Pending();
}

// The caller holds m_sdkLock. Any id from 0 up is a login and -1 means none, so 0 must not be
// taken for "not logged in". Resetting the id makes a second call do nothing.
void CFineV2Device::Logoff() {
  if (m_nLoginId >= 0 && m_sdk.logoff) m_sdk.logoff(m_nLoginId);
  m_nLoginId = -1;
}

// ---- image values ----

HRESULT CFineV2Device::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    // The range is fixed, so the result of this read is not looked at; a successful read still
    // refreshes m_videoPara.
    if (m_sdk.getVideoPara) m_sdk.getVideoPara(m_nLoginId, m_nChannel, &m_videoPara);
  }
  if (property < 0 || property > 3) return E_INVALIDARG;
  if (min) *min = 0;
  if (max) *max = 255;
  if (step) *step = 1;
  if (def) *def = 128;
  return S_OK;
}

HRESULT CFineV2Device::GetVideoProcAmpImpl(LONG property, LONG* value) {
  std::lock_guard<std::mutex> g(m_sdkLock);
  // The read comes before the property check, so an unknown property also gives E_FAIL when the
  // read fails.
  if (!m_sdk.getVideoPara || m_sdk.getVideoPara(m_nLoginId, m_nChannel, &m_videoPara) != 0) return E_FAIL;
  const uint16_t* field = VideoField(m_videoPara, property);
  if (!field) return E_INVALIDARG;
  if (value) *value = *field;
  return S_OK;
}

HRESULT CFineV2Device::SetVideoProcAmpImpl(LONG property, LONG value) {
  std::lock_guard<std::mutex> g(m_sdkLock);
  // The value is changed inside m_videoPara because the SDK takes the whole record; the other
  // fields go out as the record holds them.
  uint16_t* field = VideoField(m_videoPara, property);
  if (!field) return E_INVALIDARG;
  *field = static_cast<uint16_t>(std::clamp<LONG>(value, 0, 65535));
  if (!m_sdk.setVideoPara) return E_FAIL;
  return m_sdk.setVideoPara(m_nLoginId, m_nChannel, &m_videoPara) == 0 ? S_OK : E_FAIL;
}

// ---- identification and connection ----

HRESULT CFineV2Device::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  return fwb::CGenericCamDevice::CheckIPCamModel(ip, CameraPort(port), user, password, model);
}

HRESULT CFineV2Device::GetIPCamModel(char* ip, int port, char* user, char* password, char* model, char* mac) {
  return fwb::CGenericCamDevice::GetIPCamModel(ip, CameraPort(port), user, password, model, mac);
}

HRESULT CFineV2Device::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                               int streamNumber, CODEC_TYPE codec, char* model) {
  const HRESULT hr = fwb::CGenericCamDevice::Connect(hostContext, address, cameraId, CameraPort(port), user, password,
                                                     streamNumber, codec, model);
  // A failed generic Connect leaves before Logoff, so an earlier SDK login stays as it was.
  if (FAILED(hr)) return hr;
  // The login this Connect took, whole, though another host thread may connect again meanwhile.
  const Login login = LoginCopy();
  std::lock_guard<std::mutex> g(m_sdkLock);
  // One login per object: a second Connect does not leave the first one behind.
  Logoff();
  // The outcome does not change hr: the stream does not depend on the SDK login. Without the entry
  // the id stays -1 from Logoff, and SendSdkCommand refuses to send while it is negative.
  if (m_sdk.logon)
    m_nLoginId = m_sdk.logon("", m_szIPAddr, login.user.c_str(), login.password.c_str(), "", kLogonPort, "UTF-8");
  return hr;
}

HRESULT CFineV2Device::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    // A failed start does not stop the stream. m_bTalkStarted then stays 0, and the next
    // SendAudioOut tries again.
    if (m_bTalkEnabled && !m_bTalkStarted) StartTalk();
  }
  return fwb::CGenericCamDevice::StartRecieve(data, status);
}

void CFineV2Device::Disconnect() {
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    // m_bTalkEnabled is left set, so the next StartRecieve starts the talk again by itself. The
    // talk is ended while the login id is still valid, before Logoff.
    if (m_bTalkEnabled && m_bTalkStarted) {
      m_bTalkStarted = 0;
      if (m_sdk.talkEnd) m_sdk.talkEnd(m_nLoginId);
    }
    Logoff();
  }
  fwb::CGenericCamDevice::Disconnect();
}

// ---- PTZ ----

HRESULT CFineV2Device::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                   _tagPTZINFO* info) {
  const HRESULT hr = fwb::CGenericCamDevice::InitPTZCtrl(cameraId, address, port, user, password, info);
  std::lock_guard<std::mutex> g(m_sdkLock);
  // The PTZ login replaces the stream's: the earlier one is logged off, not left open.
  Logoff();
  if (m_sdk.logon)
    m_nLoginId = m_sdk.logon("", m_szPTZAddress.c_str(), m_szPTZUser.c_str(), m_szPTZPassword.c_str(), "",
                             kLogonPort, "UTF-8");
  m_nChannel = 0;
  return hr;
}

void CFineV2Device::DeinitPTZCtrl() {
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    Logoff();
  }
  fwb::CGenericCamDevice::DeinitPTZCtrl();
}

HRESULT CFineV2Device::GetPTZCapabilities(_tagPTZINFO* info) {
  if (!info) return E_POINTER;
  fwbshared::FillSdkPtzCapabilities(info, 255);
  m_nCgiPresetStart = 1;
  return S_OK;
}

// The caller holds m_sdkLock. The order matters: the first call yields the serial port whose
// format and control mode the second one asks for. The buffers start zeroed, so a call that writes
// nothing leaves an empty type, and BuildPTZCommand asks again at the next action. Without
// getComFormat the mode keeps its value, at first 0, which means the protocol library.
void CFineV2Device::ReadDeviceType() {
  if (!m_sdk.getDeviceType) return;
  char type[kNvsDeviceTypeSize] = {};
  int32_t port = 0, address = 0;
  m_sdk.getDeviceType(m_nLoginId, m_nChannel, &port, &address, type);
  // The SDK's text may fill its whole field.
  type[sizeof type - 1] = '\0';
  m_nComPort = port;
  m_nDeviceAddress = address;
  m_szDeviceType = type;
  if (!m_sdk.getComFormat) return;
  char format[kNvsComFormatSize] = {};
  int32_t mode = 0;
  m_sdk.getComFormat(m_nLoginId, m_nComPort, format, &mode);
  format[sizeof format - 1] = '\0';
  m_szComFormat = format;
  m_nControlMode = mode;
}

// Returns 1 when *out holds a command and 0 when there is nothing to send. The lock covers just
// the device fields; SendSdkCommand takes it again later for the sending, so it must not be held
// across both.
int CFineV2Device::BuildPTZCommand(int code, int stop, std::string* out, int parameter, int*) {
  int mode;
  {
    std::lock_guard<std::mutex> g(m_sdkLock);
    if (m_szDeviceType.empty()) ReadDeviceType();
    mode = m_nControlMode;
  }
  // A speed action sends nothing: the speed is stored with the worker and used by the moves that
  // follow.
  if (code == generic::PTZ_ACTION_PAN_SPEED) {
    PtzWorker().StorePanSpeed(parameter);
    return 0;
  }
  if (code == generic::PTZ_ACTION_TILT_SPEED) {
    PtzWorker().StoreTiltSpeed(parameter);
    return 0;
  }
  const generic::CgiPtzValues values = PtzWorker().Values();
  // With a pan speed of 30, action 1 becomes "3 30 0" in control mode 1 and "5 30 0" in mode 0.
  // The mode must therefore be known before the text is built.
  const auto command = fine::BuildSdkCommand(code, stop != 0, mode, values.panSpeed, values.tiltSpeed, parameter,
                                             values.presetStartIndex);
  if (!command) return 0;
  *out = std::to_string(command->code) + " " + std::to_string(command->value) + " " + std::to_string(command->preset);
  return 1;
}

// The lock is held for the whole send, so no other thread can log the id off or replace it between
// the check and the SDK call.
int CFineV2Device::SendSdkCommand(const fine::SdkCommand& command) {
  std::lock_guard<std::mutex> g(m_sdkLock);
  if (m_nLoginId < 0) return 0;
  if (m_nControlMode == fine::kDeviceControlMode) {
    if (!m_sdk.deviceCtrl) return 0;
    // The SDK call takes two values: {1, 40, 0} gives 0 and 40, {3, 30, 0} gives 30 and 0.
    const fine::ControlValues v = fine::DeviceControlValues(command);
    return m_sdk.deviceCtrl(m_nLoginId, m_nChannel, command.code, v.first, v.second, 0) == 0 ? 1 : 0;
  }
  fine::ProtocolInput in = fine::ProtocolCommand(m_szDeviceType, m_nDeviceAddress, command);
  // The type comes from the device and becomes part of a file path below, so it has to pass this
  // check before the library is opened.
  if (!fine::IsProtocolLibraryName(m_szDeviceType)) {
    NETDEV_LOGW("fine: device type names no protocol library; the PTZ command is not sent");
    return 0;
  }
  // Loaded for this command and freed after it.
  platform::DynLib library(m_szSdkFolder + "DeviceDll/" + m_szDeviceType + ".so");
  const auto getControlCode = library.Function<decltype(&GetControlCode)>("GetControlCode");
  // GetControlCode turns the record into the bytes for the camera and reports their length in it.
  // Its success value is 1, whereas the SDK calls here succeed with 0.
  if (!getControlCode || getControlCode(in.code, &in.record) != 1) return 0;
  // The length comes from the loaded library; one beyond the field would make the send read past
  // the record.
  if (in.record.length < 0 || in.record.length > static_cast<int32_t>(sizeof in.record.bytes)) return 0;
  int32_t kind = 0;
  int32_t sent = -1;
  // The property is read into a 4-byte integer. Kind 2 sends through the digital channel; another
  // kind, a failed read or a missing entry falls back to the serial port. If the chosen send entry
  // is missing, sent stays -1 and the command counts as failed.
  if (m_sdk.getChannelProperty && m_sdk.getChannelProperty(m_nLoginId, m_nChannel, 1, &kind, 4) == 0 && kind == 2) {
    if (m_sdk.digitalChannelSend)
      sent = m_sdk.digitalChannelSend(m_nLoginId, m_nChannel, in.record.bytes, in.record.length);
  } else if (m_sdk.comSend) {
    sent = m_sdk.comSend(m_nLoginId, in.record.bytes, in.record.length, m_nComPort);
  }
  return sent == 0 ? 1 : 0;
}

// ---- talk-back ----

bool CFineV2Device::StartTalk() {
  // The caller holds m_sdkLock. Both entries are checked before the call, so no voice channel is
  // opened that could not be fed.
  if (!m_sdk.talkStart || !m_sdk.inputTalk || m_sdk.talkStart(m_nLoginId, 1) != 0) return false;
  m_bTalkStarted = 1;
  // The header starts a new stream: audio of an earlier talk does not follow it.
  m_blocks.Clear();
  const auto header = fine::TalkWaveHeader();
  // The header goes straight to the SDK and not through m_blocks, where its 44 bytes would shift
  // the borders of the 640-byte audio blocks.
  m_sdk.inputTalk(header.data(), static_cast<int32_t>(header.size()));
  return true;
}

HRESULT CFineV2Device::EnableAudioOut(BOOL on) {
  std::lock_guard<std::mutex> g(m_sdkLock);
  // The wish is kept even when StartTalk fails below, so StartRecieve can start the talk later.
  m_bTalkEnabled = on ? 1 : 0;
  // A talk already started is ended before another starts, so none is left open.
  if (m_bTalkStarted || !on) {
    m_bTalkStarted = 0;
    if (m_sdk.talkEnd) m_sdk.talkEnd(m_nLoginId);
  }
  if (!on) return S_OK;
  return StartTalk() ? S_OK : E_FAIL;
}

HRESULT CFineV2Device::SendAudioOut(LONG length, char* data) {
  // An empty call may pass null; only a positive length needs data.
  if (length < 0 || (length > 0 && !data)) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(m_sdkLock);
  if (m_bTalkStarted && m_sdk.inputTalk) {
    // The host may pass any length, while the SDK gets blocks of 640 bytes: 320 samples of 16
    // bits, or 40 ms at 8000 Hz. A negative answer from the SDK marks the send as failed.
    const auto result = m_blocks.Feed(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)),
        [this](const uint8_t* d, size_t n) { return m_sdk.inputTalk(d, static_cast<int32_t>(n)) >= 0; });
    if (result == talkback::CTalkbackBlocks::Result::kSent) return S_OK;
  }
  // Not started, or a send failed: the voice channel is started anew.
  m_bTalkStarted = 0;
  if (m_sdk.talkEnd) m_sdk.talkEnd(m_nLoginId);
  return StartTalk() ? S_OK : E_FAIL;
}

HRESULT CFineV2Device::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  // The format lives in this object and *out points at it, so the pointer is valid only as long as
  // the device.
  fwbshared::FillTalkFormat(1, &m_talkWave, &m_talkFormat);
  *out = &m_talkFormat;
  return S_OK;
}
