/*
 * Drives a FlexWATCH camera over HTTP: it finds and identifies the device, reads its stream
 * settings, receives video and audio, adjusts the image and sends PTZ commands. Stream bytes go
 * from the socket through the reply body decoder to the reader, which cuts them into frames; the
 * analyser then turns a frame into a delivery for the host. Settings and image requests share one
 * path that repeats a request once with Digest authorization when the camera asks for it. PTZ
 * commands are posted to a queue that calls back into the device, so their address and login are
 * kept under a lock of their own. Connecting depends on the model check having noted an answer
 * from the camera.
 */
#include "flexwatch_device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/http_body.h"
#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "fw_digest.h"
#include "fw_replies.h"
#include "fw_requests.h"
#include "platform/socket_io.h"
#include "platform/text.h"

using namespace flexwatch;

namespace {

// The six motions, focus and the two autopan commands.
constexpr netdev::PtzRecord kPtz{.caps = netdev::PtzCapsAt({0, 1, 2, 3, 4, 5, PTZ_CAP_FOCUS, PTZ_CAP_AUTOPAN_START,
                                                            PTZ_CAP_AUTOPAN_STOP}),
                                 .pan = {1, 16, 1},
                                 .tilt = {1, 16, 1},
                                 .presets = 32};

using platform::CopyText;

// Each read of the stream waits this long, and each frame (text header, binary header and body)
// must arrive whole within it too, so a camera that trickles ends the stream as a silent one does.
constexpr int kStreamReadTimeoutMs = 5000;
constexpr size_t kReadChunk = 64 * 1024;
constexpr uint32_t kImageCacheMs = 3000;

// One request without Basic authorization on a fresh connection that joins sockets; the reply is
// read into `reply` (NUL-terminated, empty without one). True for status 200. *answered (when
// given) tells whether any reply came at all.
bool HttpExchange(platform::SocketSet* sockets, const char* address, int port, const std::string& request,
                  char* reply, unsigned size, int timeoutMs, bool* answered = nullptr) {
  // Emptied before connecting, so after any early failure a caller can still search the reply as a
  // string.
  reply[0] = '\0';
  if (answered) *answered = false;
  CSockHelper http(sockets);
  char host[128];
  CopyText(host, address);
  if (!http.Connect(host, port, nullptr, nullptr)) return false;
  if (!http.SendHttpRequest(request.c_str(), 0)) return false;
  unsigned received = 0;
  int status = 0;
  const bool ok = http.GetHttpResponse(&received, &status, reply, size, timeoutMs) != 0;
  // Kept apart from the result: a refused request also has a reply, and that reply may carry the
  // Digest challenge.
  if (answered) *answered = received > 0;
  return ok;
}

// The application key: drawn once per device from a generator seeded with the millisecond tick.
uint32_t DrawAppKey() {
  // Two 15-bit draws fill bits 16 to 30 and bits 0 to 14, so bits 15 and 31 stay clear. For
  // example, 0x1234 then 0x0056 give 0x12340056. The first draw has its own statement because the
  // operands of | have no fixed evaluation order.
  std::minstd_rand generator(platform::GetTickCount());
  std::uniform_int_distribution<uint32_t> draw(0, 0x7FFF);
  uint32_t high = draw(generator);
  return (high << 16) | draw(generator);
}

}  // namespace

CFlexWatchDevice::CFlexWatchDevice() : CFlexWatchDevice(netdev::LoadDefaultLogin()) {}

CFlexWatchDevice::CFlexWatchDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("FlexWATCH", login.user.c_str(), login.password.c_str(), 1),
      m_ptz([this](const FwPtzCommand& command, int param) { SendPtz(command, param); }),
      m_appKey(DrawAppKey()) {
  // The same limit serves for silence and for pictures that never arrive; StreamingVideoData ties
  // its frame deadline to it through PictureWatch.
  SetPictureSilenceLimit(kStreamReadTimeoutMs);
}

CFlexWatchDevice::~CFlexWatchDevice() = default;

void CFlexWatchDevice::StopObjectThreads() {
  // The PTZ queue ends before the base class stops its threads, because its callback uses this
  // object's fields and sockets.
  m_ptz.Terminate();
  CNetDevice::StopObjectThreads();
}

// ---- IDVRCreateIPCam ----

HRESULT CFlexWatchDevice::SearchIPCam(int, int* count) {
  HRESULT hr = SearchIPCamByUPnP(nullptr);
  if (FAILED(hr)) return hr;
  hr = E_FAIL;
  const int devices = GetUPnP_DeviceCounts();
  for (int i = 0; i < devices; ++i) {
    // Cleared for each device, so a getter that writes nothing leaves an empty string and not the
    // previous device's text. An empty manufacturer then fails the match below.
    char manufacturer[256] = "", modelName[256] = "", friendly[256] = "", url[256] = "";
    char* out = manufacturer;
    hr = GetUPnP_Manufacturer(i, &out);
    std::string lower(manufacturer);
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("seyeon tech co") == std::string::npos) continue;
    out = modelName;
    // The model name excludes a device only when it could be read; otherwise the manufacturer
    // match is enough.
    if (GetUPnP_ModelName(i, &out) == S_OK && !std::strstr(modelName, "FlexWATCH")) continue;
    out = friendly;
    GetUPnP_FriendlyName(i, &out);
    out = url;
    hr = GetUPnP_PresentationURL(i, &out);
    auto host = ParsePresentationUrl(url);
    if (!host) continue;
    AddSearcheDevInfo(SearchLabel(friendly).c_str(), host->host.c_str(), host->port);
  }
  if (count) *count = GetSearchedDevCounts();
  return hr;
}

HRESULT CFlexWatchDevice::CheckIPCamModel(char* ip, int port, char* user, char* password, char* model) {
  // Cleared first, so a null address or a failed connection can't leave an earlier camera's answer
  // standing for AfterConnect.
  NoteCameraAnswer(false);
  if (!ip) return E_FAIL;
  char reply[1024];
  bool answered = false;
  const bool ok = HttpExchange(ExchangeSockets(), ip, port, ModelRequest(), reply, sizeof reply, 5000, &answered);
  // Noted before the result is checked: a camera that replies with an error status has still
  // answered, even though its model stays unknown.
  NoteCameraAnswer(answered);
  if (!ok) return E_FAIL;
  auto code = ParseModelReply({reply, strnlen(reply, sizeof reply)});
  if (!code) return E_FAIL;
  const FwModel& found = LookupFwModel(*code);
  // The caller's model buffer must hold 64 bytes; longer text is cut and still terminated.
  if (model) std::snprintf(model, 64, "%s", found.text);
  // A model without a known channel count leaves the stored number as it was.
  if (found.channels) m_VideoParams.reserved0 = found.channels;
  return S_OK;
}

// ---- IQVNetDevSrcCtrl ----

HRESULT CFlexWatchDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 1;
  return S_OK;
}

// ---- stream ----

HRESULT CFlexWatchDevice::AfterConnect() {
  if (!CameraAnswered()) return E_FAIL;
  m_bStreamByThreads = 1;
  return S_OK;
}

HRESULT CFlexWatchDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::GetSupportedCapsAudioPtz(caps);
}

HRESULT CFlexWatchDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  CODEC_TYPE codec;
  int width, height;
  // The defaults go into the record before the request, so they're there even when the exchange
  // fails and E_FAIL is returned.
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoCodec(*video, codec);
  StoreVideoSize(*video, width, height);

  std::string request = StreamSettingsRequest();
  char reply[2048] = "";
  char* buffer = reply;
  unsigned received = 0, status = 0;
  int ok = AdvHttpOperation(0, request.data(), sizeof reply, &received, &status, &buffer, 3000);
  if (!AcceptedOrDigest(ok != 0, StreamSettingsRepeatRequest(m_szIPAddr), kStreamSettingsPath, reply, sizeof reply))
    return E_FAIL;

  FwStreamSettings settings = ParseStreamSettings({reply, strnlen(reply, sizeof reply)});
  // The interval is in units of 100 ns: 25 frames per second give 10000000 / 25 = 400000.
  if (settings.frameRate) StoreVideoFrameInterval(*video, 10000000 / *settings.frameRate);
  // Stream indexes start at 0, so index 3 on a device with two cameras becomes 1.
  video->streamIndex = std::min(video->streamIndex, settings.camCount - 1);
  // The devices have one audio format; a device whose settings could not be read leaves the
  // record cleared.
  netdev::SetAudioFormat(audio, CODEC_AUDIO_MAKER_B00,
                         {.wFormatTag = 0x42, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 4000,
                          .nBlockAlign = 1, .wBitsPerSample = 4, .cbSize = 0});
  return S_OK;
}

int CFlexWatchDevice::BeforeVideoStreaming(SOCKET& video) {
  // The key was drawn in the constructor, so each reconnect of this object presents the same one.
  std::string request = VideoRequest(m_nModuleId, GetVideoChannel(), m_appKey, m_szIPAddr, m_szBase64Auth);
  return SockSend(video, request.data(), static_cast<unsigned>(request.size())) > 0 ? 0 : NETDEV_STATUS_NO_DATA;
}

int CFlexWatchDevice::StreamingVideoData(SOCKET& video) {
  // Held until the stream ends, since the reader, the analyser and the chunk buffer are members
  // used throughout the loop.
  platform::AutoLock lock(m_csStream);
  // A fresh reader discards a partial frame left from the previous connection, which would
  // otherwise be joined to the new reply.
  m_reader = CFwStreamReader();
  // The analyser keeps the picture size across connections: frames without a size of their own
  // (P frames, audio) carry the last one, also after a reconnect.
  m_chunk.resize(kReadChunk);
  platform::PartDeadline frameTime(kStreamReadTimeoutMs);
  // Frames that bring no picture the host can take (pictures too big for it) end the stream at its
  // silence limit as a silent camera does.
  frameTime.Within(PictureWatch());
  // The reply from its first byte: a chunked body reaches the reader decoded.
  netdev::CReplyBody body;
  // One receive can bring several frames, so the loop takes every complete one before it reads the
  // socket again. Only kNeedMore leaves the switch and reaches the receive.
  while (!IsTerminate()) {
    FwFrame frame;
    switch (m_reader.Next(&frame)) {
      case CFwStreamReader::Result::kFrame:
        // The frame must be handled before the next Next or Feed, because its data lies in the
        // reader's buffer.
        HandleFrame(frame);
        // Restarted only by a whole frame; single bytes trickling in don't extend the time.
        frameTime.Restart();
        continue;
      case CFwStreamReader::Result::kFailed:
        return m_reader.FailCode();
      case CFwStreamReader::Result::kNeedMore:
        break;
    }
    auto got = netdev::RecvReplyPart(video, body, m_chunk.data(), m_chunk.size(), frameTime, kStreamReadTimeoutMs);
    // A receive that ends because the stream is being stopped is a normal end and gives 0;
    // otherwise the reader supplies the code.
    if (!got.Ok()) return IsTerminate() ? 0 : m_reader.StallCode();
    m_reader.Feed({m_chunk.data(), got.count});
  }
  return 0;
}

void CFlexWatchDevice::HandleFrame(const FwFrame& frame) {
  auto delivery = m_analyzer.Analyze(frame, IsUseAudio() != 0);
  if (!delivery) return;
  _tagVideoParams* record = GetVideoParams();
  const REFERENCE_TIME interval = record->vih.AvgTimePerFrame;
  // Turns the interval back into a rate: 333333 gives 30. An unset interval also counts as 30 and
  // avoids a division by zero.
  const int rate = interval > 0 ? static_cast<int>(10000000 / interval) : 30;
  // The frame lives in the reader's buffer, which is ours to lend out during the call.
  char* data = reinterpret_cast<char*>(const_cast<uint8_t*>(delivery->data.data()));
  const LONG length = static_cast<LONG>(delivery->data.size());
  // Audio leaves here so that it can't touch the video record.
  if (delivery->kind == FRAME_AUDIO) {
    DeliverData(delivery->codec, FRAME_AUDIO, length, rate, delivery->width, delivery->height, data);
    return;
  }
  BITMAPINFOHEADER& bmi = record->vih.bmiHeader;
  // The record is brought up to date before the picture is delivered, and only when the codec or
  // size differs, so the host finds a matching format.
  if (record->codec != delivery->codec || bmi.biWidth != delivery->width || bmi.biHeight != delivery->height) {
    StoreVideoCodec(*record, delivery->codec);
    StoreVideoSize(*record, delivery->width, delivery->height);
    StoreVideoBitmap(*record, FourCCForCodec(delivery->codec), BitmapImageSize(delivery->width, delivery->height));
  }
  DeliverData(delivery->codec, delivery->kind, length, rate, delivery->width, delivery->height, data);
}

// ---- CGI exchanges ----

bool CFlexWatchDevice::SendAuthorizedRequest(const std::string& request, char* reply, unsigned size) {
  // Receives into at least 1024 bytes even if the caller's buffer is smaller, then copies what
  // fits. When the exchange fails, the caller's buffer keeps its earlier text.
  std::vector<char> answer(std::max(size, 1024u));
  if (!HttpExchange(ExchangeSockets(), m_szIPAddr, m_nHttpPort, request, answer.data(), static_cast<unsigned>(answer.size()), 5000))
    return false;
  std::snprintf(reply, size, "%s", answer.data());
  return true;
}

bool CFlexWatchDevice::AcceptedOrDigest(bool firstAccepted, const std::string& repeatBase, const char* path,
                                        char* reply, unsigned size) {
  std::string_view first(reply, strnlen(reply, size));
  // Without a challenge the first result stands, whether success or failure.
  if (!netdev::HasDigestChallenge(first)) return firstAccepted;
  auto challenge = ParseFwDigestChallenge(first);
  if (!challenge) return false;
  // Counted up before use, so the first authorization carries 1 and a later one never repeats a
  // number while the counter runs.
  const uint32_t nonceCount = ++m_nDigestNonceCount;
  const std::string cnonce = netdev::GenerateCNonce();
  if (cnonce.empty()) return false;
  const std::string authorization =
      BuildFwDigestAuthorization(nonceCount, path, m_szUser, m_szPassword, *challenge, cnonce);
  if (authorization.empty()) return false;
  // The path hashed into the authorization must be the one this request names, or the camera's own
  // calculation won't match. There is a single repeat; a second refusal is final.
  return SendAuthorizedRequest(WithAuthorization(repeatBase, authorization), reply, size);
}

bool CFlexWatchDevice::CgiExchange(const std::string& request, const std::string& repeatBase, const char* path,
                                   char* reply, unsigned size, int timeoutMs) {
  // A false result isn't returned yet, because the reply may hold the challenge that the next call
  // looks for.
  bool ok = HttpExchange(ExchangeSockets(), m_szIPAddr, m_nHttpPort, request, reply, size, timeoutMs);
  return AcceptedOrDigest(ok, repeatBase, path, reply, size);
}

// ---- image adjustment ----

HRESULT CFlexWatchDevice::GetVideoProcRangeImpl(LONG, LONG* min, LONG* max, LONG* step, LONG* def) {
  *min = -100;
  *max = 100;
  *step = 10;
  *def = 0;
  return S_OK;
}

HRESULT CFlexWatchDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  // Held across the exchange too, so callers arriving together wait for one read and then use its
  // values.
  std::lock_guard<std::mutex> lock(m_imageLock);
  // One read fills all the properties, so a host asking for several within 3000 ms costs a single
  // request.
  if (!m_imageRead || platform::TicksSince(m_lastImageRead) > kImageCacheMs) {
    const std::string request = ImageReadRequest(m_nModuleId, GetVideoChannel(), m_szIPAddr);
    char reply[512];
    if (!CgiExchange(request, request, kImageReadPath, reply, sizeof reply, 7000)) return E_FAIL;
    auto values = ParseImageSettings({reply, strnlen(reply, sizeof reply)});
    // The position in the parsed list is the property number. A value absent from the reply keeps
    // what was stored before.
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i]) SetProcAmp(static_cast<LONG>(i), *values[i]);
    // Set only after a successful exchange, so a failed one is tried again at the next call.
    m_imageRead = true;
    m_lastImageRead = platform::GetTickCount();
  }
  *value = GetProcAmp(property);
  return S_OK;
}

HRESULT CFlexWatchDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  const char* name = FwImagePropertyName(property);
  if (!name) return E_PROP_ID_UNSUPPORTED;
  // The limits match the range reported to the host; 150 is sent as 100.
  value = std::clamp<LONG>(value, -100, 100);
  const std::string request = ImageWriteRequest(m_nModuleId, GetVideoChannel(), name, value, m_szIPAddr);
  char reply[512];
  // The cached values are the camera's last answer to a read; a write leaves them alone.
  if (!CgiExchange(request, request, kImageWritePath, reply, sizeof reply, 7000)) return E_FAIL;
  return S_OK;
}

// ---- PTZ ----

HRESULT CFlexWatchDevice::InitPTZCtrl(int, char* address, int port, char* user, char* password, _tagPTZINFO* info) {
  {
    // All four fields change under one lock, so SendPtz can't pair a new address with an old
    // login. They are set before the queue starts.
    std::lock_guard<std::mutex> lock(m_ptzLock);
    CopyText(m_szPtzAddress, address);
    CopyText(m_szPtzUser, user);
    CopyText(m_szPtzPassword, password);
    m_nPtzPort = port;
  }
  netdev::WritePtzInfo(kPtz, m_szPtzInfo, info);
  m_ptz.Start();
  return S_OK;
}

void CFlexWatchDevice::DeinitPTZCtrl() { m_ptz.Stop(); }

void CFlexWatchDevice::Motion(int message, bool start, int param) {
  // Only the start of a motion is sent; its end posts nothing.
  if (start) m_ptz.Post(message, param);
}

void CFlexWatchDevice::SendPtz(const FwPtzCommand& command, int param) {
  char host[256], user[256], password[256];
  int port;
  {
    // Copied out so that the lock is free during the network exchange and InitPTZCtrl needn't wait
    // for a slow camera.
    std::lock_guard<std::mutex> lock(m_ptzLock);
    CopyText(host, m_szPtzAddress);
    CopyText(user, m_szPtzUser);
    CopyText(password, m_szPtzPassword);
    port = m_nPtzPort;
  }
  const std::string request = PtzRequest(m_nModuleId, command.code, param, host);
  CSockHelper http(ExchangeSockets());
  // A command that can't be delivered is dropped without a retry, and the caller of Motion isn't
  // told.
  if (!http.Connect(host, port, user, password)) return;
  if (!http.SendHttpRequest(request.c_str(), 1)) return;
  char reply[1024];
  unsigned received = 0;
  int status = 0;
  http.GetHttpResponse(&received, &status, reply, sizeof reply, 100);  // the answer is not examined
}
