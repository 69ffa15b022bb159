/*
 * Drives an IQeye camera over HTTP, from recognising it to handing its pictures to the host.
 * AfterConnect prepares the push request, BeforeVideoStreaming sends it on the video socket, and
 * StreamingVideoData then reads pictures until the device is told to stop or the stream is lost.
 * The request text is shared between threads and guarded by m_csStream, while the frame buffer
 * belongs to the video thread. Image values travel separately, as single requests outside the
 * stream.
 */
#include "iqeye_device.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/audio_format.h"
#include "common/sock_helper.h"
#include "common/stream_probes.h"
#include "iqeye_pages.h"
#include "stream_readers/content_window.h"

namespace iqeye {
namespace {

constexpr uint32_t kStreamWaitMs = 5000;
constexpr int kIdentifyWaitMs = 5000;
constexpr int kImageWaitMs = 3000;
constexpr int64_t kFirstCapacity = 460800;
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

constexpr WAVEFORMATEX kG711{.wFormatTag = 7,
                             .nChannels = 1,
                             .nSamplesPerSec = 8000,
                             .nAvgBytesPerSec = 16000,
                             .nBlockAlign = 2,
                             .wBitsPerSample = 16,
                             .cbSize = 0};

}  // namespace

// The temporary login lives until the delegated constructor has finished, so the character
// pointers passed to the base are valid while it is built.
CIQeyeDevice::CIQeyeDevice() : CIQeyeDevice(netdev::LoadDefaultLogin()) {}

CIQeyeDevice::CIQeyeDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("IQeye", login.user.c_str(), login.password.c_str(), 1) {
  // No picture for as long as one read of a silent camera waits: the stream is lost.
  SetPictureSilenceLimit(kStreamWaitMs);
}

CIQeyeDevice::~CIQeyeDevice() = default;

// The answered flag is cleared first, so that each early return leaves it false. It is then set by
// any received byte, even if the status is not 200 or the title is unknown. The title has to lie
// within the 512 bytes kept of the reply.
HRESULT CIQeyeDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  NoteCameraAnswer(false);
  if (!address) return E_FAIL;
  CSockHelper http(ExchangeSockets());
  std::string host = address;
  // Connect takes a writable buffer, so the address is copied and padded with zeros to at least 64
  // bytes, or to its length plus one if longer.
  host.resize(std::max<size_t>(host.size() + 1, 64), '\0');
  if (!http.Connect(host.data(), port, user, password) ||
      !http.SendHttpRequest("GET /iqeyevid.html HTTP/1.1", 0))
    return E_FAIL;
  std::vector<char> reply(512);
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, reply.data(), static_cast<unsigned>(reply.size()),
                       kIdentifyWaitMs);
  NoteCameraAnswer(received > 0);
  if (status != 200) return E_FAIL;
  const auto word = TitleModelOf(std::string_view(reply.data(), strnlen(reply.data(), reply.size())));
  if (!word) return E_FAIL;
  if (model) std::snprintf(model, 64, "IQeye - %s", word->c_str());
  return S_OK;
}

HRESULT CIQeyeDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  return S_OK;
}

// Only the default size is taken from the base; its codec is dropped, as the push is MJPEG. 333333
// units of 100 ns make about 30 pictures a second, the rate that the delivery also names.
HRESULT CIQeyeDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoSize(*video, width, height);
  StoreVideoCodec(*video, CODEC_MJPEG);
  // The push comes from the camera's HTTP port, the one the host gave.
  StoreVideoPort(*video, static_cast<int32_t>(m_nHttpPort));
  netdev_detail::StoreRelaxed(video->vih.AvgTimePerFrame, REFERENCE_TIME{333333});
  video->reserved0 = 1;
  netdev::SetAudioFormat(audio, CODEC_AUDIO_G711U_ALT, kG711);
  return S_OK;
}

// Built anew after each connect, because the text holds the login. The empty line at its end
// completes the request.
HRESULT CIQeyeDevice::AfterConnect() {
  platform::AutoLock lock(m_csStream);
  m_requestText =
      std::string("GET /now.jpg?snap=spush HTTP/1.1\r\nAuthorization: Basic ") + GetBase64Encode() +
      "\r\nUserAgent: Korvellab\r\nAccept: text/html, image/jpeg\r\nConnection: keep-alive\r\n\r\n";
  return S_OK;
}

// An empty text means that AfterConnect has not prepared a request, which counts as a failed
// connect just like a send that writes nothing.
int CIQeyeDevice::BeforeVideoStreaming(SOCKET& video) {
  platform::AutoLock lock(m_csStream);
  if (m_requestText.empty() || SockSend(video, m_requestText.c_str(), 0) <= 0)
    return NETDEV_STATUS_CONNECT_FAILED;
  return NETDEV_STATUS_OK;
}

int CIQeyeDevice::StreamingVideoData(SOCKET& video) {
  if (!m_frame.Allocated() && !m_frame.Reserve(kFirstCapacity)) return NETDEV_STATUS_NO_DATA;
  // No lock around the loop: it hands every picture to the host, and what it uses is the video
  // thread's alone (a Connect on another thread ends that thread before it sets up anew).
  stream_readers::CContentWindowReader reader(video);
  while (!m_bTerminate) {
    int64_t length = 0;
    // A stop requested by the host can also end the read with an error, so the terminate flag
    // decides whether the code is reported as a loss.
    if (const int code = reader.NextPicture(m_frame, &length, kStreamWaitMs, PictureWatch().End()))
      return m_bTerminate ? NETDEV_STATUS_OK : code;
    int width = 640, height = 480, segment = 0;
    const std::span<const uint8_t> picture(m_frame.Data(), static_cast<size_t>(length));
    // The size sent to the host is read from each picture, so 640 x 480 never goes out as a
    // stand-alone guess. A picture without a readable size is skipped and the loop goes on until
    // the silence limit has passed.
    if (netdev::GetJpegImageSize(picture, &segment, &width, &height) == 0 &&
        m_VideoParams.codec == CODEC_MJPEG) {
      DeliverData(CODEC_MJPEG, FRAME_I, static_cast<LONG>(length), 30, width, height,
                  reinterpret_cast<char*>(m_frame.Data()));
    } else if (PictureWatch().Passed()) {
      // Pictures it cannot take (too big, no readable header) for the silence limit: lost.
      return NETDEV_STATUS_NO_DATA;
    }
  }
  return NETDEV_STATUS_OK;
}

// The property is checked before the pointers, so an unknown property gives kNotFound even with
// null pointers.
HRESULT CIQeyeDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  const auto range = ImageRangeOf(property);
  if (!range) return kNotFound;
  if (!min || !max || !step || !def) return E_POINTER;
  *min = range->min;
  *max = range->max;
  *step = range->step;
  *def = range->def;
  return S_OK;
}

// A value outside the range is not refused but held to the limits: 10 for property 0 is sent as
// 0.20. The status starts at 0, so an exchange that brings none ends as E_FAIL.
HRESULT CIQeyeDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  auto request = ImageRequestOf(property, value);
  if (!request) return kNotFound;
  std::vector<char> reply(1000);
  char* buffer = reply.data();
  unsigned received = 0, status = 0;
  AdvHttpOperation(1, request->data(), static_cast<unsigned>(reply.size()), &received, &status, &buffer,
                   kImageWaitMs);
  if (status == 200) return S_OK;
  return status == 401 ? E_ACCESSDENIED : E_FAIL;
}

}  // namespace iqeye
