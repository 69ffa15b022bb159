// messoa_cam against the simulated camera: identification, stream properties, the server-push
// reader, audio parts, image adjustment, PTZ steps and digital I/O.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_fixture.h"
#include "ffmpeg_push_check.h"
#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "jpeg_bytes.h"
#include "messoa_camera.h"
#include "messoa_device.h"
#include "netdev_test/fake_media.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/record_reader.h"
#include "netdev_test/trickle_check.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<CMessoaDevice>;

std::string H264Frames(int w, int h, int frames) {
  auto bytes = netdev::test::Encode(w, h, "25", frames,
                                    {"-c:v", "libx264", "-g", "5", "-bsf:v", "h264_metadata=aud=insert"}, "h264");
  return std::string(bytes.begin(), bytes.end());
}

std::string Jpeg(int w, int h) {
  auto bytes = netdev::test::Encode(w, h, "25", 1, {"-c:v", "mjpeg"}, "mjpeg");
  return std::string(bytes.begin(), bytes.end());
}

class MessoaDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_folder = new host::HostFolder; }
  static void TearDownTestSuite() {
    delete s_folder;
    s_folder = nullptr;
  }
  void StartCamera() {
    cam = std::make_unique<fakes::MessoaCamera>(config);
    ASSERT_TRUE(cam->Start());
  }
  HRESULT ConnectDevice(const char* model, const char* user = "admin", const char* password = "secret") {
    std::string address = "127.0.0.1", u = user, p = password, m = model ? model : "";
    return dev->Connect(rec.Context(), address.data(), 2, cam->Port(), u.data(), p.data(), 1, CODEC_MJPEG,
                        model ? m.data() : nullptr);
  }
  // A camera of the family (its System.ModelType and the host's model text) that answers every
  // stream request with reply: device d connects to it and streams to r, which keeps the payloads.
  ::testing::AssertionResult StreamReply(int modelType, const std::string& model, const std::string& reply, Device& d,
                                         host::CallbackRecorder& r) {
    config.modelType = modelType;
    config.rawStream = reply;
    cam = std::make_unique<fakes::MessoaCamera>(config);
    if (!cam->Start()) return ::testing::AssertionFailure() << "the camera did not start";
    r.KeepPayloads(true);
    std::string address = "127.0.0.1", u = "admin", pw = "secret", m = model;
    if (d.Connect(r.Context(), address.data(), 2, cam->Port(), u.data(), pw.data(), 1, CODEC_MJPEG, m.data()) != S_OK)
      return ::testing::AssertionFailure() << "Connect failed";
    if (d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus) != S_OK)
      return ::testing::AssertionFailure() << "StartRecieve failed";
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult StreamNicReply(const std::string& reply, Device& d, host::CallbackRecorder& r) {
    return StreamReply(fakes::MessoaCameraConfig::kNicModel, "NIC835(MJPEG)", reply, d, r);
  }
  void TearDown() override {
    if (dev) {
      dev->Disconnect();
      rec.MarkStopped();
      delete dev;
    }
    EXPECT_TRUE(rec.Misuse().empty());
  }
  static host::HostFolder* s_folder;
  fakes::MessoaCameraConfig config;
  std::unique_ptr<fakes::MessoaCamera> cam;
  host::CallbackRecorder rec;
  Device* dev = new Device;
};
host::HostFolder* MessoaDriver::s_folder = nullptr;

TEST_F(MessoaDriver, IdentifiesModelsByType) {
  struct Case {
    int type;
    HRESULT result;
    const char* model;
  } cases[] = {{12, 0, "MESSOA - NDF820(MJPEG)"},
               {7, 0, "MESSOA - Unknown(7)(MJPEG)"},
               {fakes::MessoaCameraConfig::kNicModel, 0, "MESSOA - NIC835"}};
  for (const auto& c : cases) {
    config.modelType = c.type;
    StartCamera();
    char model[64] = {};
    char ip[] = "127.0.0.1", user[] = "admin", pw[] = "secret";
    EXPECT_EQ(dev->CheckIPCamModel(ip, cam->Port(), user, pw, model), c.result) << c.type;
    EXPECT_STREQ(model, c.model);
    EXPECT_EQ(dev->FirmwareVersion(), config.firmware);
    cam.reset();
  }
  EXPECT_TRUE(dev->NdfFamily());
  EXPECT_TRUE(dev->NicFamily());
  StartCamera();
  char model[64] = {};
  char ip[] = "127.0.0.1", user[] = "admin", wrong[] = "wrong";
  EXPECT_EQ(dev->CheckIPCamModel(ip, cam->Port(), user, wrong, model), E_FAIL);  // refused login
  cam.reset();
  EXPECT_EQ(dev->CheckIPCamModel(ip, 1, user, wrong, model), E_FAIL);  // nothing listening
}

// A model text longer than the base's model field takes the NIC family's stream its short text
// takes, on a camera whose own type names no family.
TEST_F(MessoaDriver, ALongModelTextChoosesWhatItsShortTextChooses) {
  StartCamera();
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("messoa_cam");
  std::vector<std::string> requests;
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    Device d;
    host::CallbackRecorder r;
    std::string address = "127.0.0.1", u = "admin", pw = "secret", m = text;
    ASSERT_EQ(d.Connect(r.Context(), address.data(), 2, cam->Port(), u.data(), pw.data(), 1, CODEC_MJPEG, m.data()),
              S_OK);
    EXPECT_TRUE(d.NicFamily());
    requests.push_back(d.VideoRequest());
    d.Disconnect();
  }
  EXPECT_EQ(requests[0], requests[1]);
}

TEST_F(MessoaDriver, StreamsMjpegThroughServerPush) {
  config.jpegFrames = {Jpeg(640, 480)};
  StartCamera();
  ASSERT_EQ(ConnectDevice("NCB855(MJPEG)"), S_OK);
  EXPECT_EQ(dev->CodecText(), "MJPEG");
  EXPECT_EQ(dev->VideoRequest().rfind("GET /ipcam/mjpeg.cgi HTTP/1.1\r\nAuthorization: Basic ", 0), 0u);
  const _tagVideoParams* vp = dev->GetVideoParams();
  EXPECT_EQ(vp->codec, CODEC_MJPEG);
  EXPECT_EQ(vp->vih.bmiHeader.biWidth, 640);
  EXPECT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 10000));
  for (const auto& f : rec.Frames()) {
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.kind, FRAME_I);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
    EXPECT_EQ(f.rate, 30);
    EXPECT_EQ(static_cast<size_t>(f.length), config.jpegFrames[0].size());
  }
}

// A picture goes out with the size of its own frame header, not the one its part's X-Resolution
// announces; the record follows the picture.
TEST_F(MessoaDriver, APictureCarriesItsOwnSizeWhateverTheHeaderAnnounces) {
  config.jpegFrames = {Jpeg(640, 480)};
  config.width = 320;
  config.height = 240;
  StartCamera();
  ASSERT_EQ(ConnectDevice("NCB855(MJPEG)"), S_OK);
  EXPECT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 10000));
  for (const auto& f : rec.Frames()) {
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.height, 480);
  }
  EXPECT_EQ(dev->GetVideoParams()->vih.bmiHeader.biWidth, 640);
}

// Each family's MJPEG push as ffmpeg's mpjpeg muxer and its HTTP server make it, with the family's
// boundary: the muxer's bytes plain, with the header names as another server spells them and with
// the makers' two header lines after the length, the server's chunked reply, and its reply with
// pictures above one chunk. A standard server's parts carry no X-Resolution: the NCB855 and NDF
// families then take each picture's size from its frame header. Every picture reaches the host as
// ffmpeg encoded it.
TEST_F(MessoaDriver, EveryFamilyStreamsFfmpegsServerPush) {
  struct Family {
    const char* name;
    int modelType;
    const char* model;
    const char* tag;
    const char* path;
  } families[] = {{"NIC family", fakes::MessoaCameraConfig::kNicModel, "NIC835(MJPEG)", "IP-CAM-JPEG",
                   "GET /cgi-bin/mjpg/getstream.cgi HTTP/1.1"},
                  {"NCB855 family", 1, "NCB855(MJPEG)", "myboundary", "GET /ipcam/mjpeg.cgi HTTP/1.1"},
                  {"NDF family", 12, "NDF820(MJPEG)", "myboundary", "GET /ipcam/mjpeg.cgi HTTP/1.1"}};
  std::map<std::string, std::pair<netdev::test::MpjpegStream, netdev::test::MpjpegStream>> streams;
  for (const Family& family : families) {
    if (streams.count(family.tag)) continue;
    streams[family.tag] = {netdev::test::MakeMpjpegStream(320, 240, 5, family.tag),
                           netdev::test::MakeMpjpegStream(1280, 720, 5, family.tag, 2)};
    for (const auto& p : streams[family.tag].second.pictures) ASSERT_GT(p.size(), 32768u);
  }
  for (const Family& family : families) {
    const netdev::test::MpjpegStream& small = streams[family.tag].first;
    const netdev::test::MpjpegStream& large = streams[family.tag].second;
    // The header names as another server may spell them.
    std::string upper = small.body;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"Content-type:", "CONTENT-TYPE:"},
                                   {"Content-length:", "CONTENT-LENGTH:"}})
      for (size_t at = 0; (at = upper.find(from, at)) != std::string::npos; at += to.size())
        upper.replace(at, from.size(), to);
    // The makers' header lines after the length.
    std::string more = small.body;
    for (size_t at = 0; (at = more.find("Content-length: ", at)) != std::string::npos;) {
      at = more.find("\r\n", at) + 2;
      more.insert(at, "X-Resolution: 320*240\r\nX-Framerate: 10\r\n");
    }
    struct Form {
      std::string name, reply;
      const netdev::test::MpjpegStream* s;
      int width, height;
    } forms[] = {{"muxer bytes, plain", small.Reply(small.body), &small, 320, 240},
                 {"muxer bytes, upper-case names", small.Reply(upper), &small, 320, 240},
                 {"muxer bytes, two more header lines", small.Reply(more), &small, 320, 240},
                 {"ffmpeg's server, chunked", small.serverReply, &small, 320, 240},
                 {"ffmpeg's server, chunked, 1280x720", large.serverReply, &large, 1280, 720}};
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(family.name) + " / " + f.name);
      Device d;
      host::CallbackRecorder r;
      ASSERT_TRUE(StreamReply(family.modelType, family.model, f.reply, d, r));
      EXPECT_EQ(d.VideoRequest().rfind(family.path, 0), 0u) << d.VideoRequest();
      EXPECT_EQ(d.NicFamily(), family.modelType == fakes::MessoaCameraConfig::kNicModel);
      EXPECT_EQ(d.NdfFamily(), family.modelType == 12);
      // The server closes after its pictures; the reader's status follows the last of them (a
      // reconnect may bring the pictures again).
      netdev::test::ExpectFfmpegPictures(d, r, std::string("messoa_cam | ") + family.name + " | " + f.name, *f.s,
                                         f.width, f.height, true);
      cam.reset();
    }
  }
}

// A burst of garbage in the middle of a picture, as a bad link or a failing camera gives it: the
// part's announced length then ends among other bytes. Every picture the host gets ends at its
// end marker (the damaged one is dropped), and the others arrive as ffmpeg made them: after a
// short burst on the same connection, after a longer one (past the boundary's window) on the next.
TEST_F(MessoaDriver, GarbageMidStreamHandsOnNoDamagedPicture) {
  constexpr size_t kDamaged = 3;
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(320, 240, 8, "IP-CAM-JPEG");
  for (const size_t burst : {size_t{16}, size_t{300}}) {
    SCOPED_TRACE(std::to_string(burst) + " bytes of garbage");
    Device d;
    host::CallbackRecorder r;
    ASSERT_TRUE(StreamNicReply(s.Reply(s.BodyWithGarbage(kDamaged, burst)), d, r));
    // The camera closes after its pictures, and the driver connects again: a whole round after a
    // short burst, two rounds of the pictures before it after a longer one.
    const bool sameConnection = burst < 256;
    EXPECT_TRUE(r.WaitForFrames(sameConnection ? s.pictures.size() - 1 : 2 * kDamaged, 60000));
    d.Disconnect();
    r.MarkStopped();
    size_t whole = 0, known = 0;
    std::set<size_t> seen;
    const auto payloads = r.Payloads();
    for (const auto& p : payloads) {
      const bool ends = p.size() >= 2 && p[p.size() - 2] == 0xFF && p[p.size() - 1] == 0xD9;
      whole += ends;
      EXPECT_TRUE(ends) << "a picture of " << p.size() << " bytes that does not end at its end marker";
      for (size_t i = 0; i < s.pictures.size(); ++i)
        if (i != kDamaged && std::string(p.begin(), p.end()) == s.pictures[i]) ++known, seen.insert(i);
    }
    std::printf("[ measured ] messoa_cam, %zu bytes of garbage: %zu pictures, %zu not ending at FF D9, %zu unchanged\n",
                burst, payloads.size(), payloads.size() - whole, known);
    EXPECT_EQ(known, payloads.size());
    for (size_t i = 0; i < kDamaged; ++i) EXPECT_TRUE(seen.count(i)) << "picture " << i;
    if (sameConnection) {
      for (size_t i = kDamaged + 1; i < s.pictures.size(); ++i) EXPECT_TRUE(seen.count(i)) << "picture " << i;
    }
    EXPECT_TRUE(r.Misuse().empty());
    cam.reset();
  }
}

// The frame buffer follows the announced lengths: a longer part than any before gets a new buffer,
// a shorter one reuses it; every frame arrives whole.
TEST_F(MessoaDriver, PartsOfChangingLengthArriveWhole) {
  auto frame = [](size_t n, char fill) {
    return netdev::test::JpegAround(std::string(n - netdev::test::kJpegAroundBytes, fill));
  };
  config.jpegFrames = {frame(2000, 'a'), frame(300000, 'b'), frame(1 << 20, 'c'), frame(3000, 'd')};
  StartCamera();
  ASSERT_EQ(ConnectDevice("NCB855(MJPEG)"), S_OK);
  rec.KeepPayloads(true);
  ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(4, 20000));
  dev->Disconnect();
  const auto payloads = rec.Payloads();
  ASSERT_GE(payloads.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const std::string& want = config.jpegFrames[i];
    EXPECT_EQ(std::string(payloads[i].begin(), payloads[i].end()), want) << "frame " << i << " of " << want.size();
  }
}

TEST_F(MessoaDriver, H264PartsGiveKeyFramesAndTheSpsSize) {
  config.modelType = 12;  // NDF family: H.264 over server push
  config.imageReply = "Image.Appearance.CodecMode=H264(VGA)@MJPEG(CIF)\r\nMpeg41FrameRate=0\r\n";
  config.h264Frames = fakes::SplitH264AccessUnits(H264Frames(352, 288, 10));
  config.width = 320;  // the X-Resolution header; the SPS says otherwise
  config.height = 240;
  ASSERT_EQ(config.h264Frames.size(), 10u);
  StartCamera();
  ASSERT_EQ(ConnectDevice("NDF820(Stream1)"), S_OK);
  EXPECT_EQ(dev->GetVideoParams()->codec, CODEC_H264);
  EXPECT_EQ(dev->VideoRequest().rfind("GET /ipcam/avc.cgi", 0), 0u);
  dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  ASSERT_TRUE(rec.WaitForFrames(10, 10000));
  auto frames = rec.Frames();
  EXPECT_EQ(frames[0].kind, FRAME_I);
  EXPECT_EQ(frames[0].width, 352);
  EXPECT_EQ(frames[0].height, 288);
  EXPECT_EQ(frames[0].rate, 30);  // X-Framerate is read only for MPEG-4 streams
  EXPECT_EQ(frames[1].kind, FRAME_P);
  EXPECT_EQ(frames[5].kind, FRAME_I);  // GOP of 5
  for (const auto& f : frames) EXPECT_EQ(f.codec, CODEC_H264);
}

// Splits an MPEG-4 part 2 elementary stream before each VOP start code; the configuration in
// front of the first VOP stays with it.
std::vector<std::string> Mpeg4Frames(int w, int h, int frames) {
  auto bytes = netdev::test::Encode(w, h, "25", frames, {"-c:v", "mpeg4", "-g", "4"}, "m4v");
  std::string s(bytes.begin(), bytes.end());
  std::vector<std::string> out;
  const std::string vop("\x00\x00\x01\xB6", 4);
  size_t start = 0, at = s.find(vop);
  while (at != std::string::npos) {
    size_t next = s.find(vop, at + 4);
    out.push_back(s.substr(start, next == std::string::npos ? std::string::npos : next - start));
    start = next;
    at = next;
  }
  return out;
}

TEST_F(MessoaDriver, Mpeg4PartsOfTheNdfFamily) {
  config.modelType = 12;
  config.imageReply = "Image.Appearance.CodecMode=MPEG4(VGA)@MJPEG(CIF)\r\nMpeg41FrameRate=0\r\n";
  config.mpeg4Frames = Mpeg4Frames(640, 480, 8);
  config.fps = 25;
  ASSERT_EQ(config.mpeg4Frames.size(), 8u);
  StartCamera();
  ASSERT_EQ(ConnectDevice("NDF820(Stream1)"), S_OK);
  EXPECT_EQ(dev->GetVideoParams()->codec, CODEC_MPEG4);
  EXPECT_EQ(dev->VideoRequest().rfind("GET /ipcam/mpeg4.cgi", 0), 0u);
  {
    // Each part's rate goes into the record on the stream's thread while a host thread copies
    // it: the race checker finds no plain store.
    netdev_test::RecordReader reader(dev);
    reader.WaitForReads(1);
    dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
    ASSERT_TRUE(rec.WaitForFrames(8, 10000));
  }
  auto frames = rec.Frames();
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(frames[i].codec, CODEC_MPEG4);
    EXPECT_EQ(frames[i].kind, i % 4 == 0 ? FRAME_I : FRAME_P) << i;
    EXPECT_EQ(frames[i].rate, 25);  // X-Framerate is read for MPEG-4
    EXPECT_EQ(static_cast<size_t>(frames[i].length), config.mpeg4Frames[i].size());
  }
  // Copied as a host copies it: the stream thread goes on storing each part's rate.
  EXPECT_EQ(CopyVideoParams(*dev->GetVideoParams()).vih.AvgTimePerFrame, 400000);
  EXPECT_TRUE(rec.WaitForFrames(10, 10000));
}

// A frame rate that cannot be read ends the stream with 85, rather than frames at rate 0.
TEST_F(MessoaDriver, UnreadableFrameRateEndsTheStream) {
  config.modelType = 12;
  config.imageReply = "Image.Appearance.CodecMode=MPEG4(VGA)@MJPEG(CIF)\r\nMpeg41FrameRate=0\r\n";
  config.mpeg4Frames = Mpeg4Frames(640, 480, 2);
  config.fpsText = "fast";
  StartCamera();
  ASSERT_EQ(ConnectDevice("NDF820(Stream1)"), S_OK);
  dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  EXPECT_TRUE(rec.WaitForStatus(NETDEV_STATUS_NO_DATA, 10000));
  EXPECT_EQ(rec.FrameCount(), 0u);
}

TEST_F(MessoaDriver, AudioPartsCarryTheAudioCodecOnlyWhenAudioIsOn) {
  config.jpegFrames = {Jpeg(640, 480)};
  config.audioPart = std::string(320, '\x55');
  StartCamera();
  for (int on : {1, 0}) {
    host::CallbackRecorder r;
    Device d;
    d.SetAudio(on);
    std::string address = "127.0.0.1", u = "admin", p = "secret", m = "NCB855(MJPEG)";
    ASSERT_EQ(d.Connect(r.Context(), address.data(), 1, cam->Port(), u.data(), p.data(), 1, CODEC_MJPEG, m.data()),
              S_OK);
    d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
    ASSERT_TRUE(r.WaitForFrames(8, 10000));
    d.Disconnect();
    r.MarkStopped();
    int audio = 0, video = 0;
    for (const auto& f : r.Frames()) {
      if (f.kind != FRAME_AUDIO) {
        ++video;
        continue;
      }
      ++audio;
      EXPECT_EQ(f.codec, CODEC_AUDIO_G711U_ALT);  // the audio record's codec, not the video's
      EXPECT_EQ(f.length, 320);
    }
    EXPECT_GT(video, 0);
    if (on)
      EXPECT_GT(audio, 0);
    else
      EXPECT_EQ(audio, 0);
    EXPECT_TRUE(r.Misuse().empty());
  }
}

TEST_F(MessoaDriver, RefusedStreamLoginGivesUnauthorized) {
  config.jpegFrames = {Jpeg(640, 480)};
  StartCamera();
  ASSERT_EQ(ConnectDevice("NCB855(MJPEG)"), S_OK);
  cam->Config().password = "changed";  // the camera now refuses the stream request
  dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  EXPECT_TRUE(rec.WaitForStatus(NETDEV_STATUS_UNAUTHORIZED, 10000));
  EXPECT_EQ(rec.FrameCount(), 0u);
}

// A camera that trickles in the middle of its stream, one byte every 100 ms, ends the stream with
// 85 within the part's time, and the base connects again and streams.
TEST_F(MessoaDriver, TrickleMidStreamEndsThePartAndReconnects) {
  config.jpegFrames = {Jpeg(640, 480)};
  StartCamera();
  netdev_test::HostileProxy proxy(cam->Port());
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "NCB855(MJPEG)";
  ASSERT_EQ(dev->Connect(rec.Context(), address.data(), 2, proxy.Port(), user.data(), password.data(), 1,
                         CODEC_MJPEG, model.data()),
            S_OK);
  ASSERT_EQ(dev->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  EXPECT_TRUE(netdev_test::EndsAndStreamsAgainWhenTrickled(proxy, rec, {NETDEV_STATUS_NO_DATA}));
}

// Pictures larger than any the host takes are dropped whatever the part's label says: a family
// that sizes from the picture reads on and is lost to the host within the driver's silence limit,
// as a camera gone silent; the NIC family, which labels each with the stream's size, hands none on.
TEST_F(MessoaDriver, PicturesTooBigToTakeAreDroppedAndEndTheStream) {
  const std::string big = netdev_test::BaselineJpeg(40000, 40000, 4000);
  config.jpegFrames = {big};
  StartCamera();
  Device d;
  host::CallbackRecorder r;
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "NCB855(MJPEG)";
  ASSERT_EQ(
      d.Connect(r.Context(), address.data(), 2, cam->Port(), user.data(), password.data(), 1, CODEC_MJPEG, model.data()),
      S_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The limit (10 s) and half as much again for a loaded machine.
  const bool reported = r.WaitForStatus(NETDEV_STATUS_NO_DATA, 15000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  d.Disconnect();
  r.MarkStopped();
  std::printf("[ measured ] messoa_cam NCB855, 40000 x 40000 pictures: %zu handed on, status %s after %lld ms\n",
              r.FrameCount(), reported ? "85" : "none", static_cast<long long>(ms));
  EXPECT_TRUE(reported);
  EXPECT_EQ(r.FrameCount(), 0u);

  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(320, 240, 2, "IP-CAM-JPEG");
  std::string body;
  for (int i = 0; i < 20; ++i)
    body += "--IP-CAM-JPEG\r\nContent-type: image/jpeg\r\nContent-length: " + std::to_string(big.size()) +
            "\r\n\r\n" + big + "\r\n";
  Device nic;
  host::CallbackRecorder nr;
  ASSERT_TRUE(StreamNicReply(s.Reply(body), nic, nr));
  EXPECT_TRUE(nr.WaitForStatus(NETDEV_STATUS_NO_DATA, 15000));
  nic.Disconnect();
  nr.MarkStopped();
  std::printf("[ measured ] messoa_cam NIC835, 40000 x 40000 pictures labelled 320 x 240: %zu handed on\n",
              nr.FrameCount());
  EXPECT_EQ(nr.FrameCount(), 0u);
}

TEST_F(MessoaDriver, ImageAdjustmentPtzAndIo) {
  StartCamera();
  ASSERT_EQ(ConnectDevice("NCB855(MJPEG)"), S_OK);
  LONG v = 0;
  EXPECT_EQ(dev->GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 100);  // Brightness
  EXPECT_EQ(dev->GetVideoProcAmp(0, &v), S_OK);
  EXPECT_EQ(v, 128);  // Contrast
  EXPECT_EQ(dev->SetVideoProcAmp(3, 42), S_OK);
  EXPECT_EQ(cam->SensorValue("Hue"), 42);
  LONG mn, mx, st, df;
  EXPECT_EQ(dev->GetVideoProcRange(2, &mn, &mx, &st, &df), S_OK);
  EXPECT_EQ(mx, 255);
  EXPECT_EQ(df, 128);

  _tagPTZINFO info{};
  char ip[] = "127.0.0.1", user[] = "admin", pw[] = "secret";
  EXPECT_EQ(dev->InitPTZCtrl(2, ip, cam->Port(), user, pw, &info), S_OK);
  EXPECT_EQ(dev->This(), rec.Context());  // a connected object keeps its host context
  EXPECT_EQ(info.caps[6], 1);
  EXPECT_EQ(info.caps[7], 0);
  EXPECT_EQ(info.presetCount, 32);
  dev->PanLeft(true);
  dev->PanLeft(false);  // a stop sends no further step
  dev->SetTiltSpeed(3);
  dev->TiltDown(true);
  dev->ZoomIn(true);
  std::vector<std::string> ptz;
  for (const auto& r : cam->Requests())
    if (r.find("ptz.cgi") != std::string::npos) ptz.push_back(r);
  ASSERT_EQ(ptz.size(), 3u);
  EXPECT_EQ(ptz[0], "GET /cgi-bin/admin/ptz.cgi?action=set&pan=-2 HTTP/1.1");
  EXPECT_EQ(ptz[1], "GET /cgi-bin/admin/ptz.cgi?action=set&tilt=-3 HTTP/1.1");
  EXPECT_EQ(ptz[2], "GET /cgi-bin/admin/ptz.cgi?action=set&zoom=10 HTTP/1.1");

  EXPECT_EQ(dev->InitDioCtrl(ip, cam->Port(), user, pw, nullptr), S_OK);
  int in = 0, out = 0;
  EXPECT_EQ(dev->GetCountsOfDioPorts(&in, &out), S_OK);
  EXPECT_EQ(in + out, 2);
  cam->Config().inputs[1] = 1;
  int state = -1;
  EXPECT_EQ(dev->GetDiStatus(1, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(dev->SetDoStatus(1, 1), S_OK);
  EXPECT_EQ(cam->Requests().back(), "GET /cgi-bin/io/output.cgi?action=1:/ HTTP/1.1");

  cam->Config().password = "changed";
  EXPECT_EQ(dev->SetVideoProcAmp(3, 1), E_ACCESSDENIED);  // a refused write is not success
}

TEST_F(MessoaDriver, LibraryConnectsWithTheShippedDefaultLogin) {
  config.password = "9507";  // the factory login of messoa_cam.ini beside the library
  config.jpegFrames = {Jpeg(640, 480)};
  StartCamera();
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "messoa_cam.so")) << lib.Error();
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  host::CallbackRecorder r;
  std::string address = "127.0.0.1", u = "", p = "ignored", m = "NCB855(MJPEG)";
  EXPECT_EQ(src->Connect(r.Context(), address.data(), 0, cam->Port(), u.data(), p.data(), 1, CODEC_MJPEG, m.data()),
            S_OK);
  src->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  EXPECT_TRUE(r.WaitForFrames(3, 10000));
  src->Disconnect();
  r.MarkStopped();
  src->Release();
  EXPECT_TRUE(r.Misuse().empty());
}

TEST(MessoaModule, QueryStreamModeAndIdentity) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "messoa_cam.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error));
  EXPECT_EQ(d.driverName, "MESSOA");
  EXPECT_EQ(d.driverVersion, 2009040700);
  EXPECT_EQ(d.driverId, "{E2359342-5020-42D2-918D-EC1BB3BE3907}");
  ASSERT_EQ(d.brands.size(), 1u);
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  int mode = -1;
  EXPECT_EQ(src->QueryStreamMode(2, &mode), S_FALSE);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(src->QueryStreamMode(0, &mode), S_OK);
  EXPECT_EQ(mode, 0);
  void* q = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IDVRCreateIPCam, &q), S_OK);
  _tagIPCAM_SUPPORTED_CAPS caps{};
  static_cast<IDVRCreateIPCam*>(q)->GetIPCamCaps(0, &caps);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 0);
  static_cast<IUnknown*>(q)->Release();
  src->Release();
}

}  // namespace

namespace {

// A host that disconnects from inside a frame callback of the RTSP client while another of its
// threads disconnects the same object: that thread's Disconnect stops the client, which waits for
// the callback, so the Disconnect inside the callback must not wait for anything that thread
// holds meanwhile. Both return and the object goes.
struct DisconnectingHost {
  Device* device = nullptr;
  std::atomic<bool> inCallback{false};
  std::atomic<bool> otherBegan{false};
  std::atomic<bool> callbackReturned{false};
  static void OnData(void* ctx, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    auto* h = static_cast<DisconnectingHost*>(ctx);
    if (h->inCallback.exchange(true)) return;
    while (!h->otherBegan) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The other thread is then inside its Disconnect, waiting in the client's Stop for this callback.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    h->device->Disconnect();
    h->callbackReturned = true;
  }
  static void OnStatus(void*, int) {}
};

bool WaitFor(const std::atomic<bool>& flag, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!flag && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag;
}

TEST_F(MessoaDriver, DisconnectInsideAClientCallbackBesideAnotherThreadsDisconnect) {
  StartCamera();
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(dev, 1);
  ASSERT_NE(api, nullptr);
  api->set_frames(100000, CODEC_MPEG4);
  DisconnectingHost h;
  h.device = dev;
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "NCB855(MPEG4_2)";
  ASSERT_EQ(dev->Connect(&h, address.data(), 0, cam->Port(), user.data(), password.data(), 1, CODEC_MPEG4, model.data()),
            S_OK);
  ASSERT_EQ(dev->StartRecieve(&DisconnectingHost::OnData, &DisconnectingHost::OnStatus), S_OK);
  ASSERT_TRUE(WaitFor(h.inCallback, 30000));
  std::atomic<bool> otherReturned{false};
  std::thread other([&] {
    h.otherBegan = true;
    dev->Disconnect();
    otherReturned = true;
  });
  // Generous: both return within moments unless they wait for each other, which never ends.
  if (!WaitFor(otherReturned, 30000) || !WaitFor(h.callbackReturned, 1000)) {
    std::fprintf(stderr, "the two Disconnects wait for each other; stopping the program\n");
    std::fflush(stderr);
    std::abort();
  }
  other.join();
}

}  // namespace
