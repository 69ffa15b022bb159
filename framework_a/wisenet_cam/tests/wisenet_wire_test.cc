// wisenet_cam against a fake SUNAPI camera behind HTTP Digest: identification, image values,
// stream URLs, video profiles, continuous PTZ with its auto-stop, and preset names in the registry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fake_sunapi_camera.h"
#include "netdev_test/profile_reload.h"
#include "platform/registry.h"
#include "wisenet_test_util.h"

using wisenet_test::Device;
using wisenet_test::ShippedIni;

namespace {

using Clock = std::chrono::steady_clock;

std::string S(const char* text) { return text; }

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST(WisenetIdentify, ModelAndMacThroughDigest) {
  host::HostFolder folder;
  fakes::FakeSunapiCamera cam;
  Device d(ShippedIni());
  char model[64] = {}, mac[18] = {};
  std::string ip = "127.0.0.1", user = "admin", password = "4321";
  ASSERT_EQ(d.dev->GetIPCamModel(ip.data(), cam.Port(), user.data(), password.data(), model, mac), S_OK);
  EXPECT_STREQ(model, "Wisenet - XNP-6320H");
  EXPECT_STREQ(mac, "00-09-18-4A-5B-6C");
  // Each request went out with Basic, was challenged once and answered once with Digest.
  auto requests = cam.Http().Requests();
  ASSERT_EQ(requests.size() % 2, 0u);
  for (size_t i = 0; i < requests.size(); i += 2) {
    EXPECT_FALSE(requests[i].authorized);
    EXPECT_EQ(requests[i].Header("Authorization").rfind("Basic ", 0), 0u);
    EXPECT_TRUE(requests[i + 1].authorized);
    EXPECT_EQ(requests[i + 1].Header("Authorization").rfind("Digest ", 0), 0u);
    EXPECT_EQ(requests[i].target, requests[i + 1].target);
  }
  char check[64] = {};
  EXPECT_EQ(d.dev->CheckIPCamModel(ip.data(), cam.Port(), user.data(), password.data(), check), S_OK);
  EXPECT_STREQ(check, "Wisenet - XNP-6320H");
}

TEST(WisenetIdentify, ForeignBrandFailsButWritesTheModelAndRefusedLoginLeavesItAlone) {
  host::HostFolder folder;
  fakes::SunapiCameraConfig config;
  config.manufacturer = "Other";
  fakes::FakeSunapiCamera cam(config);
  Device d(ShippedIni());
  char model[64] = {}, mac[18] = {};
  std::string ip = "127.0.0.1", user = "admin", password = "4321", wrong = "nope";
  EXPECT_EQ(d.dev->GetIPCamModel(ip.data(), cam.Port(), user.data(), password.data(), model, mac), E_FAIL);
  EXPECT_STREQ(model, "Wisenet - XNP-6320H");
  char untouched[64] = "keep";
  EXPECT_EQ(d.dev->GetIPCamModel(ip.data(), cam.Port(), user.data(), wrong.data(), untouched, mac), E_ACCESSDENIED);
  EXPECT_STREQ(untouched, "keep");
}

TEST(WisenetImage, BrightnessReadAndSet) {
  host::HostFolder folder;
  fakes::FakeSunapiCamera cam;
  Device d(ShippedIni());
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "admin", password = "4321", model = "XNV-6080(Profile1)";
  ASSERT_EQ(d.dev->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_H264,
                           model.data()),
            S_OK);
  LONG v = 0;
  ASSERT_EQ(d.dev->GetVideoProcAmpImpl(0, &v), S_OK);
  EXPECT_EQ(v, 40);
  ASSERT_EQ(d.dev->SetVideoProcAmpImpl(0, 77), S_OK);
  EXPECT_EQ(cam.Brightness(), 77);
  EXPECT_EQ(d.dev->GetVideoProcAmpImpl(2, &v), E_NOINTERFACE);  // no hue key for the model
  d.dev->Disconnect();
}

TEST(WisenetStreams, ProfileUrlOnTheCamerasRtspPort) {
  host::HostFolder folder;
  fakes::SunapiCameraConfig config;
  config.rtspPort = 10554;
  fakes::FakeSunapiCamera cam(config);
  Device d(ShippedIni());
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "admin", password = "4321";
  struct Case {
    const char* model;
    const char* url;
  } cases[] = {{"XNP-6320H(Profile2)", "/profile2/media.smp"},
               {"XNP-6320H(Profile1)", "/profile1/media.smp"},
               {"XNP-6320H", "/profile1/media.smp"}};
  for (const auto& c : cases) {
    std::string model = c.model;
    ASSERT_EQ(d.dev->Connect(rec.Context(), ip.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_H264,
                             model.data()),
              S_OK)
        << c.model;
    EXPECT_EQ(d.video.Opens().back().url, "rtsp://127.0.0.1:10554" + S(c.url)) << c.model;
    EXPECT_EQ(d.dev->ModelSection(), "model2") << c.model;
  }
}

TEST(WisenetStreams, WithoutUrlKeysTheProfilePathIsOpened) {
  host::HostFolder folder;
  Device d(wisenet_test::WisenetFixture("rtsp.ini"));
  d.video.result = [](const std::string& url) { return url.find("media.smp") != std::string::npos ? 0 : -96; };
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "u", password = "p", model = "XNO-1(Main Profile)";
  ASSERT_EQ(d.dev->Connect(rec.Context(), ip.data(), 0, 1, user.data(), password.data(), 1, CODEC_H264, model.data()),
            S_OK);
  EXPECT_EQ(d.video.Opens().back().url, "rtsp://127.0.0.1:554/Main%20Profile/media.smp");
}

TEST(WisenetProfiles, TheCamerasVideoProfilesAtMost29) {
  host::HostFolder folder;
  for (int n : {5, 40}) {
    fakes::SunapiCameraConfig config;
    for (int i = 1; i <= n; ++i) config.videoProfiles.push_back("P" + std::to_string(i));
    fakes::FakeSunapiCamera cam(config);
    Device d(ShippedIni());
    void* p = nullptr;
    ASSERT_EQ(d.dev->NonDelegatingQueryInterface(IID_IQVNetDevStreamProfile, &p), S_OK);
    auto* profiles = static_cast<IQVNetDevStreamProfile*>(p);
    std::string ip = "127.0.0.1", user = "admin", password = "4321", model = "Wisenet - XNP-6320H";
    ASSERT_EQ(profiles->InitProfileCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), model.data()), S_OK);
    ASSERT_EQ(profiles->LoadProfiles(), S_OK);
    int count = 0;
    profiles->GetCountOfProfiles(&count);
    EXPECT_EQ(count, std::min(n, 29));
    char name[16];
    ASSERT_EQ(profiles->GetProfileName(count - 1, name, sizeof name), S_OK);
    EXPECT_EQ(S(name), "P" + std::to_string(std::min(n, 29)));
    EXPECT_EQ(profiles->GetProfileSettings(0, nullptr, 4), E_POINTER);
    EXPECT_EQ(profiles->SetProfileSettings(0, nullptr), E_POINTER);
    profiles->Release();
  }
}

// One host thread reloads the camera's profiles while another reads them all: the reader meets
// the list before a reload or after it, never one emptied under it or a profile it freed.
TEST(WisenetProfiles, AReloadBesideReadsOnAnotherHostThread) {
  host::HostFolder folder;
  fakes::SunapiCameraConfig config;
  for (int i = 1; i <= 3; ++i) config.videoProfiles.push_back("P" + std::to_string(i));
  fakes::FakeSunapiCamera cam(config);
  Device d(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "4321", model = "Wisenet - XNP-6320H";
  ASSERT_EQ(d.dev->InitProfileCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), model.data()), S_OK);
  ASSERT_EQ(d.dev->LoadProfiles(), S_OK);
  constexpr int kRounds = 40;
  const netdev_test::ProfileReloadRun run = netdev_test::ReloadBesideReads(d.dev, kRounds, 3);
  EXPECT_EQ(run.reloads, kRounds);
  EXPECT_EQ(run.minCount, 3);
  EXPECT_EQ(run.maxCount, 3);
  char name[16] = "";
  ASSERT_EQ(d.dev->GetProfileName(2, name, sizeof name), S_OK);
  EXPECT_STREQ(name, "P3");
}

TEST(WisenetProfiles, RefusedRequestFallsBackToTheDescriptionFile) {
  host::HostFolder folder;
  fakes::FakeSunapiCamera cam;  // no video profiles: 404
  Device d(ShippedIni());
  std::string ip = "127.0.0.1", user = "admin", password = "4321", model = "Wisenet - XNP-6320H";
  ASSERT_EQ(d.dev->InitProfileCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), model.data()), S_OK);
  ASSERT_EQ(d.dev->LoadProfiles(), S_OK);
  int count = 0;
  d.dev->GetCountOfProfiles(&count);
  ASSERT_EQ(count, 3);
  char name[16];
  d.dev->GetProfileName(2, name, sizeof name);
  EXPECT_STREQ(name, "Profile3");
}

class WisenetPtz : public ::testing::Test {
 protected:
  void Init(fakes::SunapiCameraConfig config = {}, std::function<uint32_t()> clock = {}) {
    cam = std::make_unique<fakes::FakeSunapiCamera>(config);
    d = std::make_unique<Device>(ShippedIni());
    if (clock) d->dev->SetPtzClock(std::move(clock));
    std::string ip = "127.0.0.1", user = "admin", password = "4321";
    ASSERT_EQ(d->dev->InitPTZCtrl(1, ip.data(), cam->Port(), user.data(), password.data(), &info), S_OK);
  }
  void TearDown() override {
    if (d) d->dev->DeinitPTZCtrl();
  }
  std::vector<fakes::TimedRequest> Moves() { return cam->AnsweredContaining("ptzcontrol.cgi"); }
  std::atomic<uint32_t> now{1000};  // the PTZ clock of tests that move it themselves
  std::atomic<int> workerClockReads{0};
  host::HostFolder folder;
  std::unique_ptr<fakes::FakeSunapiCamera> cam;
  std::unique_ptr<Device> d;
  _tagPTZINFO info{};
};

TEST_F(WisenetPtz, CapabilitiesAndPresetNamesInTheRegistry) {
  fakes::SunapiCameraConfig config;
  config.presets = {{3, "Door"}, {5, "Gate Two"}};
  Init(config);
  EXPECT_EQ(info.panSpeedMin, 1);
  EXPECT_EQ(info.panSpeedMax, 100);
  EXPECT_EQ(info.panSpeedDefault, 50);
  EXPECT_EQ(info.presetCount, 100);
  EXPECT_STREQ(info.pText, "XNP-6320H");
  EXPECT_EQ(platform::Registry::GetString(kPresetNamesKey, "301p").value_or("?"), "Door");
  EXPECT_EQ(platform::Registry::GetString(kPresetNamesKey, "501p").value_or("?"), "Gate Two");
  EXPECT_FALSE(platform::Registry::GetString(kPresetNamesKey, "101p"));
  _tagIPCAM_SUPPORTED_CAPS caps{};
  d->dev->GetSupportedCaps(&caps);
  EXPECT_EQ(caps.bPTZ, 1);
}

TEST_F(WisenetPtz, PanLeftMovesAndStopsAfterTheQuietTime) {
  Init();
  d->dev->PanLeft(true);
  ASSERT_TRUE(cam->WaitForAnswered("Pan=0", 1, 10000));
  auto moves = Moves();
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].target,
            "/stw-cgi/ptzcontrol.cgi?msubmenu=continuous&action=control&NormalizedSpeed=True&Pan=-50");
  EXPECT_EQ(moves[1].target, "/stw-cgi/ptzcontrol.cgi?msubmenu=continuous&action=control&NormalizedSpeed=True&Pan=0");
  EXPECT_GE(moves[1].at - moves[0].at, std::chrono::milliseconds(350));
  // Once answered, no further stop follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Moves().size(), 2u);
}

TEST_F(WisenetPtz, HoldingTheButtonSendsMovesAndOneStopAfterTheLast) {
  // The repeat thread reads a clock the test moves, so the quiet time is exact.
  Init({}, [this] {
    if (!d->dev->PtzWorker().OnStopThread()) ++workerClockReads;
    return now.load();
  });
  // The clock stands still while the host repeats the move: no stop however long it takes.
  for (int i = 0; i < 3; ++i) {
    d->dev->PanLeft(true);
    ASSERT_TRUE(cam->WaitForAnswered("Pan=-50", static_cast<size_t>(i + 1), 10000));
  }
  // The worker reads the clock once per answered move: three reads, all at 1000.
  ASSERT_TRUE(WaitUntil([&] { return workerClockReads.load() == 3; }));
  ASSERT_EQ(d->dev->PtzWorker().LastMoveTime(), 1000u);
  now = 1000 + 350;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(cam->AnsweredContaining("Pan=0").empty());
  now = 1000 + 351;
  ASSERT_TRUE(cam->WaitForAnswered("Pan=0", 1, 10000));
  auto moves = Moves();
  ASSERT_EQ(moves.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_NE(moves[static_cast<size_t>(i)].target.find("Pan=-50"), std::string::npos);
}

TEST_F(WisenetPtz, NewMoveStopsTheRunningOneFirstAndSpeedsAreClamped) {
  Init();
  d->dev->PanLeft(true);
  ASSERT_TRUE(cam->WaitForAnswered("Pan=-50", 1, 10000));
  d->dev->TiltUp(true);
  ASSERT_TRUE(cam->WaitForAnswered("Tilt=50", 1, 10000));
  auto moves = Moves();
  ASSERT_GE(moves.size(), 3u);
  EXPECT_NE(moves[1].target.find("Pan=0"), std::string::npos);
  EXPECT_NE(moves[2].target.find("Tilt=50"), std::string::npos);
  d->dev->SetPanSpeed(200);
  d->dev->PanRight(true);
  ASSERT_TRUE(cam->WaitForAnswered("Pan=100", 1, 10000));
}

TEST_F(WisenetPtz, PresetsGoAndStoreWithTheRegistryName) {
  fakes::SunapiCameraConfig config;
  config.presets = {{3, "Door"}};
  Init(config);
  d->dev->GotoPreset(0);
  ASSERT_TRUE(cam->WaitForAnswered("action=control&Preset=1", 1, 10000));
  ASSERT_EQ(platform::Registry::SetString(kPresetNamesKey, "301p", "Front Door&x=1"), platform::kRegSuccess);
  d->dev->SetPreset(2);
  ASSERT_TRUE(cam->WaitForAnswered("action=update", 1, 10000)) << [&] {
    std::string all;
    for (auto& r : cam->Http().Requests()) all += r.target + (r.authorized ? " ok\n" : " 401\n");
    return all;
  }();
  auto stored = cam->AnsweredContaining("action=update");
  EXPECT_EQ(stored[0].target,
            "/stw-cgi/ptzconfig.cgi?msubmenu=preset&action=update&Channel=0&Preset=3&Name=Front%20Door%26x%3D1");
  d->dev->SetPreset(6);
  ASSERT_TRUE(cam->WaitForAnswered("action=add", 1, 10000));
  EXPECT_EQ(cam->AnsweredContaining("action=add")[0].target,
            "/stw-cgi/ptzconfig.cgi?msubmenu=preset&action=add&Channel=0&Preset=7&Name=");
  // Presets have nothing to stop: the auto-stop settles without sending anything.
  EXPECT_TRUE(WaitUntil([&] { return d->dev->PtzWorker().PendingAction() == 0; }));
  EXPECT_TRUE(cam->AnsweredContaining("Pan=0").empty());
}

}  // namespace
