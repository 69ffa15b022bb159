// intelbras_cam against GStreamer's RTSP server on the camera's fixed RTSP port (554, free in the
// test's own network namespace), through the host's client library of the Ex generation: the
// realmonitor stream of either subtype reaches the host, and the server's end reaches it too.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "intelbras_device.h"
#include "rtsp_peer.h"

namespace {

using Device = netdev::CDriverModule<intelbras::CIntelbrasDevice>;

HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "pw", m = model;
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264, m.data());
}

TEST(IntelbrasPeer, RealmonitorStreamsFromThePort554) {
  netdev_test::RtspPeer peer({.port = 554, .aliases = {{"/cam/realmonitor", "/h264"}}});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  fakes::FakeIniCamera cam;
  cam.SetPage("/cgi-bin/magicBox.cgi", "deviceType=DAHUA_SD66XX-HN\r\n");
  const char* const models[] = {"intelbras - X Stream1", "intelbras - X Stream2", "intelbras - X"};
  for (const char* model : models) {
    SCOPED_TRACE(model);
    const bool last = model == models[std::size(models) - 1];
    host::HostFolder folder;
    host::CallbackRecorder rec;
    Device d;
    std::string lib = host::BinFolder() + "rtsp_client.so";
    ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), model), S_OK);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(5, 30000));
    for (const auto& f : rec.Frames())
      if (f.kind != 3) {
        EXPECT_EQ(f.codec, CODEC_H264);
      }
    if (last) {
      // The server goes during the last stream: the client's code reaches the host.
      peer.Kill();
      EXPECT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 30000)) << rec.FrameCount() << " frames";
    }
    d.Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

}  // namespace
