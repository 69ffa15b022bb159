// pixord_cam against fake PiXORD cameras of both CGI families on 127.0.0.1 (raw requests recorded
// as sent) and the recording client of the IRTSPClient generation: identification with the
// factory login after a 401, the stream settings and session paths, image values, PTZ of both
// families and the digital I/O.
#include <gtest/gtest.h>

#include <string>

#include "common/driver_module.h"
#include "fake_pixord_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/long_model_texts.h"
#include "pixord_device.h"
#include "platform/thread.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<pixord::CPixordDevice>;
using fakes::FakePixordCamera;
using fakes::PixordReply;
using fakes::PixordRequest;
// Handed to LoadRecordingClient, this picks the IRTSPClient generation of the recording client.
// The rtsp_cam tests pass 2 there for the Ex generation.
constexpr int kFirst = 1;

// The two streams differ in every setting, so a wrong index shows at once: I00 is 1280x1024 h264
// at 30 with live0 under SessionID, I01 is 640x480 mpeg4 at 10 with live1 under SessionPath. The
// first input reads close and the second open. The var.htm camera serves this same list for its
// remaining sm.cgi queries.
constexpr char kSmList[] =
    "AudioSource.A00.Encoder=g711a\r\n"
    "Image.I00.G00.Enabled=yes\r\nImage.I00.G00.Appearance.Resolution=1280x1024\r\nImage.I00.G00.Stream.Format=h264\r\n"
    "Image.I00.G00.Stream.FPS=30\r\n"
    "Image.I01.G00.Enabled=yes\r\nImage.I01.G00.Appearance.Resolution=640x480\r\nImage.I01.G00.Stream.Format=mpeg4\r\n"
    "Image.I01.G00.Stream.FPS=10\r\n"
    "Network.RTSP.Port=8554\r\n"
    "Image.I00.G00.Stream.SessionID=live0\r\nImage.I01.G00.Stream.SessionPath=live1\r\n"
    "Input.NbrOfInputs=2\r\nOutput.NbrOfOutputs=1\r\nInput.I00.Status=close\r\nInput.I01.Status=open\r\n"
    "Output.O00.Status=close\r\n";

// A camera of the sm.cgi family: the model query, the list, the image values and the updates.
void SmCamera(FakePixordCamera& cam, std::string list = kSmList) {
  // The list is captured by copy, because the page handler is still called after this function has
  // returned.
  cam.SetPage("/cgi-bin/admin/sm.cgi", [list](const PixordRequest& r) {
    // This query is matched whole and first. The last return answers whatever is left with the
    // full list, so a model query that slipped through would get no Brand.ProdModel line.
    if (r.query == "actions=list&Brand.ProdModel") return PixordReply{200, "Brand.ProdModel=P3300\r\n"};
    // The four lines answer in the order the driver asks: saturation 10, hue 20, contrast 30,
    // brightness 40. An update of the saturation holds the same text, so it would match here
    // before it reaches the update branch; the status is 200 either way.
    if (r.query.find("ImageSource.I00.Saturation") != std::string::npos)
      return PixordReply{200, "10<BR>\n20<BR>\n30<BR>\n40<BR>\n"};
    if (r.query.rfind("actions=update", 0) == 0) return PixordReply{200, "OK"};
    return PixordReply{200, list};
  });
  cam.SetPage("/cgi-bin/admin/param.cgi", "OK");
  cam.SetPage("/cgi-bin/admin/ptz.cgi", "OK");
}

// A camera of the var.htm family: no model on sm.cgi, the settings page with the MAC's last byte.
void VarHtmCamera(FakePixordCamera& cam, const std::string& macEnd, const std::string& multimedia = "") {
  cam.SetPage("/cgi-bin/admin/sm.cgi", [](const PixordRequest& r) {
    // The 404 on the model query is what sets this family apart: the identification test then
    // expects one GET of /var.htm.
    if (r.query == "actions=list&Brand.ProdModel") return PixordReply{404, ""};
    if (r.query.find("ImageSource") != std::string::npos) return PixordReply{200, "1<BR>\n2<BR>\n3<BR>\n4<BR>\n"};
    return PixordReply{200, kSmList};
  });
  // The last MAC byte decides the model name: 90 gives P4xx, 91 gives P140x, and another value
  // such as 7F gives "Unknow model". The port on this page is the one the stream URL uses for this
  // family.
  cam.SetPage("/var.htm", "<input name=\"manual_mac\" value='00:0F:AA:12:34:" + macEnd +
                              "'>\n<input name=\"manual_rtspport\" value='8554'>\n");
  cam.SetPage("/multimedia.cgi", multimedia);
  // The PTZ test expects PtzModel() and the ptz_model of each control.cgi command to be 2, the
  // number serial_device has here.
  cam.SetPage("/comport.cgi", "serial_device=2&baud=9600");
  cam.SetPage("/control.cgi", "OK");
  cam.SetPage("/gpio.cgi", "OK");
}

// A camera of the family: the sm.cgi family without a MAC ending, else the var.htm family.
void FamilyCamera(FakePixordCamera& cam, const char* macEnd) {
  if (macEnd)
    VarHtmCamera(cam, macEnd);
  else
    SmCamera(cam);
}

// The driver takes writable char pointers, so the texts are copied into local strings first. The
// caller owns the model buffer, which the tests make 64 characters long.
HRESULT Check(Device& d, int port, const char* user, const char* password, char* model) {
  std::string address = "127.0.0.1", u = user, p = password;
  return d.CheckIPCamModel(address.data(), port, u.data(), p.data(), model);
}

// The login is the one the fake cameras are built with, so a failed Connect here is not a matter
// of credentials. H.264 is requested every time, yet the stream tests still read back codec 1 for
// mpeg4 and 2 for mjpeg: the camera's settings win over the argument.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model, int cameraId = 0,
                  int stream = 1) {
  std::string address = "127.0.0.1", user = "admin", password = "vorte", m = model;
  return d.Connect(rec.Context(), address.data(), cameraId, port, user.data(), password.data(), stream, CODEC_H264,
                   m.data());
}

// Each case gets its own camera and device, so the recorded requests and the family flag start
// fresh. The result, the model text and VarHtmFamily() are checked together with the number of
// requests it took to get there.
TEST(PixordIdentify, BothFamiliesAndTheFactoryLoginAfterA401) {
  host::HostFolder folder;
  // The factory login the shipped INI holds.
  const netdev::DefaultLogin shipped = netdev::LoadDefaultLogin(host::BinFolder() + "pixord_cam.ini");
  // The password is what the host passes in, not the camera's own. Only the first row passes a
  // wrong one and so depends on the factory login.
  struct Case {
    const char* name;
    const char* macEnd;  // nullptr: the sm.cgi family
    const char* password;
    HRESULT result;
    const char* model;
    bool varHtm;
  } cases[] = {
      {"sm.cgi after the factory login", nullptr, "wrong", S_OK, "PiXORD - P3300", false},
      {"var.htm 90", "90", "vorte", S_OK, "PiXORD - P4xx", true},
      {"var.htm 91", "91", "vorte", S_OK, "PiXORD - P140x", true},
      {"var.htm 7F", "7F", "vorte", S_OK, "PiXORD - Unknow model", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePixordCamera cam("admin", "vorte");
    FamilyCamera(cam, c.macEnd);
    Device d(shipped);
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.Port(), "admin", c.password, model), c.result);
    EXPECT_STREQ(model, c.model);
    EXPECT_EQ(d.VarHtmFamily(), c.varHtm);
    const auto queries = cam.RequestsContaining("Brand.ProdModel");
    if (!c.macEnd) {
      // The sizes are asserted, not just expected, because the lines below index both entries.
      ASSERT_EQ(queries.size(), 2u);
      // The first query, sent for the wrong password, is recorded without a user; the repeat
      // carries admin from the factory login and is answered with the model.
      EXPECT_EQ(queries[0].user, "");
      EXPECT_EQ(queries[1].user, "admin");
      EXPECT_EQ(queries[0].line, "GET /cgi-bin/admin/sm.cgi?actions=list&Brand.ProdModel HTTP/1.1");
    } else {
      // With the right password one model query is enough. Its 404 is not retried with the factory
      // login but leads to the settings page.
      EXPECT_EQ(queries.size(), 1u);
      EXPECT_EQ(cam.RequestsContaining("GET /var.htm HTTP/1.1").size(), 1u);
    }
  }
  // A var.htm page without the MAC value fails, still naming the brand; no camera fails at once.
  FakePixordCamera bare("admin", "vorte");
  // This camera has no sm.cgi page set up, and its settings page lacks the MAC field, so neither
  // way of identification yields a model.
  bare.SetPage("/var.htm", "<html></html>");
  Device d(shipped);
  char model[64] = "";
  EXPECT_EQ(Check(d, bare.Port(), "admin", "vorte", model), E_FAIL);
  // The brand prefix is written before the model is known, so a caller must go by the HRESULT and
  // not by whether the buffer holds text.
  EXPECT_STREQ(model, "PiXORD - ");
  EXPECT_FALSE(d.VarHtmFamily());
  int closed = 0;
  {
    FakePixordCamera gone("admin", "vorte");
    // The port number outlives the camera, which is destroyed at the end of this block. The check
    // after it therefore goes to a port whose camera is gone.
    closed = gone.Port();
  }
  EXPECT_EQ(Check(d, closed, "admin", "vorte", model), E_FAIL);
}

// A "(Stream N)" in the model text overrides the stream argument: "(Stream 2)" with argument 1
// opens live1. Without it the argument counts, so 3 gives the fallback path v02, numbered from
// zero with two digits because the list has no third stream. "(Stream 4)" fails before anything is
// opened.
TEST(PixordStream, SmListSessionPathsByStreamNumber) {
  struct Case {
    const char* model;
    int stream;
    HRESULT result;
    const char* url;  // nullptr: nothing opened
    // A codec of -1 or 0 means the format is not checked for that row. The frame time is in units
    // of 100 ns, so 10 frames per second is 10,000,000 / 10 = 1000000.
    int codec, width, height;
    REFERENCE_TIME frame;
  } cases[] = {
      {"PiXORD - P3300 (Stream 2)", 1, S_OK, "url=rtsp://127.0.0.1:554/live1 ", 1, 640, 480, 1000000},
      // Its stream word past the 31 characters of the base's model field.
      {netdev_test::LongModelTextOf("pixord_cam").longText, 1, S_OK, "url=rtsp://127.0.0.1:554/live1 ", 1, 640, 480,
       1000000},
      {"PiXORD - P3300", 1, S_OK, "url=rtsp://127.0.0.1:554/live0 ", -1, 0, 0, 0},  // no stream keys
      {"PiXORD - P3300", 3, S_OK, "url=rtsp://127.0.0.1:554/v02 ", -1, 0, 0, 0},
      {"PiXORD - P3300 (Stream 4)", 1, E_FAIL, nullptr, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    host::HostFolder folder;
    FakePixordCamera cam("admin", "vorte");
    SmCamera(cam);
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    int mode = -1;
    // The stream mode is asked for before the Connect, and host mode 0 must come back as driver
    // mode 0.
    ASSERT_EQ(d.QueryStreamMode(0, &mode), S_OK);
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), c.model, 0, c.stream), c.result);
    const _tagVideoParams* v = d.GetVideoParams();
    // The audio format is checked before the branches below, so it must be filled in even for the
    // row whose Connect fails.
    EXPECT_EQ(d.GetAudioParams()->codec, 0x600);
    EXPECT_EQ(d.GetAudioParams()->wfx.wFormatTag, 7);
    if (c.codec > 0) {
      EXPECT_EQ(v->codec, c.codec);
      EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
      EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
      EXPECT_EQ(v->vih.AvgTimePerFrame, c.frame);
    }
    if (c.url) {
      EXPECT_EQ(v->port, 8554);  // the camera's RTSP port goes to the record, the URL keeps 554
      EXPECT_EQ(v->reserved0, 1);
      // The expected text ends in a space, which keeps live1 from matching a longer path that
      // merely begins with it.
      EXPECT_NE(netdev_test::LastOpenEvent(api).find(c.url), std::string::npos) << netdev_test::LastOpenEvent(api);
    } else {
      EXPECT_EQ(netdev_test::LastOpenEvent(api), "");
    }
    d.Disconnect();
  }
}

// The named resolution is turned into pixels with the TV standard: cif under NTSC is 352x240, qsif
// under PAL is 176x144. The frame time is cut to a whole number, so 15 frames per second gives
// 10,000,000 / 15 = 666666, and the default of 30 gives 333333.
TEST(PixordStream, VarHtmMultimediaByStandard) {
  struct Case {
    const char* multimedia;
    int codec, width, height;
    REFERENCE_TIME frame;
  } cases[] = {
      {"tv_standard=NTSC&resolution=cif&fps=15&mode=mpeg4", 1, 352, 240, 666666},
      {"tv_standard=NTSC&resolution=wide&fps=0&mode=mjpeg", 2, 720, 480, 333333},  // rate 0 keeps the default
      {"tv_standard=PAL&resolution=qsif&mode=mjpeg", 2, 176, 144, 333333},        // no rate at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multimedia);
    host::HostFolder folder;
    FakePixordCamera cam("admin", "vorte");
    VarHtmCamera(cam, "90", c.multimedia);
    host::CallbackRecorder rec;
    Device d;
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    int mode = -1;
    ASSERT_EQ(d.QueryStreamMode(0, &mode), S_OK);
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "PiXORD - P4xx"), S_OK);
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, c.codec);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->vih.AvgTimePerFrame, c.frame);
    // Tag 1 is PCM in WAVEFORMATEX. The g711a entry in the sm.cgi list, which this camera serves
    // too, does not decide the audio format of this family.
    EXPECT_EQ(d.GetAudioParams()->codec, 0x1600);
    EXPECT_EQ(d.GetAudioParams()->wfx.wFormatTag, 1);
    // The var.htm family has no session paths: the URL ends in "/" at the page's RTSP port.
    EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:8554/ "), std::string::npos)
        << netdev_test::LastOpenEvent(api);
    d.Disconnect();
  }
}

TEST(PixordImage, CachedReadsStatusCheckedChangesAnd91) {
  host::HostFolder folder;
  FakePixordCamera cam("admin", "vorte");
  SmCamera(cam);
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "PiXORD - P3300"), S_OK);
  // Receiving must be started, because it hands over the status callback through which code 91
  // arrives at the end of the test.
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // The requests of the Connect are dropped here, so the counts below cover only the image calls.
  cam.Clear();
  // Four reads in a row: one request, every value with S_OK (saturation, hue, contrast, brightness).
  const LONG expected[] = {30, 40, 10, 20};
  for (LONG p = 0; p < 4; ++p) {
    LONG v = -1;
    EXPECT_EQ(d.GetVideoProcAmp(p, &v), S_OK);
    EXPECT_EQ(v, expected[p]);
  }
  // Four reads must leave a single request: the first one fetches all four values and the other
  // three are served from the cache.
  ASSERT_EQ(cam.RequestsContaining("ImageSource.I00.Saturation").size(), 1u);
  EXPECT_EQ(cam.RequestsContaining("ImageSource.I00.Saturation")[0].line,
            "GET /cgi-bin/admin/sm.cgi?actions=list&ImageSource.I00.Saturation&ImageSource.I00.HueAngle"
            "&ImageSource.I00.Contrast&ImageSource.I00.Brightness HTTP/1.1");
  // The default starts at 9 so that the expected 0 proves it was written. The step is passed but
  // not checked.
  LONG min = 0, max = 0, step = 0, def = 9;
  EXPECT_EQ(d.GetVideoProcRange(2, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, -100);
  EXPECT_EQ(max, 100);
  EXPECT_EQ(def, 0);

  EXPECT_EQ(d.SetVideoProcAmp(2, 5), S_OK);
  ASSERT_EQ(cam.RequestsContaining("Saturation=5").size(), 1u);
  // The two spaces after GET are part of the request the driver sends for an update; the line is
  // compared as raw text.
  EXPECT_EQ(cam.RequestsContaining("Saturation=5")[0].line,
            "GET  /cgi-bin/admin/sm.cgi?actions=update&ImageSource.I00.Saturation=5 HTTP/1.1");
  // Property 7 lies outside the four supported numbers and gets its own error code, unlike a
  // change the camera refuses.
  EXPECT_EQ(d.SetVideoProcAmp(7, 5), E_PROP_ID_UNSUPPORTED);

  // The camera now refuses: a change answers the refusal, a read past the cache's second reports 91.
  struct Refusal {
    int status;
    HRESULT change;
  } refusals[] = {{401, E_ACCESSDENIED}, {500, E_FAIL}};
  for (const Refusal& r : refusals) {
    // The refusal is captured by copy, since the handler stays in place after this pass of the
    // loop has ended.
    cam.SetPage("/cgi-bin/admin/sm.cgi", [r](const PixordRequest&) { return PixordReply{r.status, ""}; });
    EXPECT_EQ(d.SetVideoProcAmp(0, 1), r.change);
  }
  // The loop left the page answering 500, so it is set back to 401 for the read that must raise
  // the status.
  cam.SetPage("/cgi-bin/admin/sm.cgi", [](const PixordRequest&) { return PixordReply{401, ""}; });
  // The wait has to outlast the one second the values are cached. Without it the read would be
  // served from the values fetched above, and no request would reach the refusing camera.
  platform::SleepMs(2100);
  LONG v = 0;
  EXPECT_EQ(d.GetVideoProcAmp(0, &v), E_FAIL);
  EXPECT_TRUE(rec.WaitForStatus(91, 5000));
  d.Disconnect();
}

// The host passes the serial settings as four 32-bit integers at the start of hostArea, in the
// order protocol, id, baud rate, parity. With 7, 1, 9600, 0 the setup request reads
// Protocol=Dynacolor, DeviceID=1, BaudRate=9600 and Parity=None.
_tagPTZINFO SerialInfo(int protocol, int id, int baud, int parity) {
  _tagPTZINFO info{};
  const int32_t fields[] = {protocol, id, baud, parity};
  std::memcpy(info.hostArea, fields, sizeof fields);
  return info;
}

// The info record works both ways: the driver reads the serial settings from it and fills in the
// capabilities, speeds and preset count.
HRESULT InitPtz(Device& d, int port, _tagPTZINFO* info, int cameraId = 0) {
  std::string address = "127.0.0.1", user = "admin", password = "vorte";
  return d.InitPTZCtrl(cameraId, address.data(), port, user.data(), password.data(), info);
}

TEST(PixordPtz, SmFamilySerialSetupCommandsAndStop) {
  host::HostFolder folder;
  FakePixordCamera cam("admin", "vorte");
  SmCamera(cam);
  // The second setup answers otherwise: its speed key gives the default speed.
  int setups = 0;
  cam.SetPage("/cgi-bin/admin/param.cgi", [&setups](const PixordRequest& r) {
    // The counter stands behind the && so that only setup requests raise it. The second one is
    // answered with 202 and a speed of 6, which must end up in panSpeedDefault.
    if (r.query.find("PTZ.C00.Enable=1") != std::string::npos && ++setups == 2)
      return PixordReply{202, "PTZ.C00.Speed=6\r\n"};
    return PixordReply{200, "OK"};
  });
  Device d;
  _tagPTZINFO info = SerialInfo(7, 1, 9600, 0);
  ASSERT_EQ(InitPtz(d, cam.Port(), &info), S_OK);
  const auto serial = cam.RequestsContaining("PTZ.C00.Enable=1");
  // One set-up sends the serial settings twice, and the speed is read from the answer to the
  // second.
  ASSERT_EQ(serial.size(), 2u);
  EXPECT_EQ(serial[0].line,
            "GET /cgi-bin/admin/param.cgi?actions=update&PTZ.C00.Enable=1&PTZ.C00.DeviceID=1&PTZ.C00.Protocol=Dynacolor"
            "&PTZ.C00.Serial.BaudRate=9600&PTZ.C00.Serial.Parity=None HTTP/1.1");
  static constexpr BYTE kCaps[16] = {1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, kCaps, 16), 0);
  EXPECT_EQ(info.panSpeedDefault, 6);
  EXPECT_EQ(info.tiltSpeedMax, 10);
  EXPECT_EQ(info.presetCount, 20);
  // The setup requests are cleared so that the indexes below start at the first command.
  cam.Clear();

  // Each of the six calls must send exactly one request. For this family the release of a button
  // matters: PanLeft(false) sends the stop command.
  d.PanLeft(true);
  d.PanLeft(false);
  d.SetPreset(2);
  d.AutopanStart();
  d.FocusFar(true);
  d.SetPanSpeed(7);
  const auto all = cam.Requests();
  ASSERT_EQ(all.size(), 6u);
  // These strings are compared to the letter, including "Http/1.1" in mixed case and the spelling
  // "autopan_star".
  const char* commands[] = {"cmd=left Http/1.1", "cmd=stop Http/1.1", "cmd=save_preset&point=2 Http/1.1",
                            "cmd=autopan_star Http/1.1", "cmd=focusout Http/1.1"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(all[i].line, std::string("GET /cgi-bin/admin/ptz.cgi?action=ptz_play&ch=0&") + commands[i]);
    EXPECT_NE(all[i].raw.find("\r\nUser-Agent: KorvelVision (http://www.korvelvision.example)\r\nHost: 127.0.0.1\r\n"
                              "Connection: Close\r\nAuthorization: Basic "),
              std::string::npos)
        << all[i].raw;
  }
  // A speed change is stored with an update on param.cgi and does not go through ptz.cgi like the
  // movements.
  EXPECT_EQ(all[5].line, "GET /cgi-bin/admin/param.cgi?actions=update&PTZ.C00.Speed=7 Http/1.1");
  EXPECT_EQ(d.PanSpeed(), 3);  // the camera holds the speed

  // A camera refusing the setup fails the set-up.
  cam.SetPage("/cgi-bin/admin/param.cgi", [](const PixordRequest&) { return PixordReply{500, ""}; });
  Device other;
  EXPECT_EQ(InitPtz(other, cam.Port(), &info), E_FAIL);
}

// Seven calls make only four requests here. Both releases send nothing, and SetTiltSpeed only
// stores its value for the next move.
TEST(PixordPtz, VarHtmStepsOnPressOnlyAndAStreamKeptWhileSettingUp) {
  host::HostFolder folder;
  FakePixordCamera cam("admin", "vorte");
  VarHtmCamera(cam, "90", "tv_standard=NTSC&resolution=cif&fps=15&mode=mpeg4");
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  // The stream is connected as camera 5 while the PTZ set-up below passes 0, so the later check
  // can tell whether the set-up overwrote the id.
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "PiXORD - P4xx", 5), S_OK);
  _tagPTZINFO info{};
  ASSERT_EQ(InitPtz(d, cam.Port(), &info, 0), S_OK);
  // The streaming object was identified, not connected again: its host context and channel stay.
  EXPECT_EQ(d.This(), rec.Context());
  EXPECT_EQ(d.GetCameraID(), 5);
  EXPECT_EQ(d.PtzModel(), 2);
  // Compared with the sm.cgi family, entries 6, 10 and 11 are off, and there are 19 presets
  // instead of 20.
  static constexpr BYTE kCaps[16] = {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, kCaps, 16), 0);
  EXPECT_EQ(info.panSpeedDefault, 3);
  EXPECT_EQ(info.presetCount, 19);
  cam.Clear();

  d.PanLeft(true);
  d.PanLeft(false);
  d.SetTiltSpeed(5);
  d.TiltDown(true);
  d.TiltDown(false);
  d.GotoPreset(4);
  d.IrisOpen(true);
  const auto all = cam.Requests();
  ASSERT_EQ(all.size(), 4u);
  // The command carries the signed speed. Left at the default speed gives rpan=3, and down after
  // SetTiltSpeed(5) gives rtilt=-5.
  EXPECT_EQ(all[0].line, "GET /control.cgi?ptz_model=2&&rpan=3 HTTP/1.1");
  EXPECT_EQ(all[1].line, "GET /control.cgi?ptz_model=2&&rtilt=-5 HTTP/1.1");
  EXPECT_EQ(all[2].line, "GET /control.cgi?ptz_model=2&&goto_preset=4 HTTP/1.1");
  // The iris command goes to ptz.cgi, the page of the other family, even though this camera is
  // controlled through control.cgi.
  EXPECT_EQ(all[3].line, "GET /cgi-bin/admin/ptz.cgi?action=ptz_play&ch=0&cmd=irisopen Http/1.1");
  d.Disconnect();
}

TEST(PixordDio, ListStatesIndexesAndOutputsOfBothFamilies) {
  host::HostFolder folder;
  // The var.htm row expects one input although that camera serves the same list with
  // NbrOfInputs=2, so the count for this family does not follow the list. Outputs are numbered
  // differently too: index 0 is O00 on sm.cgi but relayid=1 on gpio.cgi.
  struct Case {
    const char* macEnd;  // nullptr: the sm.cgi family
    int inputs;
    const char* output;
  } cases[] = {
      {nullptr, 2, "GET /cgi-bin/admin/param.cgi?actions=update&Output.O00.Status=open HTTP/1.1"},
      {"91", 1, "GET /gpio.cgi?action=apply&relayid=1&value=1 HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    FakePixordCamera cam("admin", "vorte");
    FamilyCamera(cam, c.macEnd);
    Device d;
    int state = -1;
    EXPECT_EQ(d.GetDiStatus(0, &state), E_FAIL);  // nothing read yet
    EXPECT_EQ(d.SetDoStatus(0, 1), E_FAIL);
    std::string address = "127.0.0.1", user = "admin", password = "vorte";
    // A null address is refused with an error, and the same device can still be initialised
    // properly afterwards.
    EXPECT_EQ(d.InitDioCtrl(nullptr, cam.Port(), user.data(), password.data(), nullptr), E_FAIL);
    ASSERT_EQ(d.InitDioCtrl(address.data(), cam.Port(), user.data(), password.data(), nullptr), S_OK);
    int in = 0, out = 0;
    ASSERT_EQ(d.GetCountsOfDioPorts(&in, &out), S_OK);
    EXPECT_EQ(in, c.inputs);
    EXPECT_EQ(out, 1);
    EXPECT_EQ(d.GetDiStatus(0, &state), S_OK);
    EXPECT_EQ(state, 1);  // "close"
    EXPECT_EQ(d.GetDoStatus(0, &state), S_OK);
    EXPECT_EQ(state, 1);
    // The count itself is the first invalid index: 2 for the sm.cgi family and 1 for var.htm.
    // Together with -1 and output 1 below, this checks both ends of the range.
    EXPECT_EQ(d.GetDiStatus(c.inputs, &state), E_INVALIDARG);
    EXPECT_EQ(d.GetDoStatus(-1, &state), E_INVALIDARG);
    EXPECT_EQ(d.SetDoStatus(1, 1), E_INVALIDARG);
    // Clearing first lets the next check prove that setting an output takes exactly one request.
    cam.Clear();
    EXPECT_EQ(d.SetDoStatus(0, 1), S_OK);
    ASSERT_EQ(cam.Requests().size(), 1u);
    EXPECT_EQ(cam.Requests()[0].line, c.output);
    EXPECT_EQ(cam.Requests()[0].user, "admin");
  }
}

// The identification test relies on these two values, since its fake camera accepts the same
// login.
TEST(PixordLogin, FromTheShippedIni) {
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "pixord_cam.ini");
  EXPECT_EQ(login.user, "admin");
  EXPECT_EQ(login.password, "vorte");
  // Without a login from the INI the default user must be an empty string, not a null pointer or
  // stray text.
  pixord::CPixordDevice none(netdev::DefaultLogin{});
  EXPECT_STREQ(none.m_szDefaultUser, "");
}

}  // namespace
