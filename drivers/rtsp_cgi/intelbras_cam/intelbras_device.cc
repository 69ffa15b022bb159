/*
 * Drives the camera through short CGI requests, each built by CgiRequest and sent by CgiGet or
 * AdvRequest, and turns the replies into host results. Search goes through a library loaded for
 * the call, and its records pass the same alias and model list check as a type the camera itself
 * reports. PTZ takes another path: host calls queue codes on m_ptz, whose threads build the
 * request with PtzPath and send it with SendPtz. InitPTZCtrl must have stored the target and
 * speeds before that worker starts.
 */
#include "intelbras_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "common/reply_readers.h"
#include "dhnetsdk/dhnetsdk.h"
#include "platform/module.h"
#include "platform/text.h"

namespace intelbras {
namespace {

// Before the camera's own capabilities are read.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS, PTZ_CAP_AUTOPAN_START,
                                                            PTZ_CAP_AUTOPAN_STOP, PTZ_CAP_RESET}),
                                 .pan = {1, 8, 4},
                                 .tilt = {1, 8, 4},
                                 .presets = 78};

// Only its address matters: it lies in this module, which lets the constructor find the folder the
// driver was loaded from.
const int kModuleAnchor = 0;
constexpr int kCgiWaitMs = 2000;
// Room for 64 device records of 156 bytes.
constexpr int kSearchBufferSize = 9984;
// The host counts presets from 0 and the request from 1, so host preset 5 is sent as arg2=6.
constexpr int kPresetBase = 1;

// The last number is the slot in the image cache, not the host's property number: hue is property
// 2 but slot 3. ImageCacheIndex translates between them, so the slots here must stay in step with
// it.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"Brightness=", "brightness='", 1},
    {"Hue=", "hue='", 3},
    {"Contrast=", "contrast='", 0},
    {"Saturation=", "saturation='", 2},
};

// The text stops after its last header, without the blank line that ends an HTTP request header,
// so it is not a complete request by itself.
std::string CgiRequest(std::string_view path, std::string_view host) {
  return "GET /" + std::string(path) + " HTTP/1.1\r\nUser-Agent: korvelNetDev\r\nHost: " + std::string(host) +
         "\r\nCache-Control: no-cache";
}

// A text that fills its field has no NUL; strnlen keeps the read from running into the next field.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The search library's start takes a disconnect callback; a search has nothing to do on one.
void IgnoreDisconnect(int64_t, char*, int32_t, void*) {}

}  // namespace

std::string AliasedType(std::string type) { return type == "DAHUA_SD66XX-HN" ? "VSD 1000 36X IP" : type; }

std::vector<FoundDevice> ParseSearchRecords(std::span<const char> buffer, int length) {
  std::vector<FoundDevice> out;
  // A negative length counts as 0 and one beyond the buffer is cut to it, so a wrong count cannot
  // cause a read outside the buffer.
  const size_t bytes = std::min(buffer.size(), static_cast<size_t>(std::max(length, 0)));
  // Only whole records are read: with 256 bytes and records of 156, the second would end at 312
  // and is left out.
  for (size_t at = 0; at + kDhDeviceRecordSize <= bytes; at += kDhDeviceRecordSize) {
    const char* record = buffer.data() + at;
    FoundDevice d{FieldText(record + kDhAddressOffset, kDhAddressField), FieldText(record + kDhTypeOffset, kDhTypeField)};
    if (d.address.empty()) continue;
    out.push_back(std::move(d));
  }
  return out;
}

std::string PtzPath(unsigned code, bool stop, int panSpeed, int tiltSpeed, int preset) {
  struct Move {
    const char* name;
    enum { kOne, kPan, kTilt, kPreset, kZero } arg;
  };
  // Indexed by code - 1, so the order must match the codes the header's host calls post: PanLeft
  // posts 1 and gets Left, Reset posts 15 and gets the last entry.
  static constexpr Move kMoves[] = {
      {"Left", Move::kPan},       {"Right", Move::kPan},      {"Up", Move::kTilt},
      {"Down", Move::kTilt},      {"ZoomWide", Move::kOne},   {"ZoomTele", Move::kOne},
      {"SetPreset", Move::kPreset}, {"GotoPreset", Move::kPreset}, {"FocusNear", Move::kOne},
      {"FocusFar", Move::kOne},   {"IrisLarge", Move::kOne},  {"IrisSmall", Move::kOne},
      {"AutoPanOn", Move::kZero}, {"AutoPanOff", Move::kZero}, {"Reset", Move::kZero},
  };
  // The empty path makes the worker's builder in the header return 0 instead of 1.
  if (code < 1 || code > 15) return {};
  const Move& m = kMoves[code - 1];
  int arg2 = 0;
  // A stop carries the same arg2 as its start would: stopping Down at tilt speed 2 still sends
  // arg2=2.
  switch (m.arg) {
    case Move::kOne: arg2 = 1; break;
    case Move::kPan: arg2 = panSpeed; break;
    case Move::kTilt: arg2 = tiltSpeed; break;
    case Move::kPreset: arg2 = preset + kPresetBase; break;
    case Move::kZero: arg2 = 0; break;
  }
  return std::string("cgi-bin/ptz.cgi?action=") + (stop ? "stop" : "start") + "&channel=0&code=" + m.name +
         "&arg1=0&arg2=" + std::to_string(arg2) + "&arg3=0";
}

// Zero passes unchanged; only negative speeds become 1.
int ClampSpeed(int speed) { return speed > 8 ? 8 : speed < 0 ? 1 : speed; }

std::span<const rtsp_cgi::ImageKey> ImageKeys() { return kImageKeys; }

CIntelbrasDevice::CIntelbrasDevice()
    : rtsp_cgi::CRtspDeviceEx("intelbras", "", "", kConfig),
      m_searchLibrary(platform::DirName(platform::ModulePathOf(&kModuleAnchor)) + "dhnetsdk.so") {
  // A held button piles nothing up; the last move is stopped before any other command, and once
  // no move came for 351 ms.
  m_ptz.SetQueueRules({.moveQueueLimit = 1, .stopBeforeAnyAction = true, .stopGiveUpMs = 0});
  m_ptz.SetTiming(50, 351);
  // The worker's second argument is not needed, as SendPtz works with paths alone.
  m_ptz.SetSender([this](const std::string& path, int) { return SendPtz(path); });
}

CIntelbrasDevice::~CIntelbrasDevice() = default;

void CIntelbrasDevice::StopObjectThreads() {
  // The worker goes first because its threads use this object's PTZ target and sockets.
  m_ptz.Stop();
  CRtspDeviceEx::StopObjectThreads();
}

void CIntelbrasDevice::RequestObjectStop() {
  m_ptz.RequestStop();
  CRtspDeviceEx::RequestObjectStop();
}

HRESULT CIntelbrasDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 1, 0);
}

void CIntelbrasDevice::BuildStreamUrl(char* url, size_t size) {
  // Stream numbers start at 1 and subtypes at 0, so Stream2 asks for subtype=1.
  std::snprintf(url, size, "rtsp://%s:%d/cam/realmonitor?channel=1&subtype=%d", m_szIPAddr, m_nRtspPort,
                m_nStreamNo - 1);
}

// ---- identification and search ----

HRESULT CIntelbrasDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiTarget target{ipAddress, port, user ? user : "", password ? password : ""};
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(target, CgiRequest("cgi-bin/magicBox.cgi?action=getDeviceType", ipAddress),
                                                 512, kDefaultSockTimeoutMs, ExchangeSockets());
  // An answer without deviceType= is a failure, even with a good status: something other than this
  // kind of camera may be listening there.
  if (!a.Ok() || !netdev::ValueAfter(a.reply, "deviceType=")) return E_FAIL;
  const std::string type = AliasedType(rtsp_cgi::WordAfter(a.reply, "deviceType=", 63).value_or(""));
  // The host's buffer must hold 64 bytes. It is filled before the list check, so the caller also
  // learns the name of an unlisted model.
  if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText("intelbras", type));
  // 0 means identified and listed, 1 identified but not in the host's list; E_FAIL is kept for no
  // usable answer.
  return IsModelInConfigList("intelbras", type) ? 0 : 1;
}

HRESULT CIntelbrasDevice::SearchIPCam(int, int* count) {
  platform::DynLib lib;
  std::vector<char> buffer(kSearchBufferSize, '\0');
  int32_t length = kSearchBufferSize;
  bool searched = false;
  // Only an absolute path is opened, since a bare name would be left to the loader's own search
  // folders.
  if (!m_searchLibrary.empty() && m_searchLibrary.front() == '/' && lib.Open(m_searchLibrary)) {
    auto start = lib.Function<PFN_DhNetSdkStart>("DhNetSdkStart");
    auto search = lib.Function<PFN_DhNetSdkSearchDevices>("DhNetSdkSearchDevices");
    auto cleanup = lib.Function<PFN_DhNetSdkCleanup>("DhNetSdkCleanup");
    // Nothing is started unless all three functions were found, so a started library can also be
    // cleaned up.
    if (start && search && cleanup) {
      start(&IgnoreDisconnect, this);
      // A failed search says nothing about the buffer: no device is taken from it.
      searched = search(buffer.data(), kSearchBufferSize, &length, 2000) != 0;
      cleanup();
    }
  }
  HRESULT hr = E_FAIL;
  if (searched) {
    // The search has put its own byte count in length. The buffer belongs to this method, so
    // reading it after cleanup is fine.
    for (const FoundDevice& d : ParseSearchRecords(buffer, length)) {
      const std::string type = AliasedType(d.type);
      if (!IsModelInConfigList("intelbras", type)) continue;
      AddSearcheDevInfo(rtsp_cgi::ModelText("intelbras", type).c_str(), d.address.c_str(), 80);
      // Success needs at least one listed device; a search that finds only unlisted types still
      // ends in E_FAIL.
      hr = S_OK;
    }
  }
  if (count) *count = GetSearchedDevCounts();
  return hr;
}

// ---- image ----

HRESULT CIntelbrasDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  *min = 0;
  *max = 100;
  *step = 1;
  *def = 50;
  return S_OK;
}

HRESULT CIntelbrasDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  // The lambda asks the camera when the cache needs it. One reply carries all four values, so
  // reading the other properties soon after takes no further request.
  return CachedImageValue(rtsp_cgi::ImageCacheIndex(property), value, 60, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiTarget t = CameraTarget();
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(
        t, CgiRequest("cgi-bin/configManager.cgi?action=getConfig&name=VideoColor", t.address), 2048, kCgiWaitMs,
        ExchangeSockets());
    if (!a.Ok()) return std::nullopt;
    return a.reply;
  }, kImageKeys);
}

HRESULT CIntelbrasDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  // In the order of the host's property numbers, unlike the cache slots of kImageKeys: property 2
  // with value 70 sends VideoColor[0][0].Hue=70.
  static constexpr const char* kNames[] = {"Brightness", "Contrast", "Hue", "Saturation"};
  if (property < 0 || property > 3) return E_INVALIDARG;
  const std::string request = CgiRequest("cgi-bin/configManager.cgi?action=setConfig&VideoColor[0][0]." +
                                       std::string(kNames[property]) + "=" + std::to_string(value),
                                   m_szIPAddr);
  return rtsp_cgi::ChangeResult(AdvRequest(request, 256, 2000));
}

// ---- PTZ ----

HRESULT CIntelbrasDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  m_ptz.Stop();  // a worker of an earlier start reads the target no more
  // Null becomes an empty text and longer ones are cut to 255 characters. These members have no
  // lock, so they are written only between Stop and Start.
  m_szPtzAddress = address ? std::string(address).substr(0, 255) : "";
  m_nPtzPort = port;
  m_szPtzUser = user ? std::string(user).substr(0, 255) : "";
  m_szPtzPassword = password ? std::string(password).substr(0, 255) : "";
  netdev::PtzRecord record = kPtz;
  const rtsp_cgi::CgiAnswer caps = rtsp_cgi::CgiGet(
      {m_szPtzAddress, m_nPtzPort, m_szPtzUser, m_szPtzPassword},
      CgiRequest("cgi-bin/ptz.cgi?action=getCurrentProtocolCaps&channel=0", m_szPtzAddress), 512, kCgiWaitMs,
      ExchangeSockets());
  // If the camera does not answer, the values of kPtz stay and PTZ starts all the same.
  if (caps.Ok()) {
    if (auto v = rtsp_cgi::NumberAfter(caps.reply, "PanSpeedMin=")) record.pan.min = *v;
    // The midpoint in whole numbers: a minimum of 2 with the maximum of 8 gives 5, and the
    // built-in minimum of 1 gives 4. It is worked out again even when the reply lacks the key.
    record.pan.initial = (record.pan.max + record.pan.min) / 2;
    if (auto v = rtsp_cgi::NumberAfter(caps.reply, "TileSpeedMin=")) record.tilt.min = *v;
    record.tilt.initial = (record.tilt.max + record.tilt.min) / 2;
    // Two fewer than the camera reports: PresetMax=80 gives the host 78.
    if (auto v = rtsp_cgi::NumberAfter(caps.reply, "PresetMax=")) record.presets = *v - 2;
  }
  netdev::WritePtzInfo(record, m_szPtzName, info);
  // Gives the worker a speed to send before the host has set one.
  m_ptz.StorePanSpeed(record.pan.initial);
  m_ptz.StoreTiltSpeed(record.tilt.initial);
  m_ptzSockets.Reset();
  m_ptz.Start({m_szPtzAddress, m_nPtzPort, m_szPtzUser, m_szPtzPassword, &m_ptzSockets});
  return S_OK;
}

void CIntelbrasDevice::DeinitPTZCtrl() { m_ptz.Stop(); }

int CIntelbrasDevice::SendPtz(const std::string& path) {
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet({m_szPtzAddress, m_nPtzPort, m_szPtzUser, m_szPtzPassword},
                                                 CgiRequest(path, m_szPtzAddress), 1024, kCgiWaitMs, &m_ptzSockets);
  // 0 stands for a request that never went out, which keeps it apart from an HTTP status such as
  // 401.
  if (!a.sent) return 0;
  return a.Ok() ? 200 : a.status;
}

}  // namespace intelbras
