// superview_cam against its port page and the SDK stand-in: the SDK and RTSP ports of the page,
// the login after the generic set-up, the image fields of the parameter block, the SDK's start and
// end once for two objects.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "fake_superview_camera.h"
#include "host/stand_in_host.h"
#include "recording_client.h"
#include "superview_device.h"

namespace {

TEST(SuperviewPorts, ValueOfTheFieldFromItsFirstDigit) {
  const std::string key = "document.getElementsByName('root_Network_PORT_tcpServer')";
  struct Case {
    std::string page;
    std::optional<int> port;
  } cases[] = {
      {key + "[0].value = \"7000\";", 7000},
      {key + "[0].value=8000;", 8000},
      {key + "[0].value = \"none\";", std::nullopt},
      {key + "[0].value = ", std::nullopt},
      {key, std::nullopt},
      {"", std::nullopt},
      {key + "[0].value = \"" + std::string(5000, '9') + "\"", 999999},
  };
  for (const Case& c : cases) {
    const auto got = superview::PortValue(c.page, key);
    EXPECT_EQ(got.has_value(), c.port.has_value()) << c.page.substr(0, 80);
    // 999999 marks the overlong row, for which only the presence of a number is checked and not
    // its value.
    if (got && c.port && *c.port != 999999) {
      EXPECT_EQ(*got, *c.port) << c.page;
    }
  }
}

class SuperviewSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    script = folder.Path() + "ipcnetsdk_script.txt";
    log = folder.Path() + "ipcnetsdk_log.txt";
    std::ofstream(script) << "";
    setenv(kIpcNetSdkScriptEnv, script.c_str(), 1);
    setenv(kIpcNetSdkLogEnv, log.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(kIpcNetSdkScriptEnv);
    unsetenv(kIpcNetSdkLogEnv);
  }
  // One entry per logged line, in call order; a log that was never written gives an empty list.
  std::vector<std::string> Calls() {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  host::HostFolder folder;
  host::CallbackRecorder host;
  std::string script, log;
};

TEST_F(SuperviewSdk, PortsLoginAndTheBrightnessField) {
  fakes::FakeSuperviewCamera camera;
  camera.SetPorts("\"7000\";", "\"8554\";");
  {
    auto* dev = new CSuperviewDevice;
    dev->NonDelegatingAddRef();
    dev->SetDescriptionFiles(host::BinFolder() + "superview_cam.ini", host::BinFolder() + "none.inc");
    ASSERT_NE(netdev_test::LoadRecordingClient(dev), nullptr);
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw", model[] = "SV-IPC100";
    ASSERT_EQ(dev->Connect(host.Context(), address, 0, camera.Port(), user, pw, 1, CODEC_H264, model), S_OK);
    EXPECT_EQ(dev->SdkPort(), 7000);
    EXPECT_EQ(dev->m_nRtspPort, 8554);
    LONG value = -1;
    EXPECT_EQ(dev->SetVideoProcAmpImpl(0, 77), S_OK);
    // The getter reads the block from the SDK again, so 77 here shows that the value reached the
    // SDK and not just the device's own copy.
    EXPECT_EQ(dev->GetVideoProcAmpImpl(0, &value), S_OK);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(dev->GetVideoProcAmpImpl(2, &value), E_INVALIDARG);
    // Preset to a known number to show that property 5 returns S_OK without writing to it.
    value = 5;
    EXPECT_EQ(dev->GetVideoProcAmpImpl(5, &value), S_OK);
    EXPECT_EQ(value, 5);
    // A second connection logs the first login out before its own.
    camera.SetPorts("\"none\";", "");
    // The value "none" has no digit, so the SDK port goes from 7000 back to the default.
    ASSERT_EQ(dev->Connect(host.Context(), address, 0, camera.Port(), user, pw, 1, CODEC_H264, model), S_OK);
    EXPECT_EQ(dev->SdkPort(), superview::kDefaultSdkPort);
    // No rtsp entry: the port the generic identification set (the section's default) stays.
    EXPECT_EQ(dev->m_nRtspPort, 554);
    dev->Disconnect();
    // Deleted before the log is read: releasing the last object is what calls Cleanup, expected
    // below as the final line.
    delete dev;
  }
  host.MarkStopped();
  const auto calls = Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls.front(), "Init");
  EXPECT_EQ(calls.back(), "Cleanup");
  std::vector<std::string> logins, sets;
  for (const auto& c : calls) {
    if (c.starts_with("Login") || c.starts_with("Logout")) logins.push_back(c);
    if (c.starts_with("SetParam")) sets.push_back(c);
  }
  const std::string first = "Login 127.0.0.1 7000 admin -> ";
  // Login at 7000, its logout during the second connection, login at 6000, and the logout from
  // Disconnect. The destructor adds no fifth line because the login is already cleared.
  ASSERT_EQ(logins.size(), 4u);
  EXPECT_TRUE(logins[0].starts_with(first)) << logins[0];
  const std::string handle = logins[0].substr(first.size());
  EXPECT_EQ(logins[1], "Logout " + handle);
  EXPECT_TRUE(logins[2].starts_with("Login 127.0.0.1 6000 admin -> ")) << logins[2];
  EXPECT_TRUE(logins[3].starts_with("Logout ")) << logins[3];
  // Of the image calls above only the brightness change writes; the getters and the two
  // connections send no SetParam.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_NE(sets[0].find("brightness=77"), std::string::npos) << sets[0];
}

// The first constructor calls Init and the last destructor calls Cleanup, whichever object that
// is. Neither device is connected, so both image calls fail before reaching the SDK and the log
// holds just those two lines.
TEST_F(SuperviewSdk, InitAndCleanupOnceForTwoObjectsAndNoLoginNoImage) {
  {
    CSuperviewDevice a, b;
    LONG value = 0;
    EXPECT_EQ(a.GetVideoProcAmpImpl(0, &value), E_FAIL);
    EXPECT_EQ(b.SetVideoProcAmpImpl(1, 10), E_FAIL);
  }
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Init", "Cleanup"}));
}

}  // namespace
