// mobotix_cam reading the MJPEG server push of ffmpeg's mpjpeg muxer with the cameras' boundary
// "MOBOTIX_Fast_Serverpush": the muxer's bytes served plainly, the reply of ffmpeg's own HTTP
// server (chunked, its header longer than the boundary scan reaches from the status), and that
// server's reply with pictures above one chunk. Every picture reaches the host as ffmpeg encoded it.
#include <gtest/gtest.h>

#include <string>

#include "common/driver_module.h"
#include "fake_mobotix_camera.h"
#include "ffmpeg_fixture.h"
#include "ffmpeg_push_check.h"
#include "host/stand_in_host.h"
#include "mobotix_device.h"

namespace {

using Device = netdev::CDriverModule<mobotix::CMobotixDevice>;
constexpr int kFrames = 5;
constexpr const char* kTag = "MOBOTIX_Fast_Serverpush";

void StreamReply(const std::string& name, const std::string& reply, const netdev::test::MpjpegStream& s, int width,
                 int height) {
  SCOPED_TRACE(name);
  host::HostFolder folder;
  fakes::MobotixCamera cam;
  // The whole reply as ffmpeg framed it, its header included.
  cam.SetStream({reply}, false, "");
  Device d(netdev::DefaultLogin{"admin", "quorbl"});
  host::CallbackRecorder rec;
  rec.KeepPayloads(true);
  std::string address = "127.0.0.1", user = "admin", password = "quorbl";
  ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_MJPEG,
                      nullptr),
            S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The server closes after its pictures; the reader's status follows the last of them.
  netdev::test::ExpectFfmpegPictures(d, rec, "mobotix_cam | " + name, s, width, height, true);
}

TEST(MobotixPeer, EveryPictureOfFfmpegsServerPush) {
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(320, 240, kFrames, kTag);
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kFrames));
  for (const auto& [name, reply] : s.Replies()) StreamReply(name, reply, s, 320, 240);
}

TEST(MobotixPeer, PicturesLargerThanOneChunkOfFfmpegsServer) {
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(1280, 720, kFrames, kTag, 2);
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kFrames));
  for (const auto& p : s.pictures) ASSERT_GT(p.size(), 32768u);
  StreamReply("ffmpeg's server, chunked, 1280x720", s.serverReply, s, 1280, 720);
}

}  // namespace
