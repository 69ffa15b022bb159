#include "keekoon_device.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/audio_format.h"
#include "common/callback_relay.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "devbase/connect_cut.h"
#include "keekoon_copy.h"
#include "platform/log.h"

namespace {

constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(6), .pan = {1, 10, 5}, .tilt = {1, 10, 5}, .presets = 32};

const char kModuleAnchor = 0;

constexpr int32_t kConnectTimeoutMs = 7000;
constexpr int32_t kLinkLost = 10;
constexpr int32_t kConnected = 2;
constexpr int32_t kSessionRunning = 2;
constexpr uint32_t kSupervisionWaitMs = 3000;
constexpr int kPageReplyBytes = 4096;
constexpr int kPageWaitMs = 3000;
constexpr HRESULT kConnectFailed = 82;
constexpr uint32_t kPtzDropWithinMs = 100;
constexpr unsigned kPtzKeepAlivePolls = 201;

// The library's command of each PTZ message.
struct PtzCommand {
  unsigned message;
  int32_t command;
};
constexpr PtzCommand kPtzCommands[] = {
    {CKeekoonDevice::kZoomIn, 25}, {CKeekoonDevice::kZoomOut, 27}, {CKeekoonDevice::kPanLeft, 5},
    {CKeekoonDevice::kPanRight, 7}, {CKeekoonDevice::kTiltUp, 1},   {CKeekoonDevice::kTiltDown, 3},
};

// G.711 (format tag 6) at 8 kHz, one channel, as the camera announces it; its packets arrive as G.726.
constexpr WAVEFORMATEX kAnnouncedAudio{.wFormatTag = 6, .nChannels = 1, .nSamplesPerSec = 8000,
                                       .nAvgBytesPerSec = 8000, .nBlockAlign = 1, .wBitsPerSample = 8,
                                       .cbSize = 18};

// A text copied into a field of the library's object: false (the field untouched) when it does
// not fit with its terminator.
bool CopyField(char* field, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  if (n >= size) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

std::string RecordText(const char* field, size_t size) { return std::string(field, ::strnlen(field, size)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Counted library calls

bool CKeekoonDevice::CCalls::Enter() {
  ++m_inFlight;
  if (!m_cutting) return true;
  --m_inFlight;
  return false;
}

void CKeekoonDevice::CCalls::Cut(_DVSCONN* connection) {
  // A call that reached the camera before the first Disconnect fails on it; one that was about to
  // open its socket meets the next.
  while (connection && m_inFlight.load() > 0) {
    connection->Disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

template <class F>
int32_t CKeekoonDevice::Counted(CCalls& calls, F&& call) {
  if (!calls.Enter()) return -1;
  const int32_t result = call();
  calls.Leave();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Construction and the library

CKeekoonDevice::CKeekoonDevice() : CKeekoonDevice(netdev::LoadDefaultLogin()) {}

CKeekoonDevice::CKeekoonDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("Intutek", login.user.c_str(), login.password.c_str(), 1),
      m_libPath(platform::DirName(platform::ModulePathOf(&kModuleAnchor)) + "tstch6.so"),
      m_copy(keekoon::ChooseCopyRoutine()),
      m_ptz([this](unsigned message, int stop, std::string* out, int, int*) { return BuildPtz(message, stop, out); }) {
  generic::CgiPtzWorker::QueueRules rules;
  rules.dropWithinMs = kPtzDropWithinMs;
  m_ptz.SetQueueRules(rules);
  m_ptz.SetTiming(50, 350);
  m_ptz.SetSender([this](const std::string& command, int) { return SendPtz(command); });
  m_ptz.SetKeepAlive([this] { PtzKeepAlive(); }, kPtzKeepAlivePolls);
}

CKeekoonDevice::~CKeekoonDevice() {
  // Every thread has ended (the lifetime wrapper stopped them); the library goes last.
  m_stopped.clear();
  m_session.reset();
  delete m_conn.exchange(nullptr);
  delete m_ptzConn.exchange(nullptr);
}

bool CKeekoonDevice::LoadLibrary() {
  std::lock_guard<std::mutex> g(m_libLock);
  if (m_newConn && m_enum) return true;
  if (!m_lib.IsOpen() && !m_lib.Open(m_libPath)) {
    NETDEV_LOGW("keekoon: the streaming library %s did not load: %s", m_libPath.c_str(), m_lib.Error().c_str());
    return false;
  }
  m_newConn = m_lib.Function<PFN_NewDVSConn>("NewDVSConn");
  m_enum = m_lib.Function<PFN_EnumDevices>("EnumDevices");
  return m_newConn && m_enum;
}

_DVSCONN* CKeekoonDevice::NewConnection() {
  PFN_NewDVSConn make;
  {
    std::lock_guard<std::mutex> g(m_libLock);
    make = m_newConn;
  }
  return make ? make(nullptr, nullptr) : nullptr;
}

bool CKeekoonDevice::FillConnection(_DVSCONN* c, const char* address, int port, const char* user,
                                    const char* password) {
  address = address ? address : "";
  user = user ? user : "";
  password = password ? password : "";
  // Texts longer than the library's fields are refused whole, neither cut nor overrunning.
  if (std::strlen(address) >= sizeof c->address || std::strlen(user) >= sizeof c->userName ||
      std::strlen(password) >= sizeof c->password)
    return false;
  char resolved[64] = "";
  SockResolveHost(address, resolved);
  return CopyField(c->address, sizeof c->address, resolved[0] ? resolved : address) &&
         CopyField(c->userName, sizeof c->userName, user) && CopyField(c->password, sizeof c->password, password) &&
         ((c->port = port), (c->connectTimeoutMs = kConnectTimeoutMs), true);
}

// ---------------------------------------------------------------------------------------------
// Identification and search

HRESULT CKeekoonDevice::SearchIPCam(int, int* count) {
  if (!count) return E_POINTER;
  ClearSearchedDevInfo();
  *count = 0;
  if (!LoadLibrary()) return S_OK;
  TstDeviceRecord* list = nullptr;
  int32_t found = 0;
  if (m_enum(&list, &found, 0) && list && found > 0) {
    for (int32_t i = 0; i < found; ++i) {
      const TstDeviceRecord& r = list[i];
      AddSearcheDevInfo(RecordText(r.name, sizeof r.name).c_str(), RecordText(r.address, sizeof r.address).c_str(),
                        r.port);
    }
    *count = found;
  }
  std::free(list);
  return S_OK;
}

HRESULT CKeekoonDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  CSockHelper http(ExchangeSockets());
  std::string host = address ? address : "";
  char request[] = "GET / HTTP/1.1";
  if (!http.Connect(host.data(), port, user ? user : "", password ? password : "") ||
      !http.SendHttpRequest(request, 1))
    return E_FAIL;
  std::vector<char> buffer(kPageReplyBytes);
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, buffer.data(), static_cast<unsigned>(buffer.size()), kPageWaitMs);
  const std::string_view reply(buffer.data(), std::min<size_t>(received, buffer.size() - 1));
  switch (keekoon::ClassifyPage(status, reply)) {
    case 0:
      if (model) std::snprintf(model, 64, "%s", keekoon::kModelText);
      return S_OK;
    case 1:
      return 1;
    default:
      return E_FAIL;
  }
}

// ---------------------------------------------------------------------------------------------
// Connection and session

HRESULT CKeekoonDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  // A Disconnect from another thread cuts the whole of it, the base's part included.
  netdev::ConnectInFlight inFlight(*this);
  // Its login takes the main lock, which the video thread holds while it streams.
  const StreamThreadsEnded ended = EndStreamThreadsForConnect(inFlight);
  bool connected = false;
  {
    platform::AutoLock main(m_csMain);
    _DVSCONN* c = m_conn;
    if (!c) {
      if (!LoadLibrary()) return E_FAIL;
      c = NewConnection();
      if (!c) return E_OUTOFMEMORY;
      m_conn = c;
    }
    m_streamKind = model && std::strstr(model, "Secondary") ? 2 : 1;
    if (c->state == kConnected) c->Disconnect();
    // The base's rule for the login: the factory one when the host gives no user.
    const bool defaults = !user || !user[0];
    const char* loginUser = defaults ? m_szDefaultUser : user;
    const char* loginPassword = defaults ? m_szDefaultPassword : password;
    if (FillConnection(c, address, port, loginUser, loginPassword))
      connected = Counted(m_connCalls, [c] { return c->Connect(0); }) == 0;
    else
      NETDEV_LOGW("keekoon: a login or address longer than the library takes; not connecting");
  }
  const HRESULT base =
      CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
  RestartStreamThreads(ended, inFlight);
  // A host tests the answer with SUCCEEDED(): a refused login is a failure code, not the status 82,
  // and a login that worked still fails when the base's part did (a Connect cut by Disconnect or
  // by its deadline).
  if (!connected) return E_FAIL;
  return base;
}

HRESULT CKeekoonDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // The callbacks first: the session delivers from its first unit on.
  SetHostCallbacks(data, status);
  StartSession();
  CNetDevice::StartRecieve(data, status);
  return S_OK;
}

void CKeekoonDevice::StartSession() {
  _DVSCONN* c = m_conn;
  if (!c || c->state != kConnected || m_bTerminate) return;
  ReapStopped(false);
  EndSession();  // a second start replaces the first session
  auto session = std::unique_ptr<CKeekoonSession>(new (std::nothrow) CKeekoonSession(c, c->port, m_copy));
  if (!session || !session->Made()) return;
  session->SetTransportType(1);
  session->SetStreamType(m_streamKind == 2 ? 4 : 3, 0);
  session->SetDevice(this);
  m_sessionPictures.Restart();
  session->StartSession();
  if (m_bUseAudio) session->StartAudioReceiving();
  if (m_beforeKeptForTesting) m_beforeKeptForTesting();
  std::unique_ptr<CKeekoonSession> ended;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    if (m_bTerminate) {
      // A Disconnect came meanwhile: this session is not kept.
      ended = std::move(session);
    } else {
      // Another start may have kept a session meanwhile (a host's StartRecieve beside the video
      // thread's reconnect): the newer one replaces it.
      ended = std::move(m_session);
      m_session = std::move(session);
    }
  }
  // Stopped outside the lock: its thread may be inside a callback whose host calls Disconnect,
  // which takes the lock.
  if (ended) EndSession(std::move(ended));
}

void CKeekoonDevice::EndSession() {
  std::unique_ptr<CKeekoonSession> s;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    s = std::move(m_session);
  }
  if (s) EndSession(std::move(s));
}

void CKeekoonDevice::EndSession(std::unique_ptr<CKeekoonSession> s) {
  s->Detach();
  auto park = [&] {
    std::lock_guard<std::mutex> g(m_sessionLock);
    m_stopped.push_back(std::move(s));
  };
  // Inside its own callback the stop only asks; the session waits until its thread has ended.
  if (s->OnItsThread()) {
    s->StopSession();
    park();
    return;
  }
  const bool videoThread = CDriverDevice::OnObjectThread() && !m_callbackRelay.OnCallbackThread();
  if (videoThread) {
    // A Disconnect made inside this session's callback must not wait for the video thread while
    // the video thread waits for that callback: either that Disconnect sees whom the video
    // thread joins, or the video thread sees the stop and leaves the session to it.
    m_videoJoins = s->LibraryThread();
    if (m_bTerminate) {
      m_videoJoins = std::thread::id();
      park();
      return;
    }
  }
  if (s->GetSessionState() == kSessionRunning) s->StopSession();
  if (m_bUseAudio) s->StopAudioReceiving();
  s.reset();
  if (videoThread) m_videoJoins = std::thread::id();
}

void CKeekoonDevice::ReapStopped(bool all) {
  std::vector<std::unique_ptr<CKeekoonSession>> done;
  {
    std::lock_guard<std::mutex> g(m_sessionLock);
    for (auto it = m_stopped.begin(); it != m_stopped.end();) {
      CKeekoonSession* s = it->get();
      // Never on a session's own thread; without `all` only those whose thread has ended.
      if (!s->OnItsThread() && (all || s->GetSessionState() != kSessionRunning)) {
        done.push_back(std::move(*it));
        it = m_stopped.erase(it);
      } else {
        ++it;
      }
    }
  }
  done.clear();  // each joins its thread, outside the lock
}

void CKeekoonDevice::Disconnect() {
  StopStreamRequests();
  _DVSCONN* c = m_conn;
  m_connCalls.Cut(c);
  const std::thread::id self = std::this_thread::get_id();
  const bool videoJoinsUs = m_videoJoins.load() == self;
  if (!videoJoinsUs) CNetDevice::Disconnect();
  EndSession();
  if (!videoJoinsUs) ReapStopped(true);
  if (c && c->state == kConnected) c->Disconnect();
  // Inside a callback the video thread may still run: it keeps meeting the cut until it is joined.
  if (!videoJoinsUs && !m_callbackRelay.OnCallbackThread()) m_connCalls.EndCut();
}

int CKeekoonDevice::CheckDeviceAlive() {
  _DVSCONN* c = m_conn;
  if (!c) return kConnectFailed;
  if (c->state == kConnected) return 0;
  if (Counted(m_connCalls, [c] { return c->Connect(0); }) != 0) return kConnectFailed;
  StartSession();
  return 0;
}

int CKeekoonDevice::StreamingVideoData(SOCKET&) {
  _DVSCONN* c = m_conn;
  if (!c) return kConnectFailed;
  _tagACHNINFO info{};
  const int32_t result = Counted(m_connCalls, [c, &info] { return c->CTPGetAChnInfo(0, &info); });
  if (m_bTerminate) return 0;
  if (c->state != kConnected || result == kLinkLost) {
    // The next round's CheckDeviceAlive logs in again and makes a new session.
    EndSession();
    c->Disconnect();
    return 0;
  }
  if (m_sessionPictures.Passed()) {
    EndSession();
    c->Disconnect();
    return NETDEV_STATUS_NO_DATA;
  }
  m_wake.Wait(kSupervisionWaitMs);
  return 0;
}

HRESULT CKeekoonDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  netdev::SetAudioFormat(audio, CODEC_AUDIO_G711U, kAnnouncedAudio);
  if (_DVSCONN* c = m_conn) {
    _tagDeviceInfo info{};
    if (Counted(m_connCalls, [c, &info] { return c->CTPGetDeviceInfo(&info); }) == 0)
      video->reserved0 = info.streamValue;
  }
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoSize(*video, width, height);
  auto& bmi = video->vih.bmiHeader;
  bmi.biSize = 40;
  bmi.biPlanes = 1;
  StoreVideoBitmap(*video, MakeFourCC('H', '2', '6', '4'), BitmapImageSize(width, height));
  bmi.biXPelsPerMeter = 0;
  bmi.biYPelsPerMeter = 0;
  bmi.biClrUsed = 0;
  bmi.biClrImportant = 0;
  StoreVideoCodec(*video, keekoon::ShapeOf(width, height).codec);
  return S_OK;
}

void CKeekoonDevice::DeliverFromSession(CODEC_TYPE codec, ULONG kind, std::span<const uint8_t> data, int width,
                                        int height) {
  m_callbackRelay.Pass([&] {
    if (m_bTerminate) return;
    if (kind != FRAME_AUDIO) m_sessionPictures.Restart();
    DeliverData(codec, kind, static_cast<LONG>(data.size()), 30, width, height,
                reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())));
  });
}

// ---------------------------------------------------------------------------------------------
// PTZ

HRESULT CKeekoonDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  // A second set-up replaces the first one's threads and connection.
  DeinitPTZCtrl();
  m_ptzAddress = address ? address : "";
  m_ptzUser = user ? user : "";
  m_ptzPassword = password ? password : "";
  m_ptzPort = port;
  if (LoadLibrary()) {
    _DVSCONN* p = NewConnection();
    if (p && !FillConnection(p, m_ptzAddress.c_str(), port, m_ptzUser.c_str(), m_ptzPassword.c_str())) {
      NETDEV_LOGW("keekoon: a PTZ login or address longer than the library takes; no PTZ connection");
      delete p;
      p = nullptr;
    }
    {
      std::lock_guard<std::mutex> g(m_ptzObjectLock);
      m_ptzConn = p;
    }
    if (p) m_ptzConnected = PtzConnect() ? 1 : 0;
  }
  netdev::WritePtzInfo(kPtz, m_ptzInfoText, info);
  m_ptz.Start(generic::CgiPtzWorker::Target{});
  return S_OK;
}

void CKeekoonDevice::DeinitPTZCtrl() {
  m_ptz.RequestStop();
  _DVSCONN* p;
  {
    std::lock_guard<std::mutex> g(m_ptzObjectLock);
    p = m_ptzConn.exchange(nullptr);
  }
  m_ptzCalls.BeginCut();
  m_ptzCalls.Cut(p);
  // Both threads are joined before their connection goes.
  m_ptz.Stop();
  m_ptzCalls.EndCut();
  delete p;
  m_ptzConnected = 0;
}

bool CKeekoonDevice::PtzConnect() {
  std::unique_lock<std::mutex> g(m_ptzObjectLock);
  _DVSCONN* p = m_ptzConn;
  if (!p || !m_ptzCalls.Enter()) return false;
  g.unlock();
  if (p->state == kConnected) p->Disconnect();
  const bool connected = p->Connect(0) == 0;
  m_ptzCalls.Leave();
  return connected;
}

int CKeekoonDevice::BuildPtz(unsigned message, int stop, std::string* out) {
  if (stop) {
    *out = "0";
    return 1;
  }
  for (const PtzCommand& c : kPtzCommands)
    if (c.message == message) {
      *out = std::to_string(c.command);
      return 1;
    }
  return 0;
}

int CKeekoonDevice::SendPtz(const std::string& text) {
  const int32_t command = std::atoi(text.c_str());
  std::lock_guard<std::mutex> g(m_ptzLock);
  // A failed command is followed by a new login before the next one.
  if (!m_ptzConnected && PtzConnect()) m_ptzConnected = 1;
  std::unique_lock<std::mutex> object(m_ptzObjectLock);
  _DVSCONN* p = m_ptzConn;
  if (!p || !m_ptzCalls.Enter()) return 0;
  object.unlock();
  const int32_t result = p->CTPPTZCommand(0, command, command ? 1 : 0, 0);
  m_ptzCalls.Leave();
  if (result != 0) m_ptzConnected = 0;
  return result == 0 ? 200 : 500;
}

void CKeekoonDevice::PtzKeepAlive() {
  std::unique_lock<std::mutex> object(m_ptzObjectLock);
  _DVSCONN* p = m_ptzConn;
  if (!p || !m_ptzCalls.Enter()) return;
  object.unlock();
  _tagACHNINFO info{};
  p->CTPGetAChnInfo(0, &info);
  m_ptzCalls.Leave();
}

void CKeekoonDevice::PresetCommand(int32_t command, int32_t value1, int32_t value2) {
  std::unique_lock<std::mutex> object(m_ptzObjectLock);
  _DVSCONN* p = m_ptzConn;
  if (!p || !m_ptzCalls.Enter()) return;
  object.unlock();
  p->CTPPTZCommand(0, command, value1, value2);
  m_ptzCalls.Leave();
}

// ---------------------------------------------------------------------------------------------
// Lifetime

void CKeekoonDevice::StopStreamRequests() {
  CDriverDevice::RequestObjectStop();
  m_wake.Set();
  m_connCalls.BeginCut();
  if (_DVSCONN* c = m_conn) c->Disconnect();
}

void CKeekoonDevice::RequestObjectStop() {
  m_callbackRelay.Mute();
  StopStreamRequests();
  m_ptz.RequestStop();
  std::lock_guard<std::mutex> g(m_ptzObjectLock);
  m_ptzCalls.BeginCut();
  if (_DVSCONN* p = m_ptzConn) p->Disconnect();
}

void CKeekoonDevice::StopObjectThreads() {
  m_connCalls.BeginCut();
  m_connCalls.Cut(m_conn);
  DeinitPTZCtrl();
  m_ptzCalls.BeginCut();
  CDriverDevice::StopObjectThreads();
  EndSession();
  ReapStopped(true);
}

bool CKeekoonDevice::OnObjectThread() const {
  return m_callbackRelay.OnCallbackThread() || CDriverDevice::OnObjectThread();
}
