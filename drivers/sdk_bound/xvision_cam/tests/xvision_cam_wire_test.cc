// xvision_cam against fake Xvision cameras on loopback: identification by param.cgi and httpapi,
// the image values and their crossed numbers, the PTZ worker's requests and rate limits (on a
// test clock), the video server's com/ptz.cgi, digital I/O, talk-back, the refused login, and the
// MJPEG path over a camera that splits its boundaries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "fake_xvision_camera.h"
#include "ffmpeg_fixture.h"
#include "ffmpeg_push_check.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/wait_until.h"
#include "recording_client.h"
#include "xvision_device.h"

namespace {

using Device = netdev::CDriverModule<CXvisionDevice>;
using fakes::FakeXvisionCamera;

const char kUser[] = "admin";
const char kPassword[] = "secret";

struct Connected {
  std::string address = "127.0.0.1", user = kUser, password = kPassword, model;
};

HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const std::string& model) {
  Connected c;
  c.model = model;
  return d.Connect(rec.Context(), c.address.data(), 0, port, c.user.data(), c.password.data(), 1, CODEC_MPEG4,
                   c.model.data());
}

std::string Identify(Device& d, int port, HRESULT* hr, const char* password = kPassword) {
  std::string address = "127.0.0.1", user = kUser, pw = password;
  char model[64] = "untouched";
  *hr = d.CheckIPCamModel(address.data(), port, user.data(), pw.data(), model);
  return model;
}

TEST(XvisionIdentify, ParamCgiThenHttpapi) {
  host::HostFolder folder;
  FakeXvisionCamera paramCgi(FakeXvisionCamera::Kind::kParamCgi, kUser, kPassword);
  paramCgi.SetPage("list", fakes::ParamCgiList("AM9730M", 554));
  FakeXvisionCamera httpapi(FakeXvisionCamera::Kind::kHttpapi, kUser, kPassword);
  httpapi.SetPage("system", fakes::HttpapiSystemPage("XP210S", 0));
  FakeXvisionCamera server(FakeXvisionCamera::Kind::kVideoServer, kUser, kPassword);
  struct Case {
    const char* name;
    int port;
    const char* password;
    HRESULT hr;
    const char* model;
    int family;
  } cases[] = {
      {"param.cgi", paramCgi.Port(), kPassword, S_OK, "Xvision - X100D", xvision::kFamilyParamCgi},
      {"httpapi", httpapi.Port(), kPassword, S_OK, "Xvision - XP210S(Primary)", xvision::kFamilyHttpapi},
      {"neither", server.Port(), kPassword, E_FAIL, "untouched", -1},
      {"refused", paramCgi.Port(), "wrong", E_FAIL, "untouched", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Device d;
    HRESULT hr = S_OK;
    EXPECT_EQ(Identify(d, c.port, &hr, c.password), c.model);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(d.Family(), c.family);
  }
  // The param.cgi camera is asked once; the httpapi camera after its param.cgi request failed.
  EXPECT_EQ(paramCgi.RequestsContaining("/param.cgi?action=list").size(), 2u);
  EXPECT_EQ(httpapi.RequestsContaining("/param.cgi?action=list").size(), 1u);
  EXPECT_EQ(httpapi.RequestsContaining("page=system").size(), 1u);
}

// A model text longer than the base's model field opens the region of interest its short text
// names.
TEST(XvisionConnect, ALongModelTextChoosesWhatItsShortTextChooses) {
  host::HostFolder folder;
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("xvision_cam");
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    FakeXvisionCamera cam(FakeXvisionCamera::Kind::kParamCgi, kUser, kPassword);
    cam.SetPage("list", fakes::ParamCgiList("X104S", cam.Port()));  // no RTSP server there
    host::CallbackRecorder rec;
    Device d;
    std::string lib = host::BinFolder() + "rtsp_client.so";
    ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
    ConnectTo(d, rec, cam.Port(), text);
    EXPECT_EQ(d.Family(), xvision::kFamilyParamCgi);
    EXPECT_EQ(d.StreamUrl(), "rtsp://127.0.0.1:" + std::to_string(cam.Port()) + "/roi2");
    d.Disconnect();
  }
}

// A device with neither a family mark nor an identification is refused: nothing says how to
// reach it.
TEST(XvisionConnect, UnknownFamilyIsRefused) {
  host::HostFolder folder;
  FakeXvisionCamera server(FakeXvisionCamera::Kind::kVideoServer, kUser, kPassword);
  host::CallbackRecorder rec;
  Device d;
  EXPECT_EQ(ConnectTo(d, rec, server.Port(), "Q100 mpeg4"), E_FAIL);
  EXPECT_EQ(d.Family(), -1);
  EXPECT_FALSE(d.IsCamAlive());
  d.Disconnect();
}

// The httpapi stream settings: the standard of the system page picks the 480-line sizes.
TEST(XvisionStreamProps, HttpapiPagesByStandard) {
  host::HostFolder folder;
  struct Case {
    int standard, resolution, rate;
    int width, height;
    REFERENCE_TIME interval;
  } cases[] = {
      {1, 0, 0, 720, 480, 10000000 / 30}, {0, 0, 0, 720, 576, 10000000 / 25}, {0, 16, 4, 1280, 720, 1000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard * 100 + c.resolution);
    FakeXvisionCamera cam(FakeXvisionCamera::Kind::kHttpapi, kUser, kPassword);
    cam.SetPage("system", fakes::HttpapiSystemPage("XP210S", c.standard));
    cam.SetPage("video", fakes::HttpapiVideoPage(c.resolution, c.rate));
    cam.SetPage("network", fakes::HttpapiNetworkPage(8554));
    cam.SetPage("audio", "AUD_ALGORITHM=1\r\nAUD_BITRATE=1\r\n");
    host::CallbackRecorder rec;
    Device d;
    // No client library: the stream does not open, the settings are read all the same.
    EXPECT_EQ(ConnectTo(d, rec, cam.Port(), "XP210S"), E_FAIL);
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, CODEC_H264);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->vih.AvgTimePerFrame, c.interval);
    EXPECT_EQ(v->port, 8554);
    const _tagAudioParams* a = d.GetAudioParams();
    EXPECT_EQ(LoadAudioCodec(*a), CODEC_AUDIO_AAC);
    EXPECT_EQ(a->wfx.nBlockAlign, 599);
    EXPECT_EQ(a->extension[0], 0x12);
    EXPECT_EQ(a->extension[1], 0x90);
    d.Disconnect();
  }
}

// A param.cgi camera's image change goes out on the host's call and answers what the camera said:
// S_OK when it took the update, a failure when it refused it, and E_FAIL without a request within
// a second of the last update (on the test clock). It answered E_FAIL whatever the camera said,
// from a worker that only a streaming object runs.
TEST(XvisionImage, ParamCgiChangesAnswerWhatTheCameraSaid) {
  host::HostFolder folder;
  struct Case {
    const char* name;
    bool refused;
    int64_t after;  // ms on the test clock after a first change (brightness 70); -1: none first
    LONG property, value;
    HRESULT hr;
    const char* last;  // the last update the camera saw
    size_t updates;
  } cases[] = {
      {"brightness is the camera's contrast", false, -1, 0, 70, S_OK, "Sensor.Contrast=70", 1},
      {"contrast is the camera's brightness", false, -1, 1, 55, S_OK, "Sensor.Brightness=55", 1},
      {"refused", true, -1, 0, 70, E_ACCESSDENIED, "Sensor.Contrast=70", 1},
      {"within a second of the last", false, 999, 1, 55, E_FAIL, "Sensor.Contrast=70", 1},
      {"a second after the last", false, 1000, 1, 55, S_OK, "Sensor.Brightness=55", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXvisionCamera cam(FakeXvisionCamera::Kind::kParamCgi, kUser, kPassword);
    cam.SetPage("list", fakes::ParamCgiList("X104S", cam.Port()));  // no RTSP server there
    host::CallbackRecorder rec;
    Device d;
    std::atomic<int64_t> now{1000000};
    d.SetClockForTest([&] { return now.load(); });
    // The recording client takes the stream's Open: the device is connected.
    ASSERT_NE(netdev_test::LoadRecordingClient(&d, 1), nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "X104S mpeg4"), S_OK);
    ASSERT_EQ(d.Family(), xvision::kFamilyParamCgi);
    if (c.after >= 0) {
      EXPECT_EQ(d.SetVideoProcAmp(0, 70), S_OK);
      now += c.after;
    }
    cam.RefuseAll(c.refused);
    EXPECT_EQ(d.SetVideoProcAmp(c.property, c.value), c.hr);
    const auto updates = cam.RequestsContaining("action=update");
    ASSERT_EQ(updates.size(), c.updates);
    EXPECT_NE(updates.back().target.find(c.last), std::string::npos) << updates.back().target;
    d.Disconnect();
  }
}

struct PtzRig {
  host::HostFolder folder;
  FakeXvisionCamera cam{FakeXvisionCamera::Kind::kHttpapi, kUser, kPassword};
  std::atomic<int64_t> now{1000000};
  Device d;
  PtzRig() {
    cam.SetPage("system", fakes::HttpapiSystemPage("XP210S", 0));
    d.SetClockForTest([this] { return now.load(); });
    std::string address = "127.0.0.1", user = kUser, password = kPassword;
    _tagPTZINFO info{};
    EXPECT_EQ(d.InitPTZCtrl(0, address.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
    EXPECT_EQ(d.Family(), xvision::kFamilyHttpapi);
    EXPECT_EQ(info.presetCount, 128);
    EXPECT_EQ(info.panSpeedMax, 10);
    EXPECT_EQ(info.caps[9], 1);
    EXPECT_EQ(info.caps[10], 0);
  }
  ~PtzRig() { d.DeinitPTZCtrl(); }
  size_t Pans() { return cam.RequestsContaining("PTZ_MOVE=left").size(); }
  // Posts through call and waits until the worker has handled the message (sent or dropped), so
  // the clock moves only between messages.
  void Handled(const std::function<void()>& call) {
    const uint64_t before = d.MessagesHandled();
    call();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (d.MessagesHandled() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(d.MessagesHandled(), before);
  }
};

// Family-2 moves closer than 100 ms to the last request are dropped, not queued: on the test
// clock, pans 50 ms apart give one request, 150 ms apart two. A request of another kind after
// the dropped one shows the worker has passed it.
TEST(XvisionPtz, HttpapiRateLimit) {
  PtzRig rig;
  rig.Handled([&] { rig.d.PanLeft(true); });
  rig.now += 50;
  rig.Handled([&] { rig.d.PanLeft(true); });
  EXPECT_EQ(rig.Pans(), 1u);
  rig.now += 150;
  rig.Handled([&] { rig.d.PanLeft(true); });
  rig.now += 150;
  rig.Handled([&] { rig.d.PanLeft(false); });  // the flag is not used: every call moves
  ASSERT_TRUE(rig.cam.WaitForRequestsContaining("PTZ_MOVE=left", 3, 10000));
  const auto pans = rig.cam.RequestsContaining("PTZ_MOVE=left");
  EXPECT_NE(pans[0].target.find("PTZ_MOVE=left,10&PTZ_TIMEOUT=400"), std::string::npos);  // 50 held to 10
  EXPECT_EQ(pans.size(), 3u);
}

TEST(XvisionPtz, HttpapiActionsAndSpeeds) {
  PtzRig rig;
  rig.d.SetPanSpeed(25);
  EXPECT_EQ(rig.d.PanSpeed(), 10);
  rig.d.SetPanSpeed(-3);
  EXPECT_EQ(rig.d.PanSpeed(), 1);
  rig.d.IrisAutoOff();
  ASSERT_TRUE(rig.cam.WaitForRequestsContaining("PTZ_IRISAUTO=0", 1, 10000));
  rig.now += 200;
  rig.d.PanRight(true);
  ASSERT_TRUE(rig.cam.WaitForRequestsContaining("PTZ_MOVE=right,1&PTZ_TIMEOUT=400", 1, 10000));
  for (const auto& r : rig.cam.Requests()) EXPECT_TRUE(r.authorized) << r.target;
}

// A param.cgi camera that answers its list and holds every com/ptz.cgi request unanswered until
// the driver drops the connection, counting them.
struct HoldingParamCgiCamera {
  std::atomic<int> held{0};
  std::atomic<int> port{0};
  netdev_test::ScriptedTcpServer server{[this](netdev_test::TcpConnection& c) {
    std::string head;
    if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
    if (head.rfind("GET /param.cgi?action=list HTTP", 0) == 0) {
      c.Send("HTTP/1.0 200 OK\r\n\r\n" + fakes::ParamCgiList("X104S", port));
      return;
    }
    if (head.rfind("GET /com/ptz.cgi", 0) == 0) {
      ++held;
      c.WaitForDrop();
      return;
    }
    c.Send("HTTP/1.0 404 Not Found\r\n\r\n");
  }};
  HoldingParamCgiCamera() { port = server.Port(); }
};

// Connects d to the camera at port over the host's RTSP client library (the stream does not open:
// no RTSP server there) and starts it, so its worker runs.
void StartParamCgiCamera(Device& d, host::CallbackRecorder& rec, int port) {
  std::string lib = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
  ConnectTo(d, rec, port, "X104S mpeg4");
  ASSERT_EQ(d.Family(), xvision::kFamilyParamCgi);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
}

// Disconnect ends the worker while its camera holds a com/ptz.cgi request unanswered: the
// worker's exchange (3 s of reply time) is cut at once.
TEST(XvisionPtz, DisconnectCutsTheWorkersExchange) {
  host::HostFolder folder;
  HoldingParamCgiCamera cam;
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NO_FATAL_FAILURE(StartParamCgiCamera(d, rec, cam.port));
  d.PanLeft(true);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cam.held == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(cam.held, 1);
  const auto start = std::chrono::steady_clock::now();
  d.Disconnect();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// A host's Connect to another camera right after a move: the worker reads the address, port and
// login the Connect writes, so it is ended (its request cut, the move dropped) before they change
// and started again after, and the next move goes to the camera connected last. Nothing orders
// the worker's read after the Connect's writes but the worker's end (the test does not wait for
// the first move), which is what the race checker looks at.
TEST(XvisionPtz, AConnectToAnotherCameraMovesTheWorker) {
  host::HostFolder folder;
  HoldingParamCgiCamera first, second;
  host::CallbackRecorder rec;
  Device d;
  // A clock of the test's own: the worker's one update a second does not hold the second move.
  std::atomic<int64_t> now{1000000};
  d.SetClockForTest([&] { return now.load(); });
  ASSERT_NO_FATAL_FAILURE(StartParamCgiCamera(d, rec, first.port));
  d.PanLeft(true);
  ConnectTo(d, rec, second.port, "X104S mpeg4");
  now += 5000;
  d.PanLeft(true);
  EXPECT_TRUE(netdev_test::WaitUntil([&] { return second.held.load() >= 1; }, 20000));
  d.Disconnect();
}

// A video server's moves go to com/ptz.cgi at once, on the caller's thread.
TEST(XvisionPtz, VideoServerComPtz) {
  host::HostFolder folder;
  FakeXvisionCamera cam(FakeXvisionCamera::Kind::kVideoServer, kUser, kPassword);
  host::CallbackRecorder rec;
  Device d;
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "E100 jpeg"), S_OK);
  ASSERT_EQ(d.Family(), xvision::kFamilySdk);
  std::string address = "127.0.0.1", user = kUser, password = kPassword;
  _tagPTZINFO info{};
  ASSERT_EQ(d.InitPTZCtrl(0, address.data(), cam.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(info.presetCount, 32);
  EXPECT_EQ(info.caps[5], 1);
  EXPECT_EQ(info.caps[6], 0);
  struct Case {
    std::function<void()> call;
    const char* target;
  } cases[] = {
      {[&] { d.GotoPreset(5); }, "/com/ptz.cgi?gotoserverpresetno=5"},
      {[&] { d.SetPreset(5); }, "/com/ptzconfig.cgi?setserverpresetno=5"},
      {[&] { d.FocusFar(true); }, "/com/ptz.cgi?rfocus=5"},
      {[&] { d.IrisAutoOn(); }, "/com/ptz.cgi?autoiris=on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const size_t before = cam.Requests().size();
    c.call();
    const auto requests = cam.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().target, c.target);
    EXPECT_TRUE(requests.back().authorized);
  }
  d.Disconnect();
}

TEST(XvisionDio, HttpapiStates) {
  host::HostFolder folder;
  FakeXvisionCamera cam(FakeXvisionCamera::Kind::kHttpapi, kUser, kPassword);
  cam.SetPage("system", fakes::HttpapiSystemPage("XP210S", 0));
  cam.SetPage("state", "GIS_SENSOR1=0\r\nGIS_SENSOR2=1\r\nGIS_ALARM1=1\r\nGIS_ALARM2=0\r\n");
  Device d;
  std::string address = "127.0.0.1", user = kUser, password = kPassword;
  ASSERT_EQ(d.InitDioCtrl(address.data(), cam.Port(), user.data(), password.data(), nullptr), S_OK);
  int inputs = 0, outputs = 0;
  EXPECT_EQ(d.GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(outputs, 2);
  int state = -1;
  EXPECT_EQ(d.GetDiStatus(1, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(d.GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(d.GetDiStatus(8, &state), E_INVALIDARG);
  EXPECT_EQ(d.SetDoStatus(1, 1), S_OK);
  EXPECT_EQ(cam.RequestsContaining("action=setoutput&OUT_ALARM2=1").size(), 1u);
  cam.RefuseAll();
  EXPECT_EQ(d.SetDoStatus(1, 0), E_FAIL);
}

// Talk-back of the httpapi family: a TCP connection to port 2280 of the camera, which cannot be
// chosen, so the test only sees the refused connection and the sends without one.
TEST(XvisionTalkBack, WithoutConnectionSendsFail) {
  host::HostFolder folder;
  Device d;
  char bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(d.SendAudioOut(4, bytes), E_FAIL);
  EXPECT_EQ(d.EnableAudioOut(TRUE), E_FAIL);  // no family yet
  AM_MEDIA_TYPE* format = nullptr;
  EXPECT_EQ(d.GetAudioOutFormat(&format), S_OK);
}

// The MJPEG path of a video server: a camera that splits its boundaries across writes; each JPEG
// reaches the host once, in order, and no login to the SDK is made.
TEST(XvisionMjpeg, SplitBoundariesEachJpegOnce) {
  host::HostFolder folder;
  const std::vector<uint8_t> mjpeg = netdev::test::Encode(320, 240, "10", 6, {"-c:v", "mjpeg"}, "mjpeg");
  const std::vector<std::string> pictures = netdev::test::SplitJpegPictures(mjpeg);
  ASSERT_EQ(pictures.size(), 6u);
  std::string stream;
  for (const std::string& p : pictures)
    stream +=
        "--boundarydonotcross\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(p.size()) +
        "\r\n\r\n" + p + "\r\n";
  stream += "--boundarydonotcross\r\n";
  std::atomic<int> streams{0};
  std::string request;
  std::mutex requestLock;
  netdev_test::ScriptedTcpServer cam([&](netdev_test::TcpConnection& c) {
    std::string head;
    if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
    {
      std::lock_guard<std::mutex> g(requestLock);
      request = head;
    }
    if (head.rfind("GET /?action=stream", 0) != 0) return;  // the identification pages: no answer
    if (streams++ > 0) {
      c.WaitForDrop();
      return;
    }
    c.Send("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=boundarydonotcross\r\n\r\n");
    // Pieces of 7 bytes cut every boundary somewhere.
    for (size_t at = 0; at < stream.size(); at += 7) {
      if (!c.Send(std::string_view(stream).substr(at, 7))) return;
      if (at % 700 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c.WaitForDrop();
  });
  host::CallbackRecorder rec;
  rec.KeepPayloads(true);
  auto* d = new Device;
  ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), "E100 jpeg"), S_OK);
  EXPECT_EQ(d->Codec(), CODEC_MJPEG);
  EXPECT_EQ(d->m_dwStreamThreadType, 1u);
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(6, 20000));
  EXPECT_FALSE(d->LoggedIn());
  d->Disconnect();
  rec.MarkStopped();
  const auto payloads = rec.Payloads();
  ASSERT_EQ(payloads.size(), 6u);
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string& p = pictures[i];
    ASSERT_GE(payloads[i].size(), p.size());
    EXPECT_EQ(std::string(payloads[i].begin(), payloads[i].begin() + static_cast<std::ptrdiff_t>(p.size())),
              p);
  }
  for (const auto& f : rec.Frames()) {
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.kind, 0u);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
  }
  {
    std::lock_guard<std::mutex> g(requestLock);
    EXPECT_NE(request.find("Authorization: Basic YWRtaW46c2VjcmV0"), std::string::npos);
  }
  delete d;
  EXPECT_TRUE(rec.Misuse().empty());
}

// A video server that sends a picture it damaged itself, 64 KB of garbage inside it and its part
// framed whole (the length counts the garbage, the end marker ends it): the picture is left out
// and the others reach the host unchanged.
TEST(XvisionMjpeg, APictureDamagedInsideIsLeftOut) {
  host::HostFolder folder;
  const std::vector<std::string> pictures =
      netdev::test::SplitJpegPictures(netdev::test::Encode(320, 240, "10", 5, {"-c:v", "mjpeg"}, "mjpeg"));
  ASSERT_EQ(pictures.size(), 5u);
  constexpr size_t kDamaged = 2;
  std::string stream;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string p = i == kDamaged ? netdev::test::WithGarbageInside(pictures[i], 65536) : pictures[i];
    stream += "--boundarydonotcross\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(p.size()) +
              "\r\n\r\n" + p + "\r\n";
  }
  stream += "--boundarydonotcross\r\n";
  std::atomic<int> streams{0};
  netdev_test::ScriptedTcpServer cam([&](netdev_test::TcpConnection& c) {
    std::string head;
    if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
    if (head.rfind("GET /?action=stream", 0) != 0) return;
    if (streams++ > 0) {
      c.WaitForDrop();
      return;
    }
    c.Send("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=boundarydonotcross\r\n\r\n" + stream);
    c.WaitForDrop();
  });
  host::CallbackRecorder rec;
  rec.KeepPayloads(true);
  auto* d = new Device;
  ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), "E100 jpeg"), S_OK);
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The pictures come in order: once the last one is there, so is everything before it.
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        const auto payloads = rec.Payloads();
        return !payloads.empty() && std::string(payloads.back().begin(), payloads.back().end()) == pictures.back();
      },
      20000));
  d->Disconnect();
  rec.MarkStopped();
  netdev::test::ExpectDamagedPictureLeftOut(rec, "xvision_cam | 64 KB of garbage inside picture 2", pictures, kDamaged);
  delete d;
}

// A video server that trickles in the middle of a picture (a byte every 100 ms, without end)
// reaches the host as 85 within the part's limit; it was held open by every byte and reported
// nothing.
TEST(XvisionMjpeg, ATrickleInAPictureIsReported) {
  host::HostFolder folder;
  const std::vector<uint8_t> mjpeg = netdev::test::Encode(320, 240, "10", 2, {"-c:v", "mjpeg"}, "mjpeg");
  const std::vector<std::string> pictures = netdev::test::SplitJpegPictures(mjpeg);
  ASSERT_EQ(pictures.size(), 2u);
  const auto part = [](const std::string& p) {
    return "--boundarydonotcross\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(p.size()) +
           "\r\n\r\n" + p + "\r\n";
  };
  netdev_test::ScriptedTcpServer cam([&](netdev_test::TcpConnection& c) {
    std::string head;
    if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
    if (head.rfind("GET /?action=stream", 0) != 0) return;
    c.Send("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=boundarydonotcross\r\n\r\n");
    if (!c.Send(part(pictures[0]))) return;
    const std::string slow = part(pictures[1]);
    for (size_t at = 0; at < slow.size() && !c.Dropped(); ++at) {
      if (!c.Send(std::string_view(slow).substr(at, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  host::CallbackRecorder rec;
  auto* d = new Device;
  ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), "E100 jpeg"), S_OK);
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(1, 20000));
  const auto trickling = std::chrono::steady_clock::now();
  const bool reported = rec.WaitForStatus(NETDEV_STATUS_NO_DATA, 40000);
  std::printf("85 %lld ms after the trickle began\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - trickling)
                      .count()));
  EXPECT_TRUE(reported);
  d->Disconnect();
  rec.MarkStopped();
  delete d;
  EXPECT_TRUE(rec.Misuse().empty());
}

// A standard server's MJPEG stream framed with its own boundary, not the maker's, sent without
// end: no part can ever be cut from it, and the host hears so long before the part's limit (7 s)
// would end the stream; it heard nothing until then.
TEST(XvisionMjpeg, AnotherBoundaryIsReportedAtOnce) {
  host::HostFolder folder;
  const netdev::test::MpjpegStream s = netdev::test::MakeMpjpegStream(320, 240, 5, "ffmpeg");
  netdev_test::ScriptedTcpServer cam([&](netdev_test::TcpConnection& c) {
    std::string head;
    if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
    if (head.rfind("GET /?action=stream", 0) != 0) return;
    if (!c.Send("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n")) return;
    while (c.Send(s.body) && !c.WaitForDrop(100)) {
    }
  });
  host::CallbackRecorder rec;
  auto* d = new Device;
  ASSERT_EQ(ConnectTo(*d, rec, cam.Port(), "E100 jpeg"), S_OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  const bool reported = rec.WaitForStatus(NETDEV_STATUS_NO_DATA, 30000);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ measured ] xvision_cam, another boundary: 85 after %lld ms, %zu frames\n", ms, rec.Frames().size());
  EXPECT_TRUE(reported);
  EXPECT_LT(ms, 5000);
  d->Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Frames().empty());
  delete d;
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace
