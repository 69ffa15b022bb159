// Framework B's INI search over the base's UPnP seeker against fake devices on the SSDP group,
// inside a network namespace of the test's own: the manufacturer filter with its alias, the
// white brand, the model property, presentation URLs with and without a port.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "fake_upnp_device.h"
#include "framework_b/generic_device.h"
#include "upnp_test_support.h"

namespace {

using fake_upnp::Description;

class FwbGenericSearch : public upnp_test::UpnpDevicesTest {};

TEST_F(FwbGenericSearch, ListsTheMakersModelsAtTheirPresentationAddress) {
  // manufacturer, model number (the property the description file names), presentation URL
  AddDevice("/a.xml", Description("uuid:a", "A", "OEMCAM", "", "ignored", "XC-500", "http://127.0.0.1:8080/"));
  AddDevice("/b.xml", Description("uuid:b", "B", "Other Maker", "", "XC-500", "XC-500", "http://127.0.0.1:81/"));
  AddDevice("/c.xml", Description("uuid:c", "C", "Acme Cams", "", "x", "ZZ-1", "http://127.0.0.1/index.html"));
  AddDevice("/d.xml", Description("uuid:d", "D", "Acme", "", "x", "QQ-9", "http://127.0.0.1:82/"));
  auto* dev = new fwb::CGenericCamDevice;
  dev->NonDelegatingAddRef();
  std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
  dev->SetDescriptionFiles(std::string(NETDEV_SOURCE_DIR) + "/framework_b/tests/testdata/generic/features.ini",
                           "none.inc");
  int count = -1;
  ASSERT_EQ(dev->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  struct Found {
    std::string model, address;
    int port;
  };
  std::vector<Found> found;
  for (int i = 0; i < count; ++i) {
    char model[128] = {}, address[128] = {};
    int port = 0;
    ASSERT_EQ(dev->GetIPCamModelFromSearch(i, model, address, &port), S_OK);
    found.push_back({model, address, port});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.port < b.port; });
  // "Other Maker" holds no "acme"; QQ-9 matches no model section of the white brand.
  EXPECT_EQ(found[0].model, "Acme - ZZ-1");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, 80);
  EXPECT_EQ(found[1].model, "Acme - XC-5");
  EXPECT_EQ(found[1].port, 8080);
  delete dev;
}

}  // namespace

namespace {

// The 2012 build's search: earlier results kept, search.method "ONVIF" refused, the texts cut to
// their fixed fields, [brand] manufacturer_name defaulting to the driver's brand literal. (The
// seeker lists every presentation URL at the answering address, so the devices the search skips
// for a failed query or a URL without a host are the unit tests' of UpnpSearchEntry.)
class FwbGenericSearch2012 : public FwbGenericSearch {
 protected:
  // A 2012-build object over a description file of the test's own.
  fwb::CGenericCamDevice* NewDevice(const std::string& ini,
                                    const BuildOptions& build = builds::kFrameworkB2012,
                                    const char* brandLiteral = nullptr) {
    const std::string path = upnp_test::ProcessFolder().Path() + "search_2012.ini";
    std::ofstream(path) << ini;
    BuildOptions options = build;
    if (brandLiteral) options.brandLiteral = brandLiteral;
    auto* dev = new fwb::CGenericCamDevice(options);
    dev->NonDelegatingAddRef();
    std::snprintf(CNetDevice::m_szModuleIniPath, sizeof CNetDevice::m_szModuleIniPath, "%s", settingsFile.c_str());
    dev->SetDescriptionFiles(path, "none.inc");
    devices.emplace_back(dev);
    return dev;
  }
  static std::vector<CSearchedIPCamDevInfo::Entry> Listed(fwb::CGenericCamDevice* dev, int count) {
    std::vector<CSearchedIPCamDevInfo::Entry> out;
    for (int i = 0; i < count; ++i) out.push_back(*dev->m_SearchedDevList.At(i));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.port < b.port; });
    return out;
  }
  // The first search finds one camera; by the second that camera answers for another maker and a
  // new one appears. The count of the second search.
  int SecondSearchCount(fwb::CGenericCamDevice* dev) {
    int count = -1;
    EXPECT_EQ(dev->SearchIPCam(0, &count), S_OK);
    EXPECT_EQ(count, 1);
    http.Serve("/gone.xml", Description("uuid:g", "G", "Other", "", "XC-5", "", "http://127.0.0.1:8080/"));
    AddDevice("/new.xml", Description("uuid:n", "N", "Acme", "", "XC-5", "", "http://127.0.0.1:81/"));
    SetCompleteRecord("0");
    count = -1;
    EXPECT_EQ(dev->SearchIPCam(0, &count), S_OK);
    return count;
  }
  std::vector<std::unique_ptr<fwb::CGenericCamDevice>> devices;
};

constexpr char kAcmeIni[] =
    "[brand]\nname=Acme\nmanufacturer_name=acme\nmodel_name.upnp.getproperty.name=ModelName\n"
    "model_name.partial_match=1\n[model1]\nname=XC-5\n";

TEST_F(FwbGenericSearch2012, ASecondSearchStillCountsTheFirstOnesCameras) {
  AddDevice("/gone.xml", Description("uuid:g", "G", "Acme", "", "XC-5", "", "http://127.0.0.1:8080/"));
  auto* dev = NewDevice(kAcmeIni);
  const int count = SecondSearchCount(dev);
  ASSERT_EQ(count, 2);
  const auto listed = Listed(dev, count);
  EXPECT_EQ(listed[0].model, "Acme - XC-5");
  EXPECT_EQ(listed[0].port, 81);
  EXPECT_EQ(listed[1].model, "Acme - XC-5");
  EXPECT_EQ(listed[1].port, 8080);
  // A third search that finds no new camera still counts both, each once.
  SetCompleteRecord("0");
  int again = -1;
  EXPECT_EQ(dev->SearchIPCam(0, &again), S_OK);
  EXPECT_EQ(again, 2);
}

TEST_F(FwbGenericSearch2012, TheLaterBuildListsOnlyTheLastSearch) {
  AddDevice("/gone.xml", Description("uuid:g", "G", "Acme", "", "XC-5", "", "http://127.0.0.1:8080/"));
  auto* dev = NewDevice(kAcmeIni, builds::kFrameworkB2015);
  const int count = SecondSearchCount(dev);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Listed(dev, count)[0].port, 81);
}

TEST_F(FwbGenericSearch2012, OnvifSearchMethodIsRefusedWithoutWritingTheCount) {
  AddDevice("/a.xml", Description("uuid:a", "A", "Acme", "", "XC-5", "", "http://127.0.0.1:8080/"));
  for (const char* method : {"ONVIF", "onvif", "OnViF"}) {
    auto* dev = NewDevice(std::string("[brand]\nname=Acme\nmanufacturer_name=acme\nsearch.method=") + method + "\n");
    int count = -7;
    EXPECT_EQ(dev->SearchIPCam(0, &count), E_FAIL) << method;
    EXPECT_EQ(count, -7) << method;
  }
  // Nothing was searched for, by UPnP or otherwise.
  EXPECT_EQ(responder.Searches(), 0);
}

TEST_F(FwbGenericSearch2012, OverLongTextsAreCutToTheirFields) {
  const std::string model(60, 'M');
  AddDevice("/one.xml", Description("uuid:1", "1", "Acme", "", model, "", "http://127.0.0.1:8080/x"));
  AddDevice("/two.xml", Description("uuid:2", "2", "Acme", "", model + "-2", "", "http://127.0.0.1:81/"));
  const std::string brand = "Acme Security Systems International Ltd.";  // 40 characters
  auto* dev = NewDevice("[brand]\nname=" + brand + "\nmanufacturer_name=acme\n");
  int count = -1;
  ASSERT_EQ(dev->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  // The model keeps 31 characters, the listed text 63.
  const std::string text = (brand + " - " + model.substr(0, 31)).substr(0, 63);
  for (const auto& e : Listed(dev, count)) {
    EXPECT_EQ(e.model, text);
    EXPECT_EQ(e.address, "127.0.0.1");
  }

  // With a short brand only the model is cut.
  auto* shortBrand = NewDevice("[brand]\nname=Acme\nmanufacturer_name=acme\n");
  ASSERT_EQ(shortBrand->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(Listed(shortBrand, count)[0].model, "Acme - " + model.substr(0, 31));
}

TEST_F(FwbGenericSearch2012, ManufacturerNameDefaultsToTheBrandLiteral) {
  AddDevice("/b.xml", Description("uuid:b", "B", "Bosch Security Systems", "", "NBN-832", "", "http://127.0.0.1:81/"));
  AddDevice("/a.xml", Description("uuid:a", "A", "Acme", "", "NBN-832", "", "http://127.0.0.1:82/"));
  auto* dev = NewDevice("[brand]\nname=Bosch\n", builds::kFrameworkB2012, "Bosch");
  int count = -1;
  ASSERT_EQ(dev->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Listed(dev, count)[0].model, "Bosch - NBN-832");
  EXPECT_EQ(Listed(dev, count)[0].port, 81);
}

}  // namespace
