// Every driver library as a host loads it, streaming from its fake camera: released without
// Disconnect, released inside each callback, called back from inside each callback, and
// disconnected while its camera turns silent, trickles or stops mid-stream. No sanitizer report,
// no callback after the object is gone, no thread of the object left, no Disconnect held by the
// camera.
// In a network namespace of its own (the StarVedia helper and the MESSOA RTSP stream use fixed
// ports).
#include <signal.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devbase/net_device.h"
#include "fw_fixtures.h"
#include "host/stand_in_host.h"
#include "messoa_camera.h"
#include "netdev_test/hostile_proxy.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/thread_count.h"
#include "rtsp_peer.h"

namespace {

using netdev_test::HostileProxy;
using netdev_test::ScriptedTcpServer;
using netdev_test::TcpConnection;

using netdev_test::ThreadCount;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A camera the driver streams from; the stream ends (so the driver reports a status) when
// EndStream is called.
class FakeCamera {
 public:
  virtual ~FakeCamera() = default;
  virtual int Port() = 0;
  virtual void EndStream() = 0;
  // Serves again after EndStream (called from the status callback, before the host acts).
  virtual void Resume() {}
  // Whether the driver reaches the camera over TCP, so a hostile proxy can stand in front of it.
  virtual bool OverTcp() const { return true; }
  // Makes the camera hostile (see HostileProxy); the camera behind a proxy overrides these.
  virtual void Turn(HostileProxy::Mode) {}
  // True once the driver has met the hostile camera.
  virtual bool WaitUntilHostile(int) { return false; }
};

// The request path of an HTTP request text.
std::string PathOf(const std::string& request) {
  const size_t start = request.find(' ') + 1;
  const size_t end = request.find_first_of(" ?", start);
  return request.substr(start, end - start);
}

// An HTTP camera on the scripted server: each page answers and closes; the stream path sends its
// head, then one frame every 10 ms until EndStream drops it.
class ScriptedHttpCamera : public FakeCamera {
 public:
  using Pages = std::function<std::string(const std::string& path)>;
  ScriptedHttpCamera(std::string streamPath, std::string streamHead, std::string frame, Pages pages)
      : m_streamPath(std::move(streamPath)), m_head(std::move(streamHead)), m_frame(std::move(frame)),
        m_pages(std::move(pages)), m_server([this](TcpConnection& c) { Serve(c); }) {}
  int Port() override { return m_server.Port(); }
  void EndStream() override { m_server.DropAll(); }

 private:
  void Serve(TcpConnection& c) {
    std::string request;
    if (!c.ReceiveUntil("\r\n\r\n", &request)) return;
    const std::string path = PathOf(request);
    if (path != m_streamPath) {
      c.Send(m_pages(path));
      return;
    }
    if (!c.Send(m_head)) return;
    while (!c.Dropped() && c.Send(m_frame)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string m_streamPath, m_head, m_frame;
  Pages m_pages;
  ScriptedTcpServer m_server;
};

std::string Page(const std::string& body) { return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body; }

std::unique_ptr<FakeCamera> ApproCamera() {
  const std::string jpeg =
      ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg");
  const std::string part = "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(jpeg.size()) + "\r\nX-Resolution: 160*96\r\n\r\n" + jpeg;
  return std::make_unique<ScriptedHttpCamera>(
      "/ipcam/sjpeg.cgi", "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n",
      part, [](const std::string& path) {
        if (path == "/") return Page("<OBJECT ID=\"VDC\" CODEBASE=\"/VDControl.CAB#version=1,0,0,38\"></OBJECT>");
        if (path == "/vb.htm") return Page("OK getformat=0'");
        if (path == "/imgtune.htm") return Page("var img={contrast:\"120\",sharpness:\"3\"};");
        return std::string("HTTP/1.0 404 Not Found\r\n\r\n");
      });
}

std::unique_ptr<FakeCamera> FlexWatchCamera() {
  using namespace flexwatch::test;
  const Bytes frame = JpegAsSent(TestData("jpeg_320x240.jpg"));
  std::string part = kPartHeader + std::string(frame.begin(), frame.end());
  return std::make_unique<ScriptedHttpCamera>(
      "/cgi-bin/fwstream.cgi", kOkStatus, part, [](const std::string& path) {
        if (path == "/cgi-bin/fwsysget.cgi") return Page("Version=2.1\r\nModel=1012\r\n");
        if (path == "/asp-get/fwvmdget.asp") return Page("VIDEO_FORMAT_CFG=1\r\nFRAMERATE=3\r\nCAMCOUNT=2\r\n");
        return Page("OK");
      });
}

class MessoaCamera : public FakeCamera {
 public:
  MessoaCamera() {
    fakes::MessoaCameraConfig config;
    config.jpegFrames = fakes::SplitJpegStream(
        ReadBinary(std::string(NETDEV_SOURCE_DIR) + "/common/drivers/appro_cam/tests/testdata/jpeg/testsrc_160x96.jpg"));
    m_camera = std::make_unique<fakes::MessoaCamera>(config);
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }
  void EndStream() override { m_camera->DropStreams(); }

 private:
  std::unique_ptr<fakes::MessoaCamera> m_camera;
};

// The MESSOA camera's second MPEG-4 stream, which goes through the host's RTSP client library: the
// pages from the fake camera, the stream from GStreamer's RTSP server on the camera's fixed port
// 8554 (free in the test's network namespace). The client's own thread calls the host.
class MessoaRtspCamera : public FakeCamera {
 public:
  MessoaRtspCamera() : m_peer(Options()) {
    std::string error;
    EXPECT_TRUE(m_peer.Start(&error)) << error;
    m_camera = std::make_unique<fakes::MessoaCamera>(fakes::MessoaCameraConfig{});
    m_camera->Start();
  }
  int Port() override { return m_camera->Port(); }
  void EndStream() override { m_peer.Kill(); }
  void Resume() override {
    if (!m_peer.Running()) m_peer.Restart();
  }
  // The stream is the RTSP server's: frozen, it hangs without closing whatever the mode, and the
  // RTSP client is left waiting inside its read.
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode) override { m_peer.Freeze(); }
  bool WaitUntilHostile(int) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return m_peer.Running();
  }

 private:
  static netdev_test::RtspPeerOptions Options() {
    netdev_test::RtspPeerOptions options;
    options.user = "admin";
    options.password = "secret";
    options.port = 8554;
    return options;
  }
  netdev_test::RtspPeer m_peer;
  std::unique_ptr<fakes::MessoaCamera> m_camera;
};

// The stand-in helper program, which the driver starts itself; its stream ends when it is held.
class StarVediaHelper : public FakeCamera {
 public:
  explicit StarVediaHelper(const std::string& folder) : m_log(folder + "helper.log") {
    ::setenv("STARVEDIA_HELPER_TS",
             (std::string(NETDEV_SOURCE_DIR) +
              "/common/drivers/starvedia_cam/tests/testdata/testsrc_352x288_mpeg4_mp2.ts")
                 .c_str(),
             1);
    ::setenv("STARVEDIA_HELPER_LOG", m_log.c_str(), 1);
  }
  ~StarVediaHelper() override { Resume(); }
  void Resume() override {
    if (m_held > 0) ::kill(m_held, SIGCONT);
    m_held = -1;
  }
  int Port() override { return 80; }
  // The helper speaks datagrams on loopback: held, it is silent whatever the mode.
  bool OverTcp() const override { return false; }
  void Turn(HostileProxy::Mode) override { EndStream(); }
  bool WaitUntilHostile(int) override {
    // Nothing tells when the driver is waiting on the held helper; a moment suffices for it to
    // be inside a wait of its stream or of an exchange.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return m_held > 0;
  }
  void EndStream() override {
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("pid ", 0) == 0) m_held = std::atoi(line.c_str() + 4);
    if (m_held > 0) ::kill(m_held, SIGSTOP);
  }

 private:
  std::string m_log;
  pid_t m_held = -1;
};

// A camera behind a hostile proxy: itself until turned.
class HostileCamera : public FakeCamera {
 public:
  // Short gaps: a limit restarted by every byte still never ends, and the test stays short.
  static constexpr int kTrickleGapMs = 100;
  explicit HostileCamera(std::unique_ptr<FakeCamera> camera)
      : m_camera(std::move(camera)), m_proxy(m_camera->Port(), kTrickleGapMs) {}
  int Port() override { return m_proxy.Port(); }
  void EndStream() override { m_camera->EndStream(); }
  void Turn(HostileProxy::Mode mode) override { m_proxy.Turn(mode); }
  bool WaitUntilHostile(int timeoutMs) override { return m_proxy.WaitUntilHostile(timeoutMs); }

 private:
  std::unique_ptr<FakeCamera> m_camera;
  HostileProxy m_proxy;
};

struct DriverCase {
  const char* name;
  const char* library;
  const char* user;
  const char* password;
  const char* model;
  CODEC_TYPE codec;
  std::function<std::unique_ptr<FakeCamera>(const std::string& folder)> camera;
  bool rtspClient = false;  // the host loads its RTSP client library into the object first
};

const DriverCase kDrivers[] = {
    {"appro", "appro_cam.so", "Admin", "5172", nullptr, CODEC_MJPEG,
     [](const std::string&) { return ApproCamera(); }},
    {"flexwatch", "flexwatch_cam.so", "root", "zeph", "FlexWATCH - FW-1200", CODEC_MJPEG,
     [](const std::string&) { return FlexWatchCamera(); }},
    {"messoa", "messoa_cam.so", "admin", "secret", "NCB855(MJPEG)", CODEC_MJPEG,
     [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<MessoaCamera>(); }},
    {"messoa_rtsp", "messoa_cam.so", "admin", "secret", "NCB855(MPEG4_2)", CODEC_MPEG4,
     [](const std::string&) -> std::unique_ptr<FakeCamera> { return std::make_unique<MessoaRtspCamera>(); }, true},
    {"starvedia", "starvedia_cam.so", "", "", nullptr, CODEC_MPEG4,
     [](const std::string& folder) -> std::unique_ptr<FakeCamera> { return std::make_unique<StarVediaHelper>(folder); }},
};

// What the host does inside a callback.
enum class Inside { Nothing, CallEverything, Disconnect, Release };

// A host whose callbacks act on the object once, from the first frame or the first status.
struct ActingHost {
  IQVNetDevSrcCtrl* device = nullptr;
  FakeCamera* camera = nullptr;
  Inside onData = Inside::Nothing;
  Inside onStatus = Inside::Nothing;
  std::atomic<int> frames{0}, statuses{0};
  std::atomic<bool> acted{false}, actionDone{false}, released{false};
  std::atomic<int> afterRelease{0};

  void Act(Inside what) {
    if (what == Inside::Nothing || acted.exchange(true)) return;
    if (what == Inside::CallEverything) {
      device->GetVideoParams();
      device->GetAudioParams();
      device->IsCamAlive();
      char model[64] = "";
      device->GetModelName(model);
      device->GetNumbsOfVideoPort();
      device->SetAudio(0);
      IQVNetDevVideoProcAmp* amp = nullptr;
      if (SUCCEEDED(device->QueryInterface(IID_IQVNetDevVideoProcAmp, reinterpret_cast<void**>(&amp)))) {
        LONG value = 0;
        amp->GetVideoProcAmp(0, &value);
        amp->Release();
      }
      device->Disconnect();
    } else if (what == Inside::Disconnect) {
      device->Disconnect();
    } else if (what == Inside::Release) {
      // Callbacks on other threads of the object may still come while Release runs; none after.
      device->Release();
      released = true;
    }
    actionDone = true;
  }
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    auto* h = static_cast<ActingHost*>(user);
    if (h->released) ++h->afterRelease;
    ++h->frames;
    h->Act(h->onData);
  }
  static void OnStatus(void* user, int) {
    auto* h = static_cast<ActingHost*>(user);
    if (h->released) ++h->afterRelease;
    ++h->statuses;
    if (h->onStatus != Inside::Nothing && !h->acted && h->camera) h->camera->Resume();
    h->Act(h->onStatus);
  }
};

class DriverLifetime : public ::testing::TestWithParam<DriverCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_lib.Load(host::BinFolder() + GetParam().library)) << m_lib.Error();
    m_camera = GetParam().camera(m_folder.Path());
  }
  // A connected, streaming object whose callbacks go to host.
  IQVNetDevSrcCtrl* Streaming(ActingHost& host) {
    const DriverCase& c = GetParam();
    auto* device = m_lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    if (!device) return nullptr;
    host.device = device;
    if (c.rtspClient) {
      std::string client = host::BinFolder() + "rtsp_client.so";
      EXPECT_EQ(device->LoadRTSPClient(client.data()), S_OK);
    }
    std::string address = "127.0.0.1", user = c.user, password = c.password, model = c.model ? c.model : "";
    EXPECT_EQ(device->Connect(&host, address.data(), 1, m_camera->Port(), user.data(), password.data(), 1, c.codec,
                              c.model ? model.data() : nullptr),
              S_OK);
    EXPECT_EQ(device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), S_OK);
    return device;
  }
  host::HostFolder m_folder;
  host::DriverLibrary m_lib;
  std::unique_ptr<FakeCamera> m_camera;
};

// Disconnects and releases an object a failed check left behind, so later cases start clean.
struct ReleaseOnFailure {
  IQVNetDevSrcCtrl*& device;
  ~ReleaseOnFailure() {
    if (!device) return;
    device->Disconnect();
    device->Release();
  }
};

TEST_P(DriverLifetime, ReleasedWhileStreamingWithoutDisconnect) {
  const int threadsBefore = ThreadCount();
  ActingHost host;
  IQVNetDevSrcCtrl* device = Streaming(host);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 3; }, 20000));
  // A frame may still arrive while Release runs; none after it returns.
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  host.released = true;
  // Released means gone: the object's threads were joined inside Release.
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);
  EXPECT_EQ(host.afterRelease.load(), 0);
  m_camera.reset();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 10000))
      << ThreadCount() << " threads, " << threadsBefore << " before";
}

struct InsideCase {
  const char* name;
  Inside onData;
  Inside onStatus;
};

TEST_P(DriverLifetime, HostActsInsideEachCallback) {
  const InsideCase cases[] = {
      {"calls every method from the data callback", Inside::CallEverything, Inside::Nothing},
      {"disconnects from the data callback", Inside::Disconnect, Inside::Nothing},
      {"releases from the data callback", Inside::Release, Inside::Nothing},
      {"calls every method from the status callback", Inside::Nothing, Inside::CallEverything},
      {"disconnects from the status callback", Inside::Nothing, Inside::Disconnect},
      {"releases from the status callback", Inside::Nothing, Inside::Release},
  };
  for (const InsideCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!m_camera) m_camera = GetParam().camera(m_folder.Path());
    ActingHost host;
    host.onData = c.onData;
    host.onStatus = c.onStatus;
    host.camera = m_camera.get();
    IQVNetDevSrcCtrl* device = Streaming(host);
    ReleaseOnFailure guard{device};
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return host.frames >= 1; }, 20000));
    if (c.onStatus != Inside::Nothing) m_camera->EndStream();
    // Generous: the action is a handful of calls; a deadlock would never end it.
    ASSERT_TRUE(WaitUntil([&] { return host.actionDone.load(); }, 60000));
    if (c.onData == Inside::Release || c.onStatus == Inside::Release) {
      device = nullptr;
    } else {
      device->Disconnect();
      host.released = true;
      EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
    }
    // A release inside a callback finishes on the library's joiner thread.
    EXPECT_TRUE(WaitUntil([] { return CNetDevice::LiveObjectCount() == 0; }, 30000));
    EXPECT_EQ(host.afterRelease.load(), 0);
    m_camera.reset();
  }
}

// However the camera behaves once streaming has begun, Disconnect cuts every exchange short
// instead of waiting for the camera. Silent and trickling cameras drop the stream, so the video
// thread is identifying the camera again when Disconnect comes; a camera that stops mid-stream
// leaves it inside the frame. A Disconnect that waited for a trickling camera took tens of seconds
// (every byte restarted the exchange's wait); the bound is generous, the measured figure is
// printed.
TEST_P(DriverLifetime, DisconnectIsPromptWhateverTheCameraDoes) {
  struct HostileCase {
    const char* name;
    HostileProxy::Mode mode;
  };
  const HostileCase cases[] = {
      {"silent", HostileProxy::Mode::kSilent},
      {"trickling", HostileProxy::Mode::kTrickle},
      {"stopping mid-stream", HostileProxy::Mode::kMidStream},
  };
  constexpr long long kGenerousBoundMs = 5000;
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_camera.reset();  // SetUp's, or the last case's: a camera may hold a fixed port
    std::unique_ptr<FakeCamera> camera = GetParam().camera(m_folder.Path());
    if (camera->OverTcp()) camera = std::make_unique<HostileCamera>(std::move(camera));
    m_camera = std::move(camera);
    ActingHost host;
    IQVNetDevSrcCtrl* device = Streaming(host);
    ReleaseOnFailure guard{device};
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 20000));
    m_camera->Turn(c.mode);
    ASSERT_TRUE(m_camera->WaitUntilHostile(30000)) << "the driver never met the hostile camera";
    // Well inside the camera's wait, whichever it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    device->Disconnect();
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ measured ] %s, %s camera: Disconnect took %lld ms\n", GetParam().name, c.name, ms);
    RecordProperty(std::string(c.name == std::string("stopping mid-stream") ? "midstream" : c.name) + "_disconnect_ms",
                   static_cast<int>(ms));
    EXPECT_LT(ms, kGenerousBoundMs);
    host.released = true;
    EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
    EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);
    EXPECT_EQ(host.afterRelease.load(), 0);
    m_camera.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDriver, DriverLifetime, ::testing::ValuesIn(kDrivers),
                         [](const ::testing::TestParamInfo<DriverCase>& i) { return std::string(i.param.name); });

}  // namespace
