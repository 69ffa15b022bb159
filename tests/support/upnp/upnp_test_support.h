// What the UPnP search tests share: a host folder for the process, a settings file of each test's
// own in place of devbase's (tests run at once), and short search times.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devbase/net_device.h"
#include "devbase/upnp_seeker.h"
#include "fake_upnp_device.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "test_driver/test_cam.h"

namespace upnp_test {

inline host::HostFolder& ProcessFolder() {
  static host::HostFolder folder;
  return folder;
}

class UpnpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    settingsFile = ProcessFolder().Path() + info->test_suite_name() + "." + info->name() + ".ini";
    std::remove(settingsFile.c_str());
    CUPnPDeviceSeeker::Tuning t;
    t.find.search.mxSeconds = 1;
    t.find.search.windowMs = 500;
    t.find.fetchTimeoutMs = 2000;
    t.countSettleMs = 10;
    CUPnPDeviceSeeker::SetTuning(t);
  }
  void TearDown() override { CUPnPDeviceSeeker::SetTuning({}); }

  // A device object whose process statics use this test's settings file (every construction sets
  // the path to devbase's own, shared by all tests of the build).
  std::unique_ptr<CTestCam> NewDevice() {
    auto d = std::make_unique<CTestCam>();
    std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
    return d;
  }
  int CompleteRecord() { return platform::IniFile::ReadInt(settingsFile, "Search", "Complete", -1); }
  void SetCompleteRecord(const char* v) { platform::IniFile::WriteString(settingsFile, "Search", "Complete", v); }

  std::string settingsFile;
};

// A UpnpTest with one SSDP responder and one description server, for a driver's search: AddDevice
// serves a description and answers the root-device search for it.
class UpnpDevicesTest : public UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    ASSERT_TRUE(responder.Running()) << "run inside run_in_netns.sh";
    ASSERT_TRUE(http.Running());
  }
  void AddDevice(const std::string& path, const std::string& body) {
    http.Serve(path, body);
    responder.AddAnswer("upnp:rootdevice", http.Url(path), "uuid:" + path + "::upnp:rootdevice");
  }
  fake_upnp::SsdpResponder responder;
  fake_upnp::DescriptionServer http;
};

// One entry of a driver's searched list as the host reads it.
struct Searched {
  std::string model, address;
  int port = 0;
  HRESULT hr = E_FAIL;  // of GetIPCamModelFromSearch (1: a model the driver's model list does not name)
};
// The first count entries of the searched list, ordered by port (the seeker's order is its own).
inline std::vector<Searched> SearchedByPort(IDVRCreateIPCam& create, int count) {
  std::vector<Searched> out;
  for (int i = 0; i < count; ++i) {
    char model[128] = "", address[128] = "";
    Searched e;
    e.hr = create.GetIPCamModelFromSearch(i, model, address, &e.port);
    e.model = model;
    e.address = address;
    out.push_back(e);
  }
  std::sort(out.begin(), out.end(), [](const Searched& a, const Searched& b) { return a.port < b.port; });
  return out;
}

// The seven record getters by name, for tables.
struct Getter {
  const char* name;
  HRESULT (CNetDevice::*get)(int, char**);
};
inline constexpr Getter kGetters[] = {
    {"PresentationURL", &CNetDevice::GetUPnP_PresentationURL}, {"FriendlyName", &CNetDevice::GetUPnP_FriendlyName},
    {"Type", &CNetDevice::GetUPnP_Type},                       {"UniqueDeviceName", &CNetDevice::GetUPnP_UniqueDeviceName},
    {"Manufacturer", &CNetDevice::GetUPnP_Manufacturer},       {"ModelName", &CNetDevice::GetUPnP_ModelName},
    {"ModelNumber", &CNetDevice::GetUPnP_ModelNumber},
};

// One getter's answer: its result and the text it copied.
struct Field {
  HRESULT hr;
  std::string text;
};
inline Field Read(CNetDevice& d, HRESULT (CNetDevice::*get)(int, char**), int index) {
  char buffer[256] = "untouched";
  char* out = buffer;
  HRESULT hr = (d.*get)(index, &out);
  return {hr, buffer};
}

}  // namespace upnp_test
