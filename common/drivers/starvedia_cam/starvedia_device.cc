#include "starvedia_device.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/ptz_record.h"
#include "common/stream_probes.h"
#include "devbase/connect_cut.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "gss_helper_process.h"
#include "platform/deadline.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/ports.h"
#include "platform/udp_loopback.h"

namespace starvedia {

namespace {

// The six motions and focus.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, PTZ_CAP_FOCUS}),
                                 .pan = {8, 10, 8},
                                 .tilt = {5, 10, 5},
                                 .presets = 48};

constexpr uint32_t kAliveWaitUs = 10'000'000;
constexpr uint32_t kSynAnswerWaitUs = 1'000'000;
constexpr uint32_t kRs485WaitUs = 5'000;
// The stop request's answer is awaited only briefly: Disconnect must not wait for a helper (or
// the camera behind it) that has stopped answering. A late answer is taken by the next exchange.
constexpr uint32_t kStopWaitUs = 250'000;
constexpr uint32_t kCloseAllWaitUs = 500'000;
// The search answer is awaited briefly; what the helper learnt meanwhile arrives at the listener.
constexpr uint32_t kSearchAnswerWaitUs = 1'000'000;
constexpr uint32_t kSearchSettleMs = 5000;
// A freshly started helper may take seconds to serve its port on a loaded machine.
constexpr uint32_t kHelperReadyMs = 15000;
constexpr uint32_t kPlayWaitStepUs = 5'000'000;
constexpr int kDataReceiveBuffer = 1024000;
constexpr size_t kDatagramSize = 10240;
constexpr uint32_t kReaderWaitMs = 3000;
constexpr int kFrameRate = 30;
// Units of exactly this length carry no picture or sound and are not delivered.
constexpr size_t kEmptyUnitLength = 6;
constexpr size_t kMinKeyFrameForDecoder = 7;
constexpr int kDriverStreamMode = 6;

// What the process knows of the helper program; shared by every device object of the driver.
struct HelperState {
  std::mutex lock;
  int deviceCount = 0;
  bool started = false;
  bool bin1 = false;
  int channelOffset = 0;
  CHelperProcess process;
};

HelperState& Helper() {
  static HelperState state;
  return state;
}

bool HelperRunningLocked(HelperState& h) { return h.process.IsRunning() || UdpPortInUse(kGssHelperPort); }

void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void WriteLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The audio record of the helper's sound: MPEG-1 Layer II, mono, 32 kHz, 64 kbit/s, described
// by a WAVEFORMATEX followed by its 22-byte MPEG-1 extension.
void FillMp2AudioRecord(_tagAudioParams* audio) {
  netdev::SetAudioFormat(audio, CODEC_AUDIO_MP2,
                         {.wFormatTag = 80, .nChannels = 1, .nSamplesPerSec = 32000, .nAvgBytesPerSec = 8000,
                          .nBlockAlign = 288, .wBitsPerSample = 0, .cbSize = 22});
  uint8_t x[22] = {};
  WriteLe16(x + 0, 2);       // layer 2
  WriteLe32(x + 2, 64000);   // bits per second
  WriteLe16(x + 6, 8);       // single channel
  WriteLe16(x + 8, 1);       // mode extension
  WriteLe16(x + 10, 1);      // emphasis
  WriteLe16(x + 12, 20);     // flags
  StoreAudioExtension(*audio, 0, x, sizeof x);
}

// Set once and never consumed, so every later wait on it ends at once too.
void WakeAll(platform::EventFd& wake) {
  if (wake.IsOpen()) wake.Signal();
}

}  // namespace

// ---- construction ----

CStarVediaDevice::CStarVediaDevice() : CStarVediaDevice(StarVediaConfig::Load()) {}

CStarVediaDevice::CStarVediaDevice(StarVediaConfig config)
    : CDriverDevice("StarVedia", config.login.user.c_str(), config.login.password.c_str(), 1),
      m_config(std::move(config)),
      m_pictureSize(AV_CODEC_ID_MPEG4),
      m_datagram(kDatagramSize) {
  m_stopWake.Create();
  // A stream whose datagrams keep coming and make no picture (a trickle, a unit without end) is
  // lost as a silent one is.
  SetPictureSilenceLimit(kReaderWaitMs);
  HelperState& h = Helper();
  std::lock_guard<std::mutex> g(h.lock);
  if (h.deviceCount == 0) {
    switch (ClassifyHost(platform::ExecutablePath())) {
      case HostKind::Velmar:
        h.started = true;
        m_keepHelper = 1;
        break;
      case HostKind::Bin1:
        h.bin1 = true;
        h.channelOffset = 16;
        h.started = HelperRunningLocked(h);
        break;
      case HostKind::Bin2Or3:
        break;
      case HostKind::Plain:
        // A helper left over from this process's earlier devices is ended through its own pid;
        // nothing is ever ended by name.
        h.process.Terminate();
        h.started = false;
        break;
    }
  }
  ++h.deviceCount;
}

void CStarVediaDevice::RequestObjectStop() {
  WakeAll(m_stopWake);
  m_listener.RequestStop();
  CNetDevice::RequestObjectStop();
}

void CStarVediaDevice::StopObjectThreads() {
  // The flag first: a wait that the wake-up ends must find the device stopping, not failing.
  m_bTerminate = 1;
  WakeAll(m_stopWake);
  CNetDevice::StopObjectThreads();
  StopGssListener();
}

bool CStarVediaDevice::OnObjectThread() const { return m_listener.IsCurrent() || CNetDevice::OnObjectThread(); }

CStarVediaDevice::~CStarVediaDevice() {
  // The driver module template has stopped the stream threads and the listener.
  CloseDataSocket();
  StopGssListener();
  {
    HelperState& h = Helper();
    std::lock_guard<std::mutex> g(h.lock);
    if (!m_keepHelper && !h.bin1 && --h.deviceCount == 0) {
      if (m_commandSocket >= 0) Exchange(GSS_MSG_CLOSE_ALL_REQ, kCloseAllWaitUs, false);
      h.process.Terminate();
      h.started = false;
    }
  }
  CloseCommandSocket();
  DeinitPTZCtrl();
}

// ---- the helper program ----

bool CStarVediaDevice::StartGssHelper() {
  HelperState& h = Helper();
  std::lock_guard<std::mutex> g(h.lock);
  if (!h.process.Start(m_config.helperPath)) return false;
  h.started = true;
  // Ready once it serves its port. One that ends first or never serves it is ended and counts as
  // not started: the play request then fails with the connect status, and the next alive check
  // starts a helper anew.
  const uint32_t start = platform::GetTickCount();
  while (platform::TicksSince(start) < kHelperReadyMs && h.process.IsRunning() && !UdpPortInUse(kGssHelperPort))
    platform::SleepMs(10);
  if (UdpPortInUse(kGssHelperPort)) return true;
  NETDEV_LOGW("starvedia: the helper program %s did not serve UDP port %u within %u ms",
              m_config.helperPath.c_str(), static_cast<unsigned>(kGssHelperPort), kHelperReadyMs);
  h.process.Terminate();
  h.started = false;
  return false;
}

bool CStarVediaDevice::IsGssHelperRunning() {
  HelperState& h = Helper();
  std::lock_guard<std::mutex> g(h.lock);
  return HelperRunningLocked(h);
}

bool CStarVediaDevice::IsGssHelperStarted() {
  HelperState& h = Helper();
  std::lock_guard<std::mutex> g(h.lock);
  return h.started;
}

void CStarVediaDevice::LogHelperPortOwner() {
  // The play request carries the camera's login to whatever serves the port: say who that is.
  const std::vector<platform::PortOwner> owners = platform::UdpPortOwners(kGssHelperPort);
  pid_t ours;
  {
    HelperState& h = Helper();
    std::lock_guard<std::mutex> g(h.lock);
    ours = h.process.Pid();
  }
  bool started = false;
  for (const platform::PortOwner& o : owners) started = started || o.pid == ours;
  NETDEV_LOGI("starvedia: UDP port %u, which gets the login, is served by %s%s", static_cast<unsigned>(kGssHelperPort),
              platform::DescribePortOwners(owners).c_str(), started ? " (the helper this process started)" : "");
}

int CStarVediaDevice::ChannelOffset() {
  HelperState& h = Helper();
  std::lock_guard<std::mutex> g(h.lock);
  return h.channelOffset;
}

// ---- the listener ----

void CStarVediaDevice::StartGssListener() {
  std::lock_guard<std::mutex> g(m_listenerLock);
  StopListenerLocked();
  // The socket that finds the port is the one that listens, so no other socket can take the
  // port in between.
  uint16_t port = 0;
  for (uint32_t p = kFirstListenPort; p <= kLastListenPort && m_listenSocket < 0; p += kListenPortStep) {
    m_listenSocket = platform::UdpBindLoopback(static_cast<uint16_t>(p));
    port = static_cast<uint16_t>(p);
  }
  if (m_listenSocket < 0) {
    port = kFallbackListenPort;
    m_listenSocket = platform::UdpBindLoopback(port);
  }
  m_listenPort = port;
  if (m_listenSocket >= 0) m_listener.Start([this] { ListenerLoop(); });
  int expected = -1;
  m_channelId.compare_exchange_strong(expected, GetCameraID() + ChannelOffset());
}

void CStarVediaDevice::StopGssListener() {
  std::lock_guard<std::mutex> g(m_listenerLock);
  StopListenerLocked();
}

void CStarVediaDevice::StopListenerLocked() {
  m_listener.RequestStop();
  platform::ShutdownSocket(m_listenSocket);
  m_listener.JoinForever();
  platform::CloseFd(m_listenSocket);
}

void CStarVediaDevice::ListenerLoop() {
  CGssMessage message;
  while (!m_listener.StopRequested()) {
    uint16_t fromPort = 0;
    const ssize_t n = platform::UdpReceiveFrom(m_listenSocket, message.Buffer(), CGssMessage::Capacity(), &fromPort);
    if (m_listener.StopRequested() || n < 0) break;
    if (fromPort != kGssHelperPort) {
      NETDEV_LOGD("starvedia: datagram not from the helper's port ignored");
      continue;
    }
    if (message.ParseItems(static_cast<size_t>(n)))
      ReportStatus(HandleGssMessage(message).statusCodes);
    else
      NETDEV_LOGD("starvedia: malformed helper message of %zd bytes ignored", n);
  }
}

// ---- messages ----

GssRequestFields CStarVediaDevice::RequestFields() {
  GssRequestFields f;
  f.channel = static_cast<uint8_t>(m_channelId.load());
  f.listenPort = m_listenPort;
  in_addr address{};
  if (std::strcmp(m_szIPAddr, "127.0.0.1") != 0 && ::inet_pton(AF_INET, m_szIPAddr, &address) == 1) {
    std::array<uint8_t, 4> bytes;
    std::memcpy(bytes.data(), &address.s_addr, 4);
    f.cameraAddress = bytes;
  }
  f.user = m_szUser;
  f.password = m_szPassword;
  return f;
}

GssAnswer CStarVediaDevice::HandleGssMessage(const CGssMessage& message) {
  GssAnswer a;
  {
    std::lock_guard<std::mutex> g(m_stateLock);
    a = ApplyGssMessage(message, m_settings);
    if (a.dataPort) m_dataPort = *a.dataPort;
    // A picture size outside 1..kMaxPictureSide is not taken.
    const VideoFormat now = LoadVideoFormat(m_VideoParams);
    StoreVideoSize(m_VideoParams, a.width && IsPictureSize(*a.width, 1) ? *a.width : now.width,
                   a.height && IsPictureSize(1, *a.height) ? *a.height : now.height);
    if (a.frameRate && *a.frameRate) StoreVideoFrameInterval(m_VideoParams, 10'000'000 / *a.frameRate);
    for (const GssPresetName& p : a.presets)
      std::snprintf(m_presetNames[p.number].data(), m_presetNames[p.number].size(), "%s", p.name.c_str());
    if (a.clearSearchList) ClearSearchedDevInfo();
    for (const GssFoundDevice& d : a.foundDevices) AddSearcheDevInfo(d.model.c_str(), d.address.c_str(), d.port);
  }
  if (a.item25) SetProcAmp(1, *a.item25);
  if (a.closeDataSocket) {
    // Shut down, not closed: the reader owns the descriptor and ends on the failed receive.
    std::lock_guard<std::mutex> g(m_dataLock);
    platform::ShutdownSocket(m_dataSocket);
  }
  return a;
}

void CStarVediaDevice::ReportStatus(const std::vector<int>& codes) {
  // Called with no lock of this driver held: the host may call back into the object.
  if (m_disconnected) return;
  for (int code : codes) SentEvent(code);
}


bool CStarVediaDevice::OpenCommandSocket() {
  if (m_commandSocket < 0) m_commandSocket = platform::UdpConnectLoopback(kGssHelperPort);
  return m_commandSocket >= 0;
}

void CStarVediaDevice::CloseCommandSocket() {
  std::lock_guard<std::mutex> g(m_commandLock);
  platform::CloseFd(m_commandSocket);
}

GssReply CStarVediaDevice::Exchange(uint8_t type, uint32_t timeoutUs, bool wakeOnStop, GssAnswer* answer) {
  std::vector<int> codes;
  GssReply reply;
  {
    std::lock_guard<std::mutex> g(m_commandLock);
    reply = ExchangeLocked(type, timeoutUs, wakeOnStop, answer, &codes);
  }
  ReportStatus(codes);
  return reply;
}

GssReply CStarVediaDevice::ExchangeLocked(uint8_t type, uint32_t timeoutUs, bool wakeOnStop, GssAnswer* answer,
                                          std::vector<int>* codes) {
  auto handle = [&](const CGssMessage& message) {
    GssAnswer a = HandleGssMessage(message);
    codes->insert(codes->end(), a.statusCodes.begin(), a.statusCodes.end());
    return a;
  };
  if (!OpenCommandSocket()) return GssReply::NoAnswer;
  // Late answers to earlier requests still count for their content, not as this answer.
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = platform::UdpReceive(m_commandSocket, m_message.Buffer(), CGssMessage::Capacity(), false);
    if (n < 0) break;
    if (m_message.ParseItems(static_cast<size_t>(n))) handle(m_message);
  }
  if (!BuildGssRequest(m_message, type, RequestFields())) return GssReply::NoAnswer;
  const auto bytes = m_message.Bytes();
  if (!platform::UdpSend(m_commandSocket, bytes.data(), bytes.size())) return GssReply::NoAnswer;
  const uint32_t start = platform::GetTickCount();
  const uint32_t limitMs = (timeoutUs + 999) / 1000;
  for (;;) {
    if (timeoutUs) {
      const uint32_t elapsed = platform::TicksSince(start);
      if (elapsed >= limitMs) return GssReply::NoAnswer;
      if (platform::WaitReadableOrWoken(m_commandSocket, wakeOnStop ? m_stopWake.Fd() : -1, limitMs - elapsed) != 1)
        return GssReply::NoAnswer;
    }
    const ssize_t n = platform::UdpReceive(m_commandSocket, m_message.Buffer(), CGssMessage::Capacity(), false);
    if (n < 0 && (errno != EAGAIN && errno != EWOULDBLOCK)) return GssReply::NoAnswer;
    if (n >= 0 && m_message.ParseItems(static_cast<size_t>(n))) {
      GssAnswer a = handle(m_message);
      const bool refused = a.refusal;
      if (answer) *answer = std::move(a);
      return refused ? GssReply::Refused : GssReply::Accepted;
    }
    if (n >= 0) NETDEV_LOGD("starvedia: malformed helper answer of %zd bytes ignored", n);
    if (!timeoutUs) return GssReply::NoAnswer;
  }
}

// ---- streams ----

HRESULT CStarVediaDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  platform::AutoLock l(m_csDriver);
  if (!IsGssHelperStarted()) StartGssHelper();
  CODEC_TYPE codec = CODEC_MPEG4;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  if (video) {
    StoreVideoCodec(*video, codec);
    StoreVideoSize(*video, width, height);
  }
  if (audio) FillMp2AudioRecord(audio);
  StartGssListener();
  // Waited for, not left in flight (a late answer would be taken for the play request's own),
  // unless a Disconnect ends the wait: the next exchange drops a late answer.
  Exchange(GSS_MSG_SYN_REQ, kSynAnswerWaitUs, true);
  return S_OK;
}

int CStarVediaDevice::CheckDeviceAlive() {
  if (m_firstAliveCheck) {
    m_firstAliveCheck = false;
    return 0;
  }
  CloseCommandSocket();
  if (!IsGssHelperRunning() && !IsTerminate()) {
    StartGssHelper();
    StartGssListener();
  }
  // The helper answering again is what a reconnect would have established.
  if (Exchange(GSS_MSG_SYN_REQ, kAliveWaitUs, true) == GssReply::Accepted) {
    m_bConnected = 1;
    return 0;
  }
  CloseCommandSocket();
  return NETDEV_STATUS_CONNECT_FAILED;
}

uint32_t CStarVediaDevice::NextPlayWaitUs(uint32_t current) {
  return current < kMaxPlayWaitUs ? current + kPlayWaitStepUs : current;
}

int CStarVediaDevice::BeforeVideoStreaming(SOCKET&) {
  platform::AutoLock l(m_csDriver);
  m_gatherer.Reset();
  in_addr camera{};
  if (::inet_pton(AF_INET, m_szIPAddr, &camera) != 1) {
    NETDEV_LOGW("starvedia: camera address is not an IPv4 address");
    return NETDEV_STATUS_CONNECT_FAILED;
  }
  LogHelperPortOwner();
  const GssReply reply = Exchange(GSS_MSG_PLAY_REQ, m_playWaitUs, true);
  if (reply == GssReply::NoAnswer) {
    m_playWaitUs = NextPlayWaitUs(m_playWaitUs);
    CloseCommandSocket();
    return NETDEV_STATUS_CONNECT_FAILED;
  }
  // A refused play, or one that names no data port, brings no stream.
  const uint16_t port = DataPort();
  if (reply == GssReply::Refused || port == 0) return NETDEV_STATUS_CONNECT_FAILED;
  StoreVideoPort(m_VideoParams, static_cast<int32_t>(port));
  const int data = platform::UdpBindLoopback(port, kDataReceiveBuffer);
  if (data < 0) {
    CloseCommandSocket();
    return NETDEV_STATUS_CONNECT_FAILED;
  }
  // The data socket stays the driver's own instead of taking the base's video socket: it is
  // created, read and closed on this thread alone, and a helper message may shut it down.
  {
    std::lock_guard<std::mutex> g(m_dataLock);
    platform::CloseFd(m_dataSocket);
    m_dataSocket = data;
  }
  Exchange(GSS_MSG_RS485_GET_SETTINGS_REQ, kRs485WaitUs, true);
  return 0;
}

int CStarVediaDevice::StreamingVideoData(SOCKET&) {
  platform::AutoLock l(m_csDriver);
  int video;
  {
    std::lock_guard<std::mutex> g(m_dataLock);
    video = m_dataSocket;
  }
  platform::SetNonBlocking(video);
  m_gatherer.SetAudio(IsUseAudio() != 0);
  const platform::SilenceWatch& watch = PictureWatch();
  while (!IsTerminate()) {
    if (watch.Passed()) return NETDEV_STATUS_NO_DATA;
    const int ready = platform::WaitReadableOrWoken(video, m_stopWake.Fd(), watch.Wait(kReaderWaitMs).RemainingMs());
    if (ready < 0) return -1;
    if (ready == 2) break;
    const ssize_t n = platform::UdpReceive(video, m_datagram.data(), m_datagram.size(), false);
    if (n <= 0) return NETDEV_STATUS_NO_DATA;
    m_gatherer.Feed({m_datagram.data(), static_cast<size_t>(n)});
    while (auto unit = m_gatherer.Next()) DeliverUnit(*unit);
  }
  return 0;
}

void CStarVediaDevice::DeliverUnit(TsUnit& unit) {
  if (unit.data.size() == kEmptyUnitLength) return;
  const auto length = static_cast<LONG>(unit.data.size());
  char* data = reinterpret_cast<char*>(unit.data.data());
  int width, height;
  {
    std::lock_guard<std::mutex> g(m_stateLock);
    width = m_VideoParams.vih.bmiHeader.biWidth;
    height = m_VideoParams.vih.bmiHeader.biHeight;
  }
  if (unit.kind == TsUnitKind::Audio) {
    DeliverData(CODEC_AUDIO_MP2, FRAME_AUDIO, length, kFrameRate, width, height, data);
    return;
  }
  const int kind = netdev::GetMpeg4VopType(unit.data);
  // Without an intra or predicted picture there is no frame of a kind the host knows.
  if (kind < 0) return;
  if (kind == FRAME_I && unit.data.size() >= kMinKeyFrameForDecoder) {
    // Set up on the first key frame; a decoder that cannot be had leaves the record's size.
    if (m_pictureSize.Open()) m_pictureSize.Decode(unit.data, &width, &height);
  }
  DeliverData(CODEC_MPEG4, static_cast<ULONG>(kind), length, kFrameRate, width, height, data);
}

void CStarVediaDevice::Disconnect() {
  // The flag first: a wait that the wake-up ends must find the device stopping, not failing.
  m_bTerminate = 1;
  netdev::CutConnects(*this);
  WakeAll(m_stopWake);
  CNetDevice::Disconnect();
  CloseDataSocket();
  StopGssListener();
  platform::AutoLock l(m_csDriver);
  if (IsGssHelperStarted() && m_channelId != -1 && IsGssHelperRunning())
    Exchange(GSS_MSG_STOP_REQ, kStopWaitUs, false);
  m_disconnected = true;
}

HRESULT CStarVediaDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = kDriverStreamMode;
  return S_OK;
}

void CStarVediaDevice::CloseDataSocket() {
  std::lock_guard<std::mutex> g(m_dataLock);
  platform::CloseFd(m_dataSocket);
}

int CStarVediaDevice::DataSocket() {
  std::lock_guard<std::mutex> g(m_dataLock);
  return m_dataSocket;
}

uint16_t CStarVediaDevice::DataPort() {
  std::lock_guard<std::mutex> g(m_stateLock);
  return m_dataPort;
}

GssStreamSettings CStarVediaDevice::StreamSettings() {
  std::lock_guard<std::mutex> g(m_stateLock);
  return m_settings;
}

std::string CStarVediaDevice::PresetName(int number) {
  if (number < 0 || number >= static_cast<int>(m_presetNames.size())) return {};
  std::lock_guard<std::mutex> g(m_stateLock);
  return m_presetNames[number].data();
}

// ---- search and models ----

HRESULT CStarVediaDevice::SearchIPCam(int, int* count) {
  {
    std::lock_guard<std::mutex> g(m_commandLock);
    OpenCommandSocket();
  }
  if (!IsGssHelperStarted()) {
    StartGssHelper();
    StartGssListener();
  }
  platform::SleepMs(kSearchSettleMs);
  Exchange(GSS_MSG_CLOSE_REQ, kSearchAnswerWaitUs, false);
  if (count) {
    std::lock_guard<std::mutex> g(m_stateLock);
    *count = GetSearchedDevCounts();
  }
  StopGssListener();
  return S_OK;
}

HRESULT CStarVediaDevice::GetSupportedIPCamModel(int index, char* text) {
  HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, text);
  if (SUCCEEDED(hr) && std::strstr(text, "AS series")) std::strcpy(text, "AMAX - AS series");
  return hr;
}

// ---- image adjustment ----

HRESULT CStarVediaDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property != 0) return E_PROP_ID_UNSUPPORTED;
  *min = 1;
  *max = 10;
  *step = 1;
  *def = 5;
  return S_OK;
}

HRESULT CStarVediaDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (property != 0) return E_PROP_ID_UNSUPPORTED;
  GssAnswer answer;
  if (Exchange(GSS_MSG_GET_SETTINGS_REQ, kSettingsWaitUs, false, &answer) != GssReply::Accepted || !answer.item25)
    return E_FAIL;
  *value = *answer.item25;
  return S_OK;
}

// The helper program offers no image setting to write.
HRESULT CStarVediaDevice::SetVideoProcAmpImpl(LONG, LONG) { return E_NOTIMPL; }

// ---- PTZ ----

HRESULT CStarVediaDevice::InitPTZCtrl(int cameraId, char*, int, char* user, char* password, _tagPTZINFO* info) {
  std::lock_guard<std::mutex> g(m_ptzLock);
  m_ptzUser = user ? user : "";
  m_ptzPassword = password ? password : "";
  m_channelId = cameraId + ChannelOffset();
  platform::CloseFd(m_ptzSocket);
  m_ptzSocket = platform::UdpConnectLoopback(kGssHelperPort);
  netdev::WritePtzInfo(kPtz, m_ptzText, info);
  return S_OK;
}

void CStarVediaDevice::DeinitPTZCtrl() {
  std::lock_guard<std::mutex> g(m_ptzLock);
  platform::CloseFd(m_ptzSocket);
}

void CStarVediaDevice::SendPtz(const CGssMessage& message) {
  if (m_ptzSocket < 0) m_ptzSocket = platform::UdpConnectLoopback(kGssHelperPort);
  if (m_ptzSocket < 0) return;
  const auto bytes = message.Bytes();
  if (!platform::UdpSend(m_ptzSocket, bytes.data(), bytes.size())) {
    platform::CloseFd(m_ptzSocket);
    m_ptzSocket = platform::UdpConnectLoopback(kGssHelperPort);
  }
}

// A stop sends nothing: each message is one step, so the motion has already ended.
void CStarVediaDevice::PtzMove(bool start, uint8_t move) {
  if (!start) return;
  std::lock_guard<std::mutex> g(m_ptzLock);
  BuildPtzMove(m_ptzMessage, static_cast<uint8_t>(m_channelId.load()), move);
  SendPtz(m_ptzMessage);
}

void CStarVediaDevice::PtzCommand(bool start, uint8_t command, uint8_t value, std::string_view text) {
  if (!start) return;
  std::lock_guard<std::mutex> g(m_ptzLock);
  if (BuildPtzCommand(m_ptzMessage, static_cast<uint8_t>(m_channelId.load()), command, value, text))
    SendPtz(m_ptzMessage);
}

int CStarVediaDevice::PresetIndexOf(int preset) {
  char name[32];
  std::snprintf(name, sizeof name, "RQPreSetPoint%02d", preset);
  std::lock_guard<std::mutex> g(m_stateLock);
  for (size_t i = 0; i < m_presetNames.size(); ++i)
    if (std::strcmp(m_presetNames[i].data(), name) == 0) return static_cast<int>(i);
  return -1;
}

void CStarVediaDevice::GotoPreset(int preset) {
  const int index = PresetIndexOf(preset);
  if (index >= 0) PtzCommand(true, 7, static_cast<uint8_t>(index));
}

void CStarVediaDevice::SetPreset(int preset) {
  if (PresetIndexOf(preset) < 0) return;
  char name[32];
  std::snprintf(name, sizeof name, "RQPreSetPoint%02d", preset);
  PtzCommand(true, 11, static_cast<uint8_t>(preset));
  PtzCommand(true, 12, 0, name);
}

}  // namespace starvedia
