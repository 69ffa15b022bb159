// dvr_cam_v2's row of the lifetime suite: the fake recorder (drivers/sdk_bound/dvr_cam_v2/tests/fake)
// answers the CGI queries and keeps the event port, and rtsp_link replays a stream made with ffmpeg
// as the recorder's video. The camera plays hostile itself: its proxy in front of the CGI port turns,
// and the replay stalls so that the watchdog's server check meets the proxy. The driver's only
// status is its watchdog's, 5 to 10 s after the last picture: the cases acting inside the status
// callback, which wait for one per action, would take minutes, so the row leaves them out and the
// wire tests act on that status with a short watchdog period.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ffmpeg_fixture.h"
#include "korvel_fake.h"
#include "netdev_lifetime/lifetime_suite.h"
#include "rtsp_link/media_client.h"

namespace netdev_lifetime {

class KorvelCamera : public FakeCamera {
 public:
  explicit KorvelCamera(const std::string& folder)
      : m_recorder({}), m_proxy(m_recorder.HttpPort(), kTrickleGapMs), m_file(folder + "korvel_replay.264") {
    const auto bytes = netdev::test::Encode(640, 480, "25", 10, {"-c:v", "libx264", "-g", "5", "-bf", "0"}, "h264");
    std::ofstream(m_file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    RtspLinkSetStall(0);
    RtspLinkSetReplay(m_file.c_str(), nullptr);
  }
  ~KorvelCamera() override {
    RtspLinkSetReplay(nullptr, nullptr);
    RtspLinkSetStall(0);
    std::error_code ec;
    std::filesystem::remove(m_file, ec);
  }
  int Port() override { return m_proxy.Port(); }
  void EndStream() override { RtspLinkSetStall(1); }
  void Resume() override { RtspLinkSetStall(0); }
  bool PlayFault(StreamFault fault) override {
    if (fault != StreamFault::kStall) return false;
    RtspLinkSetStall(1);
    return true;
  }
  void Behave() override { RtspLinkSetStall(0); }
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode mode) override {
    m_proxy.Turn(mode);
    RtspLinkSetStall(1);
  }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }

 private:
  korvel_test::KorvelRecorder m_recorder;
  HostileProxy m_proxy;
  std::string m_file;
};

inline DriverCase DvrCamV2Case() {
  DriverCase c{"dvr_cam_v2", "dvr_cam_v2.so", "admin", "pw", nullptr, CODEC_H264,
               [](const std::string& folder) -> std::unique_ptr<FakeCamera> {
                 return std::make_unique<KorvelCamera>(folder);
               }};
  c.reportsStatus = false;
  // The watchdog's period without a picture, seen at its next tick.
  c.silenceLimitMs = 10000;
  c.streamFaults = {{StreamFault::kStall}};
  return c;
}

}  // namespace netdev_lifetime
