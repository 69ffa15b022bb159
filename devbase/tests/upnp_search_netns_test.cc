// The process-wide UPnP search against fake devices on the real SSDP group address, inside a
// network namespace of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "fake_upnp_device.h"
#include "netdev_test/silent_server.h"
#include "upnp_test_support.h"

namespace {

using namespace upnp_test;
using fake_upnp::Description;

constexpr const char* kRoot = "upnp:rootdevice";

using netdev_test::SilentServer;

class UpnpSearch : public UpnpTest {
 protected:
  void SetUp() override {
    UpnpTest::SetUp();
    ASSERT_TRUE(responder.Running()) << "run inside run_in_netns.sh";
    ASSERT_TRUE(http.Running());
  }
  // A root device answering the default search with the document served at path.
  void AddDevice(const std::string& path, const std::string& body) {
    http.Serve(path, body);
    responder.AddAnswer(kRoot, http.Url(path), "uuid:x::upnp:rootdevice");
  }
  std::string CameraDescription(const std::string& udn) {
    return Description(udn, "Lobby", "Example Vision", "http://www.example.com/", "EV-2100", "2100-B", "/index.html");
  }

  fake_upnp::SsdpResponder responder;
  fake_upnp::DescriptionServer http;
};

TEST_F(UpnpSearch, FindsDevicesAndEveryGetterReturnsItsField) {
  AddDevice("/a.xml", CameraDescription("uuid:cam-a"));
  AddDevice("/b.xml", Description("uuid:cam-b", "Gate", "", "http://maker.example/", "G1", "7",
                                  "http://127.0.0.1:81/", "urn:schemas-upnp-org:device:Camera:1"));
  auto dev = NewDevice();
  ASSERT_EQ(dev->SearchIPCamByUPnP(nullptr), S_OK);
  EXPECT_EQ(CompleteRecord(), 1);
  ASSERT_EQ(dev->GetUPnP_DeviceCounts(), 2);

  const std::string a = http.Url("/");  // "http://127.0.0.1:<port>/"
  struct Case {
    int index;
    const char* getter;
    std::string expected;
  } cases[] = {
      {0, "PresentationURL", a + "index.html"},  // relative in the document, absolute here
      {0, "FriendlyName", "Lobby"},
      {0, "Type", "urn:schemas-upnp-org:device:Basic:1"},
      {0, "UniqueDeviceName", "uuid:cam-a"},
      {0, "Manufacturer", "Example Vision"},
      {0, "ModelName", "EV-2100"},
      {0, "ModelNumber", "2100-B"},
      {1, "PresentationURL", "http://127.0.0.1:81/"},
      {1, "FriendlyName", "Gate"},
      {1, "Type", "urn:schemas-upnp-org:device:Camera:1"},
      {1, "UniqueDeviceName", "uuid:cam-b"},
      {1, "Manufacturer", "http://maker.example/"},  // no manufacturer text: its URL stands in
      {1, "ModelName", "G1"},
      {1, "ModelNumber", "7"},
  };
  for (const auto& c : cases) {
    for (const Getter& g : kGetters) {
      if (std::string(g.name) != c.getter) continue;
      Field f = Read(*dev, g.get, c.index);
      EXPECT_EQ(f.hr, S_OK) << c.getter << " " << c.index;
      EXPECT_EQ(f.text, c.expected) << c.getter << " " << c.index;
    }
  }
  for (const Getter& g : kGetters) {
    EXPECT_EQ(Read(*dev, g.get, 2).hr, E_FAIL) << g.name << ": index equal to the count";
    EXPECT_EQ(Read(*dev, g.get, -1).hr, E_FAIL) << g.name;
    EXPECT_EQ((dev.get()->*g.get)(0, nullptr), E_POINTER) << g.name;
    char* none = nullptr;
    EXPECT_EQ((dev.get()->*g.get)(0, &none), E_POINTER) << g.name;
  }
}

// A description may name any host; the list carries the address that answered, with the port and
// path the description gave, since the host later sends the camera's login there.
TEST_F(UpnpSearch, PresentationUrlNamingAnotherHostIsListedAtTheAnsweringAddress) {
  AddDevice("/a.xml", Description("uuid:cam-a", "Lobby", "Example Vision", "", "EV-2100", "1",
                                  "http://192.0.2.7:8080/login.html"));
  auto dev = NewDevice();
  ASSERT_EQ(dev->SearchIPCamByUPnP(nullptr), S_OK);
  ASSERT_EQ(dev->GetUPnP_DeviceCounts(), 1);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_PresentationURL, 0).text, "http://127.0.0.1:8080/login.html");
}

TEST_F(UpnpSearch, SearchesForTheGivenDeviceType) {
  const char* camera = "urn:schemas-upnp-org:device:Camera:1";
  http.Serve("/cam.xml", Description("uuid:c", "Cam", "M", "", "C1", "1", "", camera));
  responder.AddAnswer(camera, http.Url("/cam.xml"), "uuid:c::urn:schemas-upnp-org:device:Camera:1");
  auto dev = NewDevice();
  ASSERT_EQ(dev->SearchIPCamByUPnP(camera), S_OK);
  ASSERT_EQ(dev->GetUPnP_DeviceCounts(), 1);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_UniqueDeviceName, 0).text, "uuid:c");

  // The camera does not answer a root-device search: found nothing is still a finished search.
  CNetDevice::ResetUPnPSearchingStuff();
  ASSERT_EQ(dev->SearchIPCamByUPnP(nullptr), S_OK);
  EXPECT_EQ(dev->GetUPnP_DeviceCounts(), 0);
  EXPECT_EQ(CompleteRecord(), 1);
}

TEST_F(UpnpSearch, CompleteRecordAnswersSecondSearchFromTheCache) {
  AddDevice("/a.xml", CameraDescription("uuid:cam-a"));
  auto first = NewDevice();
  auto second = NewDevice();
  ASSERT_EQ(first->SearchIPCamByUPnP(nullptr), S_OK);
  const int searches = responder.Searches();
  EXPECT_GT(searches, 0);
  EXPECT_EQ(http.Requests("/a.xml"), 1);

  EXPECT_EQ(second->SearchIPCamByUPnP(nullptr), 1);  // answered from the held records
  EXPECT_EQ(responder.Searches(), searches);
  EXPECT_EQ(http.Requests("/a.xml"), 1);
  EXPECT_EQ(second->GetUPnP_DeviceCounts(), 1);
  EXPECT_EQ(Read(*second, &CNetDevice::GetUPnP_FriendlyName, 0).text, "Lobby");

  SetCompleteRecord("0");
  EXPECT_EQ(second->SearchIPCamByUPnP(nullptr), S_OK);  // searches again
  EXPECT_GT(responder.Searches(), searches);
  EXPECT_EQ(http.Requests("/a.xml"), 2);
  EXPECT_EQ(CompleteRecord(), 1);
  EXPECT_EQ(first->GetUPnP_DeviceCounts(), 1);
}

TEST_F(UpnpSearch, ResetAllowsANewSearch) {
  AddDevice("/a.xml", CameraDescription("uuid:cam-a"));
  auto dev = NewDevice();
  ASSERT_EQ(dev->SearchIPCamByUPnP(nullptr), S_OK);
  ASSERT_EQ(dev->SearchIPCamByUPnP(nullptr), 1);

  CNetDevice::ResetUPnPSearchingStuff();
  EXPECT_EQ(dev->GetUPnP_DeviceCounts(), 0);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_ModelName, 0).hr, E_FAIL);
  EXPECT_EQ(CompleteRecord(), 1);  // the record stays; the process no longer holds a search

  EXPECT_EQ(dev->SearchIPCamByUPnP(nullptr), S_OK);
  EXPECT_EQ(http.Requests("/a.xml"), 2);
  EXPECT_EQ(dev->GetUPnP_DeviceCounts(), 1);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_ModelName, 0).text, "EV-2100");
}

TEST_F(UpnpSearch, RefusesBadDescriptionsAndForeignLocations) {
  fake_upnp::DescriptionServer otherHost("127.0.0.2");
  ASSERT_TRUE(otherHost.Running());
  otherHost.Serve("/other.xml", CameraDescription("uuid:other"));
  const std::string good = CameraDescription("uuid:good");
  AddDevice("/doctype.xml", "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY e \"x\">]>" + good.substr(good.find("<root")));
  AddDevice("/big.xml", good + "<!--" + std::string(platform::kMaxDescriptionBytes, ' ') + "-->");
  AddDevice("/no-udn.xml", Description("", "NoUdn", "M", "", "N", "1", ""));
  responder.AddAnswer(kRoot, otherHost.Url("/other.xml"), "uuid:other::upnp:rootdevice");
  responder.AddAnswer(kRoot, "http://localhost:" + std::to_string(http.Port()) + "/good.xml", "uuid:l::upnp:rootdevice");
  AddDevice("/good.xml", good);
  AddDevice("/again.xml", good);  // the same device at a second location

  auto dev = NewDevice();
  ASSERT_EQ(dev->SearchIPCamByUPnP(nullptr), S_OK);
  ASSERT_EQ(dev->GetUPnP_DeviceCounts(), 1);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_UniqueDeviceName, 0).text, "uuid:good");
  EXPECT_EQ(otherHost.TotalRequests(), 0);  // a location on another host is not fetched
  EXPECT_EQ(http.Requests("/doctype.xml"), 1);
  EXPECT_EQ(http.Requests("/big.xml"), 1);
  EXPECT_EQ(http.Requests("/good.xml"), 1);  // once, though "localhost" named it too
}

TEST_F(UpnpSearch, LongTextsAreCutToTheirFieldsOnACharacterBoundary) {
  const std::string name = std::string(62, 'n') + "\xc3\xa9";  // the two-byte character would end at byte 64
  const std::string makerUrl = "http://maker.example/" + std::string(100, 'u');
  const std::string model = std::string(40, 'm');
  AddDevice("/long.xml", Description("uuid:long", name, "", makerUrl, "M", model, "/p"));
  auto dev = NewDevice();
  ASSERT_EQ(dev->SearchIPCamByUPnP(nullptr), S_OK);
  ASSERT_EQ(dev->GetUPnP_DeviceCounts(), 1);
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_FriendlyName, 0).text, std::string(62, 'n'));
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_ModelNumber, 0).text, std::string(31, 'm'));
  // The manufacturer URL standing in for the manufacturer fits the manufacturer's field.
  EXPECT_EQ(Read(*dev, &CNetDevice::GetUPnP_Manufacturer, 0).text, makerUrl.substr(0, 63));
}

TEST_F(UpnpSearch, RecordGetterTimesOutWhileASearchRuns) {
  AddDevice("/a.xml", CameraDescription("uuid:cam-a"));
  auto searcher = NewDevice();
  auto reader = NewDevice();
  ASSERT_EQ(searcher->SearchIPCamByUPnP(nullptr), S_OK);

  CUPnPDeviceSeeker::Tuning t = CUPnPDeviceSeeker::CurrentTuning();
  t.find.search.windowMs = 1500;
  t.recordWaitMs = 100;
  CUPnPDeviceSeeker::SetTuning(t);
  SetCompleteRecord("0");
  const int searches = responder.Searches();
  std::thread search([&] { EXPECT_EQ(searcher->SearchIPCamByUPnP(nullptr), S_OK); });
  ASSERT_TRUE(responder.WaitForSearches(searches + 1, 1000));

  for (const Getter& g : kGetters) {
    Field f = Read(*reader, g.get, 0);
    EXPECT_EQ(f.hr, E_UPNP_SEARCH_TIMEOUT) << g.name;
    EXPECT_EQ(f.text, "") << g.name << ": nothing copied, the output left empty";
  }
  search.join();
  EXPECT_EQ(Read(*reader, &CNetDevice::GetUPnP_FriendlyName, 0).text, "Lobby");
}

// Every driver of a process links the one device base: a search's network waits (here description
// pages that never answer) hold no other object's construction or destruction, while the search
// itself still ends only after them.
TEST_F(UpnpSearch, ObjectsComeAndGoAtOnceBesideASearchAmongSilentDevices) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  };
  SilentServer silent[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_GT(silent[i].Port(), 0);
    responder.AddAnswer(kRoot, silent[i].Url("/desc.xml"), "uuid:silent-" + std::to_string(i) + "::upnp:rootdevice");
  }
  auto searcher = NewDevice();
  auto leaving = std::make_unique<CTestCam>();  // released while the search runs
  std::atomic<bool> searched{false};
  const auto searchStart = Clock::now();
  std::thread search([&] {
    EXPECT_EQ(searcher->SearchIPCamByUPnP(nullptr), S_OK);
    searched = true;
  });
  ASSERT_TRUE(responder.WaitForSearches(1, 2000));
  // Past the answers' window: the search waits on the silent pages now.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  long long createMs = -1, releaseMs = -1;
  std::thread releasing([&] {
    const auto start = Clock::now();
    leaving.reset();
    releaseMs = ms(start);
  });
  const auto start = Clock::now();
  auto other = std::make_unique<CTestCam>();
  other.reset();
  createMs = ms(start);
  releasing.join();
  const bool searchRan = !searched;
  search.join();
  const long long searchMs = ms(searchStart);
  std::printf("[ measured ] beside a %lld ms search: a construction and destruction %lld ms, a destruction %lld ms\n", searchMs, createMs,
              releaseMs);
  EXPECT_TRUE(searchRan) << "the search ended before the other object came and went";
  EXPECT_LT(createMs, 500);
  EXPECT_LT(releaseMs, 500);
  EXPECT_EQ(searcher->GetUPnP_DeviceCounts(), 0);
}

}  // namespace
