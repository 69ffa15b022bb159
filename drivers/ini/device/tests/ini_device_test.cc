// CIniCamDevice against a fixture settings file: the model list, the URL each model text opens
// (over the recording client of the Ex generation), the audio warning, identification over
// Basic and Digest on the HTTP fake, the POST form of a property request on a scripted server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "host/stand_in_host.h"
#include "netdev_test/model_list.h"
#include "ini_device/ini_cam_device.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/ini_file.h"
#include "platform/warning_sink.h"
#include "recording_client.h"

namespace {

// Passed to LoadRecordingClient to choose the Ex generation of the client interface.
constexpr int kEx = 2;

ini::IniDeviceConfig TestConfig(ini::Revision revision) {
  ini::IniDeviceConfig c;
  c.deviceName = "IniTest";
  c.revision = revision;
  return c;
}

class TestDevice : public ini::CIniCamDevice {
 public:
  explicit TestDevice(ini::Revision revision = ini::Revision::kFull) : CIniCamDevice(TestConfig(revision)) {}
};
using Device = netdev::CObjectLifetime<TestDevice>;

// Turns on the audio-first set-up and the merging of H.264 and MPEG4 entries that share one URL.
// The remaining settings are those of the plain full-revision tests.
ini::IniDeviceConfig AudioFirstConfig() {
  ini::IniDeviceConfig c = TestConfig(ini::Revision::kFull);
  c.streamSetup = ini::StreamSetup::kAudioFirst;
  c.mergeEqualH264Mpeg4 = true;
  return c;
}

// The model-list hooks: a name list filtered and renamed, its camera names given back at Connect.
class HookedDevice : public ini::CIniCamDevice {
 public:
  // Virtual calls made while the base class is being constructed do not reach the hooks below.
  // Loading the list again from this constructor does, so the filter and the new names take
  // effect.
  HookedDevice() : CIniCamDevice(AudioFirstConfig()) { ReloadModelList(); }

 protected:
  // False drops the name from the list; a change through the pointer renames it.
  bool ListedModelName(std::string* model) override {
    if (*model == "HIDDEN") return false;
    if (*model == "CAM-7") *model = "Shown7";
    return true;
  }
  // Must undo every renaming done by ListedModelName. Otherwise a Connect with the listed "Shown7"
  // would look for a name the settings file does not have.
  void CameraModelName(std::string* model) override {
    if (*model == "Shown7") *model = "CAM-7";
  }
};
using HookedObject = netdev::CObjectLifetime<HookedDevice>;

// The fixture with extra keys for [brand] and [model1] (the first section of a name is the one
// read, so extras go into it rather than into a second one).
std::string Fixture(const std::string& brand = "", const std::string& model1 = "") {
  // The brand extras land directly after the brand's name and the model1 extras at the end of that
  // section, before [model2] begins. The sections differ on purpose: numbered streams, a special
  // first stream, URLs by codec and size, a profile URL, and a template that must be refused.
  return "[brand]\nname=Acme\n" + brand +
    "brand_name.cgi.getproperty=info.cgi\nbrand_name.cgi.getproperty.name=Maker\n"
    "brand_name.cgi.getproperty.start_delimiter==\n"
    "model_name.cgi.getproperty=info.cgi\nmodel_name.cgi.getproperty.name=Model\n"
    "model_name.cgi.getproperty.start_delimiter==\n"
    "[model_alias]\nOLD-1=A\n"
    "[resolution]\nresolution_count=1\nResolution1=1280x720\n"
    "[model1]\nname=A, B\nstream_count=3\nrtsp.url=rtsp_use_control_path(ctl%d), ch%d\nrtsp.url.stream_start_index=0\n" +
    model1 +
    "[model2]\nname=C\nstream_count=2\nrtsp.url.first_stream=rtsp_use_control_path(c%d),first\nrtsp.url=s%d\n"
    "[model3]\nname=D\nrtsp.url.h.264=h264\nrtsp.url.h.264.1280x720=h264_720\nrtsp.url.mjpeg=jpeg\n"
    "rtsp_port.default=8554\n"
    "[model4]\nname=E\nrtsp.url.h.264=e264\n"
    "[model5]\nname=F\nrtsp.url.profile=prof%d\nrtsp.url.profile_start_index=4\nrtp_transport_mode=2\n"
    "[model6]\nname=G\nrtsp.url=g%s%n\n";
}

// One host folder for the whole program: the devices of a process keep the first one they saw.
host::HostFolder& SharedFolder() {
  // Created at the first call and kept until the program ends, so the files of one test are still
  // there for the next.
  static host::HostFolder folder;
  return folder;
}

// Opening the stream truncates the file, so tests that use the same name replace each other's
// text. The audio-first tests use a name of their own.
std::string WriteFixture(const host::HostFolder& folder, const std::string& text, const char* name = "ini.ini") {
  const std::string path = folder.Path() + name;
  std::ofstream(path) << text;
  return path;
}

// Asks for the recorder's events by rising index until it reports that there are no more.
std::vector<std::string> Journal(const RtspRecorderApi* api) {
  std::vector<std::string> out;
  char text[4096];
  for (int i = 0; api->event_at(i, text, sizeof text); ++i) out.emplace_back(text);
  return out;
}

std::string LastOpen(const RtspRecorderApi* api) { return netdev_test::LastOpenEvent(api); }

// Connect takes writable text, so the constants are copied into strings first. A null model is
// passed on as null and not as an empty text. The default camera number 2 is why the tests read
// the "Channel02" section of the host's settings.
HRESULT ConnectTo(ini::CIniCamDevice& d, host::CallbackRecorder& rec, int port, const char* model, int cameraId = 2) {
  std::string address = "127.0.0.1", user = "admin", password = "4321", m = model ? model : "";
  return d.Connect(rec.Context(), address.data(), cameraId, port, user.data(), password.data(), 1, CODEC_H264,
                   model ? m.data() : nullptr);
}

using netdev_test::SupportedModels;

TEST(IniDeviceModels, NameListsStreamsCodecsAndSizes) {
  host::HostFolder& folder = SharedFolder();
  Device d;
  d.SetIniPath(WriteFixture(folder, Fixture()));
  // A and B share a section with three streams, which makes six entries, and C adds two. D has a
  // URL key for 1280x720 and gets an extra entry, while E has none and gets one. F, which has just
  // a profile URL, is not listed, although the next test connects to it by name.
  const std::vector<std::string> expected{
      "Acme - A(Stream1)", "Acme - A(Stream2)", "Acme - A(Stream3)", "Acme - B(Stream1)", "Acme - B(Stream2)",
      "Acme - B(Stream3)", "Acme - C(Stream1)", "Acme - C(Stream2)", "Acme - D(H.264)",   "Acme - D(H.264 1280x720)",
      "Acme - D(MJPEG)",   "Acme - E(H.264)",   "Acme - G"};
  EXPECT_EQ(SupportedModels(d), expected);
  EXPECT_EQ(d.BrandName(), "Acme");
  char names[64] = {};
  char* p = names;
  EXPECT_EQ(d.GetBrandNames(&p), S_OK);
  EXPECT_STREQ(names, "Acme");
}

// Each model text against the URL Open gets and the control path stored, on one device in this
// order (so each row also shows the choice of the one before it is not kept).
TEST(IniDeviceConnect, ModelTextsOpenTheirUrls) {
  // Numbering follows the section's start index: model1 starts at 0, so Stream2 opens "ch1" with
  // control "ctl1", while C names none and its Stream2 opens "s2". E has no URL for 1280x720 and
  // falls back to its plain H.264 key. F opens "prof4" from its start index of 4. The unknown
  // "Zed" uses the first section, and G's refused template leaves the path empty.
  struct Case {
    const char* model;
    const char* url;      // after rtsp://127.0.0.1:
    const char* control;  // the stored rtsp_control_path
    int transport;
    const char* connected;  // the model name the base keeps
  } cases[] = {
      {"A(Stream2)", "554/ch1", "ctl1", 1, "A(Stream2)"},
      {"C(Stream1)", "554/first", "c0", 1, "C(Stream1)"},
      {"C(Stream2)", "554/s2", "", 1, "C(Stream2)"},
      {"E(H.264 1280x720)", "554/e264", "", 1, "E(H.264 1280x720)"},
      {"F", "554/prof4", "", 2, "F"},
      {"A(Stream)", "554/ch0", "ctl0", 1, "A(Stream)"},
      {"B", "554/ch0", "ctl0", 1, "B(Stream1)"},
      {"Zed", "554/ch0", "ctl0", 1, "Zed"},
      {"G", "554/", "", 1, "G"},
      // D's section names its RTSP port, which stays for the models after it that name none.
      {"D(H.264 1280x720)", "8554/h264_720", "", 1, "D(H.264 1280x720)"},
      {"D(MJPEG)", "8554/jpeg", "", 1, "D(MJPEG)"},
      {"A(Stream3)", "8554/ch2", "ctl2", 1, "A(Stream3)"},
  };
  host::HostFolder& folder = SharedFolder();
  netdev_test::HttpFakeServer camera;  // answers nothing it is asked: the model stays unknown
  host::CallbackRecorder rec;
  Device d;
  d.SetIniPath(WriteFixture(folder, Fixture()));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // Clears the record so that the last Open found below belongs to this row.
    api->reset();
    ASSERT_EQ(ConnectTo(d, rec, camera.Port(), c.model), S_OK);
    const std::string open = LastOpen(api);
    // The space after the URL makes the comparison exact; without it "554/s2" would also accept a
    // longer number such as "554/s20".
    EXPECT_NE(open.find(std::string("url=rtsp://127.0.0.1:") + c.url + " "), std::string::npos) << open;
    EXPECT_NE(open.find(" transport=" + std::to_string(c.transport)), std::string::npos) << open;
    EXPECT_NE(open.find(" user=admin "), std::string::npos) << open;
    // The default "-" tells a key that was never written from one stored as empty, which is what
    // rows without a control path expect.
    EXPECT_EQ(platform::IniFile::ReadString(folder.LatestSettingsFile(), "Channel02", "rtsp_control_path", "-"),
              c.control);
    char name[64] = {};
    d.GetModelName(name);
    EXPECT_STREQ(name, c.connected);
    d.Disconnect();
  }
}

// P carries two options before its path, the second pointing to rtsp_port_2. Q has a first-stream
// key without options of its own, a transport mode and a firmware text to warn about. R has a
// separate audio URL on another port. The last section provides names for the hooks and equal URLs
// for merging.
std::string AudioFirstFixture() {
  return "[brand]\nname=Acme\n"
         "[model1]\nname=P\nrtsp.url=rtsp_use_control_path(ctl%d), rtsp_use_port(2), live%d\n"
         "rtsp.url.stream_start_index=3\nrtsp_port_2.default=7070\n"
         "[model2]\nname=Q\nrtsp.url=rtsp_use_control_path(q%d),s%d\nrtsp.url.first_stream=firstq\n"
         "rtsp.url.stream_start_index=5\nrtsp.setup_audio=0\nrtp_transport_mode=2\n"
         "firmware.cgi.getproperty=fw.cgi\nfirmware.cgi.getproperty.name=Firmware\n"
         "firmware.cgi.getproperty.start_delimiter==\nfirmware.error=v1.0-BAD\n"
         "[model3]\nname=R\nrtsp.url=r\nrtsp.url.audio=rtsp_use_port(2), aud\nrtsp_port_2.default=9090\n"
         "[model4]\nname=M, HIDDEN, CAM-7\nrtsp.url.h.264=same\nrtsp.url.mpeg4=same\nrtsp.url.mjpeg=jpeg\n"
         "rtsp.url.h.264.1280x720=same720\n"
         "[resolution]\nresolution_count=1\nResolution1=1280x720\n";
}

// The audio-first stream set-up: options of the last key that carried them, the rtsp_use_port
// port, the "first" key of a plain model, the audio URL opened first and refused.
TEST(IniDeviceConnect, AudioFirstFormOpensItsUrls) {
  // For P the start index 3 gives "live3" and "ctl3", and the port option selects 7070. Q opens
  // its first-stream key, which has no options, so the control path comes from rtsp.url and
  // becomes "q5". R opens "aud" on 9090 before the main URL "r" on 554.
  struct Case {
    const char* name;
    const char* model;
    int audio;
    int audioOpenResult;  // what the recorder answers the first Open
    std::vector<std::string> opens;  // "url transport", in order
    const char* control;
    bool secondClient;
    // SetupAudio 0 calls: both clients without audio (the switch, or rtsp.setup_audio), and the main
    // client once the second one took the audio.
    int audioOff;
  } cases[] = {
      {"options then path", "P", 0, 0, {"7070/live3 -1"}, "ctl3", false, 2},
      {"first key, control numbered from the start index", "Q", 1, 0, {"554/firstq 2"}, "q5", false, 2},
      {"audio opened first on its own port", "R", 1, 0, {"9090/aud -1", "554/r -1"}, "", true, 1},
      {"audio refused: the main client carries it", "R", 1, -96, {"9090/aud -1", "554/r -1"}, "", false, 0},
      {"merged codec entry opens H.264", "Shown7(H.264/MPEG4)", 0, 0, {"554/same -1"}, "", false, 2},
  };
  host::HostFolder& folder = SharedFolder();
  netdev_test::HttpFakeServer camera;
  host::CallbackRecorder rec;
  HookedObject d;
  d.SetIniPath(WriteFixture(folder, AudioFirstFixture(), "audio_first.ini"));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api->reset();
    // The result applies to the first Open, which in this set-up is the one for the audio URL. The
    // main client's Open after it then succeeds, so the connection as a whole does too.
    if (c.audioOpenResult) api->push_open_result(c.audioOpenResult);
    d.SetAudio(c.audio);
    ASSERT_EQ(ConnectTo(d, rec, camera.Port(), c.model), S_OK);
    std::vector<std::string> opens;
    int audioOff = 0;
    for (const std::string& e : Journal(api)) {
      // Counted ahead of the URL test, because events without a URL leave the loop body at the
      // continue below.
      if (e.find(" SetupAudio 0") != std::string::npos) ++audioOff;
      const size_t url = e.find(" url=rtsp://127.0.0.1:");
      if (url == std::string::npos) continue;
      // Reduces an event to its port, path and transport, for example "9090/aud -1". The 11 below
      // is the length of " transport=".
      const size_t from = url + std::strlen(" url=rtsp://127.0.0.1:");
      const size_t t = e.find(" transport=");
      opens.push_back(e.substr(from, e.find(' ', from) - from) + " " +
                      e.substr(t + 11, e.find(' ', t + 11) - t - 11));
    }
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(platform::IniFile::ReadString(folder.LatestSettingsFile(), "Channel02", "rtsp_control_path", "-"),
              c.control);
    // With the audio refused, no second client may remain, and the main client must not have been
    // told to drop its audio.
    EXPECT_EQ(d.AudioOnSecondClient(), c.secondClient);
    EXPECT_EQ(audioOff, c.audioOff);
    d.Disconnect();
  }
}

TEST(IniDeviceConnect, FirmwareOfTheErrorTextWarnsOnce) {
  host::HostFolder& folder = SharedFolder();
  netdev_test::HttpFakeServer camera;
  // The camera's spelling differs in case from the "v1.0-BAD" in the settings file, so the
  // comparison must ignore case. The warning is expected in the spelling of the settings file.
  camera.On("GET", "/fw.cgi", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::TextReply("Firmware=V1.0-bad\r\n");
  });
  host::CallbackRecorder rec;
  HookedObject d;
  d.SetIniPath(WriteFixture(folder, AudioFirstFixture(), "audio_first.ini"));
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  // The sink is shared by the whole process, so the test counts from what is already there.
  const size_t before = platform::WarningSink::Instance().Current().size();
  // Two connections with the same firmware must add a single warning between them.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ConnectTo(d, rec, camera.Port(), "Q", 0), S_OK);
    EXPECT_NE(LastOpen(api).find("url=rtsp://127.0.0.1:554/firstq "), std::string::npos);  // still streams
    d.Disconnect();
  }
  EXPECT_TRUE(d.HasFirmwareWarning());
  const auto shown = platform::WarningSink::Instance().Current();
  ASSERT_EQ(shown.size(), before + 1);
  // The message counts channels from 1, so camera number 0 appears as channel 1.
  EXPECT_EQ(shown.back().text, "There are problems in channel 1 with firmware v1.0-BAD , please change it to another.");
}

TEST(IniDeviceModels, HooksFilterRenameAndMergeTheList) {
  host::HostFolder& folder = SharedFolder();
  HookedObject d;
  d.SetIniPath(WriteFixture(folder, AudioFirstFixture(), "audio_first.ini"));
  // HIDDEN is gone and CAM-7 appears under its new name. H.264 and MPEG4 have the same URL in that
  // section and share one entry, MJPEG keeps its own, and the 1280x720 key adds no entry in this
  // merged form.
  const std::vector<std::string> expected{"Acme - P",
                                          "Acme - Q",
                                          "Acme - R",
                                          "Acme - M(H.264/MPEG4)",
                                          "Acme - M(MJPEG)",
                                          "Acme - Shown7(H.264/MPEG4)",
                                          "Acme - Shown7(MJPEG)"};
  EXPECT_EQ(SupportedModels(d), expected);
}

TEST(IniDeviceConnect, WithoutClientsAfterConnectFails) {
  host::HostFolder& folder = SharedFolder();
  netdev_test::HttpFakeServer camera;
  host::CallbackRecorder rec;
  Device d;
  d.SetIniPath(WriteFixture(folder, Fixture()));
  // The settings file is fine here; what is absent is the client library, since
  // LoadRecordingClient is not called.
  EXPECT_EQ(ConnectTo(d, rec, camera.Port(), "A(Stream1)"), E_FAIL);
  // No client to start or to hand the callback to.
  EXPECT_EQ(d.StartRecieve(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(d.SetExtDataCallback(nullptr), E_POINTER);
}

TEST(IniDeviceConnect, UnsupportedAudioWarnsAndLeavesTagOne) {
  host::HostFolder& folder = SharedFolder();
  netdev_test::HttpFakeServer camera;
  host::CallbackRecorder rec;
  // The same unsupported format is tried with audio on and off; the format tag must come out the
  // same, while the warning depends on the switch.
  for (int audioOn : {1, 0}) {
    SCOPED_TRACE(audioOn);
    Device d;
    d.SetIniPath(WriteFixture(folder, Fixture()));
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
    ASSERT_NE(api, nullptr);
    // The recorder reports an audio codec the device does not support, at 16 bits and 8000 Hz.
    api->set_audio_format(0x300, 0, 16, 8000);
    d.SetAudio(audioOn);
    ASSERT_EQ(ConnectTo(d, rec, camera.Port(), "A(Stream1)", 4), S_OK);
    // Tag 1 is PCM in the Windows wave format, and it must be in place whether or not audio was
    // asked for.
    EXPECT_EQ(d.GetAudioParams()->wfx.wFormatTag, 1);
    EXPECT_EQ(d.HasWarning(), audioOn == 1);
    if (audioOn) {
      const auto shown = platform::WarningSink::Instance().Current();
      // Expects the sink to hold this one warning, so those of devices from earlier tests must be
      // gone by now.
      ASSERT_EQ(shown.size(), 1u);
      // Camera number 4 is shown as channel 5.
      EXPECT_EQ(shown[0].text, "The audio setting used in channel 5 is not supported , please change it to another.");
    }
    d.Disconnect();
  }
}

// ---- identification ----

struct Identified {
  // Gathers what one identification leaves behind: its result, the model text and the device's
  // RTSP port.
  HRESULT result;
  std::string text;
  int rtspPort;
};

Identified Identify(Device& d, int port, const char* user = "admin", const char* password = "4321") {
  std::string ip = "127.0.0.1", u = user, p = password;
  // The buffer starts as "-", so a call that never writes the model text can be told from one that
  // writes an empty text.
  char text[128] = "-";
  const HRESULT hr = d.CheckIPCamModel(ip.data(), port, u.data(), p.data(), text);
  return {hr, text, d.RtspPort()};
}

TEST(IniDeviceIdentify, DigestChallengeAnsweredOnceWithNcOne) {
  host::HostFolder& folder = SharedFolder();
  netdev_test::HttpFakeServer camera;
  camera.RequireDigest("admin", "4321");
  // "ACME Corp" has to pass for the brand "Acme", since the check ignores case and accepts the
  // name as a part of the reply.
  camera.On("GET", "/info.cgi", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::TextReply("Maker=ACME Corp\r\nModel=D\r\n");
  });
  Device d;
  d.SetIniPath(WriteFixture(folder, Fixture()));
  const Identified id = Identify(d, camera.Port());
  EXPECT_EQ(id.result, S_OK);
  EXPECT_EQ(id.text, "Acme - D");
  EXPECT_EQ(id.rtspPort, 8554);  // the identified model's section
  // Brand and model: each a Basic request, refused, then exactly one Digest answer.
  const auto requests = camera.Requests();
  // Two properties at two requests each. Model D's section has no key for reading the RTSP port
  // from the camera, so no third property is asked for.
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < requests.size(); ++i) {
    const std::string auth = requests[i].Header("Authorization");
    if (i % 2 == 0) {
      EXPECT_EQ(auth.rfind("Basic ", 0), 0u) << i;
    } else {
      EXPECT_EQ(auth.rfind("Digest username=\"admin\"", 0), 0u) << auth;
      // The count stays at 1 for the second property as well, because each exchange answers a new
      // challenge.
      EXPECT_NE(auth.find("nc=00000001,"), std::string::npos) << auth;
      EXPECT_TRUE(requests[i].authorized) << i;
    }
  }
}

TEST(IniDeviceIdentify, ResultsByModelAndChallenge) {
  // A known model, an alias and an unknown one all succeed, with the alias "OLD-1" shown as "A".
  // For a white brand the unknown model gives 1. The excluded model and the foreign brand leave
  // the text at "-", and the foreign brand stops after a single request because the model is then
  // never asked for.
  struct Case {
    const char* name;
    // Passed as Fixture's first argument, so the text goes into the [brand] section.
    const char* ini;  // appended to the fixture
    bool basicOnly;   // the camera asks for Basic with another password
    const char* reply;
    HRESULT result;
    const char* text;
    size_t requests;
  } cases[] = {
      {"known model", "", false, "Maker=Acme\r\nModel=C\r\n", S_OK, "Acme - C", 2},
      {"alias", "", false, "Maker=Acme\r\nModel=OLD-1\r\n", S_OK, "Acme - A", 2},
      {"unknown, no white brand", "", false, "Maker=Acme\r\nModel=Q9\r\n", S_OK, "Acme - Q9", 2},
      {"unknown, white brand", "white_brand=1\n", false, "Maker=Acme\r\nModel=Q9\r\n", 1, "Acme - Q9", 2},
      {"excluded by match text", "model_name.match=X\n", false, "Maker=Acme\r\nModel=Q9\r\n", E_FAIL, "-",
       2},
      {"another brand", "", false, "Maker=Other\r\nModel=C\r\n", E_FAIL, "-", 1},
      {"401 without Digest: not retried", "", true, "", E_FAIL, "-", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder& folder = SharedFolder();
    netdev_test::HttpFakeServer camera;
    // The password differs from the one Identify sends, so both the brand and the model request
    // are refused. An unreadable brand does not end the call, which is why two requests are
    // counted.
    if (c.basicOnly) camera.RequireBasic("admin", "other");
    camera.On("GET", "/info.cgi", [&](const netdev_test::HttpRequestRecord&) { return netdev_test::TextReply(c.reply); });
    Device d;
    d.SetIniPath(WriteFixture(folder, Fixture(c.ini)));
    const Identified id = Identify(d, camera.Port());
    EXPECT_EQ(id.result, c.result);
    EXPECT_EQ(id.text, c.text);
    // Brand, model (when the brand passed) and the RTSP port's key (absent here: nothing sent).
    EXPECT_EQ(camera.RequestCount(), c.requests);
  }
}

TEST(IniDeviceIdentify, ExcludedByTheHostsList) {
  host::HostFolder& folder = SharedFolder();
  netdev_test::HttpFakeServer camera;
  camera.On("GET", "/info.cgi", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::TextReply("Maker=Acme\r\nModel=XP-200\r\n");
  });
  // The list lives in the host's own model file, and exclude_model_list in the settings file names
  // the section to read there.
  const std::string hostList = folder.ModelListFile();
  platform::IniFile::WriteString(hostList, "AcmeOut", "ModelNum", "1");
  // The entry holds another name, a bracketed text and just the start of the camera's model,
  // "XP-2", and it must still exclude "XP-200".
  platform::IniFile::WriteString(hostList, "AcmeOut", "Model0", "QQ/XP-2(xx)");
  Device d;
  d.SetIniPath(WriteFixture(folder, Fixture("exclude_model_list=AcmeOut\n")));
  const Identified id = Identify(d, camera.Port());
  EXPECT_EQ(id.result, E_FAIL);
  // In the brand-first order used here, an excluded model leaves the text unwritten.
  EXPECT_EQ(id.text, "-");
}

// The property request of a "cgi_use_post" key, byte for byte.
TEST(IniDeviceCgi, PostFormSendsTheQueryAsItsBody) {
  host::HostFolder& folder = SharedFolder();
  std::string request;
  // Guards the request text, which the server's handler writes and the test body reads.
  std::mutex m;
  netdev_test::ScriptedTcpServer server([&](netdev_test::TcpConnection& c) {
    std::string head, body;
    if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
    // Three bytes is the length of the body "a=1", the query of the configured path.
    c.Receive(3, &body, 2000);
    {
      std::lock_guard<std::mutex> g(m);
      request = head + body;
    }
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nv=42");
  });
  Device d;
  // The prefix turns the request into a POST to "cgi/set.cgi", and the query after the question
  // mark travels as the body. There is no name key, so the value is cut from the start text "v="
  // onwards, which yields "42".
  d.SetIniPath(WriteFixture(folder, Fixture("", "brightness.cgi.getproperty=cgi_use_post,cgi/set.cgi?a=1\n"
                                                    "brightness.cgi.getproperty.start_delimiter=v=\n")));
  host::CallbackRecorder rec;
  std::string value;
  EXPECT_EQ(d.GetCgiProperty("127.0.0.1", server.Port(), "admin", "4321", "model1", "brightness.cgi.getproperty",
                             &value),
            S_OK);
  EXPECT_EQ(value, "42");
  std::lock_guard<std::mutex> g(m);
  const std::string expected = "POST /cgi/set.cgi HTTP/1.1\r\nUser-Agent: generichttp\r\nHost: 127.0.0.1\r\n"
                               "Content-Length:3\r\nConnection: Close\r\nCache-Control: no-cache\r\n"
                               "Authorization: Basic YWRtaW46NDMyMQ==\r\n\r\na=1";
  EXPECT_EQ(request, expected);
}

// A template with another conversion than its one number counts as missing: nothing is sent.
TEST(IniDeviceCgi, TemplatesWithOtherConversionsAreMissing) {
  host::HostFolder& folder = SharedFolder();
  netdev_test::HttpFakeServer camera;
  camera.OnAny([](const netdev_test::HttpRequestRecord&) { return netdev_test::TextReply("ok"); });
  Device d;
  // The hue template asks for a text and a write-back, which a single number cannot fill. The
  // contrast template has the one number conversion that is accepted.
  d.SetIniPath(WriteFixture(folder, Fixture("", "hue.cgi.setproperty=set?h=%s%n\ncontrast.cgi.setproperty=set?c=%d\n")));
  host::CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(d, rec, camera.Port(), "A(Stream1)"), E_FAIL);  // no client: only the section is set
  // Forgets the requests made during Connect, so the counts below belong to SetCgiProperty alone.
  camera.Clear();
  EXPECT_EQ(d.SetCgiProperty("127.0.0.1", camera.Port(), "admin", "4321", "hue.cgi.setproperty", 5), E_FAIL);
  EXPECT_EQ(camera.RequestCount(), 0u);
  EXPECT_EQ(d.SetCgiProperty("127.0.0.1", camera.Port(), "admin", "4321", "contrast.cgi.setproperty", 5), S_OK);
  ASSERT_EQ(camera.RequestCount(), 1u);
  // The value 5 has replaced the conversion, and the path has gained the leading slash that the
  // template does not have.
  EXPECT_EQ(camera.Requests()[0].target, "/set?c=5");
}

}  // namespace
