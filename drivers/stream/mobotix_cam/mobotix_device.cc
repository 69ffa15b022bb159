#include "mobotix_device.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "mobotix_replies.h"
#include "stream_readers/byte_marker.h"
#include "stream_readers/mobotix_part.h"
#include "stream_readers/reply_head.h"
#include "stream_readers/stream_input.h"

namespace mobotix {
namespace {

using stream_readers::CStreamInput;

constexpr uint32_t kStreamWaitMs = 5000;
constexpr size_t kStatusBytes = 20;  // the reply's status is judged by its first bytes
constexpr int kIdentifyWaitMs = 5000;
constexpr int kSettingsWaitMs = 5000;
constexpr int kImageWaitMs = 3000;
constexpr const char* kUserAgent = "User-Agent: KorvelVision (www.korvelvision.example)";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         1;
}

bool Holds(std::span<const uint8_t> bytes, std::string_view what) {
  return stream_readers::FindMarker(bytes, what).has_value();
}

}  // namespace

CMobotixDevice::CMobotixDevice() : CMobotixDevice(netdev::LoadDefaultLogin()) {}

CMobotixDevice::CMobotixDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("MOBOTIX", login.user.c_str(), login.password.c_str(), 1) {
  SetPictureSilenceLimit(kStreamWaitMs);
}

CMobotixDevice::~CMobotixDevice() = default;

std::string CMobotixDevice::RequestText() {
  platform::AutoLock lock(m_csStream);
  return m_requestText;
}

std::string CMobotixDevice::BrowserLines() {
  return std::string("\r\nHost: ") + m_szIPAddr + "\r\n" + kUserAgent +
         "\r\nAccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"
         "\r\nAccept-Language: zh-tw,en-us;q=0.7,en;q=0.3\r\nAccept-Encoding: gzip,deflate"
         "\r\nAccept-Charset: Big5,utf-8;q=0.7,*;q=0.7\r\nKeep-Alive: 300\r\nConnection: keep-alive";
}

HRESULT CMobotixDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  NoteCameraAnswer(false);
  if (!address) return E_FAIL;
  CSockHelper http(ExchangeSockets());
  std::string host = address;
  host.resize(std::max<size_t>(host.size() + 1, 64), '\0');
  const std::string request = std::string("GET /cgi-bin/image.jpg?config HTTP/1.1\r\nAccept: */*\r\n") +
                              kUserAgent + "\r\nHost: " + address + "\r\nConnection: Keep-Alive";
  if (!http.Connect(host.data(), port, user, password) || !http.SendHttpRequest(request.c_str(), 1))
    return E_FAIL;
  std::vector<char> reply(10240);
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, reply.data(), static_cast<unsigned>(reply.size()),
                       kIdentifyWaitMs);
  NoteCameraAnswer(received > 0);
  if (status != 200) return E_FAIL;
  const auto word = ConfigWordOf(
      {reinterpret_cast<const uint8_t*>(reply.data()), std::min<size_t>(received, reply.size())});
  if (!word) return E_FAIL;
  if (model) std::snprintf(model, 64, "%s", ModelTextOf(*word).c_str());
  return 1;
}

HRESULT CMobotixDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  return S_OK;
}

HRESULT CMobotixDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams*) {
  if (!video) return E_POINTER;
  platform::AutoLock lock(m_csStream);
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoSize(*video, width, height);
  // Codec 0: the base's Connect takes the host's codec.
  StoreVideoCodec(*video, CODEC_UNKNOWN);
  // The stream comes from the camera's HTTP port, the one the host gave.
  StoreVideoPort(*video, static_cast<int32_t>(m_nHttpPort));
  std::string request =
      std::string("GET /control/control?read&section=general&size&framerate100 HTTP/1.1\r\nAccept: */*\r\n") +
      kUserAgent + "\r\nHost: " + m_szIPAddr + "\r\nConnection: Keep-Alive";
  std::vector<char> reply(2048);
  char* buffer = reply.data();
  unsigned received = 0, status = 0;
  AdvHttpOperation(1, request.data(), static_cast<unsigned>(reply.size()), &received, &status, &buffer,
                   kSettingsWaitMs);
  if (status != 200) return S_OK;
  const std::string_view text(reply.data(), strnlen(reply.data(), reply.size()));
  if (const auto size = SizeSettingOf(text)) StoreVideoSize(*video, size->width, size->height);
  if (const auto rate = SettingOf(text, "framerate100"); rate && *rate == 0)
    netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, REFERENCE_TIME{400000});
  return S_OK;
}

HRESULT CMobotixDevice::AfterConnect() {
  platform::AutoLock lock(m_csStream);
  m_cgiPathMark = 0;
  _tagVideoParams* video = GetVideoParams();
  std::string line;
  if (video->codec == CODEC_MXPEG) {
    line = std::string("GET /") + (m_cgiPathMark ? "cgi-bin" : "control") +
           "/faststream.jpg?stream=MxPEG&fps=0&needlength&jpheaderrefresh=1 HTTP/1.1";
  } else {
    StoreVideoCodec(*video, CODEC_MJPEG);
    line = "GET /control/faststream.jpg?stream=full&camera=live&fps=25&needlength HTTP/1.1";
  }
  m_requestText = line + "\r\nAccept: */*\r\n" + kUserAgent + "\r\nHost: " + m_szIPAddr +
                  "\r\nConnection: Keep-Alive\r\nAuthorization: Basic " + m_szBase64Auth + "\r\n\r\n";
  m_bStreamByThreads = 1;
  return S_OK;
}

int CMobotixDevice::BeforeVideoStreaming(SOCKET& video) {
  platform::AutoLock lock(m_csStream);
  if (m_requestText.empty() || SockSend(video, m_requestText.c_str(), 0) <= 0)
    return NETDEV_STATUS_CONNECT_FAILED;
  return NETDEV_STATUS_OK;
}

int CMobotixDevice::StreamingVideoData(SOCKET& video) {
  CStreamInput in(video);
  in.Need(kStatusBytes, platform::Deadline::After(kStreamWaitMs));
  const auto pending = in.Pending();
  if (pending.empty()) return NETDEV_STATUS_NO_DATA;
  const auto start = pending.first(std::min<size_t>(pending.size(), kStatusBytes));
  if (Holds(start, " 400 ")) {
    m_cgiPathMark = 1;
    return NETDEV_STATUS_NO_DATA;
  }
  if (Holds(start, " 401 ")) return NETDEV_STATUS_UNAUTHORIZED;
  if (!Holds(start, " 200 ")) return NETDEV_STATUS_NO_DATA;
  // The first boundary is sought after the reply header when its empty line comes within the
  // header bound and before the first boundary: a standard server's header (ffmpeg's, chunked)
  // is longer than the boundary scan reaches from the status. Otherwise the scan starts after the
  // status bytes.
  {
    const size_t statusBytes = start.size();  // start's bytes move as more arrive
    const platform::Deadline wait = platform::Deadline::After(kStreamWaitMs);
    stream_readers::HeaderEnd end;
    while ((end = stream_readers::FindReplyHeaderEnd(in.Pending())).state == stream_readers::HeaderEnd::State::kNeedMore &&
           in.More(wait) == platform::RecvStatus::kData) {
    }
    const bool headerFirst = end.state == stream_readers::HeaderEnd::State::kFound &&
                             !stream_readers::FindMarker(in.Pending().first(end.end), stream_readers::kMobotixBoundary);
    in.Consume(headerFirst ? end.end : statusBytes);
  }
  const auto& bmi = m_VideoParams.vih.bmiHeader;
  if (!m_frame.Allocated() && !m_frame.Reserve(int64_t{bmi.biWidth > 0 ? bmi.biWidth : 0} *
                                               (bmi.biHeight > 0 ? bmi.biHeight : 0) * 3 / 2))
    return NETDEV_STATUS_CONNECT_FAILED;
  // No lock around the loop: it hands every picture to the host, and what it uses is the video
  // thread's alone (a Connect on another thread ends that thread before it sets up anew).
  using State = stream_readers::MobotixPartHead::State;
  while (!m_bTerminate) {
    // Parts that bring no picture the host can take (pictures too big for it, damaged ones) end
    // the stream at its silence limit as a silent camera does.
    if (PictureWatch().Passed()) return NETDEV_STATUS_NO_DATA;
    platform::PartDeadline part(kStreamWaitMs);
    part.Within(PictureWatch());
    stream_readers::MobotixPartHead head;
    for (;;) {
      head = stream_readers::ParseMobotixPartHead(in.Pending());
      if (head.state != State::kNeedMore) break;
      if (in.More(part.Wait(kStreamWaitMs)) != platform::RecvStatus::kData)
        return m_bTerminate ? NETDEV_STATUS_OK : NETDEV_STATUS_CONNECT_FAILED;
    }
    if (head.state == State::kNoBoundary) return NETDEV_STATUS_CONNECT_FAILED;
    in.Consume(head.end);
    if (head.length <= stream_readers::kMobotixSmallPart) {
      // The small part's body goes by, so the next boundary lies within the scan's reach.
      in.Skip(static_cast<size_t>(head.length), part.Wait(kStreamWaitMs));
      continue;
    }
    // A length from the camera sizes nothing before it is checked against the frame cap.
    if (!m_frame.Fit(head.length)) return NETDEV_STATUS_NO_DATA;
    std::optional<size_t> first;
    while (!(first = stream_readers::FindMarker(
                 in.Pending().first(std::min(in.Pending().size(), stream_readers::kMobotixPictureStartLimit)),
                 "\xff"))) {
      if (in.Pending().size() >= stream_readers::kMobotixPictureStartLimit ||
          in.More(part.Wait(kStreamWaitMs)) != platform::RecvStatus::kData)
        return m_bTerminate ? NETDEV_STATUS_OK : NETDEV_STATUS_NO_DATA;
    }
    in.Consume(*first);
    const size_t length = static_cast<size_t>(head.length);
    if (in.ReadInto(m_frame.Data(), length, part.Wait(kStreamWaitMs)) < length)
      return m_bTerminate ? NETDEV_STATUS_OK : NETDEV_STATUS_NO_DATA;
    const std::span<const uint8_t> picture(m_frame.Data(), length);
    const REFERENCE_TIME interval = netdev_detail::LoadRelaxed(m_VideoParams.vih.AvgTimePerFrame);
    const int fps = interval > 0 ? static_cast<int>(10000000 / interval) : 30;
    char* data = reinterpret_cast<char*>(m_frame.Data());
    int width = 0, height = 0, segment = 0;
    const bool sized = netdev::GetJpegImageSize(picture, &segment, &width, &height) == 0;
    const CODEC_TYPE codec = m_VideoParams.codec;
    if (codec == CODEC_MJPEG) {
      // The length came from the part's header: a picture that does not end at its end marker
      // lost bytes or took some on the way, and is dropped, as is one whose structure is broken.
      const auto whole = netdev::SoundJpegPicture(picture);
      if (!whole) ++m_damagedPictures;
      if (sized && whole) DeliverData(CODEC_MJPEG, FRAME_I, static_cast<LONG>(whole->size()), fps, width, height, data);
    } else if (codec == CODEC_MXPEG) {
      // A frame header whose size is refused makes no delta picture: the picture is too big to take.
      if (!sized && netdev::JpegFrameSizeRefused(picture)) continue;
      if (sized) {
        m_keyWidth = width;
        m_keyHeight = height;
      } else if (m_keyWidth > 0) {
        width = m_keyWidth;
        height = m_keyHeight;
      } else {
        // A delta picture before any key picture: the size the stream was set up with.
        width = bmi.biWidth;
        height = bmi.biHeight;
      }
      const auto cut = stream_readers::CutMobotixPicture(picture, IsUseAudio() != 0);
      if (cut.audioLength > 0)
        DeliverData(CODEC_AUDIO_G711U, FRAME_AUDIO, static_cast<LONG>(cut.audioLength), 30, width, height,
                    data + cut.audioOffset);
      DeliverData(CODEC_MXPEG, sized ? FRAME_I : FRAME_P, static_cast<LONG>(cut.pictureLength), fps, width,
                  height, data);
    }
  }
  return NETDEV_STATUS_OK;
}

HRESULT CMobotixDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (property != 1 && property != 2) return kNotFound;
  if (!min || !max || !step || !def) return E_POINTER;
  *min = -10;
  *max = 10;
  *step = 1;
  *def = 0;
  return S_OK;
}

HRESULT CMobotixDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  const int64_t now = SteadySeconds();
  const int64_t last = m_lastImageQuery;
  if (last == 0 || now - last > 1) {
    // The camera answers its image values without a login.
    std::string request =
        "GET /control/control?read&section=imagecontrol&brightness&color HTTP/1.1" + BrowserLines();
    std::vector<char> reply(1024);
    char* buffer = reply.data();
    unsigned received = 0, status = 0;
    AdvHttpOperation(0, request.data(), static_cast<unsigned>(reply.size()), &received, &status, &buffer,
                     kImageWaitMs);
    if (status != 200 || received == 0) return E_FAIL;
    m_lastImageQuery = now;
    const std::string_view text(reply.data(), strnlen(reply.data(), reply.size()));
    if (const auto v = SettingOf(text, "brightness")) SetProcAmp(1, *v);
    if (const auto v = SettingOf(text, "color")) SetProcAmp(2, *v);
  }
  *value = property >= 0 && property <= 3 ? GetProcAmp(property) : 0;
  return S_OK;
}

HRESULT CMobotixDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const char* key = property == 1 ? "brightness" : property == 2 ? "color" : nullptr;
  if (!key) return kNotFound;
  std::string request = std::string("GET /control/control?set&section=imagecontrol&") + key + "=" +
                        std::to_string(static_cast<int>(value)) + " HTTP/1.1" + BrowserLines();
  std::vector<char> reply(1000);
  char* buffer = reply.data();
  unsigned received = 0, status = 0;
  AdvHttpOperation(1, request.data(), static_cast<unsigned>(reply.size()), &received, &status, &buffer,
                   kImageWaitMs);
  if (status == 200) return S_OK;
  return status == 401 ? E_ACCESSDENIED : E_FAIL;
}

}  // namespace mobotix
