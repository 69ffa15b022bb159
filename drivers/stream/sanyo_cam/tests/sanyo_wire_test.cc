// sanyo_cam against the fake SANYO camera on 127.0.0.1 and the recording client of the
// IRTSPClient generation: the cookie on every request (and a cookie that would add header lines
// refused), identification with its one repeat under the fallback login, the one-picture reader
// with its failure codes, the HD path's URL and its reopen after four failures, PTZ with the stop
// thread, the I/O poll and the alarm settings.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "common/sock_helper.h"
#include "fake_sanyo_camera.h"
#include "host/stand_in_host.h"
#include "platform/thread.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/scripted_tcp_server.h"
#include "recording_client.h"
#include "sanyo_device.h"

namespace {

using Device = netdev::CDriverModule<sanyo::CSanyoDevice>;
using fakes::SanyoReply;

// Polls done every 10 ms and tests it before the deadline, so a condition that already holds gives
// true even with a timeout of 0. The steady clock keeps a change of the system time from
// stretching or cutting the wait. A slow done can overrun the timeout, because the time is looked
// at only between calls.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::SleepMs(10);
  }
  return true;
}

// Binary mode keeps the picture's bytes and length exact. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
std::string Jpeg320() {
  return ReadFile(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/sanyo/testsrc_320x240.jpg");
}

// The driver's INI beside the test: the factory login and the fallback login.
struct Ini {
  host::HostFolder folder;
  // Built from folder, so folder has to stay declared before it: members are initialised in the
  // order of their declaration. The constructor's body then writes to the finished path.
  std::string path = folder.Path() + "sanyo_cam.ini";
  Ini() {
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before a Device is built on its path.
    std::ofstream(path)
        << "[Login]\nUser=guest\nPassword=tramb\n[FallbackLogin]\nUser=rxija\nPassword=708162\n";
  }
};

// Gives the header line without its line break, for searching in recorded requests. The encoded
// login has to fit the 256 bytes of out together with its terminator.
std::string Basic(const char* user, const char* password) {
  char out[256];
  CSockHelper::Base64EncodeCredentials(user, password, out);
  return std::string("Authorization: Basic ") + out;
}

// The driver takes writable char pointers, so the literals are copied into strings that live
// through the call. The caller provides the buffer for model; the tests here pass 64 bytes,
// emptied beforehand.
HRESULT Check(Device& d, int port, char* model, const char* user = "admin", const char* password = "pw") {
  std::string address = "127.0.0.1", u = user, p = password;
  return d.CheckIPCamModel(address.data(), port, u.data(), p.data(), model);
}

// Connects with the fixed login the request checks look for. The camera's port goes in as the HTTP
// port, after a 0 in the port argument before it.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model, CODEC_TYPE codec) {
  std::string address = "127.0.0.1", user = "admin", password = "pw", m = model;
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, codec, m.data());
}

// Connects and streams an older model, then goes through every recorded request. Disconnect comes
// before the requests are read, so the list covers the whole session.
TEST(SanyoCookie, EveryRequestCarriesTheLanguagePagesCookie) {
  Ini ini;
  fakes::SanyoCamera cam;
  cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("nothing known"));
  cam.Set("/liveimg.cgi", fakes::SanyoPictureAnswer(Jpeg320()));
  Device d(ini.path);
  host::CallbackRecorder rec;
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "SANYO - VA-50LAN", CODEC_MJPEG), S_OK);
  EXPECT_EQ(d.Cookie(), fakes::kSanyoCookie);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(2, 15000));
  d.Disconnect();
  const auto requests = cam.Requests();
  // Four is the least a working session makes: the language page, the identification and one
  // request for each of the two pictures awaited.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].rfind("GET /cgi-bin/lang.cgi HTTP/1.1\r\n", 0), 0u) << requests[0];
  for (const std::string& r : requests) {
    SCOPED_TRACE(r);
    // The language page is where the cookie comes from, so its own request is not held to the
    // rule.
    if (r.find("lang.cgi") != std::string::npos) continue;
    // The line breaks on both sides make this a match of the whole header line, so a cookie with
    // extra text before its end would not pass.
    EXPECT_NE(r.find(std::string("\r\nCookie: ") + fakes::kSanyoCookie + "\r\n"), std::string::npos);
    EXPECT_NE(r.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos);
    EXPECT_NE(r.find(Basic("admin", "pw")), std::string::npos);
  }
  EXPECT_GE(cam.RequestsContaining("GET /liveimg.cgi HTTP/1.1").size(), 2u);
}

// The Set-Cookie text has line breaks inside it; copied whole into a request it would add an
// X-Injected header. The device has to drop such a cookie entirely, not cut it at the first break,
// and still identify the camera.
TEST(SanyoCookie, ACookieWithLineBreaksIsRefused) {
  Ini ini;
  fakes::SanyoCamera cam;
  cam.Set("/cgi-bin/lang.cgi",
          SanyoReply("", "Set-Cookie: NOBSESS=0123\r\nX-Injected: 1\r\n0123456789abcdef0123456789\r\n"));
  cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("nothing known"));
  Device d(ini.path);
  char model[64] = "";
  ASSERT_EQ(Check(d, cam.Port(), model), S_OK);
  EXPECT_EQ(d.Cookie(), "");
  const auto sets = cam.RequestsContaining("cam_set.cgi");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].find("X-Injected"), std::string::npos) << sets[0];
  // The Cookie header is still sent, with an empty value, when no cookie is held.
  EXPECT_NE(sets[0].find("\r\nCookie: \r\n"), std::string::npos) << sets[0];
}

// A camera gone from its port (it takes each connection and closes it): the Connect asks the
// cookie once, and its identification asks no second one at once, so each round of the stream's
// reconnect against such a camera makes four connections where it made five (the stream's set-up
// still refreshes the cookie).
TEST(SanyoCookie, AConnectAsksARefusedCookieOnceBeforeTheIdentification) {
  Ini ini;
  netdev_test::ScriptedTcpServer gone([](netdev_test::TcpConnection&) {});
  Device d(ini.path);
  host::CallbackRecorder rec;
  // The result is not checked, since only the number of connections matters here.
  ConnectTo(d, rec, gone.Port(), "SANYO - VA-50LAN", CODEC_MJPEG);
  std::printf("[ measured ] Connect to a camera closing every connection: %d connections\n", gone.ConnectionCount());
  EXPECT_EQ(gone.ConnectionCount(), 3);  // the cookie, the identification, the set-up's cookie
  d.Disconnect();
}

// A page without a model marker is taken for the VA-50LAN, while a page that has a marker but
// names no known model fails and leaves the text empty. The HD5600 comes back with a stream suffix
// and class 1, the HD2100 with a codec suffix and class 2.
TEST(SanyoIdentify, ModelTableOverTheWire) {
  struct Case {
    const char* page;
    HRESULT result;
    const char* model;
    int modelClass;
  } cases[] = {
      {"<html>no marker</html>", S_OK, "SANYO - VA-50LAN", 0},
      {"model_name:(VCC-HD5600)", S_OK, "SANYO - VCC-HD5600(Stream1)", 1},
      {"model_name:(VCC-HD2100)", S_OK, "SANYO - VCC-HD2100(H.264)", 2},
      {"MODEL_AUDIO selected>nothing", E_FAIL, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // Camera and device are built anew for each row, so no model class or cookie from one row can
    // satisfy the next.
    Ini ini;
    fakes::SanyoCamera cam;
    cam.Set("/cgi-bin/cam_set.cgi", SanyoReply(c.page));
    Device d(ini.path);
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.Port(), model), c.result);
    EXPECT_STREQ(model, c.model);
    EXPECT_EQ(d.ModelClass(), c.modelClass);
  }
}

// Both rows expect exactly two identification requests, the caller's login first and the INI's
// fallback login second. The refused row shows that a second 401 ends the attempt instead of
// starting another round.
TEST(SanyoIdentify, OneRepeatWithTheFallbackLoginAfter401) {
  struct Case {
    const char* name;
    bool fallbackAccepted;
    HRESULT result;
  } cases[] = {{"fallback accepted", true, S_OK}, {"fallback refused too", false, E_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini ini;
    fakes::SanyoCamera cam;
    const std::string fallback = Basic("rxija", "708162");
    const bool accepted = c.fallbackAccepted;
    // The page looks only at the Authorization line: the fallback login gets the model when the
    // row allows it, anything else gets 401. The values are captured by copy, so the handler does
    // not depend on the loop's locals.
    cam.On("/cgi-bin/cam_set.cgi", [fallback, accepted](const std::string& r) {
      if (accepted && r.find(fallback) != std::string::npos) return SanyoReply("model_name:(VCC-HD2100)");
      return SanyoReply("", "WWW-Authenticate: Basic realm=\"cam\"\r\n", 401);
    });
    Device d(ini.path);
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.Port(), model), c.result);
    const auto sets = cam.RequestsContaining("cam_set.cgi");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_NE(sets[0].find(Basic("admin", "pw")), std::string::npos);
    EXPECT_NE(sets[1].find(fallback), std::string::npos);
    EXPECT_STREQ(model, c.result == S_OK ? "SANYO - VCC-HD2100(H.264)" : "");
  }
}

// The picture reader's answers: a picture delivered with its JPEG size, or the code reported.
TEST(SanyoPictures, ReaderTable) {
  const std::string jpeg = Jpeg320();
  // Stops right after the length's name, so each row appends its own number, the blank line and
  // the body.
  const std::string part = "--MJPEG\r\nContent-Type: image/jpeg\r\nContent-Length: ";
  // The rows vary one property at a time. In the second a 20-byte part has to be skipped to reach
  // the picture. "Shorter than the window" announces 300 bytes and sends 102. The next puts 700
  // bytes of filler before the JPEG's first 0xFF. The 401 and 503 rows send the same 800 bytes as
  // "no length", which reports 85, so their 91 and 82 come from the HTTP status alone.
  struct Case {
    const char* name;
    std::string answer;
    int code;  // 0: pictures arrive
  } cases[] = {
      {"one picture", fakes::SanyoPictureAnswer(jpeg), 0},
      {"a small part first",
       SanyoReply(part + "20\r\n\r\n" + std::string(20, 's') + part + std::to_string(jpeg.size()) +
                  "\r\n\r\n" + jpeg),
       0},
      {"shorter than the window", SanyoReply(part + "300\r\n\r\n\xff\xd8" + std::string(100, 'x')), 85},
      {"first 0xFF beyond the window",
       SanyoReply(part + std::to_string(jpeg.size() + 700) + "\r\n\r\n" + std::string(700, 'p') + jpeg), 85},
      {"length above the frame cap", SanyoReply(part + "999999999\r\n\r\n" + jpeg), 85},
      {"no length", SanyoReply(std::string(800, 'q')), 85},
      {"a picture that is no JPEG", SanyoReply(part + "900\r\n\r\n\xff" + std::string(899, 'j')), 85},
      {"401", SanyoReply(std::string(800, 'q'), "", 401), 91},
      {"503", SanyoReply(std::string(800, 'q'), "", 503), 82},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini ini;
    fakes::SanyoCamera cam;
    cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("no marker"));
    cam.Set("/liveimg.cgi", c.answer);
    Device d(ini.path);
    host::CallbackRecorder rec;
    // Connect succeeds in the failure rows too: a bad picture shows only once streaming runs, as a
    // status and not as a return value.
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "SANYO - VA-50LAN", CODEC_MJPEG), S_OK);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    if (c.code == 0) {
      ASSERT_TRUE(rec.WaitForFrames(2, 15000));
      const auto f = rec.Frames()[0];
      EXPECT_EQ(f.codec, CODEC_MJPEG);
      EXPECT_EQ(f.kind, 0u);
      // The length is that of the JPEG alone, so neither the part headers nor the small first part
      // may reach the host.
      EXPECT_EQ(f.length, static_cast<int32_t>(jpeg.size()));
      EXPECT_EQ(f.width, 320);
      EXPECT_EQ(f.height, 240);
      EXPECT_EQ(f.rate, 30);
      // One picture per connection.
      EXPECT_GE(cam.RequestsContaining("liveimg.cgi").size(), 2u);
      EXPECT_TRUE(rec.Statuses().empty());
    } else {
      // Every failure pauses the reader before it asks again (a picture that was no JPEG was asked
      // for again at once, several hundred times in 4 s).
      ASSERT_TRUE(WaitUntil([&] { return !cam.RequestsContaining("liveimg.cgi").empty(); }));
      // The count starts at the first request, so time spent on starting up does not hide a reader
      // that asks again without pausing.
      platform::SleepMs(2000);
      const size_t asked = cam.RequestsContaining("liveimg.cgi").size();
      std::printf("%s: %zu requests in the first 2 s\n", c.name, asked);
      EXPECT_LE(asked, 5u);
      ASSERT_TRUE(rec.WaitForStatus(c.code, 15000));
      EXPECT_EQ(rec.FrameCount(), 0u);
    }
    d.Disconnect();
  }
}

// Both settings pages are served with different sizes, so the width tells which one the model
// reads. VA-82LAN takes 640x480 from the record page and VA-50LAN takes 352x240 from the codec
// page, where the H.264 size 704x480 must be passed over. The text naming both VA-82LAN and
// VA-80LAN gets 320x240, which neither page offers.
TEST(SanyoOlderModels, SettingsPages) {
  struct Case {
    const char* model;
    CODEC_TYPE codec;
    int width, height;
    CODEC_TYPE audio;
  } cases[] = {
      {"SANYO - VA-82LAN", CODEC_MJPEG, 640, 480, static_cast<CODEC_TYPE>(0xE00)},
      {"SANYO - VA-82LAN VA-80LAN", CODEC_MJPEG, 320, 240, CODEC_AUDIO_G711U},
      {"SANYO - VA-50LAN", CODEC_MJPEG, 352, 240, CODEC_AUDIO_G711U},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Ini ini;
    fakes::SanyoCamera cam;
    cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("no marker"));
    cam.Set("/cgi-bin/record_set.cgi", SanyoReply("RECORD <option selected>640x480</option>"));
    cam.Set("/cgi-bin/codec_stream.cgi", SanyoReply("jpeg_resol <option selected>352x240</option> h264_resol "
                                                    "<option selected>704x480</option> h264_protocol <option "
                                                    "selected>TCP </OPTION>"));
    cam.Set("/liveimg.cgi", fakes::SanyoPictureAnswer(Jpeg320()));
    Device d(ini.path);
    host::CallbackRecorder rec;
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), c.model, c.codec), S_OK);
    // Checked before StartRecieve, so the values come from Connect and not from the 320x240
    // picture delivered later.
    EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(d.GetAudioParams()->codec, c.audio);
    ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    EXPECT_TRUE(rec.WaitForFrames(1, 15000));
    d.Disconnect();
  }
}

// A model text longer than the base's model field reads the settings page its short text reads, at
// the host's Connect and at the video thread's reconnect.
TEST(SanyoOlderModels, ALongModelTextChoosesWhatItsShortTextChooses) {
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("sanyo_cam");
  // Both texts are held to the same expected values, the record page's 640 and not the codec
  // page's 352, so a long text that lost its model would show in the width.
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    Ini ini;
    fakes::SanyoCamera cam;
    cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("no marker"));
    cam.Set("/cgi-bin/record_set.cgi", SanyoReply("RECORD <option selected>640x480</option>"));
    cam.Set("/cgi-bin/codec_stream.cgi", SanyoReply("jpeg_resol <option selected>352x240</option>"));
    Device d(ini.path);
    host::CallbackRecorder rec;
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), text, CODEC_MJPEG), S_OK);
    EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 640);
    EXPECT_EQ(d.GetAudioParams()->codec, static_cast<CODEC_TYPE>(0xE00));
    d.m_bConnected = 0;  // as after a failed round of the video thread
    // Makes the reconnect on the test's own thread. StartRecieve was never called, so no video
    // thread competes for the device or its parameters.
    d.CheckDeviceAlive();
    EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 640);
    EXPECT_EQ(d.GetAudioParams()->codec, static_cast<CODEC_TYPE>(0xE00));
    d.Disconnect();
  }
}

// No camera is created and the device is never connected; the codec is written straight into the
// video parameters, so the answer depends on it. H.264 is refused with 86 and MPEG-4 passes with
// 0.
TEST(SanyoOlderModels, H264OverHttpOrUdpIsRefused) {
  Ini ini;
  Device d(ini.path);
  StoreVideoCodec(*d.GetVideoParams(), CODEC_H264);
  SOCKET none = -1;
  EXPECT_EQ(d.BeforeVideoStreaming(none), 86);
  StoreVideoCodec(*d.GetVideoParams(), CODEC_MPEG4);
  EXPECT_EQ(d.BeforeVideoStreaming(none), 0);  // nothing is asked for
}

// The HD models' settings on the network and codec pages and the RTSP path they give.
struct HdCamera {
  fakes::SanyoCamera cam;
  // The four stream paths all differ, so a URL shows both the stream and the codec that were
  // chosen: h264/two can only be stream 2 in H.264. The codec page gives stream 2 the size
  // 1280x720.
  HdCamera() {
    cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("model_name:(VCC-HD5600)"));
    cam.Set("/cgi-bin/net.cgi",
            SanyoReply("<input name=\"rtsp_port\" value=\"8554\">"
                       "<TD>STREAM 1</TD><input name=\"j_stream1\" value=\"jpeg/one\"><input "
                       "name=\"h_stream1\" value=\"h264/one\">"
                       "<TD>STREAM 2</TD><input name=\"j_stream2\" value=\"jpeg/two\"><input "
                       "name=\"h_stream2\" value=\"h264/two\">"));
    cam.Set("/cgi-bin/codec_stream.cgi",
            SanyoReply("document.getElementById(\"STY2\").style.display=\"block\";\r\n"
                       "<TD align=\"\" style=\"width:120px\" bgcolor=\"#6FAAD5\">&nbsp;STREAM 2</TD>\r\n"
                       "a\r\nb\r\nc\r\nH.264\r\n"
                       "\t\t\t<TD align=\"\" style=\"width:110px\">&nbsp;1280x720</TD>\r\n"));
  }
};

// Walks the recorder's log from event 0 until event_at reports no more, and keeps the texts
// containing what, in their recorded order. Element 0 is thus the earliest match.
std::vector<std::string> Events(const RtspRecorderApi* api, const std::string& what) {
  std::vector<std::string> out;
  char text[4096];
  for (int k = 0; api->event_at(k, text, sizeof text); ++k)
    if (std::string(text).find(what) != std::string::npos) out.emplace_back(text);
  return out;
}

// The model text's "Stream2" becomes the zero-based index 1 and selects the path h264/two. After
// that, codes are injected through the recording client to show which ones the driver handles
// itself and which reach the host.
TEST(SanyoRtsp, NetworkPagePathAndReopenAtTheFourthFailure) {
  Ini ini;
  HdCamera hd;
  Device d(ini.path);
  host::CallbackRecorder rec;
  // Loaded before Connect, because the Open event checked below is recorded during it.
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, 1);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(ConnectTo(d, rec, hd.cam.Port(), "SANYO - VCC-HD5600(Stream2)", CODEC_H264), S_OK);
  EXPECT_EQ(d.ModelClass(), 1);
  EXPECT_EQ(d.StreamIndex(), 1);
  EXPECT_EQ(d.StreamCount(), 2);
  EXPECT_EQ(d.GetVideoParams()->codec, CODEC_H264);
  EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biWidth, 1280);
  EXPECT_EQ(d.GetVideoParams()->vih.bmiHeader.biHeight, 720);
  const auto opens = Events(api, "Open");
  ASSERT_EQ(opens.size(), 1u);
  // The space after the path is part of the match, so a longer path that merely begins with
  // h264/two would fail.
  EXPECT_NE(opens[0].find("url=rtsp://127.0.0.1:8554/h264/two "), std::string::npos) << opens[0];
  EXPECT_NE(opens[0].find("transport=1"), std::string::npos) << opens[0];
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // 82 and 96 are mixed to show that they share one count: these three leave the URL alone, and
  // the 96 injected later is the fourth.
  const int codes[] = {82, 96, 82};
  for (int code : codes) api->inject_code(code);
  ASSERT_TRUE(rec.WaitFor([&] { return api->codes_delivered() >= 3; }, 10000));
  // Leaves time for a reopen made too early to appear, since the delivered count alone does not
  // show that the driver has finished reacting.
  platform::SleepMs(100);
  EXPECT_TRUE(Events(api, "SetURL").empty());
  api->inject_code(96);
  ASSERT_TRUE(rec.WaitFor([&] { return !Events(api, "SetURL").empty(); }, 10000));
  // No "JPEG" or "H.264" in the model: the codec switches, and the URL names the JPEG path.
  EXPECT_NE(Events(api, "SetURL")[0].find("SetURL rtsp://127.0.0.1:8554/jpeg/two"), std::string::npos);
  EXPECT_EQ(d.GetVideoParams()->codec, CODEC_MJPEG);
  // A code that is passed on to the host. Once it has arrived, any earlier 82 or 96 that had been
  // forwarded would be in the list as well, which gives the loop below its meaning.
  api->inject_code(92);
  ASSERT_TRUE(rec.WaitForStatus(92, 10000));
  for (const auto& s : rec.Statuses()) EXPECT_TRUE(s.code != 82 && s.code != 96) << s.code;
  d.Disconnect();
}

// The camera answers every page the HD path needs, as in the test above; only the client is
// missing, and that alone makes Connect fail.
TEST(SanyoRtsp, NoClientRefusesTheHdStream) {
  Ini ini;
  HdCamera hd;
  Device d(ini.path);
  host::CallbackRecorder rec;
  EXPECT_EQ(ConnectTo(d, rec, hd.cam.Port(), "SANYO - VCC-HD5600(Stream1)", CODEC_H264), E_FAIL);
}

struct PtzCamera {
  fakes::SanyoCamera cam;
  PtzCamera() {
    cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("model_name:(VCC-HD2100)"));
    cam.Set("/cgi-bin/opecmd.cgi", SanyoReply("OK"));
    cam.Set("/cgi-bin/alarm_set.cgi", SanyoReply("OK"));
  }
};

// info may be null when the caller does not need the model text, preset count and capability
// flags.
HRESULT InitPtz(Device& d, int port, _tagPTZINFO* info) {
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  return d.InitPTZCtrl(0, address.data(), port, user.data(), password.data(), info);
}

// The test only starts each move; the stop has to follow by itself. Pan ends with cmd=12 and zoom
// with cmd=11, so a stop of the wrong kind would leave the wait below to time out.
TEST(SanyoPtz, MovesAndTheirStops) {
  struct Case {
    const char* name;
    void (*move)(Device&);
    const char* request;
    const char* stop;
  } cases[] = {
      {"pan left", [](Device& d) { d.PanLeft(true); }, "ope=51&cmd=4&p_speed=5&t_speed=5&", "ope=51&cmd=12&"},
      {"zoom in", [](Device& d) { d.ZoomIn(true); }, "ope=51&cmd=9&z_speed=4&", "ope=51&cmd=11&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ini ini;
    PtzCamera ptz;
    Device d(ini.path);
    _tagPTZINFO info{};
    ASSERT_EQ(InitPtz(d, ptz.cam.Port(), &info), S_OK);
    EXPECT_STREQ(info.pText, "SANYO - VCC-HD2100(H.264)");
    EXPECT_EQ(info.presetCount, 255);
    EXPECT_EQ(info.caps[7], 0);
    EXPECT_EQ(info.caps[13], 1);
    c.move(d);
    // Waiting for the stop is enough to have both requests recorded, as the move goes out before
    // it.
    ASSERT_TRUE(WaitUntil([&] { return !ptz.cam.RequestsContaining(c.stop).empty(); }));
    const auto moves = ptz.cam.ArrivalsContaining(c.request);
    const auto stops = ptz.cam.ArrivalsContaining(c.stop);
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_EQ(stops.size(), 1u);
    // Only the shortest gap is checked: a stop sent sooner would cut the movement short, while a
    // late one on a busy machine is accepted.
    EXPECT_GE(stops[0] - moves[0], std::chrono::milliseconds(350));
    const std::string sent = ptz.cam.RequestsContaining(c.request)[0];
    EXPECT_NE(sent.find(std::string("Cookie: ") + fakes::kSanyoCookie), std::string::npos);
    d.DeinitPTZCtrl();
  }
}

TEST(SanyoPtz, PresetsSpeedsAndTheOtherMessages) {
  Ini ini;
  PtzCamera ptz;
  Device d(ini.path);
  ASSERT_EQ(InitPtz(d, ptz.cam.Port(), nullptr), S_OK);
  // A speed out of range becomes 3 and does not keep the previous value: 9 gives 3, although a
  // move with no speed set sends 5. The 6 set next is accepted, and the -1 for tilt gives 3 again
  // without touching pan.
  d.SetPanSpeed(9);
  EXPECT_EQ(d.PanSpeed(), 3);
  d.SetPanSpeed(6);
  d.SetTiltSpeed(-1);
  EXPECT_EQ(d.TiltSpeed(), 3);
  EXPECT_EQ(d.PanSpeed(), 6);
  // Presets count from 0 here and from 1 on the wire: preset 0 is sent as registration=1 and
  // preset 4 as execution=5.
  d.SetPreset(0);
  d.GotoPreset(4);
  d.IrisClose(true);
  d.FocusAutoOn();
  d.FocusAutoOff();
  d.AutopanStart();
  d.Reset();
  const char* expected[] = {"ope=8&registration=1&", "ope=11&execution=5&", "ope=50&action=1&",
                            "ope=49&action=3&",      "ope=7&action=2&",     "ope=36&"};
  // Seven calls were made but six messages are expected. The wait ends at six, so a surplus one is
  // caught by the total at the end of the test.
  ASSERT_TRUE(WaitUntil([&] { return ptz.cam.RequestsContaining("opecmd.cgi").size() >= 6; }));
  for (const char* e : expected) EXPECT_EQ(ptz.cam.RequestsContaining(e).size(), 1u) << e;
  d.TiltUp(true);
  ASSERT_TRUE(WaitUntil([&] { return !ptz.cam.RequestsContaining("cmd=12&").empty(); }));
  // Carries the speeds set above, 6 for pan and 3 for tilt. The leading ope=51& keeps cmd=2 from
  // matching inside the stop's cmd=12.
  EXPECT_EQ(ptz.cam.RequestsContaining("ope=51&cmd=2&p_speed=6&t_speed=3&").size(), 1u);
  d.DeinitPTZCtrl();
  // Eight is the six messages, the tilt and its stop. It is counted after DeinitPTZCtrl, so a
  // request sent during the shutdown would show as well.
  EXPECT_EQ(ptz.cam.RequestsContaining("opecmd.cgi").size(), 8u);
}

// InitPTZCtrl identifies the camera first, so a 403 on the identification page is enough to make
// it fail.
TEST(SanyoPtz, UnidentifiedCameraRefusesPtz) {
  Ini ini;
  fakes::SanyoCamera cam;
  cam.Set("/cgi-bin/cam_set.cgi", SanyoReply("", "", 403));
  Device d(ini.path);
  EXPECT_EQ(InitPtz(d, cam.Port(), nullptr), E_FAIL);
}

TEST(SanyoIo, PollAnswerAndAlarmSettings) {
  Ini ini;
  PtzCamera io;
  // Byte 32 of the answer (from its first byte) holds the outputs, byte 33 the inputs.
  std::string answer = SanyoReply("");
  // Pads the header up to offset 32. The empty reply must not be longer than that, or the unsigned
  // subtraction wraps and the string constructor throws.
  answer += std::string(32 - answer.size(), 'x');
  // Bit i of each byte is the state of port i. Outputs 0x02 read 0, 1 and inputs 0x05 read 1, 0,
  // 1, 0, as checked below.
  answer += std::string("\x02\x05", 2);
  io.cam.Set("/liveimg.cgi", answer);
  Device d(ini.path);
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  ASSERT_EQ(d.InitDioCtrl(address.data(), io.cam.Port(), user.data(), password.data(), nullptr), S_OK);
  int inputs = 0, outputs = 0, state = -1;
  ASSERT_EQ(d.GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(outputs, 2);
  ASSERT_EQ(d.GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 0);
  ASSERT_EQ(d.GetDoStatus(1, &state), S_OK);
  EXPECT_EQ(state, 1);
  const int inputStates[] = {1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(d.GetDiStatus(i, &state), S_OK);
    EXPECT_EQ(state, inputStates[i]) << i;
  }
  // The index is refused before anything is sent: the six polls counted next are the two output
  // and four input reads that succeeded.
  EXPECT_EQ(d.GetDoStatus(2, &state), E_INVALIDARG);
  const auto polls = io.cam.RequestsContaining("GET /liveimg.cgi?pol=1 HTTP/1.1");
  ASSERT_EQ(polls.size(), 6u);
  EXPECT_NE(polls[0].find(std::string("Cookie: ") + fakes::kSanyoCookie), std::string::npos);
  // A failed poll keeps the states.
  io.cam.Set("/liveimg.cgi", SanyoReply("", "", 500));
  // The call still returns S_OK after the 500, with output 1 as the last good poll left it.
  ASSERT_EQ(d.GetDoStatus(1, &state), S_OK);
  EXPECT_EQ(state, 1);

  // Counted before SetDoStatus to show that the unsupported call is turned down without a request
  // to the camera.
  const size_t before = io.cam.Requests().size();
  EXPECT_EQ(d.SetDoStatus(0, 1), E_NOTIMPL);
  EXPECT_EQ(io.cam.Requests().size(), before);
  EXPECT_EQ(d.GetAlarmMode(), 1u);
  EXPECT_EQ(d.SetAlarmInterval(500), 0);
  EXPECT_EQ(d.SetAlarmInterval(5000), 0);
  // Each of the two SetAlarmInterval calls writes all eight durations, one request apiece; between
  // them every key gets one 11 and one 0. The space in the searched text ends the number, so 11
  // cannot match a longer value.
  for (int n = 1; n <= 8; ++n) {
    const std::string key = "alarm_in_duration" + std::to_string(n) + "=";
    EXPECT_EQ(io.cam.RequestsContaining(key + "11 ").size(), 1u) << n;
    EXPECT_EQ(io.cam.RequestsContaining(key + "0 ").size(), 1u) << n;
  }
  // Unlike the polls, which carry the cookie, the alarm settings go out without a Cookie header.
  for (const std::string& r : io.cam.RequestsContaining("alarm_set.cgi"))
    EXPECT_EQ(r.find("Cookie:"), std::string::npos);
}

}  // namespace
