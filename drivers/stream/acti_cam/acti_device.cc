/*
 * Talks to an ACTi camera in three separate ways that share one login: HTTP key-value requests for
 * settings, a TCP stream for pictures and sound, and a library session for PTZ. On connect, the
 * identification decides whether AfterConnect goes on to build the login record that
 * BeforeVideoStreaming later sends, after which ReadFrames runs until a stop, a silence or a bad
 * frame. GetStreamProps fills in the starting codec, size and port, and ReadFrames overwrites
 * codec and size from the frames themselves. PTZ messages pass through a worker that calls back
 * into BuildPtz and SendPtz, so the worker must end before the session it uses is closed.
 */
#include "acti_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acti_search.h"
#include "acti_settings.h"
#include "common/audio_format.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"
#include "stream_readers/acti_frame.h"
#include "stream_readers/image_range.h"
#include "stream_readers/stream_input.h"

namespace {

// The motions, iris and focus.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, 6, PTZ_CAP_FOCUS}),
                                 .pan = {2, 5, 3},
                                 .tilt = {2, 5, 3},
                                 .presets = 32};

using stream_readers::CStreamInput;

// Only the address matters: it lies inside this module, so the path found from it is this
// library's and not the host program's.
const int kModuleAnchor = 0;

constexpr uint32_t kStreamWaitMs = 7000;
constexpr int kIdentifyWaitMs = 3000;
constexpr int kSettingsWaitMs = 3000;
constexpr int kImageWaitMs = 7000;
constexpr int kPortsWaitMs = 5000;
constexpr unsigned kIdentifyReplySize = 1024;
constexpr unsigned kSettingsReplySize = 2048;
constexpr unsigned kPortReplySize = 512;
// Buffer size for the first frame when no picture size is known yet; ReadFrames enlarges the
// buffer when a longer frame arrives.
constexpr int64_t kFirstBufferBytes = 460800;
// Length of the login record and of the camera's reply to it; it must equal the size of m_login.
constexpr size_t kLoginBytes = 128;

// 16-bit PCM, mono, 8 kHz.
constexpr WAVEFORMATEX kPcm16{.wFormatTag = 1, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                              .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 18};

// Adding one keeps the result above zero even in the clock's first second, so a zero in
// m_lastImageQuery can stand for "not asked yet".
int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count() + 1;
}

// File names are appended to this text directly, so it has to end with a separator.
std::string DriverFolder() { return platform::DirName(platform::ModulePathOf(&kModuleAnchor)); }

}  // namespace

// Loads the login once and hands it on, so user and password come from the same read.
CActiDevice::CActiDevice() : CActiDevice(netdev::LoadDefaultLogin()) {}

// The members are built in the order the header declares them: m_ptzFolder has to stand before
// m_session, whose library path is made from it. The callbacks capture this object, and the worker
// that calls them is started only in InitPTZCtrl.
CActiDevice::CActiDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("ACTi", login.user.c_str(), login.password.c_str(), 1),
      m_ptzFolder(DriverFolder()),
      m_session(m_ptzFolder + "KMpeg4.so"),
      m_ptz([this](unsigned message, int stop, std::string* out, int value, int*) {
        return BuildPtz(message, stop, out, value);
      }) {
  // The silence limit equals the longest single read in ReadFrames, so one blocked read cannot
  // outlast it.
  SetPictureSilenceLimit(kStreamWaitMs);
  generic::CgiPtzWorker::QueueRules rules;
  rules.moveQueueLimit = kPtzQueueLimit;
  m_ptz.SetQueueRules(rules);
  m_ptz.SetTiming(50, 350);
  m_ptz.SetSender([this](const std::string& calls, int) { return SendPtz(calls); });
}

// The session keeps its own copy of the library path, so both are changed together. The folder
// needs its trailing '/', since names are joined to it without one.
void CActiDevice::SetPtzFolder(const std::string& folder) {
  m_ptzFolder = folder;
  m_session.SetLibraryPath(folder + "KMpeg4.so");
}

// Encoding keeps a login from breaking the query: a password "a&b" goes out as "a%26b" and does
// not start a new key. A null pointer counts as empty text.
std::string CActiDevice::LoginQuery(const char* user, const char* password) {
  return "USER=" + platform::PercentEncode(user ? user : "") + "&PWD=" + platform::PercentEncode(password ? password : "");
}

// Returns the HTTP status and puts the text after the blank line into *reply, or the whole answer
// when there is no blank line. With no status at all it returns 0 and leaves *reply as it was, so
// callers test the status before they read the reply.
int CActiDevice::Settings(const std::string& request, unsigned replySize, int waitMs, std::string* reply, int withAuth) {
  std::vector<char> buffer(replySize + 1);
  char* data = buffer.data();
  unsigned received = 0, status = 0;
  std::string text = request;
  if (!AdvHttpOperation(withAuth, text.data(), replySize, &received, &status, &data, waitMs)) {
    // A failed operation that still brought a status goes on, which lets SetVideoProcAmpImpl tell
    // a 401 from a camera that is silent.
    if (status == 0) return 0;
  }
  if (reply) {
    const std::string_view all(buffer.data(), std::min<size_t>(received, replySize));
    const size_t body = all.find("\r\n\r\n");
    reply->assign(body == std::string_view::npos ? all : all.substr(body + 4));
  }
  return static_cast<int>(status);
}

// ---------------------------------------------------------------------------------------------
// Identification, search and connection

HRESULT CActiDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  bool answered = false;
  const HRESULT hr = Identify(address, port, user, password, model, &answered);
  // A refusal or an unknown product still counts as an answer here; AfterConnect gives up only
  // when nothing came back.
  NoteCameraAnswer(answered);
  return hr;
}

HRESULT CActiDevice::Identify(char* address, int port, char* user, char* password, char* model, bool* answered) {
  *answered = false;
  // An empty user switches both fields to the defaults, so a password passed without a user is
  // ignored.
  const bool useDefault = !user || !*user;
  const char* u = useDefault ? m_szDefaultUser : user;
  const char* p = useDefault ? m_szDefaultPassword : (password ? password : "");
  const std::string request = "GET /cgi-bin/system?" + LoginQuery(u, p) + "&SYSTEM_INFO HTTP/1.0";
  CSockHelper http(ExchangeSockets());
  char host[128];
  std::snprintf(host, sizeof host, "%s", address ? address : "");
  // Leaving here keeps *answered false, as no byte has been received.
  if (!http.Connect(host, port, u, p) || !http.SendHttpRequest(request.c_str(), 0)) return E_FAIL;
  std::vector<char> reply(kIdentifyReplySize);
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, reply.data(), static_cast<unsigned>(reply.size()), kIdentifyWaitMs);
  *answered = received > 0;
  if (status != 200) return E_FAIL;
  // The view is cut to the bytes received and stays inside the buffer, so the parser does not
  // depend on a terminator.
  const auto id = acti::ParseIdentity(std::string_view(reply.data(), std::min<size_t>(received, reply.size() - 1)));
  using R = acti::Identity::Result;
  if (id.result == R::kRefused) return 1;
  if (id.result == R::kNoProduct) return E_FAIL;
  // The caller's buffer must hold 64 bytes; a longer name is cut. The text is written before the
  // company is judged, so it is filled in even when the result below is E_FAIL.
  if (model) std::snprintf(model, 64, "%s", id.model.c_str());
  return id.result == R::kOtherCompany ? E_FAIL : S_OK;
}

HRESULT CActiDevice::GetSupportedIPCamModel(int index, char* text) {
  const HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, text);
  // A listed AMU product is shown under the Dentec model text in place of its own entry.
  if (SUCCEEDED(hr) && text && std::strstr(text, "- AMU")) std::strcpy(text, acti::kDentecModel);
  return hr;
}

HRESULT CActiDevice::SearchIPCam(int timeoutMs, int* count) {
  if (!count) return E_POINTER;
  *count = 0;
  // The list is emptied first so that cameras found by an earlier search are not counted again.
  ClearSearchedDevInfo();
  // A negative time-out is treated like 0, which selects the search's default time.
  const auto records = acti::RunSearch(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0);
  for (const acti::Device& d : acti::DevicesOfRecords(records))
    AddSearcheDevInfo(d.model.c_str(), d.address.c_str(), d.port);
  *count = GetSearchedDevCounts();
  return S_OK;
}

HRESULT CActiDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                             int streamNumber, CODEC_TYPE codec, char* model) {
  // The channel is stored before the base connects, so a settings request made during the connect
  // can already name it. A model text without a channel leaves the earlier value, at first -1.
  if (model)
    if (auto channel = acti::ChannelOfModel(model)) m_channel = *channel;
  return CNetDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

HRESULT CActiDevice::QueryStreamMode(int, int* driverMode) {
  // The answer is mode 1 whatever mode the host asks for.
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  return S_OK;
}

HRESULT CActiDevice::AfterConnect() {
  // Nobody answered the identification: no stream is tried.
  if (!CameraAnswered()) return E_FAIL;
  platform::AutoLock lock(m_csDevice);
  // The record has two halves of 64 bytes: the user from byte 0 and the password from byte 64. At
  // most 63 bytes of each are copied, so the cleared last byte ends the text. With user "admin",
  // bytes 0 to 4 are filled and 5 to 63 stay zero. Clearing first also removes the rest of a
  // longer earlier login.
  std::memset(m_login, 0, sizeof m_login);
  std::memcpy(m_login, m_szUser, strnlen(m_szUser, 63));
  std::memcpy(m_login + 64, m_szPassword, strnlen(m_szPassword, 63));
  return S_OK;
}

// Works by falling back: a default codec is stored first and replaced by what the camera reports.
// A failed or refused request ends the method with S_OK and keeps what was stored up to then, so a
// camera with poor settings replies can still be streamed.
HRESULT CActiDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  platform::AutoLock lock(m_csDevice);
  auto setAudio = [&] {
    if (audio) netdev::SetAudioFormat(audio, CODEC_AUDIO_PCM, kPcm16);
  };
  if (!video) {
    setAudio();
    return S_OK;
  }
  const std::string login = LoginQuery(m_szUser, m_szPassword);
  const std::string model = HostModelText();
  std::string reply;
  // The model text picks the CGI: TCD and TCM models describe their stream in SYSTEM_INFO and
  // start as H.264, the others in VIDEO_STATUS and start as MPEG-4.
  if (model.find("TCD") != std::string::npos || model.find("TCM") != std::string::npos) {
    StoreVideoCodec(*video, CODEC_H264);
    if (Settings("GET /cgi-bin/system?" + login + "&SYSTEM_INFO HTTP/1.0", kSettingsReplySize, kSettingsWaitMs,
                 &reply) != 200 ||
        acti::Refused(reply))
      return S_OK;
    const auto s = acti::ParseSystemStream(reply);
    if (s.size) StoreVideoSize(*video, s.size->width, s.size->height);
    if (s.codec) StoreVideoCodec(*video, *s.codec);
  } else {
    StoreVideoCodec(*video, CODEC_MPEG4);
    if (Settings("GET /cgi-bin/mpeg4?" + login + "&VIDEO_STATUS HTTP/1.0", kSettingsReplySize, kSettingsWaitMs,
                 &reply) != 200 ||
        acti::Refused(reply))
      return S_OK;
    const auto v = acti::ParseVideoStatus(reply);
    if (v.size) StoreVideoSize(*video, v.size->width, v.size->height);
    // The frame time is in units of 100 ns: 25 frames per second gives 10000000 / 25 = 400000. The
    // test for a positive rate also prevents a division by zero.
    if (v.framesPerSecond && *v.framesPerSecond > 0)
      netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, REFERENCE_TIME{10000000 / *v.framesPerSecond});
    // The same reply may carry the four image values. They are kept, and the time is noted, so
    // GetVideoProcAmpImpl need not ask for them again straight away.
    for (int i = 0; i < 4; ++i)
      if (v.image[static_cast<size_t>(i)]) SetProcAmp(i, *v.image[static_cast<size_t>(i)]);
    m_lastImageQuery = SteadySeconds();
  }
  char channel[32] = "";
  // Only a positive channel is named in the query; with the initial -1 the camera is asked without
  // one.
  if (m_channel > 0) std::snprintf(channel, sizeof channel, "&CHANNEL=%d", m_channel.load());
  if (Settings("GET /cgi-bin/system?" + login + channel + "&PORT_VIDEO HTTP/1.0", kPortReplySize, kSettingsWaitMs,
               &reply) != 200 ||
      acti::Refused(reply))
    return S_OK;
  if (auto port = acti::ParsePorts(reply).video) {
    // A port outside 1 to 65535 cannot be connected to, so the one already in *video stays.
    if (*port > 0 && *port <= 65535) {
      StoreVideoPort(*video, static_cast<int32_t>(*port));
    } else {
      NETDEV_LOGW("acti: %s named video port %d; kept %d", m_szIPAddr, *port, video->port);
    }
  }
  setAudio();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Stream

int CActiDevice::BeforeVideoStreaming(SOCKET& video) {
  // Runs once per connection before any frame is read. It needs the record that AfterConnect
  // built, and takes the camera's 128-byte reply off the socket so that ReadFrames starts at a
  // frame header.
  platform::AutoLock lock(m_csDevice);
  if (SockSend(video, m_login, kLoginBytes) != static_cast<int>(kLoginBytes)) return NETDEV_STATUS_CONNECT_FAILED;
  char reply[kLoginBytes];
  char* at = reply;
  if (SockRecv(video, &at, static_cast<int>(kLoginBytes), kStreamWaitMs) < static_cast<int>(kLoginBytes))
    return NETDEV_STATUS_CONNECT_FAILED;
  // The first reply byte carries the verdict: zero accepts the login. A refusal is reported
  // differently from a short or missing reply, which counts as a failed connection.
  return reply[0] == 0 ? NETDEV_STATUS_OK : NETDEV_STATUS_NO_DATA;
}

int CActiDevice::StreamingVideoData(SOCKET& video) {
  // The lock is held for as long as the stream runs, so a GetStreamProps or AfterConnect on
  // another thread waits until ReadFrames returns. ReadFrames ends on m_bTerminate, which needs no
  // lock.
  platform::AutoLock lock(m_csDevice);
  return ReadFrames(video);
}

// Takes one frame per turn: header, then for video a block of picture information, then the
// payload into m_frame, then delivery. Each path that goes on with the loop must have consumed
// exactly the bytes of its frame, or the next header would be read from the middle of data.
int CActiDevice::ReadFrames(int video) {
  using stream_readers::ActiPayload;
  CODEC_TYPE defCodec = CODEC_UNKNOWN;
  int width = 0, height = 0;
  // These sizes serve until the first video frame brings its own, for example for audio that
  // arrives earlier.
  GetDefaultVideoProps(&defCodec, &width, &height);
  int rate = 0;
  if (m_bTerminate) return NETDEV_STATUS_OK;
  // A stop asked for by the host is a normal end; the same failed read without one is reported as
  // missing data.
  auto ended = [&] { return m_bTerminate ? NETDEV_STATUS_OK : NETDEV_STATUS_NO_DATA; };
  CStreamInput in(video);
  // No read waits past the silence limit: a camera that trickles, or sends frames the loop cannot
  // take, ends the stream as a silent one does.
  while (!m_bTerminate) {
    if (PictureWatch().Passed()) return ended();
    if (!in.Need(stream_readers::kActiHeaderBytes, PictureWatch().Wait(kStreamWaitMs))) return ended();
    // Parsed before Consume, since afterwards Pending starts at the bytes that follow the header.
    const auto header = stream_readers::ParseActiHeader(in.Pending());
    in.Consume(stream_readers::kActiHeaderBytes);
    // Twelve bytes without the start code: the stream is searched in steps of a header.
    if (!header || !header->startCode) continue;
    // A length from the camera sizes nothing before it is judged.
    const auto payload = stream_readers::ActiPayloadOf(*header);
    // Without a usable length the start of the next frame is unknown, so the stream is given up.
    if (!payload) {
      NETDEV_LOGW("acti: %s sent a frame of type %u with length %lld", m_szIPAddr, header->frameType,
                  static_cast<long long>(header->length));
      return NETDEV_STATUS_NO_DATA;
    }
    if (payload->kind == ActiPayload::Kind::kVideo) {
      // The information block is not part of payload->length, which counts only the picture bytes
      // read further down.
      if (!in.Need(stream_readers::kActiVideoInfoBytes, PictureWatch().Wait(kStreamWaitMs))) return ended();
      const auto info = stream_readers::ParseActiVideoInfo(in.Pending());
      in.Consume(stream_readers::kActiVideoInfoBytes);
      const auto size = stream_readers::ActiVideoSizeFromCode(info->resolutionCode);
      // Size and rate are taken again from each video frame, so a camera changed in mid-stream is
      // followed without a reconnect.
      width = size.width;
      height = size.height;
      StoreVideoSize(m_VideoParams, width, height);
      rate = info->framesPerSecond;
      // A rate of 0 is replaced by 30 to avoid dividing by zero, which gives 333333 units of 100
      // ns. DeliverData still receives the 0.
      netdev_detail::StoreRelaxed(m_VideoParams.vih.AvgTimePerFrame,
                                  REFERENCE_TIME{10000000 / (rate ? rate : 30)});
    } else if (payload->kind == ActiPayload::Kind::kOther) {
      // A type the stream format gives no meaning: passed over by its length.
      const size_t n = static_cast<size_t>(payload->length);
      if (in.Skip(n, PictureWatch().Wait(kStreamWaitMs)) < n) return ended();
      continue;
    }
    // One and a half bytes per pixel, used only to size the buffer: 640 x 480 gives 460800.
    // Negative sides count as 0, and the product is formed in 64 bits so that large sides do not
    // overflow an int.
    const int64_t pictureBytes = int64_t{width > 0 ? width : 0} * (height > 0 ? height : 0) * 3 / 2;
    // Reserved once, for the first frame that is read; later frames reuse the buffer unless they
    // are longer than its capacity.
    if (!m_frame.Allocated() && !m_frame.Reserve(pictureBytes ? pictureBytes : kFirstBufferBytes))
      return NETDEV_STATUS_NO_DATA;
    // Asking for the larger of the picture size and the frame length leaves room for later frames,
    // so the buffer is not refitted for each slightly longer one.
    if (static_cast<uint64_t>(payload->length) > m_frame.Capacity() &&
        !m_frame.Fit(std::max(pictureBytes, payload->length)))
      return NETDEV_STATUS_NO_DATA;
    const size_t n = static_cast<size_t>(payload->length);
    if (in.ReadInto(m_frame.Data(), n, PictureWatch().Wait(kStreamWaitMs)) < n) return ended();
    const std::span<const uint8_t> data(m_frame.Data(), n);

    if (payload->kind == ActiPayload::Kind::kAudio) {
      // The payload has been read even when audio is off, because its bytes must leave the stream
      // before the next header. A frame shorter than the leading block is dropped, which also
      // keeps n - block from wrapping round.
      if (!m_bUseAudio || n < stream_readers::kActiAudioBlockBytes) continue;
      const size_t block = stream_readers::kActiAudioBlockBytes;
      // The leading block is not sound and is left out; only the samples after it are delivered.
      DeliverData(CODEC_AUDIO_PCM, FRAME_AUDIO, static_cast<LONG>(n - block), rate, width, height,
                  reinterpret_cast<char*>(m_frame.Data() + block));
      continue;
    }
    CODEC_TYPE codec = CODEC_MPEG4;
    // Key frame is the starting value. MJPEG keeps it, since a JPEG picture decodes without any
    // other, while H.264 and MPEG-4 look into the data.
    ULONG kind = FRAME_I;
    switch (static_cast<stream_readers::ActiFrameType>(header->frameType)) {
      case stream_readers::ActiFrameType::kMjpeg:
        codec = CODEC_MJPEG;
        // The picture's own frame header rules over the resolution code: a picture too big to
        // take is not handed on under a size it does not have.
        if (netdev::JpegFrameSizeRefused(data)) continue;
        break;
      case stream_readers::ActiFrameType::kH264:
        codec = CODEC_H264;
        kind = stream_readers::ActiH264FrameKind(data);
        break;
      default: {
        // A sequence start counts as a key frame; a frame with no VOP at all is passed on as a
        // predicted one rather than as an unknown kind the host cannot use.
        const int k = stream_readers::ActiMpeg4FrameKind(data);
        kind = k == 1 || k == -1 ? FRAME_P : FRAME_I;
        break;
      }
    }
    // Codec and bitmap format are stored before the delivery, so code that reads them on receiving
    // the frame finds the values that belong to it.
    StoreVideoCodec(m_VideoParams, codec);
    // The bitmap size needs a positive height, so the sign is dropped here, while DeliverData gets
    // the height as it is.
    StoreVideoBitmap(m_VideoParams, FourCCForCodec(codec), BitmapImageSize(width, height < 0 ? -height : height));
    DeliverData(codec, kind, static_cast<LONG>(n), rate, width, height, reinterpret_cast<char*>(m_frame.Data()));
  }
  return NETDEV_STATUS_OK;
}

// ---------------------------------------------------------------------------------------------
// Image values

HRESULT CActiDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  return stream_readers::PercentImageRange(property, min, max, step, def);
}

// One request fetches all four image values, and reads that follow closely are served from the
// stored ones. With the last query at second 10, a read at 11 uses the stored values and a read at
// 12 asks the camera again.
HRESULT CActiDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  const int64_t now = SteadySeconds();
  const int64_t last = m_lastImageQuery;
  if (last == 0 || now - last > 1) {
    std::string reply;
    const int status = Settings("GET /cgi-bin/mpeg4?" + LoginQuery(m_szUser, m_szPassword) +
                                    "&VIDEO_BRIGHTNESS&VIDEO_CONTRAST&VIDEO_SATURATION&VIDEO_HUE HTTP/1.0",
                                kSettingsReplySize, kImageWaitMs, &reply);
    // No value to give: a failure, not a stale or zero value.
    if (status != 200 || acti::Refused(reply)) return E_FAIL;
    m_lastImageQuery = now;
    if (reply.empty()) return E_FAIL;
    const auto v = acti::ParseVideoStatus(reply);
    for (int i = 0; i < 4; ++i)
      if (v.image[static_cast<size_t>(i)]) SetProcAmp(i, *v.image[static_cast<size_t>(i)]);
  }
  *value = (property >= 0 && property <= 4) ? GetProcAmp(property) : 0;
  return S_OK;
}

HRESULT CActiDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const char* key = acti::ImageKey(property);
  // A property without a key is refused before anything is sent.
  if (!key) return E_INVALIDARG;
  const std::string request = "GET /cgi-bin/mpeg4?" + LoginQuery(m_szUser, m_szPassword) + "&" + key + "=" +
                              std::to_string(static_cast<int>(value)) + " HTTP/1.0";
  // Passes withAuth as 1, unlike the reads, which leave it at 0 and rely on the login in the
  // query. Only the status matters, so no reply text is requested.
  const int status = Settings(request, 256, kSettingsWaitMs, nullptr, 1);
  if (status == 200) return S_OK;
  return status == 401 ? E_ACCESSDENIED : E_FAIL;
}

// ---------------------------------------------------------------------------------------------
// PTZ

HRESULT CActiDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  // The host's four numbers are, as used below, the protocol number, the PTZ address, the baud
  // rate and the parity. Without info they stay 0, and since 0 is no known baud rate the set-up
  // then fails.
  int32_t fields[4] = {};
  if (info) std::memcpy(fields, info->hostArea, sizeof fields);
  const auto baud = acti::BaudCode(fields[2]);
  // Checked before the worker is stopped, so a bad baud rate leaves a running PTZ set-up as it
  // was.
  if (!baud) return E_FAIL;
  const uint8_t settings = acti::SerialSettings(fields[3]);
  // A second set-up ends the first one's threads before its session is replaced.
  m_ptz.Stop();
  acti::Login login{address ? address : "", port, user ? user : "", password ? password : ""};

  // Stays empty when the camera does not answer; BuildMediaConfig then uses its default ports.
  acti::Ports ports;
  {
    // Uses a socket helper of its own, closed at the end of this block, and not the connection
    // that Settings uses.
    CSockHelper http(ExchangeSockets());
    char host[128];
    std::snprintf(host, sizeof host, "%s", login.address.c_str());
    const std::string request = "GET /cgi-bin/system?" + LoginQuery(login.user.c_str(), login.password.c_str()) +
                                "&PORT HTTP/1.0";
    if (http.Connect(host, port, login.user.c_str(), login.password.c_str()) && http.SendHttpRequest(request.c_str(), 0)) {
      std::vector<char> reply(kPortReplySize);
      unsigned received = 0;
      int status = 0;
      http.GetHttpResponse(&received, &status, reply.data(), kPortReplySize, kPortsWaitMs);
      const std::string_view text(reply.data(), std::min<size_t>(received, kPortReplySize - 1));
      if (text.find(" 200 ") != std::string_view::npos) ports = acti::ParsePorts(text);
    }
  }

  std::string file;
  // A protocol number without a section leaves the file name empty, and the set-up still goes on.
  if (const char* section = acti::ProtocolSection(fields[0])) {
    char name[256] = "";
    platform::IniFile::ReadString(m_ptzFolder + "ACTiPTZSettings.ini", section, "File", "", name, sizeof name);
    // The name is joined to the protocol folder below, so one that could lead out of that folder
    // comes back empty. The log line is for a refused name, not for a missing one.
    file = acti::SafeProtocolFileName(name);
    if (file.empty() && name[0]) NETDEV_LOGW("acti: protocol file name of [%s] refused", section);
  }
  // Has to come before Open, which reads the blocks stored here.
  m_session.Configure(acti::BuildMediaConfig(login, ports), settings, *baud,
                      acti::BuildProtocolBlock(m_ptzFolder + "ACTiPTZ-Protocol/" + file, fields[1]), fields[1]);
  // A failure is only logged. The first PTZ call that fails later makes SendPtz open the session
  // again, so a camera that was away at set-up can still be steered.
  if (!m_session.Open()) NETDEV_LOGW("acti: PTZ session for %s not opened", login.address.c_str());
  bool answered = false;
  Identify(address, port, user, password, m_ptzModel, &answered);

  netdev::WritePtzInfo(kPtz, m_ptzModel, info);
  // Started last, so the worker's first message finds the session configured.
  m_ptz.Start({});
  return S_OK;
}

void CActiDevice::DeinitPTZCtrl() {
  // The worker makes the library's calls: it ends before the session closes under it.
  m_ptz.Stop();
  m_session.Close();
}

void CActiDevice::PostPtz(unsigned message, int value) { m_ptz.PostMove(message, value); }

int CActiDevice::BuildPtz(unsigned message, int stop, std::string* out, int value) {
  // The worker carries commands as text, so the calls are formatted here and parsed again in
  // SendPtz. Tilting up at speed 3 becomes "KPTZMove(3,0)". The speeds are read when the text is
  // built, so a change applies from the next command.
  const auto calls = stop ? acti::StopCalls(message) : acti::StartCalls(message, m_panSpeed, m_tiltSpeed, value);
  // A message without calls, such as the stop of a preset, returns 0 and leaves *out alone.
  if (calls.empty()) return 0;
  *out = acti::FormatCalls(calls);
  return 1;
}

// Reports in the manner of an HTTP sender, 200 for done and 0 for failed. Text that does not parse
// is treated like a refused call, and the failed command itself is not repeated on the new
// session.
int CActiDevice::SendPtz(const std::string& text) {
  const auto calls = acti::ParseCalls(text);
  if (calls && m_session.Run(*calls)) return 200;
  // A refused call leaves the library's session in doubt: a new one is opened.
  m_session.Open();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Lifetime

void CActiDevice::RequestObjectStop() {
  // Both parts are told to stop here; the waiting is left to StopObjectThreads.
  m_ptz.RequestStop();
  CDriverDevice::RequestObjectStop();
}

void CActiDevice::StopObjectThreads() {
  // The worker's callbacks use this object and its session, so it ends first, then the session
  // closes, and the base's threads come last.
  m_ptz.Stop();
  m_session.Close();
  CDriverDevice::StopObjectThreads();
}
