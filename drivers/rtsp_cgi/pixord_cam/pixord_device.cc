/*
 * Talks to a camera over HTTP in one of two CGI families and builds the RTSP URL its client opens.
 * CheckIPCamModel finds the family and sets m_bVarHtmFamily, on which stream settings, moves,
 * presets, speeds and digital I/O then branch, so identification has to come first. For the sm
 * family, GetStreamProps stores three session paths, AfterConnect chooses one and BuildStreamUrl
 * joins it to address and port; m_csLock guards these. Port counts and states have their own
 * m_dioLock and can be read only after InitDioCtrl has succeeded.
 */
#include "pixord_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "platform/text.h"

namespace pixord {
namespace {

constexpr char kModelRequest[] = "GET /cgi-bin/admin/sm.cgi?actions=list&Brand.ProdModel HTTP/1.1";
constexpr char kListRequest[] = "GET /cgi-bin/admin/sm.cgi?actions=list HTTP/1.1";
// All four values are asked for in one request, so a single exchange can fill the whole image
// cache.
constexpr char kImageRequest[] =
    "GET /cgi-bin/admin/sm.cgi?actions=list&ImageSource.I00.Saturation&ImageSource.I00.HueAngle"
    "&ImageSource.I00.Contrast&ImageSource.I00.Brightness HTTP/1.1";
// Also the limit for the /var.htm page, which is read as the second way to identify a camera.
constexpr size_t kModelReplySize = 61440;

// The var.htm family's audio: 16-bit mono at 8000 samples a second, so 2 bytes a sample make 16000
// bytes a second.
constexpr WAVEFORMATEX kPcm{.wFormatTag = 1, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                            .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 18};
constexpr WAVEFORMATEX kG711{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                             .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 18};

// The two PTZ families; the speeds a move starts with are the host's last ones (var.htm) or the
// camera's (the sm family).
constexpr netdev::PtzRecord kSmPtz{
    .caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, 8, 10, 11}), .pan = {.min = 1, .max = 10}, .tilt = {.min = 1, .max = 10}, .presets = 20};
constexpr netdev::PtzRecord kVarHtmPtz{
    .caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 8}), .pan = {.min = 1, .max = 10}, .tilt = {.min = 1, .max = 10}, .presets = 19};

// Copies the k-th 32-bit field, so k = 3 takes bytes 12 to 15. memcpy is used because hostArea
// need not be aligned for an int32_t.
int32_t HostField(const _tagPTZINFO& info, int k) {
  int32_t v;
  std::memcpy(&v, info.hostArea + 4 * k, sizeof v);
  return v;
}

// A null text becomes an empty one, so callers may pass on the host's pointers unchecked.
rtsp_cgi::CgiTarget TargetOf(const char* address, int port, const char* user, const char* password) {
  return {address ? address : "", port, user ? user : "", password ? password : ""};
}

}  // namespace

CPixordDevice::CPixordDevice() : CPixordDevice(netdev::LoadDefaultLogin()) {}

// The login serves twice: the base class gets it as its default, and m_fallback keeps it for the
// second model query after a 401.
CPixordDevice::CPixordDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("PiXORD", login.user.c_str(), login.password.c_str(), kConfig, 0),
      m_fallback(login) {}

HRESULT CPixordDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 1, 1);
}

rtsp_cgi::CgiAnswer CPixordDevice::Get(const rtsp_cgi::CgiTarget& target, std::string_view request, size_t replySize,
                                       int waitMs) {
  rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(target, request, replySize, waitMs, ExchangeSockets());
  // Only a request that was not sent is repeated. An answer with an error status, 401 included,
  // goes back to the caller as it is.
  if (!a.sent) a = rtsp_cgi::CgiGet(target, request, replySize, waitMs, ExchangeSockets());
  return a;
}

// ---- identification ----

HRESULT CPixordDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiTarget given = TargetOf(ipAddress, port, user, password);
  rtsp_cgi::CgiAnswer a = Get(given, kModelRequest, kModelReplySize, 10000);
  if (!a.sent) return E_FAIL;
  // The factory login is tried for this one query only; the /var.htm request below goes out with
  // the caller's login again.
  if (a.status == 401) {
    a = Get({given.address, port, m_fallback.user, m_fallback.password}, kModelRequest, kModelReplySize, 10000);
    if (!a.sent) return E_FAIL;
  }
  std::string text;
  HRESULT hr = E_FAIL;
  if (a.status == 200) {
    // A 200 answer settles the sm family even when it names no model: the result is then E_FAIL
    // and /var.htm is not asked.
    const auto name = ReadProdModel(a.reply);
    if (name) hr = S_OK;
    text = name.value_or("");
  } else {
    // Reached on any status other than 200, also when the factory login was refused too. The page
    // is asked for once, with a wait of 3 seconds instead of 10.
    const rtsp_cgi::CgiAnswer page =
        rtsp_cgi::CgiGet(given, "GET /var.htm HTTP/1.1", kModelReplySize, 3000, ExchangeSockets());
    if (!page.sent || page.status != 200) return E_FAIL;
    const VarHtmPage v = ReadVarHtm(page.reply);
    // The port belongs to the stream the next Connect opens; a streaming object keeps its own.
    if (v.rtspPort && *v.rtspPort > 0 && *v.rtspPort < 65536 && !m_bConnected) m_nRtspPort = *v.rtspPort;
    // The family is set only when the page names a model, and nothing sets it back, so the object
    // stays in that family from then on.
    if (v.model) {
      m_bVarHtmFamily = 1;
      hr = S_OK;
      text = *v.model;
    }
  }
  // Written on E_FAIL as well, then from an empty name, so callers must go by the result and not
  // by the text. The buffer must hold 64 characters.
  if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText("PiXORD", text));
  return hr;
}

// ---- stream ----

HRESULT CPixordDevice::QueryStreamMode(int hostMode, int* driverMode) {
  const HRESULT hr = CRtspDevice::QueryStreamMode(hostMode, driverMode);
  // Both copies of the port are set, since BuildStreamUrl reads m_nRtspPort and not the video
  // parameters. A refused mode leaves them as they were.
  if (hr == S_OK) {
    GetVideoParams()->port = 554;
    m_nRtspPort = 554;
  }
  return hr;
}

HRESULT CPixordDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // Noted before the base call, so the decision below rests on the mode the stream was started in.
  // Extra data is kept only for a client stream that did start.
  const bool client = !m_bStreamByThreads;
  const HRESULT hr = CRtspDevice::StartRecieve(data, status);
  if (client && hr == S_OK) KeepClientExtraData();
  return hr;
}

HRESULT CPixordDevice::AfterConnect() {
  if (!m_rtsp.HasClient()) return E_FAIL;
  {
    std::lock_guard<std::mutex> g(m_csLock);
    const std::optional<int> stream = StreamOfModel(HostModelText());
    // Model texts count streams from 1 and the paths from 0: "(Stream 2)" gives index 1, while
    // "(Stream 4)" gives 3 and is refused. Without a number, or with 0, the record's stream index
    // is used.
    const int index = stream && *stream > 0 ? *stream - 1 : GetVideoParams()->streamIndex;
    // The camera has three session paths.
    if (index < 0 || index > 2) return E_FAIL;
    m_nStreamIndex = index;
  }
  // Not under the driver lock: Disconnect's Stop takes it and must cut an Open that waits.
  return CRtspDevice::AfterConnect();
}

void CPixordDevice::BuildStreamUrl(char* url, size_t size) {
  std::lock_guard<std::mutex> g(m_csLock);
  std::snprintf(url, size, "rtsp://%s:%d/%s", m_szIPAddr, m_nRtspPort, m_szSessionPath[m_nStreamIndex]);
}

HRESULT CPixordDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  return ReadStreamPropsReporting91([&] { return ReadStreamSettings(video, audio); });
}

// The result tells only whether the camera answered 401. Other failures also return false and
// leave the video size, codec and frame interval as they stood. audio may be null.
bool CPixordDevice::ReadStreamSettings(_tagVideoParams* video, _tagAudioParams* audio) {
  if (m_bVarHtmFamily) {
    // Set ahead of the request, so the family's fixed audio format holds even when the camera does
    // not answer.
    if (audio) netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x1600), kPcm);
    const rtsp_cgi::CgiAnswer a = AdvRequest("GET /multimedia.cgi?action=retrieve HTTP/1.1", 10240, 3000);
    if (a.status == 401) return true;
    if (a.status != 200) return false;
    const MultimediaSettings m = ReadMultimedia(a.reply);
    // Without a size nothing of the answer is stored, not even a codec or frame rate it may
    // contain.
    if (!m.size) return false;
    if (m.codec) StoreVideoCodec(*video, *m.codec);
    StoreVideoSize(*video, m.size->first, m.size->second);
    // Frame rate to interval in units of 100 ns: 25 a second gives 400000, and 30 gives 333333 as
    // the division drops the rest.
    if (m.fps) StoreVideoFrameInterval(*video, 10000000 / *m.fps);
    return false;
  }
  if (audio) netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x700), kG711);
  video->reserved0 = 1;
  const rtsp_cgi::CgiAnswer a = AdvRequest(kListRequest, 15000, 3000);
  if (a.status == 401) return true;
  if (a.status != 200) return false;
  const std::string model = HostModelText();
  // The codec in force and the default size are handed to ReadSmList as starting values, along
  // with the stream number from the model text, or 0 if it names none.
  CODEC_TYPE codec = video->codec;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  const SmStreamSettings s = ReadSmList(a.reply, StreamOfModel(model).value_or(0), width, height, codec);
  if (audio) StoreAudioCodec(*audio, s.audioCodec);
  StoreVideoCodec(*video, s.codec);
  StoreVideoSize(*video, s.width, s.height);
  if (s.fps) StoreVideoFrameInterval(*video, 10000000 / *s.fps);
  if (s.rtspPort) StoreVideoPort(*video, static_cast<int32_t>(*s.rtspPort));
  // All three paths are kept, not just the current stream's, because AfterConnect picks the index
  // on its own. A path is cut to the 64 characters of its field.
  for (int i = 0; i < 3; ++i) platform::CopyText(m_szSessionPath[i], sizeof m_szSessionPath[i], s.sessionPaths[i]);
  return false;
}

// ---- image values ----

HRESULT CPixordDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  *step = 1;
  // The step is already written here, so an unsupported property still returns 1 in it and leaves
  // the other three values alone. All four pointers must be valid.
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  *min = -100;
  *max = 100;
  *def = 0;
  return S_OK;
}

HRESULT CPixordDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // Unlike the range and the change, reading an unsupported property succeeds, with the value 0.
  if (property < 0 || property > 3) {
    *value = 0;
    return S_OK;
  }
  bool refused = false;
  // The query runs under the cache's lock, so it may fill the cache itself.
  const HRESULT hr = CachedImageValue(static_cast<int>(property), value, 1, [&]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = AdvRequest(kImageRequest, 1024, 3000);
    // Only noted here and reported after CachedImageValue has returned, so that event 91 is not
    // raised under the cache's lock.
    refused = a.status == 401;
    if (a.status != 200 || a.reply.empty()) return std::nullopt;
    const ImageValues v = ReadImageValues(a.reply);
    // Puts the values in the host's property order, 0 contrast to 3 hue, which is also the order
    // of m_ProcAmp.
    const std::optional<int>* inOrder[] = {&v.contrast, &v.brightness, &v.saturation, &v.hue};
    // A value missing from the reply leaves its cache entry unchanged.
    for (int k = 0; k < 4; ++k)
      if (*inOrder[k]) m_ProcAmp[k] = **inOrder[k];
    return a.reply;
  }, {});
  if (refused) SentEvent(91);
  return hr;
}

HRESULT CPixordDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  // Must keep the same order as the reading above: property 1 with value 30 becomes
  // "ImageSource.I00.Brightness=30". The property is checked before it is used as an index.
  static constexpr const char* kNames[] = {"Contrast", "Brightness", "Saturation", "Hue"};
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  // Two blanks after GET: the request as the cameras' own clients send it.
  const std::string request = std::string("GET  /cgi-bin/admin/sm.cgi?actions=update&ImageSource.I00.") +
                              kNames[property] + "=" + std::to_string(value) + " HTTP/1.1";
  return rtsp_cgi::ChangeResult(AdvRequest(request, 512, 2000));
}

// ---- PTZ ----

HRESULT CPixordDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password,
                                   _tagPTZINFO* info) {
  if (!info) return E_POINTER;
  // Identification settles the family; a streaming object is identified only, keeping its stream.
  SetUpPtzControl(cameraId, address, port, user, password, PtzIdentify::kAsGiven);
  if (m_bVarHtmFamily) {
    // Asks the camera the object now holds, not the arguments. The number after "serial_device="
    // goes into each later var.htm PTZ request; if it is missing, the previous one stays.
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(CameraTarget(), "GET /comport.cgi?action=retrieve HTTP/1.1", 512,
                                                   3000, ExchangeSockets());
    if (!a.sent || a.reply.empty()) return E_FAIL;
    if (auto model = rtsp_cgi::NumberAfter(a.reply, "serial_device=")) m_nPtzModel = *model;
    netdev::WritePtzInfo(kVarHtmPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed), ModelName().c_str(), info);
    return S_OK;
  }
  const rtsp_cgi::CgiTarget target = TargetOf(address, port, user, password);
  // The serial settings come from the host's record, so they are read before WritePtzInfo writes
  // its answer into that same record.
  const std::string setup = SerialSetupRequest(HostField(*info, 0), HostField(*info, 1), HostField(*info, 2),
                                               HostField(*info, 3));
  const rtsp_cgi::CgiAnswer first = rtsp_cgi::CgiGet(target, setup, 1500, 3000, ExchangeSockets());
  // The first answer alone decides success; the second supplies the speed that is reported.
  if (!first.sent || first.status != 200) return E_FAIL;
  const rtsp_cgi::CgiAnswer second = rtsp_cgi::CgiGet(target, setup, 1500, 3000, ExchangeSockets());
  const int speed = second.status == 200 ? 3 : rtsp_cgi::NumberAfter(second.reply, "PTZ.C00.Speed=").value_or(0);
  netdev::WritePtzInfo(kSmPtz.WithInitial(speed, speed), ModelName().c_str(), info);
  return S_OK;
}

// The answer is dropped, so the host hears of no failure; the call can hold its thread for the
// one-second wait.
void CPixordDevice::SmPtz(const char* command, std::optional<int> point) {
  AdvRequest(SmPtzRequest(command, point, m_szIPAddr), 64, 1000);
}

void CPixordDevice::VarHtmPtz(const std::string& parameter) {
  AdvRequest(VarHtmPtzRequest(m_nPtzModel, parameter), 64, 5000);
}

// In the sm family a press sends the command and any release sends "stop". In the var.htm family
// the sign of the step gives the direction: at pan speed 3, left sends "&rpan=3" and right
// "&rpan=-3".
void CPixordDevice::Move(bool start, const char* command, const char* parameter, int step) {
  if (!m_bVarHtmFamily) {
    SmPtz(start ? command : "stop");
    return;
  }
  // The relative moves of control.cgi are one step each: a release has nothing to stop.
  if (start) VarHtmPtz(parameter + std::to_string(step));
}

// For preset 5, going there is "&goto_preset=5" in the var.htm family and the command go_preset
// with point 5 in the sm family.
void CPixordDevice::Preset(const char* command, const char* parameter, int preset) {
  if (m_bVarHtmFamily)
    VarHtmPtz(parameter + std::to_string(preset));
  else
    SmPtz(command, preset);
}

void CPixordDevice::SetSpeed(int speed, std::atomic<int>* held) {
  // This family gets no request: the speed is only kept, and the next move sends it as its step.
  // In the sm family it is the other way round, and held stays untouched.
  if (m_bVarHtmFamily) {
    *held = speed;
    return;
  }
  // The camera has one speed for both axes.
  AdvRequest("GET /cgi-bin/admin/param.cgi?actions=update&PTZ.C00.Speed=" + std::to_string(speed) + " Http/1.1", 64,
             1000);
}

// ---- digital I/O ----

HRESULT CPixordDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address) return E_FAIL;
  char model[256] = "";
  // Called for the family it settles; its result is not needed, since the list request below
  // decides success. That request uses the caller's login, without the factory one.
  CheckIPCamModel(address, port, user, password, model);
  const rtsp_cgi::CgiTarget target = TargetOf(address, port, user, password);
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(target, kListRequest, 15000, 2000, ExchangeSockets());
  // A failure returns before anything is changed, so counts and states of an earlier successful
  // call stay valid.
  if (!a.sent || a.status != 200) return E_FAIL;
  const DioList counts = ReadDioCounts(a.reply);
  // Taken only after the network exchanges, so that a reader of the states does not wait for the
  // camera.
  std::lock_guard<std::mutex> g(m_dioLock);
  // A count missing from the list keeps its last value, which is 1 in a new object. The status
  // arrays hold kMaxDioPorts entries, so neither count may exceed that.
  if (counts.inputCount) m_nInputCount = *counts.inputCount;
  if (counts.outputCount) m_nOutputCount = *counts.outputCount;
  // Cleared first, so a port the list says nothing about reads 0 and not its state from an earlier
  // call.
  std::memset(m_pInputStatus, 0, sizeof m_pInputStatus);
  std::memset(m_pOutputStatus, 0, sizeof m_pOutputStatus);
  ReadDioStates(a.reply, m_nInputCount, m_nOutputCount, m_pInputStatus, m_pOutputStatus);
  // This family always reports one input. It is set after the states are read, so the count from
  // the list still governs that reading.
  if (m_bVarHtmFamily) m_nInputCount = 1;
  m_bDioRead = true;
  // The outputs are switched at the camera named here, whether or not the object streams.
  m_dio.SetSettings({target.address, target.user, target.password, port});
  return S_OK;
}

HRESULT CPixordDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  std::lock_guard<std::mutex> g(m_dioLock);
  *inputs = m_nInputCount;
  *outputs = m_nOutputCount;
  return S_OK;
}

HRESULT CPixordDevice::ReadState(bool input, int port, int* state) {
  if (!state) return E_POINTER;
  std::lock_guard<std::mutex> g(m_dioLock);
  if (!m_bDioRead) return E_FAIL;
  // Ports count from 0: with two outputs, 0 and 1 are valid and 2 is E_INVALIDARG.
  if (port < 0 || port >= (input ? m_nInputCount : m_nOutputCount)) return E_INVALIDARG;
  *state = input ? m_pInputStatus[port] : m_pOutputStatus[port];
  return S_OK;
}

HRESULT CPixordDevice::GetDiStatus(int port, int* state) { return ReadState(true, port, state); }

HRESULT CPixordDevice::GetDoStatus(int port, int* state) { return ReadState(false, port, state); }

HRESULT CPixordDevice::SetDoStatus(int port, int state) {
  {
    // Held for the checks only and released before the request, which may wait 3 seconds.
    std::lock_guard<std::mutex> g(m_dioLock);
    if (!m_bDioRead) return E_FAIL;
    if (port < 0 || port >= m_nOutputCount) return E_INVALIDARG;
  }
  char request[160];
  // The var.htm family numbers relays from 1 and takes the state as given: port 0 is relayid=1.
  // The sm family counts from 0 in two digits, O00, and turns any state but 0 into "open".
  if (m_bVarHtmFamily)
    std::snprintf(request, sizeof request, "GET /gpio.cgi?action=apply&relayid=%d&value=%d HTTP/1.1", port + 1, state);
  else
    std::snprintf(request, sizeof request, "GET /cgi-bin/admin/param.cgi?actions=update&Output.O%02d.Status=%s HTTP/1.1",
                  port, state ? "open" : "close");
  // The stored states are not updated here, so GetDoStatus keeps returning what InitDioCtrl read.
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(DioTarget(), request, 256, 3000, ExchangeSockets());
  return a.sent && a.status == 200 ? S_OK : E_FAIL;
}

}  // namespace pixord
