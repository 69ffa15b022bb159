// The skeleton's UPnP search over the base's seeker against fake devices on the SSDP group, inside
// a network namespace of the test's own, under each drivers' rule: the maker word and its case,
// the model property, the presentation URL's port at the answering address, the models the host
// lists for another driver, and the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "common/driver_module.h"
#include "fake_upnp_device.h"
#include "test_driver/skeleton_test_cam.h"
#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;
using Device = netdev::CObjectLifetime<CSkeletonTestDevice>;
using rtsp_cgi::UpnpModelField;
using rtsp_cgi::UpnpSearchRule;

// The flag after the maker word makes the comparison ignore case, and the last text given is the
// section whose listed models are hidden.
constexpr UpnpSearchRule kBrickcom{"Brickcom", true, UpnpModelField::kModelName, "Brickcom"};
constexpr UpnpSearchRule kBeneston{"BENESTON", false, UpnpModelField::kModelName, "BENESTON"};
constexpr UpnpSearchRule kVivotek{"vivotek", true, UpnpModelField::kModelNumber, "VIVOTEK_V2", "VIVOTEK"};

// Each test gets its own SSDP responder and description server, so the devices of one test do not
// answer in another.
class SkeletonSearch : public upnp_test::UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    // Both servers must be up first; otherwise a search that finds nothing could pass for a
    // correct result.
    ASSERT_TRUE(responder.Running()) << "run inside run_in_netns.sh";
    ASSERT_TRUE(http.Running());
  }
  // Serves the description and announces its URL. The path is part of the announced id, so each
  // device in a test needs its own path.
  void AddDevice(const std::string& path, const std::string& body) {
    http.Serve(path, body);
    responder.AddAnswer("upnp:rootdevice", http.Url(path), "uuid:" + path + "::upnp:rootdevice");
  }
  std::unique_ptr<Device> NewDevice(const UpnpSearchRule& rule) {
    rtsp_cgi::RtspSkeletonConfig c = CSkeletonTestDevice::DefaultConfig();
    c.upnp = rule;
    auto d = std::make_unique<Device>(c);
    // The path is a static of the base class, shared by all devices, and is set again for each new
    // one.
    std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
    return d;
  }
  // Answers may arrive in any order, so the entries are sorted by port; tests that list several
  // devices give them different ports.
  static std::vector<CSearchedIPCamDevInfo::Entry> Found(Device& d, int count) {
    std::vector<CSearchedIPCamDevInfo::Entry> out;
    for (int i = 0; i < count; ++i) out.push_back(*d.m_SearchedDevList.At(i));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
    return out;
  }
  fake_upnp::SsdpResponder responder;
  fake_upnp::DescriptionServer http;
};

// Both spellings of the maker match, and the third device is dropped for its maker although its
// model equals the first one's.
TEST_F(SkeletonSearch, LowerCaseMakerWordFindsBrickcomCorpAtTheAnsweringAddress) {
  // The URL names another address: devbase lists the device where it answered from, with the
  // URL's port.
  AddDevice("/a.xml", Description("uuid:a", "A", "brickcom corp.", "", "WCB-100", "n1", "http://10.1.1.5:8080/"));
  AddDevice("/b.xml", Description("uuid:b", "B", "Brickcom", "", "OB-200", "n2", "http://127.0.0.1/"));
  AddDevice("/c.xml", Description("uuid:c", "C", "Other Maker", "", "WCB-100", "n3", "http://127.0.0.1:81/"));
  auto d = NewDevice(kBrickcom);
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  // Sorted by port, the URL without one comes first with 80, then 8080.
  const auto found = Found(*d, count);
  EXPECT_EQ(found[0].model, "Brickcom - OB-200");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_EQ(found[1].model, "Brickcom - WCB-100");
  EXPECT_EQ(found[1].address, "127.0.0.1");
  EXPECT_EQ(found[1].port, 8080);
}

// With the flag false, "beneston" does not contain "BENESTON", so only the device on port 83 is
// listed.
TEST_F(SkeletonSearch, MakerWordAsWrittenSkipsTheLowerCaseManufacturer) {
  AddDevice("/a.xml", Description("uuid:a", "A", "beneston", "", "VCC-1", "n1", "http://127.0.0.1:82/"));
  AddDevice("/b.xml", Description("uuid:b", "B", "BENESTON", "", "VCC-2", "n2", "http://127.0.0.1:83/"));
  auto d = NewDevice(kBeneston);
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Found(*d, count)[0].model, "BENESTON - VCC-2");
}

// The rule reads the model number, so the name "ignored" must not appear. FD8134 is in the VIVOTEK
// section and is hidden; IP8330 is not and stays, under the prefix VIVOTEK_V2.
TEST_F(SkeletonSearch, ModelNumberRuleHidesTheModelsOfAnotherSection) {
  AddDevice("/a.xml", Description("uuid:a", "A", "VIVOTEK INC.", "", "ignored", "FD8134", "http://127.0.0.1:84/"));
  AddDevice("/b.xml", Description("uuid:b", "B", "Vivotek", "", "ignored", "IP8330", "http://127.0.0.1:85/"));
  auto d = NewDevice(kVivotek);
  const std::string list = std::string(CNetDevice::GetApplicationPath()) + kModelListFileName;
  std::ofstream(list) << "[VIVOTEK]\nModelNum=1\nModel0=FD8134/IP7330\n";
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  // Removed before the count is asserted, so a failing test leaves no list behind for the next
  // one.
  std::remove(list.c_str());
  ASSERT_EQ(count, 1);
  const auto found = Found(*d, count);
  EXPECT_EQ(found[0].model, "VIVOTEK_V2 - IP8330");
  EXPECT_EQ(found[0].port, 85);
}

// Separates two empty results: no UPnP answer at all is E_FAIL, while an answering device of
// another maker gives S_OK with a count of 0. The count starts at -1 to show that it is written in
// both cases.
TEST_F(SkeletonSearch, CompletesWithNothingListedAndFailsWhenUpnpFoundNothing) {
  {
    auto d = NewDevice(kBrickcom);
    int count = -1;
    EXPECT_EQ(d->SearchIPCam(0, &count), E_FAIL);  // no device answered
    EXPECT_EQ(count, 0);
  }
  // The search state is shared by all devices, so it is reset before the second search.
  CNetDevice::ResetUPnPSearchingStuff();
  SetCompleteRecord("0");
  AddDevice("/a.xml", Description("uuid:a", "A", "Other Maker", "", "X", "n1", "http://127.0.0.1:81/"));
  auto d = NewDevice(kBrickcom);
  int count = -1;
  EXPECT_EQ(d->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
}

// An empty rule must answer E_NOTIMPL before any search goes out, which the responder's count of 0
// proves.
TEST_F(SkeletonSearch, NoRuleIsNoSearch) {
  auto d = NewDevice(UpnpSearchRule{});
  int count = -1;
  EXPECT_EQ(d->SearchIPCam(0, &count), E_NOTIMPL);
  EXPECT_EQ(responder.Searches(), 0);
}

}  // namespace
