// Framework B's WS-Discovery search inside a network namespace: fake responders on the real group
// address, the fake ONVIF device behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>

#include "fake_onvif_device.h"
#include "fake_ws_discovery.h"
#include "framework_b/onvif_device.h"
#include "fwb_test_util.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeOnvifIdentity;
using netdev_test::FakeWsDiscovery;
using netdev_test::WsDiscoveryAnswer;

WsDiscoveryAnswer Answer(const std::string& from, std::function<std::string(const std::string&)> reply) {
  WsDiscoveryAnswer a;
  a.from = from;
  a.reply = std::move(reply);
  return a;
}

class FwbOnvifSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new fwb_test::OnvifDevice();
    device->BindSecurityAddOn("");
  }
  void TearDown() override { delete device; }
  void WriteIni(const std::string& text) {
    const std::string path = folder.Path() + "fwb_test.ini";
    std::ofstream(path) << text;
    device->SetIniPath(path);
  }
  std::vector<CSearchedIPCamDevInfo::Entry> Search() {
    int count = -1;
    EXPECT_EQ(device->SearchIPCam(0, &count), S_OK);
    std::vector<CSearchedIPCamDevInfo::Entry> out;
    for (int i = 0; i < count; ++i) out.push_back(*device->m_SearchedDevList.At(i));
    return out;
  }
  std::string Match(const std::string& probe, const std::string& host, const std::string& scopes) {
    return FakeWsDiscovery::ProbeMatches(probe, "http://" + host + ":" + std::to_string(fake.Port()) +
                                                    "/onvif/device_service http://10.0.0.5:8080/x",
                                         scopes);
  }
  host::HostFolder folder;
  FakeOnvifDevice fake;
  fwb::COnvifDevice* device = nullptr;
};

TEST_F(FwbOnvifSearch, FiveProbesOneEntryPerSenderListedUnderTheManufacturerName) {
  std::mutex timesLock;
  std::vector<std::chrono::steady_clock::time_point> times;
  FakeWsDiscovery responder({Answer("127.0.0.1", [&](const std::string& probe) {
    {
      std::lock_guard<std::mutex> g(timesLock);
      times.push_back(std::chrono::steady_clock::now());
    }
    return Match(probe, "127.0.0.1", "onvif://www.onvif.org/hardware/AV-100 onvif://www.onvif.org/name/Acme");
  })});
  ASSERT_TRUE(responder.Listening());
  WriteIni("[brand]\nname=Brand\nmanufacturer_name=ACME\n");
  auto found = Search();
  const auto probes = responder.Probes();
  ASSERT_EQ(probes.size(), 5u);
  {
    // Four pauses of 500 ms lie between the first and the last probe (a lower bound only).
    std::lock_guard<std::mutex> g(timesLock);
    ASSERT_EQ(times.size(), 5u);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(times.back() - times.front()).count(), 1800);
  }
  EXPECT_TRUE(probes[0].starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << probes[0];
  EXPECT_NE(probes[0].find("NetworkVideoTransmitter"), std::string::npos);
  ASSERT_EQ(found.size(), 1u);
  // The manufacturer check lists the device under manufacturer_name itself.
  EXPECT_EQ(found[0].model, "ACME - AV-100");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, fake.Port());
  EXPECT_EQ(device->DeviceInfos().size(), 1u);
  EXPECT_EQ(fake.RequestsFor("GetDeviceInformation").size(), 1u);
}

TEST_F(FwbOnvifSearch, OtherMakersAreLeftOutByTheCheck) {
  FakeWsDiscovery responder({Answer("127.0.0.1", [this](const std::string& probe) {
    return Match(probe, "127.0.0.1", "");
  })});
  WriteIni("[brand]\nmanufacturer_name=Zeta\n");
  EXPECT_EQ(Search().size(), 0u);
  WriteIni("[brand]\nmanufacturer_name=Zeta\ncheck_manufacturer_name=0\n");
  auto found = Search();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Acme Vision - AV-100");
}

TEST_F(FwbOnvifSearch, ForeignXAddrsHostIsAskedAtTheSenderAndGarbageIsSkipped) {
  FakeWsDiscovery responder({
      Answer("127.0.0.2", [](const std::string&) { return std::string("<SOAP-ENV:Envelope><garbage"); }),
      Answer("127.0.0.3", [](const std::string&) { return std::string(5000, 'x'); }),
      Answer("127.0.0.1", [this](const std::string& probe) { return Match(probe, "203.0.113.9", ""); }),
  });
  device->SetCredentials("admin", "secret");
  auto found = Search();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, fake.Port());
  auto asked = fake.RequestsFor("GetDeviceInformation");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/onvif/device_service");
}

}  // namespace
