// fine_cam_v4's stream profiles against a camera's SYSTEM_INFO and encoder pages: the profiles and
// their texts, the description file when the camera does not answer, and the encoder set request.
#include <gtest/gtest.h>

#include <map>

#include "fine_device.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/profile_reload.h"

namespace {

// Two channels whose current values are ';' lists, with two items per channel in VIDEO_FPS_CURRENT
// (30 for the first, 15 for the second). The capability lists are quoted, as are the encoder
// page's values, so loading must strip quotes.
constexpr const char* kTwoChannels =
    "ENCODER_CAP=H264,MJPEG\r\n"
    "ENCODER_CURRENT=H264;MJPEG\r\n"
    "VIDEO_RESOLUTION_CAP=\"N1920x1080,N1280x720\"\r\n"
    "VIDEO2_RESOLUTION_CAP=\"N640x480\"\r\n"
    "VIDEO_RESOLUTION_CURRENT=N1920x1080;N640x480\r\n"
    "VIDEO_BITRATE_CURRENT=1.5M;512K\r\n"
    "VIDEO_BITRATE_CAP=\"512K,1M,1.5M,4M\"\r\n"
    "VIDEO_FPS_CURRENT=1;30;1;15\r\n"
    "VIDEO_FPS_CAP=\"1,5,15,30;1,5,15\"\r\n";

// Serves the texts as they stand when a request arrives, so a test can change the camera between
// two loads. The handler reads them on the server's side under lock, so a test must hold it while
// changing them.
struct FineCamera {
  FineCamera() {
    http.RequireBasic("admin", "pw");
    http.CloseAfterEachReply();
    http.OnAny([this](const netdev_test::HttpRequestRecord& r) {
      std::lock_guard<std::mutex> g(lock);
      if (r.path == "/cgi-bin/cmd/system") {
        // An empty text stands for a camera whose system page fails.
        if (systemInfo.empty()) return netdev_test::HttpReply{500, "Error"};
        return netdev_test::TextReply(systemInfo);
      }
      if (r.path == "/cgi-bin/cmd/encoder.cgi") {
        const std::string channel = netdev_test::QueryValue(r.query, "CHANNEL");
        auto it = encoder.find(channel);
        // Erasing a channel's entry makes its encoder page fail, for reads and set requests alike.
        if (it == encoder.end()) return netdev_test::HttpReply{404, "Not Found"};
        return netdev_test::TextReply(it->second);
      }
      return netdev_test::HttpReply{404, "Not Found"};
    });
  }
  std::mutex lock;
  std::string systemInfo = kTwoChannels;
  std::map<std::string, std::string> encoder = {
      {"1", "VIDEO_H264_QUALITY=\"NONE\"\r\nVIDEO_MJPEG_QUALITY=\"60\"\r\nVIDEO_GOP_LENGTH=\"2\"\r\n"},
      {"2", "VIDEO_H264_QUALITY=\"HIGH\"\r\nVIDEO_MJPEG_QUALITY=\"45\"\r\nVIDEO_GOP_LENGTH=\"1\"\r\n"}};
  // Declared last and so destroyed first, while the mutex and texts its handler uses still exist.
  netdev_test::HttpFakeServer http;
};

// Gives the device the fake camera's address, port and login through InitProfileCtrl, but leaves
// loading to each test so that it can change the camera first. cam is declared before dev, so the
// device is destroyed while its camera still exists.
struct FineProfiles : ::testing::Test {
  void SetUp() override {
    std::string ip = "127.0.0.1", user = "admin", password = "pw", model = "Fine - FN-2010(Stream1)";
    ASSERT_EQ(dev.dev->InitProfileCtrl(0, ip.data(), cam.http.Port(), user.data(), password.data(), model.data()),
              S_OK);
    profiles = static_cast<IQVNetDevStreamProfile*>(dev.dev);
  }
  std::string Settings(int index) {
    char buf[1024] = {};
    EXPECT_EQ(profiles->GetProfileSettings(index, buf, sizeof buf), S_OK);
    return buf;
  }
  std::string Name(int index) {
    char buf[64] = {};
    EXPECT_EQ(profiles->GetProfileName(index, buf, sizeof buf), S_OK);
    return buf;
  }
  // The latest request as sent, path and query. It needs at least one recorded request; after
  // SetProfileSettings returns with the camera's answer it is that call's own.
  std::string LastTarget() { return cam.http.Requests().back().target; }
  host::HostFolder folder;
  FineCamera cam;
  generic_test::DeviceOnFixture<CFineDevice> dev{host::BinFolder() + "fine_cam_v4.ini"};
  IQVNetDevStreamProfile* profiles = nullptr;
};

// Follows both channels from the pages to the host's texts, compared whole so that the order of
// lines counts. For the first, "1.5M" is stored as 1500 and written back as 1.5M, and the quoted
// GOP "2" becomes 2s.
TEST_F(FineProfiles, TwoChannelsGiveStream1AndStream2WithTheirTexts) {
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  int count = 0;
  ASSERT_EQ(profiles->GetCountOfProfiles(&count), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Name(0), "Stream1");
  EXPECT_EQ(Name(1), "Stream2");
  // H.264 quality NONE reads as CBR.
  EXPECT_EQ(Settings(0),
            "Compression format=H.264\r\nVideo dimension=N1920x1080\r\nFrame rate=30\r\nBitrate control=CBR\r\n"
            "Bitrate=1.5M\r\nGOP=2s\r\nQuality level=NONE\r\n");
  // MJPEG: the MJPEG quality as a number, no bitrate lines.
  EXPECT_EQ(Settings(1), "Compression format=MJPEG\r\nVideo dimension=N640x480\r\nFrame rate=15\r\nQuality level=45\r\n");
  char buf[1024] = {};
  // The camera's H264 and MJPEG are listed under their display names.
  ASSERT_EQ(profiles->GetProfileCodecCap(0, buf, sizeof buf), S_OK);
  EXPECT_STREQ(buf, "Compression format=H.264,MJPEG\r\n");
  ASSERT_EQ(profiles->GetProfileCap(0, "H.264", buf, sizeof buf), S_OK);
  EXPECT_STREQ(buf,
               "Video dimension=N1920x1080,N1280x720\r\nFrame rate=1,5,15,30\r\nBitrate control=CBR,VBR\r\n"
               "Bitrate=512K,1M,1.5M,4M\r\nGOP=1s,2s,3s,4s,5s\r\nQuality level=HIGH,MIDDLE,LOW\r\n");
  // The second channel too shows the rates before the first ';', 1,5,15,30. Asking for MJPEG
  // leaves out bitrate control, bitrate and GOP.
  ASSERT_EQ(profiles->GetProfileCap(1, "MJPEG", buf, sizeof buf), S_OK);
  EXPECT_STREQ(buf, "Video dimension=N640x480\r\nFrame rate=1,5,15,30\r\nQuality level=1-100\r\n");
  std::vector<std::string> targets;
  // Requests without accepted authorization are left out, so the comparison does not depend on
  // whether the client first tries without a login. What remains is one system request and then
  // one encoder request per channel, in order.
  for (const auto& r : cam.http.Requests())
    if (r.authorized) targets.push_back(r.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/cgi-bin/cmd/system?SYSTEM_INFO",
                         "/cgi-bin/cmd/encoder.cgi?CHANNEL=1&VIDEO_H264_QUALITY&VIDEO_MJPEG_QUALITY&VIDEO_GOP_LENGTH",
                         "/cgi-bin/cmd/encoder.cgi?CHANNEL=2&VIDEO_H264_QUALITY&VIDEO_MJPEG_QUALITY&VIDEO_GOP_LENGTH"}));
}

// One host thread reloads the profiles while another changes one and reads them all: the reader
// meets the list before a reload or after it, never one emptied under it or a profile it freed.
TEST_F(FineProfiles, AReloadBesideAChangeAndReadsOnAnotherHostThread) {
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  constexpr int kRounds = 40;
  const netdev_test::ProfileReloadRun run =
      netdev_test::ReloadBesideReads(profiles, kRounds, 2, "Frame rate=15\r\n", 0);
  EXPECT_EQ(run.reloads, kRounds);
  EXPECT_EQ(run.changes, run.readRounds);
  // A smallest and largest count of 2 mean that no read fell between RemoveAllProfiles and the
  // last AddProfile, which LoadProfiles runs under one hold of the lock.
  EXPECT_EQ(run.minCount, 2);
  EXPECT_EQ(run.maxCount, 2);
  EXPECT_EQ(Name(1), "Stream2");
}

TEST_F(FineProfiles, OtherH264QualityReadsAsVbrAndAFailedEncoderPageLeavesItUnset) {
  {
    std::lock_guard<std::mutex> g(cam.lock);
    // Leaves out the current bitrate, frame rate and resolution lists, so their items read as
    // empty text.
    cam.systemInfo = "ENCODER_CURRENT=H264;H264\r\nVIDEO_RESOLUTION_CAP=\"A\"\r\nVIDEO2_RESOLUTION_CAP=\"B\"\r\n";
    // Only the first channel loses its encoder page; the second still answers with quality HIGH,
    // which must read as VBR.
    cam.encoder.erase("1");
  }
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  EXPECT_NE(Settings(1).find("Bitrate control=VBR\r\n"), std::string::npos);
  // The channel stays listed with its initial values. Bitrate=0K comes from the missing bitrate:
  // empty text parses to 0, which is written as "0K".
  EXPECT_NE(Settings(0).find("Bitrate control=\r\nBitrate=0K\r\nGOP=0s\r\nQuality level=\r\n"), std::string::npos);
}

TEST_F(FineProfiles, ChannelsWithoutResolutionsAreNotListed) {
  {
    std::lock_guard<std::mutex> g(cam.lock);
    // Without a VIDEO_RESOLUTION_CAP key no channel is counted, whatever the other keys say.
    cam.systemInfo = "ENCODER_CURRENT=H264\r\nVIDEO_BITRATE_CAP=1M\r\n";
  }
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int count = -1;
  EXPECT_EQ(profiles->GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 0);
  {
    std::lock_guard<std::mutex> g(cam.lock);
    // Both keys are there, so two channels are counted, but the second has no resolutions left
    // once its quotes are stripped and is not put in the list.
    cam.systemInfo = "VIDEO_RESOLUTION_CAP=\"A\"\r\nVIDEO2_RESOLUTION_CAP=\"\"\r\n";
  }
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  EXPECT_EQ(profiles->GetCountOfProfiles(&count), S_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(FineProfiles, FailingSystemInfoGivesTheDescriptionFilesProfiles) {
  {
    std::lock_guard<std::mutex> g(cam.lock);
    // The fake now answers 500, which sends LoadProfiles to the description file the fixture
    // opened.
    cam.systemInfo.clear();
  }
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  int count = 0;
  ASSERT_EQ(profiles->GetCountOfProfiles(&count), S_OK);
  // These two profiles can only come from the description file, since the failed page gave no
  // channels to count.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Name(0), "Stream1");
  EXPECT_EQ(Name(1), "Stream2");
}

TEST_F(FineProfiles, EncoderSetRequests) {
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  struct Case {
    int index;
    const char* settings;
    const char* target;
  } cases[] = {
      // CBR sends NONE whatever the quality level says.
      {0, "Bitrate control=CBR\r\nQuality level=HIGH\r\nBitrate=4M\r\n",
       "/cgi-bin/cmd/encoder.cgi?CHANNEL=1&VIDEO_ENCODER=H264&VIDEO_RESOLUTION=N1920x1080&VIDEO_BITRATE=4M&"
       "VIDEO_H264_QUALITY=NONE&VIDEO_FPS_NUM=30&VIDEO_GOP_LENGTH=2"},
      // Without a quality line: the H.264 profile's own quality under the H.264 key.
      {0, "Frame rate=12.7\r\nGOP=3s\r\n",
       "/cgi-bin/cmd/encoder.cgi?CHANNEL=1&VIDEO_ENCODER=H264&VIDEO_RESOLUTION=N1920x1080&VIDEO_BITRATE=1.5M&"
       "VIDEO_H264_QUALITY=NONE&VIDEO_FPS_NUM=12&VIDEO_GOP_LENGTH=3"},
      // MJPEG: its encoder name and key; the MJPEG quality without a quality line.
      {0, "Compression format=MJPEG\r\n",
       "/cgi-bin/cmd/encoder.cgi?CHANNEL=1&VIDEO_ENCODER=MJPEG&VIDEO_RESOLUTION=N1920x1080&VIDEO_BITRATE=1.5M&"
       "VIDEO_MJPEG_QUALITY=60&VIDEO_FPS_NUM=30&VIDEO_GOP_LENGTH=2"},
      {1, "Compression format=H.264\r\nQuality level=LOW\r\nVideo dimension=N1280x720\r\n",
       "/cgi-bin/cmd/encoder.cgi?CHANNEL=2&VIDEO_ENCODER=H264&VIDEO_RESOLUTION=N1280x720&VIDEO_BITRATE=512K&"
       "VIDEO_H264_QUALITY=LOW&VIDEO_FPS_NUM=15&VIDEO_GOP_LENGTH=1"},
      // Values of the settings text cannot add parameters.
      {1, "Video dimension=N640x480&VIDEO_ENCODER=X\r\nQuality level=a b\r\n",
       "/cgi-bin/cmd/encoder.cgi?CHANNEL=2&VIDEO_ENCODER=MJPEG&VIDEO_RESOLUTION=N640x480%26VIDEO_ENCODER%3DX&"
       "VIDEO_BITRATE=512K&VIDEO_MJPEG_QUALITY=a%20b&VIDEO_FPS_NUM=15&VIDEO_GOP_LENGTH=1"},
  };
  for (const Case& c : cases) {
    // Copied into a string because the call takes a writable char pointer, which a literal cannot
    // give.
    std::string text = c.settings;
    // The fake answers the encoder page's set request with its channel's read reply (200).
    EXPECT_EQ(profiles->SetProfileSettings(c.index, text.data()), S_OK) << c.settings;
    EXPECT_EQ(LastTarget(), c.target) << c.settings;
  }
  std::string text = "GOP=1s\r\n";
  // With two profiles, 2 is the first index past the end; it and -1 are refused before a request
  // is built.
  EXPECT_EQ(profiles->SetProfileSettings(2, text.data()), E_INVALIDARG);
  EXPECT_EQ(profiles->SetProfileSettings(-1, text.data()), E_INVALIDARG);
  // A refused request gives the HTTP result.
  {
    std::lock_guard<std::mutex> g(cam.lock);
    cam.encoder.erase("2");
  }
  // The profile is still in the list, so the request is built and sent; the failure comes from the
  // camera's 404.
  EXPECT_EQ(profiles->SetProfileSettings(1, text.data()), E_FAIL);
}

// Numbers too large for int must end at its limits on the way in and on the way out. GOP and MJPEG
// quality are limited by LeadingInt when they are read, while the frame rate stays a double until
// TruncToInt limits it in the set request.
TEST_F(FineProfiles, NumbersBeyondIntStayWithinItsRange) {
  {
    std::lock_guard<std::mutex> g(cam.lock);
    // The second item of each pair is the rate, so channel 1 gets 1e12 and channel 2 gets -1e300.
    cam.systemInfo =
        "ENCODER_CURRENT=H264;MJPEG\r\nVIDEO_RESOLUTION_CAP=\"A\"\r\nVIDEO2_RESOLUTION_CAP=\"B\"\r\n"
        "VIDEO_RESOLUTION_CURRENT=A;B\r\nVIDEO_FPS_CURRENT=1;1e12;1;-1e300\r\n";
    cam.encoder["1"] = "VIDEO_H264_QUALITY=\"HIGH\"\r\nVIDEO_GOP_LENGTH=\"99999999999\"\r\n";
    cam.encoder["2"] = "VIDEO_MJPEG_QUALITY=\"99999999999\"\r\nVIDEO_GOP_LENGTH=\"-99999999999\"\r\n";
  }
  ASSERT_EQ(profiles->LoadProfiles(), S_OK);
  // 99999999999 from the encoder page stops at the largest int, 2147483647.
  EXPECT_NE(Settings(0).find("GOP=2147483647s\r\n"), std::string::npos) << Settings(0);
  EXPECT_NE(Settings(1).find("Quality level=2147483647\r\n"), std::string::npos) << Settings(1);
  struct Case {
    int index;
    const char* settings;
    const char* fps;
    const char* gop;
  } cases[] = {
      // The camera's own values go back into the set request.
      {0, "Bitrate=1M\r\n", "VIDEO_FPS_NUM=2147483647", "VIDEO_GOP_LENGTH=2147483647"},
      {1, "Bitrate=1M\r\n", "VIDEO_FPS_NUM=-2147483648", "VIDEO_GOP_LENGTH=-2147483648"},
      // So do the host's.
      {0, "Frame rate=1e400\r\nGOP=77777777777s\r\n", "VIDEO_FPS_NUM=2147483647", "VIDEO_GOP_LENGTH=2147483647"},
  };
  for (const Case& c : cases) {
    std::string text = c.settings;
    SCOPED_TRACE(c.settings);
    EXPECT_EQ(profiles->SetProfileSettings(c.index, text.data()), S_OK);
    const std::string target = LastTarget();
    // The '&' on both sides makes the whole number match, not just its first digits.
    EXPECT_NE(target.find(std::string("&") + c.fps + "&"), std::string::npos) << target;
    // The GOP is the last parameter of the request, so no '&' follows it.
    EXPECT_NE(target.find(std::string("&") + c.gop), std::string::npos) << target;
  }
}

TEST(FineDevice, AnswersItsOwnProfileInterfaceAndReportsH264) {
  host::HostFolder folder;
  generic_test::DeviceOnFixture<CFineDevice> dev(host::BinFolder() + "fine_cam_v4.ini");
  void* p = nullptr;
  ASSERT_EQ(dev.dev->NonDelegatingQueryInterface(IID_IQVNetDevStreamProfile, &p), S_OK);
  // The same address shows that the interface is part of the device itself and not a separate
  // object.
  EXPECT_EQ(p, static_cast<IQVNetDevStreamProfile*>(dev.dev));
  // Gives back the reference that the successful query added.
  static_cast<IQVNetDevStreamProfile*>(p)->Release();
  host::CallbackRecorder rec;
  std::string ip = "127.0.0.1", user = "u", password = "p", model = "FN-2010(Stream2)";
  dev.video.openResult = 0;
  ASSERT_EQ(dev.dev->Connect(rec.Context(), ip.data(), 0, 9, user.data(), password.data(), 0, CODEC_MJPEG,
                             model.data()),
            S_OK);
  // Stream2 in the model text selects the second stream's URL.
  EXPECT_EQ(dev.video.Opens().back().url, "rtsp://127.0.0.1:554/stream2");
  // The host asked for MJPEG in Connect, yet AfterConnect leaves H.264 in the video parameters,
  // with no extra data.
  EXPECT_EQ(dev.dev->m_VideoParams.codec, CODEC_H264);
  EXPECT_EQ(dev.dev->m_VideoParams.nExtraDataLen, 0);
}

}  // namespace
