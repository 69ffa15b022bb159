// CMrsDevice: mrs_cam, the settings-file class in its full revision for MRS servers, which gather
// several capture devices with numbered channels and serve each channel as an RTSP stream. A model
// is listed once per device and channel; the stream's path comes from the server's device summary,
// fetched on connect and again whenever the client reports a lost stream, which then re-points the
// client (IRTSPClientEx2) at the new path.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ini_device/ini_cam_device.h"
#include "mrs_summary.h"

namespace mrs {

inline constexpr GUID kMrsDriverId = platform::Guid("{F685D57B-8BF6-4FF7-9923-1516AE5FB57E}");

class CMrsDevice : public ini::CIniCamDevice {
 public:
  // The INI class's configuration: what this driver takes other than its defaults.
  static constexpr ini::IniDeviceConfig kConfig{
      .deviceName = "MRS", .driverId = kMrsDriverId, .capsPtz = 0, .rtspGeneration = 3};

  CMrsDevice();

  // Fetches the summary, builds the channel's URL and opens the first client with it.
  HRESULT AfterConnect() override;
  HRESULT StartRecieve(PFN_DATA_CALLBACK data, PFN_STATUS_CALLBACK status) override;
  // Cuts a summary fetch of the status thread, then the base's (the clients stop).
  void Disconnect() override;
  void RequestObjectStop() override;

  // What the last summary and model text gave (tests).
  int MrsDevice() const;
  int MrsChannel() const;
  std::string StreamUrl() const;
  std::vector<MrsDeviceRecord> Devices() const;
  bool HasChannelWarning() const;

 protected:
  // "<model>(Device<d> Channel<c>)" for every device and channel the section counts.
  void RegisterModelEntries(const platform::IniDocument& doc, const std::string& section,
                            const std::string& model) override;
  // 82, 92 and 96 fetch the summary again and, when the channel streams, re-point the client.
  void OnClientStatus(int code) override;

 private:
  // Under m_urlLock: the summary fetched, the URL of the device and channel built (also when the
  // channel is not found, with the DeviceID 0 of no device); whether the channel streams.
  int BuildStreamUrl(platform::SocketSet* sockets);
  void RepointStream();
  // The summary of the server through sockets; the device list is replaced only by a whole body.
  void FetchDevicesSummary(platform::SocketSet* sockets);

  // The connect thread and the status thread both build the URL: one at a time.
  mutable std::mutex m_urlLock;
  std::vector<MrsDeviceRecord> m_DeviceList;
  std::unique_ptr<netdev::CMsgWindow> m_pChannelWindow;
  int m_nMrsDevice = 1;
  int m_nMrsChannel = 1;
  std::string m_szStreamUrl;
  // The status thread's fetches: shut by Disconnect and release, opened again by StartRecieve.
  platform::SocketSet m_repointSockets;
  std::atomic<bool> m_bStarted{false};
};

}  // namespace mrs
