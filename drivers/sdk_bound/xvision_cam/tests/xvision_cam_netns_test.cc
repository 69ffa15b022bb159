// xvision_cam inside a network namespace of the test's own, where the ports the devices fix can be
// used: a video server's login and stream over videorecv_sdk from a KLEP recorder on port 40005
// (a release inside the SDK's hook among them), the MJPEG stream of ffmpeg's mpjpeg muxer, the
// LAN search by broadcast to port 64988 and the UPnP search of the SSDP group.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "fake_upnp_device.h"
#include "fake_xvision_camera.h"
#include "ffmpeg_fixture.h"
#include "host/stand_in_host.h"
#include "netdev_test/klep_recorder.h"
#include "netdev_test/scripted_tcp_server.h"
#include "netdev_test/tcp_table.h"
#include "platform/datagram.h"
#include "platform/thread.h"
#include "upnp_test_support.h"
#include "xvision_device.h"

extern char** environ;

namespace {

using Device = netdev::CDriverModule<CXvisionDevice>;
using netdev_test::KlepRecorder;
using netdev_test::TcpConnection;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// ---- the video server over videorecv_sdk ----

std::string H264Unit(uint32_t n) {
  return std::string("\0\0\0\1\x65", 5) + std::string(600, static_cast<char>('a' + n % 20));
}

// A recorder whose video connection sends key frames and whose audio connection sends PCM blocks,
// until the test drops them.
struct StreamingRecorder {
  KlepRecorder recorder{CXvisionDevice::kSdkPort};
  StreamingRecorder() {
    recorder.onVideo = [](TcpConnection& c, const netdev_test::KlepLogin&) {
      for (uint32_t n = 1; !c.Dropped(); ++n) {
        for (const std::string& p : netdev_test::VideoFrameSlices(n, H264Unit(n), n % 5 == 1 ? 0 : 1))
          if (!c.Send(p)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
    recorder.onAudio = [](TcpConnection& c, const netdev_test::KlepLogin&) {
      for (uint32_t n = 1; !c.Dropped(); ++n) {
        if (!c.Send(netdev_test::AudioBlock(n, std::string(320, 's'), 320))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
  }
};

// A host that releases its device inside the first video frame.
struct ReleasingHost {
  IUnknown* device = nullptr;
  std::atomic<int> frames{0}, afterRelease{0};
  std::atomic<bool> released{false};
  static void OnData(void* user, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {
    auto* h = static_cast<ReleasingHost*>(user);
    if (h->released) {
      ++h->afterRelease;
      return;
    }
    ++h->frames;
    h->released = true;
    h->device->Release();
  }
  static void OnStatus(void*, int) {}
};

TEST(XvisionSdk, H264AndAudioFromTheRecorder) {
  host::HostFolder folder;
  StreamingRecorder r;
  host::CallbackRecorder rec;
  auto* d = new Device;
  d->SetAudio(1);
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "E100 h.264";
  // The HTTP port answers nothing: the server is not identified, its model string says the family.
  ASSERT_EQ(d->Connect(rec.Context(), address.data(), 0, 1, user.data(), password.data(), 1, CODEC_MPEG4,
                       model.data()),
            S_OK);
  EXPECT_EQ(d->Family(), xvision::kFamilySdk);
  EXPECT_EQ(d->Codec(), CODEC_H264);
  EXPECT_TRUE(d->LoggedIn());
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  // A key frame is waited for too: the server's first one may come before the hook is set, and
  // the next is four delta frames later.
  ASSERT_TRUE(rec.WaitFor(
      [&] {
        bool key = false, audio = false;
        for (const auto& f : rec.Frames()) {
          audio |= f.kind == FRAME_AUDIO;
          key |= f.kind == 0;
        }
        return key && audio;
      },
      20000));
  // The login asked for the alarm connection too.
  EXPECT_GE(r.recorder.LoginCount(0xE0010004), 1);
  const auto logins = r.recorder.Logins();
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins[0].user, "admin");
  EXPECT_EQ(logins[0].password, "secret");

  // The server's controls go over the login's command channel, on the caller's thread.
  size_t requests = r.recorder.Requests().size();
  int state = -1;
  EXPECT_EQ(d->GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 0);  // the alarm-link block is read; its input states are not known
  EXPECT_GT(r.recorder.Requests().size(), requests);
  requests = r.recorder.Requests().size();
  d->SetDoStatus(0, 1);
  EXPECT_GT(r.recorder.Requests().size(), requests);
  EXPECT_EQ(d->GetDoStatus(0, &state), E_FAIL);
  LONG value = 0;
  // Numbers without one of the server's three image slots are refused before any slot is touched.
  constexpr LONG kWithoutSlot[] = {2, 4, 7, -1};
  for (const LONG property : kWithoutSlot) {
    EXPECT_EQ(d->GetVideoProcAmp(property, &value), E_INVALIDARG) << property;
    EXPECT_EQ(d->SetVideoProcAmp(property, 100), E_INVALIDARG) << property;
  }
  LONG min = 0, max = 0, step = 0, def = 0;
  EXPECT_EQ(d->GetVideoProcRange(0, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(max, 255);
  EXPECT_EQ(d->GetVideoProcRange(2, &min, &max, &step, &def), static_cast<HRESULT>(0x80070490));
  // Talk-back goes through the login (the SDK answers for a live one).
  EXPECT_EQ(d->EnableAudioOut(FALSE), S_OK);
  d->Disconnect();
  rec.MarkStopped();
  EXPECT_FALSE(d->LoggedIn());
  bool key = false;
  for (const auto& f : rec.Frames()) {
    if (f.kind == FRAME_AUDIO) {
      EXPECT_EQ(f.codec, CODEC_AUDIO_PCM);
      EXPECT_EQ(f.length, 320);
    } else {
      EXPECT_EQ(f.codec, CODEC_H264);
      key |= f.kind == 0;
    }
  }
  EXPECT_TRUE(key);
  EXPECT_EQ(LoadAudioCodec(*d->GetAudioParams()), CODEC_AUDIO_PCM);
  delete d;
  EXPECT_TRUE(rec.Misuse().empty());
}

// The host releases the device inside the SDK's stream hook: the release is finished on the
// joiner, no frame follows, the object and its threads are gone.
TEST(XvisionSdk, ReleaseInsideTheStreamHook) {
  host::HostFolder folder;
  StreamingRecorder r;
  ReleasingHost host;
  IQVNetDevSrcCtrl* ctrl = nullptr;
  ASSERT_EQ(netdev::CreateObject<Device>(IID_IQVNetDevSrcCtrl, reinterpret_cast<void**>(&ctrl)), S_OK);
  host.device = ctrl;
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "E100 h.264";
  ASSERT_EQ(
      ctrl->Connect(&host, address.data(), 0, 1, user.data(), password.data(), 1, CODEC_MPEG4, model.data()),
      S_OK);
  ASSERT_EQ(ctrl->StartRecieve(&ReleasingHost::OnData, &ReleasingHost::OnStatus), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return host.released.load(); }, 20000));
  ASSERT_TRUE(WaitUntil([] { return CNetDevice::LiveObjectCount() == 0; }, 10000));
  platform::DrainJoiner();
  EXPECT_EQ(host.afterRelease, 0);
  EXPECT_EQ(host.frames, 1);
}

TEST(XvisionSdk, RefusedLoginFailsTheConnect) {
  host::HostFolder folder;
  KlepRecorder recorder(CXvisionDevice::kSdkPort);
  recorder.loginPolicy = KlepRecorder::LoginPolicy::Refuse;
  host::CallbackRecorder rec;
  Device d;
  std::string address = "127.0.0.1", user = "admin", password = "wrong", model = "E100 mpeg4";
  EXPECT_EQ(d.Connect(rec.Context(), address.data(), 0, 1, user.data(), password.data(), 1, CODEC_MPEG4,
                      model.data()),
            E_FAIL);
  EXPECT_FALSE(d.LoggedIn());
  EXPECT_EQ(d.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_FAIL);
  d.Disconnect();
}

// ---- talk-back of the httpapi cameras, on their port 2280 ----

TEST(XvisionTalkBack, HttpapiSendsOnPort2280) {
  host::HostFolder folder;
  std::mutex lock;
  std::string heard;
  netdev_test::ScriptedTcpServer speaker(
      [&](TcpConnection& c) {
        std::string bytes;
        while (c.ReceiveSome(&bytes, 5000) > 0) {
          std::lock_guard<std::mutex> g(lock);
          heard = bytes;
        }
      },
      CXvisionDevice::kTalkBackPort);
  fakes::FakeXvisionCamera cam(fakes::FakeXvisionCamera::Kind::kHttpapi, "admin", "secret");
  cam.SetPage("system", fakes::HttpapiSystemPage("XP210S", 0));
  host::CallbackRecorder rec;
  Device d;
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "XP210S";
  // No client library: the stream does not open, the device is known all the same.
  d.Connect(rec.Context(), address.data(), 0, cam.Port(), user.data(), password.data(), 1, CODEC_MPEG4,
            model.data());
  ASSERT_EQ(d.Family(), xvision::kFamilyHttpapi);
  char sound[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(d.SendAudioOut(6, sound), E_FAIL);  // not enabled yet
  ASSERT_EQ(d.EnableAudioOut(TRUE), S_OK);
  EXPECT_EQ(d.SendAudioOut(6, sound), S_OK);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return heard == "abcdef";
      },
      10000));
  EXPECT_EQ(d.EnableAudioOut(FALSE), S_OK);
  EXPECT_EQ(d.SendAudioOut(6, sound), E_FAIL);
  d.Disconnect();
}

// ---- MJPEG from ffmpeg's mpjpeg muxer ----

constexpr int kFfmpegPort = 8081;

// Connects to 127.0.0.1:port, trying for up to timeoutMs (the program may not listen yet).
int ConnectLoopback(int port, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// True once ffmpeg's server listens on port, found without connecting to it: it takes one client.
bool ListensWithin(int port, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!netdev_test::ListensOn(port)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// ffmpeg serves one client and ends, so a front answers the identification requests itself and
// hands only the stream request to it. The driver connects only once ffmpeg listens: a stream
// request the front could not hand on would be answered 404 the second time.
TEST(XvisionFfmpeg, MpjpegStreamEachJpegOnce) {
  host::HostFolder folder;
  const std::vector<uint8_t> mjpeg = netdev::test::Encode(320, 240, "10", 8, {"-c:v", "mjpeg"}, "mjpeg");
  const std::vector<std::string> pictures = netdev::test::SplitJpegPictures(mjpeg);
  ASSERT_EQ(pictures.size(), 8u);
  const std::string file = folder.Path() + "stream.mjpeg";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(mjpeg.data()), mjpeg.size());
  const std::string url = "http://127.0.0.1:" + std::to_string(kFfmpegPort) + "/";
  std::vector<std::string> args = {
      "ffmpeg",  "-nostdin", "-loglevel", "error", "-f",     "mjpeg",         "-i",
      file,      "-c",       "copy",      "-f",    "mpjpeg", "-boundary_tag", "boundarydonotcross",
      "-listen", "1",        url};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ), 0);
  const bool listens = ListensWithin(kFfmpegPort, 60000);
  if (!listens) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(listens) << "ffmpeg's server did not listen";

  std::atomic<int> streams{0};
  netdev_test::ScriptedTcpServer front([&](TcpConnection& c) {
    std::string head;
    if (!c.ReceiveUntil("\r\n\r\n", &head)) return;
    if (head.rfind("GET /?action=stream", 0) != 0 || streams++ > 0) {
      c.Send("HTTP/1.0 404 Not Found\r\n\r\n");
      return;
    }
    const int fd = ConnectLoopback(kFfmpegPort, 10000);
    if (fd < 0) return;
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !c.Send(std::string_view(buffer, static_cast<size_t>(n)))) break;
    }
    ::close(fd);
    c.WaitForDrop();
  });
  host::CallbackRecorder rec;
  rec.KeepPayloads(true);
  auto* d = new Device;
  std::string address = "127.0.0.1", user = "admin", password = "secret", model = "E100 jpeg";
  ASSERT_EQ(d->Connect(rec.Context(), address.data(), 0, front.Port(), user.data(), password.data(), 1,
                       CODEC_MPEG4, model.data()),
            S_OK);
  ASSERT_EQ(d->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  const bool all = rec.WaitForFrames(pictures.size(), 60000);
  d->Disconnect();
  rec.MarkStopped();
  EXPECT_FALSE(d->LoggedIn());
  delete d;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(all);
  const auto payloads = rec.Payloads();
  ASSERT_EQ(payloads.size(), pictures.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(payloads[i].size(), pictures[i].size());
    // The part's bytes after the JPEG (its line end and five marker bytes) follow it.
    EXPECT_EQ(std::string(payloads[i].begin(),
                          payloads[i].begin() + static_cast<std::ptrdiff_t>(pictures[i].size())),
              pictures[i]);
  }
  EXPECT_TRUE(rec.Misuse().empty());
}

// ---- the LAN search ----

std::vector<uint8_t> Reply(size_t size, const std::string& name, uint32_t port) {
  std::vector<uint8_t> d(size, 0);
  for (int i = 0; i < 4; ++i) d[52 + i] = static_cast<uint8_t>(port >> (8 * i));
  std::memcpy(d.data() + 64, name.data(), std::min(name.size(), size - 64));
  return d;
}

class XvisionSearch : public upnp_test::UpnpTest {};

// A responder on port 64988 hears the 24-byte request on 255.255.255.255 and answers with a reply
// of 95 bytes, one naming a Truen device and a good one; only the good one is listed, under its
// model's alias, at the sender's address and the reply's port. An SSDP device of the maker is
// listed at its presentation URL's port, others are not.
TEST_F(XvisionSearch, UpnpThenBroadcast) {
  fake_upnp::SsdpResponder ssdp;
  fake_upnp::DescriptionServer http;
  ASSERT_TRUE(ssdp.Running()) << "run inside run_in_netns.sh";
  auto add = [&](const std::string& path, const std::string& body) {
    http.Serve(path, body);
    ssdp.AddAnswer("upnp:rootdevice", http.Url(path), "uuid:" + path + "::upnp:rootdevice");
  };
  add("/a.xml", fake_upnp::Description("uuid:a", "Lobby", "Xvision", "http://maker/", "AM9730M", "1",
                                       "http://127.0.0.1:8080/"));
  add("/b.xml",
      fake_upnp::Description("uuid:b", "Gate", "Xvision", "http://maker/", "X200", "1", "http://127.0.0.1/"));
  add("/c.xml", fake_upnp::Description("uuid:c", "Hall", "Xvision Inc", "http://maker/", "X300", "1",
                                       "http://127.0.0.1:8082/"));

  platform::DatagramSocket device;
  ASSERT_TRUE(device.Open());
  ASSERT_TRUE(device.SetBroadcast());
  ASSERT_TRUE(device.Bind(in_addr{htonl(INADDR_ANY)}, xvision::kSearchPort, true));
  platform::DatagramSocket answers;
  ASSERT_TRUE(answers.Open());
  ASSERT_TRUE(answers.SetBroadcast());
  ASSERT_TRUE(answers.Bind(in_addr{htonl(INADDR_LOOPBACK)}, 0));
  std::vector<std::vector<uint8_t>> requests;
  std::thread responder([&] {
    for (;;) {
      uint8_t buffer[512];
      const platform::Datagram got =
          device.ReceiveFrom(buffer, sizeof buffer, platform::Deadline::After(30000));
      if (!got.Ok()) return;
      if (got.count != 24) continue;  // its own answers come back to it
      requests.emplace_back(buffer, buffer + got.count);
      const sockaddr_in to = platform::Ipv4Address(in_addr{htonl(INADDR_BROADCAST)}, xvision::kSearchPort);
      for (const auto& r : {Reply(95, "Xvision X100B", 81), Reply(96, "Truen TCAM-1", 82),
                            Reply(96, "Xvision AM9730M", 8090)})
        answers.SendTo(to, r.data(), r.size());
    }
  });
  Device d;
  // The test's search record in place of devbase's shared one (the first device object sets it).
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s",
                settingsFile.c_str());
  int count = -1;
  const HRESULT hr = d.SearchIPCam(0, &count);
  device.Shutdown();
  responder.join();
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(requests.size(), 1u);
  const auto expected = truen::SearchRequest();
  EXPECT_EQ(requests[0], std::vector<uint8_t>(expected.begin(), expected.end()));
  struct Found {
    std::string model, address;
    int port;
  };
  std::vector<Found> found;
  for (int i = 0; i < count; ++i) {
    char model[64] = "", address[64] = "";
    int port = 0;
    d.GetIPCamModelFromSearch(i, model, address, &port);
    found.push_back({model, address, port});
  }
  ASSERT_EQ(found.size(), 3u);
  // UPnP first, in the order the devices answered, then the broadcast.
  auto has = [&](const std::string& model, int port) {
    for (const Found& f : found)
      if (f.model == model && f.address == "127.0.0.1" && f.port == port) return true;
    return false;
  };
  EXPECT_TRUE(has("Xvision - X100D", 8080));
  EXPECT_TRUE(has("Xvision - X200", 80));
  EXPECT_EQ(found.back().model, "Xvision - X100D");
  EXPECT_EQ(found.back().port, 8090);
}

}  // namespace
