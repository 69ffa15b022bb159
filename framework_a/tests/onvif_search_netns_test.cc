// WS-Discovery search inside a network namespace: fake responders on the real group address, the
// fake ONVIF device behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "fake_onvif_device.h"
#include "fake_ws_discovery.h"
#include "framework_a/generic_device.h"
#include "framework_a/onvif_device.h"
#include "framework_a/onvif_device_msgs.h"
#include "host/stand_in_host.h"

namespace {

using netdev_test::FakeOnvifDevice;
using netdev_test::FakeWsDiscovery;
using netdev_test::WsDiscoveryAnswer;

class OnvifSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    device = new COnvifDevice();
    device->BindSecurityAddOn("");
    device->SetDiscoveryTiming(15, 50);
  }
  void TearDown() override { delete device; }
  void WriteIni(const std::string& text) {
    const std::string path = folder.Path() + "onvif_test.ini";
    std::ofstream(path) << text;
    device->SetIniPath(path);
  }
  std::vector<CSearchedIPCamDevInfo::Entry> Search(int option = 0) {
    int count = -1;
    EXPECT_EQ(device->SearchIPCam(option, &count), S_OK);
    std::vector<CSearchedIPCamDevInfo::Entry> out;
    for (int i = 0; i < count; ++i) out.push_back(*device->m_SearchedDevList.At(i));
    return out;
  }
  host::HostFolder folder;
  FakeOnvifDevice fake;
  COnvifDevice* device = nullptr;
};

// The same search on a machine with two links (run_in_netns.sh --links).
using OnvifSearchLinks = OnvifSearch;

WsDiscoveryAnswer Answer(const std::string& from, std::function<std::string(const std::string&)> reply) {
  WsDiscoveryAnswer a;
  a.from = from;
  a.reply = std::move(reply);
  return a;
}

// A device on loopback whose ProbeMatches names the Acme AV-100 at the fake device's port.
std::unique_ptr<FakeWsDiscovery> AcmeOnLoopback(int port) {
  return std::make_unique<FakeWsDiscovery>(std::vector<WsDiscoveryAnswer>{
      Answer("127.0.0.1", [port](const std::string& probe) {
        return FakeWsDiscovery::ProbeMatches(
            probe, "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service",
            "onvif://www.onvif.org/hardware/AV-100 onvif://www.onvif.org/name/Acme");
      })});
}

TEST_F(OnvifSearch, FoundByFifteenProbesAndListedByBrand) {
  const int port = fake.Port();
  const auto acme = AcmeOnLoopback(port);
  FakeWsDiscovery& responder = *acme;
  ASSERT_TRUE(responder.Listening());
  WriteIni("[brand]\nname=Brand\nmanufacturer_name=acme\n");
  auto found = Search();
  EXPECT_EQ(responder.Probes().size(), 15u);
  EXPECT_NE(responder.Probes()[0].find("dn:NetworkVideoTransmitter"), std::string::npos);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Brand - AV-100");
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, port);
  // Fifteen answers from one address make one record and one GetDeviceInformation.
  EXPECT_EQ(device->DeviceInfos().size(), 1u);
  EXPECT_EQ(fake.RequestsFor("GetDeviceInformation").size(), 1u);
}

// The host's search time is what the probing lasts: a probe a second across it, and the search
// back long before the fifteen seconds of a search without one (the bound is loose on purpose:
// the machine may be loaded). A search without a time afterwards has its fifteen probes again.
TEST_F(OnvifSearch, SearchTakesTheHostsTime) {
  const int port = fake.Port();
  const auto acme = AcmeOnLoopback(port);
  FakeWsDiscovery& responder = *acme;
  ASSERT_TRUE(responder.Listening());
  WriteIni("[brand]\nname=Brand\n");
  device->SetDiscoveryTiming(15, 1000);
  const auto start = std::chrono::steady_clock::now();
  auto found = Search(3000);
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf("SearchIPCam(3000) took %.2f s, %zu probes\n", std::chrono::duration<double>(took).count(),
              responder.Probes().size());
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(responder.Probes().size(), 3u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "127.0.0.1");
  // Shorter than a probe interval: one probe, no longer wait than asked.
  device->SetDiscoveryTiming(15, 50);
  Search(20);
  EXPECT_EQ(responder.Probes().size(), 4u);
  Search(0);
  EXPECT_EQ(responder.Probes().size(), 19u);
}

TEST_F(OnvifSearch, OtherMakersAreLeftOutByTheFilter) {
  const int port = fake.Port();
  FakeWsDiscovery responder({Answer("127.0.0.1", [port](const std::string& probe) {
    return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service", "");
  })});
  WriteIni("[brand]\nname=Brand\nmanufacturer_name=axis\n");
  EXPECT_TRUE(Search().empty());
  WriteIni("[brand]\nname=Brand\nmanufacturer_name=axis\ncheck_manufacturer_name=0\n");
  auto found = Search();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Acme Vision - AV-100");
}

TEST_F(OnvifSearch, ForeignXAddrsHostIsAskedAtTheSender) {
  const int port = fake.Port();
  FakeWsDiscovery responder({Answer("127.0.0.1", [port](const std::string& probe) {
    return FakeWsDiscovery::ProbeMatches(probe, "http://203.0.113.9:" + std::to_string(port) + "/onvif/dev_svc", "");
  })});
  device->SetCredentials("admin", "secret");
  auto found = Search();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, port);
  auto asked = fake.RequestsFor("GetDeviceInformation");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, "/onvif/dev_svc");  // the XAddrs path, at the sender's address
}

TEST_F(OnvifSearch, MalformedProbeMatchIsSkipped) {
  const int port = fake.Port();
  FakeWsDiscovery responder({
      Answer("127.0.0.2", [](const std::string&) { return std::string("<SOAP-ENV:Envelope><garbage"); }),
      Answer("127.0.0.3", [](const std::string&) { return std::string(5000, 'x'); }),
      Answer("127.0.0.1", [port](const std::string& probe) {
        return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service",
                                             "");
      }),
  });
  auto found = Search();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].model, "Acme Vision - AV-100");
}

// On a machine with two networks besides loopback, every probe goes out of both links and of
// loopback: a device on either network, and a camera or simulator on this machine, is found.
TEST_F(OnvifSearchLinks, EveryLinkAndLoopbackAreProbed) {
  auto onLoopback = FakeWsDiscovery::DeviceOn("127.0.0.1", fake.Port());
  const auto onLinks = FakeWsDiscovery::DevicesOnNetnsLinks();
  ASSERT_EQ(onLinks.size(), 2u);
  device->SetDiscoveryTiming(3, 50);
  WriteIni("[brand]\nname=Brand\n");
  std::vector<std::string> addresses;
  for (const auto& entry : Search()) addresses.push_back(entry.address);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"10.77.1.1", "10.77.2.1", "127.0.0.1"}));
  for (const auto& responder : onLinks) EXPECT_EQ(responder->Probes().size(), 3u);
  EXPECT_EQ(onLoopback->Probes().size(), 3u);
}

// The INI-driven class searches over ONVIF with its INI default login; the connected device keeps
// the login it was connected with, so a later reopen or control request is still authorised.
TEST_F(OnvifSearch, GenericSearchUsesTheIniLoginAndKeepsTheConnectedOne) {
  const int port = fake.Port();
  FakeWsDiscovery responder({Answer("127.0.0.1", [port](const std::string& probe) {
    return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service",
                                         "");
  })});
  const std::string ini = folder.Path() + "generic_search.ini";
  std::ofstream(ini) << "[brand]\nname=Acme\nmanufacturer_name=acme\nsearch.method=ONVIF\n"
                        "default_username=inidefault\ndefault_password=inipw\n";
  auto* generic = new CGenericCamDevice;
  generic->NonDelegatingAddRef();
  generic->SetDescriptionFiles(ini, "none.inc");
  generic->BindSecurityAddOn("");
  generic->SetDiscoveryTiming(15, 50);
  generic->SetConnectInfo(3, "127.0.0.1", port, "host", "hostpw");
  fake.RequireBasic("inidefault", "inipw");
  int count = -1;
  EXPECT_EQ(generic->SearchIPCam(0, &count), S_OK);
  // Listed only when GetDeviceInformation was answered, so only with the INI login.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(generic->m_SearchedDevList.At(0)->model, "Acme - AV-100");
  const COnvifDevice::ConnectTarget kept = generic->ConnTarget();
  EXPECT_EQ(kept.user, "host");
  EXPECT_EQ(kept.password, "hostpw");
  EXPECT_EQ(kept.cameraId, 3);
  fake.RequireBasic("host", "hostpw");
  const std::string reply = generic->SendSoapToDevice("onvif/device_service",
                                                      onvif::BuildGetDeviceInformationRequest(), "GetDeviceInfo", 1, 0);
  EXPECT_NE(reply.find("GetDeviceInformationResponse"), std::string::npos) << reply;
  delete generic;
}

// The 2018 build searches in onvif_cam's form: the host's search time gives the probes, the plug-in
// INI's default login asks each device, and the makers it excludes are not asked.
// A device on loopback whose ProbeMatch names the fake ONVIF device at port.
WsDiscoveryAnswer DeviceAnswer(int port, const std::string& scopes) {
  return Answer("127.0.0.1", [port, scopes](const std::string& probe) {
    return FakeWsDiscovery::ProbeMatches(probe, "http://127.0.0.1:" + std::to_string(port) + "/onvif/device_service",
                                         scopes);
  });
}

class OnvifSearch2018 : public OnvifSearch {
 protected:
  void SetUp() override {
    device = new COnvifDevice(builds::k2018);
    device->BindSecurityAddOn("");
    device->SetDiscoveryTiming(15, 50);
  }
};

TEST_F(OnvifSearch2018, SearchTimeGivesTheProbesAndTheIniLoginAsks) {
  FakeWsDiscovery responder({DeviceAnswer(fake.Port(), "onvif://www.onvif.org/hardware/AV-100 onvif://www.onvif.org/name/Acme")});
  ASSERT_TRUE(responder.Listening());
  WriteIni("[brand]\nname=Brand\nmanufacturer_name=acme\ndefault_username=viewer\ndefault_password=factory\n"
           "[model_alias]\nAV-100=AV-1\n");
  fake.RequireBasic("viewer", "factory");
  auto found = Search(5000);
  EXPECT_EQ(responder.Probes().size(), 5u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Brand - AV-1");
  auto asked = fake.RequestsFor("GetDeviceInformation");
  ASSERT_EQ(asked.size(), 2u);  // the challenge and its answer
  EXPECT_EQ(asked[1].Header("Authorization"), "Basic dmlld2VyOmZhY3Rvcnk=");
  // Below one second: no probe, no device, at once.
  fake.Clear();
  EXPECT_TRUE(Search(500).empty());
  EXPECT_EQ(responder.Probes().size(), 5u);
  EXPECT_EQ(fake.RequestCount(), 0u);
}

TEST_F(OnvifSearch2018, ExcludedMakersGetNoDeviceInformationRequest) {
  FakeWsDiscovery responder({DeviceAnswer(fake.Port(), "onvif://www.onvif.org/hardware/DS-2CD onvif://www.onvif.org/name/HIKVISION%20Cam")});
  // The list's default names Hikvision; without the manufacturer check the scopes' names show.
  WriteIni("[brand]\nname=Brand\n");
  auto found = Search(1000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "HIKVISION Cam - DS-2CD");
  EXPECT_EQ(fake.RequestCount(), 0u);
  WriteIni("[brand]\nname=Brand\nexclude_device_from_request_on_search=Axis\n");
  found = Search(1000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].model, "Acme Vision - AV-100");
  EXPECT_EQ(fake.RequestsFor("GetDeviceInformation").size(), 1u);
}

}  // namespace
