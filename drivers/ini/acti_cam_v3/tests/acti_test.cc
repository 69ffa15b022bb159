// acti_cam_v3 against the fake camera: the credentials in the CGI query (percent-encoded), the
// identification order, the encoder PTZ requests and the quick automatic stop, which keeps its
// pace against a camera that is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "acti_device.h"
#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/scripted_tcp_server.h"

namespace {

using Device = netdev::CObjectLifetime<acti::CActiV3Device>;

// The two %s of the authorization template take the user and the password. In a line such as
// "start_delimiter==" the first "=" ends the key and the second is its value.
constexpr const char* kIni =
    "[brand]\nname=ACTi\nmanufacturer_name=ACTi\nauthorization=USER=%s&PWD=%s\n"
    "brand_name.cgi.getproperty=cgi-bin/system?COMPANY\nbrand_name.cgi.getproperty.name=COMPANY\n"
    "brand_name.cgi.getproperty.start_delimiter==\n"
    "model_name.cgi.getproperty=cgi-bin/status?VERSION\nmodel_name.cgi.getproperty.name=PRODUCT\n"
    "model_name.cgi.getproperty.start_delimiter==\nmodel_name.cgi.getproperty.end_delimiter=\r\n"
    "[model1]\nname=KCM-5211\nrtsp.url=stream%d\n";

// The extra text lands after the last key of [model1], so it belongs to that section unless it
// opens its own. The stream is a temporary: the file is closed, and so complete, before the path
// is returned.
std::string WriteIni(const host::HostFolder& folder, const std::string& extra = "") {
  const std::string path = folder.Path() + "acti_cam_v3.ini";
  std::ofstream(path) << kIni << extra;
  return path;
}

TEST(ActiCgi, CredentialsGoIntoTheQueryEncoded) {
  host::HostFolder folder;
  fakes::FakeIniCamera camera;
  // The brand has no end delimiter, so the cut skips the blank after "=" and ends at the next
  // white space: "ACTi Corp" gives "ACTi", which is the brand expected.
  camera.SetPage("/cgi-bin/system", "COMPANY= ACTi Corp\r\n");
  camera.SetPage("/cgi-bin/status", "PRODUCT=  KCM-5211 \r\nOTHER=1\r\n");
  Device d;
  d.SetIniPath(WriteIni(folder));
  // The login holds a blank and an "&" because either one, left raw, would break the request line
  // or split the query. The interface takes char*, hence strings passed by data().
  std::string ip = "127.0.0.1", user = "adm in", password = "a&b";
  char model[128] = "-";
  EXPECT_EQ(d.CheckIPCamModel(ip.data(), camera.Port(), user.data(), password.data(), model), S_OK);
  EXPECT_STREQ(model, "ACTi - KCM-5211");
  const auto requests = camera.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The model first, then the brand.
  EXPECT_EQ(requests[0].target, "/cgi-bin/status?USER=adm%20in&PWD=a%26b&VERSION");
  EXPECT_EQ(requests[1].target, "/cgi-bin/system?USER=adm%20in&PWD=a%26b&COMPANY");
  EXPECT_EQ(requests[0].authorization.rfind("Basic ", 0), 0u);
}

TEST(ActiCgi, IdentificationRunsOnAfterABrandMismatch) {
  host::HostFolder folder;
  fakes::FakeIniCamera camera;
  camera.SetPage("/cgi-bin/system", "COMPANY=Other\r\n");
  camera.SetPage("/cgi-bin/status", "PRODUCT=KCM-5211\r\n");
  Device d;
  d.SetIniPath(WriteIni(folder));
  std::string ip = "127.0.0.1", user = "admin", password = "x";
  char model[128] = "-";
  EXPECT_EQ(d.CheckIPCamModel(ip.data(), camera.Port(), user.data(), password.data(), model), E_FAIL);
  EXPECT_STREQ(model, "ACTi - KCM-5211");  // written by the model step before the brand failed
}

TEST(ActiCgi, ATemplateWithAnotherConversionIsRefused) {
  host::HostFolder folder;
  fakes::FakeIniCamera camera;
  camera.SetPage("/cgi-bin/status", "PRODUCT=KCM-5211\r\n");
  Device d;
  std::string text = kIni;
  // The 14 is the length of "USER=%s&PWD=%s". A %n in a printf format writes through a pointer
  // argument, so the template must be turned down before it is ever formatted.
  text.replace(text.find("USER=%s&PWD=%s"), 14, "USER=%s%n");
  const std::string path = folder.Path() + "acti_bad.ini";
  std::ofstream(path) << text;
  d.SetIniPath(path);
  std::string ip = "127.0.0.1", user = "admin", password = "x";
  char model[128] = "-";
  EXPECT_EQ(d.CheckIPCamModel(ip.data(), camera.Port(), user.data(), password.data(), model), E_FAIL);
  // No request at all shows that the refusal comes before anything is sent, not from a camera's
  // answer.
  EXPECT_EQ(camera.Requests().size(), 0u);
}

class ActiPtz : public ::testing::Test {
 protected:
  // ASSERT_EQ needs a void function and leaves only Init when it fails; the test body carries on.
  void Init(int port) {
    std::string address = "127.0.0.1", user = "admin", password = "a&b";
    ASSERT_EQ(d.InitPTZCtrl(1, address.data(), port, user.data(), password.data(), &info), S_OK);
  }
  // The camera or server is a local of the test body and is gone by now, so the worker may still
  // be asking a closed port until this call ends the PTZ control.
  ~ActiPtz() override { d.DeinitPTZCtrl(); }
  Device d;
  _tagPTZINFO info{};
};

TEST_F(ActiPtz, RequestsPresetsAndSpeeds) {
  fakes::FakeIniCamera camera;
  camera.SetPage("/cgi-bin/encoder", "OK");
  Init(camera.Port());
  EXPECT_EQ(info.panSpeedMax, 5);
  EXPECT_EQ(info.presetCount, 32);
  EXPECT_EQ(info.caps[9], 1);
  EXPECT_STREQ(info.pText, "ACTi_V2");
  // 6 lies above the driver's maxSpeed and is stored as 5, while 0 is kept as it is.
  d.SetPanSpeed(6);
  EXPECT_EQ(d.PanSpeed(), 5);
  d.SetPanSpeed(0);
  EXPECT_EQ(d.PanSpeed(), 0);
  d.IrisOpen(true);  // no request
  d.SetPreset(4);
  // A move goes only into an empty queue: after the preset's request.
  ASSERT_TRUE(camera.WaitForRequests("PTZ_PRESET_SET", 1, 5000));
  // ... and after the automatic stop has let the preset go (its stop message waits in the queue too).
  for (int i = 0; i < 1000 && (d.PtzWorker().PendingAction() != 0 || d.PtzWorker().WaitingMessages() > 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above waits at most 1000 times 5 ms. Pan speed is 0 here, so the 2 in "MOVE=Up,2" can
  // only come from the tilt speed.
  d.SetTiltSpeed(2);
  d.TiltUp(true);
  ASSERT_TRUE(camera.WaitForRequests("MOVE=STOP", 1, 5000));
  std::vector<std::string> targets;
  for (const auto& r : camera.Requests()) targets.push_back(r.target);
  const std::vector<std::string> expected{
      "/cgi-bin/encoder?USER=admin&PWD=a%26b&PTZ_PRESET_SET=5,1,0,0,65535,3,3,5,10,Entry%205",
      "/cgi-bin/encoder?USER=admin&PWD=a%26b&MOVE=Up,2", "/cgi-bin/encoder?USER=admin&PWD=a%26b&MOVE=STOP"};
  // The exact list also proves what was not sent: nothing for the iris message 13, and no stop
  // after the preset, as message 7 has none.
  EXPECT_EQ(targets, expected);
  // This is the Base64 form of "admin:a&b": the header carries the plain password where the query
  // has a%26b.
  EXPECT_EQ(camera.Requests()[1].authorization, "Basic YWRtaW46YSZi");
}

TEST_F(ActiPtz, ZoomStopsAfterTheQuietTime) {
  fakes::FakeIniCamera camera;
  camera.SetPage("/cgi-bin/encoder", "OK");
  Init(camera.Port());
  d.ZoomIn(true);
  ASSERT_TRUE(camera.WaitForRequests("ZOOM=STOP", 1, 5000));
  const auto zoom = camera.RequestsContaining("ZOOM=TELE,2");
  const auto stop = camera.RequestsContaining("ZOOM=STOP");
  ASSERT_EQ(zoom.size(), 1u);
  // The bound is the driver's ptzQuietMs; both times are those the fake camera recorded for the
  // requests.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(stop[0].at - zoom[0].at).count(), 100);
}

// A camera that takes the move and then answers nothing more: the stop is asked again once per
// cycle (about 20 a second), not in a busy loop.
TEST_F(ActiPtz, AGoneCameraIsAskedAtTheCyclesPace) {
  // Both flags are declared before the server, so they are destroyed after it and its handler
  // never refers to a dead variable.
  std::atomic<bool> gone{false};
  std::atomic<int> stops{0};
  netdev_test::ScriptedTcpServer server([&](netdev_test::TcpConnection& c) {
    if (gone) {
      ++stops;
      return;  // closed without a reply
    }
    std::string head;
    if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
    // Set only after the reply, so the first connection takes the move and each later one counts
    // as a stop attempt.
    gone = true;
  });
  Init(server.Port());
  d.PanLeft(true);
  for (int i = 0; i < 500 && stops == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(stops.load(), 0);
  // Counting starts from the first stop seen, and the one-second window ends well inside the 30 s
  // after which the driver gives up.
  const int first = stops;
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int inASecond = stops - first;
  // At about 20 attempts a second the count lands near 20: the lower bound leaves room for a slow
  // machine, while a busy loop would overshoot 30.
  EXPECT_GE(inASecond, 2);
  EXPECT_LE(inASecond, 30);
}

// Pan speed 4 and tilt speed 2 differ, so a row that took the wrong one fails: Right expects 4,
// Down expects 2. With offset 1, preset 0 is recalled as 1. The last three rows are a stop of a
// message that has none and two messages the encoder table doesn't know.
TEST(ActiPtzTable, Requests) {
  struct Case {
    int message, stop, parameter;
    std::optional<std::string> request;
  } cases[] = {
      {1, 0, 0, "cgi-bin/encoder?USER=u&PWD=p&MOVE=LEFT,4"},
      {2, 0, 0, "cgi-bin/encoder?USER=u&PWD=p&MOVE=Right,4"},
      {4, 0, 0, "cgi-bin/encoder?USER=u&PWD=p&MOVE=Down,2"},
      {6, 0, 0, "cgi-bin/encoder?USER=u&PWD=p&ZOOM=WIDE,2"},
      {6, 1, 0, "cgi-bin/encoder?USER=u&PWD=p&ZOOM=STOP"},
      {8, 0, 0, "cgi-bin/encoder?USER=u&PWD=p&PTZ_PRESET_GO=1"},
      {10, 1, 0, "cgi-bin/encoder?USER=u&PWD=p&FOCUS=STOP"},
      {11, 0, 0, "cgi-bin/encoder?USER=u&PWD=p&FOCUS=AUTO"},
      {12, 0, 0, "cgi-bin/encoder?USER=u&PWD=p&FOCUS=MANUAL"},
      {11, 1, 0, std::nullopt},
      {13, 0, 0, std::nullopt},
      {17, 0, 0, std::nullopt},
  };
  // The message number is printed on failure to tell the rows apart.
  for (const Case& c : cases) EXPECT_EQ(acti::ActiPtzRequest(c.message, c.stop, c.parameter, 4, 2, 1, "u", "p"), c.request) << c.message;
}

}  // namespace
