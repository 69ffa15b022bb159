// rtsp_cam's row of the lifetime suite: GStreamer's RTSP server is the camera, named by the
// channel's section of VIZAvirad.ini in the host folder (the suite connects camera id 1, so
// [channel02]). A camera turned hostile before a Connect is a proxy in front of the server, which
// the section then names.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "devbase/net_device.h"
#include "netdev_lifetime/rtsp_peer_camera.h"
#include "platform/ini_file.h"

namespace netdev_lifetime {

class VizAviradCamera : public RtspPeerCamera {
 public:
  explicit VizAviradCamera(const std::string& folder) : RtspPeerCamera({}) {
    // The drivers of the process keep the first host folder a device saw, which may be an
    // earlier case's, removed with it: the file goes where they read, made again when gone.
    const std::string used = CNetDevice::GetApplicationPath();
    const std::string where = used.empty() ? folder : used;
    std::error_code ec;
    m_madeFolder = std::filesystem::create_directories(where, ec);
    m_folder = where;
    m_file = where + "VIZAvirad.ini";
    // The stream's own connection goes through a relay, so it can go wrong mid-stream.
    m_stream = std::make_unique<HostileProxy>(m_peer.Port(), kTrickleGapMs);
    Name(m_stream->Port());
  }
  ~VizAviradCamera() override {
    m_peer.Thaw();
    std::error_code ec;
    std::filesystem::remove(m_file, ec);
    if (m_madeFolder) std::filesystem::remove_all(m_folder, ec);
  }
  // The port the host connects to; the stream's port is the file's.
  int Port() override { return m_peer.Port(); }
  int TurnBeforeConnect(HostileProxy::Mode mode) override {
    m_front = std::make_unique<HostileProxy>(m_peer.Port(), kTrickleGapMs);
    m_front->Turn(mode);
    Name(m_front->Port());
    return m_peer.Port();
  }
  bool WaitUntilConnectMeetsHostile(int timeoutMs) override { return m_front && m_front->WaitUntilHostile(timeoutMs); }
  bool PlayFault(StreamFault fault) override { return PlayRelayFault(*m_stream, fault); }
  void Behave() override { m_stream->Turn(HostileProxy::Mode::kPass); }

 private:
  void Name(int port) {
    platform::IniFile::WriteString(m_file, "channel02", "Command", "h264");
    platform::IniFile::WriteString(m_file, "channel02", "TransportMode", "1");
    platform::IniFile::WriteString(m_file, "channel02", "RTSPPort", std::to_string(port).c_str());
  }
  std::string m_folder, m_file;
  bool m_madeFolder = false;
  std::unique_ptr<HostileProxy> m_front;
  std::unique_ptr<HostileProxy> m_stream;
};

inline DriverCase RtspCamCase() {
  DriverCase c{"rtsp_cam",
               "rtsp_cam.so",
               "",
               "",
               nullptr,
               CODEC_H264,
               [](const std::string& folder) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<VizAviradCamera>(folder);
               },
               true};
  // Host calls of the second thread's case that fail against the row's camera: no digital I/O; no PTZ set-up;
  // no image adjustment.
  c.failingHostCalls =
      NoDigitalIo({"GetVideoProcAmp", "GetVideoProcRange", "InitPTZCtrl", "SetVideoProcAmp"});
  return c;
}

}  // namespace netdev_lifetime
