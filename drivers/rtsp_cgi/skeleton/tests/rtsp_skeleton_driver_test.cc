// The skeleton's Ex form in a driver: format setup and audio warning, the stream marker, the
// callback modes, over the recording client of the Ex generation (for what no server gives) and
// GStreamer's RTSP server through the host's client library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "netdev_test/wait_until.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "platform/warning_sink.h"
#include "recording_client.h"
#include "rtsp_peer.h"
#include "test_driver/skeleton_test_cam.h"

namespace {

using Device = netdev::CDriverModule<CSkeletonTestDevice>;
constexpr int kEx = 2;

std::vector<std::string> Journal(const RtspRecorderApi* api) {
  std::vector<std::string> out;
  char text[4096];
  for (int i = 0; api->event_at(i, text, sizeof text); ++i) out.emplace_back(text);
  return out;
}

std::string LastOpen(const RtspRecorderApi* api) {
  std::string last;
  for (const std::string& e : Journal(api))
    if (e.find(" Open ") != std::string::npos) last = e;
  return last;
}

HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int cameraId, int port, const char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "4321", m = model ? model : "";
  return d.Connect(rec.Context(), address.data(), cameraId, port, user.data(), password.data(), 1, CODEC_H264,
                   model ? m.data() : nullptr);
}

std::vector<std::string> WarningTexts() {
  std::vector<std::string> out;
  for (const auto& w : platform::WarningSink::Instance().Current()) out.push_back(w.text);
  return out;
}

struct AudioCase {
  const char* name;
  int codec;
  int audioOn;
  WORD tag;
  bool warned;
};

// The format setup reads what the client reports; only a codec it cannot describe, with audio on,
// brings the warning, naming the channel one above the camera id.
TEST(SkeletonFormatSetup, AudioFormatsAndTheirWarning) {
  const AudioCase cases[] = {
      {"MPEG-1 layer II", 0x1100, 1, 0x50, false},
      {"AAC, audio on", 0x300, 1, 1, true},
      {"AAC, audio off", 0x300, 0, 1, false},
      {"G.711", 0x600, 1, 7, false},
      {"G.726", 0xD00, 1, 69, false},
      {"PCM", 0xE00, 1, 1, false},
      {"no audio", 0, 1, 1, false},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
    ASSERT_NE(api, nullptr);
    api->set_audio_format(c.codec, 0, 16, 8000);
    d.SetAudio(c.audioOn);
    ASSERT_EQ(ConnectTo(d, rec, 4, 554, "Stream"), S_OK);
    const _tagAudioParams a = CopyAudioParams(*d.GetAudioParams());
    EXPECT_EQ(a.codec, c.codec);
    EXPECT_EQ(a.wfx.wFormatTag, c.tag);
    if (c.codec == 0x1100) {
      EXPECT_EQ(a.wfx.nSamplesPerSec, 32000u);
      EXPECT_EQ(a.wfx.nBlockAlign, 144);
      EXPECT_EQ(a.wfx.cbSize, 22);
    } else {
      EXPECT_EQ(a.wfx.cbSize, 18);
      EXPECT_EQ(a.wfx.nChannels, 1);
      EXPECT_EQ(a.wfx.nBlockAlign, 2);
      EXPECT_EQ(a.wfx.nAvgBytesPerSec, 16000u);
    }
    EXPECT_EQ(d.HasWarning(), c.warned);
    const std::vector<std::string> shown = WarningTexts();
    if (c.warned) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], "The audio setting used in channel 5 is not supported , please change it to another.");
      // A second connect's warning replaces the first: one stays on screen.
      ASSERT_EQ(ConnectTo(d, rec, 4, 554, "Stream"), S_OK);
      EXPECT_EQ(WarningTexts().size(), 1u);
    } else {
      EXPECT_TRUE(shown.empty());
    }
    EXPECT_NE(LastOpen(api).find(" transport=1 "), std::string::npos);
    d.Disconnect();
  }
  EXPECT_TRUE(WarningTexts().empty());  // each device's warning went with it
}

TEST(SkeletonFormatSetup, VideoFormatAndRateZero) {
  struct Case {
    int fps;
    REFERENCE_TIME interval;
  } cases[] = {{25, 400000}, {0, 333333}, {-3, 333333}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fps);
    host::HostFolder folder;
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
    ASSERT_NE(api, nullptr);
    api->set_video_format(CODEC_H265, c.fps, 704, 576);
    ASSERT_EQ(ConnectTo(d, rec, 0, 554, nullptr), S_OK);
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, CODEC_H265);
    EXPECT_EQ(v->vih.AvgTimePerFrame, c.interval);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, 704);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, 576);
    // The recorder's decoder configuration, copied.
    ASSERT_EQ(v->nExtraDataLen, 8);
    ASSERT_NE(v->pExtraData, nullptr);
    EXPECT_EQ(v->pExtraData[4], 0x67);
    EXPECT_EQ(v->bExtraFlag, 1);
    d.Disconnect();
  }
}

TEST(SkeletonConnect, StreamMarkerOfTheModelText) {
  struct Step {
    const char* model;
    int stream;
    const char* path;
  } steps[] = {{"X(Stream2)", 2, "/mjpeg "}, {"Stream", 1, "/h264 "}, {"CAM(Stream3)", 3, "/h265 "},
               {"CAM", 3, "/h265 "}, {nullptr, 3, "/h265 "}};
  host::HostFolder folder;
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.model ? s.model : "(null)");
    ASSERT_EQ(ConnectTo(d, rec, 0, 8554, s.model), S_OK);
    EXPECT_EQ(d.StreamNumber(), s.stream);
    EXPECT_NE(LastOpen(api).find("url=rtsp://127.0.0.1:8554" + std::string(s.path)), std::string::npos)
        << LastOpen(api);
    d.Disconnect();
  }
}

// Without a client object nothing starts, whatever the host's library path held.
TEST(SkeletonClient, WithoutAClientConnectFailsAndNothingStarts) {
  host::HostFolder folder;
  std::vector<netdev_test::MissingClientCase> cases = netdev_test::MissingClientCases();
  cases.push_back({"no path loaded", "", false});
  netdev_test::RecorderLibrary recorder(kEx);
  ASSERT_NE(recorder.Api(), nullptr);
  for (const netdev_test::MissingClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Api()->refuse_clients(c.refuse ? 1 : 0);
    host::CallbackRecorder rec;
    Device d;
    if (!c.path.empty()) {
      EXPECT_EQ(d.LoadRTSPClient(std::string(c.path).data()), E_FAIL);
    }
    EXPECT_FALSE(d.HasClient());
    EXPECT_EQ(ConnectTo(d, rec, 0, 554, "Stream"), E_FAIL);
    EXPECT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_POINTER);
    EXPECT_EQ(d.SetExtDataCallback(&host::CallbackRecorder::OnExtData), E_POINTER);
    d.Disconnect();
  }
  recorder.Api()->refuse_clients(0);
}

rtsp_cgi::RtspSkeletonConfig WithCallbacks(rtsp_cgi::ClientCallbacks mode) {
  rtsp_cgi::RtspSkeletonConfig c = CSkeletonTestDevice::DefaultConfig();
  c.callbacks = mode;
  c.afterConnectAnswersOpen = mode == rtsp_cgi::ClientCallbacks::kForwarding;
  return c;
}

// Forwarding as the maker's camera driver does it: the stream flag follows Open, the frames and
// each status code, and every code reaches the host with its context.
TEST(SkeletonCallbacks, ForwardingFlagFollowsTheStatusCodes) {
  host::HostFolder folder;
  host::CallbackRecorder rec;
  Device d(WithCallbacks(rtsp_cgi::ClientCallbacks::kForwarding));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  api->push_open_result(-82);
  EXPECT_EQ(ConnectTo(d, rec, 0, 554, "Stream"), E_FAIL);  // the refused Open fails the Connect
  EXPECT_FALSE(d.StreamingFlag());
  ASSERT_EQ(ConnectTo(d, rec, 0, 554, "Stream"), S_OK);
  EXPECT_TRUE(d.StreamingFlag());
  api->set_frames(3, CODEC_H264);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  // The flag follows once the host's callback has returned.
  api->inject_code(85);
  ASSERT_TRUE(rec.WaitForStatus(85, 20000));
  EXPECT_TRUE(rec.WaitFor([&] { return !d.StreamingFlag(); }, 20000));
  api->inject_code(0);
  ASSERT_TRUE(rec.WaitForStatus(0, 20000));
  EXPECT_TRUE(rec.WaitFor([&] { return d.StreamingFlag(); }, 20000));
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_EQ(api->late_callbacks(), 0);
  EXPECT_TRUE(rec.Misuse().empty());
}

// The host's mode and the DeliverData mode both reach the host with its context; the second also
// keeps the channel's stored stream defaults.
TEST(SkeletonCallbacks, HostAndDeliverDataModesReachTheHost) {
  // One folder: the process keeps the first host folder a device saw.
  host::HostFolder folder;
  for (auto mode : {rtsp_cgi::ClientCallbacks::kHost, rtsp_cgi::ClientCallbacks::kDeliverData}) {
    SCOPED_TRACE(static_cast<int>(mode));
    host::CallbackRecorder rec;
    Device d(WithCallbacks(mode));
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
    ASSERT_NE(api, nullptr);
    api->set_frames(4, CODEC_H264);
    ASSERT_EQ(ConnectTo(d, rec, 0, 554, "Stream"), S_OK);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(4, 20000));
    for (const auto& f : rec.Frames()) {
      EXPECT_EQ(f.codec, CODEC_H264);
      EXPECT_EQ(f.width, 1280);
    }
    api->inject_code(82);
    ASSERT_TRUE(rec.WaitForStatus(82, 20000));
    d.Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty());
    const std::string stored =
        platform::IniFile::ReadString(folder.LatestSettingsFile(), "channel00", "width", "");
    EXPECT_EQ(stored, mode == rtsp_cgi::ClientCallbacks::kDeliverData ? "1280" : "");
  }
}

// Frames counted without ordering the test's thread after the client's (a relaxed count), each
// held a moment, so the client's thread is still delivering while the host connects again.
std::atomic<int> g_slowFrames{0};
void SlowFrame(void*, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
  g_slowFrames.fetch_add(1, std::memory_order_relaxed);
  platform::SleepMs(1);
}

// A host's Connect with another camera id while the client's thread delivers through DeliverData:
// the thread reads the camera id and the stored stream defaults the Connect writes, and the
// frames after it keep the defaults of the new camera's channel.
TEST(SkeletonCallbacks, AConnectWithAnotherCameraIdWhileDeliverDataRuns) {
  host::HostFolder folder;
  Device d(WithCallbacks(rtsp_cgi::ClientCallbacks::kDeliverData));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  api->set_frames(100000, CODEC_H264);
  host::CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(d, rec, 0, 554, "Stream"), S_OK);
  g_slowFrames = 0;
  ASSERT_EQ(d.StartRecieve(&SlowFrame, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(netdev_test::WaitUntil([] { return g_slowFrames.load(std::memory_order_relaxed) > 20; }, 20000));
  ASSERT_EQ(ConnectTo(d, rec, 1, 554, "Stream"), S_OK);
  auto stored = [&](const char* section) {
    return platform::IniFile::ReadString(folder.LatestSettingsFile(), section, "width", "");
  };
  EXPECT_TRUE(netdev_test::WaitUntil([&] { return stored("channel01") == "1280"; }, 20000));
  EXPECT_EQ(stored("channel00"), "1280");
  d.Disconnect();
  EXPECT_EQ(api->late_callbacks(), 0);
}

TEST(SkeletonQueryStreamMode, DriverModeZeroAndTheConfiguredMask) {
  Device d;
  int mode = 7;
  for (int host : {1, 2, 3, 4}) {
    EXPECT_EQ(d.QueryStreamMode(host, &mode), S_OK);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(d.m_dwStreamThreadType, 2u);
  }
  EXPECT_EQ(d.QueryStreamMode(1, nullptr), E_POINTER);
  // Connect sets the mask back to 0: no base thread runs beside the client.
  host::HostFolder folder;
  host::CallbackRecorder rec;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kEx), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, 0, 554, nullptr), S_OK);
  EXPECT_EQ(d.m_dwStreamThreadType, 0u);
  d.Disconnect();
}

// Where a driver's tables end, the further slots answer E_NOTIMPL whatever routine it has.
TEST(SkeletonTables, SlotsPastTheTablesEndAreNotImplemented) {
  struct Case {
    int createSlots, srcSlots;
    HRESULT model, searchEx, command, transport;
  } cases[] = {
      {12, 16, S_OK, S_OK, S_OK, S_OK},
      {10, 14, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL, E_NOTIMPL},
      {11, 15, S_OK, E_NOTIMPL, S_OK, E_NOTIMPL},
  };
  for (const Case& c : cases) {
    rtsp_cgi::RtspSkeletonConfig config = CSkeletonTestDevice::DefaultConfig();
    config.createIPCamSlots = c.createSlots;
    config.srcCtrlSlots = c.srcSlots;
    Device d(config);
    char model[64] = "", extra[64] = "", address[64] = "", command[8] = "x";
    std::string ip = "127.0.0.1", user = "u", password = "p";
    int port = 0;
    EXPECT_EQ(d.GetIPCamModel(ip.data(), 80, user.data(), password.data(), model, extra), c.model);
    EXPECT_EQ(d.GetIPCamModelFromSearchEx(0, model, address, &port, extra), c.searchEx);
    EXPECT_EQ(d.SetRTSPCommand(command), c.command);
    EXPECT_EQ(d.SetRTSPTransport(1), c.transport);
  }
}

using Gen1Device = netdev::CDriverModule<CSkeletonGen1TestDevice>;

HRESULT ConnectGen1(Gen1Device& d, host::CallbackRecorder& rec, const char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "4321", m = model ? model : "";
  return d.Connect(rec.Context(), address.data(), 0, 8554, user.data(), password.data(), 1, CODEC_H264,
                   model ? m.data() : nullptr);
}

// The IRTSPClient form over the recording client of the first generation: the marker
// "(Stream%d)", no format setup, the host's callbacks through the relays, Stop on Disconnect; a
// missing client does not fail the Connect.
TEST(SkeletonFirstForm, OpensStreamsAndStopsOverTheFirstGeneration) {
  host::HostFolder folder;
  host::CallbackRecorder rec;
  {
    Gen1Device none;
    EXPECT_EQ(ConnectGen1(none, rec, "CAM(Stream2)"), S_OK);
    EXPECT_EQ(none.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_POINTER);
    none.Disconnect();
  }
  Gen1Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, 1);
  ASSERT_NE(api, nullptr);
  struct Step {
    const char* model;
    const char* url;
  } steps[] = {{"CAM(Stream2)", "/stream2 "}, {"CAM(Stream)", "/stream2 "}, {"Stream3", "/stream2 "},
               {"X(Stream1)", "/stream1 "}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.model);
    ASSERT_EQ(ConnectGen1(d, rec, s.model), S_OK);
    EXPECT_NE(LastOpen(api).find("url=rtsp://127.0.0.1:8554" + std::string(s.url)), std::string::npos)
        << LastOpen(api);
    d.Disconnect();
  }
  api->set_frames(3, CODEC_MPEG4);
  ASSERT_EQ(ConnectGen1(d, rec, nullptr), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  api->inject_code(96);
  ASSERT_TRUE(rec.WaitForStatus(96, 20000));
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_EQ(Journal(api).back(), "c1 Stop");
  EXPECT_EQ(api->late_callbacks(), 0);
  EXPECT_TRUE(rec.Misuse().empty());
  for (const auto& f : rec.Frames()) EXPECT_EQ(f.codec, CODEC_MPEG4);
}

// Against GStreamer's RTSP server through the host's client library of the Ex generation: the
// audio the server sends is described by its tag, the frames reach the host.
TEST(SkeletonPeer, ServerAudioFormatsAndFrames) {
  host::HostFolder folder;
  netdev_test::RtspPeer peer;
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  struct Case {
    const char* model;
    int codec;
    WORD tag;
  } cases[] = {{"CAM(Stream2)", 0x600, 7}, {"CAM(Stream3)", 0xD00, 69}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    host::CallbackRecorder rec;
    Device d;
    std::string lib = host::BinFolder() + "rtsp_client.so";
    ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
    d.SetAudio(1);
    ASSERT_EQ(ConnectTo(d, rec, 0, peer.Port(), c.model), S_OK);
    EXPECT_EQ(LoadAudioCodec(*d.GetAudioParams()), c.codec);
    EXPECT_EQ(d.GetAudioParams()->wfx.wFormatTag, c.tag);
    EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 320);
    EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biHeight, 240);
    EXPECT_FALSE(d.HasWarning());
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitFor([&] {
      bool audio = false;
      for (const auto& f : rec.Frames()) audio |= f.kind == 3 && f.codec == c.codec;
      return audio && rec.FrameCount() >= 5;
    }, 30000));
    d.Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

}  // namespace

// ---- digital I/O ----

namespace {

rtsp_cgi::RtspSkeletonConfig WithDio(bool stateThread) {
  rtsp_cgi::RtspSkeletonConfig c = CSkeletonTestDevice::DefaultConfig();
  c.dioPorts = true;
  c.dioStateThread = stateThread;
  return c;
}

HRESULT InitDio(Device& d, const char* address, int port, const char* user, const char* password) {
  std::string a = address ? address : "", u = user, p = password, m = "ignored";
  return d.InitDioCtrl(address ? a.data() : nullptr, port, u.data(), p.data(), m.data());
}

TEST(SkeletonDio, InitDioCtrlConnectsAnIdleObjectThroughItsOwnConnect) {
  host::HostFolder folder;
  Device d(WithDio(false));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(InitDio(d, nullptr, 80, "u", "p"), E_FAIL);
  EXPECT_EQ(InitDio(d, "", 80, "u", "p"), E_FAIL);
  EXPECT_EQ(d.connects, 0);
  ASSERT_EQ(InitDio(d, "127.0.0.1", 8081, "dio", "secret"), S_OK);
  EXPECT_EQ(d.connects, 1);
  EXPECT_EQ(d.This(), static_cast<void*>(static_cast<rtsp_cgi::CRtspDevice<IRTSPClientEx>*>(&d)));
  EXPECT_EQ(d.GetCameraID(), 0);
  EXPECT_EQ(d.StreamNumber(), 1);
  EXPECT_NE(LastOpen(api).find("url=rtsp://127.0.0.1:8081/h264 "), std::string::npos) << LastOpen(api);
  const rtsp_cgi::CgiTarget t = d.DioTarget();
  EXPECT_EQ(t.address, "127.0.0.1");
  EXPECT_EQ(t.port, 8081);
  EXPECT_EQ(t.user, "dio");
  EXPECT_EQ(t.password, "secret");
  int in = 0, out = 0;
  EXPECT_EQ(d.GetCountsOfDioPorts(&in, &out), S_OK);
  EXPECT_EQ(in, 1);
  EXPECT_EQ(out, 1);
  d.Disconnect();
  // A Connect that fails still answers S_OK: the login is kept for the requests.
  Device idle(WithDio(false));
  EXPECT_EQ(InitDio(idle, "127.0.0.1", 8082, "dio", "x"), S_OK);
  EXPECT_EQ(idle.connects, 1);
  EXPECT_EQ(idle.DioTarget().port, 8082);
}

TEST(SkeletonDio, InitDioCtrlOnAStreamingObjectOnlyTakesTheLogin) {
  host::HostFolder folder;
  host::CallbackRecorder rec;
  Device d(WithDio(false));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(d, rec, 5, 554, "Stream"), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  const size_t journal = Journal(api).size();
  ASSERT_EQ(InitDio(d, "127.0.0.1", 8083, "other", "pw"), S_OK);
  EXPECT_EQ(d.connects, 1);
  EXPECT_EQ(Journal(api).size(), journal);  // no Open, no Stop
  EXPECT_EQ(d.This(), rec.Context());
  EXPECT_EQ(d.GetCameraID(), 5);
  EXPECT_EQ(d.DioTarget().user, "other");
  EXPECT_EQ(d.DioTarget().port, 8083);
  d.Disconnect();
}

TEST(SkeletonDio, WithoutDioTheBaseAnswers) {
  host::HostFolder folder;
  Device d;
  int in = 7, out = 7;
  EXPECT_EQ(d.GetCountsOfDioPorts(&in, &out), E_NOTIMPL);
  EXPECT_EQ(InitDio(d, "127.0.0.1", 80, "u", "p"), E_NOTIMPL);
  EXPECT_EQ(d.connects, 0);
}

// The thread copies both states of the channel every round while the object lives: a key removed
// comes back, and a second StartRecieve starts no second thread.
TEST(SkeletonDio, StateThreadWritesTheChannelsKeysEachRound) {
  host::HostFolder folder;
  host::CallbackRecorder rec;
  auto d = std::make_unique<Device>(WithDio(true));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(d.get(), kEx);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(*d, rec, 3, 554, "Stream"), S_OK);
  EXPECT_FALSE(d->DioPoller().Running());
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(d->DioPoller().Running());
  // The process keeps the first host folder a device saw, which an earlier test may have removed.
  std::filesystem::create_directories(CNetDevice::GetApplicationPath());
  const std::string file = CNetDevice::LatestSettingsPath();
  auto waitFor = [&](const char* key, int value) {
    for (int i = 0; i < 200; ++i) {
      if (platform::IniFile::ReadInt(file, "Channel03", key, -1) == value) return true;
      platform::SleepMs(50);
    }
    return false;
  };
  EXPECT_TRUE(waitFor("DigitalInput0", 1));
  EXPECT_TRUE(waitFor("DigitalOutput0", 0));
  platform::IniFile::Update(file, [](platform::IniDocument& doc) {
    doc.RemoveKey("Channel03", "DigitalInput0");
    doc.RemoveKey("Channel03", "DigitalOutput0");
  });
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(waitFor("DigitalInput0", 1));
  EXPECT_TRUE(waitFor("DigitalOutput0", 0));
  d->Disconnect();
  EXPECT_TRUE(d->DioPoller().Running());  // until the object goes
  d.reset();
}

}  // namespace
