// keekoon_cam as the host loads it, with the streaming library's stand-in beside it, against the
// fake camera on loopback: identification, search, the connection's login and the session's
// stream kind, key frames and sizes from ffmpeg-made H.264, audio, the supervision's reconnect
// after a lost link, refused and over-long logins, and PTZ on a connection of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "fake_tstch6_camera.h"
#include "ffmpeg_fixture.h"
#include "host/stand_in_host.h"
#include "keekoon_device.h"
#include "netdev_test/wait_until.h"

namespace {

using fakes::TstCamera;
using fakes::TstNalRecord;
using fakes::TstRecord;
using host::CallbackRecorder;
using namespace std::chrono_literals;

const std::string kTag = "<span id=\"span_newocx\" style=\"display:none\">";

class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

std::string Page(int status, const std::string& body) {
  return "HTTP/1.0 " + std::to_string(status) + " X\r\nContent-Type: text/html\r\n\r\n" + body;
}

std::string Head(const std::string& unit) { return std::string("\0\0\0\1", 4) + unit; }

class KeekoonWire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "keekoon_cam.so")) << lib.Error(); }
  void TearDown() override { ::unsetenv(kTstch6DirectoryEnv); }
  IQVNetDevSrcCtrl* Create() {
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    EXPECT_NE(src, nullptr);
    return src;
  }
  HRESULT Connect(IQVNetDevSrcCtrl* src, TstCamera& camera, CallbackRecorder& rec, const char* model = nullptr,
                  const char* password = "vorte") {
    char address[] = "127.0.0.1";
    std::string user = "admin", pw = password, modelText = model ? model : "";
    return src->Connect(rec.Context(), address, 1, camera.Port(), user.data(), pw.data(), 1, CODEC_UNKNOWN,
                        model ? modelText.data() : nullptr);
  }
  IQVNetDevSrcCtrl* Start(TstCamera& camera, CallbackRecorder& rec, const char* model = nullptr) {
    auto* src = Create();
    src->SetAudio(1);
    EXPECT_EQ(Connect(src, camera, rec, model), S_OK);
    EXPECT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    return src;
  }
  static void Stop(IQVNetDevSrcCtrl* src, CallbackRecorder& rec) {
    src->Disconnect();
    rec.MarkStopped();
    EXPECT_EQ(src->Release(), 0u);
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
  template <class I>
  static I* As(IUnknown* src, REFIID iid) {
    I* p = nullptr;
    EXPECT_EQ(src->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
  }
  host::DriverLibrary lib;
};

TEST_F(KeekoonWire, BrandAndDriverInformation) {
  auto* src = Create();
  auto* brand = As<IQVNetDevBrandInfo>(src, IID_IQVNetDevBrandInfo);
  auto* driver = As<IQVNetDevDriverInfo>(src, IID_IQVNetDevDriverInfo);
  EXPECT_EQ(brand->GetVersion(), 20100511u);
  EXPECT_EQ(brand->GetBrandCount(), 1);
  char names[64] = "x", *p = names;
  EXPECT_EQ(brand->GetBrandNames(&p), S_OK);
  EXPECT_STREQ(names, "Intutek");
  char name[64] = "";
  EXPECT_EQ(driver->GetDriverName(name), S_OK);
  EXPECT_STREQ(name, "keekoon");
  EXPECT_EQ(driver->GetDriverVersion(), 2010051100);
  EXPECT_EQ(driver->GetDriverID(), platform::Guid("{F9BD8F55-14F0-4DAA-AC90-492AC8BA2517}"));
  brand->Release();
  driver->Release();
  EXPECT_EQ(src->Release(), 0u);
}

TEST_F(KeekoonWire, IdentificationByTheCameraPage) {
  TstCamera camera;
  auto* src = Create();
  auto* create = As<IDVRCreateIPCam>(src, IID_IDVRCreateIPCam);
  struct Case {
    const char* name;
    std::string reply;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"the camera's page", Page(200, "<html>" + kTag + "<script>vx.GetNvxVersion()</script>"), S_OK,
       "Intutek - IPCamera"},
      {"a page holding 401", Page(200, "401 Unauthorized"), 1, ""},
      {"another page", Page(200, "<html>hello</html>"), E_FAIL, ""},
      {"not 200", Page(403, kTag + "vx.GetNvxVersion"), E_FAIL, ""},
  };
  for (const Case& c : cases) {
    camera.Change([&](fakes::TstConfig& cfg) { cfg.page = c.reply; });
    char address[] = "127.0.0.1", user[] = "admin", password[] = "vorte", model[64] = "";
    EXPECT_EQ(create->CheckIPCamModel(address, camera.Port(), user, password, model), c.result) << c.name;
    EXPECT_STREQ(model, c.model) << c.name;
  }
  const auto lines = camera.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "GET / HTTP/1.1");
  // Nobody there.
  const int port = camera.Port();
  camera.StopListening();
  char address[] = "127.0.0.1", user[] = "admin", password[] = "vorte", model[64] = "";
  EXPECT_EQ(create->CheckIPCamModel(address, port, user, password, model), E_FAIL);
  create->Release();
  EXPECT_EQ(src->Release(), 0u);
}

TEST_F(KeekoonWire, SearchListsTheLibrarysDevicesInOrder) {
  TstCamera directory;
  directory.Change([](fakes::TstConfig& c) { c.devices = {{"IPCam-A", "127.0.0.5", 81}, {"IPCam-B", "127.0.0.6", 82}}; });
  ::setenv(kTstch6DirectoryEnv, directory.Directory().c_str(), 1);
  auto* src = Create();
  auto* create = As<IDVRCreateIPCam>(src, IID_IDVRCreateIPCam);
  EXPECT_EQ(create->SearchIPCam(0, nullptr), E_POINTER);
  int count = -1;
  ASSERT_EQ(create->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  const char* names[] = {"IPCam-A", "IPCam-B"};
  const char* addresses[] = {"127.0.0.5", "127.0.0.6"};
  for (int i = 0; i < 2; ++i) {
    char model[64] = "", address[64] = "";
    int port = 0;
    ASSERT_EQ(create->GetIPCamModelFromSearch(i, model, address, &port), S_OK);
    EXPECT_STREQ(model, names[i]);
    EXPECT_STREQ(address, addresses[i]);
    EXPECT_EQ(port, 81 + i);
  }
  // A second search starts from an empty list.
  directory.Change([](fakes::TstConfig& c) { c.devices.resize(1); });
  ASSERT_EQ(create->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 1);
  create->Release();
  EXPECT_EQ(src->Release(), 0u);
}

// A connection object of the test's own, to read what the driver fills in.
class Fields final : public _DVSCONN {
 public:
  int32_t Connect(int32_t) override { return 0; }
  int32_t Disconnect() override { return 0; }
  int32_t CTPGetAChnInfo(int32_t, _tagACHNINFO*) override { return 0; }
  int32_t CTPGetDeviceInfo(_tagDeviceInfo*) override { return 0; }
  int32_t CTPPTZCommand(int32_t, int32_t, int32_t, int32_t) override { return 0; }
};

TEST(KeekoonConnection, FieldsAreFilledOrTheWholeLoginRefused) {
  Fields f;
  ASSERT_TRUE(CKeekoonDevice::FillConnection(&f, "127.0.0.1", 8080, "admin", "vorte"));
  EXPECT_STREQ(f.address, "127.0.0.1");
  EXPECT_STREQ(f.userName, "admin");
  EXPECT_STREQ(f.password, "vorte");
  EXPECT_EQ(f.port, 8080);
  EXPECT_EQ(f.connectTimeoutMs, 7000);
  struct Case {
    const char* name;
    std::string address, user, password;
    bool fits;
  } cases[] = {
      {"31-character user", "127.0.0.2", std::string(31, 'u'), "p", true},
      {"32-character user", "127.0.0.2", std::string(32, 'u'), "p", false},
      {"19-character password", "127.0.0.2", "u", std::string(19, 'p'), true},
      {"20-character password", "127.0.0.2", "u", std::string(20, 'p'), false},
      {"120-character address", std::string(120, 'a'), "u", "p", false},
  };
  for (const Case& c : cases) {
    Fields g;
    EXPECT_EQ(CKeekoonDevice::FillConnection(&g, c.address.c_str(), 1, c.user.c_str(), c.password.c_str()), c.fits)
        << c.name;
    if (!c.fits) {
      EXPECT_EQ(g.userName[0] | g.password[0] | g.address[0], 0) << c.name;
    }
  }
}

TEST(KeekoonConnection, SpeedsAreClampedAndStoredNeverSent) {
  struct Case {
    int in, stored;
  } cases[] = {{-3, 1}, {25, 10}, {0, 0}, {10, 10}, {7, 7}};
  auto* device = new CKeekoonDriver();
  device->NonDelegatingAddRef();
  EXPECT_EQ(device->PanSpeed(), 50);
  EXPECT_EQ(device->TiltSpeed(), 100);
  for (const Case& c : cases) {
    device->SetPanSpeed(c.in);
    device->SetTiltSpeed(c.in);
    EXPECT_EQ(device->PanSpeed(), c.stored) << c.in;
    EXPECT_EQ(device->TiltSpeed(), c.stored) << c.in;
  }
  EXPECT_EQ(device->NonDelegatingRelease(), 0u);
}

// A host tests Connect's answer with SUCCEEDED(): a refused login (and one too long for the
// library, never sent) answers E_FAIL, where it answered the status 82, which reads as success.
TEST_F(KeekoonWire, RefusedAndOverLongLoginsFail) {
  TstCamera camera;
  CallbackRecorder rec;
  auto* src = Create();
  EXPECT_EQ(Connect(src, camera, rec, nullptr, "wrong"), E_FAIL);
  const size_t before = camera.Lines().size();
  EXPECT_EQ(Connect(src, camera, rec, nullptr, "twenty-characters-pw"), E_FAIL);
  for (size_t i = before; i < camera.Lines().size(); ++i) EXPECT_NE(camera.Lines()[i].rfind("LOGIN", 0), 0u);
  EXPECT_EQ(camera.Logins(), 0);
  EXPECT_EQ(Connect(src, camera, rec), S_OK);
  EXPECT_EQ(camera.Logins(), 1);
  src->Disconnect();
  EXPECT_EQ(src->Release(), 0u);
}

// A Disconnect from another thread while the Connect reads the camera's web page, its login done,
// cuts the Connect, which then answers a failure: it answered S_OK whenever the login had worked.
TEST_F(KeekoonWire, AConnectCutAfterItsLoginFails) {
  fakes::TstConfig config;
  config.pageHolds = true;
  TstCamera camera(config);
  CallbackRecorder rec;
  auto* src = Create();
  std::atomic<HRESULT> answer{S_FALSE};
  std::thread connect([&] { answer = Connect(src, camera, rec); });
  const bool pageAsked = camera.WaitFor(
      [&] {
        for (const std::string& line : camera.Lines())
          if (line.rfind("GET ", 0) == 0) return true;
        return false;
      },
      10000);
  EXPECT_TRUE(pageAsked);
  EXPECT_EQ(camera.Logins(), 1);
  src->Disconnect();
  connect.join();
  EXPECT_TRUE(FAILED(answer.load())) << std::hex << answer.load();
  EXPECT_EQ(src->Release(), 0u);
}

// The factory login lives in the INI file beside the driver, not in its code.
TEST_F(KeekoonWire, NoUserLogsInWithTheShippedDefaultLogin) {
  TstCamera camera;
  CallbackRecorder rec;
  auto* src = Create();
  char address[] = "127.0.0.1", empty[] = "";
  EXPECT_EQ(src->Connect(rec.Context(), address, 1, camera.Port(), empty, empty, 1, CODEC_UNKNOWN, nullptr), S_OK);
  EXPECT_EQ(camera.Logins(), 1);
  src->Disconnect();
  EXPECT_EQ(src->Release(), 0u);
}

TEST_F(KeekoonWire, SessionTransportAndStreamTypeFollowTheModelText) {
  struct Case {
    const char* model;
    int streamType;
  } cases[] = {{nullptr, 3}, {"Intutek - IPCamera", 3}, {"Intutek - IPCamera Secondary", 4}};
  for (const Case& c : cases) {
    TstCamera camera;
    CallbackRecorder rec;
    auto* src = Start(camera, rec, c.model);
    ASSERT_TRUE(camera.WaitFor([&] { return camera.MediaConnections() >= 1; }, 10000));
    EXPECT_EQ(camera.MediaRequests()[0].transport, 1);
    EXPECT_EQ(camera.MediaRequests()[0].streamType, c.streamType) << (c.model ? c.model : "none");
    EXPECT_EQ(camera.MediaRequests()[0].user, "admin");
    Stop(src, rec);
  }
}

TEST_F(KeekoonWire, KeyFramesSizesAndAudio) {
  struct Case {
    int width, height;
    CODEC_TYPE codec;
    int deliveredHeight;
  } cases[] = {{704, 576, CODEC_H264_ALT, 1152}, {640, 480, CODEC_H264, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const auto stream = netdev::test::Encode(c.width, c.height, "25", 2,
                                             {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"}, "h264");
    const auto units = netdev::test::AnnexBUnits(stream);
    ASSERT_GE(units.size(), 5u);
    // ffmpeg writes the sequence set, the picture set and an SEI before the IDR slice.
    ASSERT_EQ(units[0][0] & 0x1F, 7);
    ASSERT_EQ(units[1][0] & 0x1F, 8);
    ASSERT_EQ(units[2][0] & 0x1F, 6);
    ASSERT_EQ(units[3][0] & 0x1F, 5);
    // x264's own SEI carries its settings text, more than the header store holds: it is dropped,
    // so a short SEI of ours follows it and goes into the key frame.
    ASSERT_GT(units[2].size(), keekoon::CNalAssembler::kHeaderStoreBytes);
    const std::string sei("\x06\x05\x02\xaa\xbb\x80", 6);
    std::string opening = TstNalRecord(units[0]) + TstNalRecord(units[1]) + TstNalRecord(units[2]) +
                          TstNalRecord(sei);
    for (size_t i = 3; i < units.size(); ++i) opening += TstNalRecord(units[i]);
    opening += TstRecord(2, std::string(164, '\x55')) + TstRecord(2, "abc");
    TstCamera camera;
    camera.Change([&](fakes::TstConfig& cfg) { cfg.opening = opening; });
    CallbackRecorder rec;
    rec.KeepPayloads(true);
    // The record as Connect leaves it, before any audio frame can come: each one sets the
    // record's codec to its own.
    auto* src = Create();
    src->SetAudio(1);
    EXPECT_EQ(Connect(src, camera, rec, nullptr), S_OK);
    EXPECT_EQ(src->GetAudioParams()->codec, CODEC_AUDIO_G711U);
    EXPECT_EQ(src->GetAudioParams()->wfx.wFormatTag, 6);
    EXPECT_EQ(src->GetAudioParams()->wfx.nSamplesPerSec, 8000u);
    EXPECT_EQ(src->GetAudioParams()->wfx.cbSize, 18);
    EXPECT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    ASSERT_TRUE(rec.WaitForFrames(3, 20000));
    Stop(src, rec);
    const auto frames = rec.Frames();
    const auto payloads = rec.Payloads();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].kind, 0u);
    EXPECT_EQ(frames[0].codec, c.codec);
    EXPECT_EQ(frames[0].width, c.width);
    EXPECT_EQ(frames[0].height, c.deliveredHeight);
    EXPECT_EQ(frames[0].rate, 30);
    const std::string key = Head(units[0]) + Head(units[1]) + Head(sei) + Head(units[3]);
    EXPECT_TRUE(std::string(payloads[0].begin(), payloads[0].end()) == key) << payloads[0].size() << " bytes";
    EXPECT_EQ(frames[1].kind, 1u);
    EXPECT_EQ(frames[1].codec, c.codec);
    // The 164-byte packet without its head; the 3-byte one is dropped.
    EXPECT_EQ(frames[2].kind, 3u);
    EXPECT_EQ(frames[2].codec, CODEC_AUDIO_G726);
    EXPECT_EQ(frames[2].length, 160);
    EXPECT_EQ(frames[2].height, 2 * c.height);
  }
}

TEST_F(KeekoonWire, OversizedParameterUnitsFromTheCameraAreDropped) {
  const std::string sps = std::string("\x67", 1) + std::string(200, '\x11');
  TstCamera camera;
  camera.Change([&](fakes::TstConfig& cfg) {
    cfg.opening = TstNalRecord(sps) + TstNalRecord(std::string("\x68", 1) + std::string(5000, '\x22')) +
                  TstNalRecord("\x65\x01\x02") + TstNalRecord("\x41\x03");
  });
  CallbackRecorder rec;
  rec.KeepPayloads(true);
  auto* src = Start(camera, rec);
  ASSERT_TRUE(rec.WaitForFrames(2, 20000));
  Stop(src, rec);
  const auto payloads = rec.Payloads();
  // Nothing was stored: the key frame is the slice alone, at the first size.
  EXPECT_EQ(std::string(payloads[0].begin(), payloads[0].end()), Head("\x65\x01\x02"));
  EXPECT_EQ(rec.Frames()[0].width, 320);
  EXPECT_EQ(rec.Frames()[0].height, 240);
}

TEST_F(KeekoonWire, LostLinkTearsTheSessionDownAndTheNextRoundConnectsAgain) {
  TstCamera camera;
  camera.Change([](fakes::TstConfig& c) {
    c.opening = TstNalRecord("\x65\x01");
    c.repeated = TstNalRecord("\x41\x02");
  });
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  ASSERT_TRUE(rec.WaitForFrames(2, 20000));
  EXPECT_EQ(camera.Logins(), 1);
  camera.Change([](fakes::TstConfig& c) { c.lostAnswers = 1; });
  ASSERT_TRUE(camera.WaitFor([&] { return camera.MediaConnections() >= 2 && camera.Logins() >= 2; }, 20000));
  const size_t frames = rec.FrameCount();
  ASSERT_TRUE(rec.WaitForFrames(frames + 2, 20000));
  EXPECT_TRUE(rec.Statuses().empty());
  // A refused login on the next round is reported as 82, then tried again.
  camera.Change([](fakes::TstConfig& c) {
    c.refuseLogin = true;
    c.lostAnswers = 1;
  });
  ASSERT_TRUE(rec.WaitForStatus(82, 20000));
  camera.Change([](fakes::TstConfig& c) { c.refuseLogin = false; });
  ASSERT_TRUE(camera.WaitFor([&] { return camera.MediaConnections() >= 3; }, 20000));
  Stop(src, rec);
}

TEST_F(KeekoonWire, DisconnectEndsTheSessionAndNothingComesAfter) {
  TstCamera camera;
  camera.Change([](fakes::TstConfig& c) {
    c.opening = TstNalRecord("\x65\x01");
    c.repeated = TstNalRecord("\x41\x02") + TstRecord(2, "12345678");
  });
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  ASSERT_TRUE(rec.WaitForFrames(5, 20000));
  src->Disconnect();
  rec.MarkStopped();
  const size_t frames = rec.FrameCount();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec.FrameCount(), frames);
  EXPECT_EQ(src->Release(), 0u);
  EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
}

TEST_F(KeekoonWire, PtzRunsOnAConnectionOfItsOwnWithOneCommandAndOneStop) {
  TstCamera camera;
  camera.Change([](fakes::TstConfig& c) { c.repeated = TstNalRecord("\x41\x02"); });
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  ASSERT_TRUE(rec.WaitForFrames(2, 20000));
  auto* ptz = As<IQVNetDevPTZCtrl>(src, IID_IQVNetDevPTZCtrl);
  char address[] = "127.0.0.1", user[] = "admin", password[] = "vorte";
  _tagPTZINFO info{};
  EXPECT_EQ(ptz->InitPTZCtrl(0, address, camera.Port(), user, password, &info), S_OK);
  EXPECT_EQ(camera.Logins(), 2);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], i <= 5 ? 1 : 0) << i;
  EXPECT_EQ(info.panSpeedMin, 1);
  EXPECT_EQ(info.panSpeedMax, 10);
  EXPECT_EQ(info.tiltSpeedDefault, 5);
  EXPECT_EQ(info.presetCount, 32);
  ASSERT_NE(info.pText, nullptr);
  EXPECT_STREQ(info.pText, "");

  ptz->PanLeft(true);
  std::this_thread::sleep_for(50ms);
  ptz->PanLeft(true);
  ASSERT_TRUE(camera.WaitFor([&] { return camera.Ptz().size() >= 2; }, 10000));
  std::this_thread::sleep_for(500ms);  // room for a second stop that must not come
  auto sent = camera.Ptz();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command, 5);
  EXPECT_EQ(sent[0].value1, 1);
  EXPECT_EQ(sent[0].value2, 0);
  EXPECT_EQ(sent[1].command, 0);
  EXPECT_GE(sent[1].at - sent[0].at, 350ms);

  // Speeds are never sent; presets go at once.
  ptz->SetPanSpeed(25);
  ptz->SetPreset(3);
  ptz->GotoPreset(4);
  sent = camera.Ptz();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ((std::vector<int>{sent[2].command, sent[2].value1, sent[2].value2}), (std::vector<int>{29, 3, 3}));
  EXPECT_EQ((std::vector<int>{sent[3].command, sent[3].value1, sent[3].value2}), (std::vector<int>{30, 4, 0}));

  // A refused command: the next one logs in again first, on the PTZ connection alone.
  camera.Change([](fakes::TstConfig& c) { c.ptzFails = true; });
  ptz->TiltUp(true);
  ASSERT_TRUE(camera.WaitFor([&] { return camera.Ptz().size() >= 5; }, 10000));
  camera.Change([](fakes::TstConfig& c) { c.ptzFails = false; });
  std::this_thread::sleep_for(150ms);  // past the drop window of the last command
  const int logins = camera.Logins();
  ptz->ZoomIn(true);
  ASSERT_TRUE(camera.WaitFor([&] {
    for (const auto& p : camera.Ptz())
      if (p.command == 25) return true;
    return false;
  }, 10000));
  EXPECT_EQ(camera.Logins(), logins + 1);
  EXPECT_EQ(camera.MediaConnections(), 1);
  const size_t frames = rec.FrameCount();
  ASSERT_TRUE(rec.WaitForFrames(frames + 3, 20000));
  ptz->DeinitPTZCtrl();
  ptz->Release();
  Stop(src, rec);
}

// A camera that holds its PTZ answer: DeinitPTZCtrl cuts the command in flight, joins the worker and
// the stop thread, and only then frees their connection (ASan would see a use after it).
TEST_F(KeekoonWire, DeinitCutsAHeldCommandAndJoinsBeforeTheConnectionGoes) {
  TstCamera camera;
  camera.Change([](fakes::TstConfig& c) { c.ptzReplyDelayMs = 60000; });
  auto* src = Create();
  auto* ptz = As<IQVNetDevPTZCtrl>(src, IID_IQVNetDevPTZCtrl);
  char address[] = "127.0.0.1", user[] = "admin", password[] = "vorte";
  _tagPTZINFO info{};
  ASSERT_EQ(ptz->InitPTZCtrl(0, address, camera.Port(), user, password, &info), S_OK);
  ptz->PanRight(true);
  ASSERT_TRUE(camera.WaitFor([&] { return !camera.Ptz().empty(); }, 10000));
  const auto start = std::chrono::steady_clock::now();
  ptz->DeinitPTZCtrl();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Moves after it go nowhere; a second set-up works again.
  ptz->PanLeft(true);
  camera.Change([](fakes::TstConfig& c) { c.ptzReplyDelayMs = 0; });
  ASSERT_EQ(ptz->InitPTZCtrl(0, address, camera.Port(), user, password, &info), S_OK);
  ptz->TiltDown(true);
  ASSERT_TRUE(camera.WaitFor([&] { return camera.Ptz().size() >= 2; }, 10000));
  EXPECT_EQ(camera.Ptz()[1].command, 3);
  ptz->Release();
  EXPECT_EQ(src->Release(), 0u);
}

// The video thread's reconnect and a host's second StartRecieve both make a session; the later one
// replaces the other while that one's thread is inside a frame callback whose host disconnects:
// the Disconnect returns. The replaced session was joined under the session lock by the video
// thread, which the Disconnect then waited for: neither returned.
TEST_F(KeekoonWire, ASessionReplacedWhileItsHostDisconnectsInsideAFrameEndsAndDisconnectReturns) {
  TstCamera camera;
  const std::string opening = TstNalRecord("\x65\x01"), repeated = TstNalRecord("\x41\x02");
  camera.Change([&](fakes::TstConfig& c) {
    c.opening = opening;
    c.repeated = repeated;
  });
  struct DisconnectingHost {
    CKeekoonDriver* d = nullptr;
    TstCamera* camera = nullptr;
    std::atomic<int> frames{0};
    std::atomic<bool> armed{false}, proceed{false};
    std::atomic<long long> disconnectMs{-1};
    static void OnStatus(void*, int) {}
    static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
      auto* h = static_cast<DisconnectingHost*>(user);
      ++h->frames;
      if (!h->armed.exchange(false)) return;
      // The host's own session: the reconnect keeps its session now and ends this one.
      const int ended = h->camera->MediaConnectionsEnded();
      h->proceed = true;
      netdev_test::WaitUntil([&] { return h->camera->MediaConnectionsEnded() > ended; }, 10000);
      const auto start = std::chrono::steady_clock::now();
      h->d->Disconnect();
      h->disconnectMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }
  } host;
  auto* d = new CKeekoonDriver();
  d->NonDelegatingAddRef();
  d->SetAudio(0);
  host.d = d;
  host.camera = &camera;
  std::atomic<bool> reconnecting{false};
  // The video thread's start waits, its session made, for the host's session to deliver.
  d->SetBeforeSessionKeptForTesting([&] {
    if (!d->OnObjectThread()) return;
    reconnecting = true;
    netdev_test::WaitUntil([&] { return host.proceed.load(); }, 20000);
  });
  char address[] = "127.0.0.1", user[] = "admin", password[] = "vorte";
  ASSERT_EQ(d->Connect(&host, address, 1, camera.Port(), user, password, 1, CODEC_UNKNOWN, nullptr), S_OK);
  ASSERT_EQ(d->StartRecieve(&DisconnectingHost::OnData, &DisconnectingHost::OnStatus), S_OK);
  ASSERT_TRUE(netdev_test::WaitUntil([&] { return host.frames.load() >= 2; }, 20000));
  // The reconnect's media connection carries nothing, so every frame after it is the host's session's.
  camera.Change([](fakes::TstConfig& c) {
    c.opening.clear();
    c.repeated.clear();
    c.lostAnswers = 1;
  });
  ASSERT_TRUE(netdev_test::WaitUntil([&] { return reconnecting.load() && camera.MediaConnections() >= 2; }, 20000));
  camera.Change([&](fakes::TstConfig& c) {
    c.opening = opening;
    c.repeated = repeated;
  });
  host.armed = true;
  ASSERT_EQ(d->StartRecieve(&DisconnectingHost::OnData, &DisconnectingHost::OnStatus), S_OK);
  // A deadlock cannot be left behind (its threads touch the object): the program stops.
  constexpr int kLimitMs = 30000;
  if (!netdev_test::WaitUntil([&] { return host.disconnectMs.load() >= 0; }, kLimitMs)) {
    std::fprintf(stderr,
                 "keekoon: a Disconnect inside a replaced session's frame has not returned after %d ms; stopping the "
                 "program\n",
                 kLimitMs);
    std::fflush(stderr);
    std::abort();
  }
  std::printf("[ measured ] keekoon: Disconnect inside the replaced session's frame: %lld ms\n",
              host.disconnectMs.load());
  EXPECT_LT(host.disconnectMs.load(), 5000);
  d->Disconnect();
  EXPECT_EQ(d->NonDelegatingRelease(), 0u);
}

}  // namespace
