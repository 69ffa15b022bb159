// vivotek_cam_v2 against a fake camera's CGI pages on 127.0.0.1 and the recording client of the Ex
// generation: identification by the host's two model lists, the live.sdp streams, image values
// and changes, the dido states and switch, the supported-model texts, the shipped login, and frames
// from GStreamer's RTSP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "recording_client.h"
#include "rtsp_peer.h"
#include "vivotek_device.h"

namespace {

using Device = netdev::CDriverModule<vivotek::CVivotekV2Device>;
// Tells LoadRecordingClient to record as a client of the Ex generation, the one the skeleton's Ex
// form talks to.
constexpr int kEx = 2;

// Creates the folder first, since an ofstream does not create missing directories. Callers append
// the file name directly, without adding a separator.
std::string AppFolder() {
  std::filesystem::create_directories(CNetDevice::GetApplicationPath());
  return CNetDevice::GetApplicationPath();
}

// Covers the pure reply readers without a camera or a device, so a failure here points at parsing
// rather than at the requests.
TEST(VivotekReplies, ModelDioStateAndEntries) {
  EXPECT_EQ(vivotek::ModelOfReply("Model=AB1234-C\r\n"), "AB1234");
  EXPECT_EQ(vivotek::ModelOfReply("Model=IP8330\r\n"), "IP8330");
  // A Model= with nothing usable gives an empty text, not nullopt: CheckIPCamModel reports the
  // first as an unknown model and the second as a failure.
  EXPECT_EQ(vivotek::ModelOfReply("Model=-X\r\n"), "");
  EXPECT_EQ(vivotek::ModelOfReply("Model=\r\n"), "");
  EXPECT_EQ(vivotek::ModelOfReply("Type=AB1234\r\n"), std::nullopt);
  // The keep-alive row would read as 1 through "max=100" if the header were searched. The cut row
  // holds "=1" but no blank line, so its body counts as empty.
  struct {
    const char* reply;
    std::optional<int> state;
  } states[] = {
      {"HTTP/1.1 200 OK\r\n\r\ndi0=1\r\n", 1},
      {"HTTP/1.1 200 OK\r\n\r\ndi0=0\r\n", 0},
      {"HTTP/1.1 200 OK\r\n\r\ndi0=1 di1=0\r\n", 0},  // both: "=0" wins
      {"HTTP/1.1 200 OK\r\nKeep-Alive: timeout=5, max=100\r\n\r\nno state\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nX: =1", std::nullopt},  // cut inside the header
  };
  for (const auto& c : states) EXPECT_EQ(vivotek::DioStateOfReply(c.reply), c.state) << c.reply;
  // Only the first word after the device name stays, so "(Stream2)" goes. An entry that does not
  // begin with "VIVOTEK_V2 - " loses its whole text and leaves the bare prefix.
  EXPECT_EQ(vivotek::SupportedModelText("VIVOTEK_V2 - IP8330 (Stream2)"), "VIVOTEK_V2 - IP8330");
  EXPECT_EQ(vivotek::SupportedModelText("VIVOTEK_V2 - "), "VIVOTEK_V2 - ");
  EXPECT_EQ(vivotek::SupportedModelText("Other - X"), "VIVOTEK_V2 - ");
}

// CheckIPCamModel takes non-const char pointers, so the arguments are local strings that live
// through the call.
HRESULT Check(Device& d, int port, char* model) {
  std::string address = "127.0.0.1", user = "root", password = "pw";
  return d.CheckIPCamModel(address.data(), port, user.data(), password.data(), model);
}

// The result depends on which section of the host's list names the model: its own gives 0,
// VIVOTEK's gives E_FAIL, none gives 1. "FD8134-V" matches the listed FD8134 because the text is
// cut at the dash before the lookup.
TEST(VivotekIdentify, TheTwoModelListsDecide) {
  host::HostFolder folder;
  struct Case {
    const char* page;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"Model=AB1234-C\r\n", 0, "VIVOTEK_V2 - AB1234"},     // listed under [VIVOTEK_V2]
      {"Model=IP8330\r\n", 1, "VIVOTEK_V2 - IP8330"},       // listed nowhere
      {"Model=FD8134-V\r\n", E_FAIL, ""},                   // the other driver's
      {"Model=-\r\n", 1, "VIVOTEK_V2 - Unknown"},
      {"Type=x\r\n", E_FAIL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    fakes::FakeIniCamera cam;
    cam.SetPage("/cgi-bin/sysinfo.cgi", c.page);
    Device d;
    // The stream is a temporary that closes at the end of the statement, so the list is complete
    // on disk before Check makes the device read it.
    std::ofstream(AppFolder() + kModelListFileName)
        << "[VIVOTEK_V2]\nModelNum=1\nModel0=AB1234\n[VIVOTEK]\nModelNum=1\nModel0=FD8134\n";
    // Starts empty, so the E_FAIL rows also prove that the caller's buffer stays unwritten.
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.Port(), model), c.result);
    EXPECT_STREQ(model, c.model);
  }
  // Takes the list away again so that it cannot decide the models of a later test.
  std::remove((AppFolder() + kModelListFileName).c_str());
}

// The port is that of the fake camera's CGI pages; the RTSP port comes from sysinfo.cgi during the
// Connect. The model text also carries the stream number, as in "IP8330 Stream3".
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model) {
  std::string address = "127.0.0.1", user = "root", password = "pw", m = model;
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264, m.data());
}

// A model text without a stream number opens stream 1, whose URL has no digit; "Stream3" must give
// live3.sdp.
TEST(VivotekStream, LiveSdpByStreamNumberOnTheCamerasPort) {
  struct Case {
    const char* model;
    // The blank after each path is part of the search text: it pins the end of the URL in the
    // recorded event, so a longer path would not match.
    const char* path;
  } cases[] = {{"VIVOTEK_V2 - IP8330", "/live.sdp "}, {"VIVOTEK_V2 - IP8330 Stream3", "/live3.sdp "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    host::HostFolder folder;
    fakes::FakeIniCamera cam;
    cam.SetPage("/cgi-bin/sysinfo.cgi", "Model=IP8330\r\nRTSPPort=8554\r\n");
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), c.model), S_OK);
    // Port 8554 differs from the CGI port the Connect was given, so finding it shows that
    // RTSPPort= was taken from the reply.
    EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:8554" + std::string(c.path)), std::string::npos)
        << netdev_test::LastOpenEvent(api);
    EXPECT_NE(netdev_test::LastOpenEvent(api).find(" transport=1 "), std::string::npos);
    d.Disconnect();
  }
}

// Members are destroyed in reverse order, so the device goes first, while the recorder, the camera
// and the host folder it uses still exist. Keep d last.
struct Connected {
  host::HostFolder folder;
  fakes::FakeIniCamera cam;
  host::CallbackRecorder rec;
  Device d;
  // Sets only the sysinfo.cgi page; a test adds its other pages itself, before or after the start.
  bool Start() {
    cam.SetPage("/cgi-bin/sysinfo.cgi", "Model=IP8330\r\n");
    return netdev_test::LoadRecordingClient(&d, kEx) && ConnectTo(d, rec, cam.Port(), "VIVOTEK_V2 - IP8330") == S_OK;
  }
};

TEST(VivotekImage, QuotedValuesOneReadAMinuteAndChangesByStatus) {
  Connected c;
  c.cam.SetPage("/cgi-bin/admin/getparam.cgi",
                "image_c0_brightness='2'\r\nimage_c0_contrast='-1'\r\nimage_c0_hue='3'\r\nimage_c0_saturation='4'\r\n");
  // Each property gets its own status, to show how a change maps it: hue's 401 becomes
  // E_ACCESSDENIED, saturation's 500 becomes E_FAIL, and the rest succeed.
  c.cam.SetPage("/cgi-bin/admin/setparam.cgi", [](const netdev_test::HttpRequestRecord& r) {
    if (r.query.find("hue") != std::string::npos) return netdev_test::HttpReply{401, "no"};
    if (r.query.find("saturation") != std::string::npos) return netdev_test::HttpReply{500, "no"};
    return netdev_test::TextReply("OK");
  });
  ASSERT_TRUE(c.Start());
  // Ordered by property number: brightness, contrast, hue, saturation. The page lists hue before
  // saturation too, but the reader goes by key, not by position.
  const LONG expected[] = {2, -1, 3, 4};
  for (LONG p = 0; p < 4; ++p) {
    // 99 lies outside the range of -5 to 5, so a value that was never written shows up.
    LONG v = 99;
    EXPECT_EQ(c.d.GetVideoProcAmp(p, &v), S_OK);
    EXPECT_EQ(v, expected[p]) << p;
  }
  // Four reads made one request: the first reply filled the cache for all the properties. The
  // count is taken before any change is sent.
  EXPECT_EQ(c.cam.RequestsContaining("getparam.cgi?image_c0").size(), 1u);
  EXPECT_EQ(c.d.SetVideoProcAmp(0, 3), S_OK);
  EXPECT_EQ(c.d.SetVideoProcAmp(2, 3), E_ACCESSDENIED);
  EXPECT_EQ(c.d.SetVideoProcAmp(3, 3), E_FAIL);
  EXPECT_EQ(c.cam.RequestsContaining("setparam.cgi?image_c0_brightness=3").size(), 1u);
  LONG min, max, step, def;
  EXPECT_EQ(c.d.GetVideoProcRange(1, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, -5);
  EXPECT_EQ(max, 5);
  c.d.Disconnect();
}

// The di page holds both "=0" and "=1" and must read as 0, whatever their order. The switch page
// accepts do0=1 alone, so turning the output off exercises the refusal.
TEST(VivotekDio, StatesAndTheSwitch) {
  Connected c;
  c.cam.SetPage("/cgi-bin/dido/getdi.cgi", "di0=0\r\ndi0=1\r\n");
  c.cam.SetPage("/cgi-bin/dido/getdo.cgi", "do0=1\r\n");
  c.cam.SetPage("/cgi-bin/dido/setdo.cgi", [](const netdev_test::HttpRequestRecord& r) {
    return r.query == "do0=1" ? netdev_test::TextReply("OK") : netdev_test::HttpReply{401, "no"};
  });
  ASSERT_TRUE(c.Start());
  int state = 7;
  EXPECT_EQ(c.d.GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(c.d.GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(c.d.SetDoStatus(0, 1), S_OK);
  EXPECT_EQ(c.d.SetDoStatus(0, 0), E_ACCESSDENIED);
  EXPECT_EQ(c.d.SetAlarmInterval(1000), E_NOTIMPL);
  EXPECT_EQ(c.d.GetAlarmMode(), 0u);
  c.cam.SetPage("/cgi-bin/dido/getdi.cgi", "nothing\r\n");
  // Set back to a value no reply can give, to prove that a failed read leaves the caller's state
  // alone.
  state = 7;
  EXPECT_EQ(c.d.GetDiStatus(0, &state), E_FAIL);
  EXPECT_EQ(state, 7);
  c.d.Disconnect();
}

// The device rewrites what the base class lists, so the stream suffix the base kept must be gone
// from the text the host sees.
TEST(VivotekModels, SupportedEntriesByTheirFirstWord) {
  host::HostFolder folder;
  Device d;
  d.AddModelToSupportedList("IP8330 (Stream1)");  // the base writes "VIVOTEK_V2 - IP8330 (Stream1)"
  // 128 characters is the size GetSupportedIPCamModel copies up to, so a caller's buffer must not
  // be smaller.
  char text[128] = "";
  ASSERT_EQ(d.GetSupportedIPCamModel(0, text), S_OK);
  EXPECT_STREQ(text, "VIVOTEK_V2 - IP8330");
  ASSERT_EQ(d.GetSupportedIPCamModel(5, text), S_OK);  // past the list the base gives no model
  EXPECT_STREQ(text, "VIVOTEK_V2 - ");
}

// Reads the ini file that lies beside the built driver, so an edit of the shipped login shows
// here.
TEST(VivotekLogin, FromTheShippedIni) {
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "vivotek_cam_v2.ini");
  EXPECT_EQ(login.user, "root");
  EXPECT_EQ(login.password, "96082");
}

// The real host contract: GStreamer's server on the port sysinfo.cgi names, each stream number at
// its own live.sdp, through the host's client library of the Ex generation; when the server goes
// during the last its code reaches the host.
TEST(VivotekPeer, StreamsFramesFromTheLiveSdpOfTheCamerasPort) {
  // The two paths lead to different codecs, so a wrong stream number would bring frames of the
  // wrong codec and the wait below would time out. One server serves both cases.
  netdev_test::RtspPeer peer({.aliases = {{"/live.sdp", "/h264"}, {"/live3.sdp", "/mjpeg"}}});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  struct Case {
    const char* model;
    CODEC_TYPE codec;
  } cases[] = {{"VIVOTEK_V2 - IP8330", CODEC_H264}, {"VIVOTEK_V2 - IP8330 Stream3", CODEC_MJPEG}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // Compares addresses, which works only because the loop binds c by reference; a copy would
    // never be equal.
    const bool last = &c == &cases[std::size(cases) - 1];
    host::HostFolder folder;
    fakes::FakeIniCamera cam;
    cam.SetPage("/cgi-bin/sysinfo.cgi", "Model=IP8330\r\nRTSPPort=" + std::to_string(peer.Port()) + "\r\n");
    host::CallbackRecorder rec;
    Device d;
    std::string lib = host::BinFolder() + "rtsp_client.so";
    ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), c.model), S_OK);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    // The predicate recounts all recorded frames on each call and counts only those of the
    // requested codec that are not of kind 3. Five show a running stream, not just an opened one.
    ASSERT_TRUE(rec.WaitFor([&] {
      size_t video = 0;
      for (const auto& f : rec.Frames()) video += f.kind != 3 && f.codec == c.codec;
      return video >= 5;
    }, 30000));
    EXPECT_TRUE(peer.MediaErrors().empty());
    // Only the last case may kill the server, since the earlier one leaves it to the next.
    if (last) {
      // The server goes while the stream runs: the client's code reaches the host.
      peer.Kill();
      EXPECT_TRUE(rec.WaitFor([&] { return !rec.Statuses().empty(); }, 30000));
    }
    d.Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

}  // namespace
