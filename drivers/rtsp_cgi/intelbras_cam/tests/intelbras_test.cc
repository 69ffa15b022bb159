// intelbras_cam against a fake camera's CGI pages on 127.0.0.1, the search library's stand-in and
// the recording client of the Ex generation: the LAN search by the host's model list (alias,
// unlisted types, a ragged or failed search), identification, the stream's subtype, image values
// and changes, and PTZ on the worker (one start per empty queue, the automatic stop, presets).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/driver_module.h"
#include "dhnetsdk/dhnetsdk.h"
#include "fake_ini_camera.h"
#include "host/stand_in_host.h"
#include "intelbras_device.h"
#include "platform/thread.h"
#include "recording_client.h"

namespace {

using Device = netdev::CDriverModule<intelbras::CIntelbrasDevice>;
// The client generation asked of LoadRecordingClient.
constexpr int kEx = 2;

// Creates the folder first, because an ofstream does not create missing folders and the model list
// would silently not be written.
std::string AppFolder() {
  std::filesystem::create_directories(CNetDevice::GetApplicationPath());
  return CNetDevice::GetApplicationPath();
}

// The zero fill ends each text. A text longer than its field would spill into the bytes behind it,
// so callers keep them short.
std::string Record(const std::string& address, const std::string& type) {
  std::string r(kDhDeviceRecordSize, '\0');
  r.replace(kDhAddressOffset, address.size(), address);
  r.replace(kDhTypeOffset, type.size(), type);
  return r;
}

TEST(IntelbrasRecords, WholeRecordsWithinTheirFields) {
  // Two records make 312 bytes, which is where the lengths below come from: 352 adds a ragged tail
  // of 40, and 256 ends inside the second record.
  const std::string two = Record("10.0.0.2", "DAHUA_SD66XX-HN") + Record("10.0.0.3", "X");
  struct Case {
    const char* name;
    std::string buffer;
    int length;
    size_t found;
  } cases[] = {
      {"two", two, 312, 2},
      {"ragged", two + std::string(40, '\0'), 312 + 40, 2},
      {"one and a part", two, 156 + 100, 1},
      {"past the buffer", two, 100000, 2},
      {"negative", two, -1, 0},
      {"empty address", Record("", "X"), 156, 0},
      {"nothing", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(intelbras::ParseSearchRecords(c.buffer, c.length).size(), c.found);
  }
  // Texts without their NUL stop at the end of their field.
  std::string full(kDhDeviceRecordSize, 'A');
  // With no NUL anywhere in the record, only the field sizes can end the texts.
  const auto got = intelbras::ParseSearchRecords(full, kDhDeviceRecordSize);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].address.size(), static_cast<size_t>(kDhAddressField));
  EXPECT_EQ(got[0].type.size(), static_cast<size_t>(kDhTypeField));
  EXPECT_EQ(intelbras::AliasedType("DAHUA_SD66XX-HN"), "VSD 1000 36X IP");
  EXPECT_EQ(intelbras::AliasedType("VIP 1120"), "VIP 1120");
}

TEST(IntelbrasPtzPaths, CodesSpeedsAndPresets) {
  EXPECT_EQ(intelbras::PtzPath(1, false, 4, 2, 0), "cgi-bin/ptz.cgi?action=start&channel=0&code=Left&arg1=0&arg2=4&arg3=0");
  EXPECT_EQ(intelbras::PtzPath(4, true, 4, 2, 0), "cgi-bin/ptz.cgi?action=stop&channel=0&code=Down&arg1=0&arg2=2&arg3=0");
  // Preset 5 goes out as 6, while the speeds 4 and 2 play no part in a preset request.
  EXPECT_EQ(intelbras::PtzPath(8, false, 4, 2, 5),
            "cgi-bin/ptz.cgi?action=start&channel=0&code=GotoPreset&arg1=0&arg2=6&arg3=0");
  EXPECT_EQ(intelbras::PtzPath(11, false, 4, 2, 0),
            "cgi-bin/ptz.cgi?action=start&channel=0&code=IrisLarge&arg1=0&arg2=1&arg3=0");
  EXPECT_EQ(intelbras::PtzPath(15, false, 4, 2, 0), "cgi-bin/ptz.cgi?action=start&channel=0&code=Reset&arg1=0&arg2=0&arg3=0");
  // 0 and 16 lie just outside the valid codes on either side.
  EXPECT_EQ(intelbras::PtzPath(0, false, 4, 2, 0), "");
  EXPECT_EQ(intelbras::PtzPath(16, false, 4, 2, 0), "");
  EXPECT_EQ(intelbras::ClampSpeed(9), 8);
  EXPECT_EQ(intelbras::ClampSpeed(-1), 1);
  // Zero is the border case: it is kept, not raised to 1 as -1 is.
  EXPECT_EQ(intelbras::ClampSpeed(0), 0);
  EXPECT_EQ(intelbras::ClampSpeed(5), 5);
}

class IntelbrasSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time from sharing one script.
    script = ::testing::TempDir() + "dhnetsdk_" + std::to_string(::getpid()) + ".txt";
    ::setenv(kDhNetSdkConfigEnv, script.c_str(), 1);
  }
  void TearDown() override {
    std::remove(script.c_str());
    ::unsetenv(kDhNetSdkConfigEnv);
  }
  std::string script;
};

// Runs the whole search, from the library's buffer to the host's device list. A device counts only
// if its type, after aliasing, stands in the model list.
TEST_F(IntelbrasSearch, ListedTypesOnlyAtPort80) {
  host::HostFolder folder;
  struct Case {
    const char* name;
    const char* script;
    HRESULT result;
    int count;
  } cases[] = {
      {"aliased, unlisted and ragged", "10.0.0.2 DAHUA_SD66XX-HN\n10.0.0.3 OTHER-1\nextra 100\n", S_OK, 1},
      {"count past the buffer", "10.0.0.2 DAHUA_SD66XX-HN\nlength 100000\n", S_OK, 1},
      {"unlisted only", "10.0.0.3 OTHER-1\n", E_FAIL, 0},
      {"none", "", E_FAIL, 0},
      {"failed search", "10.0.0.2 DAHUA_SD66XX-HN\nfail\n", E_FAIL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before the search reads it. The model list below relies on the same.
    std::ofstream(script) << c.script;
    Device d;
    // The list holds the alias and not DAHUA_SD66XX-HN, so the first device is found only if the
    // alias is applied before the lookup.
    std::ofstream(AppFolder() + kModelListFileName) << "[intelbras]\nModelNum=1\nModel0=VSD 1000 36X IP/VIP 1120\n";
    // Starts at a value no search gives, which shows that count is written on failure too.
    int count = -1;
    EXPECT_EQ(d.SearchIPCam(0, &count), c.result);
    // An assertion that ends the test, because the lines below read the first entry.
    ASSERT_EQ(count, c.count);
    if (c.count) {
      const auto* e = d.m_SearchedDevList.At(0);
      EXPECT_EQ(e->model, "intelbras - VSD 1000 36X IP");
      EXPECT_EQ(e->address, "10.0.0.2");
      EXPECT_EQ(e->port, 80);
    }
  }
  Device d;
  // A library that cannot be opened must end like a search without results: E_FAIL, with the count
  // still set to 0.
  d.SetSearchLibraryPath(AppFolder() + "no_such_library.so");
  int count = -1;
  EXPECT_EQ(d.SearchIPCam(0, &count), E_FAIL);
  EXPECT_EQ(count, 0);
  std::remove((AppFolder() + kModelListFileName).c_str());
}

// Connect takes non-const char pointers, hence the local copies; they last only until it returns.
HRESULT ConnectTo(Device& d, host::CallbackRecorder& rec, int port, const char* model) {
  std::string address = "127.0.0.1", user = "admin", password = "pw", m = model;
  return d.Connect(rec.Context(), address.data(), 0, port, user.data(), password.data(), 1, CODEC_H264, m.data());
}

// Takes one device through identification, the stream URL and the image values. The order matters:
// the recording client is loaded before the first Connect, and the model list is there for the
// first identification only.
TEST(IntelbrasCamera, IdentificationStreamAndImage) {
  host::HostFolder folder;
  fakes::FakeIniCamera cam;
  cam.SetPage("/cgi-bin/magicBox.cgi", "deviceType=DAHUA_SD66XX-HN\r\n");
  cam.SetPage("/cgi-bin/configManager.cgi", [](const netdev_test::HttpRequestRecord& r) {
    // One page serves both reading and changing, told apart by the action in the query.
    if (r.query.find("action=getConfig") != std::string::npos)
      return netdev_test::TextReply(
          "table.VideoColor[0][0].Brightness=61\r\ntable.VideoColor[0][0].Contrast=52\r\n"
          "table.VideoColor[0][0].Hue=43\r\ntable.VideoColor[0][0].Saturation=34\r\n");
    // Refuses changes of hue alone, so that one property can show success and another the refusal.
    if (r.query.find("Hue") != std::string::npos) return netdev_test::HttpReply{401, "no"};
    return netdev_test::TextReply("OK");
  });
  host::CallbackRecorder rec;
  Device d;
  std::ofstream(AppFolder() + kModelListFileName) << "[intelbras]\nModelNum=1\nModel0=VSD 1000 36X IP\n";
  char model[64] = "";
  std::string address = "127.0.0.1", user = "admin", password = "pw";
  EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.Port(), user.data(), password.data(), model), 0);
  EXPECT_STREQ(model, "intelbras - VSD 1000 36X IP");
  std::remove((AppFolder() + kModelListFileName).c_str());
  // The same camera with the list gone: the type is still read, but the result changes from 0 to
  // 1.
  EXPECT_EQ(d.CheckIPCamModel(address.data(), cam.Port(), user.data(), password.data(), model), 1);
  const RtspRecorderApi* api = netdev_test::LoadRecordingClient(&d, kEx);
  ASSERT_NE(api, nullptr);
  // A model text without a stream suffix opens subtype 1, the same as Stream2.
  for (const auto& [text, subtype] : {std::pair{"intelbras - X Stream2", 1}, std::pair{"intelbras - X", 1},
                                      std::pair{"intelbras - X Stream1", 0}}) {
    ASSERT_EQ(ConnectTo(d, rec, cam.Port(), text), S_OK);
    // The space after the number keeps subtype=1 from also matching a longer number such as 10.
    EXPECT_NE(netdev_test::LastOpenEvent(api).find("channel=1&subtype=" + std::to_string(subtype) + " "), std::string::npos)
        << netdev_test::LastOpenEvent(api);
    d.Disconnect();
  }
  ASSERT_EQ(ConnectTo(d, rec, cam.Port(), "intelbras - X"), S_OK);
  // By property number: brightness, contrast, hue, saturation. The cache slots run contrast,
  // brightness, saturation, hue, so a mix-up of the two orders would give 52 for property 0
  // instead of 61.
  const LONG expected[] = {61, 52, 43, 34};
  for (LONG p = 0; p < 4; ++p) {
    LONG v = 0;
    EXPECT_EQ(d.GetVideoProcAmp(p, &v), S_OK);
    EXPECT_EQ(v, expected[p]);
  }
  // Four reads but one request: the first reply filled the cache for the other three.
  EXPECT_EQ(cam.RequestsContaining("name=VideoColor").size(), 1u);
  EXPECT_EQ(d.SetVideoProcAmp(0, 70), S_OK);
  // The page's 401 has to reach the host as an access error, not as a general failure.
  EXPECT_EQ(d.SetVideoProcAmp(2, 70), E_ACCESSDENIED);
  EXPECT_EQ(cam.RequestsContaining("setConfig&VideoColor[0][0].Brightness=70").size(), 1u);
  d.Disconnect();
}

// Members are destroyed in reverse order, so the device and its worker go while the fake camera
// still answers.
struct Ptz {
  host::HostFolder folder;
  fakes::FakeIniCamera cam;
  Device d;
  _tagPTZINFO info{};
  HRESULT Init() {
    // These strings end with Init, while the worker runs on with the copies InitPTZCtrl keeps.
    std::string address = "127.0.0.1", user = "admin", password = "pw";
    return d.InitPTZCtrl(0, address.data(), cam.Port(), user.data(), password.data(), &info);
  }
};

TEST(IntelbrasPtz, CapabilitiesFromTheCamera) {
  struct Case {
    const char* page;
    // The first page gives 80 - 2 = 78 presets and a default speed of (8 + 2) / 2 = 5. The second
    // answers well but without the keys, so the built-in 78 and 1 stay and the default is (8 + 1)
    // / 2 = 4.
    int presets, panMin, panDefault;
  } cases[] = {{"PresetMax=80\r\nPanSpeedMin=2\r\nTileSpeedMin=1\r\n", 78, 2, 5}, {"nothing\r\n", 78, 1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    Ptz p;
    // Set before Init, which asks this page for the capabilities.
    p.cam.SetPage("/cgi-bin/ptz.cgi", c.page);
    ASSERT_EQ(p.Init(), S_OK);
    EXPECT_EQ(p.info.presetCount, c.presets);
    EXPECT_EQ(p.info.panSpeedMin, c.panMin);
    EXPECT_EQ(p.info.panSpeedDefault, c.panDefault);
    EXPECT_EQ(p.info.panSpeedMax, 8);
    EXPECT_STREQ(p.info.pText, "intelbras");
    EXPECT_EQ(p.info.caps[7], 0);
    EXPECT_EQ(p.info.caps[8], 1);
    EXPECT_EQ(p.info.caps[13], 1);
    p.d.DeinitPTZCtrl();
  }
}

TEST(IntelbrasPtz, HeldPanStartsPerEmptyQueueAndStopsAfterItsQuiet) {
  Ptz p;
  // The same page answers the capability request, and as OK holds none of the keys, the pan speed
  // stays at the built-in 4.
  p.cam.SetPage("/cgi-bin/ptz.cgi", "OK\r\n");
  ASSERT_EQ(p.Init(), S_OK);
  // A held button: the host repeats the move while the worker is busy with the camera.
  for (int i = 0; i < 20; ++i) {
    // Twenty moves over some 200 ms, with gaps far below the 351 ms of quiet that bring the stop.
    p.d.PanLeft(true);
    platform::SleepMs(10);
  }
  // The test sends no stop itself, so this one can only come from the worker.
  ASSERT_TRUE(p.cam.WaitForRequests("action=stop&channel=0&code=Left", 1, 10000));
  const auto starts = p.cam.RequestsContaining("action=start&channel=0&code=Left");
  const auto stops = p.cam.RequestsContaining("action=stop&channel=0&code=Left");
  ASSERT_FALSE(starts.empty());
  // An upper limit and not an exact count: moves that come while one is waiting are not queued,
  // and how many do depends on timing.
  EXPECT_LE(starts.size(), 20u);
  // Measured at the camera from the last start it received, so a stop sent while the button is
  // still held would fail here.
  EXPECT_GE(stops.front().at - starts.back().at, std::chrono::milliseconds(351));
  EXPECT_NE(starts.back().target.find("arg2=4"), std::string::npos);  // the default speed
  p.d.GotoPreset(5);
  EXPECT_TRUE(p.cam.WaitForRequests("code=GotoPreset&arg1=0&arg2=6", 1, 10000));
  p.d.SetPanSpeed(12);
  p.d.PanRight(true);
  // The speed of 12 is held to 8 before it is stored, and the next move carries it.
  EXPECT_TRUE(p.cam.WaitForRequests("code=Right&arg1=0&arg2=8", 1, 10000));
  p.d.DeinitPTZCtrl();
}

}  // namespace
