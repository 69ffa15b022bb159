/*
 * Talks to the camera in two ways: short HTTP commands, each a numeric code with optional XML
 * elements, and a long video reply on the base's video socket. GetStreamProps keeps the camera's
 * stream table, AfterConnect uses it to open a session and prepares the video request,
 * BeforeVideoStreaming sends that request and ReadFrames cuts the reply into frames. PTZ moves go
 * through a worker that calls back into BuildPtz for their text. The session id, the video request
 * and the relay login are shared between calls under m_csRequest.
 */
#include "everfocus_device.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/audio_format.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "common/upnp_search.h"
#include "platform/log.h"
#include "stream_readers/everfocus_frame.h"
#include "stream_readers/reply_head.h"
#include "stream_readers/stream_input.h"

namespace {

// The motions, iris and focus; the speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS}),
                                 .pan = {.min = 1, .max = 23},
                                 .tilt = {.min = 1, .max = 23},
                                 .presets = 192};

using stream_readers::CStreamInput;

// Serves both as the longest single wait on the stream and as the picture silence limit set in the
// constructor.
constexpr uint32_t kStreamWaitMs = 7000;
constexpr int kReplyWaitMs = 3000;
constexpr int kImageSetWaitMs = 1000;
constexpr int kPtzWaitMs = 1000;
// Ending the session is a courtesy to the camera: a silent one must not hold Disconnect (the whole
// exchange ends by the base's farewell deadline too).
constexpr int kSessionEndWaitMs = 150;
// In units of 100 ns, so about 30 frames per second; used until the camera names a rate.
constexpr REFERENCE_TIME kDefaultInterval = 333333;

constexpr netdev::UpnpSearchRule kUpnpRule{"EverFocus", false, netdev::UpnpModelField::kModelName, "EverFocus"};

// IMA ADPCM, mono, 8 kHz, 505 samples in each 256-byte block.
constexpr WAVEFORMATEX kImaAdpcm{.wFormatTag = 17, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 4055,
                                 .nBlockAlign = 256, .wBitsPerSample = 4, .cbSize = 2};

// Taken from the steady clock, so a change of the system time cannot disturb the age of the image
// values. The added 1 cancels out when two results are subtracted.
int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count() + 1;
}

// Searches the whole reply for the number with a space on both sides, as in "HTTP/1.1 200 OK"; an
// empty reply gives false.
bool Has200(const std::string& reply) { return reply.find(" 200 ") != std::string::npos; }

}  // namespace

CEverFocusDevice::CEverFocusDevice() : CEverFocusDevice(netdev::LoadDefaultLogin()) {}

// The worker's callback captures this object, so the worker must be stopped before the object
// goes; StopObjectThreads does that.
CEverFocusDevice::CEverFocusDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("EverFocus", login.user.c_str(), login.password.c_str(), 1),
      m_ptz([this](unsigned action, int stop, std::string* out, int parameter, int*) {
        return BuildPtz(action, stop, out, parameter);
      }) {
  generic::CgiPtzWorker::QueueRules rules;
  rules.moveQueueLimit = 1;  // a move or preset is posted only into an empty queue
  rules.stopTravelsWithNext = true;
  m_ptz.SetQueueRules(rules);
  m_ptz.SetTiming(50, 350);
  // Frames that bring no picture (a size too big to take, another stream's) keep the connection
  // busy: the stream is lost as soon as one that brings nothing.
  SetPictureSilenceLimit(kStreamWaitMs);
}

CEverFocusDevice::Login CEverFocusDevice::DeviceLogin() { return {m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword}; }

// Returns a copy, so the caller can talk to the camera without holding the lock.
std::string CEverFocusDevice::SessionIdText() {
  platform::AutoLock lock(m_csRequest);
  return m_sessionId;
}

// Returns the HTTP status, which callers compare with 200. The reply may be null where the status
// is all the caller needs.
int CEverFocusDevice::Command(const Login& to, const std::string& request, size_t replySize, int waitMs,
                              std::string* reply) {
  return netdev::HttpRequestOnce(ExchangeSockets(), to, request, replySize, waitMs, reply);
}

// ---------------------------------------------------------------------------------------------
// Identification and connection

HRESULT CEverFocusDevice::SearchIPCam(int, int* count) { return netdev::SearchByUpnp(*this, kUpnpRule, count); }

// Notes an answer even when identification fails: AfterConnect refuses to go on with a camera that
// has not answered.
HRESULT CEverFocusDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  bool answered = false;
  const HRESULT hr = Identify(address, port, user, password, model, &answered);
  NoteCameraAnswer(answered);
  return hr;
}

// Gives S_OK with a model name, 1 for a camera that answers 200 without a usable name, and E_FAIL
// for the rest. Answered is set for any reply at all, so a refused login still counts as a camera
// that is there.
HRESULT CEverFocusDevice::Identify(char* address, int port, char* user, char* password, char* model, bool* answered) {
  std::string reply;
  Command({address ? address : "", port, user ? user : "", password ? password : ""},
          everfocus::CommandRequest("00070101"), 256, kReplyWaitMs, &reply);
  *answered = !reply.empty();
  if (!Has200(reply)) return E_FAIL;
  // A reply can pass the check for 200 and still contain "401" further on; its name is then not
  // parsed and the result is 1.
  const auto name = reply.find("401") == std::string::npos ? everfocus::ParseModelName(reply) : std::nullopt;
  if (!name) return 1;
  // The caller's buffer must hold 64 bytes. The prefix takes 12 and the terminator one, so a name
  // is cut after 51 characters.
  if (model) std::snprintf(model, 64, "EverFocus - %s", name->c_str());
  return S_OK;
}

HRESULT CEverFocusDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                  char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  // A model text such as "EverFocus - X (Stream 2)" selects stream 2; without that part the
  // earlier number stays. It is stored before the base connects, so that the steps of connecting
  // see it. The range is not checked here: GetStreamProps and AfterConnect accept 1 to 4 and fall
  // back to the first stream otherwise.
  if (model) {
    if (const char* at = std::strstr(model, "(Stream ")) {
      int n = 0;
      if (std::sscanf(at, "(Stream %d)", &n) == 1) m_streamNumber = n;
    }
  }
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

// The base disconnects first, then the camera is told which session and stream to end. The result
// of that request is not looked at, so a camera that fails to answer changes nothing for the host.
void CEverFocusDevice::Disconnect() {
  const platform::Deadline farewell = FarewellDeadline();
  CNetDevice::Disconnect();
  std::string session = SessionIdText();
  char elements[128];
  std::snprintf(elements, sizeof elements, "<CID>%s</CID><STREAMID>%d</STREAMID>", session.c_str(),
                m_streamNumber.load());
  // Without an address there is no camera to take leave of.
  if (m_szIPAddr[0])
    netdev::HttpRequestOnce(ExchangeSockets(), DeviceLogin(), everfocus::CommandRequest("00010202", elements), 256,
                            kSessionEndWaitMs, nullptr, farewell);
}

HRESULT CEverFocusDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  return S_OK;
}

// Writes the base's default codec, size and interval first, so a camera that does not answer the
// table request still leaves usable video values and S_OK. The audio format is set only after the
// table has arrived.
HRESULT CEverFocusDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoCodec(*video, codec);
  StoreVideoSize(*video, width, height);
  netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, kDefaultInterval);
  std::string reply;
  if (Command(DeviceLogin(), everfocus::CommandRequest("00030102"), 1024, kReplyWaitMs, &reply) != 200) return S_OK;
  // Kept in the member because AfterConnect checks there whether the chosen stream is enabled.
  m_streams = everfocus::ParseStreamTable(reply);
  const int n = m_streamNumber;
  // Stream numbers start at 1 and table entries at 0: stream 2 is entry 1. A number out of range
  // or a disabled stream takes entry 0 instead.
  const bool selected = n >= 1 && n <= 4 && m_streams[static_cast<size_t>(n - 1)].enabled;
  const everfocus::StreamEntry& e = m_streams[selected ? static_cast<size_t>(n - 1) : 0];
  StoreVideoCodec(*video, e.codec);
  // A rate of 25 gives 10000000 / 25 = 400000. A rate of 0 keeps the default interval and avoids
  // dividing by zero.
  if (e.framesPerSecond > 0)
    netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, REFERENCE_TIME{10000000 / e.framesPerSecond});
  if (!selected && e.width > 0 && e.height > 0) StoreVideoSize(*video, e.width, e.height);
  netdev::SetAudioFormat(audio, CODEC_AUDIO_IMAADPCM, kImaAdpcm);
  // Low byte first: 0x01F9 is 505, the samples in each block, and fills the two extra bytes that
  // cbSize announces.
  static constexpr BYTE kSamplesPerBlock[] = {0xF9, 0x01};
  StoreAudioExtension(*audio, 0, kSamplesPerBlock, sizeof kSamplesPerBlock);
  return S_OK;
}

// The steps build on each other: the session id goes into the command that starts the live stream,
// and the video request is written only once the camera has accepted that command. A failure at
// any step returns E_FAIL and leaves the earlier request text as it was.
HRESULT CEverFocusDevice::AfterConnect() {
  if (!CameraAnswered()) return E_FAIL;
  const Login login = DeviceLogin();
  std::string reply;
  if (Command(login, everfocus::CommandRequest("00010101"), 256, kReplyWaitMs, &reply) != 200) return E_FAIL;
  const auto session = everfocus::ParseSessionId(reply);
  // Held to the end of the method, so BeforeVideoStreaming cannot send a request while its id and
  // text are being replaced.
  platform::AutoLock lock(m_csRequest);
  switch (session.state) {
    case everfocus::SessionId::State::kEmpty:
      return E_FAIL;
    case everfocus::SessionId::State::kUnsafe:
      // An id that would break the request line is refused rather than sent.
      NETDEV_LOGW("everfocus: %s gave a session id that is not URL-safe", m_szIPAddr);
      return E_FAIL;
    case everfocus::SessionId::State::kFound:
      m_sessionId = session.id;
      break;
    // A reply without an id is no failure: the value already in m_sessionId is used.
    case everfocus::SessionId::State::kAbsent:
      break;
  }
  const int n = m_streamNumber;
  // Same choice as in GetStreamProps, but as a stream number: stream 3 when enabled gives 3, while
  // 0, 7 or a disabled stream gives 1.
  const int live = (n >= 1 && n <= 4 && m_streams[static_cast<size_t>(n - 1)].enabled) ? n : 1;
  char elements[160];
  std::snprintf(elements, sizeof elements, "<LIVEV>1<CID>%s</CID><STREAMID>%d</STREAMID></LIVEV>", m_sessionId.c_str(),
                live);
  if (Command(login, everfocus::CommandRequest("00010201", elements), 256, kReplyWaitMs, nullptr) != 200) return E_FAIL;
  m_requestText = "GET /cgi-bin/cgiStream?video=1&sessionid=" + m_sessionId + " HTTP/1.1\r\nAuthorization: Basic " +
                  m_szBase64Auth + "\r\n\r\n";
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Stream

int CEverFocusDevice::BeforeVideoStreaming(SOCKET& video) {
  platform::AutoLock lock(m_csRequest);
  // An empty text means that no AfterConnect has succeeded yet, so there is nothing to ask the
  // camera for.
  if (m_requestText.empty() || SockSend(video, m_requestText.c_str(), 0) <= 0) return NETDEV_STATUS_CONNECT_FAILED;
  return NETDEV_STATUS_OK;
}

int CEverFocusDevice::StreamingVideoData(SOCKET& video) { return ReadFrames(video); }

// Each frame is a header, a payload of the length it names, and a trailer. The loop reads them
// strictly in turn and returns OK when the device is being stopped, or NO_DATA when the stream is
// lost. An error from the HTTP reply head is passed on as it is.
int CEverFocusDevice::ReadFrames(int video) {
  const auto& bmi = m_VideoParams.vih.bmiHeader;
  // The first size is that of a 4:2:0 picture, 1.5 bytes a pixel: 704 x 480 gives 506880. Negative
  // or zero dimensions count as 0. A buffer from an earlier attempt is kept.
  if (!m_frame.Allocated() &&
      !m_frame.Reserve(int64_t{bmi.biWidth > 0 ? bmi.biWidth : 0} * (bmi.biHeight > 0 ? bmi.biHeight : 0) * 3 / 2))
    return NETDEV_STATUS_NO_DATA;
  if (m_bTerminate) return NETDEV_STATUS_OK;
  CStreamInput in(video);
  if (const int code = stream_readers::ReadReplyHead(in, kStreamWaitMs)) return code;
  const int stream = m_streamNumber;
  const platform::SilenceWatch& watch = PictureWatch();
  while (!m_bTerminate) {
    if (watch.Passed()) return NETDEV_STATUS_NO_DATA;
    // The wait can also fail because the device is stopping, so the terminate flag decides which
    // code is returned.
    if (!in.Need(stream_readers::kEverFocusHeaderBytes, watch.Wait(kStreamWaitMs)))
      return m_bTerminate ? NETDEV_STATUS_OK : NETDEV_STATUS_NO_DATA;
    const auto header = stream_readers::ParseEverFocusHeader(in.Pending());
    // There is no search for the next header: once one does not parse, the position in the stream
    // is lost and the attempt ends.
    if (!header) return NETDEV_STATUS_NO_DATA;
    in.Consume(stream_readers::kEverFocusHeaderBytes);
    // A length from the camera sizes nothing before it is checked against the frame cap.
    if (!m_frame.Fit(header->payloadLength)) return NETDEV_STATUS_NO_DATA;
    const size_t n = static_cast<size_t>(header->payloadLength);
    if (in.ReadInto(m_frame.Data(), n, watch.Wait(kStreamWaitMs)) < n) continue;  // a short payload drops this frame
    // Comes before the frame is judged, because frames that are not delivered have a trailer too;
    // left unread, it would be taken for the next header.
    in.Skip(stream_readers::kEverFocusTrailerBytes, watch.Wait(kStreamWaitMs));
    const auto k = stream_readers::ClassifyEverFocusFrame(*header, stream);
    if (!k.deliver) continue;
    DeliverData(k.codec, k.kind, static_cast<LONG>(n), header->framesPerSecond, header->width, header->height,
                reinterpret_cast<char*>(m_frame.Data()));
  }
  return NETDEV_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// Image values

HRESULT CEverFocusDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // The four properties are those of kNames in SetVideoProcAmpImpl. This check comes first, so an
  // unknown property gets this code even with null pointers.
  if (property < 0 || property > 3) return static_cast<HRESULT>(0x80070490);
  if (!min || !max || !step || !def) return E_POINTER;
  *min = 0;
  *max = 100;
  *step = 1;
  *def = 50;
  return S_OK;
}

// One reply carries all four values, so they are stored together and later calls answer from the
// store while it is fresh.
HRESULT CEverFocusDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  const int64_t now = SteadySeconds();
  // Counted in whole seconds: after a query at 10, calls at 10 and 11 use the stored values and
  // one at 12 asks again.
  if (now - m_lastImageQuery > 1) {
    std::string reply;
    if (Command(DeviceLogin(), everfocus::CommandRequest("00040502"), 512, kReplyWaitMs, &reply) != 200) return E_FAIL;
    // Set only after a good reply, so a failed query is tried again on the next call.
    m_lastImageQuery = now;
    const auto values = everfocus::ParseImageValues(reply);
    // A value absent from the reply keeps what was stored before.
    for (int i = 0; i < 4; ++i)
      if (values[static_cast<size_t>(i)]) SetProcAmp(i, *values[static_cast<size_t>(i)]);
  }
  *value = (property >= 0 && property <= 4) ? GetProcAmp(property) : 0;
  return S_OK;
}

// The property indexes both tables, so their order must stay the same.
HRESULT CEverFocusDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  static constexpr const char* kCodes[4] = {"00040505", "00040504", "00040509", "00040510"};
  static constexpr const char* kNames[4] = {"CONTRAST", "BRIGHTNESS", "SATURATION", "HUE"};
  if (property < 0 || property > 3) return E_INVALIDARG;
  char request[192];
  // For property 1 and value 60 the command part reads
  // <CMD>00040504<CHANNEL>1<BRIGHTNESS>60</BRIGHTNESS></CHANNEL></CMD>.
  std::snprintf(request, sizeof request, "GET /cgi-bin/cgiStream?video=2&xml=<CMD>%s<CHANNEL>1<%s>%d</%s></CHANNEL></CMD> HTTP/1.1",
                kCodes[property], kNames[property], static_cast<int>(value), kNames[property]);
  std::vector<char> reply(256);
  char* buffer = reply.data();
  unsigned received = 0, status = 0;
  AdvHttpOperation(1, request, static_cast<unsigned>(reply.size()), &received, &status, &buffer, kImageSetWaitMs);
  // The status starts at 0, so an exchange that brings no answer ends in E_FAIL.
  if (status == 200) return S_OK;
  return status == 401 ? E_ACCESSDENIED : E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// PTZ

HRESULT CEverFocusDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  // The texts are copied, because the worker goes on using them after the caller's buffers may be
  // gone.
  generic::CgiPtzWorker::Target target;
  target.address = address ? address : "";
  target.port = port;
  target.user = user ? user : "";
  target.password = password ? password : "";
  bool answered = false;
  // Its result is not checked: PTZ is set up even when the camera cannot be identified at this
  // moment.
  Identify(address, port, user, password, m_ptzModel, &answered);
  // A second set-up replaces the first one's threads before the new login is handed to them.
  m_ptz.Stop();
  netdev::WritePtzInfo(kPtz.WithInitial(m_panSpeed, m_tiltSpeed), m_ptzModel, info);
  // Captures the target by value, so PTZ commands go to the login given here and not to the one of
  // the video connection.
  m_ptz.SetSender([this, target](const std::string& path, int) {
    return Command({target.address, target.port, target.user, target.password}, path, 256, kPtzWaitMs, nullptr);
  });
  m_ptz.Start(target);
  return S_OK;
}

void CEverFocusDevice::PostPtz(unsigned message, int value) { m_ptz.PostMove(message, value); }

// Returns 1 with the request in out, or 0 with out untouched when the action has no text to send.
int CEverFocusDevice::BuildPtz(unsigned message, int stop, std::string* out, int parameter) {
  std::string texts;
  if (stop) {
    auto text = everfocus::PtzStopText(message);
    if (!text) return 0;
    texts = *text;
  } else {
    auto text = everfocus::PtzStartText(message, m_panSpeed, m_tiltSpeed, parameter);
    if (!text) return 0;
    // Switching commands: the stop of the last one travels first, in the same request.
    const unsigned pending = m_ptz.PendingAction();
    // Repeating the pending action sends just its start. A different one sends the stop of the
    // pending action, if it has one, followed by the new start.
    if (pending != message)
      if (auto before = everfocus::PtzStopText(pending)) texts = *before;
    texts += *text;
  }
  *out = everfocus::CommandRequest("00080101", texts);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Relay

HRESULT CEverFocusDevice::InitDioCtrl(char* address, int port, char* user, char* password, char*) {
  if (!address || !*address) return E_FAIL;
  Login login{address, port, user ? user : "", password ? password : ""};
  // Relay control can be used without a running connection: the device then connects itself with
  // stream 1 and takes over the resulting login. When already connected, that connection stays and
  // only the relay login is made from the arguments.
  if (!m_bConnected) {
    if (FAILED(Connect(this, address, 0, port, user, password, 1, CODEC_MPEG4, nullptr))) return E_FAIL;
    login = DeviceLogin();
  } else {
    char ip[64] = {};
    SockResolveHost(address, ip);
    login.address = ip;
  }
  {
    // Stored before the camera is asked, so later relay calls use this login even if the query
    // below fails.
    platform::AutoLock lock(m_csRequest);
    m_dioLogin = login;
    m_hasDioLogin = true;
  }
  std::string reply;
  if (Command(login, everfocus::CommandRequest("00060402"), 256, kReplyWaitMs, &reply) != 200) return E_FAIL;
  // Remembered for SetAlarmInterval, which sends the contact type back along with the duration: 0
  // becomes NO and 1 becomes NC.
  m_contactType = reply.find("<TYPE>NO</TYPE>") != std::string::npos ? 0 : 1;
  return S_OK;
}

HRESULT CEverFocusDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (inputs) *inputs = 1;
  if (outputs) *outputs = 1;
  return S_OK;
}

HRESULT CEverFocusDevice::GetDoStatus(int, int* state) {
  Login login;
  {
    platform::AutoLock lock(m_csRequest);
    // Before InitDioCtrl has stored a login, the one of the connected camera serves. It is copied
    // under the lock, so the exchange itself runs without it.
    login = m_hasDioLogin ? m_dioLogin : DeviceLogin();
  }
  std::string reply;
  if (Command(login, everfocus::CommandRequest("00060404"), 256, kReplyWaitMs, &reply) != 200) return E_FAIL;
  // Matches the beginning of the value only; any other status reads as 0.
  if (state) *state = reply.find("<STATUS>SET") != std::string::npos ? 1 : 0;
  return S_OK;
}

HRESULT CEverFocusDevice::SetDoStatus(int, int state) {
  Login login;
  {
    platform::AutoLock lock(m_csRequest);
    login = m_hasDioLogin ? m_dioLogin : DeviceLogin();
  }
  const char* act = state ? "ASSERT" : "RESET";
  // For a state other than 0 this gives <ALMID>1<ACT>ASSERT</ACT></ALMID>; the port argument is
  // ignored, as there is one output.
  const std::string elements = std::string("<ALMID>1<ACT>") + act + "</ACT></ALMID>";
  return Command(login, everfocus::CommandRequest("00060403", elements), 256, kReplyWaitMs, nullptr) == 200 ? S_OK : E_FAIL;
}

HRESULT CEverFocusDevice::SetAlarmInterval(ULONG interval) {
  Login login;
  {
    platform::AutoLock lock(m_csRequest);
    login = m_hasDioLogin ? m_dioLogin : DeviceLogin();
  }
  // Held between 5 and 300 seconds, then cut to whole seconds: 1000 becomes 5, 7500 becomes 7 and
  // 400000 becomes 300.
  const ULONG ms = interval < 5000 ? 5000 : (interval > 300000 ? 300000 : interval);
  char elements[96];
  std::snprintf(elements, sizeof elements, "<ALMID>1<TYPE>%s</TYPE><DURATION>%u</DURATION></ALMID>",
                m_contactType == 1 ? "NC" : "NO", static_cast<unsigned>(ms / 1000));
  return Command(login, everfocus::CommandRequest("00060401", elements), 256, kReplyWaitMs, nullptr) == 200 ? S_OK
                                                                                                           : E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Lifetime

void CEverFocusDevice::RequestObjectStop() {
  // The PTZ worker is asked to stop before the base passes the request on to its own threads.
  m_ptz.RequestStop();
  CDriverDevice::RequestObjectStop();
}

void CEverFocusDevice::StopObjectThreads() {
  // The worker's callbacks use this object's members, so it has to end while they still exist.
  m_ptz.Stop();
  CDriverDevice::StopObjectThreads();
}
