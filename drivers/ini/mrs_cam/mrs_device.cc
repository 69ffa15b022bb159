/*
 * Opens one channel of a multi-device server as an RTSP stream and finds it again after a loss.
 * AfterConnect reads device and channel from the model text, BuildStreamUrl fetches the server's
 * summary and forms the URL, and the first client opens it. Later OnClientStatus runs the same
 * build through a socket set of its own and hands the client the new URL. m_urlLock guards the
 * data shared by both paths. StartRecieve must have run before a lost stream is followed up, and
 * Disconnect ends that again.
 */
#include "mrs_device.h"

#include <cstdio>
#include <cstring>

#include "common/sock_helper.h"
#include "devbase/connect_cut.h"
#include "framework_a/model_names.h"
#include "platform/deadline.h"
#include "platform/ini_file.h"
#include "platform/socket_io.h"

namespace mrs {
namespace {

// The server's summary request, and the name its log records carry.
constexpr const char* kSummaryPath = "queries/getdevicessummary";
constexpr const char* kSummaryRequestName = "GetDeviceList";
// The start text within 5 s of the request, then the rest of the body within 7 s.
constexpr uint32_t kStartWithinMs = 5000;
constexpr uint32_t kBodyWithinMs = 7000;
constexpr size_t kReceiveBlock = 1024;

}  // namespace

// While the base constructor runs, virtual calls cannot reach this class's overrides, so
// RegisterModelEntries can take part only in a load started from here on.
CMrsDevice::CMrsDevice() : ini::CIniCamDevice(kConfig) { ReloadModelList(); }

void CMrsDevice::RegisterModelEntries(const platform::IniDocument& doc, const std::string& section,
                                      const std::string& model) {
  auto count = [&](const char* key, const char* def) {
    return platform::LeadingInt(doc.Get(section, key).value_or(def).c_str());
  };
  // Missing keys count as one device with four channels. Two devices with three channels give six
  // entries, and a count of zero or less gives none.
  const int devices = count("device_count", "1"), channels = count("channel_count", "4");
  for (int d = 1; d <= devices; ++d)
    for (int c = 1; c <= channels; ++c)
      AddListEntry(model + "(Device" + std::to_string(d) + " Channel" + std::to_string(c) + ")");
}

int CMrsDevice::MrsDevice() const {
  std::lock_guard<std::mutex> g(m_urlLock);
  return m_nMrsDevice;
}

int CMrsDevice::MrsChannel() const {
  std::lock_guard<std::mutex> g(m_urlLock);
  return m_nMrsChannel;
}

std::string CMrsDevice::StreamUrl() const {
  std::lock_guard<std::mutex> g(m_urlLock);
  return m_szStreamUrl;
}

// Returns a copy made under the lock, so the caller can walk it while a fetch replaces the list.
std::vector<MrsDeviceRecord> CMrsDevice::Devices() const {
  std::lock_guard<std::mutex> g(m_urlLock);
  return m_DeviceList;
}

bool CMrsDevice::HasChannelWarning() const {
  std::lock_guard<std::mutex> g(m_urlLock);
  return m_pChannelWindow != nullptr;
}

HRESULT CMrsDevice::AfterConnect() {
  m_dwStreamThreadType = 0;
  ini::IniRtspClient* client = RtspClient();
  if (!client || !AudioClient()) return E_FAIL;
  const std::string section = ModelSection();
  // The section's setting wins over m_bUseAudio, which serves only as its default.
  const BOOL audio = GetIniInt(section, "rtsp.setup_audio", m_bUseAudio) ? TRUE : FALSE;
  client->SetupAudio(audio);
  AudioClient()->SetupAudio(audio);
  m_bStreamByThreads = 0;
  std::string url;
  // Part of the Connect that runs this: a Disconnect meanwhile cuts the fetch and the open.
  netdev::ConnectInFlight inFlight(*this);
  if (inFlight.Cut()) return E_FAIL;
  {
    // The lock ends with this block because BuildStreamUrl takes the same non-recursive mutex;
    // holding it across that call would deadlock.
    std::lock_guard<std::mutex> g(m_urlLock);
    ParseDeviceChannel(HostModelText(), &m_nMrsDevice, &m_nMrsChannel);
  }
  // The result is not checked: a channel that is missing or not streaming is still opened, with
  // the warning window telling the user.
  BuildStreamUrl(ExchangeSockets());
  url = StreamUrl();
  generic::SaveRtspControlPath(m_nCameraID, "");
  const int transport = GetIniInt(section, "rtp_transport_mode", -1);
  SetAudioOnSecondClient(false);
  if (inFlight.Cut()) return E_FAIL;
  client->Open(this, m_nCameraID, m_nHttpPort, url.c_str(), m_szUser, m_szPassword, transport);
  // A cut that came during Open is seen only here, so the client just opened has to be stopped
  // again.
  if (inFlight.Cut()) {
    client->Stop();
    return E_FAIL;
  }
  CheckFirmware();
  ApplyRTSPStreamInfo();
  return S_OK;
}

int CMrsDevice::BuildStreamUrl(platform::SocketSet* sockets) {
  // Held through the fetch as well, so the getters wait until the list and the URL belong
  // together.
  std::lock_guard<std::mutex> g(m_urlLock);
  // When the fetch fails, the list of an earlier summary stays and the lookup below uses that.
  FetchDevicesSummary(sockets);
  int deviceId = 0;
  const int found = FindDeviceChannel(m_DeviceList, m_nMrsDevice, m_nMrsChannel, &deviceId);
  // The window is made once and kept, so repeated failed lookups do not open further ones.
  if (!found && !m_pChannelWindow) {
    char text[netdev::CMsgWindow::kTextCapacity];
    std::snprintf(text, sizeof text, "Camera%d device%d/channel%d is not found , please change it to another.",
                  m_nCameraID + 1, m_nMrsDevice, m_nMrsChannel);
    m_pChannelWindow = std::make_unique<netdev::CMsgWindow>(text);
  }
  m_szStreamUrl = "rtsp://" + std::string(m_szIPAddr) + ":" + std::to_string(RtspPort()) + "/" +
                  StreamPath(deviceId, m_nMrsChannel, m_bUseAudio != 0);
  return found;
}

void CMrsDevice::FetchDevicesSummary(platform::SocketSet* sockets) {
  CSockHelper http(sockets);
  char host[128];
  std::snprintf(host, sizeof host, "%s", m_szIPAddr);
  const std::string address = host;
  const int port = m_nHttpPort;
  if (http.Connect(host, port, m_szUser, m_szPassword) != 1) return;
  const std::string head = std::string("GET /") + kSummaryPath +
                           " HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: " + address +
                           "\r\nConnection: Close\r\nCache-Control: no-cache";
  if (http.SendHttpRequest(head.c_str(), 1) != 1) return;
  SummaryBodyReader reader;
  platform::Deadline until = platform::Deadline::After(kStartWithinMs);
  char block[kReceiveBlock];
  while (reader.Current() == SummaryBodyReader::State::kSeeking ||
         reader.Current() == SummaryBodyReader::State::kBody) {
    // The deadline is shared by all reads of a phase, so a server sending single bytes cannot
    // stretch it. It is renewed once, when the start text has been found.
    const platform::RecvResult r = platform::RecvSome(http.Socket(), block, sizeof block, until);
    // A reply that stops or closes before the end text is no summary.
    if (!r.Ok()) return;
    const bool seeking = reader.Current() == SummaryBodyReader::State::kSeeking;
    reader.Feed(std::string_view(block, r.count));
    if (seeking && reader.Current() == SummaryBodyReader::State::kBody)
      until = platform::Deadline::After(kBodyWithinMs);
  }
  http.CloseSocket();
  // The loop also ends when the reader gives up; then the old list stays and nothing is logged.
  if (reader.Current() != SummaryBodyReader::State::kDone) return;
  m_DeviceList = ParseDevicesSummary(reader.Body());
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  WriteRequestLog(GetApplicationPath(),
                  RequestLogRecord(LogTimeText(now), m_nCameraID, address, port, kSummaryRequestName, reader.Body()));
}

void CMrsDevice::RepointStream() {
  // If the channel is not streaming, the client keeps the URL it has.
  if (!BuildStreamUrl(&m_repointSockets)) return;
  const std::string url = StreamUrl();
  ini::IniRtspClient* client = RtspClient();
  // Checked again because the fetch takes time and a Disconnect may have come meanwhile.
  if (!client || !m_bStarted) return;
  // Sets the same URL for each of the transport numbers 0 to 2.
  for (int transport = 0; transport <= 2; ++transport) client->SetStreamURI(url.c_str(), transport);
}

void CMrsDevice::OnClientStatus(int code) {
  if (!m_bStarted) return;
  if (code == 82 || code == 92 || code == 96) RepointStream();
}

HRESULT CMrsDevice::StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) {
  // The sockets are opened again before m_bStarted allows a fetch; in the other order a status in
  // between would meet a set that is still shut.
  m_repointSockets.Reset();
  m_bStarted = true;
  return CIniCamDevice::StartRecieve(data, status);
}

void CMrsDevice::Disconnect() {
  // A fetch on the status thread ends now, and none starts until the next StartRecieve, so the
  // clients' Stop never waits on the server.
  m_bStarted = false;
  m_repointSockets.ShutdownAll();
  CIniCamDevice::Disconnect();
}

void CMrsDevice::RequestObjectStop() {
  // The flag falls first, so a status arriving after the shutdown starts no new fetch.
  m_bStarted = false;
  m_repointSockets.ShutdownAll();
  CIniCamDevice::RequestObjectStop();
}

}  // namespace mrs
