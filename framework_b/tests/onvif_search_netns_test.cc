// Framework B's WS-Discovery search inside a network namespace: fake responders on the real group
// address, the fake ONVIF device behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

namespace {

// The 2012 build's WS-Discovery: every sender of a ProbeMatches reply asked at the stored port
// with the stored login, no manufacturer check, earlier results kept.
class FwbOnvifSearch2012 : public FwbOnvifSearch {
 protected:
  void SetUp() override { device = new fwb_test::OnvifDevice(builds::kFrameworkB2012); }
  static std::string Hello() {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\"><s:Header><a:Action>"
           "http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</a:Action></s:Header><s:Body/></s:Envelope>";
  }
  std::vector<CSearchedIPCamDevInfo::Entry> Listed(int count) {
    std::vector<CSearchedIPCamDevInfo::Entry> out;
    for (int i = 0; i < count; ++i) out.push_back(*device->m_SearchedDevList.At(i));
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    return out;
  }
};

TEST_F(FwbOnvifSearch2012, EverySenderOfProbeMatchesIsAskedAtTheStoredPortWithoutAMakerCheck) {
  FakeWsDiscovery responder({
      // The XAddrs name another host and port: neither is used.
      Answer("127.0.0.1", [](const std::string& probe) {
        return FakeWsDiscovery::ProbeMatches(probe, "http://203.0.113.9:9999/onvif/device_service", "");
      }),
      Answer("127.0.0.2", [](const std::string&) { return Hello(); }),
      Answer("127.0.0.4", [](const std::string&) { return std::string("<SOAP-ENV:Envelope><garbage"); }),
      // Nobody serves SOAP there.
      Answer("127.0.0.3", [](const std::string& probe) {
        return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.3/onvif/device_service", "");
      }),
  });
  ASSERT_TRUE(responder.Listening());
  fake.RequireBasic("admin", "secret");
  WriteIni("[brand]\nmanufacturer_name=Zeta\ncheck_manufacturer_name=1\n");
  device->SetConnectInfo(1, "192.0.2.1", fake.Port(), "admin", "secret");
  int count = -1;
  ASSERT_EQ(device->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(responder.Probes().size(), 5u);
  ASSERT_EQ(count, 2);
  const auto listed = Listed(count);
  EXPECT_EQ(listed[0].model, "Acme Vision - AV-100");
  EXPECT_EQ(listed[0].address, "127.0.0.1");
  EXPECT_EQ(listed[0].port, fake.Port());
  EXPECT_EQ(listed[1].model, "ONVIF - Model");
  EXPECT_EQ(listed[1].address, "127.0.0.3");
  EXPECT_EQ(listed[1].port, fake.Port());
  EXPECT_EQ(device->DeviceInfos().size(), 2u);
  const auto asked = fake.RequestsFor("GetDeviceInformation");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/onvif/device_service");
  EXPECT_EQ(asked[0].Header("Authorization"), "Basic YWRtaW46c2VjcmV0");
}

TEST_F(FwbOnvifSearch2012, WithoutAConnectionTheSendersAreListedAtPort80) {
  FakeWsDiscovery responder({Answer("127.0.0.1", [](const std::string& probe) {
    return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.1:8080/onvif/device_service", "");
  })});
  int count = -1;
  ASSERT_EQ(device->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Listed(count)[0].model, "ONVIF - Model");
  EXPECT_EQ(Listed(count)[0].port, 80);
}

TEST_F(FwbOnvifSearch2012, ASecondSearchStillCountsTheFirstOnesCameras) {
  std::atomic<int> round{1};
  auto matchIn = [&round](int r) {
    return [&round, r](const std::string& probe) {
      return round == r ? FakeWsDiscovery::ProbeMatches(probe, "http://x/onvif/device_service", "") : std::string();
    };
  };
  FakeWsDiscovery responder({Answer("127.0.0.1", matchIn(1)), Answer("127.0.0.2", matchIn(2))});
  device->SetConnectInfo(1, "192.0.2.1", fake.Port(), "", "");
  int count = -1;
  ASSERT_EQ(device->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  round = 2;
  count = -1;
  ASSERT_EQ(device->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  const auto listed = Listed(count);
  EXPECT_EQ(listed[0].address, "127.0.0.1");
  EXPECT_EQ(listed[0].model, "Acme Vision - AV-100");
  EXPECT_EQ(listed[1].address, "127.0.0.2");
  EXPECT_EQ(listed[1].model, "ONVIF - Model");
  // "DeviceInfos" holds the last search's senders only.
  ASSERT_EQ(device->DeviceInfos().size(), 1u);
  EXPECT_STREQ(device->DeviceInfos()[0]->szIP, "127.0.0.2");
}

// The 2013 build's: the senders asked at the stored port as in 2012, but a [brand]
// manufacturer_name turns the maker check on.
class FwbOnvifSearch2013 : public FwbOnvifSearch2012 {
 protected:
  void SetUp() override { device = new fwb_test::OnvifDevice(builds::kFrameworkB2013); }
};

TEST_F(FwbOnvifSearch2013, TheStoredPortIsAskedAndAFailureListedWithoutACheck) {
  // The camera serves its device service at its own port; the stored port is 80, where nothing
  // answers inside the namespace.
  FakeWsDiscovery responder({Answer("127.0.0.1", [this](const std::string& probe) {
    return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.1:" + std::to_string(fake.Port()) +
                                                    "/onvif/device_service", "");
  })});
  ASSERT_TRUE(responder.Listening());
  int count = -1;
  ASSERT_EQ(device->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Listed(count)[0].model, "ONVIF - Model");
  EXPECT_EQ(Listed(count)[0].port, 80);
  EXPECT_TRUE(fake.RequestsFor("GetDeviceInformation").empty());
}

TEST_F(FwbOnvifSearch2013, AManufacturerNameListsOnlyItsDevicesUnderThatName) {
  FakeWsDiscovery responder({
      Answer("127.0.0.1", [](const std::string& probe) {
        return FakeWsDiscovery::ProbeMatches(probe, "http://x/onvif/device_service", "");
      }),
      // No SOAP served there, and a datagram that is no reply at all.
      Answer("127.0.0.3", [](const std::string& probe) {
        return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.3/onvif/device_service", "");
      }),
      Answer("127.0.0.4", [](const std::string&) { return std::string("<SOAP-ENV:Envelope><garbage"); }),
  });
  ASSERT_TRUE(responder.Listening());
  WriteIni("[brand]\nmanufacturer_name=ACME\n");
  device->SetConnectInfo(1, "192.0.2.1", fake.Port(), "admin", "secret");
  int count = -1;
  ASSERT_EQ(device->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(Listed(count)[0].model, "ACME - AV-100");
  EXPECT_EQ(Listed(count)[0].address, "127.0.0.1");
  EXPECT_EQ(Listed(count)[0].port, fake.Port());
  // Another maker's name: nothing.
  WriteIni("[brand]\nmanufacturer_name=Zeta\n");
  device->ClearSearchedDevInfo();
  ASSERT_EQ(device->SearchIPCam(0, &count), S_OK);
  EXPECT_EQ(count, 0);
}

// On a machine with two networks besides loopback, both builds send every probe out of both
// links and of loopback: a device on either network, and one on this machine, is found.
void ExpectEveryLinkProbed(const BuildOptions& build) {
  host::HostFolder folder;
  auto onLoopback = FakeWsDiscovery::DeviceOn("127.0.0.1", 80);
  const auto onLinks = FakeWsDiscovery::DevicesOnNetnsLinks();
  ASSERT_EQ(onLinks.size(), 2u);
  fwb_test::OnvifDevice device(build);
  device.BindSecurityAddOn("");
  int count = -1;
  ASSERT_EQ(device.SearchIPCam(0, &count), S_OK);
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) addresses.push_back(device.m_SearchedDevList.At(i)->address);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.77.1.1", "10.77.2.1", "127.0.0.1"}));
  const size_t probes = onLinks[0]->Probes().size();
  EXPECT_GT(probes, 0u);
  EXPECT_EQ(onLinks[1]->Probes().size(), probes);
  EXPECT_EQ(onLoopback->Probes().size(), probes);
}

TEST(FwbOnvifSearchLinks, EveryLinkAndLoopbackAreProbed) {
  ExpectEveryLinkProbed(builds::kFrameworkB2015);
}
TEST(FwbOnvifSearchLinks, The2012BuildProbesEveryLinkToo) { ExpectEveryLinkProbed(builds::kFrameworkB2012); }

}  // namespace
