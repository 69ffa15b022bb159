/*
 * Drives ALINKING cameras through their param.cgi list, an RTSP stream and PTZ requests.
 * GetStreamProps fetches the whole list, ParseAlinkingList turns it into records, and the RTSP
 * port, stream records and image values are kept in the object. AfterConnect and BuildStreamUrl
 * then use the kept port and records, so a list has to be taken in before connecting for the
 * camera's own values to count. Stream records are shared under m_paramLock, image values under
 * m_imageLock.
 */
#include "alinking_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "common/sock_helper.h"
#include "platform/text.h"

namespace alinking {
namespace {

// The speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(6), .pan = {.min = 1, .max = 7}, .tilt = {.min = 1, .max = 7}, .presets = 16};

constexpr int kCommandWaitMs = 3000;
constexpr int kListWaitMs = 10000;

// The last number is the slot in the image cache, not the place in this table. The slots must
// agree with the order of kNames in SetVideoProcAmpImpl, since both are indexed by the host's
// property number.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"ImageSource.I0.Sensor.Brightness=\"", "", 1},
    {"ImageSource.I0.Sensor.Contrast=\"", "", 0},
    {"ImageSource.I0.Sensor.Hue=\"", "", 3},
    {"ImageSource.I0.Sensor.Saturation=\"", "", 2},
};

// The text after `key="` at the key's first place, to the reply's end: the cameras' list keeps the
// closing quote with the word, as "%s" reads it; nullopt without the key or the opening quote.
std::optional<std::string_view> QuotedValue(std::string_view reply, std::string_view key) {
  return netdev::ValueAfter(reply, key, {.separator = "=\""});
}

// The word of a quoted value as the cameras' list is read: up to the next blank, so the closing
// quote stays with it.
std::optional<std::string> QuotedWord(std::string_view reply, std::string_view key, size_t maxLength = 255) {
  const auto value = QuotedValue(reply, key);
  return value ? rtsp_cgi::WordAfter(*value, "", maxLength) : std::nullopt;
}

std::optional<int> QuotedNumber(std::string_view reply, std::string_view key) {
  const auto value = QuotedValue(reply, key);
  return value ? rtsp_cgi::NumberAfter(*value, "") : std::nullopt;
}

// Mono at 8 bits: 8000 samples of 1 byte make 8000 bytes a second.
WAVEFORMATEX ALaw() {
  return {.wFormatTag = 6, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 8000, .nBlockAlign = 1,
          .wBitsPerSample = 8, .cbSize = 18};
}
// Mono at 16 bits: a block is 2 bytes, so 8000 samples make 16000 bytes a second.
WAVEFORMATEX Pcm() {
  return {.wFormatTag = 1, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000, .nBlockAlign = 2,
          .wBitsPerSample = 16, .cbSize = 0};
}

}  // namespace

AlinkingList ParseAlinkingList(std::string_view reply) {
  AlinkingList list;
  list.rtspPort = QuotedNumber(reply, "Network.RTSP.Port");
  for (int i = 0; i < 3; ++i) {
    const std::string image = "Image.I" + std::to_string(i) + ".";
    StreamRecord& s = list.streams[i];
    // Replaces the record's MPEG4 default, so that 0 can tell GetStreamProps that no known mode
    // was read.
    s.codec = static_cast<CODEC_TYPE>(0);
    // The word still ends in its quote, as in h264", so it is searched for the codec name rather
    // than compared with it.
    if (const auto mode = QuotedWord(reply, image + "Appearance.Mode")) {
      if (mode->find("mjpeg") != std::string::npos) s.codec = CODEC_MJPEG;
      else if (mode->find("mpeg4") != std::string::npos) s.codec = CODEC_MPEG4;
      else if (mode->find("h264") != std::string::npos) s.codec = CODEC_H264;
    }
    s.width = 320;
    s.height = 240;
    // 640x480 gives 640 before the x and 480 after it. The value runs on to the reply's end, so
    // the x found may belong to a later key; the check of the characters before it then refuses
    // the pair. Width and height are replaced together or not at all.
    if (const auto size = QuotedValue(reply, image + "Appearance.Resolution")) {
      const auto w = rtsp_cgi::NumberAfter(*size, "");
      const size_t x = size->find('x');
      const auto h = x == std::string_view::npos ? std::nullopt : rtsp_cgi::NumberAfter(size->substr(x + 1), "");
      // Both numbers as "%dx%d" reads them: the 'x' right after the first.
      if (w && h && size->substr(0, x).find_first_not_of("0123456789+- \t") == std::string_view::npos) {
        s.width = *w;
        s.height = *h;
      }
    }
    s.fps = QuotedNumber(reply, image + "Stream.FPS").value_or(30);
    const auto enabled = QuotedWord(reply, image + "Stream.Enabled");
    // Only a word containing "no" switches a stream off; a missing key leaves it on.
    s.enabled = enabled && enabled->find("no") != std::string::npos ? 0 : 1;
  }
  // The presence of the key decides, not its value. "Audio.A0.Mode" does not contain "Audio.Mode",
  // so the second search finds only the other spelling; with neither, the audio stays kUnchanged.
  if (QuotedWord(reply, "Audio.A0.Mode"))
    list.audio = AudioMode::kALaw;
  else if (reply.find("Audio.Mode") != std::string_view::npos)
    list.audio = AudioMode::kPcm;
  return list;
}

std::span<const rtsp_cgi::ImageKey> ImageKeys() { return kImageKeys; }

// The order matters: an error text ends the check first, then a list with ProductFullName gets the
// fixed model text, and only then is ProdFullName read. *model is written only on S_OK.
HRESULT ModelOfBrandList(std::string_view reply, std::string* model) {
  if (reply.find("ERROR") != std::string_view::npos) return 1;
  if (reply.find("Brand.ProductFullName") != std::string_view::npos) {
    if (!QuotedWord(reply, "Brand.ProdShortName")) return E_FAIL;
    *model = "ALINKING - MPEG4 IP CAMERA";
    return S_OK;
  }
  // The value keeps its closing quote: host channel records made with these names hold it.
  const auto name = QuotedWord(reply, "Brand.ProdFullName", 63);
  if (!name) return E_FAIL;
  *model = rtsp_cgi::ModelText("ALINKING", *name);
  return S_OK;
}

// Step 1 is a case of its own because the formula would give 0; step 2 gives 14 and step 7 gives
// 84. The step is not clamped here.
int SpeedValue(int step) { return step == 1 ? 1 : 14 * step - 14; }

// Delegating keeps the loaded login alive until the base constructor has read both of its strings.
CAlinkingDevice::CAlinkingDevice() : CAlinkingDevice(netdev::LoadDefaultLogin()) {}

CAlinkingDevice::CAlinkingDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("ALINKING", login.user.c_str(), login.password.c_str(), kConfig) {}

HRESULT CAlinkingDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 1, 0);
}

// A null user or password is sent as empty. A reply with a status other than 200 is E_FAIL, while
// the 1 of ModelOfBrandList is passed on as it is.
HRESULT CAlinkingDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet({ipAddress, port, user ? user : "", password ? password : ""},
                       "GET /param.cgi?action=list&group=Brand HTTP/1.1", 1024, 3000, ExchangeSockets());
  if (a.status != 200) return E_FAIL;
  std::string text;
  const HRESULT hr = ModelOfBrandList(a.reply, &text);
  // The host's buffer must hold 64 characters; without one the result is still returned.
  if (hr == S_OK && model) platform::CopyText(model, 64, text);
  return hr;
}

// A codec other than MPEG4 and H264 takes the MJPEG path. The port is the one GetStreamProps last
// stored.
void CAlinkingDevice::BuildStreamUrl(char* url, size_t size) {
  _tagVideoParams* v = GetVideoParams();
  const char* path = v->codec == CODEC_MPEG4 ? "cam1/mpeg4" : v->codec == CODEC_H264 ? "cam1/h264" : "cam1/mjpeg";
  std::snprintf(url, size, "rtsp://%s:%d/%s", m_szIPAddr, m_nRtspPort, path);
}

HRESULT CAlinkingDevice::AfterConnect() {
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_bStreamByThreads = 0;
  _tagVideoParams* v = GetVideoParams();
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    // MPEG4 uses record 0, and other codecs except H264 use record 2 if it is enabled. With no
    // record chosen, the size and interval already in the parameters stay.
    const StreamRecord* s = v->codec == CODEC_MPEG4 ? &m_Streams[0]
                            : v->codec == CODEC_H264 ? nullptr
                            : m_Streams[2].enabled   ? &m_Streams[2]
                                                     : nullptr;
    if (s) {
      StoreVideoSize(*v, s->width, s->height);
      // A rate of 0 keeps the interval there is.
      if (s->fps > 0) StoreVideoFrameInterval(*v, 10000000 / s->fps);
    }
  }
  // The lock is released by now, so opening the client does not hold up a caller of Stream.
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  return static_cast<HRESULT>(OpenClient(url, m_config.openTransport));
}

HRESULT CAlinkingDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(CameraTarget(), "GET /param.cgi?action=list&group=* HTTP/1.1", 10240,
                                                 kListWaitMs, ExchangeSockets());
  // A failed list is not an error: the host's parameters and the kept values stay as they were.
  if (a.status != 200) return S_OK;
  const AlinkingList list = ParseAlinkingList(a.reply);
  // A copy taken under the lock, so the parameters below are filled in without holding it.
  StreamRecord first;
  {
    std::lock_guard<std::mutex> g(m_paramLock);
    if (list.rtspPort) m_nRtspPort = *list.rtspPort;
    for (int i = 0; i < 3; ++i) m_Streams[i] = list.streams[i];
    first = m_Streams[0];
  }
  StoreVideoPort(*video, static_cast<int32_t>(m_nRtspPort));
  if (first.codec != 0) {
    // The interval counts units of 100 ns, 10000000 to the second: 30 fps gives 333333. The test
    // also keeps the division away from 0.
    if (first.fps > 0) StoreVideoFrameInterval(*video, 10000000 / first.fps);
    StoreVideoSize(*video, first.width, first.height);
  } else {
    StoreVideoCodec(*video, static_cast<CODEC_TYPE>(0));  // Connect puts the host's codec in
  }
  if (audio && list.audio == AudioMode::kALaw) netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x600), ALaw());
  if (audio && list.audio == AudioMode::kPcm) netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x1600), Pcm());
  {
    std::lock_guard<std::mutex> g(m_imageLock);
    // Starts from the current values, so an image key absent from the list keeps what it had.
    int cache[4] = {m_ProcAmp[0], m_ProcAmp[1], m_ProcAmp[2], m_ProcAmp[3]};
    rtsp_cgi::ReadImageKeys(a.reply, kImageKeys, cache);
    for (int i = 0; i < 4; ++i) SetProcAmp(i, cache[i]);
    // Counts as an image query, so GetVideoProcAmpImpl answers from this list for the next second.
    m_tImageQuery = std::chrono::steady_clock::now();
  }
  return S_OK;
}

HRESULT CAlinkingDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  // The outputs are left unwritten for a property outside 0 to 3.
  if (property < 0 || property > 3) return static_cast<HRESULT>(0x80070490);
  *min = 0;
  *max = 100;
  *step = 10;
  *def = property == 1 ? 55 : 50;
  return S_OK;
}

HRESULT CAlinkingDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // Held during the request too, so callers arriving together wait for one query and then share
  // its values.
  std::lock_guard<std::mutex> g(m_imageLock);
  const auto now = std::chrono::steady_clock::now();
  // No time stored yet means that the camera has not been asked.
  if (!m_tImageQuery || now - *m_tImageQuery > std::chrono::seconds(1)) {
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(
        CameraTarget(), "GET /param.cgi?action=list&group=ImageSource.I0.Sensor.* HTTP/1.1", 2048, kListWaitMs,
        ExchangeSockets());
    if (a.status == 200) {
      int cache[4] = {-1, -1, -1, -1};
      rtsp_cgi::ReadImageKeys(a.reply, kImageKeys, cache);
      // A value the camera leaves out, or gives below 0, keeps the cached one.
      for (int i = 0; i < 4; ++i)
        if (cache[i] >= 0) SetProcAmp(i, cache[i]);
    }
    // Asked again after a second whether or not the list came: a silent camera is not asked on
    // every call.
    m_tImageQuery = std::chrono::steady_clock::now();
  }
  *value = property >= 0 && property <= 3 ? m_ProcAmp[property] : 0;
  return S_OK;
}

// Property 1 with value 60 sends ImageSource.I0.Sensor.Brightness=60. The range check has to come
// before kNames is indexed.
HRESULT CAlinkingDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  static constexpr const char* kNames[] = {"Contrast", "Brightness", "Saturation", "Hue"};
  if (property < 0 || property > 3) return E_INVALIDARG;
  AdvRequest(std::string("GET /param.cgi?action=update&ImageSource.I0.Sensor.") + kNames[property] + "=" +
                 std::to_string(value) + " HTTP/1.0",
             256, 1000);
  return S_OK;
}

// The camera number passed in is ignored in favour of m_nCameraID; info may be null.
HRESULT CAlinkingDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  SetUpPtzControl(m_nCameraID, address, port, user, password, PtzIdentify::kResolved);
  if (info) {
    netdev::WritePtzInfo(kPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed), m_szPtzText, info);
  }
  return S_OK;
}

// The answer is dropped, so a move or preset the camera refuses goes unnoticed by the caller.
void CAlinkingDevice::Command(const std::string& request) {
  rtsp_cgi::CgiGet(CameraTarget(), request, 1024, kCommandWaitMs, ExchangeSockets());
}

// With the initial speed step of 2, PanLeft sends move=left&speed=14.
void CAlinkingDevice::Move(bool start, const char* direction, int step) {
  if (!start) return;
  Command(std::string("GET /ptz.cgi?camera=1&move=") + direction + "&speed=" + std::to_string(SpeedValue(step)) +
          " HTTP/1.1");
}

// Preset 3 is stored under the name preset03 with device number 3; GotoPreset recalls it by the
// bare number.
void CAlinkingDevice::SetPreset(int n) {
  char request[128];
  std::snprintf(request, sizeof request,
                "GET /ptzconfig.cgi?camera=1&serverpresetname=preset%02d&devicepresetno=%d HTTP/1.1", n, n);
  Command(request);
}

void CAlinkingDevice::GotoPreset(int n) {
  Command("GET /ptz.cgi?camera=1&gotoserverpresetno=" + std::to_string(n) + " HTTP/1.1");
}

}  // namespace alinking
