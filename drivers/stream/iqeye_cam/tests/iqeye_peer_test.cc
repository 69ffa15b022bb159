// iqeye_cam reading the MJPEG server push of ffmpeg's mpjpeg muxer, which names its part lengths
// "Content-length": the muxer's bytes served plainly, and the reply of ffmpeg's own HTTP server
// (chunked), with pictures within one chunk and above it. Every picture reaches the host as
// ffmpeg encoded it.
#include <gtest/gtest.h>

#include <string>

#include "common/driver_module.h"
#include "fake_iqeye_camera.h"
#include "ffmpeg_fixture.h"
#include "ffmpeg_push_check.h"
#include "host/stand_in_host.h"
#include "iqeye_device.h"

namespace {

using Device = netdev::CDriverModule<iqeye::CIQeyeDevice>;
constexpr int kFrames = 5;

// Streams one reply of ffmpeg's through the fake's push path; every picture must reach the host
// unchanged.
void StreamReply(const std::string& name, const std::string& reply, const netdev::test::MpjpegStream& s, int width,
                 int height) {
  SCOPED_TRACE(name);
  host::HostFolder folder;
  fakes::IqeyeCamera cam;
  cam.SetPush("/now.jpg", reply, {}, false);
  Device d(netdev::DefaultLogin{"root", "plovet"});
  host::CallbackRecorder rec;
  rec.KeepPayloads(true);
  std::string address = "127.0.0.1", user = "root", password = "plovet";
  ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_MJPEG,
                      nullptr),
            S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The server closes after its pictures; the reader's status follows the last of them.
  netdev::test::ExpectFfmpegPictures(d, rec, "iqeye_cam | " + name, s, width, height, false);
}

TEST(IqeyePeer, EveryPictureOfFfmpegsServerPush) {
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(320, 240, kFrames, "ffmpeg");
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kFrames));
  for (const auto& [name, reply] : s.Replies()) StreamReply(name, reply, s, 320, 240);
}

// Pictures above the 32 KB of one chunk: the chunk-size lines inside them are taken off on the way.
TEST(IqeyePeer, PicturesLargerThanOneChunkOfFfmpegsServer) {
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(1280, 720, kFrames, "ffmpeg", 2);
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kFrames));
  for (const auto& p : s.pictures) ASSERT_GT(p.size(), 32768u);
  StreamReply("ffmpeg's server, chunked, 1280x720", s.serverReply, s, 1280, 720);
}

}  // namespace
