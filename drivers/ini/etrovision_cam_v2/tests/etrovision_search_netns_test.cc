// etrovision_cam_v2's UPnP search over the base's seeker against fake devices on the SSDP group,
// inside a network namespace of the test's own: the generic-brand maker and probe (which goes to
// the address that answered, never to the host a presentation URL names), and the .inc filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "common/driver_module.h"
#include "etrovision_device.h"
#include "fake_upnp_device.h"
#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;
using Device = netdev::CObjectLifetime<etrovision::CEtrovisionV2Device>;

// Fixture for searches on the simulated UPnP network. A test first announces its devices, then
// builds a driver with its own settings files, runs SearchIPCam and compares the copied results.
class EtrovisionSearch : public upnp_test::UpnpDevicesTest {
 protected:
  std::unique_ptr<Device> NewDevice(const std::string& brand, const char* inc) {
    // Files are named after the running test, so tests in the one process folder do not read each
    // other's settings.
    const std::string base =
        upnp_test::ProcessFolder().Path() + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The brand argument lands inside [brand], so it may hold only lines of that section. In the
    // delimiter line the second equals sign is the value: it separates name and value in the
    // camera's reply.
    std::ofstream(base + ".ini") << "[brand]\nname=Etro\nmanufacturer_name=Etro\n"
                                 << brand
                                 << "default_username=probe\ndefault_password=pw\n"
                                    "model_name.upnp.getproperty.name=ModelNumber\n"
                                    "model_name.cgi.getproperty=config/system_info.cgi\n"
                                    "model_name.cgi.getproperty.start_delimiter==\n"
                                    "[model1]\nname=C, D\nrtsp.url=x\n[model2]\nname=E\nrtsp.url=e\n";
    if (inc) std::ofstream(base + ".inc") << inc;
    auto d = std::make_unique<Device>();
    // This path is a static member shared by all devices of the process, so it is set again for
    // each new device.
    std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s",
                  settingsFile.c_str());
    d->SetIniPath(base + ".ini");
    return d;
  }
  // Entries are copied and sorted by model, because the order in which devices answer a search is
  // not fixed.
  std::vector<CSearchedIPCamDevInfo::Entry> Found(Device& d) {
    std::vector<CSearchedIPCamDevInfo::Entry> found;
    for (int i = 0; i < d.GetSearchedDevCounts(); ++i) found.push_back(*d.m_SearchedDevList.At(i));
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.model < b.model; });
    return found;
  }
};

TEST_F(EtrovisionSearch, GenericBrandProbesTheAnsweringAddressOnly) {
  // The camera on the address that answers; "another host" on the same port, which the
  // presentation URL names.
  fake_upnp::DescriptionServer camera("127.0.0.1");
  ASSERT_TRUE(camera.Running());
  // The same port on a second loopback address, so the two servers differ by host alone.
  fake_upnp::DescriptionServer other("127.0.0.2", camera.Port());
  ASSERT_TRUE(other.Running());
  // Both hosts serve the same page. A probe sent to the wrong one would still find the model, and
  // only the request count at the end would reveal it.
  for (auto* s : {&camera, &other}) s->Serve("/config/system_info.cgi", "model=Z1\nhiddenmod=E\n");
  const std::string elsewhere = "http://127.0.0.2:" + std::to_string(camera.Port()) + "/";
  AddDevice("/a.xml", Description("uuid:a", "A", "IP Surveillance", "", "x", "Z1", elsewhere));
  auto d = NewDevice("generic_brand=1\n", nullptr);
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  const auto found = Found(*d);
  EXPECT_EQ(found[0].model, "Etro - E");  // the camera's hidden model
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, camera.Port());
  EXPECT_GE(camera.Requests("/config/system_info.cgi"), 2);
  EXPECT_EQ(other.TotalRequests(), 0);
}

TEST_F(EtrovisionSearch, IpSurveillanceIsTheBrandOnlyInGenericMode) {
  // In normal mode this maker is not taken for the brand, while "Etro Inc." below is, so the
  // maker's text need not equal the configured name exactly.
  AddDevice("/a.xml", Description("uuid:a", "A", "IP Surveillance", "", "x", "C", "http://127.0.0.1:81/"));
  AddDevice("/b.xml", Description("uuid:b", "B", "Etro Inc.", "", "x", "D", "http://127.0.0.1:82/"));
  auto d = NewDevice("", nullptr);
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Found(*d)[0].model, "Etro - D");
}

TEST_F(EtrovisionSearch, TheIncListsItsShownModelsOnly) {
  AddDevice("/a.xml", Description("uuid:a", "A", "Etro", "", "x", "C", "http://127.0.0.1:81/"));
  AddDevice("/b.xml", Description("uuid:b", "B", "Etro", "", "x", "D", "http://127.0.0.1:82/"));
  // The alias shows C as S, and D has no alias, so D is left out. The maker is still matched
  // against the settings file's name, while results carry the .inc brand B. Port 81 confirms that
  // the entry is the first device.
  auto d = NewDevice("", "[brand]\nname=B\n[model_alias]\nmodel_count=1\nmodel_alias1=C, S\n");
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  const auto found = Found(*d);
  EXPECT_EQ(found[0].model, "B - S");
  EXPECT_EQ(found[0].port, 81);
}

}  // namespace
