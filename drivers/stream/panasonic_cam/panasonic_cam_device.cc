/*
 * Drives two series of Panasonic network cameras, streaming over HTTP connections read here or
 * through a loaded RTSP client. The model check picks the series, ReadStreamProps asks for port
 * and picture size, and PrepareStreams turns codec and series into request texts or an RTSP
 * address, which AfterConnect, StartRecieve and the stream threads then use. Series 2 works with a
 * session number: it goes into the HTTP requests, a keep-alive thread repeats it, and a lost
 * stream is asked for again under a newly requested one. Talk-back writes into a duplicate of the
 * audio connection's socket. Small separate locks guard the request texts, talk socket, profiles,
 * talk sender and keep-alive thread.
 */
#include "panasonic_cam_device.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "common/http_body.h"
#include "common/audio_format.h"
#include "common/callback_thread_mark.h"
#include "common/stream_probes.h"
#include "common/upnp_search.h"
#include "devbase/connect_cut.h"
#include "framework_a/model_names.h"
#include "fwb_shared/vendor_parts.h"
#include "panasonic_protocol.h"
#include "platform/fd.h"
#include "platform/log.h"
#include "platform/socket_io.h"
#include "platform/thread.h"
#include "server_push/push_loop.h"
#include "stream_readers/panasonic_nph.h"

namespace {

using panasonic_cam::kSeries1;
using panasonic_cam::kSeries2;

// The HRESULT form of the Win32 error "element not found" (0x490 is 1168); the image methods
// answer it for a property other than brightness.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr int kCheckWaitMs = 7000;
constexpr int kSettingWaitMs = 5000;
constexpr int kBrightWaitMs = 2000;
constexpr int kProfileWaitMs = 1000;
// Bounds a single wait on a stream connection, the keep-alive's reply and the sending of one
// talk-back block.
constexpr uint32_t kReadWaitMs = 7000;
// A whole picture or part within this time: a camera that trickles ends the stream as one that
// goes silent does, and the base connects again.
constexpr uint32_t kPartLimitMs = 10000;
constexpr size_t kReadBlock = 16384;
// In units of 100 ns, as AvgTimePerFrame counts: 10000000 / 333333 gives 30 pictures a second in
// PictureRate.
constexpr REFERENCE_TIME kPictureInterval = 333333;

// G.726 at 32 kbit/s, mono, 8 kHz, as the cameras' audio parts carry it.
constexpr WAVEFORMATEX kG726{.wFormatTag = 0x45,
                             .nChannels = 1,
                             .nSamplesPerSec = 8000,
                             .nAvgBytesPerSec = 4000,
                             .nBlockAlign = 1,
                             .wBitsPerSample = 4,
                             .cbSize = 0};

constexpr netdev::UpnpSearchRule kUpnpRule{.makerWord = "panasonic", .caseInsensitive = true, .entryPrefix = "Panasonic", .genericModelName = "Network Camera"};

// The multipart stream's framing: the camera's reader (its status line, "--myboundary" parts typed
// loosely), audio parts as G.726 while the host wants audio, and pictures on the video connection
// only, each from its first marker byte on, as the cameras pad some parts in front. The part's
// length came from its header: a picture that lost or took bytes on the way, or that the camera
// sent damaged, is counted and passed over.
class PushFraming final : public server_push::CFedFraming {
 public:
  // The audio switch and the damaged counter are held by reference, so both must outlive the
  // framing. ReadMultipart passes the device's own members: a host that switches audio on or off
  // is obeyed from the next part on, and the count carries over from one connection to the next.
  PushFraming(bool video, const std::atomic<int>& useAudio, uint64_t& damaged)
      : CFedFraming(kReadBlock, kReadWaitMs),
        m_reader(kMaxFrameLength, true),
        m_video(video),
        m_useAudio(useAudio),
        m_damaged(damaged) {}
  // Lets ReadMultipart tell a stream that was accepted and then lost from one that did not get
  // past its status line.
  bool StatusChecked() const { return m_reader.StatusChecked(); }

 private:
  using Status = panasonic::CStreamReader::Status;
  using Kind = panasonic::CStreamReader::Kind;
  using PushStep = server_push::PushStep;

  // Keeps a refused login apart from other failures, which all count as a stream without data.
  static PushStep Failed(Status s) {
    return PushStep::End(s == Status::kUnauthorized ? NETDEV_STATUS_UNAUTHORIZED : NETDEV_STATUS_NO_DATA);
  }
  void Feed(std::span<const uint8_t> bytes) override { m_reader.Feed(bytes); }
  // A short reply that says 401 is a refused login; anything else a lost stream.
  PushStep NothingRead() override {
    const Status end = m_reader.Finish();
    return end == Status::kUnauthorized ? Failed(end) : PushStep::Miss();
  }
  // Takes one part out of the bytes fed so far. An empty optional asks for more bytes, Passed
  // drops the part while the stream goes on, and Failed ends the stream.
  std::optional<PushStep> Take() override {
    panasonic::CStreamReader::Part p;
    const Status s = m_reader.Next(&p);
    if (s == Status::kNeedMore) return std::nullopt;
    if (s != Status::kPart) return Failed(s);
    // A part of length 0 carries nothing; an untyped first part is passed over.
    if (p.body.empty() || p.kind == Kind::kOther) return PushStep::Passed();
    if (p.kind == Kind::kAudio) {
      if (!m_useAudio) return PushStep::Passed();
      return PushStep::Part({CODEC_AUDIO_G726, true, false, p.body});
    }
    if (!m_video) return PushStep::Passed();
    // Padding before the picture is cut here: for a body 00 00 FF D8 the marker is at index 2 and
    // the check sees FF D8 onwards. A body without any 0xFF leaves an empty span for the check.
    const auto ff = std::find(p.body.begin(), p.body.end(), uint8_t{0xFF});
    const auto whole = netdev::SoundJpegPicture(p.body.subspan(static_cast<size_t>(ff - p.body.begin())));
    if (!whole) {
      ++m_damaged;
      return PushStep::Passed();
    }
    return PushStep::Part({CODEC_MJPEG, false, true, *whole});
  }

  panasonic::CStreamReader m_reader;
  const bool m_video;
  const std::atomic<int>& m_useAudio;
  uint64_t& m_damaged;
};

// Gives a number from 0 to 32767. The generator is shared by all device objects and seeded once,
// at the first call, so the lock keeps two connecting objects from advancing it at the same time.
int NewPageNumber() {
  static std::mutex lock;
  static std::minstd_rand random(platform::GetTickCount());
  std::lock_guard<std::mutex> g(lock);
  return static_cast<int>(random() & 0x7fff);
}

// The format may use at most two int fields; with one field the second argument is ignored. Text
// beyond 255 characters is cut, so it suits the short fixed request lines here.
std::string Printf(const char* format, int a, int b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

CPanasonicCamDevice::CPanasonicCamDevice() : CPanasonicCamDevice(netdev::LoadDefaultLogin()) {}

// The PTZ worker gets its command paths through a callback that holds this object's address, so
// the worker has to be stopped before the object goes; StopObjectThreads does that.
CPanasonicCamDevice::CPanasonicCamDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("Panasonic", login.user.c_str(), login.password.c_str(), 1),
      m_ptz([this](unsigned action, int stop, std::string* out, int parameter, int* method) {
        return BuildPTZCommand(action, stop, out, parameter, method);
      }) {
  // Streaming by the HTTP threads is the starting state; PrepareStreams clears the flag when it
  // chooses RTSP and sets it again for HTTP.
  m_bStreamByThreads = 1;
  fwbshared::FillTalkFormat(1, &m_talkWave, &m_talkFormat);
  // No picture for as long as a part may take: the stream is lost.
  SetPictureSilenceLimit(kPartLimitMs);
}

CPanasonicCamDevice::~CPanasonicCamDevice() {
  // The driver module template has stopped every thread already.
  m_rtsp.Release();
  // The duplicate of the audio socket is this object's own descriptor, so it is closed here if a
  // stream left one open.
  ForgetAudioSocket();
}

// Each cast selects the base subobject that carries the asked interface's method table; an
// identifier not listed here goes on to the base.
HRESULT CPanasonicCamDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevStreamProfile) return GetInterface(static_cast<IQVNetDevStreamProfile*>(this), out);
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

// ---------------------------------------------------------------------------------------------
// Requests

int CPanasonicCamDevice::Exchange(const Login& to, const std::string& request, size_t replySize, int waitMs,
                                  std::string* reply) {
  // The login comes from the caller and not from the object's fields, so this also serves cameras
  // the object is not connected to, as in the model check and the profile list.
  const int status = netdev::HttpRequestOnce(ExchangeSockets(), to, request, replySize, waitMs, reply);
  // The reply is taken as text: it ends at its first NUL byte.
  if (reply) reply->resize(std::strlen(reply->c_str()));
  return status;
}

int CPanasonicCamDevice::DeviceRequest(const std::string& request, unsigned replySize, std::string* reply,
                                       int waitMs) {
  // One byte more than the reply may fill, all zero, so the text stays terminated for strlen even
  // when the reply takes the full size.
  std::vector<char> buffer(replySize + 1, '\0');
  char* out = buffer.data();
  unsigned received = 0, status = 0;
  // A copy, because AdvHttpOperation takes a writable pointer to the request.
  std::string text = request;
  AdvHttpOperation(1, text.data(), replySize, &received, &status, &out, waitMs);
  // The shorter of the received count and the distance to the first NUL counts: 300 bytes received
  // with a NUL at index 120 give a reply of 120 characters.
  if (reply) reply->assign(buffer.data(), std::min<size_t>(received, std::strlen(buffer.data())));
  // The status starts at 0, so 0 comes back when the operation stored none; callers compare with
  // 200 and 401.
  return static_cast<int>(status);
}

// Replaces both texts under one lock. The stream threads take copies at each new connection, so a
// change made here takes effect with the next connection and does not touch a running one.
void CPanasonicCamDevice::SetRequests(std::string video, std::string audio) {
  std::lock_guard<std::mutex> g(m_requestLock);
  m_videoRequest = std::move(video);
  m_audioRequest = std::move(audio);
}

std::string CPanasonicCamDevice::VideoRequest() {
  std::lock_guard<std::mutex> g(m_requestLock);
  return m_videoRequest;
}

std::string CPanasonicCamDevice::AudioRequest() {
  std::lock_guard<std::mutex> g(m_requestLock);
  return m_audioRequest;
}

// ---------------------------------------------------------------------------------------------
// Identification and search

HRESULT CPanasonicCamDevice::SearchIPCam(int, int* count) {
  return netdev::SearchByUpnp(*this, kUpnpRule, count);
}

HRESULT CPanasonicCamDevice::CheckIPCamModel(char* address, int port, char* user, char* password,
                                             char* model) {
  // Clears the mark left by an earlier check, since AfterConnect fails the Connect when no answer
  // has been noted.
  NoteCameraAnswer(false);
  // The position in this list stands for the series: an answer of 200 to the first page means
  // series 1, to the second page series 2.
  static constexpr const char* kRequests[] = {"GET /Get?Func=Model&Kind=1 HTTP/1.1",
                                              "GET /cgi-bin/getinfo?FILE=1 HTTP/1.1"};
  const Login to{address ? address : "", port, user ? user : "", password ? password : ""};
  for (int i = 0; i < 2; ++i) {
    std::string reply;
    const int status = Exchange(to, kRequests[i], 512, kCheckWaitMs, &reply);
    // Status 0 means no HTTP answer. Any other status, a 401 too, shows that a camera is there
    // even though it names no model.
    if (status != 0) NoteCameraAnswer(true);
    if (status != 200) continue;
    // The series chooses the pages the stream's set-up asks, so only the object's own Connect (or
    // a check before any) sets it: a host thread's check of another camera on a streaming object
    // would send the next reconnect to the other series' pages.
    if (netdev::InConnect(*this) || !HostConnected()) m_series = i == 0 ? kSeries1 : kSeries2;
    const auto name = panasonic_cam::ParseModelReply(reply);
    // A page that came with 200 but names no model ends the check; the other series' page is not
    // tried after it.
    if (!name) return E_FAIL;
    // The caller's buffer must hold 64 bytes; a longer name is cut to 63 characters and
    // terminated.
    if (model) std::snprintf(model, 64, "Panasonic - %s", name->c_str());
    return S_OK;
  }
  return E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// Connection

HRESULT CPanasonicCamDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user,
                                     char* password, int streamNumber, CODEC_TYPE codec, char* model) {
  // The check of the model's setting below is part of the Connect a Disconnect cuts.
  netdev::ConnectInFlight inFlight(*this);
  {
    // The setting comes out of the host's model text and has to be in place before the base
    // connects, because ReadStreamProps and PrepareStreams read codec, size and rate from these
    // fields.
    std::lock_guard<std::recursive_mutex> g(m_driverLock);
    m_setting = panasonic_cam::ParseModelText(model ? model : "");
    m_codec = m_setting.codec;
    m_frameRate = m_setting.frameRate;
    m_bb = m_setting.bb;
  }
  if (m_setting.bb && address) {
    std::string reply;
    // An empty user name brings in the default user and the default password together; a password
    // passed without a user is not used.
    const bool defaults = !user || !user[0];
    const Login to{address, port, defaults ? m_szDefaultUser : user,
                   defaults ? m_szDefaultPassword : (password ? password : "")};
    const int status =
        Exchange(to, "GET /Get?Func=ValidResolution&Kind=1 HTTP/1.0", 1024, kSettingWaitMs, &reply);
    // The check can only warn, not refuse. It speaks up when the camera gave a usable list (status
    // 200, not empty, no "Return:-") that lacks the chosen setting, and while m_warning holds a
    // window no second one is made.
    if (!reply.empty() && reply.find("Return:-") == std::string::npos && status == 200 && !m_warning &&
        !panasonic_cam::SettingListed(reply, m_setting))
      m_warning = std::make_unique<netdev::CMsgWindow>(
          panasonic_cam::InvalidSettingWarning(m_setting, cameraId).c_str());
    // A Disconnect may have arrived while the camera was being asked; going on would connect again
    // after the host gave up.
    if (inFlight.Cut()) return E_FAIL;
  }
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec,
                             model);
}

HRESULT CPanasonicCamDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 0;
  return S_OK;
}

// Has to succeed before a Connect that streams over RTSP: PrepareStreams answers E_POINTER while
// there is no client.
HRESULT CPanasonicCamDevice::LoadRTSPClient(char* libraryPath) {
  if (!libraryPath) return E_POINTER;
  return m_rtsp.Load(libraryPath) ? S_OK : E_FAIL;
}

HRESULT CPanasonicCamDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  // Refused pages are counted rather than reported on the spot: if both port pages of series 2
  // answer 401, the host gets two status events after the lock is released. The call itself still
  // returns S_OK.
  int refusals = 0;
  {
    std::lock_guard<std::recursive_mutex> g(m_driverLock);
    ReadStreamProps(video, audio, &refusals);
  }
  // Each refused page reaches the host once the lock is released: the host may call in (a
  // Connect of its own, or another thread's) from its status callback.
  for (; refusals > 0; --refusals) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  return S_OK;
}

// Fills the host's stream properties from the model setting and the camera's pages. It runs under
// the driver lock held by GetStreamProps, so refusals go out through the counter and not by
// callback.
void CPanasonicCamDevice::ReadStreamProps(_tagVideoParams* video, _tagAudioParams* audio, int* refusals) {
  netdev::SetAudioFormat(audio, CODEC_AUDIO_G726, kG726);
  // The codec reads as unknown while the camera is being asked for its port; the configured one is
  // stored after that.
  StoreVideoCodec(*video, CODEC_UNKNOWN);
  // Chosen anew for each run and kept in the object, because RequestUid sends the same page number
  // when it asks for the session.
  m_page = NewPageNumber();
  std::string reply;
  // A series not yet determined is treated as series 1 from here on.
  if (m_series != kSeries2) {
    m_series = kSeries1;
    DeviceRequest("GET /Get?Func=Model&Kind=1 HTTP/1.1", 2048, nullptr);
    const int status = DeviceRequest("GET /Get?Func=VDelivery&Kind=1 HTTP/1.1", 2048, &reply);
    if (status == 401) ++*refusals;
    // Without a 200 and a readable port the former m_rtspPort stays in force.
    if (status == 200)
      if (auto port = panasonic_cam::ReplyPort(reply, "RTSPPortNo:")) m_rtspPort = *port;
  } else {
    int status = DeviceRequest(Printf("GET /cgi-bin/getinfo?FILE=1&page=%d HTTP/1.1", m_page), 1024, nullptr);
    if (status == 401) ++*refusals;
    // A refusal of the first page does not stop the port query; only other failures, such as no
    // answer at all, skip it.
    if (status == 200 || status == 401) {
      status = DeviceRequest("GET /cgi-bin/getdata?req=RTSPMODE&RTSPPORT HTTP/1.1", 1024, &reply);
      if (status == 401) ++*refusals;
      if (status == 200)
        if (auto port = panasonic_cam::ReplyPort(reply, "RTSPPORT:")) m_rtspPort = *port;
    }
  }
  StoreVideoCodec(*video, m_codec);
  StoreVideoSize(*video, m_setting.width, m_setting.height);
  // Series 2 keeps the size of the model setting and leaves the picture interval as it was;
  // PictureRate falls back to 30 when that interval is zero.
  if (m_series == kSeries2) return;
  // The size stored above stands here, so the camera's own resolution is not asked for.
  if (m_setting.sizeFromModel) {
    netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, kPictureInterval);
    return;
  }
  const int status = DeviceRequest("GET /Get?Func=ImageTransfer&Kind=1 HTTP/1.1", 1024, &reply);
  if (status == 401) ++*refusals;
  if (status != 200) return;
  // The camera's size code is tried first. If the field is missing or the code unknown, the
  // default video properties serve, and if those hold no valid picture size, 320 x 240.
  const auto code = panasonic_cam::ReplyNumber(reply, "PResolution:");
  auto size = code ? panasonic_cam::ResolutionOfCode(*code) : std::nullopt;
  if (!size) {
    CODEC_TYPE defaultCodec = CODEC_UNKNOWN;
    int width = 0, height = 0;
    GetDefaultVideoProps(&defaultCodec, &width, &height);
    size = IsPictureSize(width, height) ? std::make_pair(width, height) : std::make_pair(320, 240);
  }
  StoreVideoSize(*video, size->first, size->second);
  // Stored as a relaxed atomic because PictureRate loads it on a stream thread without the driver
  // lock.
  netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, kPictureInterval);
}

// Asks series 2 for a session number, using the codec and the page number as they stand, so both
// must be set before. On a failure, or a reply without "UID=", the old number stays; the caller
// judges by the returned HTTP status.
int CPanasonicCamDevice::RequestUid() {
  std::string reply;
  const char* vcodec = m_codec == CODEC_MPEG4 ? "mpeg4" : "jpeg";
  char request[128];
  std::snprintf(request, sizeof request, "GET /cgi-bin/getuid?FILE=2&vcodec=%s&page=%d HTTP/1.1", vcodec,
                m_page);
  const int status = DeviceRequest(request, 1024, &reply);
  if (status == 200)
    if (auto uid = panasonic_cam::ReplyNumber(reply, "UID=")) m_uid = *uid;
  return status;
}

HRESULT CPanasonicCamDevice::AfterConnect() {
  // A camera that gave no answer at all is not there: the host's Connect fails.
  if (!CameraAnswered()) return E_FAIL;
  // Stays empty for HTTP streaming; a filled url is the sign that the RTSP client has to be opened
  // below.
  RtspOpen open;
  const HRESULT hr = PrepareStreams(&open);
  // A refused session reaches the host as 91 once the driver lock is released; the Connect fails.
  if (hr == E_ACCESSDENIED) SentEvent(NETDEV_STATUS_UNAUTHORIZED);
  // The client's describe runs outside the driver lock: Disconnect must not wait for it.
  if (SUCCEEDED(hr) && !open.url.empty()) {
    IRTSPClient* client = m_rtsp.Get();
    client->SetupAudio(m_bUseAudio ? TRUE : FALSE);
    client->Open(this, m_nCameraID, m_nHttpPort, open.url.c_str(), m_szUser, m_szPassword,
                        open.transport);
  }
  return hr;
}

// Decides between RTSP and the HTTP threads, and leaves thread type, request texts and reader
// choice behind for StartRecieve and the stream threads. It opens no stream itself.
HRESULT CPanasonicCamDevice::PrepareStreams(RtspOpen* open) {
  std::lock_guard<std::recursive_mutex> g(m_driverLock);
  // Cleared first, so that after a change from RTSP to HTTP StopStreamClients leaves the client
  // alone.
  m_rtspStreaming = false;
  if (m_codec == CODEC_UNKNOWN) {
    m_codec = CODEC_MJPEG;
    m_dwStreamThreadType = 1;
  }
  StoreVideoCodec(m_VideoParams, m_codec);
  const int width = m_VideoParams.vih.bmiHeader.biWidth, height = m_VideoParams.vih.bmiHeader.biHeight;
  const bool audio = m_bUseAudio != 0;
  // Records the choice of RTSP without opening anything, as the driver lock is held. The request
  // texts are emptied, because the client brings the stream and no HTTP stream request is to be
  // sent.
  auto openRtsp = [&](const std::string& url, int transport) -> HRESULT {
    if (!m_rtsp.HasClient()) return E_POINTER;
    m_dwStreamThreadType = 0;
    m_bStreamByThreads = 0;
    SetRequests(url, "");
    m_rtspStreaming = true;
    open->url = url;
    open->transport = transport;
    return S_OK;
  };
  char url[192];
  if (m_series != kSeries2) {
    m_nph = false;
    // A size of 640 x 480 gives the path /nphMpeg4/g726-640x480 for MPEG-4 and /nphH264AAC/640x480
    // for H.264.
    if (m_codec == CODEC_MPEG4 || m_codec == CODEC_H264) {
      std::snprintf(
          url, sizeof url,
          m_codec == CODEC_MPEG4 ? "rtsp://%s:%d/nphMpeg4/g726-%dx%d" : "rtsp://%s:%d/nphH264AAC/%dx%d",
          m_szIPAddr, m_rtspPort.load(), width, height);
      return openRtsp(url, 0);
    }
    // 3 runs the audio connection beside the video one, 1 the video connection alone; 0, set for
    // RTSP, leaves streaming to the client.
    m_dwStreamThreadType = audio ? 3 : 1;
    m_nph = true;
    // The stream threads send these texts as they are, so the login has to be inside them already,
    // as its Base64 form.
    SetRequests(panasonic_cam::Series1VideoRequest(m_setting.continuousPush, width, height, m_szBase64Auth),
                audio ? panasonic_cam::Series1AudioRequest(m_szBase64Auth) : "");
    m_bStreamByThreads = 1;
    return S_OK;
  }
  m_nph = false;
  // Series 2 streams MPEG-4 or motion JPEG here, so an H.264 setting becomes JPEG. This comes
  // before RequestUid, which names the codec to the camera.
  if (m_codec != CODEC_MPEG4) m_codec = CODEC_MJPEG;
  StoreVideoCodec(m_VideoParams, m_codec);
  const int status = RequestUid();
  // A refused session is a failed Connect (AfterConnect reports it to the host as 91).
  if (status == 401) return E_ACCESSDENIED;
  if (status != 200) return E_FAIL;
  if (m_codec == CODEC_MPEG4) {
    std::snprintf(url, sizeof url, "rtsp://%s:%d/MediaInput/mpeg4", m_szIPAddr, m_rtspPort.load());
    return openRtsp(url, 1);
  }
  // Video alone for now; StartRecieve raises this to 3 when the host wants audio.
  m_dwStreamThreadType = 1;
  SetRequests(panasonic_cam::Series2VideoRequest(m_frameRate, width, m_uid),
              audio ? panasonic_cam::Series2AudioRequest(m_uid) : "");
  m_bStreamByThreads = 1;
  return S_OK;
}

HRESULT CPanasonicCamDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // Cleared by PrepareStreams for RTSP: the client then delivers, and its data and status come in
  // through the relays.
  if (!m_bStreamByThreads) {
    IRTSPClient* client = m_rtsp.Get();
    if (!client) return E_POINTER;
    m_dwStreamThreadType = 0;
    // Set before the client starts, since its first frame may arrive as soon as it runs.
    SetHostCallbacks(data, status);
    using Relays = RtspSession::Relays<CPanasonicCamDevice, &CPanasonicCamDevice::m_rtsp>;
    client->Start(&Relays::HostData, &Relays::HostStatus);
  } else if (m_series == kSeries2) {
    // The session number was obtained during the Connect, so the thread can use it from its first
    // round.
    StartKeepAlive();
    if (m_bUseAudio) m_dwStreamThreadType = 3;
  }
  return CNetDevice::StartRecieve(data, status);
}

void CPanasonicCamDevice::Disconnect() {
  // The keep-alive thread is told first, so no request of it begins while the base stops.
  m_keepAliveStop.Set();
  // A Connect on another thread may wait in the client's Open, which only Stop cuts: the Connect is
  // marked cut first, the client stopped, and then the base's Disconnect waits for that Connect
  // (stopping the client again while it runs).
  netdev::CutConnects(*this);
  // Named with its class, so this version runs without virtual dispatch.
  CPanasonicCamDevice::StopStreamClients();
  CNetDevice::Disconnect();
  // Now the thread is joined; a request of it still waiting for a reply is cut by shutting its
  // socket down.
  StopKeepAlive();
  ForgetAudioSocket();
}

void CPanasonicCamDevice::StopStreamClients() {
  // Not under the driver lock: the client's thread may be inside a host callback that calls in.
  if (m_rtspStreaming) m_rtsp.Stop();
}

// ---------------------------------------------------------------------------------------------
// Keep-alive (series 2)

void CPanasonicCamDevice::StartKeepAlive() {
  // The lock keeps two callers from starting two threads. A thread that has ended but was not
  // joined still counts as joinable, so StopKeepAlive has to come before a new start.
  std::lock_guard<std::mutex> g(m_keepAliveLock);
  if (m_keepAlive.joinable()) return;
  // Both are reset before the thread exists; with the stop still set, the loop would end at its
  // first wait.
  m_keepAliveStop.Reset();
  m_keepAliveSockets.Reset();
  m_keepAlive = std::thread([this] { KeepAliveLoop(); });
}

void CPanasonicCamDevice::StopKeepAlive() {
  // Signal and shutdown come before the lock and the join, so a thread that is waiting or reading
  // wakes up and the join is short.
  m_keepAliveStop.Set();
  m_keepAliveSockets.ShutdownAll();
  std::lock_guard<std::mutex> g(m_keepAliveLock);
  // Joining under the lock is possible because the loop does not take this lock. A call from the
  // keep-alive thread itself skips the join, which would otherwise wait for itself.
  if (m_keepAlive.joinable() && m_keepAlive.get_id() != std::this_thread::get_id()) m_keepAlive.join();
}

bool CPanasonicCamDevice::EndConnectionReaders() {
  {
    std::lock_guard<std::mutex> g(m_keepAliveLock);
    // The inner scope releases the lock before StopKeepAlive takes it again, as the mutex is not
    // recursive. The result tells the caller whether there was a thread to stop.
    if (!m_keepAlive.joinable()) return false;
  }
  StopKeepAlive();
  return true;
}

void CPanasonicCamDevice::StartConnectionReaders() {
  // As StartRecieve would for the camera now connected.
  if (m_bStreamByThreads && m_series == kSeries2) StartKeepAlive();
}

void CPanasonicCamDevice::KeepAliveLoop() {
  platform::SetCurrentThreadName("pana-keepalive");
  // Wait returns true once the stop is set, which ends the loop at once; running into its timeout
  // returns false and starts the next round.
  while (!m_keepAliveStop.Wait(m_keepAliveMs)) {
    if (!IsCamAlive()) continue;
    // A connection of its own, which Disconnect cuts at once, to the target as one copy: the
    // fields are the Connect's to write.
    const ConnectionTarget target = Target();
    const Login to{target.ip, target.httpPort, target.user, target.password};
    // One connection, one request and one discarded reply for each mode. A failure just returns,
    // and the next round tries again.
    auto keepAlive = [&](const char* mode) {
      CSockHelper http(&m_keepAliveSockets);
      std::string host = to.address;
      if (!http.Connect(host.data(), to.port, to.user.c_str(), to.password.c_str())) return;
      if (!http.SendHttpRequest(panasonic_cam::KeepAliveRequest(mode, m_uid, to.address).c_str(), 1)) return;
      // One byte more than the 256 the reply may fill, so the text stays terminated.
      char reply[257] = {};
      unsigned received = 0;
      int status = 0;
      http.GetHttpResponse(&received, &status, reply, 256, static_cast<int>(kReadWaitMs));
    };
    keepAlive("jpeg");
    // A wait of zero only looks at the stop, so no audio request begins after Disconnect has set
    // it.
    if (m_bUseAudio && !m_keepAliveStop.Wait(0)) keepAlive("audio");
  }
}

// ---------------------------------------------------------------------------------------------
// Streams

int CPanasonicCamDevice::BeforeVideoStreaming(SOCKET& video) {
  // Read at each connection, so that after RestartCgiStream the request carries the new session
  // number. An empty text counts as a failed connection.
  const std::string request = VideoRequest();
  return !request.empty() && SockSend(video, request.c_str(), 0) > 0 ? NETDEV_STATUS_OK
                                                                     : NETDEV_STATUS_CONNECT_FAILED;
}

int CPanasonicCamDevice::BeforeAudioStreaming(SOCKET& audio) {
  {
    std::lock_guard<std::mutex> g(m_audioSocketLock);
    // The talk-back gets a descriptor of its own for the same connection: when the stream thread
    // closes its socket, the number the talk writer uses stays valid. The duplicate of an earlier
    // connection is closed first.
    if (m_talkSocket >= 0) ::close(m_talkSocket);
    m_talkSocket = platform::DuplicateFd(audio);
  }
  const std::string request = AudioRequest();
  if (!request.empty() && SockSend(audio, request.c_str(), 0) > 0) return NETDEV_STATUS_OK;
  // Without the request there is no audio stream, so talk-back must not keep writing into this
  // connection.
  ForgetAudioSocket();
  return NETDEV_STATUS_CONNECT_FAILED;
}

void CPanasonicCamDevice::ForgetAudioSocket() {
  std::lock_guard<std::mutex> g(m_audioSocketLock);
  if (m_talkSocket >= 0) ::close(m_talkSocket);
  // -1 marks that there is no connection, which WriteTalkBlock tests; it also makes a second call
  // harmless.
  m_talkSocket = -1;
}

bool CPanasonicCamDevice::WriteTalkBlock(const uint8_t* data, size_t length) {
  // Held for the whole send, so the socket cannot be closed and its number reused in the middle of
  // a block. ForgetAudioSocket may therefore wait as long as the send's deadline.
  std::lock_guard<std::mutex> g(m_audioSocketLock);
  if (m_talkSocket < 0) return false;
  return platform::SendAll(m_talkSocket, data, length, platform::Deadline::After(kReadWaitMs)).status ==
         platform::SendStatus::kSent;
}

// Converts the interval in 100 ns units to whole pictures a second: 400000 gives 25, 333333 gives
// 30, and zero or less counts as 30.
int CPanasonicCamDevice::PictureRate() {
  const REFERENCE_TIME interval = netdev_detail::LoadRelaxed(m_VideoParams.vih.AvgTimePerFrame);
  return interval > 0 ? static_cast<int>(10000000 / interval) : 30;
}

int CPanasonicCamDevice::StreamingVideoData(SOCKET& video) {
  const int result = m_nph ? ReadNph(video, true) : ReadMultipart(video, true);
  return result;
}

int CPanasonicCamDevice::StreamingAudioData(SOCKET& audio) {
  // Without m_bb the audio connection is read and its contents dropped, which keeps it drained and
  // open for talk-back; the multipart reader delivers the audio parts.
  const int result = m_bb ? ReadMultipart(audio, false) : ReadNph(audio, false);
  // A duplicate descriptor keeps the connection open even after the stream thread closes its own,
  // so it goes as soon as reading ends.
  ForgetAudioSocket();
  return result;
}

// Called once a running video stream is lost. An ordered stop is no failure; otherwise series 2
// gets a new session ready for the next connection, and the code goes back unchanged.
int CPanasonicCamDevice::StreamFailed(int code) {
  if (m_bTerminate) return NETDEV_STATUS_OK;
  if (m_series == kSeries2) {
    SendStopRequests();
    RestartCgiStream();
  }
  return code;
}

// Reads a stream of bare pictures until it ends, fails or is stopped. With deliver false the
// pictures are read and dropped.
int CPanasonicCamDevice::ReadNph(int socket, bool deliver) {
  using Status = stream_readers::CNphReader::Status;
  stream_readers::CNphReader reader;
  std::vector<uint8_t> block(kReadBlock);
  const int rate = PictureRate();
  platform::PartDeadline part(kPartLimitMs);
  // Parts that bring no picture the host can take end the video stream at its silence limit.
  if (deliver) part.Within(PictureWatch());
  // The reply from its first byte: a chunked body reaches the reader decoded.
  netdev::CReplyBody body;
  while (!m_bTerminate) {
    const auto got = netdev::RecvReplyPart(socket, body, block.data(), block.size(), part, kReadWaitMs);
    if (!got.Ok()) {
      // Finish judges what has arrived so far, so a short reply that refuses the login is told
      // apart from a lost stream. StreamFailed is called only for a video stream that had already
      // reached its pictures.
      const Status end = reader.Finish();
      if (m_bTerminate) return NETDEV_STATUS_OK;
      if (end == Status::kUnauthorized) return NETDEV_STATUS_UNAUTHORIZED;
      return reader.InPictures() && deliver ? StreamFailed(NETDEV_STATUS_NO_DATA) : NETDEV_STATUS_NO_DATA;
    }
    reader.Feed({block.data(), got.count});
    // A host that released or disconnected inside a callback gets no further frame of this read.
    while (!m_bTerminate) {
      std::span<const uint8_t> picture;
      const Status s = reader.Next(&picture);
      if (s == Status::kNeedMore) break;
      if (s == Status::kUnauthorized) return NETDEV_STATUS_UNAUTHORIZED;
      if (s == Status::kFailed)
        return reader.InPictures() && deliver ? StreamFailed(NETDEV_STATUS_NO_DATA) : NETDEV_STATUS_NO_DATA;
      // Each picture gets the full part time anew, also one that is not delivered below.
      part.Restart();
      int segment = 0, width = 0, height = 0;
      // A picture whose size cannot be read from its JPEG header is passed over, since the host is
      // told width and height with each frame.
      if (!deliver || netdev::GetJpegImageSize(picture, &segment, &width, &height) != 0) continue;
      DeliverData(CODEC_MJPEG, 0, static_cast<LONG>(picture.size()), rate, width, height,
                  reinterpret_cast<char*>(const_cast<uint8_t*>(picture.data())));
    }
  }
  return NETDEV_STATUS_OK;
}

int CPanasonicCamDevice::ReadMultipart(int socket, bool video) {
  PushFraming framing(video, m_bUseAudio, m_damagedPictures);
  netdev::CReplyBody body;
  const server_push::ByteSource source = [&](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    const platform::RecvResult r =
        netdev::RecvReply(socket, body, out, size, platform::Deadline::After(waitMs));
    // A timeout, a closed connection and an error all become 0 bytes, which the framing meets in
    // NothingRead.
    return r.Ok() ? r.count : 0;
  };
  // A read that waits in vain ends the stream; the audio connection brings no pictures, so only
  // its parts' own limit bounds it.
  const int code = server_push::DeliverPushParts(*this, framing, source, m_bTerminate,
                                                 {.missLimit = 1,
                                                  .partLimitMs = kPartLimitMs,
                                                  .watchPictures = video,
                                                  .rateWithoutInterval = 30,
                                                  .audioRate = 30,
                                                  .audioSizeFromPictures = true});
  // Only a video stream that was accepted and then ran dry goes through StreamFailed. A refused
  // login, or the loss of the audio connection, is returned as it is and leaves the session alone.
  return code == NETDEV_STATUS_NO_DATA && video && framing.StatusChecked() ? StreamFailed(code) : code;
}

// Ends the session under the current m_uid, so it must run before RequestUid replaces that number.
void CPanasonicCamDevice::SendStopRequests() {
  DeviceRequest(Printf("GET /cgi-bin/jpeg?connect=stop&UID=%d HTTP/1.1", m_uid), 512, nullptr);
  if (m_bUseAudio)
    DeviceRequest(Printf("GET /cgi-bin/audio?connect=stop&UID=%d HTTP/1.1", m_uid), 512, nullptr);
}

void CPanasonicCamDevice::RestartCgiStream() {
  SendStopRequests();
  // If this fails, m_uid keeps its old value and the texts below are built with that.
  RequestUid();
  // The next connection asks for the configured stream again, under the new session number.
  SetRequests(panasonic_cam::Series2VideoRequest(m_frameRate, m_VideoParams.vih.bmiHeader.biWidth, m_uid),
              m_bUseAudio ? panasonic_cam::Series2AudioRequest(m_uid) : "");
}

// ---------------------------------------------------------------------------------------------
// Image: brightness only

HRESULT CPanasonicCamDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step,
                                                   LONG* def) {
  // Property 0 is brightness, the one image property handled here.
  if (property != 0) return kNotFound;
  if (!min || !max || !step || !def) return E_POINTER;
  // The range depends on the series: -8 to 8 on series 2, -4 to 4 otherwise, with 0 as the
  // default.
  const LONG limit = m_series == kSeries2 ? 8 : 4;
  *min = -limit;
  *max = limit;
  *step = 1;
  *def = 0;
  return S_OK;
}

HRESULT CPanasonicCamDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (property != 0) return kNotFound;
  if (!value) return E_POINTER;
  std::string reply;
  Exchange({m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword}, "GET /Get?Func=Bright&Kind=1 HTTP/1.1", 256,
           kBrightWaitMs, &reply);
  // The number after "Data:" decides the result, not the HTTP status; no reply, or one without
  // that field, is a failure.
  const auto data = panasonic_cam::ReplyNumber(reply, "Data:");
  if (!data) return E_FAIL;
  *value = *data;
  return S_OK;
}

HRESULT CPanasonicCamDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (property != 0) return kNotFound;
  // Both formats take exactly one number, as Printf is given just the value.
  const std::string request =
      Printf(m_series == kSeries2 ? "GET /cgi-bin/image_adjust?Brightness=%d HTTP/1.1"
                                  : "GET /Set?Func=Bright&Kind=1&Data=%d&Save=OK HTTP/1.1",
             static_cast<int>(value));
  return DeviceRequest(request, 1000, nullptr) == 200 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// PTZ

void CPanasonicCamDevice::GetPTZCapabilities(_tagPTZINFO* info) { panasonic_cam::FillPtzInfo(info); }

// Called back by the PTZ worker; it works from its arguments alone and touches no state of the
// device.
int CPanasonicCamDevice::BuildPTZCommand(unsigned action, int stop, std::string* path, int parameter,
                                         int* method) {
  return panasonic_cam::BuildPtzPath(action, stop, parameter, panasonic_cam::kPresetStartIndex, path, method);
}

HRESULT CPanasonicCamDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password,
                                         _tagPTZINFO* info) {
  generic::CgiPtzWorker::Target target;
  target.address = address ? address : "";
  target.port = port;
  target.user = user ? user : "";
  target.password = password ? password : "";
  // A record of its own, because the worker needs the capabilities even when the host passes no
  // info.
  _tagPTZINFO caps{};
  GetPTZCapabilities(&caps);
  // The host's record keeps its own area; the rest is the cameras' fixed answer.
  if (info) {
    GetPTZCapabilities(info);
    info->pText = m_ptzText;
  }
  // The worker gets its capabilities before it starts, so its first command already works with
  // them.
  m_ptz.ApplyCapabilities(generic::CapabilitiesOf(caps, panasonic_cam::kPresetStartIndex));
  m_ptz.Start(target);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Stream profiles

HRESULT CPanasonicCamDevice::InitProfileCtrl(int, char* address, int port, char* user, char* password,
                                             char* model) {
  if (!address || !user || !password || !model) return E_POINTER;
  // Only stores the login and the bare model name; the camera is first asked in LoadProfiles.
  std::lock_guard<std::mutex> g(m_profileLock);
  m_profileLogin = {address, port, user, password};
  m_bareModel = std::string(generic::GetBareModelName(model));
  return S_OK;
}

HRESULT CPanasonicCamDevice::LoadProfiles() {
  Login login;
  std::string bare;
  {
    // Login and model are copied so that the request below, which may wait a second, runs without
    // the lock and the other profile methods are not held up.
    std::lock_guard<std::mutex> g(m_profileLock);
    login = m_profileLogin;
    bare = m_bareModel;
  }
  std::string reply;
  Exchange(login, "GET /Get?Func=ValidResolution&Kind=1 HTTP/1.0", 1024, kProfileWaitMs, &reply);
  std::vector<std::string> models;
  int count = 0;
  if (SUCCEEDED(GetSupportedIPCamModelCount(&count)))
    for (int i = 0; i < count; ++i) {
      char text[128] = {};
      if (SUCCEEDED(GetSupportedIPCamModel(i, text))) models.emplace_back(text);
    }
  auto list = panasonic_cam::BuildProfileList(models, bare, reply, true);
  // The second pass, with the last argument false, runs only when the first found nothing.
  if (list.empty()) list = panasonic_cam::BuildProfileList(models, bare, reply, false);
  // The finished list is swapped in as a whole, so a reader sees the old list or the new one, not
  // a part. A count or index taken before may no longer fit.
  std::lock_guard<std::mutex> g(m_profileLock);
  m_profiles = std::move(list);
  return S_OK;
}

HRESULT CPanasonicCamDevice::GetCountOfProfiles(int* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profileLock);
  *count = static_cast<int>(m_profiles.size());
  return S_OK;
}

HRESULT CPanasonicCamDevice::GetProfileNameSize(int index, int* size) {
  if (!size) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profileLock);
  if (index < 0 || static_cast<size_t>(index) >= m_profiles.size()) return E_FAIL;
  *size = static_cast<int>(m_profiles[static_cast<size_t>(index)].size()) + 1;
  return S_OK;
}

HRESULT CPanasonicCamDevice::GetProfileName(int index, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  std::lock_guard<std::mutex> g(m_profileLock);
  if (index < 0 || static_cast<size_t>(index) >= m_profiles.size() || size <= 0) return E_FAIL;
  const std::string& name = m_profiles[static_cast<size_t>(index)];
  // A name too long for the buffer is cut, not refused: size 8 takes 7 characters and the NUL.
  const size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return S_OK;
}

HRESULT CPanasonicCamDevice::GetProfileSettingsSize(int, int* size) {
  if (!size) return E_POINTER;
  *size = 1;
  return S_OK;
}

HRESULT CPanasonicCamDevice::GetProfileSettings(int, char* buffer, int size) {
  if (!buffer) return E_POINTER;
  // Profiles carry no settings text, so the answer is an empty string, matching the size of 1 from
  // GetProfileSettingsSize.
  if (size > 0) buffer[0] = '\0';
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Talk-back

HRESULT CPanasonicCamDevice::EnableAudioOut(BOOL on) {
  if (!on) {
    // A switch-on under way on another thread is cut, not waited for.
    m_talkSwitch.Cut();
    std::lock_guard<std::mutex> g(m_talkLock);
    m_talk.reset();
    return S_OK;
  }
  // Identifies this switch-on: a Cut from another thread while the sender opens makes Keep refuse
  // it further down.
  const std::shared_ptr<netdev::CTalkSwitch::Open> open = m_talkSwitch.Begin();
  {
    // The former sender goes before the new one opens, so two of them do not write into the audio
    // connection.
    std::lock_guard<std::mutex> g(m_talkLock);
    m_talk.reset();
  }
  // Opened and started without the talk-back lock: a switch-off meanwhile returns at once, and a
  // sender it cut is not kept (it goes after the lock is left).
  auto sender = std::make_unique<CPanasonicTalkSender>();
  // The sender writes through WriteTalkBlock, which looks up the socket for each block; after a
  // reconnect it goes on over the new audio connection without being opened again.
  const bool ready =
      sender->Open([this](const uint8_t* data, size_t length) { return WriteTalkBlock(data, length); }) &&
      sender->Start();
  std::lock_guard<std::mutex> g(m_talkLock);
  // Keep is asked first, so it runs even when the sender failed to open or start.
  if (!m_talkSwitch.Keep(open) || !ready) return E_FAIL;
  m_talk = std::move(sender);
  return S_OK;
}

HRESULT CPanasonicCamDevice::SendAudioOut(LONG length, char* data) {
  std::lock_guard<std::mutex> g(m_talkLock);
  // Talk-back must be switched on first. An empty or null block is accepted then, and nothing is
  // written.
  if (!m_talk) return E_FAIL;
  if (data && length > 0) m_talk->Write(data, static_cast<int>(length));
  return S_OK;
}

// Hands out the address of a member: it stays the device's, is valid as long as the device lives,
// and is not the caller's to free.
HRESULT CPanasonicCamDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  *out = &m_talkFormat;
  return S_OK;
}

uint64_t CPanasonicCamDevice::TalkBlocksSent() {
  std::lock_guard<std::mutex> g(m_talkLock);
  // The count belongs to the current sender, so it starts again at each switch-on and is 0 while
  // talk-back is off.
  return m_talk ? m_talk->BlocksSent() : 0;
}

// ---------------------------------------------------------------------------------------------
// Lifetime

void CPanasonicCamDevice::RequestObjectStop() {
  // These steps only signal, without joining a thread here; the joins follow in StopObjectThreads.
  // The client is muted before the other parts are told to stop.
  m_rtsp.Mute();
  m_keepAliveStop.Set();
  m_keepAliveSockets.ShutdownAll();
  m_ptz.RequestStop();
  CDriverDevice::RequestObjectStop();
}

void CPanasonicCamDevice::StopObjectThreads() {
  // The PTZ worker and the keep-alive thread use this object, so both are ended before the base
  // stops its own threads.
  m_ptz.Stop();
  StopKeepAlive();
  CDriverDevice::StopObjectThreads();
}

bool CPanasonicCamDevice::OnObjectThread() const {
  // The RTSP client's thread counts as one of the object's own, since host callbacks may run on
  // it.
  return m_rtsp.OnClientThread() || CNetDevice::OnObjectThread();
}
