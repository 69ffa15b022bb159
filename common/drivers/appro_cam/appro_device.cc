/*
 * Drives one camera through a UDP search, short HTTP exchanges and one long server-push stream.
 * CheckIPCamModel and GetStreamProps learn what the device is and what it streams, AfterConnect
 * turns that into m_videoRequest, BeforeVideoStreaming sends the request and checks the status,
 * and StreamingVideoData reads parts until the stream ends. The steps pass their results on
 * through m_isH264, m_streamFormat, m_videoRequest and m_reply, so they depend on that order.
 * Within the stream, HandlePart lets appro::TakePart judge a part, then puts its bytes into
 * m_frame, directly or through HandleAvcPart, and returns a step for the push loop.
 */
#include "appro_device.h"

#include "common/audio_format.h"
#include "common/driver_ini.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "appro_protocol.h"
#include "appro_search.h"
#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "platform/deadline.h"
#include "platform/log.h"
#include "platform/socket_io.h"

namespace {

constexpr size_t kInitialFrameBuffer = 518400;
constexpr int kReplyWaitMs = 3000;
constexpr size_t kIdentifyReplySize = 8192;
constexpr size_t kVbReplySize = 256;
constexpr size_t kImageReplySize = 10240;
constexpr size_t kImageWriteReplySize = 128;
constexpr size_t kMpeg4InfoBytes = 78;  // the VOL header sits at the start of an I-VOP part

constexpr int kAudioCodec = CODEC_AUDIO_G711U_ALT;

std::string_view ReplyText(const std::vector<char>& buf, unsigned received) {
  // The count is clamped to one less than the buffer, so a 256-byte buffer yields at most 255
  // characters even if a larger count is reported. buf must not be empty, or size() - 1 would
  // wrap. The view points into buf and must not outlive it.
  return std::string_view(buf.data(), std::min<size_t>(received, buf.size() - 1));
}

}  // namespace

CApproDevice::CApproDevice() : CApproDevice(netdev::LoadDefaultLogin()) {}

CApproDevice::CApproDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("Appro", login.user.c_str(), login.password.c_str(), 1) {
  // The same 7000 ms that one stream read waits, so the two limits change together.
  SetPictureSilenceLimit(kStreamWaitMs);
}

CApproDevice::~CApproDevice() = default;

// ---------------------------------------------------------------------------------------------
// Search and identification

HRESULT CApproDevice::SearchIPCam(int waitMs, int* count) {
  if (!count) return E_POINTER;
  // A negative wait becomes 0 before the cast; -1 would otherwise turn into a wait of about 49
  // days.
  bool sent = appro::BroadcastSearch(static_cast<uint32_t>(std::max(waitMs, 0)),
                                     [this](const appro::SearchReply& r) {
                                       AddSearcheDevInfo("", r.AddressText().c_str(), r.httpPort);
                                     });
  *count = GetSearchedDevCounts();
  // The count has been filled in even when the search failed, and it includes entries from earlier
  // searches.
  return sent ? S_OK : E_FAIL;
}

HRESULT CApproDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  // The device the caller names, with the caller's login or, without a user name, the default one.
  const bool given = user && *user;
  const char* loginUser = given ? user : m_szDefaultUser;
  // A named user with a null password logs in with an empty one, so the default password is not
  // paired with somebody else's user name.
  const char* loginPassword = given ? (password ? password : "") : m_szDefaultPassword;
  char host[128];
  std::snprintf(host, sizeof host, "%s", ipAddress && *ipAddress ? ipAddress : m_szIPAddr);

  // Reset before connecting, so the early return below leaves the camera noted as not answering
  // instead of keeping an older result.
  NoteCameraAnswer(false);
  CSockHelper http(ExchangeSockets());
  if (!http.Connect(host, port, loginUser, loginPassword) || !http.SendHttpRequest(appro::kIdentifyRequest, 1))
    return E_FAIL;
  std::vector<char> page(kIdentifyReplySize);
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, page.data(), static_cast<unsigned>(page.size()), kReplyWaitMs);
  // Any received byte counts as an answer, even when a status such as 401 then fails the call.
  NoteCameraAnswer(received > 0);
  if (status != 200) return E_FAIL;
  std::string_view text = ReplyText(page, received);
  // Follows the last page read with status 200. GetStreamProps later uses it to leave the codec
  // open to the host.
  m_isH264 = appro::PageMarksH264(text) ? 1 : 0;
  if (!appro::PageIsApproDevice(text)) return E_FAIL;
  // The caller's buffer must hold 64 bytes, terminator included.
  if (model) std::snprintf(model, 64, "%s", appro::kModelText);
  return S_OK;
}

HRESULT CApproDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  return S_OK;
}

HRESULT CApproDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) { return netdev::GetSupportedCapsAudioOnly(caps); }

// ---------------------------------------------------------------------------------------------
// Connection

HRESULT CApproDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  // Lock order is m_csDriver first, then m_csHttp. Code taking both the other way round could
  // deadlock with this method.
  platform::AutoLock lock(m_csDriver);
  // The single wrappers share the device's HTTP connection with the image requests.
  platform::AutoLock http(m_csHttp);
  std::vector<char> reply(kVbReplySize);
  unsigned received = 0, status = 0;

  // The cast only satisfies a char* parameter; the request is a constant array and must not be
  // written to.
  if (!OpenHttpConnection() || !SendHttpRequest(const_cast<char*>(appro::kGetFormatRequest), 1)) return E_FAIL;
  GetHttpResponse(&received, &status, reply.data(), static_cast<unsigned>(reply.size()), kReplyWaitMs);
  if (status == 200) {
    // Without a readable number the format and codec stay as they were. A value such as 2 is
    // stored without a codec, and AfterConnect refuses it unless the codec is H.264 or MJPEG.
    if (auto format = appro::ParseVbValue(ReplyText(reply, received), "getformat")) {
      m_streamFormat = *format;
      if (*format == 0) StoreVideoCodec(*video, CODEC_MJPEG);
      if (*format == 1) StoreVideoCodec(*video, CODEC_MPEG4);
    }
  }

  // HTTP/1.0: the device closes after each answer.
  if (!OpenHttpConnection()) return E_FAIL;
  // The buffer still holds the first answer; a zero count keeps it from being read as the second
  // one if nothing arrives.
  received = status = 0;
  if (SendHttpRequest(const_cast<char*>(appro::kGetMaxChannelRequest), 1)) {
    GetHttpResponse(&received, &status, reply.data(), static_cast<unsigned>(reply.size()), kReplyWaitMs);
    bool unreadable = false;
    auto channels = appro::ParseVbValue(ReplyText(reply, received), "getmaxchannel", &unreadable);
    // "OK getmaxchannel=4" gives 4 and a marker without digits gives 1. A missing marker or
    // another status leaves reserved0 untouched.
    if (status == 200 && (channels || unreadable)) video->reserved0 = channels.value_or(1);  // channel count
  }

  // An H.264 device streams the codec the host prefers (Connect takes the codec argument for 0).
  if (m_isH264) StoreVideoCodec(*video, CODEC_UNKNOWN);

  netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(kAudioCodec), netdev::kMuLaw8kHz);
  return S_OK;
}

HRESULT CApproDevice::AfterConnect() {
  if (!CameraAnswered()) return E_FAIL;
  platform::AutoLock lock(m_csDriver);
  m_bStreamByThreads = 1;
  appro::StreamKind kind = appro::StreamKind::kMjpeg;
  // H.264 wins over the device's format, and an MJPEG codec wins over format 1. So format 1 with
  // MJPEG asks for the JPEG stream, format 1 with another codec asks for MPEG-4, and format 0
  // without H.264 is JPEG.
  const int codec = m_VideoParams.codec;
  if (codec == CODEC_H264) {
    kind = appro::StreamKind::kH264;
  } else if (m_streamFormat != 0 && codec != CODEC_MJPEG) {
    // Clearing the request also makes BeforeVideoStreaming fail, so one left from an earlier
    // connection cannot be sent.
    if (m_streamFormat != 1) {
      // A stream format this driver cannot read: refuse the connection rather than stream nothing.
      m_videoRequest.clear();
      return E_FAIL;
    }
    kind = appro::StreamKind::kMpeg4;
  }
  m_videoRequest = appro::BuildStreamRequest(kind, m_VideoParams.streamIndex, m_bUseAudio, m_szIPAddr,
                                             m_szBase64Auth);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Stream

int CApproDevice::BeforeVideoStreaming(SOCKET& video) {
  platform::AutoLock lock(m_csDriver);
  if (m_videoRequest.empty() || SockSend(video, m_videoRequest.c_str(), 0) <= 0)
    return NETDEV_STATUS_CONNECT_FAILED;
  char reply[21] = {};
  char* p = reply;
  // At most 20 bytes are taken, enough for "HTTP/1.1 200 OK" with its line end (17). The rest
  // stays on the socket for StreamingVideoData.
  int n = SockRecv(video, &p, 20, 5000);
  if (n <= 0) return NETDEV_STATUS_NO_DATA;
  // The reply is followed from its first byte: a chunked body reaches the part reader decoded.
  m_reply = netdev::CReplyBody();
  // Input and output are the same buffer, and the status search below reads it afterwards. m_reply
  // has now seen these bytes, so RecvReply carries on after them.
  m_reply.Feed({reinterpret_cast<uint8_t*>(reply), static_cast<size_t>(n)}, reinterpret_cast<uint8_t*>(reply));
  std::string_view status(reply, static_cast<size_t>(n));
  // The blanks on both sides keep the digits from matching inside a longer number.
  if (status.find(" 401 ") != std::string_view::npos) return NETDEV_STATUS_UNAUTHORIZED;
  if (status.find(" 200 ") != std::string_view::npos) return NETDEV_STATUS_OK;
  return NETDEV_STATUS_NO_DATA;
}

int CApproDevice::RecordFrameRate() const {
  // The interval counts units of 100 ns: 333333 gives 30 frames per second, and zero or less falls
  // back to 30.
  const REFERENCE_TIME interval = netdev_detail::LoadRelaxed(m_VideoParams.vih.AvgTimePerFrame);
  return interval > 0 ? static_cast<int>(10000000 / interval) : 30;
}

int CApproDevice::StreamingVideoData(SOCKET& video) {
  // Held until the stream ends, so GetStreamProps or AfterConnect on another thread waits that
  // long.
  platform::AutoLock lock(m_csDriver);
  std::optional<CPushFraming> framing;
  try {
    // Reserved on the first stream only; the capacity survives later connections. Running out of
    // memory here becomes a status instead of an exception leaving the method.
    if (m_frame.capacity() == 0) m_frame.reserve(kInitialFrameBuffer);
    framing.emplace(*this);
  } catch (const std::bad_alloc&) {
    return NETDEV_STATUS_NO_DATA;
  }
  const server_push::ByteSource source = [&](uint8_t* out, size_t size, uint32_t waitMs) -> size_t {
    // A result that is not Ok is reported as 0 bytes whatever its cause. The lambda refers to
    // video and this object, so it must not outlive the call.
    const platform::RecvResult r =
        netdev::RecvReply(video, m_reply, out, size, platform::Deadline::After(waitMs));
    return r.Ok() ? r.count : 0;
  };
  // A read that waits in vain ends the stream, and so does a part that does not come whole within
  // one read's wait however its bytes trickle.
  return server_push::DeliverPushParts(
      *this, *framing, source, m_bTerminate,
      {.missLimit = 1, .partLimitMs = kStreamWaitMs, .mpeg4ProbeBytes = kMpeg4InfoBytes});
}

netdev::MultipartOptions CApproDevice::CPushFraming::Options() {
  netdev::MultipartOptions options;
  // These cameras send the boundary between parts, but their reader only ever looks for it once
  // and finds later parts by their Content-Type line.
  options.boundaryEveryPart = false;
  return options;
}

server_push::PushStep CApproDevice::CPushFraming::ReaderFailed(netdev::MultipartError error) {
  // The cause appears only in the log; the host gets the same status as for a silent camera.
  NETDEV_LOGW("appro: stream from %s ends: %s", m_device.m_szIPAddr, netdev::MultipartErrorText(error));
  return server_push::PushStep::End(NETDEV_STATUS_NO_DATA);
}

server_push::PushStep CApproDevice::CPushFraming::Classify(const netdev::MultipartPart& part) {
  try {
    // m_run belongs to the framing object, which is made anew for each stream, so every connection
    // is described by its own first video part.
    return m_device.HandlePart(part, &m_run);
  } catch (const std::bad_alloc&) {
    return server_push::PushStep::End(NETDEV_STATUS_NO_DATA);
  }
}

server_push::PushStep CApproDevice::HandlePart(const netdev::MultipartPart& part, appro::PartRun* run) {
  using server_push::PushStep;
  // Format 1 demands a rate whatever codec was chosen: even a JPEG stream then ends if its first
  // video part lacks X-Framerate.
  const bool needRate = m_streamFormat == 1 || m_VideoParams.codec == CODEC_H264;
  // Read before TakePart, which may set sawVideo; the change from false to true marks the
  // describing part.
  const bool described = run->sawVideo;
  const appro::PartTake take = appro::TakePart(part, needRate, m_bUseAudio != 0, run);
  if (take.step == appro::PartStep::kEnd) return PushStep::End(NETDEV_STATUS_NO_DATA);
  if (!described && run->sawVideo) {
    // The first video part of a connection described the stream.
    if (needRate) {
      const int rate = run->frameRate;
      // A rate of 25 gives 400000 units of 100 ns. Zero would divide by zero, and a rate above
      // 10000000 would round the interval down to 0, so these take the default.
      m_VideoParams.vih.AvgTimePerFrame = (rate <= 0 || rate > 10000000) ? kDefaultFrameInterval : 10000000 / rate;
    }
    m_width = run->firstWidth;
    m_height = run->firstHeight;
    StoreVideoSize(m_VideoParams, m_width, m_height);
  }

  switch (take.step) {
    // kEnd has already returned above; it is listed so that the switch names every step.
    case appro::PartStep::kEnd:
    case appro::PartStep::kPass:
      return PushStep::Passed();
    case appro::PartStep::kAvc:
      return HandleAvcPart(part.body);
    case appro::PartStep::kAudio:
      // TakePart reports audio parts even while audio is off, so they are dropped here before the
      // copy.
      if (!m_bUseAudio) return PushStep::Passed();
      break;
    case appro::PartStep::kJpeg:
    case appro::PartStep::kMpeg4:
      break;
  }

  m_frame.assign(part.body.begin(), part.body.end());
  // Taken after assign, which may move the storage. The span is good only until the next part
  // overwrites m_frame.
  const std::span<const uint8_t> data(m_frame);
  if (take.step == appro::PartStep::kAudio)
    return PushStep::Part({static_cast<CODEC_TYPE>(kAudioCodec), true, false, data, 30,
                           std::pair(run->firstWidth, run->firstHeight)});
  if (take.step == appro::PartStep::kJpeg) {
    m_width = take.width;
    m_height = take.height;
    // Each JPEG stands alone, so it is marked as a key frame and brings its own size, which may
    // change during the stream.
    return PushStep::Part({CODEC_MJPEG, false, true, data, run->frameRate > 0 ? run->frameRate : 30});
  }
  // The loop reads the kind of the part and an intra part's size.
  return PushStep::Part({CODEC_MPEG4, false, false, data, RecordFrameRate()});
}

server_push::PushStep CApproDevice::HandleAvcPart(std::span<const uint8_t> body) {
  using server_push::PushStep;
  // Made on the first H.264 part and kept for later connections. m_decoder is set before Open
  // runs, so a failed Open is not tried again.
  if (!m_decoder) {
    m_decoder = std::make_unique<CVideoSizeDecoder>(AV_CODEC_ID_H264);
    if (!m_decoder->Open()) NETDEV_LOGW("appro: no H.264 decoder; frames keep the announced size");
  }
  bool key = false;
  // An unknown box ends the stream, while an overrunning one costs only this part and is counted
  // in m_droppedUnits.
  switch (m_qbox.Assemble(body, &m_frame, &key)) {
    case appro::CQboxAssembler::Result::kFatal:
      NETDEV_LOGW("appro: stream from %s ends: not a known qbox", m_szIPAddr);
      return PushStep::End(NETDEV_STATUS_NO_DATA);
    case appro::CQboxAssembler::Result::kDropped:
      ++m_droppedUnits;
      NETDEV_LOGD("appro: H.264 part of %zu bytes dropped: a box overruns it", body.size());
      return PushStep::Passed();
    case appro::CQboxAssembler::Result::kAudio:
      if (!m_bUseAudio) return PushStep::Passed();
      return PushStep::Part({static_cast<CODEC_TYPE>(kAudioCodec), true, false, m_frame, RecordFrameRate(),
                             std::pair(m_width, m_height)});
    case appro::CQboxAssembler::Result::kVideo:
      break;
  }
  // Its size is the decoder's, which reads the key frame as the host's decoder will.
  if (key) {
    int width = 0, height = 0;
    // Other frames reuse the last size found. If decoding fails, the earlier size stays, at first
    // the one announced by the describing part.
    if (m_decoder->Decode(m_frame, &width, &height)) {
      m_width = width;
      m_height = height;
    }
  }
  return PushStep::Part({CODEC_H264, false, key, m_frame, RecordFrameRate(), std::pair(m_width, m_height)});
}

// ---------------------------------------------------------------------------------------------
// Image adjustment

HRESULT CApproDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property < 0 || property > 4) return E_INVALIDARG;
  if (!min || !max || !step || !def) return E_POINTER;
  *min = 0;
  *max = 255;
  *step = 8;
  *def = 128;
  return S_OK;
}

HRESULT CApproDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  std::string request = appro::BuildImageReadRequest(m_szIPAddr);
  std::vector<char> page(kImageReplySize);
  char* buffer = page.data();
  unsigned received = 0, status = 0;
  if (!AdvHttpOperation(1, request.data(), static_cast<unsigned>(page.size()), &received, &status, &buffer,
                        kReplyWaitMs))
    return E_FAIL;
  auto values = appro::ParseImageSettings(ReplyText(page, received));
  // One page refreshes all four stored values, with the index as property number. A value the page
  // lacks keeps its stored setting, which is then what the caller gets.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i]) SetProcAmp(static_cast<LONG>(i), *values[i]);
  *value = GetProcAmp(property);
  return S_OK;
}

HRESULT CApproDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  // Also guards the index into the four property names. Property 1 with value 128 requests
  // "/vb.htm?brightness=128".
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  std::string request =
      appro::BuildImageWriteRequest(appro::kImagePropertyNames[static_cast<size_t>(property)], value, m_szIPAddr);
  std::vector<char> reply(kImageWriteReplySize);
  char* buffer = reply.data();
  unsigned received = 0, status = 0;
  if (AdvHttpOperation(1, request.data(), static_cast<unsigned>(reply.size()), &received, &status, &buffer,
                       kReplyWaitMs))
    return S_OK;
  // The device's answer decides: a refused or unanswered write is not a success.
  return (status == 401 || status == 403) ? E_ACCESSDENIED : E_FAIL;
}
