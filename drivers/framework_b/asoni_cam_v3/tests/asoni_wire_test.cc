// asoni_cam_v3 against a fake Asoni camera: the two profiles read from vb.htm, their settings and
// options as the host reads them, a setting and its read-back, the model section's profiles when
// the page does not answer, and the interfaces answered.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asoni_device.h"
#include "fake_asoni_camera.h"
#include "generic_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/request_gate.h"

namespace {

using Device = generic_test::DeviceOnFixture<CAsoniDevice>;

std::string ShippedIni() { return host::BinFolder() + "asoni_cam_v3.ini"; }

struct AsoniProfiles : ::testing::Test {
  void SetUp() override {
    std::string ip = "127.0.0.1", user = "admin", password = "admin", model = "Asoni - CAM5M";
    ASSERT_EQ(dev.dev->InitProfileCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), model.data()), S_OK);
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    int count = 0;
    dev.dev->GetCountOfProfiles(&count);
    for (int i = 0; i < count; ++i) {
      char name[64] = {};
      dev.dev->GetProfileName(i, name, sizeof name);
      out.push_back(name);
    }
    return out;
  }
  std::string Settings(int index) {
    int size = 0;
    if (FAILED(dev.dev->GetProfileSettingsSize(index, &size))) return "<none>";
    std::string text(static_cast<size_t>(size), '\0');
    dev.dev->GetProfileSettings(index, text.data(), size);
    return text.c_str();
  }
  std::string Cap(int index) {
    int size = 0;
    if (FAILED(dev.dev->GetProfileCapSize(index, "-", &size))) return "<none>";
    std::string text(static_cast<size_t>(size), '\0');
    dev.dev->GetProfileCap(index, "-", text.data(), size);
    return text.c_str();
  }
  HRESULT Set(int index, std::string settings) { return dev.dev->SetProfileSettings(index, settings.data()); }
  host::HostFolder folder;
  fakes::FakeAsoniCamera cam;
  Device dev{ShippedIni()};
};

TEST_F(AsoniProfiles, TwoStreamsWithTheCamerasNamesAsSizes) {
  ASSERT_EQ(dev.dev->LoadProfiles(), S_OK);
  EXPECT_EQ(cam.Targets(), std::vector<std::string>{"/vb.htm?videosource&VideoResolution1&bitrate1&ratecontrol1&"
                                                    "framerate1&VideoGop1&VideoResolution2&bitrate2&ratecontrol2&"
                                                    "framerate2&VideoGop2"});
  EXPECT_EQ(Names(), (std::vector<std::string>{"Stream1", "Stream2"}));
  EXPECT_EQ(Settings(0),
            "Compression format=-\r\nVideo dimension=1920x1080\r\nFrame rate=15\r\nBitrate control=CBR\r\n"
            "Bitrate=4000\r\nGOP=30\r\nQuality level=100\r\n");
  EXPECT_EQ(Settings(1),
            "Compression format=-\r\nVideo dimension=480x270\r\nFrame rate=10\r\nBitrate control=VBR\r\n"
            "Bitrate=512\r\nGOP=20\r\nQuality level=100\r\n");
  // Video source 0: the first stream offers the sensor's large modes first.
  EXPECT_EQ(Cap(0).rfind("Video dimension=5MP,3MP,2MP,1920x1080,1280x1024,1280x720,640x480\r\n", 0), 0u) << Cap(0);
  EXPECT_EQ(Cap(1).rfind("Video dimension=640x480,480x270,352x240\r\n", 0), 0u) << Cap(1);
  cam.SetValue("videosource", "1");
  ASSERT_EQ(dev.dev->LoadProfiles(), S_OK);
  EXPECT_EQ(Cap(0).rfind("Video dimension=1920x1080,1280x1024,1280x720,640x480\r\n", 0), 0u) << Cap(0);
}

TEST_F(AsoniProfiles, ASettingGoesOutAndIsReadBack) {
  ASSERT_EQ(dev.dev->LoadProfiles(), S_OK);
  cam.Http().Clear();
  ASSERT_EQ(Set(0, "Video dimension=1280x720\r\nFrame rate=25\r\nBitrate control=VBR\r\n"), S_OK);
  EXPECT_EQ(cam.Targets(),
            (std::vector<std::string>{
                "/vb.htm?VideoResolution1=720P&bitrate1=4000&ratecontrol1=1&framerate1=25&VideoGop1=30&",
                "/vb.htm?VideoResolution1&bitrate1&ratecontrol1&framerate1&VideoGop1"}));
  EXPECT_EQ(Settings(0),
            "Compression format=-\r\nVideo dimension=1280x720\r\nFrame rate=25\r\nBitrate control=VBR\r\n"
            "Bitrate=4000\r\nGOP=30\r\nQuality level=100\r\n");
  // A profile in the 5MP mode: the same frame rate goes out as 10.
  cam.SetValue("VideoResolution1", "5MP");
  ASSERT_EQ(dev.dev->LoadProfiles(), S_OK);
  cam.Http().Clear();
  ASSERT_EQ(Set(0, "Frame rate=25\r\nBitrate control=CBR\r\n"), S_OK);
  ASSERT_FALSE(cam.Targets().empty());
  EXPECT_EQ(cam.Targets()[0], "/vb.htm?VideoResolution1=5MP&bitrate1=4000&ratecontrol1=2&framerate1=10&VideoGop1=30&");
  EXPECT_EQ(cam.Value("framerate1"), "10");
  EXPECT_EQ(Settings(0).find("Video dimension=5MP\r\n"), std::string("Compression format=-\r\n").size());
}

// Another host thread's LoadProfiles while a setting is in flight (the camera holds it until the
// reload has returned): the read-back goes to the stream's profile, found again by its name in
// the list the reload read, never to the profile the reload freed.
TEST_F(AsoniProfiles, AReloadWhileASettingIsInFlight) {
  ASSERT_EQ(dev.dev->LoadProfiles(), S_OK);
  netdev_test::RequestGate gate;
  cam.HoldSettings(&gate);
  gate.Close();
  HRESULT answer = E_FAIL;
  std::thread setting([&] { answer = Set(0, "Video dimension=1280x720\r\nFrame rate=25\r\nBitrate control=VBR\r\n"); });
  ASSERT_TRUE(gate.WaitArrived(1, 20000));
  EXPECT_EQ(dev.dev->LoadProfiles(), S_OK);
  gate.Open();
  setting.join();
  cam.HoldSettings(nullptr);
  EXPECT_EQ(answer, S_OK);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Stream1", "Stream2"}));
  EXPECT_EQ(Settings(0),
            "Compression format=-\r\nVideo dimension=1280x720\r\nFrame rate=25\r\nBitrate control=VBR\r\n"
            "Bitrate=4000\r\nGOP=30\r\nQuality level=100\r\n");
}

TEST_F(AsoniProfiles, IndexesOutsideTheListAndRefusedSettings) {
  ASSERT_EQ(dev.dev->LoadProfiles(), S_OK);
  cam.Http().Clear();
  EXPECT_EQ(Set(2, "Frame rate=5\r\n"), E_INVALIDARG);
  EXPECT_EQ(Set(-1, "Frame rate=5\r\n"), E_INVALIDARG);
  EXPECT_EQ(dev.dev->SetProfileSettings(0, nullptr), E_POINTER);
  EXPECT_TRUE(cam.Targets().empty());
  // A refused setting is returned as it is and the profile keeps its values.
  const std::string before = Settings(1);
  cam.Refuse(true);
  EXPECT_EQ(Set(1, "Frame rate=5\r\n"), E_FAIL);
  EXPECT_EQ(Settings(1), before);
}

TEST_F(AsoniProfiles, AnUnansweredPageGivesTheModelSectionsProfiles) {
  cam.Refuse(true);
  ASSERT_EQ(dev.dev->LoadProfiles(), S_OK);
  // The shipped model section streams "stream%d" and H.264.
  EXPECT_FALSE(Names().empty());
  EXPECT_EQ(Names()[0], "H.264");
  // A model section without any stream key: no profile at all.
  host::HostFolder other;
  const std::string ini = other.Path() + "bare.ini";
  FILE* f = std::fopen(ini.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("[brand]\nname=Asoni\n[model1]\nname=CAM5M\n", f);
  std::fclose(f);
  Device bare(ini);
  std::string ip = "127.0.0.1", user = "admin", password = "admin", model = "Asoni - CAM5M";
  ASSERT_EQ(bare.dev->InitProfileCtrl(0, ip.data(), cam.Port(), user.data(), password.data(), model.data()), S_OK);
  EXPECT_EQ(bare.dev->LoadProfiles(), E_FAIL);
}

TEST(AsoniInterfaces, TheStreamProfileIsAnswered) {
  host::HostFolder folder;
  Device dev(ShippedIni());
  for (const IID& iid : {IID_IQVNetDevStreamProfile, IID_IQVNetDevSrcCtrl, IID_IQVNetDevPTZCtrl}) {
    void* out = nullptr;
    EXPECT_EQ(dev.dev->NonDelegatingQueryInterface(iid, &out), S_OK);
    if (out) static_cast<IUnknown*>(out)->Release();
  }
}

}  // namespace
