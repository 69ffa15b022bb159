/*
 * Drives Brickcom cameras by building HTTP requests for their CGI pages and turning the replies
 * into the results the host expects. Identification also reads the RTSP port, which the stream URL
 * uses later. Image and digital-I/O calls are single exchanges: values are searched for by key in
 * the reply, and changes go out as complete POST requests. Talk-back instead keeps one socket open
 * and sends audio as the body of a long POST. Its socket and byte count are guarded by
 * m_audioLock, which must be free whenever OpenAudioOut is called.
 */
#include "brickcom_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/reply_readers.h"
#include "common/sock_helper.h"
#include "platform/number.h"
#include "platform/text.h"

namespace brickcom {
namespace {

// Limit for the image and digital-I/O exchanges; identification uses kDefaultSockTimeoutMs
// instead.
constexpr int kCgiWaitMs = 2000;

// Each value has two spellings, and the number is its cache index: contrast 0, brightness 1,
// saturation 2, hue 3. This is not the order of the property numbers, where brightness is 0, so
// the two must not be exchanged.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"brightness.level=", "brightness='", 1},
    {"hue.level=", "hue='", 3},
    {"contrast.level=", "contrast='", 0},
    {"colorSaturation.level=", "saturation='", 2},
};

std::string Basic(const rtsp_cgi::CgiTarget& t) {
  char auth[512] = {};
  CSockHelper::Base64EncodeCredentials(t.user.c_str(), t.password.c_str(), auth);
  return auth;
}

// The text stops after its last header, with no blank line and no Authorization. The login goes to
// CgiGet separately, in the target.
std::string IdentifyRequest(const char* page, const std::string& host) {
  return std::string("GET /cgi-bin/") + page + " HTTP/1.1\r\nUser-Agent: asynchttp\r\nHost: " + host +
         "\r\nCache-Control: no-cache";
}

}  // namespace

// Builds a whole request, blank line and login included, because it is sent raw. Content-Length is
// taken from the body itself, so "action=triggerDO&status=low" announces 27 and a changed body
// needs no other edit.
std::string SettingPost(const char* page, const std::string& host, const std::string& basicAuth,
                        const std::string& body) {
  return std::string("POST /cgi-bin/") + page + " HTTP/1.1\r\nUser-Agent: KorvelVision\r\nHost: " + host +
         "\r\nContent-Length:" + std::to_string(body.size()) + "\r\nConnection: Close\r\nAuthorization: Basic " +
         basicAuth + "\r\n\r\n" + body;
}

// The length announced is the fixed kAudioOutRequestBytes, not that of a block at hand: the blocks
// SendAudioOut sends afterwards form the body, and it counts them against the same constant.
std::string TalkbackHeader(const std::string& host, const std::string& basicAuth) {
  return "POST /cgi-bin/instream.cgi HTTP/1.1\r\nUser-Agent: KorvelVision\r\nHost: " + host +
         "\r\nContent-Type: audio/basic\r\nCache-Control: no-cache\r\nContent-Length: " +
         std::to_string(kAudioOutRequestBytes) + "\r\nAuthorization: Basic " + basicAuth + "\r\n\r\n";
}

std::span<const rtsp_cgi::ImageKey> ImageKeys() { return kImageKeys; }

// The brand must appear somewhere in the reply, in this exact case, before the product name is
// looked at. A productName= from a reply without it gives nullopt.
std::optional<std::string> ProductOfReply(std::string_view reply) {
  if (reply.find("Brickcom") == std::string_view::npos) return std::nullopt;
  return rtsp_cgi::WordAfter(reply, "productName=", 63);
}

CBrickcomDevice::CBrickcomDevice() : rtsp_cgi::CRtspDeviceEx("Brickcom", "", "", kConfig) {}

CBrickcomDevice::~CBrickcomDevice() = default;

// The base class stops its threads first, then the talk-back socket is closed under the lock that
// CloseAudioOut relies on its caller to hold.
void CBrickcomDevice::StopObjectThreads() {
  CRtspDeviceEx::StopObjectThreads();
  std::lock_guard<std::mutex> g(m_audioLock);
  CloseAudioOut();
}

HRESULT CBrickcomDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (iid == IID_IQVNetDevAudioOut) return GetInterface(static_cast<IQVNetDevAudioOut*>(this), out);
  return CRtspDeviceEx::NonDelegatingQueryInterface(iid, out);
}

// ---- IDVRCreateIPCam ----

HRESULT CBrickcomDevice::GetSupportedIPCamModel(int index, char* text) {
  // The entry is read into a local buffer, so the caller's text stays untouched on failure and may
  // be null when only the result is wanted.
  char entry[128] = {};
  const HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, entry);
  if (FAILED(hr)) return hr;
  if (text) std::memcpy(text, entry, std::strlen(entry) + 1);
  return hr;
}

// Returns 0 for a product in the configured list, 1 for a Brickcom product outside it, and E_FAIL
// when there is no address, no good answer or no product name. The model text is written for both
// 0 and 1, into a buffer that must hold 64 bytes.
HRESULT CBrickcomDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiTarget target{ipAddress, port, user ? user : "", password ? password : ""};
  const rtsp_cgi::CgiAnswer id = rtsp_cgi::CgiGet(target, IdentifyRequest("system.cgi?action=get", ipAddress), 512,
                                                  kDefaultSockTimeoutMs, ExchangeSockets());
  if (!id.Ok()) return E_FAIL;
  HRESULT result = E_FAIL;
  if (const auto product = ProductOfReply(id.reply)) {
    if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText("Brickcom", *product));
    result = IsModelInConfigList("Brickcom", *product) ? 0 : 1;
  }
  // Asked even when no product was found, and without effect on the result. A missing answer or
  // key leaves m_nRtspPort as it was; a value that is not a valid port sets 554.
  const rtsp_cgi::CgiAnswer rtsp = rtsp_cgi::CgiGet(target, IdentifyRequest("rtsp.cgi?action=get", ipAddress), 512,
                                                    kDefaultSockTimeoutMs, ExchangeSockets());
  if (const auto port = rtsp.Ok() ? netdev::ValueAfter(rtsp.reply, "rtsp.port=") : std::nullopt)
    m_nRtspPort = platform::PortNumber(netdev::LeadingNumber(*port)).value_or(554);
  return result;
}

HRESULT CBrickcomDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::WriteSupportedCaps(caps, 1, 1, 1);
}

void CBrickcomDevice::BuildStreamUrl(char* url, size_t size) {
  std::snprintf(url, size, "rtsp://%s:%d/stream/bidirect/channel%d", m_szIPAddr, m_nRtspPort, m_nStreamNo);
}

// ---- image ----

HRESULT CBrickcomDevice::GetVideoProcRangeImpl(LONG property, LONG* min, LONG* max, LONG* step, LONG* def) {
  if (!StreamingFlag()) return E_FAIL;
  if (property < 0 || property > 3) return E_PROP_ID_UNSUPPORTED;
  *min = -5;
  *max = 5;
  *step = 1;
  *def = 0;
  return S_OK;
}

// The property number is converted to a cache index first, since kImageKeys is numbered by cache
// index. The lambda fetches the page holding all four values and returns nullopt when the exchange
// fails.
HRESULT CBrickcomDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!StreamingFlag()) return E_FAIL;
  return CachedImageValue(rtsp_cgi::ImageCacheIndex(property), value, 60, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(CameraTarget(), "GET /cgi-bin/camera.cgi?action=getCameraSetting HTTP/1.1",
                                                   2048, kCgiWaitMs, ExchangeSockets());
    if (!a.Ok()) return std::nullopt;
    return a.reply;
  }, kImageKeys);
}

HRESULT CBrickcomDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  if (!StreamingFlag()) return E_FAIL;
  // Indexed by property number, so the order matters: property 3 with value 2 sends
  // "action=setCameraSetting&colorSaturation.level=2". The range check has to come before the
  // lookup.
  static constexpr const char* kNames[] = {"brightness", "contrast", "hue", "colorSaturation"};
  if (property < 0 || property > 3) return E_INVALIDARG;
  const rtsp_cgi::CgiTarget t = CameraTarget();
  const std::string body =
      std::string("action=setCameraSetting&") + kNames[property] + ".level=" + std::to_string(value);
  return rtsp_cgi::ChangeResult(
      rtsp_cgi::CgiSendRaw(t, SettingPost("camera.cgi", t.address, Basic(t), body), 256, kCgiWaitMs, ExchangeSockets()));
}

// ---- digital I/O ----

HRESULT CBrickcomDevice::ReadGpio(const char* key, int* state) {
  if (!state) return E_POINTER;
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet(DioTarget(), "GET /cgi-bin/gpio.cgi?action=get HTTP/1.1", 2048, kCgiWaitMs, ExchangeSockets());
  if (!a.sent || a.reply.empty()) return E_FAIL;
  const auto v = rtsp_cgi::NumberAfter(a.reply, key);
  *state = v.value_or(0);
  return v ? S_OK : E_FAIL;
}

// The port number is ignored here and in the two output calls: the driver works with the first
// input and the first output only.
HRESULT CBrickcomDevice::GetDiStatus(int, int* state) { return ReadGpio("di1.status=", state); }
HRESULT CBrickcomDevice::GetDoStatus(int, int* state) { return ReadGpio("do1.status=", state); }

HRESULT CBrickcomDevice::PostGpio(const std::string& body) {
  const rtsp_cgi::CgiTarget t = DioTarget();
  return rtsp_cgi::ChangeResult(
      rtsp_cgi::CgiSendRaw(t, SettingPost("gpio.cgi", t.address, Basic(t), body), 256, kCgiWaitMs, ExchangeSockets()));
}

HRESULT CBrickcomDevice::SetDoStatus(int, int state) {
  return PostGpio(state ? "action=triggerDO&status=high" : "action=triggerDO&status=low");
}

// The camera takes whole seconds, so the milliseconds are cut, not rounded: 2500 is sent as 2.
HRESULT CBrickcomDevice::SetAlarmInterval(ULONG interval) {
  return PostGpio("action=set&do1.triggerTime=" + std::to_string(interval / 1000));
}

// ---- talk-back ----

void CBrickcomDevice::CloseAudioOut() {
  // Call with m_audioLock held. -1 means no socket, which makes repeated calls harmless. The
  // socket leaves the shared set before it is closed, so the set never holds a closed descriptor
  // whose number may already be in use again.
  if (m_sockAudioOut == -1) return;
  ExchangeSockets()->Remove(m_sockAudioOut);
  SockClose(&m_sockAudioOut);
}

// Call without m_audioLock: it is taken twice in here, and a std::mutex cannot be locked again by
// its holder. The old connection is closed first, then the new one is made under the token from
// Begin.
HRESULT CBrickcomDevice::OpenAudioOut() {
  const std::shared_ptr<netdev::CTalkSwitch::Open> open = m_talkSwitch.Begin();
  {
    std::lock_guard<std::mutex> g(m_audioLock);
    m_nAudioOutSent = 0;
    CloseAudioOut();
  }
  // Connected without the talk-back lock: a switch-off meanwhile cuts the connect and returns.
  SOCKET s = netdev::CTalkSwitch::Connect(*open, *ExchangeSockets(), m_szIPAddr, m_nHttpPort);
  std::lock_guard<std::mutex> g(m_audioLock);
  // The token tells whether this attempt still counts; if a switch-off came during the connect,
  // the socket is not stored.
  if (!m_talkSwitch.KeepSocket(open, *ExchangeSockets(), &s)) return E_FAIL;
  // Another open may have stored its socket while the lock was free, and overwriting it would leak
  // it. The zero count below makes the next block send a new header.
  CloseAudioOut();
  m_nAudioOutSent = 0;
  m_sockAudioOut = s;
  return S_OK;
}

HRESULT CBrickcomDevice::EnableAudioOut(BOOL on) {
  if (!on) {
    // Cut comes before the close so that an open still connecting cannot store its socket after
    // this call has cleared the current one.
    m_talkSwitch.Cut();
    std::lock_guard<std::mutex> g(m_audioLock);
    m_nAudioOutSent = 0;
    CloseAudioOut();
    return S_OK;
  }
  return OpenAudioOut();
}

// Sends one block as part of the POST body. m_nAudioOutSent counts audio bytes only, and 0 means
// the header has not gone out yet. With 100 bytes of the announced body left, a block of 160 is
// not split: the connection is reopened and the block starts the new request.
HRESULT CBrickcomDevice::SendAudioOut(LONG length, char* data) {
  if (length < 0 || (length > 0 && !data)) return E_INVALIDARG;
  std::unique_lock<std::mutex> g(m_audioLock);
  // The request announced a fixed body: past it the camera would take the rest for a new request.
  if (m_nAudioOutSent + length > kAudioOutRequestBytes) {
    g.unlock();
    if (FAILED(OpenAudioOut())) return E_FAIL;
    g.lock();
  }
  // A block that did not go is a failure whatever the reopen for the next one answers: the host
  // is not told a lost block went. The reopen runs without the lock, as a switch-on's does.
  auto lost = [&] {
    g.unlock();
    OpenAudioOut();
    return E_FAIL;
  };
  if (m_sockAudioOut == -1) return lost();  // not enabled: opened now, the block dropped
  // Nothing to send: the header waits for the first bytes, which count it as sent.
  if (length == 0) return S_OK;
  if (m_nAudioOutSent == 0) {
    const rtsp_cgi::CgiTarget t = CameraTarget();
    const std::string header = TalkbackHeader(t.address, Basic(t));
    // A partly sent header counts as lost too, since the camera could not tell where the audio
    // begins.
    if (SockSend(m_sockAudioOut, header.data(), static_cast<unsigned>(header.size())) !=
        static_cast<int>(header.size()))
      return lost();
  }
  if (length > 0 && SockSend(m_sockAudioOut, data, static_cast<unsigned>(length)) != length) return lost();
  // Counted only after the whole block went. A failed block leaves through lost(), where a reopen
  // starts the count again at 0.
  m_nAudioOutSent += length;
  return S_OK;
}

// Hands out a pointer to the device's own media type, not a copy: it is valid only while the
// device lives, and each successful call fills it again. The wave format is a member too, because
// the media type is built from its address.
HRESULT CBrickcomDevice::GetAudioOutFormat(AM_MEDIA_TYPE** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> g(m_audioLock);
  // The block is one WAVEFORMATEX and nothing after it, so it announces no extension bytes.
  m_audioOutWave = netdev::kTalkbackMuLaw;
  m_AudioOutFormat = netdev::WaveMediaType(&m_audioOutWave, netdev::kMuLawSubtype);
  *out = &m_AudioOutFormat;
  return S_OK;
}

}  // namespace brickcom
