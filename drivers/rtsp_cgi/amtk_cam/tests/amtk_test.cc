// amtk_cam against a fake camera's CGI pages on 127.0.0.1, the recording client of the IRTSPClient
// generation and, for audio, raw bytes on the scripted TCP server: the model text's size and codec
// and the URL they make, identification, the stream settings, the image cache, the com/ptz.cgi
// requests, the 49-byte audio head and 800-byte blocks on one connection, and the shipped login.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "amtk_device.h"
#include "common/driver_module.h"
#include "common/sock_helper.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/wait_until.h"
#include "platform/thread.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<amtk::CAmtkDevice>;
// Passed to every LoadRecordingClient call below, so all the tests run against the same recording
// client.
constexpr int kFirst = 1;

// Each row pins one rule of ReadModelChoice: words match in either case, and a longer size word
// must win over the shorter one inside it. QQVGA contains both QVGA and VGA, yet "x qqvga mpeg4"
// has to give 7, not 5 or 3, and QCIF must give 6 although it contains CIF, which is 4.
TEST(AmtkModel, SizeAndCodecWords) {
  struct Case {
    const char* model;
    // Optional because 0 is a real code, that of SXGA; a text without a size word has to stay
    // distinguishable from it.
    std::optional<int> code;
    CODEC_TYPE codec;
  } cases[] = {
      {"A-MTK - AM9260M H.264 QCIF", 6, CODEC_H264},
      {"A-MTK - X SXGA MPEG4", 0, CODEC_MPEG4},
      {"x qqvga mpeg4", 7, CODEC_MPEG4},
      {"x QVGA MPEG4", 5, CODEC_MPEG4},
      {"x VGA", 3, CODEC_MJPEG},
      {"x 4CIF mpeg4 mjpeg", 2, CODEC_MJPEG},  // a JPEG word wins over MPEG4
      {"x CIF MPEG4 MJPG", 4, CODEC_MJPEG},
      {"x sxga qcif", 0, CODEC_MJPEG},         // the table's order, not the text's
      {"AM3210", std::nullopt, CODEC_MJPEG},   // no codec word: MJPEG
      {"", std::nullopt, CODEC_MJPEG},
      // Only the first 63 characters count.
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAH.264 QCIF", std::nullopt, CODEC_MJPEG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const amtk::ModelChoice got = amtk::ReadModelChoice(c.model);
    EXPECT_EQ(got.resolutionCode, c.code);
    EXPECT_EQ(got.codec, c.codec);
  }
}

// StreamUrl picks a base path from the model name and codec, then adds the size. A ROI word in the
// name overrides the codec's path, and its number is read from the digits after it: no digits give
// roi0, and too many stop at INT_MAX. A size of 0 by 0 adds nothing, while a codec without a path
// leaves an empty base that still takes the size query.
TEST(AmtkModel, StreamUrls) {
  struct Case {
    const char* name;
    CODEC_TYPE codec;
    int width, height;
    const char* url;
  } cases[] = {
      {"AM9260M", CODEC_H264, 176, 144, "rtsp://h:554/h264/media.amp?resolution=176x144"},
      {"X", CODEC_MPEG4, 320, 240, "rtsp://h:554/mpeg4/media.amp?resolution=320x240"},
      {"X", CODEC_MJPEG, 1280, 1024, "rtsp://h:554/mjpg/1/video.mjpg?resolution=1280x1024"},
      // The URL of this model holds a query already: the size joins it.
      {"AM3210", CODEC_MJPEG, 352, 288, "rtsp://h:554/mjpg/video.mjpg?resolution=cif&resolution=352x288"},
      {"AM9260M ROI2", CODEC_H264, 320, 240, "rtsp://h:554/roi2?resolution=320x240"},
      {"ROI", CODEC_MPEG4, 0, 0, "rtsp://h:554/roi0"},
      {"ROI99999999999", CODEC_MPEG4, 0, 0, "rtsp://h:554/roi2147483647"},
      {"X", static_cast<CODEC_TYPE>(3), 0, 0, ""},
      {"X", static_cast<CODEC_TYPE>(3), 8, 8, "?resolution=8x8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(amtk::StreamUrl("h", 554, c.name, c.codec, c.width, c.height), c.url);
  }
}

// Feeds the reply readers well-formed, truncated, empty and oversized text. A missing or empty
// value comes back as nullopt rather than 0 or an empty string, so a caller can keep what it had.
TEST(AmtkReplies, KeysAndBadInput) {
  // The name ends at the " - " separator: "AM9260M - 00:11" yields "AM9260M". The line before the
  // key shows that the key need not open the reply.
  EXPECT_EQ(amtk::FriendlyModel("a\nNetwork.UPnP.FriendlyName=AM9260M - 00:11\n"), "AM9260M");
  EXPECT_EQ(amtk::FriendlyModel("Network.UPnP.FriendlyName="), std::nullopt);
  EXPECT_EQ(amtk::FriendlyModel("Network.UPnP.FriendlyNam"), std::nullopt);
  // A huge name is cut to 63 characters, which with the terminator fits the 64-byte model buffers
  // used in this file.
  EXPECT_EQ(amtk::FriendlyModel("Network.UPnP.FriendlyName=" + std::string(100000, 'M'))->size(), 63u);
  EXPECT_EQ(amtk::RtspPortOf("Network.RTSP.Port=8554\n"), 8554);
  EXPECT_EQ(amtk::RtspPortOf("Network.RTSP.Port=x"), std::nullopt);
  // Too many digits stop at INT_MAX instead of wrapping, so such a value cannot turn into a
  // plausible port.
  EXPECT_EQ(amtk::RtspPortOf("Network.RTSP.Port=99999999999999"), INT_MAX);
  struct Case {
    const char* reply;
    std::optional<int> width, height;
  } sizes[] = {
      {"image width = 640\r\nimage height = 480\r\n", 640, 480},
      {"image width = 640", 640, std::nullopt},
      {"image width = \r\n", std::nullopt, std::nullopt},
      {"image width", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"image height = -5", std::nullopt, -5},
  };
  // Width and height are read independently, so one may be present without the other. The sign is
  // kept: "-5" arrives as -5, and judging the range is left to whoever uses the size.
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.reply);
    const amtk::ImageSize s = amtk::ReadImageSize(c.reply);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
  }
  EXPECT_TRUE(amtk::AudioHeadAccepted("HTTP/1.0 200 OK\r\n"));
  EXPECT_FALSE(amtk::AudioHeadAccepted("HTTP/1.0 401 Unauthorized\r\n"));
  EXPECT_FALSE(amtk::AudioHeadAccepted(""));
  // Shorter than any status line, so the reader must cope with a head that ends before the place
  // of the code.
  EXPECT_FALSE(amtk::AudioHeadAccepted("20"));
}

// Fake camera shared by most tests here. Its RTSP port, 8554 by default, is only text in
// param.cgi; the HTTP port is the one cam.Port() returns, so a URL with 8554 proves that the
// driver read the reply.
struct Camera {
  fakes::FakeIniCamera cam;
  int imageQueries = 0;
  explicit Camera(int rtspPort = 8554, std::string friendly = "AM9260M - 00:11:22") {
    // The handler runs long after the constructor has returned, so it holds its own copies of the
    // port and the name.
    cam.SetPage("/param.cgi", [rtspPort, friendly](const netdev_test::HttpRequestRecord& r) {
      // The three kinds of param.cgi request are told apart by query text. A write such as
      // action=update&ImageSource.I0.Sensor.Brightness=33 lacks the "group=" part, so it passes
      // this test and reaches the next one.
      if (r.query.find("group=ImageSource.I0.Sensor") != std::string::npos)
        return netdev_test::TextReply("ImageSource.I0.Sensor.Brightness=61\r\nImageSource.I0.Sensor.Contrast=42\r\n");
      if (r.query.find("action=update") != std::string::npos) return netdev_test::TextReply("OK\r\n");
      // One reply serves both identification and the settings list. It names g711 so that the
      // stream test can show the driver's audio format does not follow it.
      return netdev_test::TextReply("Network.UPnP.FriendlyName=" + friendly + "\r\nNetwork.RTSP.Port=" +
                                    std::to_string(rtspPort) + "\r\nAudioSource.A0.AudioEncoding=g711\r\n");
    });
    cam.SetPage("/imagesize.cgi", "image width = 640\r\nimage height = 480\r\n");
    cam.SetPage("/com/ptz.cgi", "OK");
    cam.SetPage("/com/ptzconfig.cgi", "OK");
  }
};

// The driver takes writable char pointers, so the texts live in local strings that last for the
// whole call. The model buffer must hold 64 characters, as the callers' arrays do.
HRESULT Check(Device& d, int port, char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  return d.CheckIPCamModel(address.data(), port, user.data(), password.data(), model);
}

// Identification succeeds only for a page the driver accepts as this maker's, and a failed one
// must leave the caller's model buffer alone.
TEST(AmtkIdentify, FriendlyNameAndRefusals) {
  host::HostFolder folder;
  {
    Camera cam;
    Device d;
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.cam.Port(), model), S_OK);
    // The maker's prefix is added by the driver, and the friendly name's part after " - " is
    // dropped.
    EXPECT_STREQ(model, "A-MTK - AM9260M");
  }
  // Another maker's camera on the same firmware, a page without the name, and a refusal.
  for (const char* page : {"Brand=Xvision\r\nNetwork.UPnP.FriendlyName=X - Y\r\n", "Network.RTSP.Port=554\r\n"}) {
    SCOPED_TRACE(page);
    fakes::FakeIniCamera cam;
    // The first of these pages carries a well-formed friendly name, so finding a name is not
    // enough to be accepted.
    cam.SetPage("/param.cgi", page);
    Device d;
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.Port(), model), E_FAIL);
    EXPECT_STREQ(model, "");
  }
  fakes::FakeIniCamera refused;
  refused.RefuseAll(401);
  Device d;
  char model[64] = "";
  // Here a 401 gives the same E_FAIL as an unknown camera; the caller cannot tell the two apart by
  // the result.
  EXPECT_EQ(Check(d, refused.Port(), model), E_FAIL);
}

// Connects with the recorder's context as the host's user pointer. The port is that of the CGI
// pages, the RTSP port being read from the camera. A null model is passed on as null, not as an
// empty text.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model, CODEC_TYPE codec = CODEC_H264) {
  std::string address = "127.0.0.1", user = "admin", password = "pw", m = model ? model : "";
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, codec,
                   model ? m.data() : nullptr);
}

// Follows the model text through a whole Connect: the URL handed to the client, then the video and
// audio records. The SXGA row expects MJPEG although its text says MPEG4 and ReadModelChoice alone
// returns MPEG4 for it, so Connect has the last word on the codec.
TEST(AmtkStream, ModelTextChoosesPathSizeAndCodec) {
  struct Case {
    const char* model;
    const char* url;  // after rtsp://127.0.0.1:8554
    CODEC_TYPE codec;
    int width, height;
  } cases[] = {
      {"A-MTK - AM9260M H.264 QCIF", "/h264/media.amp?resolution=176x144", CODEC_H264, 176, 144},
      {"A-MTK - X SXGA MPEG4", "/mjpg/1/video.mjpg?resolution=1280x1024", CODEC_MJPEG, 1280, 1024},
      // No size word: the URL asks for imagesize.cgi's size, the record keeps the channel's stored one.
      {"A-MTK - AM9260M ROI2 MPEG4", "/roi2?resolution=640x480", CODEC_MPEG4, 320, 240},
      // Its region word past the 31 characters of the base's model field.
      {netdev_test::LongModelTextOf("amtk_cam").longText, "/roi2?resolution=640x480", CODEC_MPEG4, 320, 240},
      {"A-MTK - AM3210 VGA", "/mjpg/video.mjpg?resolution=cif&resolution=640x480", CODEC_MJPEG, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    // Locals are destroyed in reverse order, so the device goes first, while the recorder, camera
    // and folder it may still use exist.
    host::HostFolder folder;
    Camera cam;
    host::CallbackRecorder rec;
    Device d;
    // Must come before Connect, which fails when no client library is loaded.
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), c.model), S_OK);
    const std::string open = netdev_test::LastOpenEvent(api);
    // The space after the URL marks its end in the event text; without it a URL with something
    // extra at the tail would pass too.
    EXPECT_NE(open.find(std::string("url=rtsp://127.0.0.1:8554") + c.url + " "), std::string::npos) << open;
    EXPECT_NE(open.find(" transport=1 "), std::string::npos) << open;
    const _tagVideoParams* v = d.GetVideoParams();
    // The record and the device must name the same codec, and it may differ from the H.264 that
    // ConnectTo passes in.
    EXPECT_EQ(v->codec, c.codec);
    EXPECT_EQ(d.Codec(), c.codec);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    // G.726 whatever encoding the camera names.
    const _tagAudioParams* a = d.GetAudioParams();
    EXPECT_EQ(a->codec, 0xD00);
    EXPECT_EQ(a->wfx.wFormatTag, 69);
    // At 4000 bytes a second, the 800-byte blocks of the audio tests last 0.2 seconds each.
    EXPECT_EQ(a->wfx.nAvgBytesPerSec, 4000u);
    EXPECT_EQ(a->wfx.wBitsPerSample, 2);
    d.Disconnect();
  }
}

// Two separate failures: without a client library Connect fails even though the camera identifies,
// whereas a 401 on the settings pages is only reported as status 91 and Connect still succeeds.
TEST(AmtkStream, NoClientFailsAndAnUnauthorizedListReports91) {
  host::HostFolder folder;
  Camera cam;
  {
    host::CallbackRecorder rec;
    Device d;
    EXPECT_EQ(ConnectTo(d, rec, cam.cam.Port(), "A-MTK - AM9260M H.264"), E_FAIL);
  }
  fakes::FakeIniCamera refused;
  // The identification passes; the settings list that follows is refused.
  auto lists = std::make_shared<std::atomic<int>>(0);
  // Request 1 is the identification and gets the name; every later one gets a 401 whose body still
  // holds a port. 9554 is used nowhere else in this test, so seeing it in the URL proves that the
  // refused body was read.
  refused.SetPage("/param.cgi", [lists](const netdev_test::HttpRequestRecord&) {
    if (++*lists > 1) return netdev_test::HttpReply{401, "Network.RTSP.Port=9554\r\n"};
    return netdev_test::TextReply("Network.UPnP.FriendlyName=AM9260M - x\r\n");
  });
  // The URL checked below has the CIF word's 352x288, not this page's 704x576: a size word in the
  // model text takes precedence.
  refused.SetPage("/imagesize.cgi", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{401, "image width = 704\r\nimage height = 576\r\n"};
  });
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  PFN_STATUS_CALLBACK status = &host::CallbackRecorder::OnStatus;
  // A host that started a stream before gets the code during the Connect.
  d.SetHostCallbacks(nullptr, status);
  // No StartRecieve follows, so the callback has to be set before this call for the 91 to reach
  // the recorder.
  ASSERT_EQ(ConnectTo(d, rec, refused.Port(), "A-MTK - AM9260M H.264 CIF"), S_OK);
  EXPECT_TRUE(rec.WaitForStatus(91, 1000));
  // The refused list still named the RTSP port; the refused size page still gave the size.
  EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:9554/h264/media.amp?resolution=352x288 "),
            std::string::npos);
  d.Disconnect();
}

// A host that connects again from inside the 91s of a refused list and size page: both Connects
// return, and each refused page is reported. The 91 was reported with the HTTP lock held, which
// the inner Connect took a second time.
TEST(AmtkStream, AHostConnectingAgainFromThe91Returns) {
  host::HostFolder folder;
  fakes::FakeIniCamera refused;
  // Each Connect identifies the camera, then reads the settings list: they alternate.
  auto lists = std::make_shared<std::atomic<int>>(0);
  refused.SetPage("/param.cgi", [lists](const netdev_test::HttpRequestRecord&) {
    if (++*lists % 2 == 0) return netdev_test::HttpReply{401, "Network.RTSP.Port=9554\r\n"};
    return netdev_test::TextReply("Network.UPnP.FriendlyName=AM9260M - x\r\n");
  });
  refused.SetPage("/imagesize.cgi", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{401, "image width = 704\r\nimage height = 576\r\n"};
  });
  // A host whose status callback calls back into the device. It passes itself as the user pointer,
  // which is how the static OnStatus finds it again.
  struct Reconnecting {
    Device* d = nullptr;
    int port = 0;
    std::atomic<int> statuses{0};
    HRESULT Connect() {
      std::string address = "127.0.0.1", user = "root", password = "pass", model = "A-MTK - AM9260M H.264 CIF";
      return d->Connect(this, address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264, model.data());
    }
    static void OnStatus(void* user, int code) {
      auto* h = static_cast<Reconnecting*>(user);
      // The test of the code comes first, so only 91s are counted. The count goes up before
      // Connect is called, so the 91s of the inner Connect find it above 0 and do not recurse
      // further.
      if (code == 91 && h->statuses++ == 0) h->Connect();
    }
  } host;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  // Device and port have to be in place before the first Connect, because OnStatus uses them while
  // that call is still running.
  host.d = &d;
  host.port = refused.Port();
  d.SetHostCallbacks(nullptr, &Reconnecting::OnStatus);
  // Run under a 30-second limit, since a lock taken twice on one thread would otherwise keep the
  // test waiting for ever.
  netdev_test::RunOrStop([&] { host.Connect(); }, 30000, "amtk: a Connect from inside the 91");
  EXPECT_EQ(host.statuses.load(), 4) << "two refused pages in each of the two Connects";
  d.Disconnect();
}

// Property 1 is brightness and 0 is contrast, as the fake's values 61 and 42 show. One query fills
// both, and a value older than two seconds is fetched again.
TEST(AmtkImage, CachedWithinTwoSecondsAndChangesByStatus) {
  host::HostFolder folder;
  Camera cam;
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "A-MTK - AM9260M H.264"), S_OK);
  LONG v = 0;
  ASSERT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(v, 61);
  // The next read comes at once: the cached value answers, no query goes out.
  ASSERT_EQ(d.GetVideoProcAmp(0, &v), S_OK);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(cam.cam.RequestsContaining("group=ImageSource.I0.Sensor").size(), 1u);
  // Just past the two-second life of the cached values, so the next read has to go to the camera.
  platform::SleepMs(2100);
  ASSERT_EQ(d.GetVideoProcAmp(1, &v), S_OK);
  EXPECT_EQ(cam.cam.RequestsContaining("group=ImageSource.I0.Sensor").size(), 2u);
  // An unknown property reads as 0 with success, while asking for a range or writing one fails
  // with 0x80070490, the HRESULT of "element not found".
  ASSERT_EQ(d.GetVideoProcAmp(7, &v), S_OK);
  EXPECT_EQ(v, 0);
  LONG min, max, step, def;
  EXPECT_EQ(d.GetVideoProcRange(1, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(max, 100);
  EXPECT_EQ(def, 50);
  EXPECT_EQ(d.GetVideoProcRange(2, &min, &max, &step, &def), static_cast<HRESULT>(0x80070490));

  EXPECT_EQ(d.SetVideoProcAmp(1, 33), S_OK);
  EXPECT_EQ(d.SetVideoProcAmp(0, 44), S_OK);
  // The count of one also shows that a write is sent once and not repeated.
  EXPECT_EQ(cam.cam.RequestsContaining("action=update&ImageSource.I0.Sensor.Brightness=33").size(), 1u);
  EXPECT_EQ(cam.cam.RequestsContaining("action=update&ImageSource.I0.Sensor.Contrast=44").size(), 1u);
  EXPECT_EQ(d.SetVideoProcAmp(2, 1), static_cast<HRESULT>(0x80070490));
  // The HTTP status decides a write's result: 401 becomes E_ACCESSDENIED and 500 a plain E_FAIL.
  cam.cam.RefuseAll(401);
  EXPECT_EQ(d.SetVideoProcAmp(1, 5), E_ACCESSDENIED);
  // Without this wait the cached value could answer the read and hide the refusal.
  platform::SleepMs(2100);
  EXPECT_EQ(d.GetVideoProcAmp(1, &v), E_FAIL);
  cam.cam.RefuseAll(500);
  EXPECT_EQ(d.SetVideoProcAmp(1, 5), E_FAIL);
  d.Disconnect();
}

// Each operation is called as a press and then as a release, and the pair must produce exactly one
// request, since these are step commands that need no stop.
TEST(AmtkPtz, EveryOperationOnePressNothingOnRelease) {
  host::HostFolder folder;
  Camera cam;
  host::CallbackRecorder rec;
  Device d;
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), "A-MTK - AM9260M H.264"), S_OK);
  // Taken before InitPTZCtrl, so that the comparison after it shows whether the stream was opened
  // again.
  const size_t opens = netdev_test::RecordedOpenTransports(api).size();
  // On a streaming object InitPTZCtrl identifies only: no second Open, the stream's context stays.
  std::string address = "127.0.0.1", user = "ptz", password = "pw";
  _tagPTZINFO info{};
  ASSERT_EQ(d.InitPTZCtrl(0, address.data(), cam.cam.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(netdev_test::RecordedOpenTransports(api).size(), opens);
  EXPECT_EQ(d.This(), rec.Context());
  const BYTE caps[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(info.caps[i], caps[i]) << i;
  EXPECT_EQ(info.panSpeedMax, 100);
  EXPECT_EQ(info.panSpeedDefault, 50);
  EXPECT_EQ(info.presetCount, 30);
  // The text pointer must be usable even when there is nothing to say: an empty string, not null.
  ASSERT_NE(info.pText, nullptr);
  EXPECT_STREQ(info.pText, "");

  // Operations without a press flag are wrapped so that they run on the press alone; for those
  // rows the release does nothing by construction.
  struct Case {
    const char* name;
    std::function<void(bool)> call;
    const char* target;
  } cases[] = {
      {"PanLeft", [&](bool s) { d.PanLeft(s); }, "/com/ptz.cgi?move=left"},
      {"PanRight", [&](bool s) { d.PanRight(s); }, "/com/ptz.cgi?move=right"},
      {"TiltUp", [&](bool s) { d.TiltUp(s); }, "/com/ptz.cgi?move=up"},
      {"TiltDown", [&](bool s) { d.TiltDown(s); }, "/com/ptz.cgi?move=down"},
      {"ZoomIn", [&](bool s) { d.ZoomIn(s); }, "/com/ptz.cgi?rZoomIn=5"},
      {"ZoomOut", [&](bool s) { d.ZoomOut(s); }, "/com/ptz.cgi?rZoomOut=-5"},
      {"IrisOpen", [&](bool s) { d.IrisOpen(s); }, "/com/ptz.cgi?riris=5"},
      {"IrisClose", [&](bool s) { d.IrisClose(s); }, "/com/ptz.cgi?riris=-5"},
      {"FocusNear", [&](bool s) { d.FocusNear(s); }, "/com/ptz.cgi?rfocus=-5"},
      {"FocusFar", [&](bool s) { d.FocusFar(s); }, "/com/ptz.cgi?rfocus=5"},
      {"SetPreset", [&](bool s) { if (s) d.SetPreset(5); }, "/com/ptzconfig.cgi?setserverpresetno=5"},
      {"GotoPreset", [&](bool s) { if (s) d.GotoPreset(5); }, "/com/ptz.cgi?gotoserverpresetno=5"},
      {"IrisAutoOn", [&](bool s) { if (s) d.IrisAutoOn(); }, "/com/ptz.cgi?autoiris=on"},
      {"IrisAutoOff", [&](bool s) { if (s) d.IrisAutoOff(); }, "/com/ptz.cgi?autoiris=off"},
      {"FocusAutoOn", [&](bool s) { if (s) d.FocusAutoOn(); }, "/com/ptz.cgi?autofocus=on"},
      {"FocusAutoOff", [&](bool s) { if (s) d.FocusAutoOff(); }, "/com/ptz.cgi?autofocus=off"},
      {"Reset", [&](bool s) { if (s) d.Reset(); }, "/com/ptz.cgi?move=home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of earlier rows, so the count of one belongs to this operation.
    cam.cam.Clear();
    c.call(true);
    c.call(false);
    // The filter covers both pages under /com/, because storing a preset goes to ptzconfig.cgi
    // while the other commands go to ptz.cgi.
    const auto sent = cam.cam.RequestsContaining("/com/");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, c.target);
    // The login InitPTZCtrl was given.
    EXPECT_EQ(sent[0].authorization, "Basic cHR6OnB3");
  }
  d.SetPanSpeed(7);
  // The speed set on the device survives a second InitPTZCtrl, which now reports 7 as the default
  // instead of 50.
  ASSERT_EQ(d.InitPTZCtrl(0, address.data(), cam.cam.Port(), user.data(), password.data(), &info), S_OK);
  EXPECT_EQ(info.panSpeedDefault, 7);
  d.Disconnect();
}

// A camera on the scripted server: its pages answered in one go per connection, its audio page a
// 49-byte head and then blocks of the given bytes.
std::string HttpReply(const std::string& body) {
  // Each page takes one connection; the length and the close both tell the client where the body
  // ends.
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
// Builds the script run for each connection. Whatever is not the audio request gets a settings
// page, so one port serves identification, settings and audio. The counter is held by pointer and
// must outlive the server, which is why the tests declare it first.
netdev_test::ScriptedTcpServer::Script AudioCamera(std::string head, int blocks, std::atomic<int>* audioRequests) {
  return [head, blocks, audioRequests](netdev_test::TcpConnection& c) {
    std::string request;
    if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
    // Compared with 0, not npos: the exact request line has to open the request.
    if (request.find("GET /audio/receive.cgi?httptype=singlepart HTTP/1.1\r\n") != 0) {
      const bool sizes = request.find("imagesize.cgi") != std::string::npos;
      c.Send(HttpReply(sizes ? "image width = 640\r\nimage height = 480\r\n"
                             : "Network.UPnP.FriendlyName=AM9260M - x\r\nNetwork.RTSP.Port=8554\r\n"));
      return;
    }
    // Counted before the headers are checked, so a request that is then turned away still shows in
    // the total.
    ++*audioRequests;
    if (head.empty()) return;  // closes at once
    // The request as the cameras' own viewer sends it.
    if (request.find("\r\nAccept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, ") == std::string::npos) return;
    // A missing header closes the connection without a byte, which the tests see as audio that
    // never starts.
    if (request.find("\r\nUser-Agent: KorvelVision (") == std::string::npos) return;
    if (request.find("\r\nConnection: Keep-Alive\r\n") == std::string::npos) return;
    if (request.find("\r\nAuthorization: Basic YWRtaW46cHc=\r\n") == std::string::npos) return;
    if (request.find("\r\nCookie: hfwj_akqht=-6; wgeqq_dydypom=1; zilqw_dagamrojt=2\r\n") == std::string::npos) return;
    std::string bytes = head;
    // Every block has its own letter, from 'a' for the first to 'e' for the fifth, so a lost or
    // shifted block shows in its first byte.
    for (int i = 0; i < blocks; ++i) bytes += std::string(800, static_cast<char>('a' + i));
    // Head and blocks leave in one send, 49 + 5 * 800 = 4049 bytes for five blocks. The reader has
    // to take exactly 49 bytes as the head, or every block after it is out of step.
    c.Send(bytes);
    // Keeps the connection open after the last block, so the driver does not see a close that
    // would make it connect again.
    c.WaitForDrop();
  };
}

std::string AudioHead(const char* status) {
  std::string head = std::string("HTTP/1.0 ") + status + "\r\nContent-Type: audio/g726\r\n";
  // Brings any head to exactly 49 bytes. The "200 OK" one is 43 long and gains six spaces; the
  // "401 Unauthorized" one is 53 and loses its last four characters.
  head.resize(49, ' ');
  return head;
}

// Runs audio the way a host does: SetAudio before Connect, then StartRecieve, with the blocks
// arriving through the data callback.
TEST(AmtkAudio, BlocksOnOneConnectionThroughTheBaseThread) {
  host::HostFolder folder;
  std::atomic<int> audioRequests{0};
  netdev_test::ScriptedTcpServer camera(AudioCamera(AudioHead("200 OK"), 5, &audioRequests));
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  d.SetAudio(1);
  ASSERT_EQ(ConnectTo(d, rec, camera.Port(), "A-MTK - AM9260M H.264"), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  rec.KeepPayloads(true);
  // Video frames may be mixed in, so only audio ones are counted; the wait ends at the fifth or
  // after 20 seconds.
  ASSERT_TRUE(rec.WaitFor([&] {
    int audio = 0;
    for (const auto& f : rec.Frames()) audio += f.kind == FRAME_AUDIO;
    return audio >= 5;
  }, 20000));
  int block = 0;
  for (const auto& f : rec.Frames()) {
    if (f.kind != FRAME_AUDIO) continue;
    EXPECT_EQ(f.codec, 0xD00);
    EXPECT_EQ(f.length, 800);
    ASSERT_FALSE(f.head.empty());
    if (block < 5) {
      EXPECT_EQ(f.head[0], 'a' + block);
    }
    ++block;
  }
  // All five came from the first request.
  EXPECT_EQ(audioRequests.load(), 1);
  d.Disconnect();
}

// Calls the two audio steps directly on a socket of its own, with no receiving thread, so each
// step's result can be seen alone. 85 is the failure code of both, and -1 in the last column means
// that the second step is not run.
TEST(AmtkAudio, HeadWithoutTwoHundredAndShortBlocks) {
  struct Case {
    const char* name;
    std::string head;
    int blocks;
    int before, streaming;
  } cases[] = {
      {"head without 200", AudioHead("401 Unauthorized"), 1, 85, -1},
      {"nothing after the request", "", 0, 85, -1},
      {"a head and no block", AudioHead("200 OK"), 0, 0, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostFolder folder;
    std::atomic<int> audioRequests{0};
    netdev_test::ScriptedTcpServer camera(AudioCamera(c.head, c.blocks, &audioRequests));
    host::CallbackRecorder rec;
    Device d;
    ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
    ASSERT_EQ(ConnectTo(d, rec, camera.Port(), "A-MTK - AM9260M H.264"), S_OK);
    SOCKET s = SockCreate(1, 0);
    ASSERT_EQ(SockConnect(s, "127.0.0.1", camera.Port()), 1);
    // Sends the request and reads the 49-byte head: 0 means that blocks may follow on this socket.
    EXPECT_EQ(d.BeforeAudioStreaming(s), c.before);
    if (c.streaming >= 0) {
      // Closing from the camera's side makes the block read end without data instead of waiting
      // for some.
      camera.DropAll();
      EXPECT_EQ(d.StreamingAudioData(s), c.streaming);
    }
    // The test created this socket, so it closes it itself.
    SockClose(&s);
    d.Disconnect();
  }
}

// The factory login is the shipped INI's, not the code's.
TEST(AmtkLogin, FromTheShippedIni) {
  host::HostFolder folder;
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "amtk_cam.ini");
  EXPECT_EQ(login.user, "admin");
  EXPECT_EQ(login.password, "");
  // An empty login stays empty, which shows that the constructor has no built-in user to fall back
  // on.
  amtk::CAmtkDevice none(netdev::DefaultLogin{});
  EXPECT_STREQ(none.m_szDefaultUser, "");
}

}  // namespace
