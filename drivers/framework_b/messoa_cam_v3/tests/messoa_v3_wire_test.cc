// messoa_cam_v3: the PTZ record and every request of its builder, and the requests the PTZ worker
// sends a camera (presets, the clamped pan speed, automatic focus).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/stand_in_host.h"
#include "messoa_v3_device.h"
#include "netdev_test/http_fake_server.h"

namespace {

using netdev_test::HttpReply;
using netdev_test::HttpRequestRecord;

// Owns one driver object for the length of a test. The object is deleted directly and not through
// its reference count, so nothing else may hold it when the test ends.
struct Device {
  Device() {
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(host::BinFolder() + "messoa_cam_v3.ini", host::BinFolder() + "none.inc");
  }
  ~Device() {
    // Runs also in the test that never calls InitPTZCtrl, so it has to cope with PTZ control that
    // was not set up.
    dev->DeinitPTZCtrl();
    delete dev;
  }
  CMessoaV3Device* dev = new CMessoaV3Device;
};

// Calls the request builder directly, with no camera involved, once as a start and once as a stop
// for each row.
TEST(MessoaV3Ptz, EveryActionsRequestAndItsStop) {
  Device d;
  _tagPTZINFO info{};
  ASSERT_EQ(d.dev->GetPTZCapabilities(&info), S_OK);
  // Indexed by capability flag: 0 to 6, 8 and 9 are set, and 7 stays 0.
  const BYTE caps[16] = {1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, caps, 16), 0);
  EXPECT_EQ(info.panSpeedMin, 1);
  EXPECT_EQ(info.panSpeedMax, 63);
  EXPECT_EQ(info.panSpeedDefault, 32);
  EXPECT_EQ(info.tiltSpeedMax, 63);
  EXPECT_EQ(info.presetCount, 64);
  // The preset start of 1 given here is what the builder adds to a preset parameter, so it must be
  // applied before the rows run.
  d.dev->PtzWorker().ApplyCapabilities(generic::CapabilitiesOf(info, 1));
  d.dev->PtzWorker().StorePanSpeed(40);
  d.dev->PtzWorker().StoreTiltSpeed(7);
  // The preset rows pass 2, which becomes 3 with the start index: stored in the second byte it is
  // 3 * 256 = 768, recalled in the third it is 3 * 65536 = 196608.
  struct Case {
    int code, parameter;
    const char* start;  // "" when nothing is sent
    const char* stop;
  } cases[] = {
      {1, 0, "cgi-bin/remotecon_ptz.cgi?Type=3&Pan=40", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {2, 0, "cgi-bin/remotecon_ptz.cgi?Type=4&Pan=40", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {3, 0, "cgi-bin/remotecon_ptz.cgi?Type=1&Tilt=7", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {4, 0, "cgi-bin/remotecon_ptz.cgi?Type=2&Tilt=7", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {5, 0, "cgi-bin/remotecon_ptz.cgi?Type=10", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {6, 0, "cgi-bin/remotecon_ptz.cgi?Type=11", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {7, 2, "cgi-bin/remotecon_ptz.cgi?Type=768", ""},
      {8, 2, "cgi-bin/remotecon_ptz.cgi?Type=196608", ""},
      {9, 0, "cgi-bin/remotecon_ptz.cgi?Type=13", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {10, 0, "cgi-bin/remotecon_ptz.cgi?Type=12", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {11, 1, "cgi-bin/admin/param.cgi?type=Set&Image.ImageBasic.Focus_MD=2", ""},
      {11, 0, "cgi-bin/admin/param.cgi?type=Set&Image.ImageBasic.Focus_MD=1", ""},
      {12, 0, "cgi-bin/remotecon_ptz.cgi?Type=49", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {13, 0, "cgi-bin/remotecon_ptz.cgi?Type=50", "cgi-bin/remotecon_ptz.cgi?Type=9"},
      {14, 1, "", ""},
      {15, 0, "", ""},
      {17, 0, "", ""},
      {21, 0, "", ""},
  };
  for (const Case& c : cases) {
    for (int stop : {0, 1}) {
      std::string out;
      int method = 0;
      const char* want = stop ? c.stop : c.start;
      EXPECT_EQ(d.dev->BuildPTZCommand(c.code, stop, &out, c.parameter, &method), *want ? 1 : 0)
          << c.code << " stop " << stop;
      if (*want) {
        EXPECT_EQ(out, want) << c.code << " stop " << stop;
      }
      // Holds for unsent actions too, since the builder writes the method before it looks at the
      // code.
      EXPECT_EQ(method, generic::kCgiGet);
    }
  }
  // The speed actions store and send nothing.
  std::string out;
  EXPECT_EQ(d.dev->BuildPTZCommand(19, 0, &out, 12, nullptr), 0);
  EXPECT_EQ(d.dev->BuildPTZCommand(20, 0, &out, 5, nullptr), 0);
  EXPECT_EQ(d.dev->PtzWorker().Values().panSpeed, 12);
  EXPECT_EQ(d.dev->PtzWorker().Values().tiltSpeed, 5);
}

TEST(MessoaV3Ptz, TheWorkerSendsPresetsAndTheClampedSpeedToTheCamera) {
  host::HostFolder folder;
  netdev_test::HttpFakeServer camera;
  camera.On("GET", "/cgi-bin/remotecon_ptz.cgi", [](const HttpRequestRecord&) { return HttpReply{200, "OK"}; });
  camera.On("GET", "/cgi-bin/admin/param.cgi", [](const HttpRequestRecord&) { return HttpReply{200, "OK"}; });
  // Declared after the camera and so destroyed before it: PTZ control is shut down while the fake
  // server still exists.
  Device d;
  std::string ip = "127.0.0.1", user = "admin", password = "1234";
  _tagPTZINFO info{};
  ASSERT_EQ(d.dev->InitPTZCtrl(0, ip.data(), camera.Port(), user.data(), password.data(), &info), S_OK);
  // Keeps the PTZ requests and the parameter writes. Parameter reads are left out, so they can't
  // shift the positions checked below.
  const auto ptz = [&] {
    std::vector<std::string> out;
    for (const auto& r : camera.Requests())
      if (r.path != "/cgi-bin/admin/param.cgi" || r.query.starts_with("type=Set")) out.push_back(r.target);
    return out;
  };
  // A move is dropped while two requests wait: each is let through before the next.
  const auto waitFor = [&](size_t n) {
    // Gives up after ten seconds without failing; the size check below reports a request that
    // never came.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ptz().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  d.dev->GotoPreset(2);
  waitFor(1);
  d.dev->SetPreset(2);
  waitFor(2);
  // Of these two calls only the focus one makes a request, so the wait is for a third request and
  // not a fourth.
  d.dev->SetPanSpeed(100);
  d.dev->FocusAutoOff();
  waitFor(3);
  d.dev->PanRight(true);
  waitFor(4);
  const auto sent = ptz();
  // Stops the test before the indexing below could run past the end.
  ASSERT_GE(sent.size(), 4u) << ::testing::PrintToString(sent);
  EXPECT_EQ(sent[0], "/cgi-bin/remotecon_ptz.cgi?Type=196608");
  EXPECT_EQ(sent[1], "/cgi-bin/remotecon_ptz.cgi?Type=768");
  EXPECT_EQ(sent[2], "/cgi-bin/admin/param.cgi?type=Set&Image.ImageBasic.Focus_MD=1");
  // SetPanSpeed(100) is clamped to the record's 63 and sends nothing of its own.
  EXPECT_EQ(sent[3], "/cgi-bin/remotecon_ptz.cgi?Type=4&Pan=63");
}

}  // namespace
