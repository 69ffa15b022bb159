// CVizAviradDevice: any camera that serves an RTSP stream without a maker protocol. The URL is the
// host's RTSP command, or the channel's command in VIZAvirad.ini in the host folder; a channel
// without either gets its keys written and the user is asked, once per object, to fill them in.
// No search, no identification, no image adjustment, PTZ or digital I/O.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/msg_window.h"
#include "rtsp_skeleton/rtsp_device.h"

// The settings file's name in the host folder and the values of one channel's section.
inline constexpr const char* kVizAviradSettingsFile = "VIZAvirad.ini";
struct VizAviradChannel {
  std::string command;  // the path after "rtsp://<address>:<port>/"
  int transport = -1;   // -1: not set
  int port = 554;
};
// The section of a camera id: "channel%02d" of the id + 1.
std::string VizAviradSection(int cameraId);
VizAviradChannel ReadVizAviradChannel(const std::string& path, int cameraId);
// Writes the three keys: TransportMode empty for -1.
bool WriteVizAviradChannel(const std::string& path, int cameraId, const VizAviradChannel& channel);

class CVizAviradDevice : public rtsp_cgi::CRtspDeviceEx {
 public:
  // The skeleton's pieces this driver takes: the host's callbacks (through the relays), Stop under
  // the driver lock, and its own format read-back and stream-mode answer.
  static constexpr rtsp_cgi::RtspSkeletonConfig kConfig{.formatSetup = rtsp_cgi::FormatSetup::kDriver,
                                                             .createIPCamSlots = 12,
                                                             .srcCtrlSlots = 16};

  static constexpr const char* kBrandNames[] = {"VIZAvirad"};
  static constexpr const char* kDriverName = "VIZAvirad";
  static constexpr GUID kDriverId = platform::Guid("{427FFDA0-E16C-41EA-8829-A070BC6D277B}");
  static constexpr int kDriverVersion = 2012110100;
  static constexpr const char* kModelText = "VIZ Avirad";

  CVizAviradDevice();
  ~CVizAviradDevice() override;

  // IDVRCreateIPCam
  HRESULT CheckIPCamModel(char* ipAddress, int port, char* user, char* password, char* model) override;

  // IQVNetDevSrcCtrl
  HRESULT QueryStreamMode(int hostMode, int* driverMode) override;

  HRESULT GetSupportedCaps(_tagIPCAM_SUPPORTED_CAPS* caps) override;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) override;
  HRESULT AfterConnect() override;

  // Read by the tests.
  bool HasPrompt() const { return m_pPromptWindow != nullptr; }

 protected:
  void BuildStreamUrl(char* url, size_t size) override;
  HRESULT ModelQuery(char* ipAddress, int port, char* user, char* password, char* model, char* extra) override;
  HRESULT ModelFromSearchEx(int index, char* model, char* address, int* port, char* extra) override;
  HRESULT RtspCommand(char* text) override;
  HRESULT RtspTransport(int transport) override;
  // The format read-back of this driver: its own start values, the rates left as they are, no
  // warning for any codec.
  void ReadClientFormats() override;

 private:
  std::mutex m_commandLock;  // the host's command and transport, set and read on host threads
  std::string m_pszRtspCommand;  // empty: none
  int m_nRtspTransport = -1;
  std::unique_ptr<netdev::CMsgWindow> m_pPromptWindow;
  // The channel's command while AfterConnect builds its URL.
  std::string m_channelCommand;
};
