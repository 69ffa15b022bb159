/*
 * Drives a camera through its HTTP parameter list and its RTSP stream. Connect sets the codecs of
 * the stream records from the model text and hands over to the base class; ReadParameterList then
 * fills in port, sizes and rates, and BuildStreamUrl makes the URL from them, so a URL is only as
 * fresh as the last reading. Status 96 repeats reading and URL under m_refreshLock, over a socket
 * set of its own, which Disconnect and RequestObjectStop can cut.
 */
#include "nvc_device.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "common/ptz_record.h"
#include "platform/datagram.h"
#include "platform/text.h"

namespace nvc {
namespace {

// The speeds a move starts with are the host's last ones.
constexpr netdev::PtzRecord kPtz{
    .caps = netdev::PtzCapsFirst(7), .pan = {.min = 1, .max = 3}, .tilt = {.min = 1, .max = 3}, .presets = 32};

constexpr int kSearchWaitMs = 7000;

// The figures agree with each other: 8000 samples of 2 bytes make 16000 bytes a second.
// ReadParameterList uses this format for alaw and ulaw alike; only the codec passed beside it
// differs.
constexpr WAVEFORMATEX kG711{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 16000,
                             .nBlockAlign = 2, .wBitsPerSample = 16, .cbSize = 0};

// The numbers 1 and 0 match the places of brightness and contrast in kWords of
// SetVideoProcAmpImpl, so both tables have to change together.
constexpr rtsp_cgi::ImageKey kImageKeys[] = {
    {"ImageSource.Sensor.Brightness=", "", 1},
    {"ImageSource.Sensor.Contrast=", "", 0},
};

// The reply's header held " 200 " and a length (the cameras write "Content-length", others
// "Content-Length").
bool WholeAnswer(const rtsp_cgi::CgiAnswer& a) {
  if (!a.Ok()) return false;
  const size_t end = a.reply.find("\r\n\r\n");
  // Without a blank line end is npos, and the whole reply is searched as header.
  const std::string_view head = std::string_view(a.reply).substr(0, end);
  // Goes from colon to colon and takes the text back to the line's start as the name. A second
  // colon in a line, as in a time of day, gives a longer name that does not match.
  for (size_t at = 0; (at = head.find(':', at)) != std::string_view::npos; ++at) {
    const size_t line = head.rfind('\n', at);
    const std::string_view name = head.substr(line == std::string_view::npos ? 0 : line + 1,
                                              at - (line == std::string_view::npos ? 0 : line + 1));
    // The size is tested first because the view is not null-terminated and strncasecmp may read 14
    // characters.
    if (name.size() == 14 && strncasecmp(name.data(), "Content-length", 14) == 0)
      return rtsp_cgi::NumberAfter(head.substr(at + 1), "").has_value();
  }
  return false;
}

}  // namespace

CNvcDevice::CNvcDevice() : CNvcDevice(netdev::LoadDefaultLogin()) {}

// The base gets pointers into login, which outlives this constructor even when the default
// constructor passes a temporary.
CNvcDevice::CNvcDevice(const netdev::DefaultLogin& login)
    : rtsp_cgi::CRtspDevice<IRTSPClient>("NVC", login.user.c_str(), login.password.c_str(), kConfig, 1) {}

HRESULT CNvcDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) { return netdev::WriteSupportedCaps(caps, 1, 0, 0); }

// Sockets that cannot be opened or bound still give S_OK; the count alone tells whether a camera
// was found.
HRESULT CNvcDevice::SearchIPCam(int, int* count) {
  if (!count) return E_POINTER;
  ClearSearchedDevInfo();
  platform::DatagramSocket sender, receiver;
  // The reply port is bound before the probe goes, so a quick camera's reply is not lost.
  if (sender.Open() && receiver.Open() && sender.SetBroadcast() &&
      receiver.Bind(in_addr{htonl(INADDR_ANY)}, kReplyPort, true)) {
    const sockaddr_in to = platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, kSearchPort);
    if (ExchangeSockets()->Add(receiver.Fd())) {
      sender.SendTo(to, kSearchProbe.data(), kSearchProbe.size());
      // Each pass makes a new deadline, so the search ends after 7 seconds without a datagram, not
      // 7 seconds after the probe. A datagram that is no camera's reply is skipped and also starts
      // the wait anew.
      for (;;) {
        char buffer[512];
        const platform::Datagram got =
            receiver.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(kSearchWaitMs));
        if (!got.Ok()) break;
        const auto entry = ReadSearchReply(std::string_view(buffer, got.count));
        if (!entry) continue;
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &got.from.sin_addr, address, sizeof address);
        // The address is the datagram's sender, while the HTTP port comes from the reply's text.
        AddSearcheDevInfo(entry->text.substr(0, 63).c_str(), address, entry->port);
      }
      // Taken out of the set before receiver leaves its scope, so the set does not keep a
      // descriptor that is no longer this socket's.
      ExchangeSockets()->Remove(receiver.Fd());
    }
  }
  *count = GetSearchedDevCounts();
  return S_OK;
}

// E_FAIL means that nothing was sent or the short name is missing or refused; 1 means that the
// request went out but no complete answer came. SUCCEEDED holds for 1 too, so a caller has to
// compare with S_OK.
HRESULT CNvcDevice::CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) {
  if (!ipAddress) return E_FAIL;
  const rtsp_cgi::CgiAnswer a =
      rtsp_cgi::CgiGet({ipAddress, port, user ? user : "", password ? password : ""},
                       "GET /cgi-bin/admin/param.cgi?action=list&group=Brand HTTP/1.1", 2048, 3000, ExchangeSockets());
  if (!a.sent) return E_FAIL;
  if (!WholeAnswer(a)) return 1;
  const auto name = rtsp_cgi::WordAfter(a.reply, "root.Brand.ProdShortName=", 31);
  if (!name || !ShortNameAccepted(*name)) return E_FAIL;
  // The caller's model buffer has to hold 64 bytes.
  if (model) platform::CopyText(model, 64, rtsp_cgi::ModelText("NVC", *name));
  return S_OK;
}

HRESULT CNvcDevice::Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                            int streamNumber, CODEC_TYPE codec, char* model) {
  if (model) {
    platform::CopyText(m_szModel, sizeof m_szModel, model);
    // One codec for each record, in the numbers StreamUrl takes: 2 jpeg, 1 mpeg4, 4 h264. An NH071
    // whose list is "disable,d1" thus plays record 1 as h264. Other models leave the records'
    // codecs as they were.
    static constexpr int kNh061[] = {2, 1, 4, 4}, kNh07x[] = {2, 4, 4, 4};
    const int* codecs = std::strstr(m_szModel, "NH061")                                    ? kNh061
                        : (std::strstr(m_szModel, "NH073") || std::strstr(m_szModel, "NH071")) ? kNh07x
                                                                                             : nullptr;
    if (codecs)
      for (int k = 0; k < 4; ++k) m_Streams[k].codec = static_cast<CODEC_TYPE>(codecs[k]);
  }
  // Clears the cut of an earlier Disconnect before the base connects; otherwise each refresh of
  // the new connection would return at once.
  m_refreshCut = false;
  m_refreshSockets.Reset();
  return CRtspDevice::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
}

void CNvcDevice::Disconnect() {
  // A refresh under way on the client's thread ends at once; the client's Stop then joins it.
  m_refreshCut = true;
  // The flag is up before the sockets are cut, so a refresh woken by the cut finds it set and
  // leaves the client's URL alone.
  m_refreshSockets.ShutdownAll();
  CRtspDevice::Disconnect();
}

void CNvcDevice::RequestObjectStop() {
  m_refreshCut = true;
  m_refreshSockets.ShutdownAll();
  CRtspDevice::RequestObjectStop();
}

void CNvcDevice::BuildStreamUrl(char* url, size_t size) {
  // For a codec StreamUrl does not know, m_szRtspUrl keeps the last URL and that one is handed out
  // again.
  if (auto u = StreamUrl(GetVideoParams()->codec, m_szIPAddr, m_nRtspPort, m_Streams, m_nStreamNo))
    platform::CopyText(m_szRtspUrl, sizeof m_szRtspUrl, *u);
  std::snprintf(url, size, "%s", m_szRtspUrl);
}

HRESULT CNvcDevice::AfterConnect() {
  std::lock_guard<std::mutex> g(m_refreshLock);
  m_dwStreamThreadType = 0;
  return CRtspDevice::AfterConnect();
}

// A false return can follow partial changes: the video port is already 554, and m_nRtspPort may be
// new when only the resolution list is missing.
bool CNvcDevice::ReadParameterList(_tagVideoParams* video, _tagAudioParams* audio, bool refresh) {
  StoreVideoPort(*video, 554);
  const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(CameraTarget(), "GET /cgi-bin/admin/param.cgi?action=list HTTP/1.1",
                                                 refresh ? 10240 : 11264, 3000,
                                                 refresh ? &m_refreshSockets : ExchangeSockets());
  if (!WholeAnswer(a)) return false;
  const std::string_view body = a.reply;
  if (auto port = rtsp_cgi::NumberAfter(body, "root.Network.RTSP.Port=")) m_nRtspPort = *port;
  auto has = [&](const char* key) { return body.find(key) != std::string_view::npos; };
  // A maximum of 15 also means the 30 fps family: quadvga runs at 15 there and at 12.5 in the
  // other.
  const bool family30 = refresh ? has("root.Image.I0.RateControl.MaxFPS=30") || has("root.Image.I0.RateControl.MaxFPS=15")
                                : has("H264VideoKeyFrameInterval=30") || has("root.Image.I0.RateControl.MaxFPS=15") ||
                                      has("Mpeg4VideoKeyFrameInterval=30");
  const auto list = rtsp_cgi::WordAfter(body, "root.Image.I0.Appearance.Resolution=", 255);
  if (!list) return false;
  ReadResolutionList(*list, family30, !refresh && std::strstr(m_szModel, "NH073") != nullptr, !refresh, m_Streams);
  const int k = ChooseRecord(m_Streams, m_nStreamNo);
  // A record with an unknown resolution name can be enabled with a rate of 0, which must not reach
  // the division below. The interval is in units of 100 ns: 25 fps gives 400000.
  if (k >= 0 && m_Streams[k].fps > 0) {
    StoreVideoCodec(*video, m_Streams[k].codec);
    StoreVideoFrameInterval(*video, static_cast<REFERENCE_TIME>(10000000 / m_Streams[k].fps));
    StoreVideoSize(*video, m_Streams[k].width, m_Streams[k].height);
  }
  if (audio) {
    const std::string rate = rtsp_cgi::WordAfter(body, "root.AudioSource.A0.BitRate=", 63).value_or("");
    if (rate == "alaw" || rate == "ulaw") {
      WAVEFORMATEX w = kG711;
      netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(rate == "alaw" ? 0x600 : 0x700), w);
    } else {
      // Text that is neither alaw nor ulaw is read as a number; a missing key gives an empty rate
      // and so 40000.
      const WAVEFORMATEX w{.wFormatTag = 69, .nChannels = 1, .nSamplesPerSec = static_cast<DWORD>(AudioRateField(rate)),
                           .nAvgBytesPerSec = 4000, .nBlockAlign = 1, .wBitsPerSample = 4, .cbSize = 0};
      netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0xC00), w);
    }
  }
  return true;
}

HRESULT CNvcDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video) return E_POINTER;
  if (audio) netdev::SetAudioFormat(audio, static_cast<CODEC_TYPE>(0x700), kG711);
  // The result is not passed on: when the reading fails, the G.711 default set above stands and
  // the host still gets S_OK.
  ReadParameterList(video, audio, false);
  return S_OK;
}

void CNvcDevice::OnRtspStatus(int code) {
  if (code != 96) {
    CRtspDevice::OnRtspStatus(code);
    return;
  }
  // The camera changed its stream: its settings and URL are read again, the host is not told.
  std::lock_guard<std::mutex> g(m_refreshLock);
  if (m_refreshCut) return;
  ++m_nRefreshes;
  // The flag is read again because a cut may come while the list is being read.
  if (!ReadParameterList(GetVideoParams(), nullptr, true) || m_refreshCut) return;
  char url[256] = "";
  BuildStreamUrl(url, sizeof url);
  if (auto* client = m_rtsp.Get()) client->SetURL(url);
}

HRESULT CNvcDevice::GetVideoProcRangeImpl(LONG, LONG* min, LONG* max, LONG* step, LONG* def) {
  *min = 0;
  *max = 255;
  *step = 25;
  *def = 128;
  return S_OK;
}

HRESULT CNvcDevice::GetVideoProcAmpImpl(LONG property, LONG* value) {
  if (!value) return E_POINTER;
  // An unknown property reads as 0 with success, whereas SetVideoProcAmpImpl refuses it.
  if (property < 0 || property > 3) {
    *value = 0;
    return S_OK;
  }
  return CachedImageValue(static_cast<int>(property), value, 1, [this]() -> std::optional<std::string> {
    const rtsp_cgi::CgiAnswer a = rtsp_cgi::CgiGet(
        CameraTarget(), "GET /cgi-bin/admin/param.cgi?action=list&group=ImageSource HTTP/1.1", 2048, 2000,
        ExchangeSockets());
    if (a.status != 200) return std::nullopt;
    return a.reply;
  }, kImageKeys, false);
}

HRESULT CNvcDevice::SetVideoProcAmpImpl(LONG property, LONG value) {
  static constexpr const char* kWords[] = {"contrast", "brightness", "saturation", "hue"};
  // Has to precede the indexing of kWords. Property 1 with value 128 asks for
  // "brightness_num=128".
  if (property < 0 || property > 3) return E_INVALIDARG;
  const std::string request =
      std::string("GET /cgi-bin/camctrl.cgi?") + kWords[property] + "_num=" + std::to_string(value) + " HTTP/1.1";
  return rtsp_cgi::ChangeResult(AdvRequest(request, 256, 2000));
}

HRESULT CNvcDevice::InitPTZCtrl(int, char*, int, char*, char*, _tagPTZINFO* info) {
  // The text stays as the host passed it.
  netdev::WritePtzInfo(kPtz.WithInitial(m_nPanSpeed, m_nTiltSpeed), info);
  return S_OK;
}

HRESULT CNvcDevice::GetCountsOfDioPorts(int* inputs, int* outputs) {
  if (!inputs || !outputs) return E_POINTER;
  *inputs = 1;
  *outputs = 1;
  return S_OK;
}

}  // namespace nvc
