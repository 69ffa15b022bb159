/*
 * Drives a camera whose stream comes from a loaded RTSP client object instead of the base's own
 * streaming threads. Connect goes through the base, and AfterConnect then builds the URL and opens
 * the client; StartRecieve stores the host's callbacks and starts the client, whose relays come
 * back through OnRtspData and OnRtspStatus. The configuration decides which optional interfaces
 * answer, how callbacks are handled and whether digital I/O is served. Disconnects and callbacks
 * run on different threads, so the stop paths must keep their order and avoid taking the lock on
 * the client's own thread.
 */
#include "rtsp_skeleton/rtsp_device.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/audio_format.h"
#include "common/callback_thread_mark.h"
#include "devbase/connect_cut.h"
#include "framework_a/model_names.h"
#include "platform/thread.h"

namespace rtsp_cgi {

namespace {

// The number at text (right behind a marker) as "%d" reads it (blanks and a sign allowed), held
// to the range of an int; false when no digit follows.
bool NumberAt(const char* text, int* out) {
  char* end = nullptr;
  // Past the range strtoll gives its own limit, which is held to the int's below.
  const long long n = std::strtoll(text, &end, 10);
  // With no digits strtoll leaves end at text, which tells a missing number from a real 0.
  if (end == text) return false;
  *out = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
  return true;
}

}  // namespace

// Reads the stream number out of the model text, and keeps current when the text is null or lacks
// the marker. The first occurrence of the marker counts.
int StreamNumberFromModel(const char* model, StreamMarker marker, int current) {
  if (!model) return current;
  int n = 0;
  switch (marker) {
    case StreamMarker::kNone: return current;
    case StreamMarker::kStream: {
      const char* at = std::strstr(model, "Stream");
      if (!at) return current;
      // Here a marker without a number means stream 1, while the other two markers keep current.
      // "X Stream3" gives 3 and "X Stream" gives 1.
      return NumberAt(at + 6, &n) ? n : 1;
    }
    case StreamMarker::kParenStream: {
      const char* at = std::strstr(model, "(Stream");
      if (!at) return current;
      return NumberAt(at + 7, &n) ? n : current;
    }
    case StreamMarker::kStreamDash: {
      const char* at = std::strstr(model, "Stream-");
      if (!at) return current;
      // The dash belongs to the marker, so it is not read as a sign: "Stream-2" gives 2.
      return NumberAt(at + 7, &n) ? n : current;
    }
  }
  return current;
}

// Decides m_bStreaming in OnRtspStatus. Only the listed codes mean that no data comes; an unknown
// code counts as delivering, so 91 gives false and 90 gives true.
bool StreamDeliversAfterStatus(int code) {
  switch (code) {
    case 80: case 82: case 85: case 86:
    case 91: case 92: case 93: case 94: case 95: case 96: return false;
    default: return true;
  }
}

template <class Client>
CRtspDevice<Client>::CRtspDevice(const char* deviceName, const char* defaultUser, const char* defaultPassword,
                                 const RtspSkeletonConfig& config, ULONG streamThreadType)
    : netdev::CDriverDevice(deviceName, defaultUser, defaultPassword, streamThreadType), m_config(config) {
  // These objects stream through their client: without one, StartRecieve and the extended
  // callback answer E_POINTER from the start, not only after a Connect.
  m_bStreamByThreads = 0;
}

template <class Client>
CRtspDevice<Client>::~CRtspDevice() {
  // The client is let go here, while the members its callbacks use still exist.
  m_rtsp.Release();
}

// ---- IDVRCreateIPCam ----

template <class Client>
HRESULT CRtspDevice<Client>::GetIPCamModel(char* ipAddress, int port, char* user, char* password, char* model,
                                           char* extra) {
  // The slot count says how many methods of the interface this driver offers; a configuration with
  // fewer than 11 answers E_NOTIMPL before the camera is asked.
  if (m_config.createIPCamSlots < 11) return E_NOTIMPL;
  return ModelQuery(ipAddress, port, user, password, model, extra);
}

template <class Client>
HRESULT CRtspDevice<Client>::GetIPCamModelFromSearchEx(int index, char* model, char* address, int* port,
                                                       char* extra) {
  if (m_config.createIPCamSlots < 12) return E_NOTIMPL;
  return ModelFromSearchEx(index, model, address, port, extra);
}

template <class Client>
HRESULT CRtspDevice<Client>::SearchIPCam(int, int* count) {
  // The search hands each section and model to the callback, which looks them up in the host's
  // model list; this is how models listed for another driver are kept out of the result.
  return netdev::SearchByUpnp(*this, m_config.upnp, count, [](const char* section, std::string_view model) {
    return IsModelInConfigList(section, model) != 0;
  });
}

template <class Client>
int CRtspDevice<Client>::IsModelInConfigList(const char* section, std::string_view model) {
  return generic::IsModelInConfigList(m_szAppPath, section ? section : "", model);
}

// ---- IQVNetDevSrcCtrl ----

template <class Client>
HRESULT CRtspDevice<Client>::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                     char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  // Must come before the base's Connect, which leads to AfterConnect and the building of the URL.
  // A null model, as the PTZ and digital I/O paths pass, keeps the number already set.
  m_nStreamNo = StreamNumberFromModel(model, m_config.marker, m_nStreamNo);
  const HRESULT hr =
      CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
  // Copied after the base's Connect, and whatever its result, so that digital I/O requests can go
  // to the camera even when the stream did not open.
  if (m_config.dioPorts) m_dio.SetSettings({m_szIPAddr, m_szUser, m_szPassword, m_nHttpPort});
  return hr;
}

// ---- IQVNetDevDioCtrl ----

template <class Client>
HRESULT CRtspDevice<Client>::InitDioCtrl(char* address, int port, char* user, char* password, char* model) {
  if (!m_config.dioPorts) return CNetDevice::InitDioCtrl(address, port, user, password, model);
  if (!address || !*address) return E_FAIL;
  // With a stream already up only the digital I/O settings change, so the ports may then be read
  // from another address than the stream.
  if (m_bConnected) {
    // Connecting again would replace the stream's host context and camera id and wait on its lock.
    m_dio.SetSettings({address, user ? user : "", password ? password : "", port});
    return S_OK;
  }
  // Connect also fills the digital I/O settings, so nothing more is set here; its result does not
  // reach the caller.
  Connect(this, address, 0, port, user, password, 1, static_cast<CODEC_TYPE>(1), nullptr);
  return S_OK;
}

template <class Client>
void CRtspDevice<Client>::SetUpPtzControl(int cameraId, char* address, int port, char* user, char* password,
                                          PtzIdentify identify) {
  // Without a connection a full Connect is made, on stream 1 and with no model text. With one,
  // only the model is checked and the running stream is left alone.
  if (!m_bConnected) {
    Connect(this, address, cameraId, port, user, password, 1, static_cast<CODEC_TYPE>(1), nullptr);
    return;
  }
  // This form passes the address unresolved and asks for no model text back; the other resolves
  // the address first and supplies a buffer for the model.
  if (identify == PtzIdentify::kAsGiven) {
    CheckIPCamModel(address, port, user, password, nullptr);
    return;
  }
  char ip[64] = "";
  // Only a null address falls back to the connected camera's; an empty one is passed on as it is.
  SockResolveHost(address ? address : m_szIPAddr, ip);
  char model[64] = "";
  CheckIPCamModel(ip, port, user, password, model);
}

template <class Client>
HRESULT CRtspDevice<Client>::GetCountsOfDioPorts(int* inputs, int* outputs) {
  // Drivers with ports report a fixed one input and one output; the camera is not asked.
  if (!m_config.dioPorts) return CNetDevice::GetCountsOfDioPorts(inputs, outputs);
  if (!inputs || !outputs) return E_POINTER;
  *inputs = 1;
  *outputs = 1;
  return S_OK;
}

template <class Client>
CgiTarget CRtspDevice<Client>::DioTarget() const {
  // Taken from the poller's settings and not from the connection's fields, because InitDioCtrl can
  // point digital I/O elsewhere without reconnecting. The copy also keeps one request's address
  // and login together.
  const netdev::CDioPoller::Settings s = m_dio.GetSettings();
  return {s.address, s.port, s.user, s.password};
}

template <class Client>
HRESULT CRtspDevice<Client>::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // Objects that stream by threads use the base alone. Otherwise a client must have been loaded,
  // or the call answers E_POINTER with no callback stored.
  if (m_bStreamByThreads) return CNetDevice::StartRecieve(data, status);
  Client* client = m_rtsp.Get();
  if (!client) return E_POINTER;
  // Kept before Start: the relays read them from the first frame on.
  SetHostCallbacks(data, status);
  client->Start(&Relays::template Data<&CRtspDevice::OnRtspData>, &Relays::template Status<&CRtspDevice::OnRtspStatus>);
  if constexpr (kGeneration >= 2) CNetDevice::StartRecieve(data, status);
  // The state thread is started once; a repeated StartRecieve finds it running and leaves it, with
  // the camera id it captured the first time.
  if (m_config.dioStateThread && !m_dio.Running()) {
    // The channel is the stream's at the start; a later Connect on another thread cannot change
    // it under the thread.
    m_dio.Start(static_cast<IQVNetDevDioCtrl*>(this), [id = GetCameraID()](const char* name, int index, int state) {
      generic::WriteLatestSetting(id, name, index, state);
    }, &RetryPace());
  }
  return S_OK;
}

template <class Client>
void CRtspDevice<Client>::Disconnect() {
  // A Connect on another thread waits in the client's Open, which only Stop cuts: the Connect is
  // marked cut first, the client stopped, and then the base's Disconnect waits for that Connect.
  netdev::CutConnects(*this);
  StopStreamClients();
  CNetDevice::Disconnect();
}

template <class Client>
void CRtspDevice<Client>::StopStreamClients() {
  StopClient();
}

template <class Client>
void CRtspDevice<Client>::StopClient() {
  // Nothing to stop when the base's threads stream or no client is loaded. OpenClient also comes
  // here when its Connect was cut.
  if (m_bStreamByThreads || !m_rtsp.HasClient()) return;
  // On the client's own thread (a host disconnecting inside a callback) the lock is not taken: a
  // Disconnect of another thread may hold it while its Stop waits for this very callback.
  if (m_config.stopUnderLock && !m_rtsp.OnClientThread()) {
    std::lock_guard<std::mutex> g(m_csLock);
    m_rtsp.Stop();
  } else {
    m_rtsp.Stop();
  }
}

template <class Client>
HRESULT CRtspDevice<Client>::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 0;
  // A negative mask means that the configuration has none, and the stream thread type stays as it
  // is.
  if (m_config.queryStreamMask >= 0) m_dwStreamThreadType = static_cast<ULONG>(m_config.queryStreamMask);
  return S_OK;
}

template <class Client>
HRESULT CRtspDevice<Client>::LoadRTSPClient(char* libraryPath) {
  if (!libraryPath) return E_POINTER;
  return m_rtsp.Load(libraryPath) ? S_OK : E_FAIL;
}

template <class Client>
HRESULT CRtspDevice<Client>::SetRTSPCommand(char* text) {
  // RtspCommand is reached only when the configuration offers at least 15 slots; SetRTSPTransport
  // needs 16 in the same way.
  if (m_config.srcCtrlSlots < 15) return E_NOTIMPL;
  return RtspCommand(text);
}

template <class Client>
HRESULT CRtspDevice<Client>::SetRTSPTransport(int transport) {
  if (m_config.srcCtrlSlots < 16) return E_NOTIMPL;
  return RtspTransport(transport);
}

// ---- primary operations ----

template <class Client>
int CRtspDevice<Client>::StreamingVideoData(SOCKET&) {
  while (!m_bTerminate) platform::SleepMs(3);
  return 0;
}

template <class Client>
int CRtspDevice<Client>::StreamingAudioData(SOCKET&) {
  while (!m_bTerminate) platform::SleepMs(3);
  return 0;
}

template <class Client>
HRESULT CRtspDevice<Client>::GetStreamProps(_tagVideoParams* video, _tagAudioParams*) {
  // Only the video record is filled; the audio one is left untouched.
  if (!video) return E_POINTER;
  // The client's thread may be storing into the record meanwhile (DeliverData): relaxed stores.
  CODEC_TYPE codec = netdev_detail::LoadRelaxed(video->codec);
  int width = 0, height = 0;
  // Gets the stored codec as its starting value and may replace codec and size; all of them are
  // then written back.
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoCodec(*video, codec);
  StoreVideoSize(*video, width, height);
  return S_OK;
}

template <class Client>
int CRtspDevice<Client>::OpenClient(const char* url, int transport) {
  // Part of the Connect that runs this: a Disconnect meanwhile cuts it.
  netdev::ConnectInFlight inFlight(*this);
  // A Disconnect may have come before the client is touched; the negative result makes
  // AfterConnect treat the open as failed.
  if (inFlight.Cut()) return -NETDEV_STATUS_RTSP_ERROR;
  // Not checked for null: the caller must have made sure that a client is loaded, as AfterConnect
  // does with HasClient.
  Client* client = m_rtsp.Get();
  // Audio is chosen before Open. With audioAlwaysSetUp it is requested even when the host does not
  // use audio.
  if (m_config.setupAudio) client->SetupAudio(m_config.audioAlwaysSetUp ? TRUE : (m_bUseAudio ? TRUE : FALSE));
  const int result = client->Open(this, m_nCameraID, m_nHttpPort, url, m_szUser, m_szPassword, transport);
  // Cut while it opened (the Disconnect's Stop may have come before the Open): nothing stays open.
  if (inFlight.Cut()) {
    StopClient();
    return -NETDEV_STATUS_RTSP_ERROR;
  }
  return result;
}

template <class Client>
HRESULT CRtspDevice<Client>::AfterConnect() {
  // Generation 2 and later clear the thread type before anything can fail, so it is 0 even when no
  // client is loaded.
  if constexpr (kGeneration >= 2) m_dwStreamThreadType = 0;
  // Without a client, generation 1 still succeeds and leaves m_bStreamByThreads as it was, while
  // later generations fail.
  if (!m_rtsp.HasClient()) return kGeneration >= 2 ? E_FAIL : S_OK;
  m_bStreamByThreads = 0;
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  const int result = OpenClient(url, m_config.openTransport);
  if constexpr (kGeneration >= 2) {
    if (m_config.formatSetup != FormatSetup::kNone) ReadClientFormats();
  }
  // Only forwarding drivers set m_bStreaming here; a result of 0 or more counts as open. Later
  // data and status callbacks update it.
  if (m_config.callbacks == ClientCallbacks::kForwarding) m_bStreaming = result >= 0 ? 1 : 0;
  // Unless the configuration asks for the client's own result, a failed open still answers S_OK.
  if (m_config.afterConnectAnswersOpen) return result;
  return S_OK;
}

template <class Client>
void CRtspDevice<Client>::ReadClientVideoFormat() {
  if constexpr (kGeneration >= 2) netdev::ReadClientVideoFormat(m_rtsp.Get(), GetVideoParams(), &m_rtsp.ExtraData());
}

template <class Client>
void CRtspDevice<Client>::ShowAudioWarning() {
  char text[netdev::CMsgWindow::kTextCapacity];
  // Camera ids count from 0 and the text counts from 1, so id 0 is shown as channel 1. snprintf
  // cuts the text to the window's capacity.
  std::snprintf(text, sizeof text,
                "The audio setting used in channel %d is not supported , please change it to another.",
                m_nCameraID + 1);
  m_pWarningWindow = std::make_unique<netdev::CMsgWindow>(text);
}

template <class Client>
HRESULT CRtspDevice<Client>::ReadStreamPropsReporting91(const std::function<int()>& read) {
  int refused;
  if (m_rtsp.OnClientThread()) {
    // A host connecting again from inside a callback of the client: a Disconnect of another
    // thread may hold the lock while its Stop waits for this very callback.
    refused = read();
  } else {
    std::lock_guard<std::mutex> g(m_csLock);
    refused = read();
  }
  // One event goes out for each refusal that read counted, after the lock is released: a handler
  // that needs m_csLock would otherwise block for good, as std::mutex cannot be taken twice by one
  // thread.
  for (; refused > 0; --refused) SentEvent(91);
  return S_OK;
}

template <class Client>
void CRtspDevice<Client>::KeepClientExtraData() {
  m_rtsp.KeepExtraData(GetVideoParams());
}

template <class Client>
void CRtspDevice<Client>::ReadClientFormats() {
  if constexpr (kGeneration >= 2) {
    ReadClientVideoFormat();
    _tagAudioParams* ap = GetAudioParams();
    netdev::ClientAudioFormat client;  // 1, 8, 8000 passed in
    m_rtsp.Get()->GetAudioFormat(ap, &client.channelValue, &client.bits, &client.rate);
    const bool described = netdev::DescribeClientAudio(ap, client, netdev::kDriverWaveRules);
    // The user is warned only when the client's format could not be described, the host uses audio
    // and the record names a codec; a stream without audio stays silent.
    if (!described && m_bUseAudio && LoadAudioCodec(*ap) != 0) ShowAudioWarning();
  }
}

template <class Client>
HRESULT CRtspDevice<Client>::CachedImageValue(int index, LONG* value, int maxAgeS,
                                              const std::function<std::optional<std::string>()>& query,
                                              std::span<const ImageKey> keys, bool strict) {
  // Index and pointer are checked before the lock, so a bad call never waits for another caller's
  // query.
  if (index < 0 || index > 3) return E_INVALIDARG;
  if (!value) return E_POINTER;
  // Held across the query as well: callers arriving together wait, and then read the fresh values
  // instead of each asking the camera.
  std::lock_guard<std::mutex> g(m_imageLock);
  HRESULT hr = S_OK;
  const auto now = std::chrono::steady_clock::now();
  // Asks on the first call or once the reading is older than maxAgeS. With maxAgeS 5, a reading 3
  // seconds old is answered from m_ProcAmp.
  if (!m_tImageQuery || now - *m_tImageQuery > std::chrono::seconds(maxAgeS)) {
    const std::optional<std::string> reply = query();
    // The query time is not touched on failure, so the next call asks again.
    if (!reply) return E_FAIL;
    // Missing keys turn the result into E_FAIL only for strict callers.
    if (!ReadImageKeys(*reply, keys, m_ProcAmp) && strict) hr = E_FAIL;
    m_tImageQuery = std::chrono::steady_clock::now();
  }
  *value = m_ProcAmp[index];
  return hr;
}

template <class Client>
CgiAnswer CRtspDevice<Client>::AdvRequest(const std::string& request, size_t replySize, int waitMs) {
  // AdvHttpOperation takes a writable, NUL-terminated text, so the request is copied.
  std::vector<char> text(request.begin(), request.end());
  text.push_back('\0');
  std::vector<char> reply(replySize < 2 ? 2 : replySize, '\0');
  char* buffer = reply.data();
  unsigned received = 0, status = 0;
  const int ok = AdvHttpOperation(1, text.data(), static_cast<unsigned>(reply.size()), &received, &status, &buffer, waitMs);
  CgiAnswer a;
  // Received bytes prove that the request went out even when the operation reports failure.
  a.sent = ok != 0 || received > 0;
  a.status = static_cast<int>(status);
  // strnlen ends the reply at its first NUL and stays inside the buffer when there is none.
  a.reply.assign(reply.data(), strnlen(reply.data(), reply.size()));
  return a;
}

template <class Client>
void CRtspDevice<Client>::KeepImageReading(std::string_view reply, std::span<const ImageKey> keys) {
  // Shares the lock, values and time with CachedImageValue, so a reply obtained elsewhere spares
  // that method its next query until the reading is too old.
  std::lock_guard<std::mutex> g(m_imageLock);
  ReadImageKeys(reply, keys, m_ProcAmp);
  m_tImageQuery = std::chrono::steady_clock::now();
}

// ---- what the relays pass on ----

template <class Client>
void CRtspDevice<Client>::OnRtspData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                                     char* data) {
  // In this mode DeliverData takes the frame and m_bStreaming is not set here.
  if (m_config.callbacks == ClientCallbacks::kDeliverData) {
    DeliverData(codec, kind, length, fps, width, height, data);
    return;
  }
  HostData(codec, kind, length, fps, width, height, data);
  // Arriving data marks the stream as running again after a status code had cleared the flag.
  if (m_config.callbacks == ClientCallbacks::kForwarding) m_bStreaming = 1;
}

template <class Client>
void CRtspDevice<Client>::OnRtspExtData(CODEC_TYPE codec, ULONG kind, ULONG low, ULONG high, LONG length, int fps,
                                        int width, int height, char* data) {
  HostExtData(codec, kind, low, high, length, fps, width, height, data);
  if (m_config.callbacks == ClientCallbacks::kForwarding) m_bStreaming = 1;
}

template <class Client>
void CRtspDevice<Client>::OnRtspStatus(int code) {
  HostStatus(code);
  // The host hears of the status first, then the flag follows the code.
  if (m_config.callbacks == ClientCallbacks::kForwarding) m_bStreaming = StreamDeliversAfterStatus(code) ? 1 : 0;
}

// ---- object lifetime ----

template <class Client>
void CRtspDevice<Client>::StopObjectThreads() {
  // The poller's thread calls back into this object, so it is stopped before the base's threads
  // and the client.
  m_dio.Stop();
  CNetDevice::StopObjectThreads();
  // No callback runs once this returns, before any member of the driver goes.
  m_rtsp.Stop();
}

template <class Client>
void CRtspDevice<Client>::RequestObjectStop() {
  m_rtsp.Mute();
  CNetDevice::RequestObjectStop();
}

template <class Client>
bool CRtspDevice<Client>::OnObjectThread() const {
  // The client's thread counts as one of the object's own, since host callbacks run on it.
  return m_rtsp.OnClientThread() || CNetDevice::OnObjectThread();
}

// The member bodies are in this source file, so a client type other than these two would need its
// own line here to link.
template class CRtspDevice<IRTSPClient>;
template class CRtspDevice<IRTSPClientEx>;

// ---- the Ex form ----

HRESULT CRtspDeviceEx::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // Only the Ex form offers this interface; other ids go on to the common class.
  if (iid == IID_IQVNetDevExtDataCallback)
    return CUnknown::GetInterface(static_cast<IQVNetDevExtDataCallback*>(this), out);
  return CRtspDevice<IRTSPClientEx>::NonDelegatingQueryInterface(iid, out);
}

HRESULT CRtspDeviceEx::SetExtDataCallback(PFN_EXT_DATA_CALLBACK callback) {
  if (m_bStreamByThreads) return S_OK;
  IRTSPClientEx* client = m_rtsp.Get();
  if (!client) return E_POINTER;
  SetHostExtDataCallback(callback);
  // The host's callback is stored before the relay is set, since the relay passes data on to it. A
  // null callback takes the relay off the client.
  client->SetExtDataCallback(callback ? &Relays::template ExtData<&CRtspDeviceEx::OnRtspExtData> : nullptr);
  return S_OK;
}

}  // namespace rtsp_cgi
