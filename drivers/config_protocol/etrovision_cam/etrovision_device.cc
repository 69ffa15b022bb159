// CEtrovisionDevice: construction, brands, identification, the configuration port and the stream.
#include "etrovision_device.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "common/audio_format.h"
#include "common/callback_thread_mark.h"
#include "common/driver_ini.h"
#include "common/sock_helper.h"
#include "devbase/connect_cut.h"
#include "etrovision_readers.h"
#include "framework_a/model_names.h"
#include "inc_readers/inc_readers.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/module.h"
#include "platform/text.h"

namespace etrovision {
namespace {

// Runs one camera from identification to streaming. CheckIPCamModel learns the model and the RTSP
// port over HTTP, GetStreamProps finds the configuration port and fills m_cfg, and AfterConnect
// picks the path by the model text: an encp stream that StreamingVideoData polls, or the host's
// RTSP client, which must be loaded before and reports through callbacks. m_csStream guards the
// encp stream and its configuration, and the RTSP client is opened and started under it too.
// Disconnect therefore has to cut a pending open before it may wait for that lock.
constexpr uint32_t kPictureSilenceMs = 7000;
constexpr const char* kDeviceName = "Etrovision";
// The order is what the host sees: GetBrandNames joins these with commas when there is no custom
// brand.
constexpr const char* kBrandTable[] = {"Etrovision", "YOKO", "D-Link_DVS"};
// The size of the buffer Get allocates for a page; at most 153599 bytes of a reply are kept.
constexpr size_t kPageBytes = 153600;
constexpr int kPageWaitMs = 5000;
constexpr int kLoginWaitMs = 3000;
constexpr int kCookiePageWaitMs = 10000;
// The viewer the web login presents itself as.
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; KorvelVision)";
// Status codes of the stream loop.
constexpr int kStatusTooMany = NETDEV_STATUS_LIMIT_REACHED;
constexpr int kStatusCredentials = NETDEV_STATUS_UNAUTHORIZED;

// A model text the host's buffer takes: 63 characters and the NUL.
void CopyModel(char* out, const std::string& text) {
  // A null buffer is allowed and skipped; a longer text is cut at 63 characters.
  if (out) std::snprintf(out, 64, "%s", text.c_str());
}

}  // namespace

CEtrovisionDevice::CEtrovisionDevice()
    : CEtrovisionDevice(netdev::DriverIniPath(),
                        platform::ReplaceExtension(netdev::DriverIniPath(), ".inc")) {}

// The LoadDefaultLogin temporaries live only until the base constructor returns, and their c_str()
// pointers with them. The PTZ worker's callback holds this, so the worker has to be stopped before
// the object goes.
CEtrovisionDevice::CEtrovisionDevice(const std::string& iniPath, const std::string& incPath)
    : CDriverDevice(kDeviceName, netdev::LoadDefaultLogin(iniPath).user.c_str(),
                    netdev::LoadDefaultLogin(iniPath).password.c_str(), 1),
      m_iniPath(iniPath),
      m_incPath(incPath),
      m_ptz([this](unsigned code, int stop, std::string* out, int parameter, int*) {
        return BuildPtz(code, stop, out, parameter);
      }) {
  // The library's poll answers at once whether a picture came or not: a camera that trickles
  // keeps its connection up without ever completing one.
  SetPictureSilenceLimit(kPictureSilenceMs);
  Construct();
}

void CEtrovisionDevice::Construct() {
  m_bGenericBrand = platform::IniFile::ReadInt(m_iniPath, "brand", "generic_brand", 0) != 0;
  // The mere presence of the ".inc" file turns the custom brand on; it is looked at once, here, so
  // a file added later has no effect on this object.
  m_bCustomBrand = ::access(m_incPath.c_str(), F_OK) == 0;
  // The base has read the host's model list of the device name; with a custom brand only the
  // models the ".inc" list maps stay, under their shown names.
  if (m_bCustomBrand) {
    // The names are copied out first because the list is emptied before the mapped ones are added
    // back.
    std::vector<std::string> listed;
    for (int i = 0; i < m_ModelList.GetNumbsOfModel(); ++i) listed.push_back(*m_ModelList.At(i));
    ClearSupportedModelList();
    for (const std::string& name : listed)
      if (auto shown = MapCustomModel(name)) AddModelToSupportedList(shown->c_str());
  }
  m_ptz.SetTiming(50, 350);
  // Pan and tilt speeds run from 1 to 6 and start at 3. BuildPtz and InitPTZCtrl read the current
  // ones back through m_ptz.Values(), so the range must agree with the one in the PTZ record the
  // host gets.
  static constexpr generic::CgiPtzCapabilities kWorkerPtz{.panMin = 1, .panMax = 6, .panDefault = 3, .tiltMin = 1,
                                                          .tiltMax = 6, .tiltDefault = 3, .presetCount = 255,
                                                          .presetStartIndex = 1};
  m_ptz.ApplyCapabilities(kWorkerPtz);
}

CEtrovisionDevice::~CEtrovisionDevice() {
  // The threads are gone (the lifetime wrapper stopped them): the clients go without a race.
  m_rtsp.Release();
  m_pAudioWindow.reset();
  m_pWarningWindow.reset();
  platform::AutoLock lock(m_csStream);
  if (m_pStream) {
    // Disconnect comes before destroy, as in AfterConnect, where an old stream is replaced.
    encp_StreamDisconnect(m_pStream);
    encp_StreamDestroy(m_pStream);
    m_pStream = nullptr;
  }
}

HRESULT CEtrovisionDevice::NonDelegatingQueryInterface(REFIID iid, void** out) {
  // The two driver interfaces are answered here; any other identifier goes on to CNetDevice.
  if (iid == IID_IQVNetDevBrandInfo) return GetInterface(static_cast<IQVNetDevBrandInfo*>(this), out);
  if (iid == IID_IQVNetDevDriverInfo) return GetInterface(static_cast<IQVNetDevDriverInfo*>(this), out);
  return CNetDevice::NonDelegatingQueryInterface(iid, out);
}

// ---------------------------------------------------------------------------------------------
// Brands

std::string CEtrovisionDevice::BrandName() const {
  std::string brand = kDeviceName;
  if (m_bCustomBrand) inc_readers::ReadIncBrandName(m_incPath, &brand);
  return brand;
}

// No value means the ".inc" list doesn't map the model. Construct drops such a model from the list
// and CheckIPCamModel refuses it.
std::optional<std::string> CEtrovisionDevice::MapCustomModel(const std::string& model) const {
  std::string shown = model;
  if (!inc_readers::MapIncModelPrefix(m_incPath, &shown, true)) return std::nullopt;
  return shown;
}

HRESULT CEtrovisionDevice::GetBrandNames(char** names) {
  // Both the pointer and the buffer it points to must be there, since the text is written into the
  // host's buffer.
  if (!names || !*names) return E_POINTER;
  std::string text;
  if (m_bCustomBrand) {
    text = BrandName();
  } else {
    for (const char* b : kBrandTable) text += (text.empty() ? "" : ",") + std::string(b);
  }
  // The buffer's size isn't passed in, so the caller must have room for the text and its NUL. The
  // built-in table gives "Etrovision,YOKO,D-Link_DVS", which takes 27 bytes.
  std::memcpy(*names, text.c_str(), text.size() + 1);
  return S_OK;
}

HRESULT CEtrovisionDevice::GetDriverName(char* out) {
  if (!out) return E_POINTER;
  std::strcpy(out, "ETROVISION");
  return S_OK;
}

// Renames the base's entry for display, keeping the part from the separator on. "Etrovision -
// RYK1" becomes "YOKO - RYK1" and "Etrovision - DVS1" becomes "D-Link - DVS1". These two rules
// come before the custom brand, which replaces the front of the remaining entries that have a " -
// ".
HRESULT CEtrovisionDevice::GetSupportedIPCamModel(int index, char* text) {
  const HRESULT hr = CNetDevice::GetSupportedIPCamModel(index, text);
  if (FAILED(hr)) return hr;
  // A copy, because text is both the source of the entry and the buffer the new name is written
  // to.
  const std::string entry = text;
  std::string renamed;
  if (const size_t at = entry.find("- RYK"); at != std::string::npos) {
    renamed = "YOKO " + entry.substr(at);
  } else if (entry.find("DVS") != std::string::npos) {
    // A "DVS" elsewhere than after the separator keeps the entry as it is.
    if (const size_t dvs = entry.find("- DVS"); dvs != std::string::npos)
      renamed = "D-Link " + entry.substr(dvs);
  } else if (m_bCustomBrand) {
    if (const size_t sep = entry.find(" - "); sep != std::string::npos)
      renamed = BrandName() + entry.substr(sep);
  }
  // An empty result means no rule matched and the base's text stays. A new name is cut at 67
  // characters.
  if (!renamed.empty()) std::snprintf(text, 68, "%s", renamed.c_str());
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Identification

int CEtrovisionDevice::Get(const std::string& address, int port, const char* user, const char* password,
                           const std::string& request, bool basic, size_t size, int waitMs,
                           std::string* reply) {
  // Cleared first, so that a failed connect or send leaves an empty reply and not the page of an
  // earlier call.
  reply->clear();
  CSockHelper http(ExchangeSockets());
  std::string host = address.substr(0, 127);
  // Returns -1 when the connect or the send fails, which callers tell apart from an HTTP status.
  // Null credentials are passed on as empty strings.
  if (http.Connect(host.data(), port, user ? user : "", password ? password : "") != 1) return -1;
  if (http.SendHttpRequest(request.c_str(), basic ? 1 : 0) != 1) return -1;
  std::vector<char> buffer(size);
  unsigned received = 0;
  // Starts at 0, so an exchange that delivers no status is neither the -1 of a failed connect nor
  // a 200.
  int status = 0;
  http.GetHttpResponse(&received, &status, buffer.data(), static_cast<unsigned>(buffer.size()), waitMs);
  // The count is held to one less than the buffer, whatever length the helper reports.
  reply->assign(buffer.data(), std::min<size_t>(received, size - 1));
  return status;
}

HRESULT CEtrovisionDevice::CheckIPCamModel(char* address, int port, char* user, char* password, char* model) {
  const std::string host = address ? address : "";
  std::string page;
  int status =
      Get(host, port, user, password, "GET /common/info.cgi HTTP/1.1", false, kPageBytes, kPageWaitMs, &page);
  // A camera that can't be reached ends the search at once; only an answer other than 200 leads on
  // to the next page.
  if (status < 0) return E_FAIL;
  if (status != 200) {
    status =
        Get(host, port, user, password, "GET /index.asp HTTP/1.1", false, kPageBytes, kPageWaitMs, &page);
    if (status < 0) return E_FAIL;
  }
  if (status != 200) {
    status = Get(host, port, user, password, "GET /home.asp HTTP/1.1", false, kPageBytes, kPageWaitMs, &page);
    // A 500 on the last page returns 1, which is neither S_OK nor a failure code. The model buffer
    // is left untouched and the RTSP port isn't asked for.
    if (status == 500) return 1;
    if (status != 200) return E_FAIL;
  }
  const Identity id = ReadIdentity(page, m_bGenericBrand, BrandName());
  HRESULT result = id.result;
  // With a custom brand, a model that was recognised still fails when the ".inc" list doesn't map
  // it. Only an S_OK is turned down this way; other results pass through unchanged.
  if (result == S_OK && id.etrovisionModel && m_bCustomBrand && !MapCustomModel(id.model)) result = E_FAIL;
  // The label is handed out even when the result is a failure, so the host can get a name along
  // with an E_FAIL.
  if (!id.label.empty()) CopyModel(model, id.label);

  std::string profile;
  // An extra request with the login: when it fails or holds no port, m_nRtspPort keeps its value
  // and the result of the identification stands.
  if (Get(host, port, user, password, "GET /config/video.cgi?profileid=2 HTTP/1.1", true, kPageBytes,
          kPageWaitMs, &profile) == 200)
    if (auto rtsp = ReadRtspPort(profile)) m_nRtspPort = *rtsp;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Configuration port and record

std::optional<int> CEtrovisionDevice::ReadConfigPortFromPages() {
  // Finds the configuration port in the camera's own pages. D-Link models show it on the start
  // page under basic authentication; the others on the guest view page, which may first demand a
  // form login and a cookie. Any failed step gives no value, and GetStreamProps then falls back to
  // kDefaultConfigPort.
  const std::string host = m_szIPAddr;
  const std::string model = HostModelText();
  std::string page;
  // The test is on the model text the host holds, so it depends on the "D-Link" in the displayed
  // name and not on what the camera answers.
  if (model.find("D-Link") != std::string::npos) {
    if (Get(host, m_nHttpPort, m_szUser, m_szPassword, "GET / HTTP/1.1", true, kPageBytes, kLoginWaitMs,
            &page) != 200)
      return std::nullopt;
    return ReadConfigPort(page);
  }
  // The first try goes without credentials. A 200 alone isn't enough, as the page that comes back
  // may be the login form.
  if (Get(host, m_nHttpPort, nullptr, nullptr, "GET /html/guest_view.asp HTTP/1.1", false, kPageBytes,
          kLoginWaitMs, &page) != 200)
    return std::nullopt;
  if (WantsFormLogin(page)) {
    // Built before the head, which needs its exact length for Content-Length.
    const std::string body = FormLoginBody(m_szUser, m_szPassword);
    char head[768];
    std::snprintf(head, sizeof head,
                  "POST /index.asp HTTP/1.1\r\nAccept: */*\r\nReferer: http://%s/index.asp\r\n"
                  "Accept-Language: zh-tw\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Accept-Encoding: gzip, deflate\r\nUser-Agent: %s\r\nHost: %s\r\nContent-Length: %zu\r\n"
                  "Connection: Keep-Alive\r\nCache-Control: no-cache",
                  host.c_str(), kUserAgent, host.c_str(), body.size());
    std::string answer;
    {
      CSockHelper http(ExchangeSockets());
      std::string to = host;
      // The order is connect, head, body. The body goes straight over the helper's socket, and a
      // send of fewer bytes than the announced length counts as a failed login.
      if (http.Connect(to.data(), m_nHttpPort, m_szUser, m_szPassword) != 1 ||
          http.SendHttpRequest(head, 0) != 1 ||
          SockSend(http.Socket(), body.data(), static_cast<unsigned>(body.size())) !=
              static_cast<int>(body.size()))
        return std::nullopt;
      std::vector<char> buffer(kPageBytes);
      unsigned received = 0;
      int status = 0;
      http.GetHttpResponse(&received, &status, buffer.data(), static_cast<unsigned>(buffer.size()),
                           kLoginWaitMs);
      // Only a redirect counts as a login: a 200 here ends the attempt without a port.
      if (status != 302) return std::nullopt;
      answer.assign(buffer.data(), std::min<size_t>(received, buffer.size() - 1));
    }
    // Only the part before the blank line is searched, so text in the page body can't pass for a
    // cookie. Without a blank line the whole answer is searched.
    const auto cookie = ReadSessionCookie(answer.substr(0, answer.find("\r\n\r\n")));
    if (!cookie) return std::nullopt;
    char again[512];
    std::snprintf(again, sizeof again,
                  "GET /html/guest_view.asp HTTP/1.1\r\nCookie: %s\r\nReferer: "
                  "http://%s/index.asp\r\nUser-Agent: %s\r\n"
                  "Host: %s",
                  cookie->c_str(), host.c_str(), kUserAgent, host.c_str());
    // Overwrites the login form in page with the real one, so the port is read from the same
    // variable on both ways. This request may wait 10 seconds where the earlier ones wait 3.
    if (Get(host, m_nHttpPort, nullptr, nullptr, again, false, kPageBytes, kCookiePageWaitMs, &page) != 200)
      return std::nullopt;
  }
  return ReadConfigPort(page);
}

HRESULT CEtrovisionDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  // Read before m_csStream is taken: the page requests can last many seconds and mustn't hold up
  // others who need the lock.
  const int port = ReadConfigPortFromPages().value_or(kDefaultConfigPort);
  m_nConfigPort = port;
  platform::AutoLock lock(m_csStream);
  // A failed initialisation still returns S_OK, but with an unknown codec. Clearing m_bEncpReady
  // makes ReadVideoAdjust refuse image calls instead of using the record.
  if (encp_ConfigInitialise(&m_cfg, m_szUser, m_szPassword, m_szIPAddr, static_cast<unsigned short>(port),
                            0) != 0) {
    StoreVideoCodec(*video, CODEC_UNKNOWN);
    StoreVideoPort(*video, static_cast<int32_t>(port));
    video->streamIndex = 0;
    m_bEncpReady = false;
    return S_OK;
  }
  m_cfg.sockets = ExchangeSockets();
  // A timeout of 0 or less means none was set, and the record keeps its own.
  if (m_nConfigTimeoutMs > 0) m_cfg.timeoutMs = m_nConfigTimeoutMs;
  m_bEncpReady = true;
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoCodec(*video, codec);
  StoreVideoSize(*video, width, height);
  SetMsAdpcmFormat(audio);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Stream

HRESULT CEtrovisionDevice::AfterConnect() {
  // GetStreamProps must have run before, as the encp stream connects to the m_nConfigPort it
  // stored. m_bStreamByThreads records the choice for StartRecieve, which starts either the base's
  // threads or the RTSP client.
  if (StreamNumber(HostModelText()) == 1) {
    SetStreamThreadType(1);
    m_bStreamByThreads = 1;
    platform::AutoLock lock(m_csStream);
    // A reconnect may find the stream of the previous connection, which is closed and freed before
    // the pointer is overwritten.
    if (m_pStream) {
      encp_StreamDisconnect(m_pStream);
      encp_StreamDestroy(m_pStream);
    }
    m_pStream = encp_StreamCreate(m_szIPAddr, static_cast<uint16_t>(m_nConfigPort.load()), nullptr, m_szUser,
                                  m_szPassword, m_bUseAudio ? 3 : 1);
    encp_StreamSetSocketSet(m_pStream, ExchangeSockets());
    // Audio kept from the last connection mustn't be joined to the new one's, and the frame kind
    // starts from FRAME_I because FrameKindOf takes the previous kind into account.
    m_audio.Clear();
    m_lastKind = FRAME_I;
    return m_pStream ? S_OK : E_FAIL;
  }
  SetStreamThreadType(0);
  platform::AutoLock lock(m_csStream);
  // LoadRTSPClient has to have succeeded before; without a client this path can't connect.
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_bStreamByThreads = 0;
  OpenRtspStream();
  return S_OK;
}

void CEtrovisionDevice::OpenRtspStream() {
  char url[160];
  // Runs with m_csStream held by AfterConnect for the whole of the open, which is why a Disconnect
  // can't simply wait for the lock.
  std::snprintf(url, sizeof url, "rtsp://%s:%d/", m_szIPAddr, m_nRtspPort.load());
  // Part of the Connect that runs this: a Disconnect meanwhile cuts it.
  netdev::ConnectInFlight inFlight(*this);
  if (inFlight.Cut()) return;
  IRTSPClientEx2* rtsp = m_rtsp.Get();
  // The host's client sets up the video track alone unless asked for the audio one.
  rtsp->SetupAudio(m_bUseAudio ? TRUE : FALSE);
  // Published only around the Open, so that StopStreamClients can reach the client from another
  // thread without taking the lock.
  m_pOpeningClient = rtsp;
  rtsp->Open(this, m_nCameraID, m_nHttpPort, url, m_szUser, m_szPassword, 1, nullptr);
  m_pOpeningClient = nullptr;
  // Cut while it opened (the Disconnect's Stop may have come before the Open): nothing stays open.
  if (inFlight.Cut()) {
    rtsp->Stop();
    return;
  }
  // The formats are read only after the open and the second check, so a connect that was cut
  // leaves the parameters as they were.
  netdev::ReadClientVideoFormat(rtsp, &m_VideoParams, &m_rtsp.ExtraData());
  netdev::ClientAudioFormat client;
  rtsp->GetAudioFormat(&m_AudioParams, &client.channelValue, &client.bits, &client.rate);
  client.aacConfig = rtsp->GetAudioExtraData();
  client.aacConfigSize = rtsp->GetAudioExtraDataSize();
  static constexpr netdev::WaveFormatRules kRules{.cbSize = 18, .computeRates = true, .aacWithConfig = true};
  const bool described = netdev::DescribeClientAudio(&m_AudioParams, client, kRules);
  // Missing audio support is only reported, and only when audio was asked for; the video goes on.
  // The text counts channels from 1, so camera 0 is named as channel 1.
  if (!described && m_bUseAudio) {
    char text[netdev::CMsgWindow::kTextCapacity];
    std::snprintf(text, sizeof text,
                  "The audio setting used in channel %d is not supported , please change it to another.",
                  m_nCameraID + 1);
    m_pAudioWindow = std::make_unique<netdev::CMsgWindow>(text);
  }
}

// Polls the encp stream until the host ends it, which gives NETDEV_STATUS_OK, or until the stream
// fails, an event ends it or no picture comes for too long. Each round takes the lock for the poll
// and releases it before delivering.
int CEtrovisionDevice::StreamingVideoData(SOCKET&) {
  {
    platform::AutoLock lock(m_csStream);
    if (!m_pStream) return NETDEV_STATUS_CONNECT_FAILED;
  }
  while (!m_bTerminate) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // What a poll gives is copied under the stream lock and reaches the host once it is released:
    // the host may call in from its callback (an image value, on another thread too).
    struct Picture {
      CODEC_TYPE codec;
      ULONG kind;
      int rate, width, height;
    };
    std::optional<Picture> picture;
    std::vector<std::vector<uint8_t>> sound;
    int ended = 0;
    {
      platform::AutoLock lock(m_csStream);
      ENCPSTREAM* s = m_pStream;
      // Looked up again in each round, since the lock was free in between and the stream may have
      // been removed.
      if (!s) return NETDEV_STATUS_CONNECT_FAILED;
      const int64_t polled = encp_StreamPoll(s);
      if (polled < 0) return NETDEV_STATUS_CONNECT_FAILED;
      // A negative result was sorted out above. Bits 24 to 27 of the word say what arrived and
      // bits 28 to 31 carry an event, so one word can bring both and two switches are needed.
      const uint32_t word = static_cast<uint32_t>(polled);
      switch (word & 0x0F000000u) {
        case 0x01000000u: {
          // Format news: codec, size and bitmap data are stored for the host. The frame interval
          // counts units of 100 ns, so 25 frames a second give 10000000 / 25 = 400000.
          const CODEC_TYPE codec = VideoCodecOf(s->videoCodec);
          StoreVideoCodec(m_VideoParams, codec);
          StoreVideoSize(m_VideoParams, s->width, s->height);
          StoreVideoBitmap(m_VideoParams, FourCCForCodec(codec), BitmapImageSize(s->width, s->height));
          // A rate of 0 would divide by zero: the interval stays as it was.
          if (s->frameRate > 0)
            netdev_detail::StoreRelaxed(m_VideoParams.vih.AvgTimePerFrame,
                                        REFERENCE_TIME{10000000 / s->frameRate});
          break;
        }
        // The first picture after a login with event flag B comes marked apart; it is a picture all the same.
        case 0x02000000u:
        case 0x08000000u:
          // A side beyond any the host takes makes the frame no picture for it.
          if (s->frame.data && s->frame.length >= 0 && s->width <= kMaxPictureSide && s->height <= kMaxPictureSide) {
            // The kind is remembered across polls because the next frame's kind is worked out from
            // it.
            m_lastKind = FrameKindOf(s->frame.pictureType, m_lastKind);
            picture = Picture{VideoCodecOf(s->videoCodec), m_lastKind, s->frameRate, s->width, s->height};
            // The bytes are copied while the lock is held, as s->frame belongs to the stream and
            // mustn't be read once another thread can destroy it.
            m_picture.assign(s->frame.data, s->frame.data + s->frame.length);
          }
          break;
        case 0x03000000u:
          // Sound needs more than zero bytes, whereas a picture of length 0 is let through above.
          if (s->flags[1] && s->frame.data && s->frame.length > 0) {
            // One message can complete several blocks or none; Feed keeps the remainder, which
            // KeptAudioBytes reports, for the next message.
            m_audio.Feed(std::span(s->frame.data, static_cast<size_t>(s->frame.length)),
                         [&sound](const uint8_t* block, size_t length) { sound.emplace_back(block, block + length); });
          }
          break;
        default:
          break;
      }
      // The event is only noted here. Returning at once would drop a picture or sound that came
      // with the same poll.
      switch (word & 0xF0000000u) {
        case kEncpEventMaxConnections:
          ended = kStatusTooMany;
          break;
        case kEncpEventAuth:
          ended = kStatusCredentials;
          break;
        case kEncpEventSocket:
        case kEncpEventTimeout:
        case kEncpEventClosed:
          ended = NETDEV_STATUS_CONNECT_FAILED;
          break;
        default:
          break;
      }
    }
    // Delivered before ended is looked at, so the host still gets the last picture of a stream
    // that closes.
    if (picture)
      DeliverData(picture->codec, picture->kind, static_cast<LONG>(m_picture.size()), picture->rate, picture->width,
                  picture->height, reinterpret_cast<char*>(m_picture.data()));
    for (std::vector<uint8_t>& block : sound) {
      DeliverData(CODEC_AUDIO_MSADPCM, FRAME_AUDIO, static_cast<LONG>(block.size()), 0, 0, 0,
                  reinterpret_cast<char*>(block.data()));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended) return ended;
    // Checked after the delivery, so a picture from this round has already been handed over. It
    // ends a connection that stays up without completing pictures.
    if (PictureWatch().Passed()) return NETDEV_STATUS_NO_DATA;
  }
  return NETDEV_STATUS_OK;
}

size_t CEtrovisionDevice::KeptAudioBytes() {
  platform::AutoLock lock(m_csStream);
  return m_audio.Kept();
}

HRESULT CEtrovisionDevice::QueryStreamMode(int, int* driverMode) {
  if (!driverMode) return E_POINTER;
  *driverMode = 0;
  return S_OK;
}

HRESULT CEtrovisionDevice::LoadRTSPClient(char* path) {
  if (!path) return E_POINTER;
  platform::AutoLock lock(m_csStream);
  return m_rtsp.Load(path) ? S_OK : E_FAIL;
}

HRESULT CEtrovisionDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // The notification thread gets its own copy of the login and doesn't read the device's fields
  // later.
  DioLogin login;
  {
    std::lock_guard<std::mutex> g(m_dioLock);
    login = {m_szIPAddr, m_nHttpPort, m_szUser, m_szPassword};
  }
  // A repeated start leaves a running notification thread alone. Its callback captures the camera
  // number by value and so needs nothing from this object.
  if (m_bNotifyEnabled && !m_notify.Running()) {
    const int camera = m_nCameraID;
    m_notify.Start(login, 2, 1, [camera](const char* name, int index, int value) {
      generic::WriteLatestSetting(camera, name, index, value);
    }, &RetryPace());
  }
  // The encp path is done here, as the base starts the threads that end up in StreamingVideoData.
  // The rest is for RTSP.
  if (m_bStreamByThreads) return CNetDevice::StartRecieve(data, status);
  platform::AutoLock lock(m_csStream);
  IRTSPClientEx2* client = m_rtsp.Get();
  if (!client) return E_POINTER;
  // The host's callbacks and the flag are set before the client starts: OnClientData and
  // OnClientStatus drop what comes while the flag is false, so a first frame could otherwise be
  // lost.
  SetHostCallbacks(data, status);
  m_bRtspStreaming = true;
  using Relays = RtspSession::Relays<CEtrovisionDevice, &CEtrovisionDevice::m_rtsp>;
  client->Start(&Relays::Data<&CEtrovisionDevice::OnClientData>, &Relays::Status<&CEtrovisionDevice::OnClientStatus>);
  return S_OK;
}

void CEtrovisionDevice::Disconnect() {
  // Only asks the thread to stop; the wait for it is in the Stop further down, so it can wind down
  // while the streams are closed.
  m_notify.RequestStop();
  // A Connect on another thread may wait in the client's Open under the stream lock: it is marked
  // cut first and its Open stopped, so that neither this nor the base's Disconnect waits for it.
  netdev::CutConnects(*this);
  CEtrovisionDevice::StopStreamClients();
  // The exchange lets just one of several Disconnects stop the client, and from here on late
  // callbacks are dropped. On the client's own thread the Stop is left out.
  if (m_bRtspStreaming.exchange(false)) {
    platform::AutoLock lock(m_csStream);
    if (!m_rtsp.OnClientThread()) m_rtsp.Stop();
  }
  CNetDevice::Disconnect();
  m_notify.Stop();
  // A poll in progress on the video thread has finished once the lock was taken.
  platform::AutoLock lock(m_csStream);
}

// The client a Connect is opening: the one streaming is the Disconnect's own to stop, once.
void CEtrovisionDevice::StopStreamClients() {
  // The pointer is read once and tested, as OpenRtspStream may clear it at any moment. A call from
  // the client's own thread doesn't stop it.
  if (IRTSPClientEx2* opening = m_pOpeningClient.load(); opening && !m_rtsp.OnClientThread())
    opening->Stop();
}

void CEtrovisionDevice::OnClientData(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height,
                                     char* data) {
  // The client can still deliver while a Disconnect is under way; such data ends here and doesn't
  // reach the host.
  if (!m_bRtspStreaming) return;
  HostData(codec, kind, length, fps, width, height, data);
}

void CEtrovisionDevice::OnClientStatus(int code) {
  if (!m_bRtspStreaming) return;
  HostStatus(code);
}

// ---------------------------------------------------------------------------------------------
// Lifetime

void CEtrovisionDevice::RequestObjectStop() {
  // This first step only mutes the client and asks the threads to end, without waiting;
  // StopObjectThreads then stops them. The base comes last in both.
  m_rtsp.Mute();
  m_notify.RequestStop();
  m_ptz.RequestStop();
  CDriverDevice::RequestObjectStop();
}

void CEtrovisionDevice::StopObjectThreads() {
  m_ptz.Stop();
  m_notify.Stop();
  CDriverDevice::StopObjectThreads();
  // No callback of the RTSP client comes once this returns.
  platform::AutoLock lock(m_csStream);
  m_rtsp.Stop();
}

bool CEtrovisionDevice::OnObjectThread() const {
  // The RTSP client's thread counts as one of the object's own, besides those the base knows.
  return m_rtsp.OnClientThread() || CNetDevice::OnObjectThread();
}

}  // namespace etrovision
