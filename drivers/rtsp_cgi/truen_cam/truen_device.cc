/*
 * Runs a camera through plain HTTP requests for its settings, picture values, digital ports and
 * movement, beside the RTSP stream handled by the base class. Picture changes and movement
 * commands are queued to one message worker, so their callers return at once, while reads and
 * output switching run on the calling thread. Connection requests use the stream's camera target;
 * PTZ and digital I/O use a separate control target, which InitDioCtrl or InitPTZCtrl must store
 * first and which m_ctrlLock guards. Stopping the worker follows a fixed order of flag, quit
 * message, socket cut and wait.
 */
#include "truen_device.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "common/reply_readers.h"
#include "platform/datagram.h"
#include "platform/log.h"
#include "platform/text.h"

namespace truen {
namespace {

// The 1, 10 and 5 agree with the limits in PtzText and the starting values of m_nPanSpeed and
// m_nTiltSpeed, so change them together.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(10), .pan = {1, 10, 5}, .tilt = {1, 10, 5}, .presets = 128};

constexpr int kSearchWaitMs = 7000;
constexpr auto kImageAge = std::chrono::seconds(1);
constexpr auto kImageWriteGap = std::chrono::milliseconds(1000);
constexpr auto kDioPollGap = std::chrono::milliseconds(500);

// G.711 as the cameras describe it, 16 bits a sample; AAC before its rates are known.
constexpr WAVEFORMATEX kG711{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                             .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 18};
constexpr WAVEFORMATEX kAac{.wFormatTag = 0xFF, .nChannels = 2, .nSamplesPerSec = 32000, .nAvgBytesPerSec = 0,
                            .nBlockAlign = 0, .wBitsPerSample = 0, .cbSize = 2};

// The last number of each row is the host's property number, not the row's position. It must agree
// with the order of kKeys in ImageChangeRequest, or a value would be read from one setting and
// written to another.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"VID_BRIGHTNESS=", "", 1},
    {"VID_CONTRAST=", "", 0},
    {"VID_HUE=", "", 3},
    {"VID_SATURATION=", "", 2},
};

// The settings pages go without the authorization line, as the cameras' own pages ask for them.
std::string SettingsPage(const char* page, const char* host) {
  // The text stops after the last header without the blank line that ends an HTTP request; callers
  // append "\r\n\r\n" themselves.
  return std::string("GET /httpapi/ReadParam?action=readpage&page=") + page +
         " HTTP/1.1\r\nAccept: */*\r\nUser-Agent: KorvelVision (http://www.korvelvision.example)\r\nHost: " + host +
         "\r\nConnection: Keep-Alive";
}

}  // namespace

// Zero passes through unchanged here and is raised to 1 later by PtzText. So -3 gives 1, 0 gives 0
// and is sent as 1, and 25 gives 10.
int PanSpeedOf(int speed) { return speed < 0 ? 1 : std::min(speed, 10); }
// Differs from pan only for negative input, which becomes 2.
int TiltSpeedOf(int speed) { return speed < 0 ? 2 : std::min(speed, 10); }

std::string PtzText(uint32_t code, int argument, int panSpeed, int tiltSpeed) {
  const int pan = std::clamp(panSpeed, 1, 10), tilt = std::clamp(tiltSpeed, 1, 10);
  // A speed of 0 leaves the number out, as the iris moves need. Pan left at speed 5 gives
  // "PTZ_MOVE=left,5&PTZ_TIMEOUT=450", iris open gives "PTZ_MOVE=irisopen&PTZ_TIMEOUT=450".
  auto move = [](const char* what, int speed) {
    return std::string("PTZ_MOVE=") + what + (speed > 0 ? "," + std::to_string(speed) : "") + "&PTZ_TIMEOUT=450";
  };
  switch (code) {
    case kPanLeft: return move("left", pan);
    case kPanRight: return move("right", pan);
    case kTiltUp: return move("up", tilt);
    case kTiltDown: return move("down", tilt);
    case kZoomIn: return move("zoomin", 2);
    case kZoomOut: return move("zoomout", 2);
    case kIrisOpen: return move("irisopen", 0);
    case kIrisClose: return move("irisclose", 0);
    case kFocusFar: return move("focusfar", 2);
    case kFocusNear: return move("focusnear", 2);
    case kIrisAuto: return "PTZ_IRISAUTO=" + std::to_string(argument);
    case kFocusAuto: return "PTZ_FOCUSAUTO=" + std::to_string(argument);
    case kPresetSet: return "PTZ_PRESETSET=" + std::to_string(argument);
    case kPresetGoto: return "PTZ_PRESETGOTO=" + std::to_string(argument);
    default: return {};
  }
}

std::string ImageChangeRequest(int property, int value) {
  // Indexed directly by property number: 0 contrast, 1 brightness, 2 saturation, 3 hue.
  static constexpr const char* kKeys[] = {"VID_CONTRAST", "VID_BRIGHTNESS", "VID_SATURATION", "VID_HUE"};
  if (property < 0 || property > 3) return {};
  return std::string("GET /httpapi/WriteParam?action=writeparam&page=video&") + kKeys[property] + "=" +
         std::to_string(value) + " HTTP/1.1";
}

CTruenDevice::CTruenDevice() : CTruenDevice(netdev::LoadDefaultLogin()) {}

// The base is built before m_fallback, so it must take its strings from the login argument and not
// from the member.
CTruenDevice::CTruenDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("TRUEN", login.user.c_str(), login.password.c_str(), kConfig, 1),
      m_fallback(login) {}

// The worker uses m_workerSockets and other members that are destroyed before m_Worker itself, so
// it has to be finished before member destruction begins.
CTruenDevice::~CTruenDevice() { StopWorker(); }

HRESULT CTruenDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 1, 0);
}

// ---- search ----

HRESULT CTruenDevice::SearchIPCam(int, int* count) {
  if (!count) return E_POINTER;
  ClearSearchedDevInfo();
  platform::DatagramSocket sender, receiver;
  // The receiver is bound before the request goes out, so a camera that answers at once finds the
  // port open.
  if (sender.Open() && receiver.Open() && sender.SetBroadcast() &&
      receiver.Bind(in_addr{htonl(INADDR_ANY)}, kSearchPort, true)) {
    const auto request = SearchRequest();
    const sockaddr_in to = platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, kSearchPort);
    // The receiving socket is one of the object's, so a release cuts the seven-second wait.
    const bool joined = ExchangeSockets()->Add(receiver.Fd());
    if (joined && sender.SendTo(to, request.data(), request.size())) {
      for (;;) {
        uint8_t buffer[512];
        // The deadline is made anew for each datagram, so the whole search has no fixed length:
        // with datagrams at 1 s and 6 s it ends at 13 s.
        const platform::Datagram got =
            receiver.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(kSearchWaitMs));
        if (!got.Ok()) break;
        const auto reply = ReadSearchReply(std::span<const uint8_t>(buffer, got.count));
        // A datagram that is no search reply is skipped, yet it has still restarted the wait.
        if (!reply) continue;
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &got.from.sin_addr, address, sizeof address);
        // The address is the datagram's sender; the port and the name come from the reply's
        // content.
        AddSearcheDevInfo(rtsp_cgi::ModelText("TRUEN", reply->name).c_str(), address, reply->port);
      }
    } else if (joined) {
      NETDEV_LOGW("truen: search request not sent (%s)", std::strerror(errno));
    }
    // Taken out before the socket closes at the end of the block, so the set never holds a
    // descriptor number the system may have given to something else.
    if (joined) ExchangeSockets()->Remove(receiver.Fd());
  }
  *count = GetSearchedDevCounts();
  // A search that could not open its sockets or send its request also returns S_OK; the caller
  // sees only the count.
  return S_OK;
}

// ---- identification ----

HRESULT CTruenDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  SystemPage page;
  const HRESULT hr = ReadHttpapiModel({ipAddress, port, user ? user : "", password ? password : ""}, m_fallback,
                                      ExchangeSockets(), &page);
  // On failure the port counts keep their former values and the caller's model buffer is left
  // untouched.
  if (hr != S_OK) return hr;
  m_nInputCount = page.inputs;
  m_nOutputCount = page.outputs;
  // The caller's buffer must hold at least 64 bytes.
  if (model) platform::CopyText(model, 64, HttpapiModelText("TRUEN", *page.model));
  return S_OK;
}

// ---- stream ----

HRESULT CTruenDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  const HRESULT hr = CRtspDevice::StartRecieve(data, status);
  // Started whatever the base returned, so queued image changes are served even if hr is a
  // failure.
  StartWorker();
  return hr;
}

void CTruenDevice::Disconnect() {
  // PTZ shares this worker, so its commands are not served either until StartRecieve, InitPTZCtrl
  // or StartConnectionReaders starts it again.
  StopWorker();
  CRtspDevice::Disconnect();
}

void CTruenDevice::ReadSecondary() {
  m_bSecondary = HostModelText().find("Secondary") != std::string::npos;
}

HRESULT CTruenDevice::AfterConnect() {
  ReadSecondary();
  // The result is held back so that KeepClientExtraData runs after a failure too.
  const HRESULT hr = CRtspDevice::AfterConnect();
  KeepClientExtraData();
  return hr;
}

void CTruenDevice::BuildStreamUrl(char* url, size_t size) {
  // The secondary stream with audio ends in "/video1s+audio1", the primary without audio in
  // "/video1". The port is the one ReadStreamSettings last took from the network page.
  std::snprintf(url, size, "rtsp://%s:%d/video1%s%s", m_szIPAddr, m_nRtspPort, m_bSecondary ? "s" : "",
                IsUseAudio() ? "+audio1" : "");
}

HRESULT CTruenDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  return ReadStreamPropsReporting91([&] { return ReadStreamSettings(video, audio); });
}

// Defaults are stored first and each page then overrides what it supplies, so a page that fails
// leaves the earlier values standing. The first 401 ends the reading, keeping what was stored by
// then.
bool CTruenDevice::ReadStreamSettings(_tagVideoParams* video, _tagAudioParams* audio) {
  if (audio) netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x700), kG711);
  StoreVideoCodec(*video, CODEC_H264);
  // Connect reads the settings before AfterConnect: the stream the model text names must be known
  // here already, or the first connection would read the primary stream's settings.
  ReadSecondary();
  const rtsp_cgi::CgiTarget camera = CameraTarget();
  const rtsp_cgi::CgiAnswer system =
      rtsp_cgi::CgiGet(camera, "GET /httpapi/ReadParam?action=readpage&page=system HTTP/1.1", 1024, 2000,
                       ExchangeSockets());
  if (system.status == 401) {
    return true;
  }
  // Any other failure here also skips the remaining pages, but returns false because only a 401
  // counts as a refusal.
  if (system.status != 200) return false;
  // ReadVideoPage needs the standard, which is why the system page comes before the video page.
  const int standard = ReadSystemPage(system.reply).standard;

  rtsp_cgi::CgiTarget bare = camera;  // the settings pages go without a login
  bare.user.clear();
  bare.password.clear();
  const rtsp_cgi::CgiAnswer page =
      rtsp_cgi::CgiSendRaw(bare, SettingsPage("video", m_szIPAddr) + "\r\n\r\n", 1024, 1500, ExchangeSockets());
  if (page.status == 401) {
    return true;
  }
  if (page.status == 200) {
    const VideoPage v = ReadVideoPage(page.reply, standard, m_bSecondary);
    // An explicit size wins, then the driver's default size if the page calls for it; with
    // neither, the caller's size stays as it was.
    if (v.size) {
      StoreVideoSize(*video, v.size->first, v.size->second);
    } else if (v.defaultSize) {
      CODEC_TYPE codec;
      int width = 0, height = 0;
      GetDefaultVideoProps(&codec, &width, &height);
      StoreVideoSize(*video, width, height);
    }
    // The interval is in units of 100 ns, with the fraction dropped: 25 frames a second give
    // 400000, 30 give 333333.
    if (v.fps) StoreVideoFrameInterval(*video, 10000000 / *v.fps);
  }
  const rtsp_cgi::CgiAnswer network =
      rtsp_cgi::CgiSendRaw(bare, SettingsPage("network", m_szIPAddr) + "\r\n\r\n", 1024, 2000, ExchangeSockets());
  if (network.status == 401) {
    return true;
  }
  if (const auto port = network.status == 200 ? netdev::ValueAfter(network.reply, "NET_RTSPPORT=") : std::nullopt) {
    // A value with no leading number falls back to 554, while a page without the key leaves the
    // port unchanged.
    m_nRtspPort = netdev::LeadingNumber(*port).value_or(554);
    StoreVideoPort(*video, static_cast<int32_t>(m_nRtspPort));
  }
  const rtsp_cgi::CgiAnswer audioPage =
      rtsp_cgi::CgiSendRaw(bare, SettingsPage("audio", m_szIPAddr) + "\r\n\r\n", 1024, 2000, ExchangeSockets());
  if (audioPage.status == 401) return true;
  if (audioPage.status == 200 && audio) {
    // A missing key counts as 0, so the G.711 format set at the start stays in force.
    const int algorithm = rtsp_cgi::NumberAfter(audioPage.reply, "AUD_ALGORITHM=").value_or(0);
    const int bitrate = rtsp_cgi::NumberAfter(audioPage.reply, "AUD_BITRATE=").value_or(0);
    if (algorithm == 1) {
      WAVEFORMATEX aac = kAac;
      aac.nBlockAlign = bitrate != 0 ? 599 : 223;
      // An AAC frame holds 1024 samples, so 32000 Hz makes 31.25 frames a second: 599 * 31.25 is
      // 18718 and 223 * 31.25 is 6968, fractions dropped. Block size and byte rate must change
      // together.
      aac.nAvgBytesPerSec = bitrate != 0 ? 18718 : 6968;
      netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x300), aac);
      // The AAC configuration the cameras' two-channel 32 kHz stream has.
      static constexpr BYTE kConfig[] = {0x12, 0x90};
      StoreAudioExtension(*audio, 0, kConfig, sizeof kConfig);
    }
  }
  return false;
}

// ---- image values ----

HRESULT CTruenDevice::GetVideoProcRangeImpl(LONG, LONG* min, LONG* max, LONG* step, LONG* def) {
  *min = 0;
  *max = 100;
  *step = 1;
  *def = 50;
  return S_OK;
}

HRESULT CTruenDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  if (property < 0 || property > 3) {
    *value = 0;
    // An unknown property reads as 0 with success, without asking the camera.
    return S_OK;
  }
  // Carries the 401 out of the reader below. If the cache answers without calling the reader, it
  // stays false and no event is sent.
  bool refused = false;
  const HRESULT hr = CachedImageValue(static_cast<int>(property), value, 1, [&]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(
        CameraTarget(), "GET /httpapi/ReadParam?action=readpage&page=video HTTP/1.1", 1024, 2000, ExchangeSockets());
    refused = a.status == 401;
    if (a.status != 200 || a.reply.empty()) return std::nullopt;
    return a.reply;
  }, kImageKeys, false);
  // Outside the cache's lock: the host may read again from inside its status callback.
  if (refused) SentEvent(91);
  return hr;
}

HRESULT CTruenDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  // The property number is itself the worker code, which is why the PTZ codes begin at 4. S_OK
  // means only that the change was queued; the camera's answer is not reported.
  Post(static_cast<uint32_t>(property), static_cast<int>(value));
  return S_OK;
}

// ---- the worker ----

void CTruenDevice::StartWorker() {
  // The flag and the socket set are restored from the last stop before the thread exists, or a new
  // worker would drop its first messages.
  m_workerStopping = false;
  m_workerSockets.Reset();
  m_Worker.CreateThread();
}

void CTruenDevice::StopWorker() {
  if (!m_Worker.ThreadRunning()) {
    m_Worker.WaitForThreadExit();
    return;
  }
  // Messages still queued are dropped and a request under way is cut: the quit comes at once.
  m_workerStopping = true;
  m_Worker.PutThreadMsg(kQuit, 0, nullptr);
  m_workerSockets.ShutdownAll();
  m_Worker.WaitForThreadExit();
}

bool CTruenDevice::EndConnectionReaders() {
  if (!m_Worker.ThreadRunning()) return false;
  StopWorker();
  // True tells the caller that a worker was running and has to be started again.
  return true;
}

void CTruenDevice::StartConnectionReaders() { StartWorker(); }

int CTruenDevice::Worker::ThreadMessageProc(uint32_t code, uint32_t flags, void*) {
  // Recorded by the thread itself on each message, so OnObjectThread can recognise it.
  m_id = std::this_thread::get_id();
  if (code == kQuit) {
    // Cleared because the system may give the same id to a later, unrelated thread.
    m_id = std::thread::id{};
    return -1;
  }
  // Tested after the quit code, so a stopping worker drops commands but still obeys the quit.
  if (m_device.m_workerStopping) return 0;
  const int argument = static_cast<int>(flags);
  if (code <= 3)
    m_device.RunImageChange(static_cast<int>(code), argument);
  else
    m_device.RunPtz(code, argument);
  return 0;
}

void CTruenDevice::RunImageChange(int property, int value) {
  const auto now = std::chrono::steady_clock::now();
  // A change that comes too soon is dropped, not delayed, and the gap is shared by all four
  // properties. If a request ends at 0.3 s, a change run at 1.0 s is lost and one at 1.3 s is
  // sent.
  if (m_dwImageWriteTime && now - *m_dwImageWriteTime < kImageWriteGap) return;
  rtsp_cgi::CgiGet(CameraTarget(), ImageChangeRequest(property, value), 1024, 2000, &m_workerSockets);
  // Taken after the request, so the gap counts from its end, and a failed request starts it as
  // well.
  m_dwImageWriteTime = std::chrono::steady_clock::now();
}

void CTruenDevice::RunPtz(uint32_t code, int argument) {
  // Speeds are read when the command runs, so a speed set while it was still queued applies to it.
  const std::string text = PtzText(code, argument, m_nPanSpeed, m_nTiltSpeed);
  if (text.empty()) return;
  rtsp_cgi::CgiGet(ControlTarget(), "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&" + text + " HTTP/1.1", 1024,
                   3000, &m_workerSockets);
}

// ---- control target, digital I/O, PTZ ----

rtsp_cgi::CgiTarget CTruenDevice::ControlTarget() {
  std::lock_guard<std::mutex> g(m_ctrlLock);
  // Returns copies, so callers can make their requests without holding the lock.
  return {m_szCtrlAddress, m_nCtrlPort, m_szCtrlUser, m_szCtrlPassword};
}

// PTZ and digital I/O share this one target, so the latest initialisation decides for both. Null
// strings become empty, and long ones are cut to 255 or 63 characters.
void CTruenDevice::SetControl(const char* address, int port, const char* user, const char* password) {
  std::lock_guard<std::mutex> g(m_ctrlLock);
  m_szCtrlAddress = std::string(address ? address : "").substr(0, 255);
  m_nCtrlPort = port;
  m_szCtrlUser = std::string(user ? user : "").substr(0, 63);
  m_szCtrlPassword = std::string(password ? password : "").substr(0, 63);
}

HRESULT CTruenDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  const HRESULT hr = CheckIPCamModel(address, port, user, password, nullptr);
  // Stored even when the check failed, so later calls address this camera although the caller gets
  // the error.
  SetControl(address, port, user, password);
  return hr;
}

// Answers from memory: both counts are 0 until a CheckIPCamModel has succeeded.
HRESULT CTruenDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  *inputs = m_nInputCount;
  *outputs = m_nOutputCount;
  return S_OK;
}

void CTruenDevice::PollDio() {
  rtsp_cgi::CgiTarget target;
  IoStates states;
  {
    std::lock_guard<std::mutex> g(m_ctrlLock);
    const auto now = std::chrono::steady_clock::now();
    // Within 500 ms of the last successful poll the held states are good enough, so reading
    // several ports in a row costs one poll.
    if (m_dwDioPollTime && now - *m_dwDioPollTime < kDioPollGap) return;
    target = {m_szCtrlAddress, m_nCtrlPort, m_szCtrlUser, m_szCtrlPassword};
    // The request works on a copy, so a failed one leaves the held states as they were.
    states = m_states;
  }
  // The requests (up to two of three seconds each, the factory login's after a 401) run without
  // the lock: the PTZ worker reads the control target under it, and Disconnect waits for the worker.
  if (!ReadHttpapiIoState(target, m_fallback, m_nInputCount, m_nOutputCount, ExchangeSockets(), &states)) return;
  std::lock_guard<std::mutex> g(m_ctrlLock);
  m_states = states;
  // Set only after success, so a failed poll is tried again at the next call.
  m_dwDioPollTime = std::chrono::steady_clock::now();
}

HRESULT CTruenDevice::ReadState(bool input, int port, int* state) {
  if (!state) return E_POINTER;
  if (port < 0 || port >= (input ? m_nInputCount : m_nOutputCount)) return E_INVALIDARG;
  // Called before the lock is taken, because PollDio locks the same non-recursive mutex. If the
  // poll fails, the last held state is returned with S_OK.
  PollDio();
  std::lock_guard<std::mutex> g(m_ctrlLock);
  *state = input ? m_states.inputs[port] : m_states.outputs[port];
  return S_OK;
}

HRESULT CTruenDevice::GetDiStatus(int port, int* state) { return ReadState(true, port, state); }

HRESULT CTruenDevice::GetDoStatus(int port, int* state) { return ReadState(false, port, state); }

HRESULT CTruenDevice::SetDoStatus(int port, int state) {
  if (port < 0 || port >= m_nOutputCount) return E_INVALIDARG;
  // The held states are not changed here; GetDoStatus shows the new output after its next poll.
  return WriteHttpapiOutput(ControlTarget(), m_fallback, port, state, ExchangeSockets());
}

HRESULT CTruenDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  char model[64] = "";
  // The result is not used: a camera that does not answer leaves the model text empty, and PTZ is
  // set up all the same.
  CheckIPCamModel(address, port, user, password, model);
  platform::CopyText(m_szPtzModel, sizeof m_szPtzModel, model);
  // Must come before StartWorker, so the first queued command already finds its target.
  SetControl(address, port, user, password);
  netdev::WritePtzInfo(kPtz, m_szPtzModel, info);
  StartWorker();
  return S_OK;
}

// ---- lifetime ----

void CTruenDevice::StopObjectThreads() {
  StopWorker();
  CRtspDevice::StopObjectThreads();
}

void CTruenDevice::RequestObjectStop() {
  // Only signals and cuts, without waiting for the worker; the wait is in StopObjectThreads.
  m_workerStopping = true;
  m_workerSockets.ShutdownAll();
  CRtspDevice::RequestObjectStop();
}

bool CTruenDevice::OnObjectThread() const {
  // Lets a caller find out that it is on the worker, where StopWorker would wait for its own
  // thread to end.
  return m_Worker.m_id.load() == std::this_thread::get_id() || CRtspDevice::OnObjectThread();
}

}  // namespace truen
