// mrs_cam streaming from GStreamer's RTSP server through the host's RTSP client library (the Ex2
// generation): the channel's stream, and after the server is lost and back, the stream the new
// summary names (another mount with another codec, so the frames tell which one plays).
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "mrs_device.h"
#include "rtsp_peer.h"

namespace {

using Device = netdev::CObjectLifetime<mrs::CMrsDevice>;

std::string Summary(int deviceId) {
  return "<mrs:Message xmlns:mrs=\"urn:x-mrs\"><mrs:DevicesSummary><mrs:CaptureDevices DeviceID=\"" +
         std::to_string(deviceId) +
         "\"><mrs:Name>Front</mrs:Name><mrs:VideoChannels><mrs:VideoChannel><mrs:Index>0</mrs:Index>"
         "<mrs:Streaming>True</mrs:Streaming></mrs:VideoChannel></mrs:VideoChannels></mrs:CaptureDevices>"
         "</mrs:DevicesSummary></mrs:Message>";
}

TEST(MrsPeer, StreamsTheChannelAndFollowsTheSummaryAfterALoss) {
  host::HostFolder folder;
  netdev_test::RtspPeerOptions options;
  options.aliases = {{"/stream/device_7_camera_1.sdp", "/h264"}, {"/stream/device_11_camera_1.sdp", "/mjpeg"}};
  netdev_test::RtspPeer rtsp(options);
  std::string error;
  ASSERT_TRUE(rtsp.Start(&error)) << error;
  fakes::FakeIniCamera server;
  server.SetPage("/queries/getdevicessummary", Summary(7));
  const std::string ini = folder.Path() + "mrs_peer.ini";
  std::ofstream(ini) << "[brand]\nname=MRS\n[model1]\nname=S\ndevice_count=1\nchannel_count=1\nrtsp_port.default="
                     << rtsp.Port() << "\n";
  Device d;
  d.SetIniPath(ini);
  std::string client = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(d.LoadRTSPClient(client.data()), S_OK);
  host::CallbackRecorder rec;
  std::string address = "127.0.0.1", user = "", password = "", model = "S(Device1 Channel1)";
  ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, server.Port(), user.data(), password.data(), 1, CODEC_H264,
                      model.data()),
            S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  const auto seen = [&](CODEC_TYPE codec) {
    for (const auto& f : rec.Frames())
      if (f.codec == codec) return true;
    return false;
  };
  ASSERT_TRUE(rec.WaitFor([&] { return seen(CODEC_H264); }, 30000));
  EXPECT_FALSE(seen(CODEC_MJPEG));

  server.SetPage("/queries/getdevicessummary", Summary(11));
  server.Clear();
  rtsp.Kill();
  // The loss reaches the host, the summary is asked again, then the server comes back.
  ASSERT_TRUE(server.WaitForRequests("/queries/getdevicessummary", 1, 30000));
  bool lossReported = false;
  for (const auto& s : rec.Statuses()) lossReported |= s.code == 82 || s.code == 92 || s.code == 96;
  EXPECT_TRUE(lossReported);
  EXPECT_EQ(d.StreamUrl(), rtsp.Url("/stream/device_11_camera_1.sdp"));
  ASSERT_TRUE(rtsp.Restart(&error)) << error;
  EXPECT_TRUE(rec.WaitFor([&] { return seen(CODEC_MJPEG); }, 30000));
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace
