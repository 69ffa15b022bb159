// fitivision_cam against the fake camera: the merged H.264/MPEG-4 entry, and PTZ requests that are
// whole commands (no stop, no automatic stop), speeds posted as requests of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "fitivision_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/model_list.h"
#include "recording_client.h"

namespace {

using Device = netdev::CObjectLifetime<fitivision::CFitivisionDevice>;

// CS-130 gives H.264 and MPEG-4 the same path, which is what merges them into one entry, and adds
// a 640x480 path for H.264 alone. CS-140 gives the two codecs different paths, so it must stay two
// entries.
constexpr const char* kIni =
    "[brand]\nname=Fitivision\n"
    "model_name.cgi.getproperty=cgi/admin/param.cgi?action=list&group=Brand\n"
    "model_name.cgi.getproperty.name=ProdShortName\nmodel_name.cgi.getproperty.start_delimiter==\n"
    "[resolution]\nresolution_count=1\nResolution1=640x480\n"
    "[model1]\nname=CS-130\nrtsp.url.h.264=live.sdp\nrtsp.url.mpeg4=live.sdp\nrtsp.url.h.264.640x480=small."
    "sdp\n"
    "rtsp.url.mjpeg=mjpeg.sdp\n"
    "[model2]\nname=CS-140\nrtsp.url.h.264=h264.sdp\nrtsp.url.mpeg4=mpeg4.sdp\n";

using netdev_test::SupportedModels;

TEST(FitivisionModels, EqualCodecPathsAreOneEntryThatOpensH264) {
  host::HostFolder folder;
  const std::string ini = folder.Path() + "fitivision_cam.ini";
  std::ofstream(ini) << kIni;
  fakes::FakeIniCamera camera;
  Device d;
  d.SetIniPath(ini);
  // Equal paths: one entry, no picture-size variant of the two codecs; different paths: both.
  EXPECT_EQ(SupportedModels(d),
            (std::vector<std::string>{"Fitivision - CS-130(H.264/MPEG4)", "Fitivision - CS-130(MJPEG)",
                                      "Fitivision - CS-140(H.264)", "Fitivision - CS-140(MPEG4)"}));
  // The recording client stands in for the RTSP client, so the URL and transport of the open can
  // be read back as text.
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, 2);
  // ASSERT rather than EXPECT, since LastOpenEvent below works on this pointer.
  ASSERT_NE(api, nullptr);
  host::CallbackRecorder rec;
  // Non-const strings, so that data() yields the writable char pointers passed to Connect.
  std::string address = "127.0.0.1", user = "admin", password = "4321", model = "CS-130(H.264/MPEG4)";
  ASSERT_EQ(d.Connect(rec.Context(), address.data(), 0, camera.Port(), user.data(), password.data(), 1,
                      CODEC_H264, model.data()),
            S_OK);
  EXPECT_EQ(d.CodecChoice(), 4);
  const std::string open = netdev_test::LastOpenEvent(api);
  // The blank after live.sdp pins the end of the URL, so a longer path would not match. The URL
  // carries port 554 although kIni names no RTSP port; camera.Port() is only the port given to
  // Connect.
  EXPECT_NE(open.find("url=rtsp://127.0.0.1:554/live.sdp "), std::string::npos) << open;
  // The audio-first set-up leaves the transport to the client.
  EXPECT_NE(open.find(" transport=-1"), std::string::npos) << open;
  d.Disconnect();
}

// A model text longer than the base's model field opens the picture-size variant of the codec its
// short text opens, at the host's Connect and at the video thread's reconnect.
TEST(FitivisionModels, ALongModelTextChoosesWhatItsShortTextChooses) {
  host::HostFolder folder;
  const std::string ini = folder.Path() + "fitivision_cam.ini";
  std::ofstream(ini) << kIni;
  fakes::FakeIniCamera camera;
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("fitivision_cam");
  // Opens the short and the long text of the same entry and collects the URLs of each, checking
  // the codec choice on the devices as well.
  const auto urls = netdev_test::UrlsOnFreshDevices<Device>(ini, 2, camera.Port(), "admin", "4321",
                                                            {row.shortText, row.longText},
                                                            [](Device& d) { EXPECT_EQ(d.CodecChoice(), 4); });
  // Two texts with two opens each: all four must take the 640x480 path small.sdp, not the general
  // live.sdp.
  EXPECT_EQ(urls, std::vector(2, std::vector<std::string>(2, "rtsp://127.0.0.1:554/small.sdp")));
}

// Starts PTZ control against the fake camera for each test and reads back what the camera
// received.
class FitivisionPtz : public ::testing::Test {
 protected:
  FitivisionPtz() {
    // Both pages get an answer before InitPTZCtrl, so no request of a test meets a page that was
    // never set.
    for (const char* page : {"/cgi/admin/ptctrl.cgi", "/cgi/admin/param.cgi"}) camera.SetPage(page, "OK");
    std::string address = "127.0.0.1", user = "admin", password = "4321";
    // A marker in the host's own area, written before the device fills the structure;
    // CapabilitiesAndStartSpeeds checks that it survives.
    info.hostArea[3] = 0x77;
    EXPECT_EQ(d.InitPTZCtrl(1, address.data(), camera.Port(), user.data(), password.data(), &info), S_OK);
  }
  // The body runs before the members are destroyed, so PTZ control ends while the camera still
  // exists.
  ~FitivisionPtz() override { d.DeinitPTZCtrl(); }
  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    // Requests outside the admin path are left out, so the comparisons see only what the two PTZ
    // pages were sent.
    for (const auto& r : camera.RequestsContaining("/cgi/admin/")) out.push_back(r.target);
    return out;
  }
  // Waits until the worker has handled every posted message.
  void Settle() {
    // Bounded at 2000 waits of 5 ms, about 10 s. A worker that never becomes idle does not fail
    // here; the expectations after the call do.
    for (int i = 0; i < 2000 && !d.PtzWorker().Idle(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Declared before the device and therefore destroyed after it.
  fakes::FakeIniCamera camera;
  Device d;
  _tagPTZINFO info{};
};

TEST_F(FitivisionPtz, CapabilitiesAndStartSpeeds) {
  EXPECT_EQ(info.hostArea[3], 0x77);
  // Six set flags and ten clear ones, the expected result of PtzCapsFirst(6) in the driver's PTZ
  // record.
  const BYTE caps[16] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, caps, sizeof caps), 0);
  EXPECT_EQ(info.panSpeedMin, 1);
  EXPECT_EQ(info.panSpeedMax, 3);
  EXPECT_EQ(info.panSpeedDefault, 2);
  EXPECT_EQ(info.tiltSpeedMin, 1);
  EXPECT_EQ(info.tiltSpeedMax, 3);
  EXPECT_EQ(info.tiltSpeedDefault, 2);
  EXPECT_EQ(info.presetCount, 8);
  EXPECT_STREQ(info.pText, "Fitivision");
  // No setter has run yet, so these values come from ptzStartSpeed in kConfig.
  EXPECT_EQ(d.PanSpeed(), 2);
  EXPECT_EQ(d.TiltSpeed(), 2);
}

// Each case checks two results separately: the value the base stored and the request that reached
// the camera. Speed 0 is the case where they part, being stored although FitivisionPtzRequest has
// no request for it.
TEST_F(FitivisionPtz, SpeedsAreStoredAndSent) {
  struct Case {
    int given, stored;
    const char* sent;  // nullptr: nothing
  } cases[] = {
      {5, 3, "PanSpeed=fast"},
      {0, 0, nullptr},
      {-4, 1, "PanSpeed=slow"},
      {2, 2, "PanSpeed=medium"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Forgets the requests of the case before, so the count below covers this speed alone.
    camera.Clear();
    d.SetPanSpeed(c.given);
    Settle();
    EXPECT_EQ(d.PanSpeed(), c.stored);
    const std::vector<std::string> sent = Targets();
    if (!c.sent) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    // Stops the test unless there is exactly one request, which also makes sent[0] valid.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::string("/cgi/admin/param.cgi?action=update&group=PanTilt&") + c.sent);
  }
  camera.Clear();
  // The tilt setter has its own message, so it needs its own check that the name sent is TiltSpeed
  // and not PanSpeed.
  d.SetTiltSpeed(3);
  Settle();
  EXPECT_EQ(d.TiltSpeed(), 3);
  EXPECT_EQ(Targets(),
            (std::vector<std::string>{"/cgi/admin/param.cgi?action=update&group=PanTilt&TiltSpeed=fast"}));
}

TEST_F(FitivisionPtz, MovesAndPresetsWithoutStops) {
  d.PanLeft(true);
  // Lets the move reach the camera before the presets are posted, so the expected order is fixed.
  Settle();
  d.GotoPreset(2);
  d.SetPreset(0);
  Settle();
  d.TiltUp(true);
  Settle();
  // Long past any quiet time: still no stop of the moves.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // Compares the whole list, so an additional stop request would fail the test as surely as a
  // missing move.
  EXPECT_EQ(Targets(), (std::vector<std::string>{
                           "/cgi/admin/ptctrl.cgi?action=move&Cmd=left",
                           "/cgi/admin/ptctrl.cgi?action=move&Cmd=Position3",
                           "/cgi/admin/param.cgi?action=update&group=PanTilt&Position1=",
                           "/cgi/admin/ptctrl.cgi?action=move&Cmd=up",
                       }));
}

// Calls the request function directly, without device or camera, so it also covers messages the
// other tests never send. The empty results come from three causes: a speed outside 1 to 3, a set
// stop flag, and a message number without a case.
TEST(FitivisionPtzTable, Requests) {
  struct Case {
    int message, stop, parameter;
    std::optional<std::string> request;
  } cases[] = {
      {1, 0, 0, "cgi/admin/ptctrl.cgi?action=move&Cmd=left"},
      {2, 0, 0, "cgi/admin/ptctrl.cgi?action=move&Cmd=right"},
      {3, 0, 0, "cgi/admin/ptctrl.cgi?action=move&Cmd=up"},
      {4, 0, 0, "cgi/admin/ptctrl.cgi?action=move&Cmd=down"},
      {5, 0, 0, "cgi/admin/ptctrl.cgi?action=zoom&Cmd=in"},
      {6, 0, 0, "cgi/admin/ptctrl.cgi?action=zoom&Cmd=out"},
      {7, 0, 7, "cgi/admin/param.cgi?action=update&group=PanTilt&Position8="},
      {8, 0, 2, "cgi/admin/ptctrl.cgi?action=move&Cmd=Position3"},
      {17, 0, 1, "cgi/admin/param.cgi?action=update&group=PanTilt&PanSpeed=slow"},
      {18, 0, 2, "cgi/admin/param.cgi?action=update&group=PanTilt&TiltSpeed=medium"},
      {17, 0, 0, std::nullopt},
      {18, 0, 4, std::nullopt},
      {1, 1, 0, std::nullopt},
      {5, 1, 0, std::nullopt},
      {9, 0, 0, std::nullopt},
      {11, 0, 0, std::nullopt},
      {13, 0, 0, std::nullopt},
      {15, 0, 0, std::nullopt},
  };
  // A failure prints message, stop and parameter, as in 18/0/4.
  for (const Case& c : cases)
    EXPECT_EQ(fitivision::FitivisionPtzRequest(c.message, c.stop, c.parameter), c.request)
        << c.message << "/" << c.stop << "/" << c.parameter;
}

}  // namespace
