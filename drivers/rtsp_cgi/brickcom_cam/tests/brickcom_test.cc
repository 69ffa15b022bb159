// brickcom_cam against a fake camera's CGI pages on 127.0.0.1 and GStreamer's RTSP server:
// identification by the host's model list, image values and their 60 s cache, the setting POSTs
// byte for byte, digital I/O and its state thread, talk-back and its request limit, and a stream
// tunnelled in HTTP.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brickcom_device.h"
#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/scripted_tcp_server.h"
#include "platform/ini_file.h"
#include "platform/thread.h"
#include "recording_client.h"
#include "rtsp_peer.h"

namespace {

using Device = netdev::CDriverModule<brickcom::CBrickcomDevice>;
constexpr int kEx = 2;

std::string AppFolder() {
  // The process keeps the first host folder a device saw, which an earlier test may have removed.
  std::filesystem::create_directories(CNetDevice::GetApplicationPath());
  return CNetDevice::GetApplicationPath();
}

void WriteModelList(const std::string& text) { std::ofstream(AppFolder() + kModelListFileName) << text; }

HRESULT Check(Device& d, int port, char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  return d.CheckIPCamModel(address.data(), port, user.data(), password.data(), model);
}

HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model = "Stream1") {
  std::string address = "127.0.0.1", user = "admin", password = "pw", m = model;
  return d.Connect(rec.Context(), address.data(), 2, port, user.data(), password.data(), 1, CODEC_H264, m.data());
}

struct IdCase {
  const char* name;
  const char* system;  // system.cgi's reply body
  const char* rtsp;    // rtsp.cgi's
  HRESULT result;
  const char* model;
  int rtspPort;
};

TEST(BrickcomIdentify, ModelListDecidesTheResult) {
  host::HostFolder folder;
  const IdCase cases[] = {
      {"listed", "vendor=Brickcom\r\nproductName=XY-100\r\n", "rtsp.port=8554\r\n", 0, "Brickcom - XY-100",
       8554},
      {"unlisted", "vendor=Brickcom\r\nproductName=QQ-1\r\n", "rtsp.port=\r\n", 1, "Brickcom - QQ-1", 554},
      {"highest port", "vendor=Brickcom\r\nproductName=XY-100\r\n", "rtsp.port=65535\r\n", 0,
       "Brickcom - XY-100", 65535},
      {"port 0", "vendor=Brickcom\r\nproductName=XY-100\r\n", "rtsp.port=0\r\n", 0, "Brickcom - XY-100", 554},
      {"port past 65535", "vendor=Brickcom\r\nproductName=XY-100\r\n", "rtsp.port=65536\r\n", 0,
       "Brickcom - XY-100", 554},
      {"negative port", "vendor=Brickcom\r\nproductName=XY-100\r\n", "rtsp.port=-8554\r\n", 0,
       "Brickcom - XY-100", 554},
      {"no maker word", "vendor=Other\r\nproductName=XY-100\r\n", "", E_FAIL, "", 554},
      {"no product key", "vendor=Brickcom\r\n", "", E_FAIL, "", 554},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeIniCamera cam;
    cam.SetPage("/cgi-bin/system.cgi", c.system);
    cam.SetPage("/cgi-bin/rtsp.cgi", c.rtsp);
    Device d;
    WriteModelList("[Brickcom]\nModelNum=1\nModel0=XY-100(PoE)\n");
    char model[64] = "";
    EXPECT_EQ(Check(d, cam.Port(), model), c.result);
    EXPECT_STREQ(model, c.model);
    const auto sys = cam.RequestsContaining("system.cgi?action=get");
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_FALSE(sys[0].authorization.empty());
    ASSERT_EQ(cam.RequestsContaining("rtsp.cgi?action=get").size(), 1u);
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
    ASSERT_NE(api, nullptr);
    host::CallbackRecorder rec;
    ConnectTo(d, rec, cam.Port());
    EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:" + std::to_string(c.rtspPort) + "/stream/bidirect/channel1 "),
              std::string::npos) << netdev_test::LastOpenEvent(api);
    EXPECT_NE(netdev_test::LastOpenEvent(api).find(" transport=2 "), std::string::npos) << netdev_test::LastOpenEvent(api);
    d.Disconnect();
  }
  std::remove((AppFolder() + kModelListFileName).c_str());
}

TEST(BrickcomIdentify, RefusedOrUnansweredIsAFailure) {
  host::HostFolder folder;
  fakes::FakeIniCamera cam;
  cam.RefuseAll(401);
  Device d;
  char model[64] = "untouched";
  EXPECT_EQ(Check(d, cam.Port(), model), E_FAIL);
  EXPECT_STREQ(model, "untouched");
}

// A streaming object over the recording client: the image calls need the stream's flag.
struct Streaming {
  host::HostFolder folder;
  fakes::FakeIniCamera cam;
  host::CallbackRecorder rec;
  std::unique_ptr<Device> d = std::make_unique<Device>();
  const RtspRecorderApi* api = nullptr;
  bool Start() {
    cam.SetPage("/cgi-bin/system.cgi", "Brickcom\r\nproductName=XY-100\r\n");
    cam.SetPage("/cgi-bin/rtsp.cgi", "rtsp.port=554\r\n");
    api = netdev_test::LoadRecordingClient(d.get(), kEx);
    return api && ConnectTo(*d, rec, cam.Port()) == S_OK && d->StreamingFlag();
  }
};

TEST(BrickcomImage, ReadsOnceWithinAMinuteAndMapsTheProperties) {
  Streaming s;
  s.cam.SetPage("/cgi-bin/camera.cgi",
                "brightness.level=2\r\ncontrast.level=-3\r\nhue.level=4\r\ncolorSaturation.level=1\r\n");
  ASSERT_TRUE(s.Start());
  struct {
    LONG property, value;
  } cases[] = {{0, 2}, {1, -3}, {2, 4}, {3, 1}};
  for (const auto& c : cases) {
    LONG v = 99;
    EXPECT_EQ(s.d->GetVideoProcAmp(c.property, &v), S_OK);
    EXPECT_EQ(v, c.value) << c.property;
  }
  EXPECT_EQ(s.cam.RequestsContaining("action=getCameraSetting").size(), 1u);
  LONG v = 0;
  EXPECT_EQ(s.d->GetVideoProcAmp(4, &v), E_INVALIDARG);
  LONG min, max, step, def;
  EXPECT_EQ(s.d->GetVideoProcRange(2, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, -5);
  EXPECT_EQ(max, 5);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(def, 0);
}

TEST(BrickcomImage, AKeyThatDoesNotReadFailsTheOthersStillRead) {
  Streaming s;
  s.cam.SetPage("/cgi-bin/camera.cgi", "brightness.level=x\r\ncontrast.level=3\r\n");
  ASSERT_TRUE(s.Start());
  LONG v = 0;
  EXPECT_EQ(s.d->GetVideoProcAmp(1, &v), E_FAIL);
  EXPECT_EQ(v, 3);
}

// The setting requests carry their own header and go out exactly as built.
TEST(BrickcomPosts, BytesAsBuiltAndTheirAnswers) {
  struct Case {
    const char* name;
    std::function<HRESULT(Device&)> call;
    const char* page;
    const char* body;
    const char* status;
    HRESULT result;
  } cases[] = {
      {"brightness", [](Device& d) { return d.SetVideoProcAmpImpl(0, 3); }, "camera.cgi",
       "action=setCameraSetting&brightness.level=3", "200 OK", S_OK},
      {"saturation refused", [](Device& d) { return d.SetVideoProcAmpImpl(3, -2); }, "camera.cgi",
       "action=setCameraSetting&colorSaturation.level=-2", "401 Unauthorized", E_ACCESSDENIED},
      {"hue failed", [](Device& d) { return d.SetVideoProcAmpImpl(2, 1); }, "camera.cgi",
       "action=setCameraSetting&hue.level=1", "500 Error", E_FAIL},
      {"relay on", [](Device& d) { return d.SetDoStatus(0, 1); }, "gpio.cgi", "action=triggerDO&status=high", "200 OK",
       S_OK},
      {"relay off", [](Device& d) { return d.SetDoStatus(0, 0); }, "gpio.cgi", "action=triggerDO&status=low",
       "200 OK", S_OK},
      {"alarm interval", [](Device& d) { return d.SetAlarmInterval(2500); }, "gpio.cgi",
       "action=set&do1.triggerTime=2", "200 OK", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::string got;
    const std::string answer = std::string("HTTP/1.1 ") + c.status + "\r\nContent-Length: 0\r\n\r\n";
    netdev_test::ScriptedTcpServer server([&](netdev_test::TcpConnection& conn) {
      std::string head, body;
      if (!conn.ReceiveUntil("\r\n\r\n", &head)) return;
      const size_t at = head.find("Content-Length:");
      const size_t n = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
      conn.Receive(n, &body);
      {
        std::lock_guard<std::mutex> g(lock);
        got = head + body;
      }
      conn.Send(answer);
    });
    host::HostFolder folder;
    Streaming s;
    s.cam.SetPage("/cgi-bin/system.cgi", "Brickcom\r\nproductName=XY-100\r\n");
    s.cam.SetPage("/cgi-bin/rtsp.cgi", "rtsp.port=554\r\n");
    s.api = netdev_test::LoadRecordingClient(s.d.get(), kEx);
    ASSERT_NE(s.api, nullptr);
    ASSERT_EQ(ConnectTo(*s.d, s.rec, server.Port()), S_OK);  // identification fails; the stream opens
    EXPECT_EQ(c.call(*s.d), c.result);
    const std::string auth = "YWRtaW46cHc=";  // admin:pw
    const std::string body = c.body;
    std::lock_guard<std::mutex> g(lock);
    EXPECT_EQ(got, std::string("POST /cgi-bin/") + c.page + " HTTP/1.1\r\nUser-Agent: KorvelVision\r\nHost: 127.0.0.1\r\n"
                   "Content-Length:" + std::to_string(body.size()) + "\r\nConnection: Close\r\nAuthorization: Basic " +
                   auth + "\r\n\r\n" + body);
  }
}

TEST(BrickcomImage, NotStreamingFails) {
  host::HostFolder folder;
  Device d;
  LONG v = 0, min, max, step, def;
  EXPECT_EQ(d.GetVideoProcAmpImpl(0, &v), E_FAIL);
  EXPECT_EQ(d.SetVideoProcAmpImpl(0, 1), E_FAIL);
  EXPECT_EQ(d.GetVideoProcRangeImpl(0, &min, &max, &step, &def), E_FAIL);
}

TEST(BrickcomDio, StatesAndTheStateThread) {
  Streaming s;
  s.cam.SetPage("/cgi-bin/gpio.cgi", "di1.status=1\r\ndo1.status=0\r\n");
  ASSERT_TRUE(s.Start());
  int state = -1;
  EXPECT_EQ(s.d->GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(s.d->GetDoStatus(0, &state), S_OK);
  EXPECT_EQ(state, 0);
  int in = 0, out = 0;
  EXPECT_EQ(s.d->GetCountsOfDioPorts(&in, &out), S_OK);
  EXPECT_EQ(in + out, 2);
  EXPECT_EQ(s.d->GetAlarmMode(), 0u);
  ASSERT_EQ(s.d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  const std::string file = AppFolder() + kLatestSettingsFileName;
  for (const char* key : {"DigitalInput0", "DigitalOutput0"}) {
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
      seen = platform::IniFile::ReadInt(file, "Channel02", key, -1) != -1;
      if (!seen) platform::SleepMs(50);
    }
    EXPECT_TRUE(seen) << key;
  }
  EXPECT_EQ(platform::IniFile::ReadInt(file, "Channel02", "DigitalInput0", -1), 1);
  // Rounds keep coming: two more within a few seconds.
  const size_t before = s.cam.RequestsContaining("gpio.cgi?action=get").size();
  EXPECT_TRUE(s.cam.WaitForRequests("gpio.cgi?action=get", before + 4, 10000));
  s.d->Disconnect();
  s.d.reset();
}

TEST(BrickcomDio, ReplyWithoutTheKeyIsStateZeroAndFailure) {
  Streaming s;
  s.cam.SetPage("/cgi-bin/gpio.cgi", "nothing=1\r\n");
  ASSERT_TRUE(s.Start());
  int state = 7;
  EXPECT_EQ(s.d->GetDiStatus(0, &state), E_FAIL);
  EXPECT_EQ(state, 0);
}

// A sink for the talk-back connections: each connection's first bytes and its total.
struct TalkbackSink {
  // A camera that closes each talk-back connection once its first bytes came.
  std::atomic<bool> closes{false};
  std::mutex lock;
  std::vector<std::string> heads;
  std::vector<long long> totals;
  // Until done() (asked under the lock) holds, however long the sink takes to read (the machine
  // may be loaded).
  template <class Done>
  void WaitFor(Done done) {
    for (int i = 0; i < 2400; ++i) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (done()) return;
      }
      platform::SleepMs(50);
    }
  }
  netdev_test::ScriptedTcpServer server{[this](netdev_test::TcpConnection& conn) {
    std::string first;
    if (conn.ReceiveSome(&first, 5000) <= 0) return;
    // The identification's pages are not this camera's: refused at once.
    if (first.rfind("GET ", 0) == 0) {
      conn.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    size_t index;
    {
      std::lock_guard<std::mutex> g(lock);
      index = heads.size();
      heads.push_back(first.substr(0, 400));
      totals.push_back(static_cast<long long>(first.size()));
    }
    if (closes) return;
    for (;;) {
      std::string chunk;
      const int n = conn.ReceiveSome(&chunk, 5000);
      if (n <= 0) break;
      std::lock_guard<std::mutex> g(lock);
      if (heads[index].size() < 400) heads[index] += chunk.substr(0, 400 - heads[index].size());
      totals[index] += n;
    }
  }};
};

// A device connected to the sink with its talk-back enabled.
class BrickcomTalkbackSink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(netdev_test::LoadRecordingClient(&d, kEx), nullptr);
    ASSERT_EQ(ConnectTo(d, rec, sink.server.Port()), S_OK);
    ASSERT_EQ(d.EnableAudioOut(TRUE), S_OK);
  }
  void TearDown() override { d.Disconnect(); }
  TalkbackSink sink;
  host::HostFolder folder;
  host::CallbackRecorder rec;
  Device d;
};

TEST_F(BrickcomTalkbackSink, HeaderOncePerRequestAndAgainPastItsLength) {
  std::vector<char> block(1000, 'a');
  EXPECT_EQ(d.SendAudioOut(1000, block.data()), S_OK);
  EXPECT_EQ(d.SendAudioOut(1000, block.data()), S_OK);
  // Up to the announced length on the first request, then one block more opens a second one.
  // In blocks of 1,000,000 bytes, as a host's audio thread sends (each send has its own limit).
  std::vector<char> big(1000000, 'b');
  for (long long left = brickcom::kAudioOutRequestBytes - 2000; left > 0; left -= static_cast<long long>(big.size())) {
    const LONG n = static_cast<LONG>(std::min<long long>(left, static_cast<long long>(big.size())));
    ASSERT_EQ(d.SendAudioOut(n, big.data()), S_OK);
  }
  EXPECT_EQ(d.SendAudioOut(1000, block.data()), S_OK);
  EXPECT_EQ(d.EnableAudioOut(FALSE), S_OK);
  // However long the sink takes to read it all (the machine may be loaded).
  for (int i = 0; i < 2400; ++i) {
    {
      std::lock_guard<std::mutex> g(sink.lock);
      if (sink.totals.size() == 2 && sink.totals[1] > 1000 && sink.totals[0] > brickcom::kAudioOutRequestBytes) break;
    }
    platform::SleepMs(50);
  }
  const std::string header = brickcom::TalkbackHeader("127.0.0.1", "YWRtaW46cHc=");
  std::lock_guard<std::mutex> g(sink.lock);
  ASSERT_EQ(sink.heads.size(), 2u);
  EXPECT_EQ(sink.heads[0].substr(0, header.size()), header);
  EXPECT_EQ(sink.heads[1].substr(0, header.size()), header);
  EXPECT_EQ(sink.totals[0], static_cast<long long>(header.size()) + brickcom::kAudioOutRequestBytes);
  EXPECT_EQ(sink.totals[1], static_cast<long long>(header.size()) + 1000);
  d.Disconnect();
}

// An empty block sends nothing: the request's header goes once, with the first bytes of audio,
// and never again inside the body.
TEST_F(BrickcomTalkbackSink, EmptyBlocksSendNoSecondHeader) {
  std::vector<char> block(1000, 'a');
  EXPECT_EQ(d.SendAudioOut(0, block.data()), S_OK);
  EXPECT_EQ(d.SendAudioOut(1000, block.data()), S_OK);
  EXPECT_EQ(d.SendAudioOut(0, nullptr), S_OK);
  EXPECT_EQ(d.SendAudioOut(1000, block.data()), S_OK);
  EXPECT_EQ(d.EnableAudioOut(FALSE), S_OK);
  const std::string header = brickcom::TalkbackHeader("127.0.0.1", "YWRtaW46cHc=");
  const long long expected = static_cast<long long>(header.size()) + 2000;
  sink.WaitFor([&] { return !sink.totals.empty() && sink.totals[0] >= expected; });
  std::lock_guard<std::mutex> g(sink.lock);
  ASSERT_EQ(sink.heads.size(), 1u);
  EXPECT_EQ(sink.heads[0].substr(0, header.size()), header);
  EXPECT_EQ(sink.heads[0].find("POST", 1), std::string::npos);
  EXPECT_EQ(sink.totals[0], expected);
  d.Disconnect();
}

// A block that does not reach the camera is answered as a failure, the channel reopened for the
// next one: the answer was the reopen's, S_OK, so the host was told a lost block went. A camera
// that closes the channel makes a send fail before long (once its reset has come back).
TEST_F(BrickcomTalkbackSink, ALostBlockIsAFailureAndTheChannelReopens) {
  std::vector<char> block(1000, 'a');
  sink.closes = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  HRESULT answer = S_OK;
  int sent = 0;
  while (SUCCEEDED(answer) && std::chrono::steady_clock::now() < until) {
    answer = d.SendAudioOut(1000, block.data());
    ++sent;
    platform::SleepMs(20);
  }
  EXPECT_EQ(answer, E_FAIL) << sent << " blocks answered";
  // The next block goes on a new request.
  sink.closes = false;
  const size_t before = [&] {
    std::lock_guard<std::mutex> g(sink.lock);
    return sink.heads.size();
  }();
  EXPECT_EQ(d.SendAudioOut(1000, block.data()), S_OK);
  EXPECT_EQ(d.EnableAudioOut(FALSE), S_OK);
  sink.WaitFor([&] { return sink.heads.size() > before; });
  std::lock_guard<std::mutex> g(sink.lock);
  ASSERT_GT(sink.heads.size(), before);
  EXPECT_EQ(sink.heads[before].rfind("POST /cgi-bin/instream.cgi ", 0), 0u);
}

// Before the channel is enabled, the first block opens it and is lost: a failure, where the
// answer was the open's.
TEST(BrickcomTalkback, ABlockBeforeTheChannelIsEnabledIsLostAndOpensIt) {
  TalkbackSink sink;
  host::HostFolder folder;
  host::CallbackRecorder rec;
  Device d;
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kEx), nullptr);
  ASSERT_EQ(ConnectTo(d, rec, sink.server.Port()), S_OK);
  std::vector<char> block(1000, 'a');
  EXPECT_EQ(d.SendAudioOut(1000, block.data()), E_FAIL);
  EXPECT_EQ(d.SendAudioOut(1000, block.data()), S_OK);
  EXPECT_EQ(d.EnableAudioOut(FALSE), S_OK);
  const std::string header = brickcom::TalkbackHeader("127.0.0.1", "YWRtaW46cHc=");
  const long long expected = static_cast<long long>(header.size()) + 1000;
  sink.WaitFor([&] { return !sink.totals.empty() && sink.totals[0] >= expected; });
  {
    std::lock_guard<std::mutex> g(sink.lock);
    ASSERT_EQ(sink.totals.size(), 1u);
    EXPECT_EQ(sink.totals[0], expected) << "the second block alone";
  }
  d.Disconnect();
}

TEST(BrickcomTalkback, FormatIsOneMuLawBlock) {
  host::HostFolder folder;
  Device d;
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(d.GetAudioOutFormat(&mt), S_OK);
  ASSERT_NE(mt, nullptr);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
  EXPECT_EQ(mt->formattype, FORMAT_WaveFormatEx);
  ASSERT_EQ(mt->cbFormat, sizeof(WAVEFORMATEX));
  const auto* w = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(w->wFormatTag, 7);
  EXPECT_EQ(w->nSamplesPerSec, 8000u);
  EXPECT_EQ(w->nAvgBytesPerSec, 16000u);
  EXPECT_EQ(w->nBlockAlign, 2);
  EXPECT_EQ(w->wBitsPerSample, 16);
  EXPECT_EQ(w->cbSize, 0);
  void* out = nullptr;
  d.AddRef();  // the object lives on the stack: the interface's release must not free it
  ASSERT_EQ(d.QueryInterface(IID_IQVNetDevAudioOut, &out), S_OK);
  static_cast<IQVNetDevAudioOut*>(out)->Release();
}

// The real host contract: GStreamer's server behind the camera's RTSP port, tunnelled in HTTP.
TEST(BrickcomPeer, StreamsFramesThroughTheHttpTunnel) {
  netdev_test::RtspPeer peer({.aliases = {{"/stream/bidirect/channel1", "/h264"}}});
  std::string error;
  ASSERT_TRUE(peer.Start(&error)) << error;
  host::HostFolder folder;
  fakes::FakeIniCamera cam;
  cam.SetPage("/cgi-bin/system.cgi", "Brickcom\r\nproductName=XY-100\r\n");
  cam.SetPage("/cgi-bin/rtsp.cgi", "rtsp.port=" + std::to_string(peer.Port()) + "\r\n");
  host::CallbackRecorder rec;
  Device d;
  std::string lib = host::BinFolder() + "rtsp_client.so";
  ASSERT_EQ(d.LoadRTSPClient(lib.data()), S_OK);
  ASSERT_EQ(ConnectTo(d, rec, cam.Port()), S_OK);
  ASSERT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  EXPECT_TRUE(rec.WaitForFrames(5, 30000));
  EXPECT_TRUE(d.StreamingFlag());
  // The server goes: its code reaches the host and the image calls fail.
  peer.Kill();
  for (int i = 0; i < 400 && d.StreamingFlag(); ++i) platform::SleepMs(50);
  EXPECT_FALSE(d.StreamingFlag());
  EXPECT_FALSE(rec.Statuses().empty());  // the client's code reached the host
  LONG v = 0;
  EXPECT_EQ(d.GetVideoProcAmp(0, &v), E_FAIL);
  d.Disconnect();
  rec.MarkStopped();
  EXPECT_TRUE(rec.Misuse().empty());
}

}  // namespace
