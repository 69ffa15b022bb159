// samsung_cam_v2 against the fake camera: the RTP check before the stream opens, the PTZ requests
// with the automatic stop (by the fake's arrival times), presets and speeds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "recording_client.h"
#include "samsung_device.h"

namespace {

using Device = netdev::CObjectLifetime<samsung::CSamsungDevice>;
using Clock = std::chrono::steady_clock;

// In the start_delimiter line the first "=" ends the key and the second is its value. The name in
// [model1] is the model that the RTP test passes to Connect.
constexpr const char* kIni =
    "[brand]\nname=Samsung\n"
    "model_name.cgi.getproperty=public/stw.cgi?function=deviceinfo\nmodel_name.cgi.getproperty.name=Model\n"
    "model_name.cgi.getproperty.start_delimiter==\n"
    "[model1]\nname=SNP-6320\nrtsp.url=profile%d/media.smp\nrtsp.url.stream_start_index=2\n";

// The ofstream is a temporary, so the file is flushed and closed at the end of that statement,
// before the path reaches SetIniPath.
std::string WriteIni(const host::HostFolder& folder) {
  const std::string path = folder.Path() + "samsung_cam_v2.ini";
  std::ofstream(path) << kIni;
  return path;
}

std::vector<std::string> Targets(fakes::FakeIniCamera& camera, const std::string& containing) {
  std::vector<std::string> out;
  for (const auto& r : camera.RequestsContaining(containing)) out.push_back(r.target);
  return out;
}

// A switch that the reply names as 0 leads to one rtpSet of all four switches. Switches that the
// reply leaves out count as on, so the row naming none of them expects no rtpSet.
TEST(SamsungRtp, SwitchesOffLeadToOneRtpSet) {
  struct Case {
    const char* name;
    const char* reply;
    size_t sets;
  } cases[] = {
      {"multicast off", "rtpMulticastEnable=0\r\n", 1},
      {"none named", "Model=SNP-6320\r\n", 0},
      {"all on", "rtspTcpEnable=1\r\nrtpUdpEnable=1\r\nrtpMulticastEnable=1\r\nrtspStandardPortEnable=1\r\n", 0},
      {"standard port off", "rtspTcpEnable=1\r\nrtspStandardPortEnable=0\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    fakes::FakeIniCamera camera;
    // One page serves all functions, told apart by the query. An rtpSet falls through to the plain
    // "OK".
    camera.SetPage("/public/stw.cgi", [&](const netdev_test::HttpRequestRecord& r) {
      if (r.query == "function=rtpGet") return netdev_test::TextReply(c.reply);
      if (r.query.rfind("function=deviceinfo", 0) == 0) return netdev_test::TextReply("Model=SNP-6320\r\n");
      return netdev_test::TextReply("OK");
    });
    host::CallbackRecorder rec;
    Device d;
    d.SetIniPath(WriteIni(folder));
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, 2);
    ASSERT_NE(api, nullptr);
    // Strings rather than literals, because Connect is given pointers to writable characters
    // through data().
    std::string address = "127.0.0.1", user = "admin", password = "4321", model = "SNP-6320";
    ASSERT_EQ(d.Connect(rec.Context(), address.data(), 1, camera.Port(), user.data(), password.data(), 1, CODEC_H264,
                        model.data()),
              S_OK);
    const std::vector<std::string> sets = Targets(camera, "rtpSet");
    ASSERT_EQ(sets.size(), c.sets);
    if (c.sets) {
      EXPECT_EQ(sets[0], "/public/stw.cgi?function=rtpSet&rtspTcpEnable=1&rtpUdpEnable=1&rtpMulticastEnable=1"
                         "&rtspStandardPortEnable=1");
    }
    // One rtpGet in every row: after an rtpSet the switches are not read back.
    EXPECT_EQ(Targets(camera, "rtpGet").size(), 1u);
    d.Disconnect();
  }
}

// Sets up PTZ control against a camera whose answers can be held back. While hold is true the page
// handler blocks, which keeps a request in flight for as long as a test needs it.
class SamsungPtz : public ::testing::Test {
 protected:
  SamsungPtz() {
    camera.SetPage("/public/stw.cgi", [this](const netdev_test::HttpRequestRecord&) {
      std::unique_lock<std::mutex> g(mutex);
      // The wait gives up the mutex while it blocks, so Hold can take it to change the flag and
      // wake the handler.
      cv.wait(g, [this] { return !hold; });
      return netdev_test::TextReply("OK");
    });
    std::string address = "127.0.0.1", user = "admin", password = "4321";
    // A marker in the host's area, set before InitPTZCtrl fills the structure, so that a test can
    // tell whether it was overwritten.
    info.hostArea[0] = 0x5a;
    EXPECT_EQ(d.InitPTZCtrl(1, address.data(), camera.Port(), user.data(), password.data(), &info), S_OK);
  }
  ~SamsungPtz() override {
    // Lets a held request finish before the PTZ control is taken down, also when a test ended
    // early with the camera still holding.
    Hold(false);
    d.DeinitPTZCtrl();
  }
  void Hold(bool on) {
    std::lock_guard<std::mutex> g(mutex);
    hold = on;
    cv.notify_all();
  }
  fakes::FakeIniCamera camera;
  Device d;
  _tagPTZINFO info{};
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by mutex; changed through Hold, which also wakes the waiting handler.
  bool hold = false;
};

TEST_F(SamsungPtz, CapabilitiesAndSpeeds) {
  EXPECT_EQ(info.hostArea[0], 0x5a);  // the host's bytes stay
  // Ones at 0 to 5 for the motions and at 8 for focus, the entries listed in the driver's kPtz.
  const BYTE caps[16] = {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, caps, sizeof caps), 0);
  EXPECT_EQ(info.panSpeedMax, 6);
  EXPECT_EQ(info.tiltSpeedDefault, 3);
  EXPECT_EQ(info.presetCount, 253);
  EXPECT_STREQ(info.pText, "Samsung_V2");
  EXPECT_EQ(d.PanSpeed(), 3);
  struct Case {
    // Speeds are held to 1 to 6: 9 becomes 6 and -2 becomes 1. Zero is kept as 0 and not raised to
    // 1.
    int given, stored;
  } cases[] = {{9, 6}, {-2, 1}, {0, 0}, {6, 6}, {4, 4}};
  for (const Case& c : cases) {
    d.SetPanSpeed(c.given);
    d.SetTiltSpeed(c.given);
    EXPECT_EQ(d.PanSpeed(), c.stored) << c.given;
    EXPECT_EQ(d.TiltSpeed(), c.stored) << c.given;
  }
}

TEST_F(SamsungPtz, ANewMoveStopsTheLastAndTheLastStopsAfterTheQuietTime) {
  d.SetTiltSpeed(5);
  d.PanLeft(true);
  ASSERT_TRUE(camera.WaitForRequests("move=left", 1, 5000));
  d.TiltUp(false);  // the flag means nothing: a move ends by its stop
  // The first stop is caused by TiltUp replacing the pan and the second comes by itself after the
  // tilt, so two stops mean the whole sequence has arrived.
  ASSERT_TRUE(camera.WaitForRequests("stop=1", 2, 5000));
  const auto all = camera.RequestsContaining("function=ptz");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].target, "/public/stw.cgi?function=ptz&move=left&ptspeed=3");
  EXPECT_EQ(all[1].target, "/public/stw.cgi?function=ptz&stop=1");
  EXPECT_EQ(all[2].target, "/public/stw.cgi?function=ptz&move=up&ptspeed=5");
  EXPECT_EQ(all[3].target, "/public/stw.cgi?function=ptz&stop=1");
  // Measured between arrivals at the camera, from the tilt request to its automatic stop.
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(all[3].at - all[2].at).count();
  EXPECT_GE(quiet, 350);
  // Nothing more once the camera took the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(camera.RequestsContaining("function=ptz").size(), 4u);
}

TEST_F(SamsungPtz, AMoveWaitingInTheQueueIsPostedOnce) {
  Hold(true);
  d.PanLeft(true);
  // The first move must have left the queue before the next call. Were it still waiting, the
  // second PanLeft would be dropped too and the camera would see one move instead of two.
  ASSERT_TRUE(camera.WaitForRequests("move=left", 1, 5000));  // in flight, held
  d.PanLeft(true);                                            // waits in the queue
  d.PanLeft(true);                                            // the queue is not empty: dropped
  d.PanLeft(true);
  Hold(false);
  ASSERT_TRUE(camera.WaitForRequests("stop=1", 1, 5000));
  // Four calls, two requests: the one held at the camera and the one that waited behind it.
  EXPECT_EQ(camera.RequestsContaining("move=left").size(), 2u);
}

TEST_F(SamsungPtz, PresetsAndOperationsWithoutARequest) {
  d.IrisOpen(true);  // no request of its own, nothing moving: nothing is sent
  d.AutopanStart();
  d.GotoPreset(0);
  d.SetPreset(4);
  // The later of the two preset calls; once it has arrived, the request for GotoPreset has been
  // sent before it.
  ASSERT_TRUE(camera.WaitForRequests("setpreset", 1, 5000));
  EXPECT_EQ(Targets(camera, "function=ptz"),
            (std::vector<std::string>{"/public/stw.cgi?function=ptz&preset=1",
                                      "/public/stw.cgi?function=ptz&setpreset=5"}));
  // A preset has no stop: the automatic stop lets it go without a request.
  for (int i = 0; i < 1000 && (d.PtzWorker().PendingAction() != 0 || d.PtzWorker().WaitingMessages() > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives a stray stop the time to reach the camera, where the count below would show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(camera.RequestsContaining("function=ptz").size(), 2u);
  // Into the empty queue once the preset is let go.
  d.ZoomIn(true);
  ASSERT_TRUE(camera.WaitForRequests("stop=1", 1, 5000));
  EXPECT_EQ(Targets(camera, "zoom").back(), "/public/stw.cgi?function=ptz&zoom=1");
}

// Pan speed 2 and tilt speed 5 differ so that a mix-up shows: left and right must carry 2, down
// must carry 5. Message 7 with stop set and the messages 11 and 15 have no request.
TEST(SamsungPtzTable, Requests) {
  struct Case {
    int message, stop, parameter;
    std::optional<std::string> request;
  } cases[] = {
      {1, 0, 0, "public/stw.cgi?function=ptz&move=left&ptspeed=2"},
      {2, 0, 0, "public/stw.cgi?function=ptz&move=right&ptspeed=2"},
      {4, 0, 0, "public/stw.cgi?function=ptz&move=down&ptspeed=5"},
      {6, 0, 0, "public/stw.cgi?function=ptz&zoom=0"},
      {9, 0, 0, "public/stw.cgi?function=ptz&focus=0"},
      {10, 0, 0, "public/stw.cgi?function=ptz&focus=1"},
      {10, 1, 0, "public/stw.cgi?function=ptz&stop=1"},
      {7, 1, 0, std::nullopt},
      {11, 0, 0, std::nullopt},
      {15, 0, 0, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(samsung::SamsungPtzRequest(c.message, c.stop, c.parameter, 2, 5), c.request) << c.message;
}

}  // namespace
