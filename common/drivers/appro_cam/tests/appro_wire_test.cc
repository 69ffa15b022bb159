// appro_cam as the host loads it, against a fake Appro device on loopback: identification by the
// start page with the shipped default login, stream format and channel queries, the stream choice,
// qbox H.264 with the size from FFmpeg's decoder, MJPEG, MPEG-4 and audio parts, and the image pages.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "appro_test_util.h"
#include "ffmpeg_fixture.h"
#include "ffmpeg_push_check.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/trickle_check.h"

namespace {

using appro_test::AnnexB;
using appro_test::Bytes;
using appro_test::Cat;
using appro_test::LengthPrefixed;
using appro_test::Qbox;
using host::CallbackRecorder;
using netdev_test::HttpFakeServer;
using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;
using namespace appro_test;  // flag constants

const char kApproPage[] =
    "<html><OBJECT ID=\"VDC\" CODEBASE=\"/VDControl.CAB#version=1,0,0,38\"></OBJECT></html>";
const char kImagePage[] =
    "var img={contrast:\"120\",sharpness:\"3\"}; DCL_1={brightness:\"64\"}; saturation:\"200\"; hue:\"7\";";

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string Part(const std::string& type, const std::string& body, const std::string& extra = "") {
  return "\r\n--myboundary\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "\r\n" + body;
}

class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// A fake device: start page, vb.htm queries, imgtune.htm and one stream body per stream path.
struct FakeAppro {
  bool h264 = true;
  int format = 1;
  std::string stream;  // answered on every stream path
  int streamStatus = 200;
  int writeStatus = 200;

  HttpFakeServer server;

  void Start() {
    server.RequireBasic("Admin", "5172");
    // The pages end their connection; without it every reply would wait out the driver's read limit.
    server.CloseAfterEachReply();
    server.On("GET", "/", [this](const HttpRequestRecord&) {
      return HttpReply{200, std::string(kApproPage) + (h264 ? "<script>var is264=1;</script>" : ""), "text/html"};
    });
    server.On("GET", "/vb.htm", [this](const HttpRequestRecord& r) {
      if (r.query == "getformat") return HttpReply{200, "OK getformat=" + std::to_string(format) + "'"};
      if (r.query == "getmaxchannel") return HttpReply{200, "OK getmaxchannel=2'"};
      return HttpReply{writeStatus, "OK " + r.query};
    });
    server.On("GET", "/imgtune.htm", [](const HttpRequestRecord&) { return HttpReply{200, kImagePage}; });
    for (const char* path : {"/avc.cgi", "/ipcam/mpeg4.cgi", "/ipcam/sjpeg.cgi"})
      server.On("GET", path, [this](const HttpRequestRecord&) {
        return HttpReply{streamStatus, stream, "multipart/x-mixed-replace;boundary=myboundary"};
      });
  }
  // The target of the first stream request, or "".
  std::string StreamTarget() {
    for (const auto& r : server.Requests())
      if (r.path != "/" && r.path != "/vb.htm" && r.path != "/imgtune.htm") return r.target;
    return "";
  }
};

class ApproWire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "appro_cam.so")) << lib.Error(); }

  template <class I>
  I* Create(REFIID iid) {
    I* p = lib.CreateAs<I>(iid);
    EXPECT_NE(p, nullptr);
    return p;
  }
  // Connects with an empty login (the driver's default login) and starts the stream.
  IQVNetDevSrcCtrl* Start(FakeAppro& device, CallbackRecorder& rec, CODEC_TYPE codec, int audio = 0,
                          HRESULT expected = S_OK) {
    auto* src = Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    char address[] = "127.0.0.1", empty[] = "";
    src->SetAudio(audio);
    EXPECT_EQ(src->Connect(rec.Context(), address, 1, device.server.Port(), empty, empty, 1, codec, nullptr),
              expected);
    EXPECT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    return src;
  }
  static void Stop(IQVNetDevSrcCtrl* src, CallbackRecorder& rec) {
    src->Disconnect();
    rec.MarkStopped();
    EXPECT_EQ(src->Release(), 0u);
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }

  host::DriverLibrary lib;
};

TEST_F(ApproWire, IdentifiedByTheStartPageWithTheShippedLogin) {
  FakeAppro device;
  device.Start();
  auto* cam = Create<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  char address[] = "127.0.0.1", empty[] = "", model[64] = "old";
  EXPECT_EQ(cam->CheckIPCamModel(address, device.server.Port(), empty, empty, model), S_OK);
  EXPECT_STREQ(model, "Appro - Network video device");
  auto requests = device.server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_TRUE(requests[0].authorized);
  EXPECT_EQ(requests[0].user, "Admin");  // from appro_cam.ini
  EXPECT_EQ(requests[0].Header("Accept-Language"), "zh-tw");

  // Another login is refused by the device; a page without the viewer control is not an Appro.
  char user[] = "guest", password[] = "guest";
  EXPECT_EQ(cam->CheckIPCamModel(address, device.server.Port(), user, password, model), E_FAIL);
  device.server.On("GET", "/", [](const HttpRequestRecord&) {
    return HttpReply{200, "<html>another camera</html>", "text/html"};
  });
  EXPECT_EQ(cam->CheckIPCamModel(address, device.server.Port(), empty, empty, model), E_FAIL);
  EXPECT_EQ(cam->Release(), 0u);
}

TEST_F(ApproWire, StreamsQboxH264WithTheDecodersSize) {
  auto nals = appro_test::FixtureNals();  // SPS, PPS, IDR, P, P of a 176x120 picture
  ASSERT_EQ(nals.size(), 5u);
  Bytes overrun = Qbox(0, 2, kOtherFlags, LengthPrefixed({nals[4]}));
  overrun[27] += 1;  // the NAL length runs one byte past its box
  FakeAppro device;
  device.stream =
      Part("image/avc",
           Str(Cat({Qbox(0, 2, kConfigFlags, LengthPrefixed({nals[0], nals[1]})),
                    Qbox(0, 2, kKeyFlags, LengthPrefixed({nals[2]}))})),
           "X-Framerate: 15\r\nX-Resolution: 640*480\r\n") +
      Part("image/avc", Str(Qbox(0, 2, kOtherFlags, LengthPrefixed({nals[3]})))) +
      Part("image/avc", Str(overrun)) +
      Part("image/avc", Str(Qbox(1, 0, 0, Bytes(160, 0x7F)))) +  // audio box while audio is off
      Part("image/avc", Str(Qbox(0, 2, kOtherFlags, LengthPrefixed({nals[4]}))));
  device.Start();
  CallbackRecorder rec;
  rec.KeepPayloads(true);
  auto* src = Start(device, rec, CODEC_H264);

  // The start page's "is264" leaves the codec to the host; getmaxchannel fills the channel count.
  const _tagVideoParams* video = src->GetVideoParams();
  EXPECT_EQ(LoadVideoFormat(*video).codec, CODEC_H264);  // the stream runs already
  EXPECT_EQ(video->reserved0, 2);
  EXPECT_EQ(LoadAudioCodec(*src->GetAudioParams()), CODEC_AUDIO_G711U_ALT);
  EXPECT_EQ(src->GetAudioParams()->wfx.wFormatTag, 7);

  ASSERT_TRUE(rec.WaitForFrames(3, 10000));
  EXPECT_EQ(device.StreamTarget(), "/avc.cgi?ch=0&audiostream=0");
  auto frames = rec.Frames();
  auto payloads = rec.Payloads();
  // Configuration and key frame make one key frame, the configuration's NAL units first.
  EXPECT_EQ(frames[0].codec, CODEC_H264);
  EXPECT_EQ(frames[0].kind, FRAME_I);
  EXPECT_EQ(payloads[0], AnnexB({nals[0], nals[1], nals[2]}));
  EXPECT_EQ(frames[0].width, 176);  // the decoder's size, not the header's 640*480
  EXPECT_EQ(frames[0].height, 120);
  EXPECT_EQ(frames[0].rate, 15);
  EXPECT_EQ(frames[1].kind, FRAME_P);
  EXPECT_EQ(payloads[1], AnnexB({nals[3]}));
  // The overrunning part and the audio box are not delivered; the stream goes on.
  EXPECT_EQ(frames[2].kind, FRAME_P);
  EXPECT_EQ(payloads[2], AnnexB({nals[4]}));
  EXPECT_EQ(frames[2].width, 176);
  EXPECT_EQ(video->vih.AvgTimePerFrame, 666666);  // a frame rate of 15
  Stop(src, rec);
  EXPECT_EQ(rec.Frames().size(), 3u);
}

TEST_F(ApproWire, MjpegAndAudioParts) {
  const std::string jpeg = Str(appro_test::ReadFile(appro_test::TestData("jpeg/testsrc_160x96.jpg")));
  FakeAppro device;
  device.h264 = false;
  device.format = 0;
  device.stream = Part("image/jpeg", jpeg, "X-Resolution: 640*480\r\n") +
                  Part("audio/wav", std::string(320, '\x55'), "X-Codec: ulaw\r\n") +
                  Part("text/plain", "passed over") + Part("image/jpeg", "not a jpeg") + Part("image/jpeg", jpeg);
  device.Start();
  CallbackRecorder rec;
  rec.KeepPayloads(true);
  auto* src = Start(device, rec, CODEC_H264, /*audio=*/1);
  ASSERT_TRUE(rec.WaitForFrames(3, 10000));
  EXPECT_EQ(device.StreamTarget(), "/ipcam/sjpeg.cgi?ch=0&audiostream=1");
  auto frames = rec.Frames();
  EXPECT_EQ(frames[0].codec, CODEC_MJPEG);
  EXPECT_EQ(frames[0].kind, FRAME_I);
  EXPECT_EQ(frames[0].width, 160);  // from the frame's SOF0
  EXPECT_EQ(frames[0].height, 96);
  EXPECT_EQ(frames[0].rate, 30);    // no frame-rate header is read for MJPEG
  EXPECT_EQ(frames[0].length, static_cast<int>(jpeg.size()));
  EXPECT_EQ(frames[1].codec, CODEC_AUDIO_G711U_ALT);
  EXPECT_EQ(frames[1].kind, FRAME_AUDIO);
  EXPECT_EQ(frames[1].length, 320);
  EXPECT_EQ(frames[2].codec, CODEC_MJPEG);  // the part without a frame header was dropped
  Stop(src, rec);
}

TEST_F(ApproWire, Mpeg4KindAndSizeFromTheLayerHeader) {
  const Bytes m4v = appro_test::ReadFile(appro_test::TestData("mpeg4/testsrc_208x112_i_p.m4v"));
  ASSERT_EQ(m4v.size(), 2211u);
  const std::string intra(m4v.begin(), m4v.begin() + 2102), predicted(m4v.begin() + 2102, m4v.end());
  FakeAppro device;
  device.h264 = false;
  device.format = 1;
  device.stream = Part("image/mpeg4", intra, "X-Framerate: 25\r\nX-Resolution: 320*240\r\n") +
                  Part("image/mpeg4", predicted) + Part("image/mpeg4", "no picture here");
  device.Start();
  CallbackRecorder rec;
  auto* src = Start(device, rec, CODEC_H264);
  ASSERT_TRUE(rec.WaitForFrames(2, 10000));
  EXPECT_EQ(device.StreamTarget(), "/ipcam/mpeg4.cgi?ch=0&audiostream=0");
  auto frames = rec.Frames();
  EXPECT_EQ(frames[0].codec, CODEC_MPEG4);
  EXPECT_EQ(frames[0].kind, FRAME_I);
  EXPECT_EQ(frames[0].width, 208);
  EXPECT_EQ(frames[0].height, 112);
  EXPECT_EQ(frames[0].rate, 25);
  EXPECT_EQ(frames[1].kind, FRAME_P);
  EXPECT_EQ(frames[1].width, 208);
  Stop(src, rec);
  EXPECT_EQ(rec.Frames().size(), 2u);  // a part without a VOP is not a frame
}

TEST_F(ApproWire, UnknownStreamFormatRefusesTheConnection) {
  FakeAppro device;
  device.h264 = false;
  device.format = 2;
  device.Start();
  CallbackRecorder rec;
  auto* src = Start(device, rec, CODEC_MPEG4, 0, E_FAIL);
  // The base's thread tries again and reports the failed connection.
  ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_CONNECT_FAILED, 10000));
  EXPECT_EQ(device.StreamTarget(), "");
  Stop(src, rec);
}

TEST_F(ApproWire, StreamRefusedWith401Reports91) {
  FakeAppro device;
  device.streamStatus = 401;
  device.Start();
  CallbackRecorder rec;
  auto* src = Start(device, rec, CODEC_H264);
  ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_UNAUTHORIZED, 10000));
  EXPECT_TRUE(rec.Frames().empty());
  Stop(src, rec);
}

// An MJPEG device on the scripted server: its pages answer and close; stream serves its stream
// request.
netdev_test::ScriptedTcpServer::Script MjpegDevice(std::function<void(netdev_test::TcpConnection&)> stream) {
  return [stream](netdev_test::TcpConnection& c) {
    std::string request;
    if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
    const std::string target = request.substr(4, request.find(' ', 4) - 4);
    auto page = [](const std::string& body) { return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body; };
    if (target == "/") c.Send(page(kApproPage));
    else if (target.rfind("/vb.htm", 0) == 0) c.Send(page("OK getformat=0'"));
    else if (target.rfind("/ipcam/sjpeg.cgi", 0) == 0) stream(c);
    else c.Send("HTTP/1.0 404 Not Found\r\n\r\n");
  };
}

// A live MJPEG device: its stream sends a part every 10 ms until the connection goes.
netdev_test::ScriptedTcpServer::Script LiveMjpegDevice(std::string part) {
  return MjpegDevice([part](netdev_test::TcpConnection& c) {
    if (!c.Send("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n")) return;
    while (c.Send(part) && !c.WaitForDrop(10)) {
    }
  });
}

// An MJPEG device whose stream is another server's reply, as it is; the connection closes after it.
netdev_test::ScriptedTcpServer::Script ServedMjpegDevice(std::string reply) {
  return MjpegDevice([reply](netdev_test::TcpConnection& c) { c.Send(reply); });
}

// A device that trickles in the middle of its stream, one byte every 100 ms: the reader ends the
// stream with 85 within a part's time and the base connects again.
TEST_F(ApproWire, TrickleMidStreamEndsThePartAndReconnects) {
  const std::string jpeg = Str(appro_test::ReadFile(appro_test::TestData("jpeg/testsrc_160x96.jpg")));
  netdev_test::ScriptedTcpServer device(LiveMjpegDevice(Part("image/jpeg", jpeg, "X-Resolution: 160*96\r\n")));
  netdev_test::HostileProxy proxy(device.Port());
  CallbackRecorder rec;
  auto* src = Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  char address[] = "127.0.0.1", empty[] = "";
  ASSERT_EQ(src->Connect(rec.Context(), address, 1, proxy.Port(), empty, empty, 1, CODEC_MJPEG, nullptr), S_OK);
  ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  EXPECT_TRUE(netdev_test::EndsAndStreamsAgainWhenTrickled(proxy, rec, {NETDEV_STATUS_NO_DATA}));
  Stop(src, rec);
}

// The MJPEG stream of a standard server, ffmpeg's mpjpeg muxer and its HTTP server: its parts
// carry no X-Resolution, so the first picture's frame header describes the stream. Every picture
// reaches the host as ffmpeg encoded it, with its own size: the muxer's bytes plain, the server's
// chunked reply, and its reply with pictures above one chunk.
TEST_F(ApproWire, StreamsFfmpegsServerPush) {
  const netdev::test::MpjpegStream small = netdev::test::MakeMpjpegStream(320, 240, 5, "myboundary");
  const netdev::test::MpjpegStream large = netdev::test::MakeMpjpegStream(1280, 720, 5, "myboundary", 2);
  struct Form {
    std::string name, reply;
    const netdev::test::MpjpegStream* s;
    int width, height;
  } forms[] = {{"muxer bytes, plain", small.Reply(small.body), &small, 320, 240},
               {"ffmpeg's server, chunked", small.serverReply, &small, 320, 240},
               {"ffmpeg's server, chunked, 1280x720", large.serverReply, &large, 1280, 720}};
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    netdev_test::ScriptedTcpServer device(ServedMjpegDevice(f.reply));
    CallbackRecorder rec;
    rec.KeepPayloads(true);
    auto* src = Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    char address[] = "127.0.0.1", empty[] = "";
    ASSERT_EQ(src->Connect(rec.Context(), address, 1, device.Port(), empty, empty, 1, CODEC_MJPEG, nullptr), S_OK);
    ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    // The server closes after its pictures; the reader's status follows the last of them (a
    // reconnect may bring the pictures again).
    netdev::test::ExpectFfmpegPictures(*src, rec, "appro_cam | " + f.name, *f.s, f.width, f.height, true);
    EXPECT_EQ(src->Release(), 0u);
  }
}

TEST_F(ApproWire, ImagePages) {
  FakeAppro device;
  device.Start();
  CallbackRecorder rec;
  auto* src = Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  char address[] = "127.0.0.1", empty[] = "";
  ASSERT_EQ(src->Connect(rec.Context(), address, 1, device.server.Port(), empty, empty, 1, CODEC_H264, nullptr),
            S_OK);
  IQVNetDevVideoProcAmp* amp = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevVideoProcAmp, reinterpret_cast<void**>(&amp)), S_OK);

  LONG min, max, step, def;
  ASSERT_EQ(amp->GetVideoProcRange(3, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, 0);
  EXPECT_EQ(max, 255);
  EXPECT_EQ(step, 8);
  EXPECT_EQ(def, 128);

  // This driver's numbers: 0 contrast, 1 brightness, 2 saturation, 3 hue.
  const LONG want[] = {120, 64, 200, 7};
  for (LONG property = 0; property < 4; ++property) {
    LONG value = -1;
    ASSERT_EQ(amp->GetVideoProcAmp(property, &value), S_OK);
    EXPECT_EQ(value, want[property]) << property;
  }
  device.server.Clear();
  EXPECT_EQ(amp->SetVideoProcAmp(2, 96), S_OK);
  auto requests = device.server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/vb.htm?saturation=96");
  EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1");
  EXPECT_EQ(amp->SetVideoProcAmp(4, 1), E_PROP_ID_UNSUPPORTED);
  // Only the device's acceptance is a success.
  device.writeStatus = 401;
  EXPECT_EQ(amp->SetVideoProcAmp(0, 10), E_ACCESSDENIED);
  device.writeStatus = 500;
  EXPECT_EQ(amp->SetVideoProcAmp(0, 10), E_FAIL);
  amp->Release();
  Stop(src, rec);
}

TEST_F(ApproWire, ConstantAnswers) {
  auto* src = Create<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  int mode = 0;
  EXPECT_EQ(src->QueryStreamMode(0, &mode), S_OK);
  EXPECT_EQ(mode, 1);
  IDVRCreateIPCam* cam = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IDVRCreateIPCam, reinterpret_cast<void**>(&cam)), S_OK);
  _tagIPCAM_SUPPORTED_CAPS caps{9, 9, 9};
  EXPECT_EQ(cam->GetIPCamCaps(0, &caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 0);
  EXPECT_EQ(caps.bDio, 0);
  cam->Release();
  EXPECT_EQ(src->Release(), 0u);

  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brandVersion, 20100511u);
  ASSERT_EQ(d.brands.size(), 1u);
  EXPECT_EQ(d.brands[0], "APPRO");
  EXPECT_EQ(d.driverName, "APPRO");
  EXPECT_EQ(d.driverVersion, 2010051100);
  EXPECT_EQ(d.driverId, platform::GuidToString(platform::Guid("{1AF3D60A-CFF3-4CEF-99DD-F80294B8F9C0}")));
  EXPECT_EQ(d.classId, platform::GuidToString(CATID_QVNetDevDriver));
  void* out = nullptr;
  EXPECT_EQ(lib.Create(IID_IQVNetDevBrandInfo, nullptr), E_POINTER);
  EXPECT_EQ(lib.Create(IID_IQVNetDevImaging, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
