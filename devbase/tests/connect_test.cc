// Connect, the stream records, DeliverData and the thread rules without a peer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "devbase/net_device.h"
#include "host/stand_in_host.h"
#include "netdev_test/refused_port.h"
#include "platform/ini_file.h"
#include "platform/socket_io.h"
#include "scoped_env.h"
#include "test_driver/test_cam.h"

namespace {

using devbase_test::ScopedEnv;
using Clock = std::chrono::steady_clock;

// The test driver with a hook in place of its stream properties.
class PropsCam : public CTestCam {
 public:
  std::function<void(_tagVideoParams*)> props;
  int propsCalls = 0;
  HRESULT GetStreamProps(_tagVideoParams* video, _tagAudioParams*) override {
    ++propsCalls;
    if (props) props(video);
    return S_OK;
  }
};
using Cam = netdev::CDriverModule<PropsCam>;

// The binary's host folder comes from the environment in device_object_test.cc.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cam first;  // the first object of the process fixes the host folder
    std::remove(CNetDevice::LatestSettingsPath().c_str());
  }
  HRESULT ConnectCam(Cam& c, const char* user, const char* password, int stream = 1, int camera = 1,
                     CODEC_TYPE codec = CODEC_H264) {
    std::string u = user ? user : "", p = password ? password : "";
    return c.Connect(&rec, address, camera, 8080, user ? u.data() : nullptr, password ? p.data() : nullptr,
                     stream, codec, nullptr);
  }
  ScopedEnv mask{"TESTCAM_MASK", "0"};
  host::CallbackRecorder rec;
  char address[32] = "HTTP://LOCALHOST";
};

TEST_F(ConnectTest, MissingContextOrAddressFails) {
  Cam c;
  char a[] = "127.0.0.1";
  EXPECT_EQ(c.Connect(nullptr, a, 1, 80, nullptr, nullptr, 1, CODEC_H264, nullptr), E_FAIL);
  EXPECT_EQ(c.IsCamAlive(), 0);
  EXPECT_EQ(c.Connect(&rec, nullptr, 1, 80, nullptr, nullptr, 1, CODEC_H264, nullptr), E_FAIL);
  EXPECT_EQ(c.This(), &rec);
  EXPECT_EQ(c.IsCamAlive(), 0);
}

TEST_F(ConnectTest, AddressPortsAndPresets) {
  Cam c;
  char model[] = "T100";
  ASSERT_EQ(c.Connect(&rec, address, 7, 8080, nullptr, nullptr, 1, CODEC_H264, model), S_OK);
  EXPECT_EQ(c.IsCamAlive(), 1);
  EXPECT_STREQ(c.m_szAddress, "HTTP://LOCALHOST");
  EXPECT_STREQ(c.GetIPAddr(), "127.0.0.1");
  EXPECT_EQ(c.GetCameraID(), 7);
  EXPECT_EQ(c.GetHttpPort(), 8080);
  EXPECT_EQ(c.m_VideoParams.port, 8080);
  EXPECT_EQ(c.m_AudioParams.port, 8080);
  EXPECT_EQ(c.ModelName(), "T100");
  const auto& bmi = c.m_VideoParams.vih.bmiHeader;
  EXPECT_EQ(c.m_VideoParams.codec, CODEC_MPEG4);  // the stored default, not the argument
  EXPECT_EQ(bmi.biWidth, 320);
  EXPECT_EQ(bmi.biHeight, 240);
  EXPECT_EQ(bmi.biBitCount, 24);
  EXPECT_EQ(bmi.biPlanes, 1);
  EXPECT_EQ(bmi.biSize, 40u);
  EXPECT_EQ(bmi.biCompression, FourCCForCodec(CODEC_MPEG4));
  EXPECT_EQ(bmi.biSizeImage, BitmapImageSize(320, 240));
  EXPECT_EQ(c.m_VideoParams.vih.AvgTimePerFrame, 333333);
  EXPECT_EQ(c.propsCalls, 1);
  const CNetDevice::ConnectionTarget t = c.Target();
  EXPECT_EQ(t.address, "HTTP://LOCALHOST");
  EXPECT_EQ(t.ip, "127.0.0.1");
  EXPECT_EQ(t.httpPort, 8080);
  EXPECT_EQ(t.cameraId, 7);
  EXPECT_EQ(t.user, c.m_szUser);
  EXPECT_EQ(t.password, c.m_szPassword);
}

// A driver's own thread reads the target while host Connects move the object between two
// cameras: every copy it gets is one camera's whole target, never a mix of the two.
TEST_F(ConnectTest, TheTargetIsOneCamerasWholeTargetWhileConnectsMoveIt) {
  Cam c;
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, mixed{0};
  std::thread reader([&] {
    while (!stop) {
      const CNetDevice::ConnectionTarget t = c.Target();
      ++reads;
      if (t.address.empty()) continue;
      const bool first = t.address == "127.0.0.1";
      if (first != (t.httpPort == 8081) || first != (t.user == "first") || first != (t.cameraId == 1)) ++mixed;
    }
  });
  for (int i = 0; i < 200; ++i) {
    const bool first = i % 2 == 0;
    std::string a = first ? "127.0.0.1" : "localhost", u = first ? "first" : "second", p = "pw";
    c.Connect(&rec, a.data(), first ? 1 : 2, first ? 8081 : 8082, u.data(), p.data(), 1, CODEC_H264, nullptr);
  }
  while (reads < 10) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
}

TEST_F(ConnectTest, CredentialsComeFromOneSource) {
  struct Case {
    const char* user;
    const char* password;
    const char* wantUser;
    const char* wantPassword;
  } cases[] = {
      {"", "given", "tester", ""},       // empty user: the default user and the default password
      {nullptr, "given", "tester", ""},  // NULL counts as empty
      {"admin", "pw", "admin", "pw"},
      {"admin", nullptr, "admin", ""},
  };
  for (const auto& k : cases) {
    Cam c;
    ASSERT_EQ(ConnectCam(c, k.user, k.password), S_OK);
    EXPECT_STREQ(c.GetUserNameA(), k.wantUser);
    EXPECT_STREQ(c.GetPassword(), k.wantPassword);
    EXPECT_EQ(std::string(c.GetBase64Encode()), Base64Credentials(k.wantUser, k.wantPassword));
  }
  Cam c;
  const std::string user(63, 'u'), password(63, 'p');
  ASSERT_EQ(ConnectCam(c, user.c_str(), password.c_str()), S_OK);
  EXPECT_EQ(std::string(c.GetBase64Encode()), Base64Credentials(user.c_str(), password.c_str()));
}

TEST_F(ConnectTest, StreamIndexRulesAndReconnectKeepsIt) {
  struct Case {
    int stream, index;
  } cases[] = {{0, 0}, {-3, 0}, {1, 0}, {2, 1}, {5, 4}};
  for (const auto& k : cases) {
    Cam c;
    ASSERT_EQ(ConnectCam(c, "", "", k.stream), S_OK);
    EXPECT_EQ(c.GetVideoChannel(), k.index) << k.stream;
  }
  Cam c;
  ASSERT_EQ(ConnectCam(c, "admin", "pw", 2), S_OK);
  c.m_bConnected = 0;                  // as after a failed round
  EXPECT_EQ(c.CheckDeviceAlive(), 0);  // mask 0: no socket, only the reconnect
  EXPECT_EQ(c.IsCamAlive(), 1);
  EXPECT_EQ(c.GetVideoChannel(), 1);
  EXPECT_STREQ(c.GetUserNameA(), "admin");
  EXPECT_STREQ(c.GetPassword(), "pw");
  EXPECT_STREQ(c.GetIPAddr(), "127.0.0.1");
  EXPECT_EQ(c.propsCalls, 2);
}

// The test driver, recording the model text each Connect gives it.
class ModelCam : public PropsCam {
 public:
  std::vector<std::string> models;
  HRESULT Connect(void* hostContext, char* address, int cameraId, int port, char* user, char* password,
                  int streamNumber, CODEC_TYPE codec, char* model) override {
    models.push_back(model ? model : "(none)");
    return PropsCam::Connect(hostContext, address, cameraId, port, user, password, streamNumber, codec, model);
  }
};

// The field the host reads back keeps 31 characters; the whole text stays beside it, goes back into
// the driver's Connect at the video thread's reconnect, and is replaced only by a Connect that names
// another text.
TEST_F(ConnectTest, TheWholeModelTextIsKeptAndPassedBackAtTheReconnect) {
  netdev::CDriverModule<ModelCam> c;
  const std::string text = "Front Entrance Camera 01(H.264 1920x1080 Stream2)";
  std::string model = text;
  ASSERT_EQ(c.Connect(&rec, address, 1, 8080, nullptr, nullptr, 1, CODEC_H264, model.data()), S_OK);
  char shown[64] = {};
  c.GetModelName(shown);
  EXPECT_EQ(std::string(shown), text.substr(0, 31));
  EXPECT_EQ(c.HostModelText(), text);
  c.m_bConnected = 0;  // as after a failed round
  EXPECT_EQ(c.CheckDeviceAlive(), 0);
  EXPECT_EQ(c.models.back(), text);
  EXPECT_EQ(c.HostModelText(), text);
  ASSERT_EQ(c.Connect(&rec, address, 1, 8080, nullptr, nullptr, 1, CODEC_H264, nullptr), S_OK);
  EXPECT_EQ(c.HostModelText(), text);
  std::string other = "T100";
  ASSERT_EQ(c.Connect(&rec, address, 1, 8080, nullptr, nullptr, 1, CODEC_H264, other.data()), S_OK);
  EXPECT_EQ(c.HostModelText(), "T100");
  c.GetModelName(shown);
  EXPECT_STREQ(shown, "T100");
}

TEST_F(ConnectTest, ImplausibleStreamPropertiesAreSanitised) {
  platform::IniFile::Update(CNetDevice::LatestSettingsPath(), [](platform::IniDocument& d) {
    d.Set("channel01", "vcodec", "mjpg");
    d.Set("channel01", "width", "800");
    d.Set("channel01", "height", "600");
  });
  struct Case {
    const char* name;
    CODEC_TYPE codec;
    int width, height;
    REFERENCE_TIME interval;
    CODEC_TYPE wantCodec;
    int wantWidth, wantHeight;
    REFERENCE_TIME wantInterval;
  } cases[] = {
      {"kept", CODEC_H264, 1280, 720, 400000, CODEC_H264, 1280, 720, 400000},
      {"width 0", CODEC_H264, 0, 720, 400000, CODEC_H264, 800, 600, 400000},
      {"height 50000", CODEC_H264, 1280, 50000, 400000, CODEC_H264, 800, 600, 400000},
      {"width 40961", CODEC_H264, 40961, 720, 400000, CODEC_H264, 800, 600, 400000},
      {"interval 0", CODEC_H264, 1280, 720, 0, CODEC_H264, 1280, 720, 333333},
      {"negative codec", static_cast<CODEC_TYPE>(-1), 1280, 720, 1, CODEC_MJPEG, 1280, 720, 1},
      {"codec 0 takes the argument", CODEC_UNKNOWN, 1280, 720, 1, CODEC_H263, 1280, 720, 1},
  };
  for (const auto& k : cases) {
    Cam c;
    c.props = [&](_tagVideoParams* v) {
      v->codec = k.codec;
      v->vih.bmiHeader.biWidth = k.width;
      v->vih.bmiHeader.biHeight = k.height;
      v->vih.AvgTimePerFrame = k.interval;
    };
    ASSERT_EQ(ConnectCam(c, "", "", 1, 1, CODEC_H263), S_OK) << k.name;
    const auto& v = c.m_VideoParams;
    EXPECT_EQ(v.codec, k.wantCodec) << k.name;
    EXPECT_EQ(v.vih.bmiHeader.biWidth, k.wantWidth) << k.name;
    EXPECT_EQ(v.vih.bmiHeader.biHeight, k.wantHeight) << k.name;
    EXPECT_EQ(v.vih.AvgTimePerFrame, k.wantInterval) << k.name;
    EXPECT_EQ(v.vih.bmiHeader.biCompression, FourCCForCodec(k.wantCodec)) << k.name;
    EXPECT_EQ(v.vih.bmiHeader.biSizeImage, BitmapImageSize(k.wantWidth, k.wantHeight)) << k.name;
  }
}

TEST_F(ConnectTest, IdentificationResultDecidesOnStreamProperties) {
  struct Case {
    const char* result;
    int calls;
  } cases[] = {{"0", 1}, {"1", 1}, {"2", 0}, {"-1", 0}};
  for (const auto& k : cases) {
    ScopedEnv identify("TESTCAM_IDENTIFY", k.result);
    Cam c;
    c.props = [](_tagVideoParams* v) { v->vih.bmiHeader.biWidth = 1024; };
    EXPECT_EQ(ConnectCam(c, "", ""), S_OK) << k.result;  // connected whatever the result
    EXPECT_EQ(c.propsCalls, k.calls) << k.result;
    EXPECT_EQ(c.m_VideoParams.vih.bmiHeader.biWidth, k.calls ? 1024 : 320) << k.result;
  }
}

TEST_F(ConnectTest, DriverRefusalFailsTheConnect) {
  {
    ScopedEnv fail("TESTCAM_AFTERCONNECT_FAIL", "1");
    Cam c;
    EXPECT_EQ(ConnectCam(c, "", ""), E_FAIL);
    EXPECT_EQ(c.IsCamAlive(), 0);
  }
  Cam c;
  c.props = [&](_tagVideoParams*) { c.m_bConnected = 0; };
  EXPECT_EQ(ConnectCam(c, "", ""), E_FAIL);
  EXPECT_EQ(c.IsCamAlive(), 0);
}

// A host's Connect with another camera id loads that channel's stored defaults before it takes
// the camera id: a picture delivered between the two is stored under the channel whose defaults
// it moved, not under the camera id the object still has.
TEST_F(ConnectTest, APictureBetweenAConnectsDefaultsAndItsCameraIdIsStoredUnderTheNewChannel) {
  Cam c;
  ASSERT_EQ(ConnectCam(c, "", "", 1, 3), S_OK);
  c.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  const std::string path = CNetDevice::LatestSettingsPath();
  char frame[] = "data";
  c.DeliverData(CODEC_H264, FRAME_I, 4, 15, 704, 480, frame);
  ASSERT_EQ(platform::IniFile::ReadInt(path, "channel03", "width", 0), 704);

  c.LoadDefStreamsPropsFromeINIFile(4);  // the Connect of camera 4, its camera id not yet taken
  c.DeliverData(CODEC_H264, FRAME_I, 4, 15, 1280, 720, frame);
  EXPECT_EQ(platform::IniFile::ReadInt(path, "channel04", "width", 0), 1280);
  EXPECT_EQ(platform::IniFile::ReadInt(path, "channel04", "height", 0), 720);
  EXPECT_EQ(platform::IniFile::ReadInt(path, "channel03", "width", 0), 704);
  c.Disconnect();
}

TEST_F(ConnectTest, DeliverDataRecordsAndStoresPlausibleFormats) {
  Cam c;
  ASSERT_EQ(ConnectCam(c, "", "", 1, 3), S_OK);  // channel 3: MPEG-4 320 x 240
  c.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  const std::string path = CNetDevice::LatestSettingsPath();
  char frame[] = "data";

  c.DeliverData(CODEC_H264, FRAME_P, 4, 15, 100, 100, frame);  // implausible: record only
  EXPECT_EQ(c.m_VideoParams.codec, CODEC_H264);
  EXPECT_EQ(c.m_VideoParams.vih.bmiHeader.biWidth, 100);
  EXPECT_EQ(c.m_DefaultCodec, CODEC_MPEG4);
  EXPECT_EQ(platform::IniFile::ReadString(path, "channel03", "vcodec", "<none>"), "<none>");

  c.DeliverData(CODEC_H264, FRAME_I, 4, 15, 704, 480, frame);
  EXPECT_EQ(c.m_DefaultCodec, CODEC_H264);
  EXPECT_EQ(c.m_nDefaultWidth, 704);
  EXPECT_EQ(platform::IniFile::ReadString(path, "channel03", "vcodec"), "h264");
  EXPECT_EQ(platform::IniFile::ReadInt(path, "channel03", "width", 0), 704);
  EXPECT_EQ(platform::IniFile::ReadInt(path, "channel03", "height", 0), 480);

  c.DeliverData(CODEC_H264_ALT, FRAME_I, 4, 15, 704, 480, frame);  // codec 8 is stored as "mpeg4"
  EXPECT_EQ(platform::IniFile::ReadString(path, "channel03", "vcodec"), "mpeg4");

  c.DeliverData(CODEC_AUDIO_AAC, FRAME_AUDIO, 4, 50, 0, 0, frame);
  EXPECT_EQ(c.m_AudioParams.codec, CODEC_AUDIO_AAC);
  EXPECT_EQ(c.m_DefaultAudioCodec, CODEC_AUDIO_AAC);
  EXPECT_EQ(c.m_VideoParams.codec, CODEC_H264_ALT);  // audio leaves the video record

  char event[] = "{}";
  c.DeliverData(CODEC_UNKNOWN, FRAME_EVENT, 3, 0, 0, 0, event);  // an event text is not a video frame
  EXPECT_EQ(c.m_VideoParams.codec, CODEC_H264_ALT);
  EXPECT_EQ(c.m_VideoParams.vih.bmiHeader.biWidth, 704);

  auto frames = rec.Frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[0].codec, CODEC_H264);
  EXPECT_EQ(frames[0].kind, FRAME_P);
  EXPECT_EQ(frames[0].length, 4);
  EXPECT_EQ(frames[0].rate, 15);
  EXPECT_EQ(frames[3].kind, FRAME_AUDIO);
  EXPECT_EQ(frames[4].kind, FRAME_EVENT);
}

// The stream's silence watch runs from the last video frame the host was handed: audio and event
// texts leave it running, and a base without a limit never finds it passed.
TEST_F(ConnectTest, DeliverDataRestartsTheSilenceWatchAtEveryVideoFrame) {
  Cam c;
  ASSERT_EQ(ConnectCam(c, "", ""), S_OK);
  c.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  EXPECT_FALSE(c.PictureWatch().Passed());
  EXPECT_TRUE(c.PictureWatch().End().IsNever());
  c.SetPictureSilenceLimit(60000);
  char frame[] = "data";
  struct Case {
    const char* name;
    ULONG kind;
    CODEC_TYPE codec;
    bool restarts;
  };
  const Case cases[] = {{"key frame", FRAME_I, CODEC_H264, true},
                        {"other frame", FRAME_P, CODEC_H264, true},
                        {"third kind", FRAME_B, CODEC_MPEG4, true},
                        {"audio", FRAME_AUDIO, CODEC_AUDIO_AAC, false},
                        {"event text", FRAME_EVENT, CODEC_UNKNOWN, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const platform::Deadline before = c.PictureWatch().End();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c.DeliverData(k.codec, k.kind, 4, 15, 704, 480, frame);
    const uint32_t left = before.RemainingMs(), now = c.PictureWatch().End().RemainingMs();
    // A restart moves the end by the time slept at least; no restart leaves it where it was.
    if (k.restarts) {
      EXPECT_GE(now, left + 20);
    } else {
      EXPECT_LE(now, left + 1);
    }
  }
  c.SetPictureSilenceLimit(0);
  EXPECT_TRUE(c.PictureWatch().Passed());
}

// A driver whose StreamingVideoData returns after each round of its own (a supervision loop) is
// held to its silence limit as one whose loop reads on: the video thread restarts the watch when
// the stream begins, not at each round, and ends a round that finds it passed with
// NETDEV_STATUS_NO_DATA. Pictures handed on through either delivery keep it from passing.
class RoundCam : public CTestCam {
 public:
  enum class Rounds { kNoPicture, kHostData, kDeliverData };
  std::atomic<Rounds> rounds{Rounds::kNoPicture};
  std::atomic<int> roundCount{0};
  int CheckDeviceAlive() override { return 0; }
  int BeforeVideoStreaming(SOCKET&) override { return 0; }
  int StreamingVideoData(SOCKET&) override {
    ++roundCount;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char frame[] = "data";
    if (rounds == Rounds::kHostData) HostData(CODEC_H264, FRAME_P, 4, 30, 320, 240, frame);
    if (rounds == Rounds::kDeliverData) DeliverData(CODEC_H264, FRAME_P, 4, 30, 320, 240, frame);
    return 0;
  }
};

TEST_F(ConnectTest, RoundsWithoutAPictureAreHeldToTheSilenceLimit) {
  ScopedEnv m("TESTCAM_MASK", "1");
  constexpr uint32_t kLimitMs = 1500;
  struct Case {
    const char* name;
    RoundCam::Rounds rounds;
    bool lost;
  } cases[] = {{"rounds without a picture", RoundCam::Rounds::kNoPicture, true},
               {"a picture a round through HostData", RoundCam::Rounds::kHostData, false},
               {"a picture a round through DeliverData", RoundCam::Rounds::kDeliverData, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    netdev::CDriverModule<RoundCam> c;
    c.SetPictureSilenceLimit(kLimitMs);
    c.rounds = k.rounds;
    host::CallbackRecorder recorder;
    char a[] = "127.0.0.1";
    ASSERT_EQ(c.Connect(&recorder, a, 1, 8080, nullptr, nullptr, 1, CODEC_H264, nullptr), S_OK);
    ASSERT_EQ(c.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    if (k.lost) {
      ASSERT_TRUE(recorder.WaitForStatus(NETDEV_STATUS_NO_DATA, 15000));
      EXPECT_GT(c.roundCount.load(), 1) << "the stream must run several rounds before the limit";
    } else {
      // Rounds of 20 ms for more than twice the limit: the watch is restarted by each picture.
      EXPECT_FALSE(recorder.WaitFor([&] { return !recorder.Statuses().empty(); }, 2 * kLimitMs + 1000));
      EXPECT_GT(recorder.FrameCount(), 10u);
    }
    c.Disconnect();
  }
}

// A driver that takes each picture over a connection of its own and refuses what the camera
// answers (a picture too big to take, a part cut short) returns from its round with no picture:
// such rounds are paced as failed attempts, one connection a turn of the object, where the video
// thread opened the next connection at once, hundreds a second. Rounds that hand a picture on, and
// rounds that began no connection, go on at once.
class ConnectingRoundCam : public RoundCam {
 public:
  // Each round begins a connection (to a port that refuses it) before it reads.
  int StreamingVideoData(SOCKET& s) override {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_refusing));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    platform::ConnectWithin(fd, to, platform::Deadline::After(500));
    ::close(fd);
    return RoundCam::StreamingVideoData(s);
  }

 private:
  const int m_refusing = netdev_test::RefusingLoopbackPort();
};

TEST_F(ConnectTest, RoundsOverConnectionsOfTheirOwnThatBringNoPictureArePaced) {
  ScopedEnv m("TESTCAM_MASK", "1");
  struct Case {
    const char* name;
    RoundCam::Rounds rounds;
    bool paced;
  } cases[] = {{"a connection a round, no picture", RoundCam::Rounds::kNoPicture, true},
               {"a connection a round and a picture", RoundCam::Rounds::kHostData, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    netdev::CDriverModule<ConnectingRoundCam> c;
    c.SetPictureSilenceLimit(60000);
    c.rounds = k.rounds;
    host::CallbackRecorder recorder;
    char a[] = "127.0.0.1";
    ASSERT_EQ(c.Connect(&recorder, a, 1, 8080, nullptr, nullptr, 1, CODEC_H264, nullptr), S_OK);
    ASSERT_EQ(c.StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const int rounds = c.roundCount.load();
    const auto start = Clock::now();
    c.Disconnect();
    const long long disconnectMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("[ measured ] %s: %d rounds in 3 s, Disconnect %lld ms\n", k.name, rounds, disconnectMs);
    if (k.paced) {
      // A turn of a second for each connection: about three in 3 s.
      EXPECT_LE(rounds, 4);
    } else {
      EXPECT_GT(rounds, 50);
    }
    EXPECT_TRUE(recorder.Statuses().empty());
    EXPECT_LT(disconnectMs, 500);
  }
}

TEST_F(ConnectTest, ThreadMaskRules) {
  {
    ScopedEnv m("TESTCAM_MASK", "2");
    Cam c;
    ASSERT_EQ(ConnectCam(c, "", ""), S_OK);
    EXPECT_EQ(c.StartRecieve(&host::CallbackRecorder::OnData, nullptr), S_OK);
    EXPECT_FALSE(c.m_hMainThread.joinable());  // mask 2 with audio off: no thread at all
    EXPECT_FALSE(c.m_hAudioThread.joinable());
    const auto start = Clock::now();
    c.Disconnect();
    // Generous: only a wait for a thread's receive time-out would come near it.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 5000);
    EXPECT_TRUE(c.IsTerminate());
  }
  Cam c;  // mask 0, audio on: still no thread
  c.SetAudio(1);
  ASSERT_EQ(ConnectCam(c, "", ""), S_OK);
  c.StartRecieve(&host::CallbackRecorder::OnData, nullptr);
  EXPECT_FALSE(c.m_hAudioThread.joinable());
  EXPECT_FALSE(c.m_hMainThread.joinable());
  c.Disconnect();
  c.Disconnect();  // twice is harmless
}

}  // namespace
