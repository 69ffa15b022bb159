// arecontvision_cam reading the MJPEG server push of ffmpeg's mpjpeg muxer with the cameras'
// boundary "--fbdr": the muxer's bytes served plainly, and the reply of ffmpeg's own HTTP server
// (chunked), each after the fake camera's identification. ffmpeg's part headers are 52 bytes
// ("Content-type", "Content-length"); every picture reaches the host as ffmpeg encoded it,
// without the H.264 delimiter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "arecont_device.h"
#include "fake_arecont_camera.h"
#include "ffmpeg_fixture.h"
#include "ffmpeg_push_check.h"
#include "host/stand_in_host.h"

namespace {

using Device = netdev::CDriverModule<CArecontVisionDevice>;
constexpr int kFrames = 5;

constexpr size_t kNoDamage = SIZE_MAX;

// Streams one reply of ffmpeg's after the fake's identification; every picture must reach the
// host unchanged, but for the one damaged inside, which must not reach it.
void StreamReply(const std::string& name, const std::string& reply, const netdev::test::MpjpegStream& s, int width,
                 int height, size_t damaged = kNoDamage) {
  SCOPED_TRACE(name);
  host::HostFolder folder;
  // The fake sends its two reply lines, then the rest: split ffmpeg's reply there.
  const size_t first = reply.find("\r\n"), second = reply.find("\r\n", first + 2);
  fakes::ArecontConfig cfg;
  cfg.streamStatus = reply.substr(0, first);
  cfg.streamType = reply.substr(first + 2, second - first - 2);
  cfg.streamBody = reply.substr(second + 2);
  cfg.closeStream = true;
  fakes::ArecontCamera camera(cfg);
  Device d(netdev::DefaultLogin{"root", "zeph"});
  host::CallbackRecorder rec;
  rec.KeepPayloads(true);
  char address[] = "127.0.0.1", user[] = "root", password[] = "pw";
  std::string model = "Arecont Vision - AV3100 (JPEG)";
  ASSERT_EQ(d.Connect(rec.Context(), address, 1, camera.Port(), user, password, 1, CODEC_UNKNOWN, model.data()), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The server closes after its pictures; the reader's status follows the last of them (a
  // reconnect may bring the pictures again).
  if (damaged == kNoDamage) {
    netdev::test::ExpectFfmpegPictures(d, rec, "arecontvision_cam | " + name, s, width, height, true);
    return;
  }
  ASSERT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 30000));
  d.Disconnect();
  rec.MarkStopped();
  netdev::test::ExpectDamagedPictureLeftOut(rec, "arecontvision_cam | " + name, s.pictures, damaged);
}

TEST(ArecontPeer, EveryPictureOfFfmpegsServerPush) {
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(320, 240, kFrames, "fbdr");
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kFrames));
  for (const auto& [name, reply] : s.Replies()) StreamReply(name, reply, s, 320, 240);
}

// A picture the camera damaged itself, 64 KB of garbage inside it and its part framed whole (the
// length counts the garbage, the end marker ends it): it is left out, the others arrive unchanged.
TEST(ArecontPeer, APictureDamagedInsideIsLeftOut) {
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(320, 240, kFrames, "fbdr");
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kFrames));
  StreamReply("64 KB of garbage inside picture 2", s.Reply(s.BodyWithDamagedPicture(2, 65536)), s, 320, 240, 2);
}

// Pictures above the 32 KB of one chunk: the chunk-size lines inside them are taken off on the way.
TEST(ArecontPeer, PicturesLargerThanOneChunkOfFfmpegsServer) {
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(1280, 720, kFrames, "fbdr", 2);
  ASSERT_EQ(s.pictures.size(), static_cast<size_t>(kFrames));
  for (const auto& p : s.pictures) ASSERT_GT(p.size(), 32768u);
  StreamReply("ffmpeg's server, chunked, 1280x720", s.serverReply, s, 1280, 720);
}

}  // namespace
