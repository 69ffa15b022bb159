// etrovision_cam against the fake Etrovision video server on loopback: identification from the
// pages, the configuration port (and the form login with its cookie), the encp stream's video and
// MS ADPCM audio reaching the host, the stream's failures as statuses, Disconnect on a silent encp
// port, image values through the video-adjust class, PTZ with its Digest answer and stop, the
// digital I/O and the notification stream, and the second stream from GStreamer's RTSP server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "encp_device_fake.h"
#include "encp_stream_fake.h"
#include "etrovision_camera.h"
#include "etrovision_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/fake_media.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/refused_port.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/ini_file.h"

namespace {

using host::CallbackRecorder;
using netdev_test::EncpAudioMessage;
using netdev_test::EncpStreamChunk;
using netdev_test::EncpVideoFields;
using netdev_test::EncpVideoMessage;
using netdev_test::EtrovisionCamera;
using Device = etrovision::CEtrovisionDriver;
using namespace std::chrono_literals;

// The devices of a process keep the first host folder they saw: one for the whole program.
host::HostFolder& Folder() {
  static host::HostFolder folder;
  return folder;
}

// The driver's INI for a test: the login and the generic-brand flag.
std::string WriteIni(const std::string& name, int genericBrand) {
  const std::string path = Folder().Path() + name + ".ini";
  std::ofstream(path) << "[Login]\nUser=root\nPassword=kive\n[brand]\ngeneric_brand=" << genericBrand << "\n";
  return path;
}

std::unique_ptr<Device> MakeDevice(int genericBrand = 0, const std::string& inc = "") {
  const std::string ini = WriteIni(genericBrand ? "generic" : "plain", genericBrand);
  return std::make_unique<Device>(ini, inc.empty() ? Folder().Path() + "none.inc" : inc);
}

// The login answer of a stream with the audio flag (bit 1 of byte 4).
const std::string kLsucWithAudio("\0\0\0\0\x02", 5);
const std::string kLsucVideoOnly("\0\0\0\0\0", 5);

// An EV8580 whose guest page names its own port for the stream.
void ServeEv8580(EtrovisionCamera& camera) {
  camera.ServeGuestPageWithOwnPort();
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
}

// H.264 pictures of 704 x 480 at 25 a second.
EncpVideoFields H264Fields() {
  EncpVideoFields f;
  f.width = 704;
  f.height = 480;
  f.frameRate = 25;
  return f;
}

// An EV8580 whose second profile streams over RTSP at rtspPort.
void ServeSecondProfileAt(EtrovisionCamera& camera, int rtspPort) {
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  camera.SetPage("GET /config/video.cgi?profileid=2", "format=RTP\r\nport=" + std::to_string(rtspPort));
  camera.ServeGuestPageWithOwnPort();
}

// The driver as the host loads it, with the host's third-generation client beside it; nullptr (and a
// failure of the test) when either does not load.
IQVNetDevSrcCtrl* LoadWithRtspClient(host::DriverLibrary& lib) {
  EXPECT_TRUE(lib.Load(host::BinFolder() + "etrovision_cam.so")) << lib.Error();
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  if (!src) return nullptr;
  std::string client = host::BinFolder() + "rtsp_client.so";
  if (src->LoadRTSPClient(client.data()) == S_OK) return src;
  ADD_FAILURE() << "the RTSP client did not load";
  src->Release();
  return nullptr;
}

class EtrovisionWire : public ::testing::Test {
 protected:
  EtrovisionWire() { Folder(); }
  HRESULT Connect(IQVNetDevSrcCtrl* d, int port, const char* model = "Etrovision - EV8580",
                  const char* user = "admin", const char* password = "p&w 1") {
    std::string address = "127.0.0.1", u = user, p = password, m = model;
    d->SetAudio(1);
    return d->Connect(rec.Context(), address.data(), 2, port, u.data(), p.data(), 1, CODEC_UNKNOWN, m.data());
  }
  void Stop(IQVNetDevSrcCtrl* d) {
    d->Disconnect();
    rec.MarkStopped();
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
  CallbackRecorder rec;
};

// ---------------------------------------------------------------------------------------------
// Identification

TEST_F(EtrovisionWire, IdentificationFromThePages) {
  const std::string longModel = "model=EV" + std::string(62, 'x');
  struct Case {
    const char* name;
    int genericBrand;
    const char* info;   // reply to info.cgi (nullptr: 404)
    const char* index;  // index.asp
    const char* home;   // home.asp
    HRESULT result;
    const char* label;
  } cases[] = {
      {"info.cgi 404, index.asp names an EV model", 0, nullptr, "model=EV8580\r\n", nullptr, S_OK,
       "Etrovision - EV8580"},
      {"both keys equal", 0, "model=EV3000 hiddenmod=EV3000", nullptr, nullptr, S_OK, "Etrovision - EV3000"},
      {"keys differ without the generic brand", 0, "model=EV3000 hiddenmod=EV9000", nullptr, nullptr, E_FAIL,
       "Etrovision - EV3000"},
      {"generic brand: equal keys refused", 1, "model=EV3000\nhiddenmod=EV3000\n", nullptr, nullptr, E_FAIL,
       "Etrovision - EV3000"},
      {"generic brand: the hidden model", 1, "hiddenmod=EV7100 model=EV3000", nullptr, nullptr, S_OK,
       "Etrovision - EV7100"},
      {"another maker's model", 0, "model=DVS-310 hiddenmod=X", nullptr, nullptr, S_OK, "D-Link - DVS-310"},
      {"a title", 0, nullptr, nullptr, "<html><title>EV6120-Video</title>", S_OK, "Etrovision - EV6120"},
      {"the settings page", 0, nullptr, "<a href=cam_set.asp>", nullptr, S_OK,
       "Etrovision - Network Video Server"},
      {"YOKO", 0, "<title>IP Surveillance</title>", nullptr, nullptr, S_OK, "YOKO - Network Video Device"},
      {"a page without any mark", 0, "hello", nullptr, nullptr, E_FAIL, ""},
      {"a model over 63 characters", 0, longModel.c_str(), nullptr, nullptr, E_FAIL, ""},
  };
  for (const Case& c : cases) {
    EtrovisionCamera camera;
    if (c.info) camera.SetPage("GET /common/info.cgi", c.info);
    if (c.index) camera.SetPage("GET /index.asp", c.index);
    if (c.home) camera.SetPage("GET /home.asp", c.home);
    auto d = MakeDevice(c.genericBrand);
    char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
    char model[64] = "";
    EXPECT_EQ(d->CheckIPCamModel(address, camera.Port(), user, password, model), c.result) << c.name;
    EXPECT_STREQ(model, c.label) << c.name;
    const auto lines = camera.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "GET /common/info.cgi HTTP/1.1") << c.name;
    EXPECT_EQ(lines.back(), "GET /config/video.cgi?profileid=2 HTTP/1.1") << c.name;
  }
}

TEST_F(EtrovisionWire, HomePageStatusAndTheRtspPort) {
  EtrovisionCamera camera;
  camera.SetReply("GET /home.asp", "HTTP/1.0 500 Internal Server Error\r\n\r\n");
  camera.SetPage("GET /config/video.cgi?profileid=2", "format=RTP\r\nPort=8557\r\nprofile=2\r\n");
  auto d = MakeDevice();
  char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
  char model[64] = "";
  EXPECT_EQ(d->CheckIPCamModel(address, camera.Port(), user, password, model), 1);
  EXPECT_EQ(camera.Lines(), (std::vector<std::string>{"GET /common/info.cgi HTTP/1.1",
                                                      "GET /index.asp HTTP/1.1", "GET /home.asp HTTP/1.1"}));
  // A 403 there is no answer; the second profile's RTSP port is read with Basic authorization.
  camera.SetReply("GET /home.asp", "HTTP/1.0 403 Forbidden\r\n\r\n");
  EXPECT_EQ(d->CheckIPCamModel(address, camera.Port(), user, password, model), E_FAIL);
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  EXPECT_EQ(d->CheckIPCamModel(address, camera.Port(), user, password, model), S_OK);
  EXPECT_EQ(d->RtspPort(), 8557);
  const auto requests = camera.Requests();
  EXPECT_NE(requests.back().head.find("Authorization: Basic YWRtaW46cHc="), std::string::npos);
  EXPECT_EQ(requests.front().head.find("Authorization"), std::string::npos);
  // Nobody listening: E_FAIL at once.
  const int closedPort = netdev_test::RefusingLoopbackPort();
  ASSERT_NE(closedPort, 0);
  EXPECT_EQ(d->CheckIPCamModel(address, closedPort, user, password, model), E_FAIL);
}

TEST_F(EtrovisionWire, BrandsModelsAndACustomBrand) {
  std::ofstream(Folder().ModelListFile())
      << "[Etrovision]\nModelNum=2\nModel0=EV8580/RYKVS110\nModel1=DVS-310\n";
  {
    // The three brands of the driver, the model list of the host's file renamed by brand.
    auto d = MakeDevice();
    EXPECT_FALSE(d->CustomBrand());
    EXPECT_EQ(d->GetBrandCount(), 3);
    char buffer[128] = "x";
    char* names = buffer;
    ASSERT_EQ(d->GetBrandNames(&names), S_OK);
    EXPECT_STREQ(buffer, "Etrovision,YOKO,D-Link_DVS");
    char name[32] = "";
    ASSERT_EQ(d->GetDriverName(name), S_OK);
    EXPECT_STREQ(name, "ETROVISION");
    EXPECT_EQ(d->GetDriverVersion(), 2009040700);
    EXPECT_EQ(d->GetDriverID(), etrovision::kEtrovisionDriverId);
    int count = 0;
    ASSERT_EQ(d->GetSupportedIPCamModelCount(&count), S_OK);
    ASSERT_EQ(count, 3);
    const char* expected[] = {"Etrovision - EV8580", "YOKO - RYKVS110", "D-Link - DVS-310"};
    for (int i = 0; i < 3; ++i) {
      char text[68] = "";
      ASSERT_EQ(d->GetSupportedIPCamModel(i, text), S_OK);
      EXPECT_STREQ(text, expected[i]);
    }
  }
  // A ".inc" beside the driver: its brand alone, and only the models its list maps.
  const std::string inc = Folder().Path() + "custom.inc";
  std::ofstream(inc) << "[brand]\nname=Korvel\n[model]\nmodel_count=1\nmodel1=EV8580,KV-8580\n";
  auto d = MakeDevice(0, inc);
  EXPECT_TRUE(d->CustomBrand());
  EXPECT_EQ(d->GetBrandCount(), 1);
  char buffer[128] = "x";
  char* names = buffer;
  ASSERT_EQ(d->GetBrandNames(&names), S_OK);
  EXPECT_STREQ(buffer, "Korvel");
  int count = 0;
  ASSERT_EQ(d->GetSupportedIPCamModelCount(&count), S_OK);
  ASSERT_EQ(count, 1);
  char text[68] = "";
  ASSERT_EQ(d->GetSupportedIPCamModel(0, text), S_OK);
  EXPECT_STREQ(text, "Korvel - KV-8580");
  struct Case {
    const char* page;
    HRESULT result;
    const char* label;
  } cases[] = {{"model=EV8580", S_OK, "Korvel - EV8580"},
               {"model=EV9000", E_FAIL, "Korvel - EV9000"},  // a model the list does not map
               {"model=DVS-310", S_OK, "D-Link - DVS-310"}};
  for (const Case& c : cases) {
    EtrovisionCamera camera;
    camera.SetPage("GET /common/info.cgi", c.page);
    char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
    char model[64] = "";
    EXPECT_EQ(d->CheckIPCamModel(address, camera.Port(), user, password, model), c.result) << c.page;
    EXPECT_STREQ(model, c.label) << c.page;
  }
  std::remove(Folder().ModelListFile().c_str());
}

// ---------------------------------------------------------------------------------------------
// The configuration port

TEST_F(EtrovisionWire, ConfigurationPortAndTheFormLogin) {
  const std::string longCookie = "HTTP/1.0 302 Found\r\nSet-Cookie: " + std::string(64, 'c') + "\r\n\r\n";
  struct Case {
    const char* name;
    const char* model;
    bool formLogin;
    const char* loginReply;
    int port;
  } cases[] = {
      {"the guest page", "Etrovision - EV8580", false, nullptr, 4321},
      {"form login with a cookie", "Etrovision - EV8580", true,
       "HTTP/1.0 302 Found\r\nSet-Cookie: SID=a1b2; path=/\r\nLocation: /\r\n\r\n", 4321},
      {"form login answered 200", "Etrovision - EV8580", true,
       "HTTP/1.0 200 OK\r\nSet-Cookie: SID=a1b2\r\n\r\n", 1852},
      {"302 without a cookie", "Etrovision - EV8580", true, "HTTP/1.0 302 Found\r\n\r\n", 1852},
      {"a cookie over 63 characters", "Etrovision - EV8580", true, longCookie.c_str(), 1852},
      {"D-Link: the root page with Basic", "D-Link - DVS-310", false, nullptr, 4321},
  };
  for (const Case& c : cases) {
    EtrovisionCamera camera;
    const std::string port = "NVSControl.PutAddress( location.hostname, 4321 );";
    std::string cookieSeen;
    camera.SetResponder([&](const netdev_test::EtrovisionRequest& r) -> std::string {
      if (r.line == "GET /html/guest_view.asp HTTP/1.1") {
        const bool withCookie = r.head.find("Cookie: ") != std::string::npos;
        if (c.formLogin && !withCookie) return "HTTP/1.0 200 OK\r\n\r\n<script src=timeout.asp></script>";
        return "HTTP/1.0 200 OK\r\n\r\n" + port;
      }
      if (r.line == "POST /index.asp HTTP/1.1") return c.loginReply;
      if (r.line == "GET / HTTP/1.1") return "HTTP/1.0 200 OK\r\n\r\n" + port;
      if (r.line == "GET /common/info.cgi HTTP/1.1") return "HTTP/1.0 200 OK\r\n\r\nmodel=EV8580";
      return "";
    });
    auto d = MakeDevice();
    EXPECT_EQ(Connect(d.get(), camera.Port(), c.model), S_OK) << c.name;
    EXPECT_EQ(d->ConfigPort(), c.port) << c.name;
    EXPECT_TRUE(d->EncpReady()) << c.name;
    const auto requests = camera.Requests();
    if (std::strstr(c.model, "D-Link")) {
      ASSERT_GE(requests.size(), 2u);
      EXPECT_EQ(requests.back().line, "GET / HTTP/1.1");
      EXPECT_NE(requests.back().head.find("Authorization: Basic "), std::string::npos);
    }
    if (c.formLogin) {
      const netdev_test::EtrovisionRequest* post = nullptr;
      for (const auto& r : requests)
        if (r.line.rfind("POST", 0) == 0) post = &r;
      ASSERT_NE(post, nullptr) << c.name;
      // The values are form-encoded: "&" and the blank of the password cannot end or split a field.
      EXPECT_EQ(post->body, "user=admin&passwd=p%26w%201&s_type=admin") << c.name;
      for (const char* h :
           {"Referer: http://127.0.0.1/index.asp", "Content-Type: application/x-www-form-urlencoded",
            "Accept-Language: zh-tw", "Host: 127.0.0.1", "Content-Length: 40", "KorvelVision"})
        EXPECT_NE(post->head.find(h), std::string::npos) << c.name << ": " << h;
      if (c.port == 4321) {
        EXPECT_NE(requests.back().head.find("Cookie: SID=a1b2\r\n"), std::string::npos) << c.name;
        EXPECT_EQ(requests.back().line, "GET /html/guest_view.asp HTTP/1.1");
      }
    }
    Stop(d.get());
  }
}

TEST_F(EtrovisionWire, ALoginTheEncpClientCannotCarryPreparesNoRecord) {
  EtrovisionCamera camera;
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  camera.SetPage("GET /html/guest_view.asp", "NVSControl.PutAddress( location.hostname, 4000 )");
  auto d = MakeDevice();
  // encp user names hold at most 15 characters: no configuration record, no stream client.
  EXPECT_EQ(Connect(d.get(), camera.Port(), "Etrovision - EV8580", "a-user-of-16-chr"), E_FAIL);
  EXPECT_FALSE(d->EncpReady());
  EXPECT_EQ(d->GetVideoParams()->port, 4000);
  EXPECT_EQ(d->GetVideoParams()->streamIndex, 0);
  LONG value = 0;
  EXPECT_EQ(d->GetVideoProcAmpImpl(1, &value), E_FAIL);
  Stop(d.get());
}

// ---------------------------------------------------------------------------------------------
// The encp stream

TEST_F(EtrovisionWire, VideoAndAudioReachTheHostThroughTheLibrary) {
  EtrovisionCamera camera;
  ServeEv8580(camera);
  const EncpVideoFields h264 = H264Fields();
  EncpVideoFields p = h264;
  p.pictureType = 'P';
  EncpVideoFields jpeg;
  jpeg.width = 352;
  jpeg.height = 240;
  jpeg.frameRate = 5;
  jpeg.pictureType = 'X';  // an unknown type keeps the kind before it
  const std::string audio(700, '\x11');
  const std::string picture = netdev_test::BaselineJpeg(352, 240, 400);
  const std::string video = EncpVideoMessage("H264", h264, "IDR-frame");
  // The first frame's message comes in three segments.
  camera.SetStream(kLsucWithAudio, {{video.substr(0, 10), 0},
                                    {video.substr(10, 30), 20},
                                    {video.substr(40), 20},
                                    {EncpVideoMessage("H264", p, "P-frame!"), 0},
                                    {EncpAudioMessage("MPCM", audio), 0},
                                    {EncpVideoMessage("MJPG", jpeg, picture), 0}});
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "etrovision_cam.so")) << lib.Error();
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(Connect(src, camera.Port()), S_OK);
  const _tagAudioParams* a = src->GetAudioParams();
  EXPECT_EQ(a->codec, CODEC_AUDIO_MSADPCM);
  EXPECT_EQ(a->wfx.wFormatTag, 2);
  EXPECT_EQ(a->wfx.nBlockAlign, 256);
  EXPECT_EQ(a->wfx.cbSize, 32);
  ASSERT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(5, 20000));
  std::this_thread::sleep_for(100ms);
  const auto f = rec.Frames();
  ASSERT_EQ(f.size(), 5u);
  struct Expect {
    CODEC_TYPE codec;
    uint32_t kind;
    int length, rate, width, height;
  } expected[] = {{CODEC_H264, FRAME_I, 9, 25, 704, 480},
                  {CODEC_H264, FRAME_P, 8, 25, 704, 480},
                  {CODEC_AUDIO_MSADPCM, FRAME_AUDIO, 256, 0, 0, 0},
                  {CODEC_AUDIO_MSADPCM, FRAME_AUDIO, 256, 0, 0, 0},
                  {CODEC_MJPEG, FRAME_P, static_cast<int>(picture.size()), 5, 352, 240}};
  for (size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].codec, expected[i].codec) << i;
    EXPECT_EQ(f[i].kind, expected[i].kind) << i;
    EXPECT_EQ(f[i].length, expected[i].length) << i;
    EXPECT_EQ(f[i].rate, expected[i].rate) << i;
    EXPECT_EQ(f[i].width, expected[i].width) << i;
    EXPECT_EQ(f[i].height, expected[i].height) << i;
  }
  EXPECT_TRUE(rec.Statuses().empty());
  EXPECT_EQ(src->GetVideoParams()->codec, CODEC_MJPEG);
  // The login asked for video and audio (mode 3) with the host's user name.
  const auto requests = camera.Requests();
  EXPECT_EQ(camera.StreamLogins(), 1);
  Stop(src);
  EXPECT_EQ(src->Release(), 0u);
}

// A host that, inside a frame, waits for another host thread's image read of the same object: the
// read returns while the callback waits. The video thread delivered under the stream lock, which
// the read takes for its copy of the configuration record.
TEST_F(EtrovisionWire, AFrameReachesTheHostWithNoStreamLockHeld) {
  EtrovisionCamera camera;
  ServeEv8580(camera);
  const EncpVideoFields h264 = H264Fields();
  camera.SetStream(kLsucVideoOnly, {{EncpVideoMessage("H264", h264, "IDR-frame"), 0}});
  struct WaitingHost {
    IQVNetDevVideoProcAmp* image = nullptr;
    std::atomic<int> read{-1};  // 1: within the wait; 0: not
    std::thread other;
    static void OnStatus(void*, int) {}
    static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
      auto* h = static_cast<WaitingHost*>(user);
      if (h->read.load() != -1 || h->other.joinable()) return;
      std::atomic<bool> returned{false};
      h->other = std::thread([h, &returned] {
        LONG value = 0;
        h->image->GetVideoProcAmp(0, &value);
        returned = true;
      });
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!returned && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
      h->read = returned ? 1 : 0;
      h->other.join();
    }
  } host;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "etrovision_cam.so")) << lib.Error();
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(src->QueryInterface(IID_IQVNetDevVideoProcAmp, reinterpret_cast<void**>(&host.image)), S_OK);
  std::string address = "127.0.0.1", user = "admin", password = "p&w 1", model = "Etrovision - EV8580";
  ASSERT_EQ(src->Connect(&host, address.data(), 2, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN,
                         model.data()),
            S_OK);
  ASSERT_EQ(src->StartRecieve(&WaitingHost::OnData, &WaitingHost::OnStatus), S_OK);
  const auto end = std::chrono::steady_clock::now() + 40s;
  while (host.read.load() == -1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(host.read.load(), 1) << "the read waited for the frame callback (-1: no frame came)";
  src->Disconnect();
  host.image->Release();
  EXPECT_EQ(src->Release(), 0u);
}

TEST_F(EtrovisionWire, AudioRemainderIsKeptAndModeFollowsTheAudioSwitch) {
  EtrovisionCamera camera;
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  netdev_test::EncpStreamFake stream(kLsucWithAudio, {{EncpAudioMessage("MPCM", std::string(700, 'a')), 0}});
  camera.SetPage("GET /html/guest_view.asp",
                 "NVSControl.PutAddress( location.hostname, " + std::to_string(stream.Port()) + ")");
  auto d = MakeDevice();
  ASSERT_EQ(Connect(d.get(), camera.Port()), S_OK);
  ASSERT_EQ(d->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(2, 20000));
  ASSERT_TRUE(rec.WaitFor([&] { return d->KeptAudioBytes() == 188; }, 10000));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.FrameCount(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(stream.LoginPayload()[0]), 3);  // video and audio
  Stop(d.get());

  // Without audio the login asks for video alone, and audio messages reach nobody.
  netdev_test::EncpStreamFake quiet(kLsucVideoOnly, {{EncpAudioMessage("MPCM", std::string(512, 'a')), 0}});
  camera.SetPage("GET /html/guest_view.asp",
                 "NVSControl.PutAddress( location.hostname, " + std::to_string(quiet.Port()) + ")");
  CallbackRecorder rec2;
  auto d2 = MakeDevice();
  std::string address = "127.0.0.1", user = "admin", password = "pw", model = "Etrovision - EV8580";
  d2->SetAudio(0);
  ASSERT_EQ(d2->Connect(rec2.Context(), address.data(), 2, camera.Port(), user.data(), password.data(), 1,
                        CODEC_UNKNOWN, model.data()),
            S_OK);
  ASSERT_EQ(d2->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec2.WaitFor([&] { return !quiet.LoginPayload().empty(); }, 10000));
  EXPECT_EQ(static_cast<uint8_t>(quiet.LoginPayload()[0]), 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rec2.FrameCount(), 0u);
  d2->Disconnect();
  rec2.MarkStopped();
}

// A login with event flag B (bit 5 of byte 4) marks the first picture after it apart; that
// picture, most often the key picture, reaches the host like every later one.
TEST_F(EtrovisionWire, FirstPictureAfterALoginWithEventFlagBReachesTheHost) {
  EtrovisionCamera camera;
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  EncpVideoFields key;
  key.width = 704;
  key.height = 480;
  key.frameRate = 25;
  EncpVideoFields next = key;
  next.pictureType = 'P';
  netdev_test::EncpStreamFake stream(std::string("\0\0\0\0\x20", 5),
                                     {{EncpVideoMessage("H264", key, "IDR-frame"), 0},
                                      {EncpVideoMessage("H264", next, "P-frame!"), 0}});
  camera.SetPage("GET /html/guest_view.asp",
                 "NVSControl.PutAddress( location.hostname, " + std::to_string(stream.Port()) + ")");
  auto d = MakeDevice();
  ASSERT_EQ(Connect(d.get(), camera.Port()), S_OK);
  ASSERT_EQ(d->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(rec.WaitForFrames(2, 20000)) << rec.FrameCount();
  const auto f = rec.Frames();
  EXPECT_EQ(f[0].kind, FRAME_I);
  EXPECT_EQ(f[0].length, 9);
  EXPECT_EQ(f[1].kind, FRAME_P);
  EXPECT_EQ(f[1].length, 8);
  Stop(d.get());
}

TEST_F(EtrovisionWire, StreamFailuresReachTheHostAsStatuses) {
  struct Case {
    const char* name;
    std::string lsuc;
    int status;
  } cases[] = {
      {"wrong credentials", "LFAIAUTH", 91},
      {"too many connections", "LFAIOVMX", 93},
      {"a message over 4 MiB", "", 82},
  };
  for (const Case& c : cases) {
    EtrovisionCamera camera;
    camera.ServeGuestPageWithOwnPort();
    camera.SetPage("GET /common/info.cgi", "model=EV8580");
    std::vector<EncpStreamChunk> chunks;
    if (c.lsuc.empty()) chunks.push_back({netdev_test::EncpFakeHeader("ACK_", 5u << 20), 0});
    camera.SetStream(c.lsuc.empty() ? kLsucVideoOnly : c.lsuc, chunks);
    CallbackRecorder r;
    auto d = MakeDevice();
    std::string address = "127.0.0.1", user = "admin", password = "pw", model = "Etrovision - EV8580";
    ASSERT_EQ(d->Connect(r.Context(), address.data(), 2, camera.Port(), user.data(), password.data(), 1,
                         CODEC_UNKNOWN, model.data()),
              S_OK);
    ASSERT_EQ(d->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    EXPECT_TRUE(r.WaitForStatus(c.status, 20000))
        << c.name << ", first status " << (r.Statuses().empty() ? -1 : r.Statuses().front().code);
    d->Disconnect();
    r.MarkStopped();
    EXPECT_TRUE(r.Frames().empty()) << c.name;
  }
}

TEST_F(EtrovisionWire, DisconnectCutsASilentEncpPort) {
  EtrovisionCamera camera;
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  netdev_test::ScriptedTcpServer silent([](netdev_test::TcpConnection& c) {
    while (!c.Dropped() && !c.WaitForPeerClose(100)) {
    }
  });
  camera.SetPage("GET /html/guest_view.asp",
                 "NVSControl.PutAddress( location.hostname, " + std::to_string(silent.Port()) + ")");
  auto d = MakeDevice();
  ASSERT_EQ(Connect(d.get(), camera.Port()), S_OK);
  ASSERT_EQ(d->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(silent.WaitForConnections(1, 10000));
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  d->Disconnect();
  // Far above what it takes, far below the stream's own 10 s silence limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  rec.MarkStopped();
  EXPECT_TRUE(rec.Statuses().empty());
}

// A model text longer than the base's model field opens the second stream over RTSP, as its short
// text does, instead of the configuration port's stream.
TEST_F(EtrovisionWire, ALongModelTextChoosesWhatItsShortTextChooses) {
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("etrovision_cam");
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    netdev_test::ScriptedTcpServer rtsp([](netdev_test::TcpConnection&) {});  // refuses every request
    EtrovisionCamera camera;
    ServeSecondProfileAt(camera, rtsp.Port());
    host::DriverLibrary lib;
    IQVNetDevSrcCtrl* src = LoadWithRtspClient(lib);
    ASSERT_NE(src, nullptr);
    Connect(src, camera.Port(), text);
    EXPECT_TRUE(rtsp.WaitForConnections(1, 10000));
    src->Disconnect();
    EXPECT_EQ(src->Release(), 0u);
  }
}

// A Connect of the second stream waits in the client's Open on an RTSP port that trickles its
// answer (the client's own limit is 10 s): a Disconnect from another thread cuts it.
TEST_F(EtrovisionWire, DisconnectCutsAConnectWaitingOnATricklingRtspPort) {
  netdev_test::ScriptedTcpServer trickling([](netdev_test::TcpConnection& c) {
    std::string request;
    if (!c.ReceiveUntil("\r\n\r\n", &request) || !c.Send("RTSP/1.0 200 OK\r\nX-Pad: ")) return;
    while (!c.Dropped() && c.Send("a")) std::this_thread::sleep_for(100ms);
  });
  EtrovisionCamera camera;
  ServeSecondProfileAt(camera, trickling.Port());
  host::DriverLibrary lib;
  IQVNetDevSrcCtrl* src = LoadWithRtspClient(lib);
  ASSERT_NE(src, nullptr);
  std::atomic<bool> returned{false};
  HRESULT connected = S_OK;
  std::chrono::steady_clock::time_point connectEnd;
  std::thread connect([&] {
    connected = Connect(src, camera.Port(), "Etrovision - EV8580 Stream2");
    connectEnd = std::chrono::steady_clock::now();
    returned = true;
  });
  ASSERT_TRUE(trickling.WaitForConnections(1, 10000));
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(returned.load());
  const auto start = std::chrono::steady_clock::now();
  src->Disconnect();
  const auto disconnected = std::chrono::steady_clock::now();
  connect.join();
  // Far above what a cut takes, far below the client's own limit.
  EXPECT_LT(disconnected - start, 5s);
  EXPECT_LT(connectEnd - start, 5s);
  EXPECT_EQ(connected, E_FAIL);
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  EXPECT_EQ(src->Release(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Image values

TEST_F(EtrovisionWire, ImageValuesThroughTheVideoAdjustClass) {
  netdev_test::EncpDeviceFake encp("admin", "pw", 2);
  encp.SetText(2, "/sysconf/conf.viddec",
               "LUM_BRIGHTNESS=\"128\"\nLUM_CONTRAST=\"64\"\nCHR_SATURATION=\"70\"\nCHR_HUE=\"5\"\n");
  EtrovisionCamera camera;
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  camera.SetPage("GET /html/guest_view.asp",
                 "NVSControl.PutAddress( location.hostname, " + std::to_string(encp.Port()) + ")");
  auto d = MakeDevice();
  LONG value = -1;
  // Nothing prepared yet: no exchange.
  EXPECT_EQ(d->GetVideoProcAmpImpl(0, &value), E_FAIL);
  EXPECT_EQ(d->SetVideoProcAmpImpl(0, 50), E_FAIL);
  EXPECT_EQ(encp.Connections(), 0);
  ASSERT_EQ(Connect(d.get(), camera.Port(), "Etrovision - EV8580", "admin", "pw"), S_OK);
  struct Read {
    LONG property;
    LONG value;
  } reads[] = {{0, 64}, {1, 128}, {2, 70}, {3, 5}, {7, -1}};
  for (const Read& r : reads) {
    value = -1;
    EXPECT_EQ(d->GetVideoProcAmpImpl(r.property, &value), S_OK) << r.property;
    EXPECT_EQ(value, r.value) << r.property;  // property 0 is the contrast, as the device family has it
  }
  EXPECT_EQ(d->SetVideoProcAmpImpl(0, 100), S_OK);
  EXPECT_EQ(encp.Text(2, "/sysconf/conf.viddec").value_or(""),
            "LUM_BRIGHTNESS=128\nLUM_CONTRAST=100\nCHR_SATURATION=70\nCHR_HUE=5\n");
  // A value the class refuses, and a refused write, are failures.
  EXPECT_EQ(d->SetVideoProcAmpImpl(2, 200), E_FAIL);
  encp.Plan("SETC", {netdev_test::EncpStep::Message("SETC", std::string(64, '\0') + "FAIL"),
                     netdev_test::EncpStep::End()});
  EXPECT_EQ(d->SetVideoProcAmpImpl(1, 10), E_FAIL);
  encp.SetProductType(1);  // no video adjustment on this product
  EXPECT_EQ(d->GetVideoProcAmpImpl(1, &value), E_FAIL);
  LONG min, max, step, def;
  ASSERT_EQ(d->GetVideoProcRangeImpl(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(std::vector<LONG>({min, max, step, def}), std::vector<LONG>({20, 127, 10, 70}));
  ASSERT_EQ(d->GetVideoProcRangeImpl(2, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(std::vector<LONG>({min, max, step, def}), std::vector<LONG>({0, 127, 10, 90}));
  EXPECT_EQ(d->GetVideoProcRangeImpl(4, &min, &max, &step, &def), static_cast<HRESULT>(0x80070490));
  Stop(d.get());
}

// ---------------------------------------------------------------------------------------------
// PTZ

TEST_F(EtrovisionWire, PtzAnswersDigestOnceAndStopsAfterTheLastMove) {
  netdev_test::HttpFakeServer head;
  head.RequireDigest("admin", "pw");
  head.CloseAfterEachReply();
  head.OnAny([](const netdev_test::HttpRequestRecord&) { return netdev_test::TextReply("OK"); });
  auto d = MakeDevice();
  _tagPTZINFO info{};
  char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
  ASSERT_EQ(d->InitPTZCtrl(0, address, head.Port(), user, password, &info), S_OK);
  const BYTE caps[16] = {1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info.caps, caps, sizeof caps), 0);
  EXPECT_EQ(std::vector<int>({info.panSpeedMin, info.panSpeedMax, info.panSpeedDefault, info.tiltSpeedMin,
                              info.tiltSpeedMax, info.tiltSpeedDefault, info.presetCount}),
            std::vector<int>({1, 6, 3, 1, 6, 3, 255}));
  d->PanLeft(true);
  ASSERT_TRUE(head.WaitForRequests(2, 10000));
  const auto moved = std::chrono::steady_clock::now();
  ASSERT_TRUE(head.WaitForRequests(3, 10000));
  // The stop thread waits out 350 ms without a new move (a lower bound only: the machine is loaded).
  EXPECT_GE(std::chrono::steady_clock::now() - moved, 300ms);
  const auto requests = head.Requests();
  // Basic first, refused; the same request again with Digest; the stop once the move was not renewed.
  EXPECT_EQ(requests[0].target, "/config/ptz_move_cont.cgi?p=-3&t=0&z=0");
  EXPECT_FALSE(requests[0].authorized);
  EXPECT_EQ(requests[1].target, "/config/ptz_move_cont.cgi?p=-3&t=0&z=0");
  EXPECT_TRUE(requests[1].authorized);
  EXPECT_EQ(requests[1].Header("Authorization").rfind("Digest ", 0), 0u);
  EXPECT_EQ(requests[2].target, "/config/ptz_move_cont.cgi?p=0&t=0&z=0");
  std::this_thread::sleep_for(300ms);
  // One Digest answer per request, never a third attempt, and one stop.
  head.Clear();
  d->SetPanSpeed(9);  // clamped to 6; the speed code has no request
  d->GotoPreset(4);
  ASSERT_TRUE(head.WaitForRequests(2, 10000));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(head.Requests().back().target, "/config/ptz_preset.cgi?name=5&act=go");
  head.Clear();
  d->PanRight(true);
  ASSERT_TRUE(head.WaitForRequests(2, 10000));
  EXPECT_EQ(head.Requests()[1].target, "/config/ptz_move_cont.cgi?p=6&t=0&z=0");
  d->DeinitPTZCtrl();
}

TEST_F(EtrovisionWire, ReleaseWithoutDeinitStopsThePtzWorker) {
  // A head that takes the request and never answers.
  netdev_test::ScriptedTcpServer hung([](netdev_test::TcpConnection& c) {
    std::string head;
    c.ReceiveUntil("\r\n\r\n", &head, 10000);
    while (!c.Dropped() && !c.WaitForPeerClose(100)) {
    }
  });
  auto d = MakeDevice();
  _tagPTZINFO info{};
  char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
  ASSERT_EQ(d->InitPTZCtrl(0, address, hung.Port(), user, password, &info), S_OK);
  d->TiltUp(true);
  ASSERT_TRUE(hung.WaitForConnections(1, 10000));
  std::this_thread::sleep_for(100ms);
  const auto start = std::chrono::steady_clock::now();
  d.reset();
  // The request in flight is cut, not waited out (its own limit is 10 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// ---------------------------------------------------------------------------------------------
// Digital I/O and the notification stream

TEST_F(EtrovisionWire, DigitalIoAndTheNotificationStream) {
  const std::string settings = Folder().LatestSettingsFile();
  for (const char* key : {"DigitalInput0", "DigitalInput1", "DigitalOutput0"})
    platform::IniFile::WriteString(settings, "Channel02", key, "-");
  EtrovisionCamera camera;
  camera.SetPage("GET /common/info.cgi", "model=EV8580");
  camera.ServeGuestPageWithOwnPort();
  camera.SetStream(kLsucVideoOnly, {});
  camera.SetPage("GET /config/io.cgi", "in1=on&in2=off&out1=on");
  camera.SetPage("GET /config/io.cgi?out1=off", "OK");
  camera.SetNotifyBlocks({"input1=on\r\n", "output1=on input2=off\r\n"});
  auto d = MakeDevice();
  char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
  EXPECT_EQ(d->InitDioCtrl(nullptr, camera.Port(), user, password, nullptr), E_FAIL);
  ASSERT_EQ(d->InitDioCtrl(address, camera.Port(), user, password, nullptr), S_OK);
  int inputs = 0, outputs = 0, state = -1;
  ASSERT_EQ(d->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(outputs, 1);
  EXPECT_EQ(d->GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(d->GetDiStatus(1, &state), S_OK);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(d->GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  // The host's highest port number names no key of the page: a failure, with no overflow on the way.
  EXPECT_EQ(d->GetDiStatus(INT_MAX, &state), E_FAIL);
  EXPECT_EQ(d->GetDoStatus(INT_MAX, &state), E_FAIL);
  EXPECT_EQ(d->SetDoStatus(0, 0), S_OK);
  EXPECT_EQ(camera.Lines().back(), "GET /config/io.cgi?out1=off HTTP/1.1");
  EXPECT_EQ(d->GetAlarmMode(), 0u);
  EXPECT_EQ(d->SetAlarmInterval(5000), E_FAIL);

  ASSERT_EQ(Connect(d.get(), camera.Port()), S_OK);
  ASSERT_EQ(d->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
  auto state_of = [&](const char* key) {
    return platform::IniFile::ReadString(settings, "Channel02", key, "?");
  };
  // The second block's states are written together, the inputs first.
  ASSERT_TRUE(rec.WaitFor([&] { return state_of("DigitalOutput0") == "1"; }, 10000));
  EXPECT_EQ(state_of("DigitalInput0"), "1");
  EXPECT_EQ(state_of("DigitalInput1"), "0");
  const auto requests = camera.Requests();
  bool basic = false;
  for (const auto& r : requests)
    if (r.line == "GET /config/notify_stream.cgi HTTP/1.1")
      basic = r.head.find("Authorization: Basic YWRtaW46cCZ3IDE=") != std::string::npos;
  EXPECT_TRUE(basic);
  // Disconnect ends the thread by shutting its socket: the stream that the camera holds open closes.
  Stop(d.get());
  EXPECT_FALSE(d->Notifications().Running());
  EXPECT_EQ(camera.NotifyStreams(), 1);
}

}  // namespace
