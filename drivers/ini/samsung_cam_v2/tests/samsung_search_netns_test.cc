// samsung_cam_v2's UPnP search over the base's seeker against fake devices on the SSDP group,
// inside a network namespace of the test's own: the maker filter, the model property the INI
// names, the presentation URL's address and port, and the result (S_OK once the search completed,
// E_FAIL only when UPnP found no device at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "common/driver_module.h"
#include "fake_upnp_device.h"
#include "samsung_device.h"
#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;
using Device = netdev::CObjectLifetime<samsung::CSamsungDevice>;

class SamsungSearch : public upnp_test::UpnpDeviceTest {
 protected:
  std::unique_ptr<Device> NewDevice() {
    const std::string ini = upnp_test::ProcessFolder().Path() + "samsung_search.ini";
    std::ofstream(ini) << "[brand]\nname=Samsung\nmanufacturer_name=samsung\n"
                          "model_name.upnp.getproperty.name=ModelNumber\n"
                          "[model_alias]\nSNP-OLD=SNP-6320\n[model1]\nname=SNP-6320\nrtsp.url=x\n";
    auto d = std::make_unique<Device>();
    std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
    d->SetIniPath(ini);
    return d;
  }
};

TEST_F(SamsungSearch, ListsTheMakersModelsAtTheirPresentationAddress) {
  AddDevice("/a.xml", Description("uuid:a", "A", "Samsung Techwin", "", "ignored", "SNP-OLD", "http://127.0.0.1:8080/"));
  AddDevice("/b.xml", Description("uuid:b", "B", "Other Maker", "", "SNP-6320", "SNP-6320", "http://127.0.0.1:81/"));
  AddDevice("/c.xml", Description("uuid:c", "C", "SAMSUNG", "", "x", "XNV-1", "http://127.0.0.1/index.html"));
  auto d = NewDevice();
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  std::vector<CSearchedIPCamDevInfo::Entry> found;
  for (int i = 0; i < count; ++i) found.push_back(*d->m_SearchedDevList.At(i));
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
  EXPECT_EQ(found[0].model, "Samsung - XNV-1");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_EQ(found[1].model, "Samsung - SNP-6320");  // the alias of the camera's model number
  EXPECT_EQ(found[1].port, 8080);
}

TEST_F(SamsungSearch, OnlyAMakerThatDoesNotMatchStillCompletes) {
  AddDevice("/b.xml", Description("uuid:b", "B", "Other Maker", "", "SNP-6320", "SNP-6320", "http://127.0.0.1:81/"));
  auto d = NewDevice();
  int count = -1;
  // UPnP found a device: the search completed, with nothing listed.
  EXPECT_EQ(d->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
}

}  // namespace
