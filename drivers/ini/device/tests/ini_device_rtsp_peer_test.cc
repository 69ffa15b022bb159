// CIniCamDevice streaming from GStreamer's RTSP server through the host's RTSP client library
// (the Ex generation): the codec a model text chooses, and the separate audio URL of the
// audio-first stream set-up, opened on the second client when the server has it and carried by the
// main client when it has not.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "ini_device/ini_cam_device.h"
#include "netdev_test/http_fake_server.h"
#include "rtsp_peer.h"

namespace {

class PeerDevice : public ini::CIniCamDevice {
 public:
  explicit PeerDevice(ini::StreamSetup setup) : CIniCamDevice(Config(setup)) {}

 private:
  static ini::IniDeviceConfig Config(ini::StreamSetup setup) {
    ini::IniDeviceConfig c;
    c.deviceName = "IniPeer";
    c.streamSetup = setup;
    return c;
  }
};
using PeerDeviceObject = netdev::CObjectLifetime<PeerDevice>;

bool IsAudio(CODEC_TYPE codec) { return static_cast<int>(codec) >= 0x100; }

TEST(IniDeviceConnect, StreamsFromGStreamersServer) {
  struct Case {
    const char* name;
    ini::StreamSetup setup;
    const char* model;
    const char* audioPath;  // rtsp.url.audio, "" for none
    int audio;
    CODEC_TYPE video;
    bool audioOnSecondClient;
  } cases[] = {
      {"H.264 key", ini::StreamSetup::kPlain, "D(H.264)", "", 0, CODEC_H264, false},
      {"MJPEG key", ini::StreamSetup::kPlain, "D(MJPEG)", "", 0, CODEC_MJPEG, false},
      {"audio first, its mount served", ini::StreamSetup::kAudioFirst, "D(H.264)", "alaw", 1, CODEC_H264,
       true},
      {"audio first, no such mount: the main client carries the audio", ini::StreamSetup::kAudioFirst,
       "D(H.264)", "nomount", 1, CODEC_H264, false},
  };
  host::HostFolder folder;
  netdev_test::RtspPeer rtsp;
  std::string error;
  ASSERT_TRUE(rtsp.Start(&error)) << error;
  netdev_test::HttpFakeServer camera;  // identification finds nothing: the section's RTSP port stays
  const std::string ini = folder.Path() + "ini_peer.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(ini) << "[brand]\nname=Acme\n[model1]\nname=D\nrtsp.url.h.264=h264\nrtsp.url.mjpeg=mjpeg\n"
                       << "rtsp.url.audio=" << c.audioPath << "\nrtsp_port.default=" << rtsp.Port() << "\n";
    PeerDeviceObject d(c.setup);
    d.SetIniPath(ini);
    std::string client = host::BinFolder() + "rtsp_client.so";
    ASSERT_EQ(d.LoadRTSPClient(client.data()), S_OK);
    d.SetAudio(c.audio);
    host::CallbackRecorder rec;
    std::string address = "127.0.0.1", user = "", password = "", model = c.model;
    ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, camera.Port(), user.data(), password.data(), 1,
                        CODEC_H264, model.data()),
              S_OK);
    EXPECT_EQ(d.AudioOnSecondClient(), c.audioOnSecondClient);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    const auto seen = [&](bool audio) {
      for (const auto& f : rec.Frames())
        if (audio ? IsAudio(f.codec) : f.codec == c.video) return true;
      return false;
    };
    EXPECT_TRUE(rec.WaitFor([&] { return seen(false) && (!c.audio || seen(true)); }, 30000));
    d.Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

}  // namespace
