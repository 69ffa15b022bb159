// flexwatch_cam as the host loads it, against a fake camera on the scripted server: the fwstream
// channel (every frame class, audio, broken channels), the CGI behind Digest challenges (checked
// with the HTTP fake's Digest helpers) and the PTZ requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "common/base64.h"
#include "fw_fixtures.h"
#include "fw_stream.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"  // Digest helpers
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/trickle_check.h"

namespace flexwatch {
namespace {

using namespace test;
using host::CallbackRecorder;
using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;

class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

std::string Text(const Bytes& b) { return {b.begin(), b.end()}; }

std::string BasicLogin(const char* user, const char* password) {
  char out[256];
  Base64EncodeCredentials(user, password, out);
  return "Authorization: Basic " + std::string(out) + "\r\n";
}

// One request as the fake camera read it.
struct CamRequest {
  std::string text;  // request line and headers
  std::string path, query;
  // Values of the headers of that name, in order.
  std::vector<std::string> Headers(std::string_view name) const {
    std::vector<std::string> out;
    size_t pos = text.find("\r\n");
    while (pos != std::string::npos && pos + 2 < text.size()) {
      size_t end = text.find("\r\n", pos + 2);
      std::string_view line = std::string_view(text).substr(pos + 2, end - pos - 2);
      if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':')
        out.emplace_back(line.substr(name.size() + 2));
      pos = end;
    }
    return out;
  }
  std::string Header(std::string_view name) const {
    auto all = Headers(name);
    return all.empty() ? "" : all.front();
  }
};

std::string Reply(int status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\n" + headers + "\r\n" + body;
}

// A FlexWATCH camera on the scripted server. Like the devices it answers each CGI request and
// closes the connection; the stream request gets `stream` (then the connection is held open, or
// closed). Routes answer by path; the model, stream-settings and PTZ requests have defaults.
class FakeCamera {
 public:
  using Route = std::function<std::string(const CamRequest&)>;
  std::string stream;
  bool holdStream = true;
  // Sent every 20 ms after the stream while it is held, when not empty: a live camera's frames.
  std::string repeat;

  FakeCamera() {
    On("/cgi-bin/fwsysget.cgi", [](const CamRequest&) { return Reply(200, "Version=2.1\r\nModel=1012\r\n"); });
    On("/asp-get/fwvmdget.asp",
       [](const CamRequest&) { return Reply(200, "VIDEO_FORMAT_CFG=1\r\nFRAMERATE=3\r\nCAMCOUNT=2\r\n"); });
    On("/cgi-bin/fwptzctr.cgi", [](const CamRequest&) { return Reply(200, "OK"); });
  }
  // Replaces the stream while connections may be served.
  void SetStream(std::string bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    stream = std::move(bytes);
  }
  void On(const std::string& path, Route route) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_routes[path] = std::move(route);
  }

  ScriptedTcpServer::Script Script() {
    return [this](TcpConnection& c) {
      CamRequest r;
      if (!c.ReceiveUntil("\r\n\r\n", &r.text)) return;
      std::string_view line = std::string_view(r.text).substr(0, r.text.find("\r\n"));
      std::string_view target = line.substr(line.find(' ') + 1);
      target = target.substr(0, target.find(' '));
      r.path = std::string(target.substr(0, target.find('?')));
      if (target.find('?') != std::string_view::npos) r.query = std::string(target.substr(target.find('?') + 1));
      Route route;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(r);
        if (m_routes.count(r.path)) route = m_routes[r.path];
      }
      if (r.path == "/cgi-bin/fwstream.cgi") {
        std::string bytes;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          bytes = stream;
        }
        c.Send(bytes);
        if (!holdStream) return;
        if (repeat.empty()) {
          c.WaitForDrop();
          return;
        }
        while (c.Send(repeat) && !c.WaitForDrop(20)) {
        }
        return;
      }
      c.Send(route ? route(r) : Reply(404, "not found"));
    };
  }
  std::vector<CamRequest> Requests(const std::string& path = "") {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CamRequest> out;
    for (const auto& r : m_requests)
      if (path.empty() || r.path == path) out.push_back(r);
    return out;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, Route> m_routes;
  std::vector<CamRequest> m_requests;
};

class FlexWatchWire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "flexwatch_cam.so")) << lib.Error(); }

  IQVNetDevSrcCtrl* Connect(CallbackRecorder& rec, int port, const char* user, const char* password,
                            int stream = 1) {
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    EXPECT_NE(src, nullptr);
    if (!src) return nullptr;
    char address[] = "127.0.0.1";
    std::string u = user, p = password;
    char model[] = "FlexWATCH - FW-1200";
    EXPECT_EQ(src->Connect(rec.Context(), address, 0, port, u.data(), p.data(), stream, CODEC_H264, model), S_OK);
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

TEST_F(FlexWatchWire, ModuleSurface) {
  EXPECT_EQ(lib.Create(IID_IQVNetDevSrcCtrl, nullptr), E_POINTER);
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brandVersion, 20100511u);
  EXPECT_EQ(d.brands, std::vector<std::string>{"FlexWATCH"});
  EXPECT_EQ(d.driverName, "FlexWATCH");
  EXPECT_EQ(d.driverVersion, 2009040700);
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  int mode = 0;
  EXPECT_EQ(src->QueryStreamMode(2, &mode), S_OK);
  EXPECT_EQ(mode, 1);
  char path[] = "/nowhere/rtsp.so";
  EXPECT_EQ(src->LoadRTSPClient(path), S_OK);
  void* p = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevDriverInfo, &p), S_OK);
  auto* info = static_cast<IQVNetDevDriverInfo*>(p);
  EXPECT_EQ(info->GetDriverID(), platform::Guid("{D830BF88-E028-4CEF-B404-B223994A5005}"));
  info->Release();
  ASSERT_EQ(src->QueryInterface(IID_IDVRCreateIPCam, &p), S_OK);
  auto* create = static_cast<IDVRCreateIPCam*>(p);
  _tagIPCAM_SUPPORTED_CAPS caps{};
  EXPECT_EQ(create->GetIPCamCaps(0, &caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ, 1);
  EXPECT_EQ(caps.bDio, 0);
  create->Release();
  EXPECT_EQ(src->Release(), 0u);
}

TEST_F(FlexWatchWire, Identification) {
  struct Case {
    const char* reply;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\nModel=1012\r\n", S_OK, "FlexWATCH - FW-1200"},
      {"HTTP/1.0 200 OK\r\n\r\nModel=2000\r\n", S_OK, "FlexWATCH - Unknown Model"},
      {"HTTP/1.0 200 OK\r\n\r\nVersion=1\r\n", E_FAIL, ""},
      {"HTTP/1.0 401 Unauthorized\r\n\r\nModel=1012\r\n", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeCamera camera;
    camera.On("/cgi-bin/fwsysget.cgi", [&](const CamRequest&) { return std::string(c.reply); });
    ScriptedTcpServer server(camera.Script());
    auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    ASSERT_NE(create, nullptr);
    char address[] = "127.0.0.1", user[] = "u", password[] = "p", model[64] = "";
    EXPECT_EQ(create->CheckIPCamModel(address, server.Port(), user, password, model), c.result);
    EXPECT_STREQ(model, c.model);
    EXPECT_EQ(create->Release(), 0u);
  }
  // Nothing listening: E_FAIL.
  int port;
  {
    ScriptedTcpServer gone(FakeCamera().Script());
    port = gone.Port();
  }
  auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  char address[] = "127.0.0.1", model[64] = "";
  EXPECT_EQ(create->CheckIPCamModel(address, port, nullptr, nullptr, model), E_FAIL);
  EXPECT_EQ(create->Release(), 0u);
}

TEST_F(FlexWatchWire, EveryFrameClassReachesTheHost) {
  const Bytes jpeg = JpegAsSent(TestData("jpeg_320x240.jpg"));
  const Bytes mpeg4I = TestData("mpeg4_352x288_i.m4v"), mpeg4P = TestData("mpeg4_352x288_p.m4v");
  const Bytes h264Key = TestData("h264_640x360_key.264"), h264P = TestData("h264_640x360_p.264");
  const Bytes audio(320, 0x55);
  FakeCamera camera;
  camera.stream = Text(Channel({jpeg, FrameWithHeader(0x44, mpeg4I), FrameWithHeader(0x44, mpeg4P),
                                FrameWithHeader(0x45, h264Key), FrameWithHeader(0x45, h264P),
                                FrameWithHeader(0x90, audio), FrameWithHeader(0x91, audio),
                                FrameWithHeader(0x92, audio), FrameWithHeader(0x99, audio)}));
  ScriptedTcpServer server(camera.Script());
  CallbackRecorder rec;
  rec.KeepPayloads(true);
  // An empty user takes the factory login of the shipped INI file; stream 2 of a two-camera server.
  IQVNetDevSrcCtrl* src = Connect(rec, server.Port(), "", "", 2);
  ASSERT_NE(src, nullptr);
  src->SetAudio(1);
  ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(9, 10000));

  struct Want {
    CODEC_TYPE codec;
    uint32_t kind;
    int width, height;
    Bytes payload;
  } want[] = {
      {CODEC_MJPEG, FRAME_I, 320, 240, jpeg},
      {CODEC_MPEG4, FRAME_I, 352, 288, mpeg4I},
      {CODEC_MPEG4, FRAME_P, 352, 288, mpeg4P},
      {CODEC_H264, FRAME_I, 640, 360, h264Key},
      {CODEC_H264, FRAME_P, 640, 360, h264P},
      {CODEC_AUDIO_MAKER_900, FRAME_AUDIO, 640, 360, audio},
      {CODEC_AUDIO_MAKER_A00, FRAME_AUDIO, 640, 360, audio},
      {CODEC_AUDIO_MAKER_B00, FRAME_AUDIO, 640, 360, audio},
      {CODEC_AUDIO_IMAADPCM, FRAME_AUDIO, 640, 360, audio},
  };
  const auto frames = rec.Frames();
  const auto payloads = rec.Payloads();
  ASSERT_EQ(frames.size(), std::size(want));
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].codec, want[i].codec);
    EXPECT_EQ(frames[i].kind, want[i].kind);
    EXPECT_EQ(frames[i].width, want[i].width);
    EXPECT_EQ(frames[i].height, want[i].height);
    EXPECT_EQ(frames[i].rate, 15);  // FRAMERATE 3 of a 30-frame system
    EXPECT_EQ(frames[i].length, static_cast<int32_t>(want[i].payload.size()));
    EXPECT_EQ(payloads[i], want[i].payload);
  }
  // The video record follows the last video frame.
  const _tagVideoParams video = CopyVideoParams(*src->GetVideoParams());  // the stream still runs
  EXPECT_EQ(video.codec, CODEC_H264);
  EXPECT_EQ(video.vih.bmiHeader.biWidth, 640);
  EXPECT_EQ(video.vih.bmiHeader.biCompression, FourCCForCodec(CODEC_H264));
  EXPECT_EQ(video.reserved0, 2);  // channels of the FW-1200
  Stop(src, rec);

  const auto requests = camera.Requests("/cgi-bin/fwstream.cgi");
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0].text;
  EXPECT_TRUE(r.starts_with("GET /cgi-bin/fwstream.cgi?FwModId=0&PortId=1&PauseTime=0&Appkey=0x")) << r;
  EXPECT_NE(r.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\n" + BasicLogin("root", "zeph")), std::string::npos) << r;
}

// Channels a camera must not send: the frames before the fault reach the host, then the code.
// The picture size is kept from frame to frame across connections: a reconnect that starts with a
// P frame still delivers the size the last I frame gave.
TEST_F(FlexWatchWire, PictureSizeSurvivesAReconnect) {
  const Bytes mpeg4I = TestData("mpeg4_352x288_i.m4v"), mpeg4P = TestData("mpeg4_352x288_p.m4v");
  FakeCamera camera;
  camera.holdStream = false;
  ScriptedTcpServer server(camera.Script());
  camera.stream = Text(Channel({FrameWithHeader(0x44, mpeg4I)}));
  CallbackRecorder rec;
  IQVNetDevSrcCtrl* src = Connect(rec, server.Port(), "admin", "pw");
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(1, 10000));
  camera.SetStream(Text(Channel({FrameWithHeader(0x44, mpeg4P)})));
  ASSERT_TRUE(rec.WaitFor([&] {
    for (const auto& f : rec.Frames())
      if (f.kind == FRAME_P) return true;
    return false;
  }, 20000));
  for (const auto& f : rec.Frames()) {
    EXPECT_EQ(f.width, 352);
    EXPECT_EQ(f.height, 288);
  }
  Stop(src, rec);
}

// A camera that trickles in the middle of its channel, one byte every 100 ms: the reader ends the
// stream within a frame's time (85 in a header, 82 in a body) and the base connects again.
TEST_F(FlexWatchWire, TrickleMidStreamEndsTheFrameAndReconnects) {
  const Bytes frame = FrameWithHeader(0x45, TestData("h264_640x360_key.264"));
  FakeCamera camera;
  camera.stream = Text(Channel({frame}));
  camera.repeat = Text(Channel({frame}, ""));
  ScriptedTcpServer server(camera.Script());
  netdev_test::HostileProxy proxy(server.Port());
  CallbackRecorder rec;
  IQVNetDevSrcCtrl* src = Connect(rec, proxy.Port(), "admin", "pw");
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  EXPECT_TRUE(netdev_test::EndsAndStreamsAgainWhenTrickled(proxy, rec, {NETDEV_STATUS_NO_DATA, NETDEV_STATUS_CONNECT_FAILED}));
  Stop(src, rec);
}

TEST_F(FlexWatchWire, BrokenChannelsReportTheirCode) {
  const Bytes good = FrameWithHeader(0x45, TestData("h264_640x360_key.264"));
  auto header = [](uint32_t length, size_t keep) {
    Bytes h(kFwHeaderSize, 0);
    h[0] = 0x44;
    PutLength(h.data(), length);
    h.resize(keep);
    return h;
  };
  std::string truncated = Text(Channel({good}));
  truncated.resize(truncated.size() - 1000);
  struct Case {
    const char* name;
    std::string stream;
    int code;
    size_t frames;
  } cases[] = {
      {"short header", Text(Channel({good, header(200, 30)})), NETDEV_STATUS_NO_DATA, 1},
      {"oversized header", Text(Channel({good, header(kFwMaxFrameLength + 1, 60)})), NETDEV_STATUS_NO_DATA, 1},
      {"length under the header", Text(Channel({header(20, 60)})), NETDEV_STATUS_NO_DATA, 0},
      {"truncated frame", truncated, NETDEV_STATUS_CONNECT_FAILED, 0},
      {"no DaemonId", kOkStatus + std::string(2000, '-'), NETDEV_STATUS_NO_DATA, 0},
      {"unauthorized", "HTTP/1.1 401 Unauthorized\r\n\r\n", NETDEV_STATUS_UNAUTHORIZED, 0},
      {"refused", "HTTP/1.1 503 Busy\r\n\r\n", NETDEV_STATUS_CONNECT_FAILED, 0},
      {"no reply", "", NETDEV_STATUS_NO_DATA, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCamera camera;
    camera.stream = c.stream;
    camera.holdStream = false;  // the camera closes after what it sent
    ScriptedTcpServer server(camera.Script());
    CallbackRecorder rec;
    IQVNetDevSrcCtrl* src = Connect(rec, server.Port(), "admin", "pw");
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    EXPECT_TRUE(rec.WaitForStatus(c.code, 10000));
    EXPECT_EQ(rec.Statuses().front().code, c.code);
    EXPECT_EQ(rec.FrameCount(), c.frames);
    Stop(src, rec);
  }
}

// ---- the CGI behind Digest challenges ----

constexpr const char* kRealm = "FlexCam";  // not the usual realm: the driver must take it from the reply
const std::string kNonce = "3c1d0a6f5b2e47a8b9c0d1e2f3a4b5c6d7e8f901";  // longer than 32 characters
constexpr const char* kOpaque = "7f2c9e";

std::string DigestParam(const std::string& header, const char* name) {
  for (const auto& [k, v] : netdev_test::ParseDigestParams(header))
    if (k == name) return v;
  return {};
}

// The request's Digest authorization, checked as these devices check it (uri = the path).
bool DigestValid(const CamRequest& r, const std::string& user, const std::string& password) {
  const std::string h = r.Header("Authorization");
  auto get = [&](const char* name) { return DigestParam(h, name); };
  if (get("username") != user || get("realm") != kRealm || get("nonce") != kNonce || get("uri") != r.path ||
      get("qop") != "auth" || get("algorithm") != "MD5" || get("opaque") != kOpaque)
    return false;
  const std::string ha1 = netdev_test::Md5Hex(user + ":" + kRealm + ":" + password);
  const std::string ha2 = netdev_test::Md5Hex("GET:" + r.path);
  return get("response") ==
         netdev_test::Md5Hex(ha1 + ":" + kNonce + ":" + get("nc") + ":" + get("cnonce") + ":auth:" + ha2);
}

// Challenges until the request carries a valid Digest authorization, then answers body.
FakeCamera::Route DigestProtected(std::string body, int acceptedStatus = 200) {
  return [body, acceptedStatus](const CamRequest& r) {
    if (DigestValid(r, "admin", "s3cret")) return Reply(acceptedStatus, body);
    return Reply(401, "401 Unauthorized",
                 "WWW-Authenticate: Digest realm=\"" + std::string(kRealm) + "\", domain=\":80\", qop=\"auth\", "
                 "nonce=\"" + kNonce + "\", opaque=\"" + kOpaque + "\", algorithm=\"MD5\", stale=\"FALSE\"\r\n");
  };
}

TEST_F(FlexWatchWire, DigestChallengedSettingsAndImage) {
  FakeCamera camera;
  camera.On("/cgi-bin/fwsysget.cgi", [](const CamRequest&) { return Reply(200, "Model=1312\r\n"); });
  camera.On("/asp-get/fwvmdget.asp", DigestProtected("VIDEO_FORMAT_CFG=2\r\nFRAMERATE=3\r\nCAMCOUNT=1\r\n"));
  camera.On("/asp-get/fwcamget.asp", DigestProtected("HUE=-20\r\nCONTRAST=30\r\nSATURATION=40\r\nBRIGHTNESS=50\r\n"));
  camera.On("/cgi-bin/admin/fwcamset.cgi", DigestProtected("OK"));
  ScriptedTcpServer server(camera.Script());

  CallbackRecorder rec;
  IQVNetDevSrcCtrl* src = Connect(rec, server.Port(), "admin", "s3cret", 3);
  ASSERT_NE(src, nullptr);
  const _tagVideoParams* video = src->GetVideoParams();
  EXPECT_EQ(video->vih.AvgTimePerFrame, 769230);  // 13 frames per second on a 25-field system
  EXPECT_EQ(video->streamIndex, 0);               // stream 3 of a one-camera server
  EXPECT_EQ(video->reserved0, 2);                 // FW-1173-MM

  void* p = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevVideoProcAmp, &p), S_OK);
  auto* amp = static_cast<IQVNetDevVideoProcAmp*>(p);
  LONG value = 0;
  ASSERT_EQ(amp->GetVideoProcAmp(0, &value), S_OK);
  EXPECT_EQ(value, -20);  // property 0 is the hue
  const size_t afterRead = camera.Requests().size();
  ASSERT_EQ(amp->GetVideoProcAmp(3, &value), S_OK);  // from the cache, no request
  EXPECT_EQ(value, 50);
  EXPECT_EQ(camera.Requests().size(), afterRead);
  EXPECT_EQ(amp->SetVideoProcAmp(1, 150), S_OK);
  // The read cache holds the camera's last answer for 3 s; the write does not change it.
  ASSERT_EQ(amp->GetVideoProcAmp(1, &value), S_OK);
  EXPECT_EQ(value, 30);
  EXPECT_EQ(amp->SetVideoProcAmp(4, 0), E_PROP_ID_UNSUPPORTED);
  amp->Release();
  Stop(src, rec);

  // Each challenged request went once without and once with one Digest authorization, whose
  // counts follow each other from 1; the model request carries none.
  std::vector<std::string> counts;
  for (const CamRequest& r : camera.Requests()) {
    SCOPED_TRACE(r.text);
    const auto authorizations = r.Headers("Authorization");
    EXPECT_LE(authorizations.size(), 1u);
    if (r.path == "/cgi-bin/fwsysget.cgi") {
      EXPECT_TRUE(authorizations.empty());
    }
    if (authorizations.empty()) continue;
    EXPECT_TRUE(DigestValid(r, "admin", "s3cret"));
    counts.push_back(DigestParam(authorizations[0], "nc"));
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"00000001", "00000002", "00000003"}));
  const auto writes = camera.Requests("/cgi-bin/admin/fwcamset.cgi");
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().query, "FwModId=0&PortId=0&Contrast=100&FwCgiVer=0x0001");
}

TEST_F(FlexWatchWire, RefusedImageRequestsFail) {
  FakeCamera camera;
  camera.On("/cgi-bin/fwsysget.cgi", [](const CamRequest&) { return Reply(200, "Model=1011\r\n"); });
  // Wrong password: every repeat is challenged again; the write is refused outright.
  camera.On("/asp-get/fwvmdget.asp", DigestProtected("FRAMERATE=5"));
  camera.On("/asp-get/fwcamget.asp", DigestProtected("HUE=1"));
  camera.On("/cgi-bin/admin/fwcamset.cgi", [](const CamRequest&) { return Reply(500, "no"); });
  ScriptedTcpServer server(camera.Script());
  CallbackRecorder rec;
  IQVNetDevSrcCtrl* src = Connect(rec, server.Port(), "admin", "wrong");
  ASSERT_NE(src, nullptr);
  // The stream settings could not be read: the preset frame interval stays.
  EXPECT_EQ(src->GetVideoParams()->vih.AvgTimePerFrame, 333333);
  // ... and the audio record stays cleared.
  EXPECT_EQ(LoadAudioCodec(*src->GetAudioParams()), 0);
  EXPECT_EQ(src->GetAudioParams()->wfx.wFormatTag, 0);
  void* p = nullptr;
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevVideoProcAmp, &p), S_OK);
  auto* amp = static_cast<IQVNetDevVideoProcAmp*>(p);
  LONG value = 7;
  EXPECT_EQ(amp->GetVideoProcAmp(0, &value), E_FAIL);
  EXPECT_EQ(amp->SetVideoProcAmp(0, 10), E_FAIL);
  amp->Release();
  Stop(src, rec);
  EXPECT_EQ(camera.Requests("/asp-get/fwcamget.asp").size(), 2u);  // one repeat, no more
}

// ---- PTZ ----

TEST_F(FlexWatchWire, PtzRequestsCarryTheirCodesAndOneLogin) {
  FakeCamera camera;
  ScriptedTcpServer server(camera.Script());
  auto* ptz = lib.CreateAs<IQVNetDevPTZCtrl>(IID_IQVNetDevPTZCtrl);
  ASSERT_NE(ptz, nullptr);
  _tagPTZINFO info{};
  char address[] = "127.0.0.1", user[] = "ptzuser", password[] = "ptzpw";
  ASSERT_EQ(ptz->InitPTZCtrl(0, address, server.Port(), user, password, &info), S_OK);
  const uint8_t caps[16] = {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(info.caps, caps, sizeof caps));
  EXPECT_EQ(info.panSpeedMax, 16);
  EXPECT_EQ(info.presetCount, 32);
  EXPECT_STREQ(info.pText, "FlexWATCH");

  ptz->SetPanSpeed(20);   // stored as 16
  ptz->SetTiltSpeed(-3);  // stored as 1
  ptz->PanLeft(true);
  ptz->PanLeft(false);    // a stop sends nothing
  ptz->TiltDown(true);
  ptz->TiltDown(false);
  ptz->GotoPreset(5);
  ptz->ZoomOut(false);    // nothing
  ptz->AutopanStop();
  ptz->DeinitPTZCtrl();   // waits for what was posted

  const char* want[] = {"PtzCode=771&PtzParm=16&", "PtzCode=769&PtzParm=1&", "PtzCode=274&PtzParm=5&",
                        "PtzCode=778&PtzParm=1&"};
  // The last request has been sent when Deinit returns, but the camera's thread may read it later
  // (the driver does not wait beyond 100 ms for the answer).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (camera.Requests("/cgi-bin/fwptzctr.cgi").size() < std::size(want) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto requests = camera.Requests("/cgi-bin/fwptzctr.cgi");
  ASSERT_EQ(requests.size(), std::size(want));
  const std::string login = BasicLogin("ptzuser", "ptzpw");
  // Each request comes on a connection of its own and the driver waits at most 100 ms for an
  // answer, so the fake's threads may record them in another order on a loaded machine: each
  // code is looked for once, wherever it stands.
  for (const char* code : want)
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [&](const auto& r) { return r.query.find(code) != std::string::npos; }),
              1)
        << code;
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string& text = requests[i].text;
    SCOPED_TRACE(text);
    EXPECT_EQ(requests[i].Headers("Authorization").size(), 1u);
    EXPECT_NE(text.find("\r\n" + login), std::string::npos);
    EXPECT_TRUE(text.ends_with("\r\n\r\n"));
  }
  EXPECT_EQ(ptz->Release(), 0u);
}

}  // namespace
}  // namespace flexwatch
