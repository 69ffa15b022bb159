// The lifetime case of drivers sharing one host process: every driver of the process links the one
// device base, so what one driver's object does under the base's process-wide state (its UPnP
// search) reaches the other drivers' objects unless the base keeps them apart.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "devbase/upnp_seeker.h"
#include "fake_upnp_device.h"
#include "netdev_lifetime/lifetime_suite.h"
#include "netdev_test/ms_since.h"
#include "netdev_test/silent_server.h"
#include "test_driver/test_cam.h"

namespace netdev_lifetime {
namespace {

using Clock = std::chrono::steady_clock;
using netdev_test::MsSince;

// A Create or a Release returns within this beside the search: generous for a loaded machine, and
// short of the search's wait on its silent device.
constexpr long long kBesideSearchMs = 1000;

}  // namespace

// Another driver's object searches UPnP devices, one of which never answers for its description,
// so the search waits out its fetch; meanwhile the host creates and releases an object of the
// row's library. Neither waits for the search (the row's library and the searching one share the
// device base). A library whose objects are not the device base's (they live in another process,
// or the library links no device base) is left out. The two times are printed.
TEST_P(DriverLifetime, CreateAndReleaseBesideAnotherDriversUPnPSearch) {
  const int before = CNetDevice::LiveObjectCount();
  IQVNetDevSrcCtrl* probe = CreateObject(m_lib, GetParam());
  ASSERT_NE(probe, nullptr);
  const bool sharesTheBase = CNetDevice::LiveObjectCount() > before;
  probe->Release();
  if (!sharesTheBase) GTEST_SKIP() << GetParam().name << "'s objects are not the device base's of this process";

  fake_upnp::SsdpResponder responder;
  ASSERT_TRUE(responder.Running()) << "run inside run_in_netns.sh";
  netdev_test::SilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  responder.AddAnswer("upnp:rootdevice", silent.Url("/desc.xml"), "uuid:silent::upnp:rootdevice");
  CUPnPDeviceSeeker::Tuning tuning;
  tuning.find.search.mxSeconds = 1;
  tuning.find.search.windowMs = 500;
  tuning.find.fetchTimeoutMs = 2000;
  CUPnPDeviceSeeker::SetTuning(tuning);
  struct Untune {
    ~Untune() { CUPnPDeviceSeeker::SetTuning({}); }
  } untune;

  CTestCam searcher;
  std::atomic<bool> searched{false};
  std::thread search([&] {
    searcher.SearchIPCamByUPnP(nullptr);
    searched = true;
  });
  struct Joiner {
    std::thread& t;
    ~Joiner() { t.join(); }
  } joiner{search};
  ASSERT_TRUE(responder.WaitForSearches(1, 2000));
  // Past the answers' window: the search waits on the silent description now.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto start = Clock::now();
  IQVNetDevSrcCtrl* device = CreateObject(m_lib, GetParam());
  const long long createMs = MsSince(start);
  ASSERT_NE(device, nullptr);
  start = Clock::now();
  EXPECT_EQ(device->Release(), 0u);
  const long long releaseMs = MsSince(start);
  const bool searchRan = !searched;
  std::printf("[ measured ] %s beside another driver's UPnP search: Create %lld ms, Release %lld ms\n",
              GetParam().name, createMs, releaseMs);
  RecordProperty("create_beside_search_ms", static_cast<int>(createMs));
  RecordProperty("release_beside_search_ms", static_cast<int>(releaseMs));
  EXPECT_TRUE(searchRan) << "the search ended before the object came and went";
  EXPECT_LT(createMs, kBesideSearchMs);
  EXPECT_LT(releaseMs, kBesideSearchMs);
}

}  // namespace netdev_lifetime
