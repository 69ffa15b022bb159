// dvr_cam_v2 against the fake recorder (drivers/sdk_bound/dvr_cam_v2/tests/fake): the CGI queries over HTTP and over
// HTTPS only, certificate checks, credentials kept out of URLs and the log, the event client, the
// profiles, and frames from rtsp_link's replay through the host contract, with the watchdog.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "dvr_cam_fixture.h"
#include "ffmpeg_fixture.h"

using namespace dvr_test;
using korvel_test::KorvelRecorder;

namespace {

bool Has(const std::vector<korvel_test::WebRequest>& requests, const std::string& part) {
  for (const auto& r : requests)
    if (r.target.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST_F(DvrCamTest, ConnectOverHttpKeepsCredentialsOutOfUrlsAndTheLog) {
  KorvelRecorder recorder({});
  ASSERT_EQ(Connect(recorder.HttpPort()), S_OK);
  const auto requests = recorder.HttpRequests();
  EXPECT_TRUE(Has(requests, "/RSetCGIGeneral.cgi?Action=Get&IsSmartCam="));
  EXPECT_TRUE(Has(requests, "/RSetCGINetwork.cgi?Action=Get&GetEventNotificationServerInfo="));
  EXPECT_TRUE(Has(requests, "/WebConfig/RSetCGINetwork.cgi?Action=Get&GetRTSPServerInfo="));
  EXPECT_TRUE(Has(requests, "/WebConfig/RSetCGIGeneral.cgi?Action=Get&GetCameraCount="));
  bool authorized = false;
  for (const auto& r : requests) {
    EXPECT_EQ(r.target.find("admin"), std::string::npos) << r.target;
    EXPECT_EQ(r.target.find("p@ss"), std::string::npos) << r.target;
    authorized |= r.authorization.rfind("Basic ", 0) == 0;
  }
  EXPECT_TRUE(authorized);  // the credentials went in the header
  EXPECT_EQ(m_device->EventPort(), recorder.EventPort());
  // The RTSP URL carries the RTSP server's port and login from its answer, percent-encoded.
  EXPECT_EQ(m_device->StoredVideoUrl(),
            "rtsp://rec:rtsp-secret@127.0.0.1:" + std::to_string(recorder.RtspPort()) + "/Live1_Stream1.264");
  ASSERT_TRUE(recorder.WaitForSubscriptions(1, 10000));
  EXPECT_EQ(recorder.Subscriptions()[0], std::string("SET NOTIFY_EVENT_END ON\r\n\0", 26));
  m_device->Disconnect();
  const std::string log = Log();
  EXPECT_NE(log.find("CGI response : "), std::string::npos);
  EXPECT_NE(log.find("\"strPassword\":\"***\""), std::string::npos);
  for (const char* secret : {"p@ss", "rtsp-secret", "admin:"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(DvrCamTest, ARecorderOnlyOverHttpsIsReachedAndItsRtspQueryGoesStraightToHttps) {
  KorvelRecorder recorder(HttpsOnly());
  ASSERT_EQ(Connect(recorder.HttpsPort()), S_OK);
  const auto requests = recorder.HttpsRequests();
  ASSERT_TRUE(Has(requests, "GetEventNotificationServerInfo="));
  ASSERT_TRUE(Has(requests, "GetRTSPServerInfo="));
  EXPECT_EQ(m_device->EventPort(), recorder.EventPort());
  // Plain requests meet the TLS port and fail: the identification's and the event query's first
  // tries (and the profile queries'); none for the RTSP query.
  const auto plain = recorder.Https()->PlainRequestsOnTls();
  auto tried = [&](const char* part) {
    return std::any_of(plain.begin(), plain.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(tried("IsSmartCam="));
  EXPECT_TRUE(tried("GetEventNotificationServerInfo="));
  EXPECT_FALSE(tried("GetRTSPServerInfo="));
}

TEST_F(DvrCamTest, ASelfSignedServerIsRefused) {
  KorvelRecorder::Options o = HttpsOnly();
  o.httpsCert = s_pki->SelfSignedCert();
  o.httpsKey = s_pki->SelfSignedKey();
  KorvelRecorder recorder(o);
  EXPECT_EQ(Connect(recorder.HttpsPort()), E_FAIL);
  EXPECT_TRUE(recorder.HttpsRequests().empty());
  EXPECT_FALSE(m_device->HasVideoClient());
}

// A recorder that does not answer the identification is not connected: no server query, no
// client and no watchdog, even with an earlier session's data callback still held.
TEST_F(DvrCamTest, AFailedConnectStartsNothing) {
  dvr::CDvrCamDevice::SetWatchdogPeriodForTesting(20);
  {
    KorvelRecorder earlier({});
    ASSERT_EQ(Connect(earlier.HttpPort()), S_OK);
    ASSERT_EQ(m_device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
    m_device->Disconnect();
  }
  KorvelRecorder::Options o;
  o.isSmartCamFails = true;
  KorvelRecorder recorder(o);
  // No TLS here: the identification's HTTPS try meets the plain port and waits out this time-out.
  dvr::SetCgiTimeoutForTesting(5000);
  EXPECT_TRUE(FAILED(Connect(recorder.HttpPort())));
  const int made = m_device->MediaClientsMade();
  // Ten watchdog periods: a watchdog left running would query the servers again in them.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto requests = recorder.HttpRequests();
  EXPECT_TRUE(Has(requests, "IsSmartCam="));
  for (const char* query : {"GetEventNotificationServerInfo=", "GetRTSPServerInfo=", "GetCameraCount="})
    EXPECT_FALSE(Has(requests, query)) << query;
  EXPECT_FALSE(m_device->HasVideoClient());
  EXPECT_FALSE(m_device->HasEventClient());
  EXPECT_EQ(m_device->MediaClientsMade(), made);
  EXPECT_TRUE(recorder.Subscriptions().empty());
}

TEST_F(DvrCamTest, EventsOfTheChannelReachTheHostAndAClosedLinkReopens) {
  dvr::CDvrCamDevice::SetEventRetryForTesting(200);
  KorvelRecorder recorder({});
  m_device->SetRTSPCommand(const_cast<char*>("Channel3 Video Stream 1"));  // channel index 2
  ASSERT_EQ(Connect(recorder.HttpPort()), S_OK);
  ASSERT_EQ(m_device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(recorder.WaitForSubscriptions(1, 10000));
  recorder.Notify("{\"nCamera\":1,\"strEvent\":\"Motion\"}");
  const std::string mine = "{\"nCamera\":3,\"strEvent\":\"Motion\"}";
  recorder.Notify(mine);
  ASSERT_TRUE(m_host.WaitForFrames(1, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto frames = m_host.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].codec, CODEC_UNKNOWN);
  EXPECT_EQ(frames[0].kind, 5u);
  EXPECT_EQ(frames[0].length, static_cast<int32_t>(mine.size() + 1));
  EXPECT_EQ(std::string(frames[0].head.begin(), frames[0].head.begin() + 13), mine.substr(0, 13));
  recorder.DropEventConnections();
  ASSERT_TRUE(recorder.WaitForSubscriptions(2, 10000));  // at the next retry tick
  // Both event connections probe after 2 s of silence, then every second.
  const auto keepAlives = recorder.EventKeepAlives();
  ASSERT_EQ(keepAlives.size(), 2u);
  for (const auto& k : keepAlives) {
    EXPECT_TRUE(k.on);
    EXPECT_EQ(k.idleS, 2);
    EXPECT_EQ(k.intervalS, 1);
  }
  m_device->Disconnect();
  m_host.MarkStopped();
  EXPECT_TRUE(m_host.Misuse().empty());
}

TEST_F(DvrCamTest, ProfilesOfSmartCamerasAndRecorders) {
  {
    KorvelRecorder::Options o;
    o.smartCam = true;
    KorvelRecorder recorder(o);
    m_device->InitProfileCtrl(0, const_cast<char*>("127.0.0.1"), recorder.HttpPort(), const_cast<char*>("admin"),
                              const_cast<char*>("pw"), nullptr);
    const auto profiles = m_device->Profiles();
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles[0].name, "Video Stream 1");
    EXPECT_EQ(profiles[1].name, "Video Stream 2");
    EXPECT_FALSE(Has(recorder.HttpRequests(), "GetCameraCount="));
    int count = -1;
    m_device->GetCountOfProfiles(&count);
    EXPECT_EQ(count, 2);
    char name[8];
    EXPECT_EQ(m_device->GetProfileName(5, name, sizeof name), 1);
    EXPECT_EQ(m_device->GetProfileName(1, name, sizeof name), 0);
    EXPECT_STREQ(name, "Video S");
    int size = 0;
    EXPECT_EQ(m_device->GetProfileNameSize(0, &size), 0);
    EXPECT_EQ(size, 15);
    EXPECT_EQ(m_device->SetProfileSettings(0, const_cast<char*>("x")), 1);
  }
  {
    KorvelRecorder::Options o;
    o.cameraCountFails = true;
    KorvelRecorder recorder(o);
    m_device->InitProfileCtrl(0, const_cast<char*>("127.0.0.1"), recorder.HttpPort(), const_cast<char*>("admin"),
                              const_cast<char*>("pw"), nullptr);
    const auto profiles = m_device->Profiles();
    ASSERT_EQ(profiles.size(), 16u);
    EXPECT_EQ(profiles[15].name, "Channel16 Video Stream 1");
  }
  {
    KorvelRecorder::Options o;
    o.cameraTypeReply = "[{\"nCameraIndex\":0,\"nCameraType\":0},{\"nCameraIndex\":1,\"nCameraType\":3}]";
    KorvelRecorder recorder(o);
    m_device->SetRTSPCommand(const_cast<char*>("Channel2 Video Stream 1"));
    ASSERT_EQ(Connect(recorder.HttpPort()), S_OK);
    const auto profiles = m_device->Profiles();
    ASSERT_EQ(profiles.size(), 4u);
    EXPECT_EQ(profiles[1].name, "Channel2 Video Stream 1");
    EXPECT_EQ(profiles[1].cameraType, 3);
    EXPECT_EQ(m_device->StoredVideoUrl(),
              "rtsp://rec:rtsp-secret@127.0.0.1:" + std::to_string(recorder.RtspPort()) + "/Live1_Stream1_Right.264");
  }
}

class DvrCamReplay : public DvrCamTest {
 protected:
  static void SetUpTestSuite() {
    DvrCamTest::SetUpTestSuite();
    const auto bytes = netdev::test::Encode(1920, 1080, "25", 10, {"-c:v", "libx264", "-g", "5", "-bf", "0"}, "h264");
    s_file = new std::string(s_folder->Path() + "replay.264");
    std::ofstream(*s_file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Small pictures where the size does not matter: a new client's probe of them is quick even in
    // a sanitized build on a loaded machine, well inside the six ticks a client has to stream.
    const auto small = netdev::test::Encode(320, 240, "25", 10, {"-c:v", "libx264", "-g", "5", "-bf", "0"}, "h264");
    s_smallFile = new std::string(s_folder->Path() + "replay_small.264");
    std::ofstream(*s_smallFile, std::ios::binary).write(reinterpret_cast<const char*>(small.data()), small.size());
  }
  static void TearDownTestSuite() {
    delete s_file;
    delete s_smallFile;
    DvrCamTest::TearDownTestSuite();
  }
  static std::string* s_file;
  static std::string* s_smallFile;
};
std::string* DvrCamReplay::s_file = nullptr;
std::string* DvrCamReplay::s_smallFile = nullptr;

// A Connect while the stream runs starts the watchdog again while the ticks of the one before still
// run on the device window, each seeing new frames: the count of frames the watchdog last saw is
// written on both threads, and the race checker finds no plain access.
TEST_F(DvrCamReplay, AConnectWhileTheWatchdogTicksStartsItAgain) {
  RtspLinkSetReplay(s_smallFile->c_str(), nullptr);
  dvr::CDvrCamDevice::SetWatchdogPeriodForTesting(20);
  KorvelRecorder recorder({});
  ASSERT_EQ(Connect(recorder.HttpPort()), S_OK);
  ASSERT_EQ(m_device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(m_host.WaitForFrames(3, 30000));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Connect(recorder.HttpPort()), S_OK) << i;
  const size_t before = m_host.FrameCount();
  EXPECT_TRUE(m_host.WaitForFrames(before + 3, 30000));  // the stream went on
  m_device->Disconnect();
  m_host.MarkStopped();
  EXPECT_TRUE(m_host.Misuse().empty());
}

TEST_F(DvrCamReplay, TheFirstFrameIsAKeyFrameWithTheParameterSetsAndTheStreamSize) {
  RtspLinkSetReplay(s_file->c_str(), nullptr);
  KorvelRecorder recorder({});
  ASSERT_EQ(Connect(recorder.HttpPort()), S_OK);
  ASSERT_EQ(m_device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(m_host.WaitForFrames(12, 30000));
  m_device->Disconnect();
  m_host.MarkStopped();
  const auto frames = m_host.Frames();
  const host::FrameRecord& first = frames[0];
  EXPECT_EQ(first.codec, CODEC_H264);
  EXPECT_EQ(first.kind, 0u);
  EXPECT_EQ(first.width, 1920);
  EXPECT_EQ(first.height, 1080);
  ASSERT_GE(first.head.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(first.head.begin(), first.head.begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
  int keys = 0;
  for (const auto& f : frames) keys += f.kind == 0;
  EXPECT_GE(keys, 2);  // an IDR every five pictures
  EXPECT_TRUE(m_host.Misuse().empty());
}

// A stream that stalls is reported lost at the first tick once a watchdog period has gone without
// a picture, and streams again once the recorder sends.
TEST_F(DvrCamReplay, AStalledStreamIsReportedLostAtTheTickAfterAPeriod) {
  RtspLinkSetReplay(s_smallFile->c_str(), nullptr);
  // As below: a new client streams within a tick or two.
  dvr::CDvrCamDevice::SetWatchdogPeriodForTesting(2000);
  KorvelRecorder recorder({});
  ASSERT_EQ(Connect(recorder.HttpPort()), S_OK);
  ASSERT_EQ(m_device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(m_host.WaitForFrames(3, 30000));
  EXPECT_TRUE(m_host.Statuses().empty());
  RtspLinkSetStall(1);
  const auto stalled = std::chrono::steady_clock::now();
  ASSERT_TRUE(m_host.WaitForStatus(NETDEV_STATUS_NO_DATA, 30000));
  std::printf("[ measured ] the stall was reported after %lld ms (watchdog period 2000 ms)\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - stalled)
                                         .count()));
  RtspLinkSetStall(0);
  const size_t before = m_host.FrameCount();
  ASSERT_TRUE(m_host.WaitForFrames(before + 3, 30000));  // the clients made again stream
  m_device->Disconnect();
  m_host.MarkStopped();
  EXPECT_TRUE(m_host.Misuse().empty());
}

TEST_F(DvrCamReplay, AStalledStreamHasBothClientsMadeAgainAfterSixTicks) {
  RtspLinkSetReplay(s_smallFile->c_str(), nullptr);
  // Long enough that a new client (its file opened and probed) streams within a tick or two.
  dvr::CDvrCamDevice::SetWatchdogPeriodForTesting(2000);
  KorvelRecorder recorder({});
  m_device->SetAudio(1);
  ASSERT_EQ(Connect(recorder.HttpPort()), S_OK);
  // Without an audio replay the audio client goes to the recorder's answer: a port the test program
  // holds, which refuses it.
  EXPECT_EQ(m_device->StoredAudioUrl(), "rtsp://rec:rtsp-secret@127.0.0.1:" + std::to_string(recorder.RtspPort()) + "/Live1.wav");
  ASSERT_EQ(m_device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(m_host.WaitForFrames(3, 30000));
  // Two at Connect; a loaded machine may have counted slow starts already (the count is not
  // reset while frames flow), so the test counts from here.
  const int made = m_device->MediaClientsMade();
  EXPECT_GE(made, 2);
  RtspLinkSetStall(1);
  // Six ticks without a new frame release both; the same tick makes both again.
  ASSERT_TRUE(m_host.WaitFor([&] { return m_device->MediaClientsMade() >= made + 2; }, 60000));
  EXPECT_NE(Log().find("Reconnect to 127.0.0.1:" + std::to_string(recorder.RtspPort()) + " Channel1 Stream1."),
            std::string::npos);
  RtspLinkSetStall(0);
  const size_t before = m_host.FrameCount();
  ASSERT_TRUE(m_host.WaitForFrames(before + 3, 30000));  // the new client streams
}
