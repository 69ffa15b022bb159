// CEtrovisionDevice's control calls: image values through the encp video-adjust class, PTZ as CGI
// requests of the PTZ worker, and the digital I/O over io.cgi.
#include <cstring>

#include "common/ptz_record.h"
#include "encp/encp_classes.h"
#include "etrovision_device.h"
#include "etrovision_readers.h"
#include "framework_a/cgi_request.h"

namespace etrovision {
namespace {

// The motions, focus and autopan; the speeds a move starts with are the worker's.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, PTZ_CAP_FOCUS, PTZ_CAP_AUTOPAN_START,
                                                            PTZ_CAP_AUTOPAN_STOP}),
                                 .pan = {.min = 1, .max = 6},
                                 .tilt = {.min = 1, .max = 6},
                                 .presets = 255};

constexpr int kInputs = 2, kOutputs = 1;

// The record's value a property stands for: 0 contrast, 1 brightness, 2 saturation, 3 hue.
int32_t* ValueOf(ENCPVIDEOADJUST& rec, LONG property) {
  switch (property) {
    case 0:
      return &rec.contrast;
    case 1:
      return &rec.brightness;
    case 2:
      return &rec.saturation;
    case 3:
      return &rec.hue;
    default:
      return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Image

HRESULT CEtrovisionDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  struct Range {
    LONG min, max, def;
  };
  static constexpr Range kRanges[4] = {{20, 127, 70}, {0, 255, 130}, {0, 127, 90}, {0, 255, 0}};
  if (property < 0 || property > 3) return static_cast<HRESULT>(0x80070490);
  if (!min || !max || !step || !def) return E_POINTER;
  *min = kRanges[property].min;
  *max = kRanges[property].max;
  *def = kRanges[property].def;
  *step = 10;
  return S_OK;
}

HRESULT CEtrovisionDevice::ReadVideoAdjust(ENCPCONFIG* cfg, ENCPVIDEOADJUST* rec) {
  if (!m_bEncpReady) return E_FAIL;
  {
    // A copy: the exchange must not hold the lock the video thread polls under.
    platform::AutoLock lock(m_csStream);
    *cfg = m_cfg;
  }
  *rec = {};
  return encp_CallSlot(cfg, ENCP_SLOT_GET_VIDEO_ADJUST, rec) < 0 ? E_FAIL : S_OK;
}

HRESULT CEtrovisionDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  ENCPCONFIG cfg;
  ENCPVIDEOADJUST rec;
  if (FAILED(ReadVideoAdjust(&cfg, &rec))) return E_FAIL;
  if (const int32_t* v = ValueOf(rec, property)) *value = *v;
  return S_OK;
}

HRESULT CEtrovisionDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  ENCPCONFIG cfg;
  ENCPVIDEOADJUST rec;
  if (FAILED(ReadVideoAdjust(&cfg, &rec))) return E_FAIL;
  int32_t* v = ValueOf(rec, property);
  if (!v) return S_OK;
  *v = static_cast<int32_t>(value);
  // A refused value or a refused write is a failure the host must see.
  return encp_CallSlot(&cfg, ENCP_SLOT_SET_VIDEO_ADJUST, &rec) < 0 ? E_FAIL : S_OK;
}

// ---------------------------------------------------------------------------------------------
// PTZ

HRESULT CEtrovisionDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password,
                                       _tagPTZINFO* info) {
  // A second set-up replaces the first one's threads before the new login is handed to them.
  m_ptz.Stop();
  {
    std::lock_guard<std::mutex> g(m_ptzLock);
    m_ptzLogin = {address ? std::string(address).substr(0, 127) : std::string(), port,
                  user ? std::string(user).substr(0, 63) : std::string(),
                  password ? std::string(password).substr(0, 63) : std::string()};
  }
  const generic::CgiPtzValues values = m_ptz.Values();
  netdev::WritePtzInfo(kPtz.WithInitial(values.panSpeed, values.tiltSpeed), info);
  generic::CgiPtzWorker::Target target;
  {
    std::lock_guard<std::mutex> g(m_ptzLock);
    target.address = m_ptzLogin.address;
    target.port = m_ptzLogin.port;
    target.user = m_ptzLogin.user;
    target.password = m_ptzLogin.password;
  }
  m_ptz.SetSender([this](const std::string& path, int) { return SendPtz(path); });
  m_ptz.Start(target);
  return S_OK;
}

int CEtrovisionDevice::BuildPtz(unsigned code, int stop, std::string* out, int parameter) {
  const generic::CgiPtzValues v = m_ptz.Values();
  return PtzCommand(code, stop != 0, parameter, v.panSpeed, v.tiltSpeed, out) ? 1 : 0;
}

int CEtrovisionDevice::SendPtz(const std::string& path) {
  DioLogin to;
  {
    std::lock_guard<std::mutex> g(m_ptzLock);
    to = m_ptzLogin;
  }
  // Basic first; a Digest challenge is answered once.
  const generic::CgiExchange ex =
      generic::HttpTransactAuth(to.address.c_str(), to.port, to.user.c_str(), to.password.c_str(), path,
                                generic::kCgiGet, '?', generic::kCgiReplySize, ExchangeSockets());
  return ex.answered ? ex.status : 0;
}

// ---------------------------------------------------------------------------------------------
// Digital I/O

HRESULT CEtrovisionDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  std::lock_guard<std::mutex> g(m_dioLock);
  m_dioLogin = {std::string(address).substr(0, 127), port,
                user ? std::string(user).substr(0, 63) : std::string(),
                password ? std::string(password).substr(0, 63) : std::string()};
  return S_OK;
}

DioLogin CEtrovisionDevice::CurrentDioLogin() {
  std::lock_guard<std::mutex> g(m_dioLock);
  return m_dioLogin;
}

HRESULT CEtrovisionDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  *inputs = kInputs;
  *outputs = kOutputs;
  return S_OK;
}

HRESULT CEtrovisionDevice::GetDiStatus(int port, int* state) {
  // The key names the port from 1; 64-bit so that the host's highest number cannot overflow.
  if (!state) return E_POINTER;
  return ReadIoState(CurrentDioLogin(), "in" + std::to_string(int64_t{port} + 1), state, ExchangeSockets());
}

HRESULT CEtrovisionDevice::GetDoStatus(int port, int* state) {
  if (!state) return E_POINTER;
  return ReadIoState(CurrentDioLogin(), "out" + std::to_string(int64_t{port} + 1), state, ExchangeSockets());
}

HRESULT CEtrovisionDevice::SetDoStatus(int, int state) {
  return SwitchOutput(CurrentDioLogin(), state != 0, ExchangeSockets());
}

}  // namespace etrovision
