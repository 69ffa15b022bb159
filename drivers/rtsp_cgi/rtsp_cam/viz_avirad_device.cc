/*
 * Turns a command held by the host or by a settings file into an open RTSP stream. The host's
 * command and transport are stored under a lock as they arrive, and AfterConnect copies them when
 * a connection is made, so a later change waits for the next connect. Without a host command,
 * AfterConnect builds the URL from the channel's section of the file. Either way the client is
 * opened first and its formats are read back after.
 */
#include "viz_avirad_device.h"

#include <cstdio>
#include <cstring>

#include "common/audio_format.h"
#include "common/driver_module.h"
#include "platform/ini_file.h"

namespace {

void CopyText(char* out, const char* text) {
  if (out) std::strcpy(out, text);
}

}  // namespace

// Camera ids count from 0 and sections from 1: id 0 gives "channel01", id 11 gives "channel12".
std::string VizAviradSection(int cameraId) {
  char section[32];
  std::snprintf(section, sizeof section, "channel%02d", cameraId + 1);
  return section;
}

VizAviradChannel ReadVizAviradChannel(const std::string& path, int cameraId) {
  const std::string section = VizAviradSection(cameraId);
  VizAviradChannel c;
  char command[260] = "";
  platform::IniFile::ReadString(path, section.c_str(), "Command", "", command, sizeof command);
  c.command = command;
  c.transport = platform::IniFile::ReadInt(path, section, "TransportMode", -1);
  c.port = platform::IniFile::ReadInt(path, section, "RTSPPort", 554);
  return c;
}

bool WriteVizAviradChannel(const std::string& path, int cameraId, const VizAviradChannel& channel) {
  const std::string section = VizAviradSection(cameraId);
  return platform::IniFile::Update(path, [&](platform::IniDocument& doc) {
    doc.Set(section, "Command", channel.command);
    doc.Set(section, "TransportMode", channel.transport == -1 ? "" : std::to_string(channel.transport));
    doc.Set(section, "RTSPPort", std::to_string(channel.port));
  });
}

CVizAviradDevice::CVizAviradDevice() : rtsp_cgi::CRtspDeviceEx("VIZAvirad", "", "", kConfig, 3) {
  // The prompt's window class; taken while no warning of the library is shown.
  netdev::CMsgWindow::UseNames({"VOZUVIRIDOZADU", "CMsgWindowList"});
}

CVizAviradDevice::~CVizAviradDevice() = default;

// The model text is filled in even though the answer is failure, so a caller can show it without
// taking the camera as identified.
HRESULT CVizAviradDevice::CheckIPCamModel(char*, int, char*, char*, char* model) {
  CopyText(model, kModelText);
  return E_FAIL;
}

HRESULT CVizAviradDevice::ModelQuery(char*, int, char*, char*, char* model, char* extra) {
  CopyText(model, kModelText);
  CopyText(extra, "");
  return E_FAIL;
}

HRESULT CVizAviradDevice::ModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) {
  CopyText(extra, "");
  return GetIPCamModelFromSearch(index, model, address, port);
}

// Modes 1 and 4 give driver mode 0 and thread mask 2, any other gives 1 and 3. A null pointer
// leaves the mask untouched, and AfterConnect later resets it to 0.
HRESULT CVizAviradDevice::QueryStreamMode(int hostMode, int* driverMode) {
  if (!driverMode) return E_POINTER;
  if (hostMode == 1 || hostMode == 4) {
    *driverMode = 0;
    m_dwStreamThreadType = 2;
  } else {
    *driverMode = 1;
    m_dwStreamThreadType = 3;
  }
  return S_OK;
}

// The text is copied, so the host's buffer need not outlive the call. An empty text sends the next
// connect back to the settings file.
HRESULT CVizAviradDevice::RtspCommand(char* text) {
  if (!text) return E_POINTER;
  std::lock_guard<std::mutex> g(m_commandLock);
  m_pszRtspCommand = text;
  return S_OK;
}

// Used only together with a non-empty host command; otherwise the transport from the settings file
// applies.
HRESULT CVizAviradDevice::RtspTransport(int transport) {
  std::lock_guard<std::mutex> g(m_commandLock);
  m_nRtspTransport = transport;
  return S_OK;
}

HRESULT CVizAviradDevice::GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) {
  return netdev::GetSupportedCapsAudioOnly(caps);
}

HRESULT CVizAviradDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (video) {
    // A local copy, so the defaults lookup cannot change the codec in the host's record.
    CODEC_TYPE codec = video->codec;
    int width = 0, height = 0;
    GetDefaultVideoProps(&codec, &width, &height);
    StoreVideoCodec(*video, CODEC_UNKNOWN);  // Connect then takes the host's codec
    StoreVideoSize(*video, width, height);
    StoreVideoFrameInterval(*video, kDefaultFrameInterval);
  }
  // The codec stays what the record has.
  if (audio)
    StoreAudioWave(*audio, WAVEFORMATEX{.wFormatTag = 0x45, .nChannels = 1, .nSamplesPerSec = 8000,
                                        .nAvgBytesPerSec = 4000, .nBlockAlign = 1, .wBitsPerSample = 2,
                                        .cbSize = 0});
  return S_OK;
}

void CVizAviradDevice::BuildStreamUrl(char* url, size_t size) {
  // The channel's command is in m_channelCommand only while AfterConnect runs; see there.
  std::snprintf(url, size, "rtsp://%s:%d/%s", m_szIPAddr, m_nRtspPort, m_channelCommand.c_str());
}

HRESULT CVizAviradDevice::AfterConnect() {
  m_dwStreamThreadType = 0;
  if (!m_rtsp.HasClient()) return E_FAIL;
  m_bStreamByThreads = 0;
  std::string hostCommand;
  int hostTransport;
  {
    // Held only for the copy, so a host thread setting a command does not wait while the stream
    // opens.
    std::lock_guard<std::mutex> g(m_commandLock);
    hostCommand = m_pszRtspCommand;
    hostTransport = m_nRtspTransport;
  }
  bool foundCommand = true;
  if (!hostCommand.empty()) {
    // The host's text is the whole URL: neither BuildStreamUrl nor the file's port plays a part.
    OpenClient(hostCommand.c_str(), hostTransport);
  } else {
    const std::string path = std::string(m_szAppPath) + kVizAviradSettingsFile;
    const VizAviradChannel channel = ReadVizAviradChannel(path, m_nCameraID);
    // Must precede BuildStreamUrl, which takes the port from this member.
    m_nRtspPort = channel.port;
    foundCommand = !channel.command.empty();
    // The open prompt doubles as the "already asked" mark, so later connects neither rewrite the
    // section nor ask again.
    if (!foundCommand && !m_pPromptWindow) {
      WriteVizAviradChannel(path, m_nCameraID, {"", channel.transport, m_nRtspPort});
      char text[256];
      std::snprintf(text, sizeof text, "Please input the rtsp command and transport mode for channel %2d in %s",
                    m_nCameraID + 1, kVizAviradSettingsFile);
      m_pPromptWindow = std::make_unique<netdev::CMsgWindow>(text);
    }
    m_channelCommand = channel.command;
    char url[1024];
    BuildStreamUrl(url, sizeof url);
    m_channelCommand.clear();
    // Runs even without a command, on a URL ending at the slash after the port; the result is
    // still E_FAIL then.
    OpenClient(url, channel.transport);
  }
  ReadClientFormats();
  // Only this connect's missing command fails it: a prompt left from an earlier connect does not.
  return foundCommand ? S_OK : E_FAIL;
}

void CVizAviradDevice::ReadClientFormats() {
  ReadClientVideoFormat();
  _tagAudioParams* ap = GetAudioParams();
  // Start values, which stand for whatever the client does not fill in. The client must exist
  // here, which AfterConnect checks first.
  netdev::ClientAudioFormat client{.channelValue = 1, .bits = 16, .rate = 8000};
  m_rtsp.Get()->GetAudioFormat(ap, &client.channelValue, &client.bits, &client.rate);
  netdev::DescribeClientAudio(ap, client, netdev::WaveFormatRules{.cbSize = 18, .computeRates = false});
}
