// yoko_cam against a fake camera's /ips/param.cgi groups on 127.0.0.1 and the recording client of
// the IRTSPClient generation: identification with the factory login after a 401, the stream group
// and URL of each codec, the size words as written, the MPEG-1 audio record, the status of a
// refused settings list and the shipped login.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/wait_until.h"
#include "recording_client.h"
#include "yoko_device.h"

namespace {

using Device = netdev::CDriverModule<yoko::CYokoDevice>;
constexpr int kFirst = 1;
const netdev::DefaultLogin kFactory{"admin", "vorte"};

TEST(YokoPages, ModelSizeWordsAndRates) {
  EXPECT_EQ(yoko::ModelOfDevicePage("IpDevice.deviceModelName=IP3400\r\n"), "YOKO - IP3400(MPEG4)");
  EXPECT_EQ(yoko::ModelOfDevicePage("IpDevice.deviceModelName=ABCDEFGHIJKLMNOPQRS\r\n"), "YOKO - ABCDEFGHIJKLMNO(MPEG4)");
  EXPECT_EQ(yoko::ModelOfDevicePage("IpDevice.deviceModelName=\r\n"), std::nullopt);
  EXPECT_EQ(yoko::ModelOfDevicePage(""), std::nullopt);
  EXPECT_EQ(yoko::StreamGroup(CODEC_MPEG4), "VideoStr");
  EXPECT_EQ(yoko::StreamGroup(CODEC_MJPEG), "VideoStr1");
  EXPECT_EQ(yoko::StreamGroup(CODEC_H264), "");
  struct Case {
    const char* reply;
    bool taken;
    int width, height;
  } cases[] = {
      {"Channel.0.VideoStr.resolution=QVGA\n", true, 320, 240},
      {"Channel.0.VideoStr.resolution=VGA\n", true, 640, 480},
      {"Channel.0.VideoStr.resolution=QQVGA\n", true, 160, 120},
      {"Channel.0.VideoStr.resolution=qvga\n", false, 1, 2},  // as written only
      {"Channel.0.VideoStr.resolution=D1\n", false, 1, 2},
      {"Channel.0.VideoStr.resolution=\n", false, 1, 2},
      {"Channel.0.VideoStr.resolution=QVGAQVGA\n", false, 1, 2},  // cut to 7: "QVGAQVG"
      {"Channel.0.VideoStr1.resolution=VGA\n", false, 1, 2},      // another group
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    int width = 1, height = 2;
    EXPECT_EQ(yoko::SizeOfGroup(c.reply, "VideoStr", &width, &height), c.taken);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  EXPECT_EQ(yoko::RateOfGroup("Channel.0.VideoStr.fps=12\n", "VideoStr"), 12);
  EXPECT_EQ(yoko::RateOfGroup("Channel.0.VideoStr.fps=x\n", "VideoStr"), 30);
  EXPECT_EQ(yoko::RateOfGroup("Channel.0..fps=5\n", ""), 5);
  EXPECT_EQ(yoko::RateOfGroup("", "VideoStr"), 30);
}

// A camera that takes only the factory login (admin:vorte).
struct Camera {
  fakes::FakeIniCamera cam;
  explicit Camera(std::string groups = "") {
    cam.Http().RequireBasic("admin", "vorte");
    cam.SetPage("/ips/param.cgi", [groups](const netdev_test::HttpRequestRecord& r) {
      const std::string group = netdev_test::QueryValue(r.query, "group");
      if (group == "IpDevice") return netdev_test::TextReply("IpDevice.deviceModelName=IP3400\r\n");
      if (group == "Port") return netdev_test::TextReply("Port.rtspPort=8554\r\n" + groups);
      return netdev_test::TextReply(groups);
    });
  }
};

TEST(YokoIdentify, FactoryLoginAfterA401) {
  host::HostFolder folder;
  Camera cam;
  Device d(kFactory);
  char model[64] = "";
  std::string address = "127.0.0.1", user = "someone", password = "wrong";
  EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.cam.Port(), user.data(), password.data(), model), S_OK);
  EXPECT_STREQ(model, "YOKO - IP3400(MPEG4)");
  // The factory login is tried once; a camera that refuses it too is not identified.
  Device other(netdev::DefaultLogin{"admin", "other"});
  char none[64] = "";
  EXPECT_EQ(other.CheckIPCamModel(address.data(), cam.cam.Port(), user.data(), password.data(), none), E_FAIL);
  EXPECT_STREQ(none, "");
  EXPECT_EQ(cam.cam.Http().RequestCount(), 4u);
}

HRESULT ConnectTo(Device& d, void* context, int port, CODEC_TYPE codec) {
  std::string address = "127.0.0.1", user = "admin", password = "vorte", model = "YOKO - IP3400(MPEG4)";
  return d.Connect(context, address.data(), 0, port, user.data(), password.data(), 1, codec, model.data());
}
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, CODEC_TYPE codec) {
  return ConnectTo(d, rec.Context(), port, codec);
}

TEST(YokoStream, GroupUrlAndSizeByCodec) {
  struct Case {
    const char* name;
    CODEC_TYPE codec;
    std::string groups;
    const char* url;  // after rtsp://127.0.0.1:8554
    int width, height;
    REFERENCE_TIME interval;
  } cases[] = {
      {"MPEG-4: VideoStr, no path", CODEC_MPEG4, "Channel.0.VideoStr.resolution=VGA\r\nChannel.0.VideoStr.fps=15\r\n",
       "", 640, 480, 10000000 / 15},
      {"MJPEG: VideoStr1", CODEC_MJPEG, "Channel.0.VideoStr1.resolution=QQVGA\r\nChannel.0.VideoStr1.fps=5\r\n",
       "/jpegmp2", 160, 120, 10000000 / 5},
      // The size word in lower case is none: the stored size stays; a rate of 0 keeps the interval.
      {"lower-case size word", CODEC_MPEG4, "Channel.0.VideoStr.resolution=qvga\r\nChannel.0.VideoStr.fps=0\r\n", "",
       320, 240, kDefaultFrameInterval},
  };
  // One host folder: the settings file's place is the process's from its first device on.
  host::HostFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera cam(c.groups);
    host::CallbackRecorder rec;
    Device d(kFactory);
    std::ofstream(CNetDevice::LatestSettingsPath())
        << "[channel00]\nvcodec=" << (c.codec == CODEC_MJPEG ? "mjpg" : "mpeg4") << "\n";
    const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(ConnectTo(d, rec, cam.cam.Port(), c.codec), S_OK);
    const std::string open = netdev_test::LastOpenEvent(api);
    EXPECT_NE(open.find(std::string("url=rtsp://127.0.0.1:8554") + c.url + " "), std::string::npos) << open;
    EXPECT_NE(open.find(" transport=1 "), std::string::npos) << open;
    const _tagVideoParams* v = d.GetVideoParams();
    EXPECT_EQ(v->codec, c.codec);
    EXPECT_EQ(v->vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v->vih.bmiHeader.biHeight, c.height);
    EXPECT_EQ(v->vih.AvgTimePerFrame, c.interval);
    const _tagAudioParams* a = d.GetAudioParams();
    EXPECT_EQ(a->codec, 0x1100);
    EXPECT_EQ(a->wfx.wFormatTag, 0x50);
    EXPECT_EQ(a->wfx.nSamplesPerSec, 32000u);
    EXPECT_EQ(a->wfx.nBlockAlign, 144);
    EXPECT_EQ(a->wfx.cbSize, 22);
    EXPECT_EQ(a->extension[0], 2);  // layer II
    EXPECT_EQ(a->extension[6], 8);  // single channel
    d.Disconnect();
  }
}

TEST(YokoStream, RefusedListReports91) {
  host::HostFolder folder;
  fakes::FakeIniCamera cam;
  auto lists = std::make_shared<std::atomic<int>>(0);
  cam.SetPage("/ips/param.cgi", [lists](const netdev_test::HttpRequestRecord& r) {
    if (netdev_test::QueryValue(r.query, "group") == "IpDevice")
      return netdev_test::TextReply("IpDevice.deviceModelName=IP3400\r\n");
    ++*lists;
    return netdev_test::HttpReply{401, "Port.rtspPort=9554\r\n"};
  });
  host::CallbackRecorder rec;
  Device d(kFactory);
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kFirst);
  ASSERT_NE(api, nullptr);
  // A host that started a stream before gets the code during the Connect.
  d.SetHostCallbacks(nullptr, &host::CallbackRecorder::OnStatus);
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), CODEC_MPEG4), S_OK);
  EXPECT_TRUE(rec.WaitForStatus(91, 1000));
  EXPECT_EQ(lists->load(), 1);  // the operation ended at the refusal
  EXPECT_NE(netdev_test::LastOpenEvent(api).find("url=rtsp://127.0.0.1:" + std::to_string(cam.Port()) + " "),
            std::string::npos)
      << netdev_test::LastOpenEvent(api);
  d.Disconnect();
}

TEST(YokoLogin, FromTheShippedIni) {
  host::HostFolder folder;
  const netdev::DefaultLogin login = netdev::LoadDefaultLogin(host::BinFolder() + "yoko_cam.ini");
  EXPECT_EQ(login.user, "admin");
  EXPECT_EQ(login.password, "vorte");
  Device d;
  int count = 5;
  EXPECT_EQ(d.SearchIPCam(0, &count), E_NOTIMPL);
}

// A host that connects again from inside the 91 of a refused settings list: both Connects return.
// The 91 was reported with the settings lock held, which the inner Connect took a second time.
TEST(YokoStream, AHostConnectingAgainFromThe91Returns) {
  host::HostFolder folder;
  fakes::FakeIniCamera cam;
  cam.SetPage("/ips/param.cgi", [](const netdev_test::HttpRequestRecord& r) {
    if (netdev_test::QueryValue(r.query, "group") == "IpDevice")
      return netdev_test::TextReply("IpDevice.deviceModelName=IP3400\r\n");
    return netdev_test::HttpReply{401, "Port.rtspPort=9554\r\n"};
  });
  struct Reconnecting {
    Device* d = nullptr;
    int port = 0;
    std::atomic<int> statuses{0};
    static void OnStatus(void* user, int code) {
      auto* h = static_cast<Reconnecting*>(user);
      if (code == 91 && h->statuses++ == 0) ConnectTo(*h->d, h, h->port, CODEC_MPEG4);
    }
  } host;
  Device d(kFactory);
  ASSERT_NE(netdev_test::LoadRecordingClient(&d, kFirst), nullptr);
  host.d = &d;
  host.port = cam.Port();
  d.SetHostCallbacks(nullptr, &Reconnecting::OnStatus);
  netdev_test::RunOrStop([&] { ConnectTo(d, &host, cam.Port(), CODEC_MPEG4); }, 30000,
                         "yoko: a Connect from inside the 91");
  EXPECT_EQ(host.statuses.load(), 2) << "the outer and the inner Connect each report 91";
  d.Disconnect();
}

}  // namespace
