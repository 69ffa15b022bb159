// apexx_cam as the host loads it, against the fake Apexx camera on loopback: identification by the
// start pages, the session (control, video and audio connections, PLAY byte for byte), MPEG-4 with
// the configuration kept for the next key frame, MJPEG, a wrong magic, a busy camera, TEARDOWN, and
// an audio connection that is drained.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "common/base64.h"
#include "fake_apexx_camera.h"
#include "host/stand_in_host.h"

namespace {

using fakes::ApexxCamera;
using fakes::ApexxConfig;
using fakes::ApexxFrame;
using host::CallbackRecorder;

class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// Bitstreams made with ffmpeg's test source (the iCanTek fake's fixtures).
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(NETDEV_SOURCE_DIR) + "/tests/support/media/icantek/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char kUser[] = "admin";
const char kPassword[] = "pass";
const char kAgent[] = "KorvelVision (http://www.korvelvision.example/apexx/)";

class ApexxWire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "apexx_cam.so")) << lib.Error(); }
  IQVNetDevSrcCtrl* Start(ApexxCamera& camera, CallbackRecorder& rec, int audio = 0) {
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    EXPECT_NE(src, nullptr);
    char address[] = "127.0.0.1";
    std::string user = kUser, password = kPassword;
    src->SetAudio(audio);
    EXPECT_EQ(src->Connect(rec.Context(), address, 1, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN,
                           nullptr),
              S_OK);
    EXPECT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    return src;
  }
  static void Stop(IQVNetDevSrcCtrl* src, CallbackRecorder& rec) {
    src->Disconnect();
    rec.MarkStopped();
    EXPECT_EQ(src->Release(), 0u);
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
  host::DriverLibrary lib;
};

TEST_F(ApexxWire, IdentifiedByItsStartPage) {
  struct Case {
    const char* name;
    int indexStatus;
    std::string index;
    int homeStatus;
    std::string home;
    HRESULT result;
    const char* model;
  } cases[] = {
      {"motion page", 200, "<a href=\"/main/cs_motion.asp\">", 404, "", S_OK, "Apexx - SIP Camera"},
      {"second page", 404, "", 200, "<frameset rows=\"100%,*\">", S_OK, "Apexx - MVB-220G"},
      {"known to neither", 200, "<html>", 404, "", S_OK, "unchanged"},
      {"neither answers 200", 401, "", 404, "", E_FAIL, "unchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApexxConfig config;
    config.indexStatus = c.indexStatus;
    config.indexPage = c.index;
    config.homeStatus = c.homeStatus;
    config.homePage = c.home;
    ApexxCamera camera(config);
    auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
    char address[] = "127.0.0.1", model[64] = "unchanged";
    std::string user = kUser, password = kPassword;
    EXPECT_EQ(create->CheckIPCamModel(address, camera.Port(), user.data(), password.data(), model), c.result);
    EXPECT_STREQ(model, c.model);
    const auto pages = camera.Requests();
    ASSERT_FALSE(pages.empty());
    EXPECT_NE(pages[0].head.find("Authorization: Basic " + Base64Credentials(kUser, kPassword)), std::string::npos);
    EXPECT_EQ(pages.size(), c.indexStatus == 200 ? 1u : 2u);
    create->Release();
  }
}

TEST_F(ApexxWire, SessionConnectionsPlayAndTeardown) {
  const std::string mpeg4 = Fixture("testsrc_352x288_i.m4v");
  const size_t vop = mpeg4.find(std::string("\x00\x00\x01\xB6", 4));
  ASSERT_NE(vop, std::string::npos);
  const std::string configuration = mpeg4.substr(0, vop), intra = mpeg4.substr(vop);
  ASSERT_EQ(configuration.substr(0, 4), std::string("\x00\x00\x01\xB0", 4));
  const std::string predicted("\x00\x00\x01\xB6\x50\x11\x22", 7);
  ApexxConfig config;
  config.opening = ApexxFrame(configuration) + ApexxFrame(predicted) + ApexxFrame(intra);
  config.audioBytes = 8u << 20;
  ApexxCamera camera(config);
  CallbackRecorder rec;
  rec.KeepPayloads(true);
  auto* src = Start(camera, rec, 1);
  // Copied as a host copies them: the stream's threads store into the records meanwhile.
  EXPECT_EQ(CopyVideoParams(*src->GetVideoParams()).codec, CODEC_MPEG4);
  EXPECT_EQ(CopyAudioParams(*src->GetAudioParams()).codec, CODEC_AUDIO_G711U_ALT);
  ASSERT_TRUE(rec.WaitForFrames(2, 20000));
  const auto frames = rec.Frames();
  // The configuration is kept, not delivered; the predicted frame goes alone; the next key frame
  // carries the configuration in front and its size.
  EXPECT_EQ(frames[0].kind, FRAME_P);
  EXPECT_EQ(static_cast<size_t>(frames[0].length), predicted.size());
  EXPECT_EQ(frames[1].kind, FRAME_I);
  EXPECT_EQ(frames[1].codec, CODEC_MPEG4);
  EXPECT_EQ(static_cast<size_t>(frames[1].length), mpeg4.size());
  EXPECT_EQ(frames[1].width, 352);
  EXPECT_EQ(frames[1].height, 288);
  EXPECT_EQ(frames[1].rate, 30);
  const auto payloads = rec.Payloads();
  EXPECT_EQ(std::string(payloads[1].begin(), payloads[1].end()), mpeg4);
  // The audio connection is read away while nothing of it is delivered.
  ASSERT_TRUE(rec.WaitFor([&] { return camera.AudioTaken() >= config.audioBytes; }, 30000));
  for (const auto& f : rec.Frames()) EXPECT_NE(f.kind, FRAME_AUDIO);
  Stop(src, rec);

  const std::string auth = Base64Credentials(kUser, kPassword);
  const std::string common = std::string("\r\nAccept: */*\r\nUser-Agent: ") + kAgent +
                             "\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth + "\r\n\r\n";
  ASSERT_EQ(camera.RequestsTo("GET /Stream/Control ").size(), 1u);
  EXPECT_EQ(camera.RequestsTo("GET /Stream/Control ")[0].head, "GET /Stream/Control HTTP/1.0" + common);
  ASSERT_EQ(camera.RequestsTo("GET /Stream/Video?").size(), 1u);
  EXPECT_EQ(camera.RequestsTo("GET /Stream/Video?")[0].head, "GET /Stream/Video?Session=4711 HTTP/1.0" + common);
  ASSERT_EQ(camera.RequestsTo("GET /Stream/Audio?").size(), 1u);
  EXPECT_EQ(camera.RequestsTo("GET /Stream/Audio?")[0].head, "GET /Stream/Audio?Session=4711 HTTP/1.0" + common);
  const auto posts = camera.RequestsTo("POST /Stream/Control ");
  ASSERT_EQ(posts.size(), 2u);
  const std::string play = "PLAY rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\nSession: 4711\r\nRange: npt=0.000-\r\n\r\n";
  EXPECT_EQ(posts[0].head + posts[0].body,
            std::string("POST /Stream/Control HTTP/1.0\r\nAccept: */*\r\nUser-Agent: ") + kAgent +
                "\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + auth +
                "\r\nContent-Type: application/x-rtsp-tunnelled\r\nContent-Length: " + std::to_string(play.size()) +
                "\r\n\r\n" + play);
  EXPECT_NE(posts[1].head.find("\r\nUser-Agent: Apexx Player\r\n"), std::string::npos);
  EXPECT_EQ(posts[1].body,
            "TEARDOWN rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\nSession: 4711\r\nRange: npt=0.000-\r\n\r\n");
}

TEST_F(ApexxWire, MjpegFramesAndBadHeaders) {
  const std::string jpeg = Fixture("testsrc_176x144.jpg");
  ApexxConfig mjpeg;
  mjpeg.controlReplies = {"HTTP/1.0 200 OK\r\nSession: 3\r\n\r\nVideo MJPEG/90000\r\n"};
  mjpeg.opening = ApexxFrame("no SOF0 here") + ApexxFrame(jpeg);
  {
    ApexxCamera camera(mjpeg);
    CallbackRecorder rec;
    auto* src = Start(camera, rec);
    ASSERT_TRUE(rec.WaitForFrames(1, 20000));
    const auto f = rec.Frames().front();
    EXPECT_EQ(f.codec, CODEC_MJPEG);
    EXPECT_EQ(f.kind, FRAME_I);
    EXPECT_EQ(static_cast<size_t>(f.length), jpeg.size());
    EXPECT_EQ(f.width, 176);
    EXPECT_EQ(f.height, 144);
    Stop(src, rec);
  }
  // A wrong magic ends the attempt with 85; the camera then serves no more clients: 93.
  ApexxConfig busy;
  busy.controlReplies = {"HTTP/1.0 200 OK\r\nSession: 3\r\n\r\nVideo MJPEG/90000\r\n",
                         "HTTP/1.0 503 Service Unavailable\r\n\r\n"};
  busy.opening = ApexxFrame(jpeg, 0xA0505733);
  ApexxCamera camera(busy);
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_LIMIT_REACHED, 20000));
  const auto statuses = rec.Statuses();
  EXPECT_EQ(statuses.front().code, NETDEV_STATUS_NO_DATA);
  EXPECT_EQ(rec.FrameCount(), 0u);
  // The busy reply left the session: the next video request names it still.
  ASSERT_TRUE(rec.WaitFor([&] { return camera.RequestsTo("GET /Stream/Video?").size() >= 2; }, 20000));
  const auto videos = camera.RequestsTo("GET /Stream/Video?");
  EXPECT_EQ(videos[1].head.substr(0, 29), "GET /Stream/Video?Session=3 H");
  Stop(src, rec);
}

// A session that plays already sends its frames right behind the video reply's header (the fake's
// one write brings both): the bytes that came with the header are the stream's first, not lost,
// so the frames stay in step and reach the host.
TEST_F(ApexxWire, FramesThatComeWithTheVideoReplyHeader) {
  const std::string jpeg = Fixture("testsrc_176x144.jpg");
  ApexxConfig config;
  config.controlReplies = {"HTTP/1.0 200 OK\r\nSession: 3\r\n\r\nVideo MJPEG/90000\r\n"};
  config.opening = ApexxFrame(jpeg) + ApexxFrame(jpeg);
  config.repeated = ApexxFrame(jpeg);
  config.playing = true;
  ApexxCamera camera(config);
  CallbackRecorder rec;
  auto* src = Start(camera, rec);
  EXPECT_TRUE(rec.WaitForFrames(3, 20000));
  EXPECT_TRUE(rec.Statuses().empty());
  Stop(src, rec);
  for (const auto& f : rec.Frames()) EXPECT_EQ(static_cast<size_t>(f.length), jpeg.size());
}

// A host that, inside the 93 of a busy camera, waits for another host thread's identification on
// the same object: the identification returns while the callback waits. The 93 was reported under
// the device lock every request takes, so the identification waited behind the callback.
TEST_F(ApexxWire, A93ReachesTheHostWithNoDeviceLockHeld) {
  ApexxConfig busy;
  busy.controlReplies = {"HTTP/1.0 200 OK\r\nSession: 3\r\n\r\nVideo MJPEG/90000\r\n",
                         "HTTP/1.0 503 Service Unavailable\r\n\r\n"};
  busy.opening = ApexxFrame(Fixture("testsrc_176x144.jpg"), 0xA0505733);
  ApexxCamera camera(busy);
  struct WaitingHost {
    IDVRCreateIPCam* create = nullptr;
    int port = 0;
    std::atomic<int> identified{-1};  // 1: within the wait; 0: not
    std::thread other;
    static void OnData(void*, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {}
    static void OnStatus(void* user, int code) {
      auto* h = static_cast<WaitingHost*>(user);
      if (code != NETDEV_STATUS_LIMIT_REACHED || h->identified.load() != -1) return;
      std::promise<void> done;
      std::future<void> returned = done.get_future();
      h->other = std::thread([h, done = std::move(done)]() mutable {
        char address[] = "127.0.0.1", user[] = "admin", password[] = "pass", model[64] = "";
        h->create->CheckIPCamModel(address, h->port, user, password, model);
        done.set_value();
      });
      h->identified = returned.wait_for(std::chrono::seconds(20)) == std::future_status::ready ? 1 : 0;
    }
  } host;
  auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  ASSERT_NE(src, nullptr);
  ASSERT_EQ(src->QueryInterface(IID_IDVRCreateIPCam, reinterpret_cast<void**>(&host.create)), S_OK);
  host.port = camera.Port();
  char address[] = "127.0.0.1";
  std::string user = kUser, password = kPassword;
  ASSERT_EQ(src->Connect(&host, address, 1, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN, nullptr),
            S_OK);
  ASSERT_EQ(src->StartRecieve(&WaitingHost::OnData, &WaitingHost::OnStatus), S_OK);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (host.identified.load() == -1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  src->Disconnect();
  if (host.other.joinable()) host.other.join();
  EXPECT_EQ(host.identified.load(), 1) << "the identification waited for the callback (-1: no 93 came)";
  host.create->Release();
  EXPECT_EQ(src->Release(), 0u);
}

// Another host thread identifies a camera through an object that streams, from a thread of its
// own and from inside a frame callback that waits for it: the identification returns while the
// frames flow. The stream reader held the device lock for its whole run, host callbacks included,
// and the identification took the same lock: it waited until Disconnect, and a callback waiting for
// it never returned.
TEST_F(ApexxWire, AnIdentificationReturnsWhileTheObjectStreams) {
  struct IdentifyingHost {
    IDVRCreateIPCam* create = nullptr;
    int port = 0;
    bool fromCallback = false;
    std::atomic<int> frames{0};
    std::atomic<bool> started{false};
    std::atomic<long long> tookMs{-1};
    std::atomic<HRESULT> result{E_FAIL};
    std::promise<void> done;
    const std::shared_future<void> returned = done.get_future().share();
    std::atomic<int> waitedInCallback{-1};  // 1: returned within the callback's wait; 0: not
    std::thread other;
    void Identify() {
      started = true;
      other = std::thread([this] {
        char address[] = "127.0.0.1", user[] = "admin", password[] = "pass", model[64] = "";
        const auto start = std::chrono::steady_clock::now();
        result = create->CheckIPCamModel(address, port, user, password, model);
        tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        done.set_value();
      });
    }
    static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
      auto* h = static_cast<IdentifyingHost*>(user);
      ++h->frames;
      if (!h->fromCallback || h->started) return;
      h->Identify();
      const std::shared_future<void> returned = h->returned;
      h->waitedInCallback = returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? 1 : 0;
    }
    static void OnStatus(void*, int) {}
  };
  ApexxConfig config;
  config.controlReplies = {"HTTP/1.0 200 OK\r\nSession: 3\r\n\r\nVideo MJPEG/90000\r\n"};
  config.repeated = ApexxFrame(Fixture("testsrc_176x144.jpg"));
  const struct Case {
    const char* name;
    bool fromCallback;
  } cases[] = {{"from another host thread", false}, {"from inside a frame callback that waits", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApexxCamera camera(config);
    IdentifyingHost host;
    host.fromCallback = c.fromCallback;
    host.port = camera.Port();
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(src->QueryInterface(IID_IDVRCreateIPCam, reinterpret_cast<void**>(&host.create)), S_OK);
    char address[] = "127.0.0.1";
    std::string user = kUser, password = kPassword;
    ASSERT_EQ(src->Connect(&host, address, 1, camera.Port(), user.data(), password.data(), 1, CODEC_UNKNOWN, nullptr),
              S_OK);
    ASSERT_EQ(src->StartRecieve(&IdentifyingHost::OnData, &IdentifyingHost::OnStatus), S_OK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host.frames.load() < 2 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(host.frames.load(), 2);
    if (!c.fromCallback) host.Identify();
    const std::shared_future<void> returned = host.returned;
    const bool returnedWhileStreaming = returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // The stream goes on after it.
    const int framesThen = host.frames.load();
    const auto more = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (returnedWhileStreaming && host.frames.load() < framesThen + 3 && std::chrono::steady_clock::now() < more)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool flowedOn = host.frames.load() >= framesThen + 3;
    src->Disconnect();
    if (host.other.joinable()) host.other.join();
    EXPECT_TRUE(returnedWhileStreaming) << "the identification waited for Disconnect";
    if (c.fromCallback) {
      EXPECT_EQ(host.waitedInCallback.load(), 1);
    }
    EXPECT_EQ(host.result.load(), S_OK);
    EXPECT_TRUE(flowedOn) << "no frames after the identification";
    std::printf("[ measured ] identification %s: %lld ms\n", c.name, host.tookMs.load());
    host.create->Release();
    EXPECT_EQ(src->Release(), 0u);
  }
}

}  // namespace
