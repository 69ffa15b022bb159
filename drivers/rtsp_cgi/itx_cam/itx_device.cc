/*
 * Turns the key=value pages of a camera's CGI into a model text, a stream URL, video parameters
 * and image values. Connect picks the stream from the model text; that number then selects both
 * the table entry in GetStreamProps and the path in BuildStreamUrl. The URL takes its port from
 * the video parameters, so GetStreamProps has to store it before AfterConnect opens the stream.
 * The page readers are free functions that need no connection. m_paramLock guards the stream
 * table, m_imageLock the cached image values.
 */
#include "itx_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "platform/text.h"

namespace itx {
namespace {

// The speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(7), .pan = {.min = 1, .max = 3}, .tilt = {.min = 1, .max = 3}, .presets = 32};

constexpr int kWaitMs = 3000;
constexpr size_t kReplyBytes = 1024;

// The header block the cameras' web server is known to answer.
std::string WithHeaders(std::string_view line, std::string_view address, int port) {
  std::string r(line);
  // Callers pass the line with or without its line end. A second "\r\n" would make an empty line,
  // which ends an HTTP header block, and Host would fall outside it. The size test comes first
  // because r.size() - 2 wraps around on a shorter text.
  if (r.size() < 2 || r.compare(r.size() - 2, 2, "\r\n") != 0) r += "\r\n";
  r += "Host: " + std::string(address) + ":" + std::to_string(port) +
       "\r\nConnection: keep-alive\r\nUser-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US) "
       "AppleWebKit/533.4 (KHTML, like Gecko) Chrome/5.0.375.29 Safari/533.4\r\nCache-Control: max-age=0";
  return r;
}

bool Acknowledged(const rtsp_cgi::CgiAnswer& a) { return a.reply.find(kAckMarker) != std::string::npos; }

}  // namespace

std::string DecodeHardwareVersion(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // substr is clipped at the end of the text, so a cut code such as "%2" matches neither branch
    // and is copied as it is.
    if (text.substr(i, 3) == "%28") {
      out += '(';
      // Two here and one from the loop pass the three characters of the code: "IPC%28A%29" becomes
      // "IPC(A)".
      i += 2;
    } else if (text.substr(i, 3) == "%29") {
      out += ')';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

HRESULT ModelOfSystemPage(std::string_view reply, std::string* model) {
  // The marker is looked for first, so a reply holding both it and "hwver=" still gives 1 and
  // leaves *model alone. 1 is no failure code, so callers have to compare with S_OK.
  if (reply.find(kAckMarker) != std::string_view::npos) return 1;
  const auto version = rtsp_cgi::WordAfter(reply, "hwver=", 63);
  if (!version) return E_FAIL;
  *model = rtsp_cgi::ModelText("iTX", DecodeHardwareVersion(*version));
  return S_OK;
}

// The three keys of an entry are read independently: a missing one leaves its own fields, so an
// entry can mix new values with earlier ones.
void ReadCodecPage(std::string_view reply, StreamEntry table[3]) {
  for (int n = 0; n < 3; ++n) {
    const std::string index = std::to_string(n);
    StreamEntry& e = table[n];
    if (const auto word = rtsp_cgi::WordAfter(reply, "codec" + index + "=", 31)) {
      // The cameras write the codec in either case ("MJPEG" and "mjpeg").
      const std::string lower = platform::AsciiLower(*word);
      // The order decides when a word names two codecs: "mjpeg,h264" gives H.264. An unknown word
      // gives H.264 too.
      e.codec = lower.find("h264") != std::string::npos    ? CODEC_H264
                : lower.find("mjpeg") != std::string::npos ? CODEC_MJPEG
                : lower.find("mpeg4") != std::string::npos ? CODEC_MPEG4
                                                           : CODEC_H264;
    }
    const std::string resolutionKey = "resolution" + index + "=";
    if (reply.find(resolutionKey) != std::string_view::npos) {
      // Once the key is there the size is 320 x 240, and only a complete pair replaces it; width
      // and height never change singly.
      e.width = 320;
      e.height = 240;
      const std::string_view at = reply.substr(reply.find(resolutionKey) + resolutionKey.size());
      const auto w = rtsp_cgi::NumberAfter(at, "");
      // Finds the first character that cannot belong to the width. In "1280x720" that is the 'x'
      // at offset 4, and the height is read from offset 5; in "640\r\n" it is the line end, and
      // the default stays.
      const size_t x = at.find_first_not_of("0123456789+- \t");
      if (w && x != std::string_view::npos && at[x] == 'x') {
        if (const auto h = rtsp_cgi::NumberAfter(at.substr(x + 1), "")) {
          e.width = *w;
          e.height = *h;
        }
      }
    }
    const std::string fpsKey = "fps" + index + "=";
    // A missing key keeps the rate, an unreadable number gives 30, and a 0 is stored as 0.
    if (reply.find(fpsKey) != std::string_view::npos) e.fps = rtsp_cgi::NumberAfter(reply, fpsKey).value_or(30);
  }
}

int StreamNumberOfModel(const char* model, int current) {
  if (!model) return current;
  const std::string lower = platform::AsciiLower(std::string(model));
  // "stream1" wins when both words are there. An empty text selects stream 1, while a null one
  // keeps the current number.
  return lower.find("stream1") != std::string::npos || lower.find("stream2") == std::string::npos ? 1 : 2;
}

// A negative number is passed on as read; GetVideoProcAmpImpl skips it and keeps the cached value.
void ReadImagePage(std::string_view reply, int values[4]) {
  values[0] = rtsp_cgi::NumberAfter(reply, "img_contrast=").value_or(15);
  values[1] = rtsp_cgi::NumberAfter(reply, "img_bright=").value_or(15);
  values[2] = rtsp_cgi::NumberAfter(reply, "img_color=").value_or(15);
  values[3] = rtsp_cgi::NumberAfter(reply, "img_hue=").value_or(15);
}

CItxDevice::CItxDevice() : CItxDevice(netdev::LoadDefaultLogin()) {}

CItxDevice::CItxDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("iTX", login.user.c_str(), login.password.c_str(), kConfig) {}

HRESULT CItxDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) { return netdev::WriteSupportedCaps(caps, 0, 0, 0); }

rtsp_cgi::CgiAnswer CItxDevice::Request(const char* line) {
  return rtsp_cgi::CgiGet(CameraTarget(), WithHeaders(line, m_szIPAddr, m_nHttpPort), kReplyBytes, kWaitMs,
                          ExchangeSockets());
}

// Works from its arguments alone, not from the connected camera. A null user or password is sent
// as an empty one, and model may be null when only the answer matters.
HRESULT CItxDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(
      {ipAddress, port, user ? user : "", password ? password : ""},
      WithHeaders("GET /cgi-bin/action.fcgi?api=get_setup.system.info HTTP/1.1", ipAddress, port), kReplyBytes,
      kWaitMs, ExchangeSockets());
  if (a.status != 200) return E_FAIL;
  std::string text;
  const HRESULT hr = ModelOfSystemPage(a.reply, &text);
  // The host's buffer must hold 64 characters; it is written only on S_OK.
  if (hr == S_OK && model) platform::CopyText(model, 64, text);
  return hr;
}

// streamNumber is merely passed on: the model text decides. The choice comes before the base's
// Connect because the stream's properties and URL depend on it.
HRESULT CItxDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                            int streamNumber, CODEC_TYPE codec, char* model) {
  // The host's text is read in lower case, not changed.
  m_nStreamNo = StreamNumberOfModel(model, m_nStreamNo);
  return CRtspDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

void CItxDevice::BuildStreamUrl(char* url, size_t size) {
  // Any stream number other than 2 gives live/main.
  std::snprintf(url, size, "rtsp://%s:%d/live/%s", m_szIPAddr, static_cast<int>(GetVideoParams()->port),
                m_nStreamNo == 2 ? "second" : "main");
}

HRESULT CItxDevice::AfterConnect() {
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_bStreamByThreads = 0;
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  return static_cast<HRESULT>(OpenClient(url, m_config.openTransport));
}

HRESULT CItxDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  // 554, the standard RTSP port, is stored first so that it stands when the service page names
  // none.
  StoreVideoPort(*video, 554);
  const rtsp_cgi::CgiAnswer service = Request("GET /cgi-bin/action.fcgi?api=get_setup.network.service HTTP/1.1\r\n");
  // No reply ends the reading with S_OK and what is stored so far. Another status or an
  // acknowledgement only skips this page's values, and the codec page is still asked for.
  if (!service.sent || service.reply.empty()) return S_OK;
  if (service.status == 200 && !Acknowledged(service))
    if (auto port = rtsp_cgi::NumberAfter(service.reply, "rtspport=")) StoreVideoPort(*video, static_cast<int32_t>(*port));
  const rtsp_cgi::CgiAnswer codecs = Request("GET /cgi-bin/action.fcgi?api=get_setup.video.codec HTTP/1.1\r\n");
  if (!codecs.sent || codecs.reply.empty()) return S_OK;
  if (codecs.status == 200 && !Acknowledged(codecs)) {
    std::lock_guard<std::mutex> g(m_paramLock);
    ReadCodecPage(codecs.reply, m_StreamTable);
    // Stream 2 uses entry 1, any other number entry 0; entry 2 is read but not used here. A rate
    // of 15 gives an interval of 10000000 / 15 = 666666 units of 100 ns.
    const StreamEntry& e = m_StreamTable[m_nStreamNo == 2 ? 1 : 0];
    StoreVideoCodec(*video, e.codec);
    // A rate of 0 keeps the interval there is.
    if (e.fps > 0) StoreVideoFrameInterval(*video, 10000000 / e.fps);
    StoreVideoSize(*video, e.width, e.height);
  }
  if (audio) {
    // A fixed mu-law format, not read from the camera: 8000 samples of one byte on one channel
    // make 8000 bytes per second.
    const WAVEFORMATEX w{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 8000,
                         .nBlockAlign = 1, .wBitsPerSample = 8, .cbSize = 18};
    netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x700), w);
  }
  // The search finds only cameras with UPnP on, and the stream carries audio only once it is on.
  if (!Request("GET /cgi-bin/action.fcgi?api=set_setup.network.upnp&upnpon=yes HTTP/1.1\r\n").sent) return S_OK;
  // The answer is not looked at, so a refused audio switch does not fail the connect.
  if (m_bUseAudio) Request("GET /cgi-bin/action.fcgi?api=set_setup.audio.setup&audioon=yes HTTP/1.1\r\n");
  return S_OK;
}

HRESULT CItxDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // An unknown property leaves the four outputs untouched. The code differs from
  // SetVideoProcAmpImpl's E_INVALIDARG, and the tests compare both.
  if (property < 0 || property > 3) return static_cast<HRESULT>(0x80070490);
  *min = 0;
  *max = 30;
  *step = 1;
  *def = 15;
  return S_OK;
}

HRESULT CItxDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // Held across the request, so that callers arriving together wait for one reading instead of
  // each sending their own.
  std::lock_guard<std::mutex> g(m_imageLock);
  const auto now = std::chrono::steady_clock::now();
  // One page serves all four properties for two seconds. An unset time means that nothing has been
  // read yet.
  if (!m_tImageQuery || now - *m_tImageQuery >= std::chrono::seconds(2)) {
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(
        CameraTarget(), "GET /cgi-bin/action.fcgi?api=get_setup.video.camera HTTP/1.1", kReplyBytes, kWaitMs,
        ExchangeSockets());
    // Failures return before the time is set, so the next call asks the camera again.
    if (a.status != 200) return E_FAIL;
    // An acknowledgement carries no value: the reading failed.
    if (Acknowledged(a)) return E_FAIL;
    int values[4];
    ReadImagePage(a.reply, values);
    for (int i = 0; i < 4; ++i)
      if (values[i] >= 0) SetProcAmp(i, values[i]);
    // Taken anew after the reply, so a slow answer does not use up its own two seconds.
    m_tImageQuery = std::chrono::steady_clock::now();
  }
  *value = property >= 0 && property <= 3 ? m_ProcAmp[property] : 0;
  return S_OK;
}

HRESULT CItxDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  // Indexed by property, in the order ReadImagePage fills its values; the two have to change
  // together.
  static constexpr const char* kKeys[] = {"img_contrast", "img_bright", "img_color", "img_hue"};
  if (property < 0 || property > 3) return E_INVALIDARG;
  AdvRequest(std::string("GET /cgi-bin/action.fcgi?api=set_setup.video.camera&") + kKeys[property] + "=" +
                 std::to_string(value) + " HTTP/1.0",
             256, 1000);
  return E_NOTIMPL;
}

// Opens no stream and sends no move. The speeds set last are announced as the defaults: after
// SetPanSpeed(3) pan shows 3, while tilt keeps its initial 2.
HRESULT CItxDevice::InitPTZCtrl(int cameraId, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  SetUpPtzControl(cameraId, address, port, user, password, PtzIdentify::kResolved);
  if (info) {
    netdev::WritePtzInfo(kPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed), m_szPtzText, info);
  }
  return S_OK;
}

}  // namespace itx
