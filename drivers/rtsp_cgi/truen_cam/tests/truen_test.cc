// truen_cam against the fake TRUEN camera's httpapi pages on 127.0.0.1 and the recording client
// of the IRTSPClient generation: the readers of the system, video and state replies and of the
// search datagrams, identification with the factory login after a 401, the stream settings and
// URL, image values and their one-second cache, image changes and PTZ on the worker, digital I/O
// with its counts held to the state tables, and the shipped factory login.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "fake_truen_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/thread.h"
#include "recording_client.h"
#include "truen_device.h"

namespace {

using Device = netdev::CDriverModule<truen::CTruenDevice>;
constexpr int kFirst = 1;
const netdev::DefaultLogin kFactory{"admin", "9507"};

TEST(TruenReaders, SystemPage) {
  struct Case {
    const char* name;
    const char* reply;
    const char* model;  // nullptr: none
    int inputs, outputs, standard;
  } cases[] = {
      {"model name", "SYS_MODELNAME=Truen TCAM-570\r\nSYS_NUMOFSENSOR=1\r\nSYS_NUMOFALARM=2\r\n", "TCAM-570(Primary)", 1,
       2, 0},
      {"model name after blanks", "SYS_MODELNAME=Truen   TCS-4000\r\nSYS_STANDARD=1\r\n", "TCS-4000(Primary)", 0, 0, 1},
      {"not a Truen name", "SYS_MODELNAME=Other X\r\nSYS_ISIPCAM=1\r\n", nullptr, 0, 0, 0},
      {"model name cut to 31", "SYS_MODELNAME=Truen ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\r\n",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234(Primary)", 0, 0, 0},
      {"camera", "SYS_ISIPCAM=1\r\n", "TCAM Series(Primary)", 0, 0, 0},
      {"video server", "SYS_ISIPCAM=0\r\n", "TCS-200(Primary)", 0, 0, 0},
      {"counts above the tables", "SYS_ISIPCAM=1\r\nSYS_NUMOFSENSOR=12\r\nSYS_NUMOFALARM=9\r\n", "TCAM Series(Primary)",
       8, 8, 0},
      {"negative counts", "SYS_ISIPCAM=1\r\nSYS_NUMOFSENSOR=-3\r\nSYS_NUMOFALARM=x\r\n", "TCAM Series(Primary)", 0, 0,
       0},
      {"nothing", "", nullptr, 0, 0, 0},
      {"truncated key", "SYS_ISIPCA", nullptr, 0, 0, 0},
      {"empty model", "SYS_MODELNAME=Truen ", nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const truen::SystemPage p = truen::ReadSystemPage(c.reply);
    if (c.model)
      EXPECT_EQ(p.model, std::string(c.model));
    else
      EXPECT_FALSE(p.model);
    EXPECT_EQ(p.inputs, c.inputs);
    EXPECT_EQ(p.outputs, c.outputs);
    EXPECT_EQ(p.standard, c.standard);
  }
}

TEST(TruenReaders, VideoPageByStandardAndStream) {
  struct Case {
    const char* name;
    const char* reply;
    int standard;
    bool secondary;
    int width, height;  // 0: no size; -1: the stored default
    int fps;            // 0: none
  } cases[] = {
      {"480 lines", "VID_RESOLUTION=1\r\nVID_FRAMERATE=3\r\n", 1, false, 720, 240, 15},
      {"576 lines", "VID_RESOLUTION=1\r\nVID_FRAMERATE=3\r\n", 0, false, 720, 288, 12},
      {"code 0", "VID_RESOLUTION=0\r\nVID_FRAMERATE=0\r\n", 1, false, 720, 480, 30},
      {"code 16", "VID_RESOLUTION=16\r\nVID_FRAMERATE=11\r\n", 0, false, 1280, 720, 1},
      {"secondary keys", "VID_RESOLUTION=16\r\nVID_DUALRESOLUTION=3\r\nVID_DUALFRAMERATE=1\r\n", 0, true, 352, 288, 20},
      {"unknown code", "VID_RESOLUTION=12\r\nVID_FRAMERATE=15\r\n", 0, false, -1, -1, 30},
      {"no number", "VID_RESOLUTION=\r\nVID_FRAMERATE=x\r\n", 0, false, -1, -1, 30},
      {"no keys", "VID_BRIGHTNESS=5\r\n", 0, false, 0, 0, 0},
      {"negative code", "VID_FRAMERATE=-1\r\n", 1, false, 0, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const truen::VideoPage v = truen::ReadVideoPage(c.reply, c.standard, c.secondary);
    if (c.width > 0) {
      ASSERT_TRUE(v.size);
      EXPECT_EQ(v.size->first, c.width);
      EXPECT_EQ(v.size->second, c.height);
    } else {
      EXPECT_FALSE(v.size);
      EXPECT_EQ(v.defaultSize, c.width < 0);
    }
    if (c.fps)
      EXPECT_EQ(v.fps, c.fps);
    else
      EXPECT_FALSE(v.fps);
  }
}

TEST(TruenReaders, IoStatesWithinTheCounts) {
  truen::IoStates s;
  truen::ReadIoStates("GIS_SENSOR1=1&GIS_SENSOR2=0&GIS_SENSOR3=1&GIS_ALARM1=1&GIS_ALARM2=x", 2, 12, &s);
  EXPECT_EQ(s.inputs[0], 1);
  EXPECT_EQ(s.inputs[1], 0);
  EXPECT_EQ(s.inputs[2], 0);  // past the input count
  EXPECT_EQ(s.outputs[0], 1);
  EXPECT_EQ(s.outputs[1], 0);  // unreadable: kept
  truen::ReadIoStates("", 9, 9, &s);
  EXPECT_EQ(s.inputs[0], 1);
}

std::vector<uint8_t> SearchReply(size_t size, const std::string& name, uint32_t port) {
  std::vector<uint8_t> d(size, 0);
  for (int i = 0; i < 4 && 52 + i < static_cast<int>(size); ++i) d[52 + i] = static_cast<uint8_t>(port >> (8 * i));
  for (size_t i = 0; i < name.size() && 64 + i < size; ++i) d[64 + i] = static_cast<uint8_t>(name[i]);
  return d;
}

TEST(TruenReaders, SearchDatagrams) {
  const auto request = truen::SearchRequest();
  const std::vector<uint8_t> expected = {0x34, 0x52, 0x34, 0x87, 0x01, 0x05, 0, 0, 0, 0, 0, 0,
                                         0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.end()), expected);
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    const char* listed;  // nullptr: dropped
    int port;
  } cases[] = {
      {"good", SearchReply(96, "Truen TCAM-570", 8080), "TCAM-570", 8080},
      {"95 bytes", SearchReply(95, "Truen TCAM-570", 8080), nullptr, 0},
      {"97 bytes", SearchReply(97, "Truen TCAM-570", 8080), nullptr, 0},
      {"Xvision", SearchReply(96, "Truen Xvision XC", 80), nullptr, 0},
      {"name without its end", SearchReply(96, "Truen " + std::string(40, 'N'), 80), "NNNNNNNNNNNNNNNNNNNNNNNNNN", 80},
      {"port 0", SearchReply(96, "Truen A", 0), nullptr, 0},
      {"port too large", SearchReply(96, "Truen A", 70000), nullptr, 0},
      {"short name", SearchReply(96, "Tru", 80), "", 80},
      {"empty", {}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = truen::ReadSearchReply(c.datagram);
    if (!c.listed) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, c.listed);
    EXPECT_EQ(r->port, c.port);
  }
}

TEST(TruenReaders, PtzTextsImageRequestsAndSpeeds) {
  struct Case {
    uint32_t code;
    int argument;
    const char* text;
  } cases[] = {
      {truen::kPanLeft, 0, "PTZ_MOVE=left,5&PTZ_TIMEOUT=450"},     {truen::kPanRight, 0, "PTZ_MOVE=right,5&PTZ_TIMEOUT=450"},
      {truen::kTiltUp, 0, "PTZ_MOVE=up,7&PTZ_TIMEOUT=450"},        {truen::kTiltDown, 0, "PTZ_MOVE=down,7&PTZ_TIMEOUT=450"},
      {truen::kZoomIn, 0, "PTZ_MOVE=zoomin,2&PTZ_TIMEOUT=450"},    {truen::kZoomOut, 0, "PTZ_MOVE=zoomout,2&PTZ_TIMEOUT=450"},
      {truen::kIrisOpen, 0, "PTZ_MOVE=irisopen&PTZ_TIMEOUT=450"},  {truen::kIrisClose, 0, "PTZ_MOVE=irisclose&PTZ_TIMEOUT=450"},
      {truen::kFocusFar, 0, "PTZ_MOVE=focusfar,2&PTZ_TIMEOUT=450"}, {truen::kFocusNear, 0, "PTZ_MOVE=focusnear,2&PTZ_TIMEOUT=450"},
      {truen::kIrisAuto, 1, "PTZ_IRISAUTO=1"},                      {truen::kFocusAuto, 0, "PTZ_FOCUSAUTO=0"},
      {truen::kPresetSet, 3, "PTZ_PRESETSET=3"},                    {truen::kPresetGoto, 127, "PTZ_PRESETGOTO=127"},
      {truen::kQuit, 0, ""},                                        {99, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(truen::PtzText(c.code, c.argument, 5, 7), c.text) << c.code;
  EXPECT_EQ(truen::PtzText(truen::kPanLeft, 0, 15, 1), "PTZ_MOVE=left,10&PTZ_TIMEOUT=450");
  EXPECT_EQ(truen::PtzText(truen::kTiltUp, 0, 1, -4), "PTZ_MOVE=up,1&PTZ_TIMEOUT=450");
  EXPECT_EQ(truen::ImageChangeRequest(0, 40), "GET /httpapi/WriteParam?action=writeparam&page=video&VID_CONTRAST=40 HTTP/1.1");
  EXPECT_EQ(truen::ImageChangeRequest(3, 1), "GET /httpapi/WriteParam?action=writeparam&page=video&VID_HUE=1 HTTP/1.1");
  EXPECT_EQ(truen::ImageChangeRequest(4, 1), "");
  EXPECT_EQ(truen::PanSpeedOf(-3), 1);
  EXPECT_EQ(truen::PanSpeedOf(15), 10);
  EXPECT_EQ(truen::PanSpeedOf(4), 4);
  EXPECT_EQ(truen::TiltSpeedOf(-3), 2);
  EXPECT_EQ(truen::TiltSpeedOf(11), 10);
}

HRESULT Check(Device& d, int port, const char* user, const char* password, char* model) {
  std::string address = "127.0.0.1", u = user, p = password;
  return d.CheckIPCamModel(address.data(), port, u.data(), p.data(), model);
}

TEST(TruenIdentify, FallbackLoginAfterA401) {
  host::HostFolder folder;
  fakes::FakeTruenCamera cam("admin", "9507");
  cam.SetPage("system", "SYS_MODELNAME=Truen TCAM-570\r\nSYS_NUMOFSENSOR=12\r\nSYS_NUMOFALARM=2\r\n");
  Device d(kFactory);
  char model[64] = "";
  ASSERT_EQ(Check(d, cam.Port(), "admin", "wrong", model), S_OK);
  EXPECT_STREQ(model, "TRUEN - TCAM-570(Primary)");
  const auto tries = cam.RequestsContaining("page=system");
  ASSERT_EQ(tries.size(), 2u);
  EXPECT_FALSE(tries[0].authorized);
  EXPECT_TRUE(tries[1].authorized);
  int in = 0, out = 0;
  EXPECT_EQ(d.GetCountsOfDioPorts(&in, &out), S_OK);
  EXPECT_EQ(in, 8);  // 12 held to the state table
  EXPECT_EQ(out, 2);

  // A camera that refuses the factory login too: one retry, then E_FAIL.
  fakes::FakeTruenCamera other("root", "x");
  other.SetPage("system", "SYS_ISIPCAM=1\r\n");
  Device d2(kFactory);
  EXPECT_EQ(Check(d2, other.Port(), "admin", "wrong", model), E_FAIL);
  EXPECT_EQ(other.Requests().size(), 2u);
  // No model text on the page: E_FAIL.
  cam.SetPage("system", "SYS_NUMOFSENSOR=1\r\n");
  EXPECT_EQ(Check(d, cam.Port(), "admin", "9507", model), E_FAIL);
}

struct Camera {
  fakes::FakeTruenCamera cam{"admin", "9507"};
  Camera(const std::string& system, const std::string& video) {
    cam.SetPage("system", system);
    cam.SetPage("video", video);
    cam.SetPage("network", "NET_RTSPPORT=8554\r\n");
    cam.SetPage("audio", "AUD_ALGORITHM=1\r\nAUD_BITRATE=1\r\n");
  }
};

HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "9507", m = model;
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264, m.data());
}

// A model text longer than the base's model field opens the secondary stream its short text opens,
// at the host's Connect and at the video thread's reconnect.
TEST(TruenStream, ALongModelTextChoosesWhatItsShortTextChooses) {
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("truen_cam");
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    host::HostFolder folder;
    Camera cam("SYS_ISIPCAM=1\r\nSYS_STANDARD=0\r\n",
               "VID_RESOLUTION=1\r\nVID_FRAMERATE=3\r\nVID_DUALRESOLUTION=3\r\nVID_DUALFRAMERATE=1\r\n");
    host::CallbackRecorder rec;
    Device d(kFactory);
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    d.SetAudio(1);
    EXPECT_EQ(netdev_test::UrlsOfConnectAndReconnect(d, rec, api, cam.cam.Port(), "admin", "9507", text),
              std::vector<std::string>(2, "rtsp://127.0.0.1:8554/video1s+audio1"));
    EXPECT_TRUE(d.Secondary());
    d.Disconnect();
  }
}

TEST(TruenStream, SettingsAndUrlByModelAndAudio) {
  struct Case {
    const char* name;
    const char* model;
    int audio;
    const char* standard;
    const char* path;
    int width, height, fps;
  } cases[] = {
      {"primary, 576 lines", "TRUEN - TCAM-570(Primary)", 0, "SYS_STANDARD=0", "/video1 ", 720, 288, 12},
      {"primary, 480 lines", "TRUEN - TCAM-570(Primary)", 0, "SYS_STANDARD=1", "/video1 ", 720, 240, 15},
      {"secondary with audio", "TRUEN - TCAM-570(Secondary)", 1, "SYS_STANDARD=0", "/video1s+audio1 ", 352, 288, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    Camera cam(std::string("SYS_ISIPCAM=1\r\n") + c.standard + "\r\n",
               "VID_RESOLUTION=1\r\nVID_FRAMERATE=3\r\nVID_DUALRESOLUTION=3\r\nVID_DUALFRAMERATE=1\r\n");
    host::CallbackRecorder rec;
    Device d(kFactory);
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    d.SetAudio(c.audio);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), c.model), S_OK);
    EXPECT_EQ(d.Secondary(), c.audio == 1);
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, CODEC_H264);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->vih.AvgTimePerFrame, 10000000 / c.fps);
    const _tagAudioParams* a = d.GetAudioParams();
    EXPECT_EQ(a->codec, 0x300);
    EXPECT_EQ(a->wfx.wFormatTag, 0xFF);
    EXPECT_EQ(a->wfx.nBlockAlign, 599);
    EXPECT_EQ(a->wfx.nAvgBytesPerSec, 18718u);
    EXPECT_EQ(a->extension[0], 0x12);
    EXPECT_EQ(a->extension[1], 0x90);
    EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:8554" + std::string(c.path)), std::string::npos)
        << netdev_test::LastOpenEvent(api);
    // The settings pages go without the login.
    const auto pages = cam.cam.RequestsContaining("page=video");
    ASSERT_FALSE(pages.empty());
    EXPECT_FALSE(pages[0].authorized);
    d.Disconnect();
  }
}

TEST(TruenStream, RefusedSettingsPageEndsTheReading) {
  host::HostFolder folder;
  Camera cam("SYS_ISIPCAM=1\r\n", "VID_RESOLUTION=8\r\n");
  cam.cam.ProtectSettingsPages();
  host::CallbackRecorder rec;
  Device d(kFactory);
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "TRUEN - TCAM Series(Primary)"), S_OK);
  // G.711 stays: the audio page was never asked.
  EXPECT_EQ(d.GetAudioParams()->codec, 0x700);
  EXPECT_TRUE(cam.cam.RequestsContaining("page=audio").empty());
  d.Disconnect();
}

// A host that reads the image again from inside the status callback of a refused video page: the
// 91 comes once the cache's lock is let go, so the second read runs (it would wait for ever).
struct Reentry {
  Device* device = nullptr;
  std::atomic<int> reports{0};
  HRESULT inner = S_FALSE;
};
void ReentryStatus(void* user, int code) {
  auto* r = static_cast<Reentry*>(user);
  if (code != 91 || r->reports++ != 0) return;
  LONG v = 0;
  r->inner = r->device->GetVideoProcAmp(0, &v);
}
void NoData(void*, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {}

TEST(TruenImage, RefusedPageReports91OutsideTheCacheLock) {
  host::HostFolder folder;
  Camera cam("SYS_ISIPCAM=1\r\n", "VID_BRIGHTNESS=11\r\n");
  Device d(kFactory);
  Reentry r;
  r.device = &d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  std::string address = "127.0.0.1", user = "admin", password = "9507", model = "TRUEN - TCAM Series(Primary)";
  ASSERT_EQ(d.Connect(&r, address.data(), 0, cam.cam.Port(), user.data(), password.data(), 1, CODEC_H264, model.data()),
            S_OK);
  ASSERT_EQ(d.StartRecieve(NoData, ReentryStatus), S_OK);
  // The camera's login changed: every request is refused from now on.
  cam.cam.RefuseAll();
  LONG v = 0;
  EXPECT_EQ(d.GetVideoProcAmp(0, &v), E_FAIL);
  EXPECT_GE(r.reports.load(), 1);
  EXPECT_EQ(r.inner, E_FAIL);
  d.Disconnect();
}

TEST(TruenImage, CachedReadsAndOneChangeASecond) {
  host::HostFolder folder;
  Camera cam("SYS_ISIPCAM=1\r\n", "VID_BRIGHTNESS=11\r\nVID_CONTRAST=22\r\nVID_HUE=33\r\nVID_SATURATION=44\r\n");
  host::CallbackRecorder rec;
  Device d(kFactory);
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "TRUEN - TCAM Series(Primary)"), S_OK);
  const size_t before = cam.cam.RequestsContaining("page=video").size();
  LONG v = 0;
  // Four values in a row: one request, every answer S_OK.
  const LONG expected[] = {22, 11, 44, 33};
  for (LONG p = 0; p < 4; ++p) {
    ASSERT_EQ(d.GetVideoProcAmp(p, &v), S_OK) << p;
    EXPECT_EQ(v, expected[p]);
  }
  EXPECT_EQ(cam.cam.RequestsContaining("page=video").size(), before + 1);
  EXPECT_EQ(d.GetVideoProcAmp(7, &v), S_OK);
  EXPECT_EQ(v, 0);
  LONG min, max, step, def;
  EXPECT_EQ(d.GetVideoProcRange(2, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(max, 100);
  EXPECT_EQ(def, 50);

  char address[] = "127.0.0.1", user[] = "admin", password[] = "9507";
  _tagPTZINFO info{};
  ASSERT_EQ(d.InitPTZCtrl(0, address, cam.cam.Port(), user, password, &info), S_OK);
  EXPECT_EQ(d.SetVideoProcAmp(0, 40), S_OK);
  platform::SleepMs(500);
  EXPECT_EQ(d.SetVideoProcAmp(1, 41), S_OK);
  d.GotoPreset(2);  // after both changes in the queue: once it is sent, both were handled
  for (int i = 0; i < 100 && cam.cam.RequestsContaining("PTZ_PRESETGOTO").empty(); ++i) platform::SleepMs(50);
  d.DeinitPTZCtrl();
  const auto writes = cam.cam.RequestsContaining("WriteParam");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].target, "/httpapi/WriteParam?action=writeparam&page=video&VID_CONTRAST=40");
  d.Disconnect();
}

// A host's Connect to another camera while the worker has an image change queued behind a move
// to a control address that never answers: the change reads the address, port and login the
// Connect writes, so the worker is ended before they change (its move cut, the change dropped)
// and started again after, and the next change goes to the camera connected last. Nothing orders
// the change's read after the Connect's writes but the worker's end, which is what the race
// checker looks at.
TEST(TruenImage, AConnectToAnotherCameraMovesTheWorker) {
  host::HostFolder folder;
  Camera first("SYS_ISIPCAM=1\r\n", "VID_BRIGHTNESS=11\r\n"), second("SYS_ISIPCAM=1\r\n", "VID_BRIGHTNESS=11\r\n");
  std::atomic<int> moves{0}, dropped{0};
  // Takes every request and answers none; a move is held until the driver closes its connection.
  netdev_test::ScriptedTcpServer silent([&](netdev_test::TcpConnection& c) {
    std::string head;
    if (!c.ReceiveUntil("\r\n\r\n", &head, 60000) || head.find("SendPTZ") == std::string::npos) return;
    ++moves;
    c.WaitForPeerClose(60000);
    ++dropped;
  });
  host::CallbackRecorder rec;
  Device d(kFactory);
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, first.cam.Port(), "TRUEN - TCAM Series(Primary)"), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  char address[] = "127.0.0.1", user[] = "admin", password[] = "9507";
  ASSERT_EQ(d.InitDioCtrl(address, silent.Port(), user, password, nullptr), E_FAIL);
  d.PanLeft(true);
  for (int i = 0; i < 400 && moves == 0; ++i) platform::SleepMs(50);
  ASSERT_EQ(moves, 1);
  EXPECT_EQ(d.SetVideoProcAmp(0, 40), S_OK);
  ASSERT_EQ(ConnectTo(d, rec, second.cam.Port(), "TRUEN - TCAM Series(Primary)"), S_OK);
  // The move has ended (cut, or its three seconds out); then past the camera's one change a second
  // before the next change is posted.
  for (int i = 0; i < 400 && dropped == 0; ++i) platform::SleepMs(50);
  ASSERT_EQ(dropped, 1);
  platform::SleepMs(1100);
  EXPECT_EQ(d.SetVideoProcAmp(0, 41), S_OK);
  const std::string change = "/httpapi/WriteParam?action=writeparam&page=video&VID_CONTRAST=41";
  auto sent = [&] {
    for (const auto& r : second.cam.RequestsContaining("WriteParam"))
      if (r.target == change) return true;
    return false;
  };
  for (int i = 0; i < 400 && !sent(); ++i) platform::SleepMs(50);
  EXPECT_TRUE(sent());
  EXPECT_TRUE(first.cam.RequestsContaining("WriteParam").empty());
  d.Disconnect();
}

TEST(TruenPtz, RecordRequestsAndSpeeds) {
  host::HostFolder folder;
  Camera cam("SYS_MODELNAME=Truen TCAM-570\r\n", "");
  Device d(kFactory);
  char address[] = "127.0.0.1", user[] = "admin", password[] = "9507";
  _tagPTZINFO info{};
  ASSERT_EQ(d.InitPTZCtrl(0, address, cam.cam.Port(), user, password, &info), S_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], i <= 9 ? 1 : 0) << i;
  EXPECT_EQ(info.panSpeedMax, 10);
  EXPECT_EQ(info.tiltSpeedDefault, 5);
  EXPECT_EQ(info.presetCount, 128);
  EXPECT_STREQ(info.pText, "TRUEN - TCAM-570(Primary)");
  d.SetPanSpeed(15);
  EXPECT_EQ(d.PanSpeed(), 10);
  d.SetTiltSpeed(-3);
  EXPECT_EQ(d.TiltSpeed(), 2);
  d.PanLeft(true);
  d.PanLeft(false);  // a stop is one more step
  d.TiltDown(true);
  d.SetPreset(4);
  for (int i = 0; i < 100 && cam.cam.RequestsContaining("PTZ_PRESETSET").empty(); ++i) platform::SleepMs(50);
  d.DeinitPTZCtrl();
  EXPECT_FALSE(d.WorkerRunning());
  std::vector<std::string> sent;
  for (const auto& r : cam.cam.RequestsContaining("SendPTZ")) sent.push_back(r.target);
  const std::string head = "/httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&";
  EXPECT_EQ(sent, (std::vector<std::string>{head + "PTZ_MOVE=left,10&PTZ_TIMEOUT=450",
                                             head + "PTZ_MOVE=left,10&PTZ_TIMEOUT=450",
                                             head + "PTZ_MOVE=down,2&PTZ_TIMEOUT=450", head + "PTZ_PRESETSET=4"}));
}

// A control address that takes the connection and never answers: the worker waits inside its
// request, and DeinitPTZCtrl cuts it rather than waiting out the three seconds or the queue.
TEST(TruenPtz, DeinitCutsTheRequestUnderWayAndDropsTheQueue) {
  host::HostFolder folder;
  Camera cam("SYS_ISIPCAM=1\r\n", "");
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  Device d(kFactory);
  char address[] = "127.0.0.1", user[] = "admin", password[] = "9507";
  _tagPTZINFO info{};
  // Identified at the camera, then the control address moves to the silent one.
  ASSERT_EQ(d.InitPTZCtrl(0, address, cam.cam.Port(), user, password, &info), S_OK);
  ASSERT_EQ(d.InitDioCtrl(address, ntohs(addr.sin_port), user, password, nullptr), E_FAIL);
  for (int i = 0; i < 5; ++i) d.PanLeft(true);
  platform::SleepMs(200);
  const auto start = std::chrono::steady_clock::now();
  d.DeinitPTZCtrl();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(d.WorkerRunning());
  // Five requests of three seconds each would be fifteen.
  EXPECT_LT(took, std::chrono::seconds(3));
  ::close(listener);
}

TEST(TruenDio, PollCacheIndexesAndOutput) {
  host::HostFolder folder;
  Camera cam("SYS_ISIPCAM=0\r\nSYS_NUMOFSENSOR=2\r\nSYS_NUMOFALARM=1\r\n", "");
  cam.cam.SetStates("GIS_SENSOR1=1&GIS_SENSOR2=0&GIS_ALARM1=1");
  Device d(kFactory);
  char address[] = "127.0.0.1", user[] = "admin", password[] = "wrong";
  ASSERT_EQ(d.InitDioCtrl(address, cam.cam.Port(), user, password, nullptr), S_OK);
  int state = -1;
  ASSERT_EQ(d.GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(d.GetDiStatus(1, &state), S_OK);
  EXPECT_EQ(state, 0);
  ASSERT_EQ(d.GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  // Within half a second the states held answer; the poll's login was the factory one after a 401.
  const auto polls = cam.cam.RequestsContaining("GetState");
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_EQ(polls[1].target,
            "/httpapi/GetState?action=getinput&GIS_SENSOR1=0&GIS_SENSOR2=0&&GIS_SENSOR3=0&GIS_SENSOR4=0GIS_ALARM1=0"
            "&GIS_ALARM2=0&GIS_ALARM3=0&GIS_ALARM4=0");
  EXPECT_EQ(d.GetDiStatus(2, &state), E_INVALIDARG);
  EXPECT_EQ(d.GetDoStatus(1, &state), E_INVALIDARG);
  EXPECT_EQ(d.GetDiStatus(-1, &state), E_INVALIDARG);
  EXPECT_EQ(d.SetDoStatus(0, 1), S_OK);
  EXPECT_EQ(cam.cam.RequestsContaining("SetState?action=setoutput&OUT_ALARM1=1").size(), 2u);
  EXPECT_EQ(d.SetDoStatus(1, 1), E_INVALIDARG);
  EXPECT_EQ(d.GetAlarmMode(), 1u);
  EXPECT_EQ(d.SetAlarmInterval(1000), E_NOTIMPL);
}

// A digital-I/O poll waiting on a control address that takes the connection and never answers
// (two requests of three seconds, the factory login's after a 401), while a PTZ move waits on the
// worker: Disconnect cuts both at once. The poll once held the control lock across its requests,
// the worker waited for that lock to read the control target, and Disconnect for the worker.
TEST(TruenDio, DisconnectDoesNotWaitForAPollOnASilentCamera) {
  host::HostFolder folder;
  Camera cam("SYS_ISIPCAM=0\r\nSYS_NUMOFSENSOR=2\r\nSYS_NUMOFALARM=1\r\n", "");
  netdev_test::ScriptedTcpServer silent([](netdev_test::TcpConnection& c) { c.WaitForDrop(); });
  Device d(kFactory);
  char address[] = "127.0.0.1", user[] = "admin", password[] = "9507";
  _tagPTZINFO info{};
  ASSERT_EQ(d.InitPTZCtrl(0, address, cam.cam.Port(), user, password, &info), S_OK);
  ASSERT_EQ(d.InitDioCtrl(address, silent.Port(), user, password, nullptr), E_FAIL);
  const int before = silent.ConnectionCount();
  std::atomic<bool> polled{false};
  std::thread poll([&] {
    int state = -1;
    d.GetDiStatus(0, &state);
    polled = true;
  });
  ASSERT_TRUE(silent.WaitForConnections(before + 1, 10000));
  d.PanLeft(true);
  platform::SleepMs(200);  // the worker takes the move and reads the control target
  const auto start = std::chrono::steady_clock::now();
  d.Disconnect();
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("[ measured ] Disconnect during a poll on a silent camera took %lld ms\n", ms);
  EXPECT_FALSE(d.WorkerRunning());
  // Generous for a loaded machine; waiting out the poll took about six seconds.
  EXPECT_LT(ms, 2500);
  poll.join();
  EXPECT_TRUE(polled.load());
}

TEST(TruenLogin, FromTheShippedIni) {
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "truen_cam.ini");
  EXPECT_EQ(login.user, "admin");
  EXPECT_EQ(login.password, "9507");
  truen::CTruenDevice none(netdev::DefaultLogin{});
  EXPECT_STREQ(none.m_szDefaultUser, "");
}

}  // namespace
