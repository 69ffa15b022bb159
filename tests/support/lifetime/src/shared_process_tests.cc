// The lifetime case of drivers sharing one host process: every driver of the process links the one
// device base, so what one driver's object does under the base's process-wide state (its UPnP
// search) reaches the other drivers' objects unless the base keeps them apart.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "devbase/upnp_seeker.h"
#include "fake_upnp_device.h"
#include "netdev_lifetime/appro_camera.h"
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

// The driver over the device base that a row without a neighbour of its own streams beside.
Neighbour BaseNeighbour() {
  Neighbour n;
  n.library = "appro_cam.so";
  n.user = "Admin";
  n.password = "5172";
  n.camera = [](const std::string&) { return ApproCamera(); };
  return n;
}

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

namespace netdev_lifetime {

// A host's driver reload beside a stream: while the row's object streams, the host loads another
// driver's library that shares a library with the row's (the device base, or the SDK both drive),
// streams an object of it from its own camera, releases it and unloads its library. The row's
// object streams on: its frames keep coming, and nothing calls into the library that went (an
// address of it kept in what the two share would crash the process). A row whose objects are not
// the device base's of this process and that names no neighbour, and appro_cam's own row (its
// neighbour would be itself), are left out. The frames after the unload are printed.
TEST_P(DriverLifetime, StreamsOnWhileAnotherDriverSharingItsLibrariesIsUnloaded) {
  Neighbour neighbour = GetParam().neighbour;
  if (!neighbour.library) {
    const int before = CNetDevice::LiveObjectCount();
    IQVNetDevSrcCtrl* probe = CreateObject(m_lib, GetParam());
    ASSERT_NE(probe, nullptr);
    const bool sharesTheBase = CNetDevice::LiveObjectCount() > before;
    probe->Release();
    if (!sharesTheBase)
      GTEST_SKIP() << GetParam().name << "'s objects are not the device base's of this process";
    neighbour = BaseNeighbour();
    if (std::strcmp(GetParam().library, neighbour.library) == 0)
      GTEST_SKIP() << "the neighbour over the device base is this row's own library";
  }
  ActingHost host;
  IQVNetDevSrcCtrl* device = Streaming(host);
  ReleaseOnFailure guard{device};
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return host.frames >= 2; }, 60000)) << host.frames.load() << " frames";
  {
    std::optional<host::DriverLibrary> lib(std::in_place);
    ASSERT_TRUE(lib->Load(host::BinFolder() + neighbour.library)) << lib->Error();
    const DriverCase other{"neighbour",     neighbour.library, neighbour.user,  neighbour.password,
                           neighbour.model, neighbour.codec,   neighbour.camera};
    std::unique_ptr<FakeCamera> camera = neighbour.camera(m_folder.Path());
    ActingHost otherHost;
    std::string failure;
    IQVNetDevSrcCtrl* object = PrepareObject(*lib, other, otherHost, &failure);
    ASSERT_NE(object, nullptr);
    ReleaseOnFailure otherGuard{object};
    EXPECT_EQ(failure, "");
    // A camera of its own, under an id of its own, as a host numbers its cameras.
    std::string address = "127.0.0.1", user = other.user, password = other.password,
                model = other.model ? other.model : "";
    ASSERT_EQ(object->Connect(&otherHost, address.data(), 2, camera->Port(), user.data(), password.data(), 1,
                              other.codec, other.model ? model.data() : nullptr),
              S_OK);
    ASSERT_EQ(object->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), S_OK);
    otherHost.started = true;
    EXPECT_TRUE(WaitUntil([&] { return otherHost.frames >= 2; }, 30000))
        << neighbour.library << "'s object: " << otherHost.frames.load() << " frames";
    object->Disconnect();
    otherHost.released = true;
    EXPECT_EQ(std::exchange(object, nullptr)->Release(), 0u);
    EXPECT_EQ(otherHost.afterRelease.load(), 0) << otherHost.Late();
    lib.reset();
  }
  const int atUnload = host.frames;
  EXPECT_TRUE(WaitUntil([&] { return host.frames >= atUnload + 3; }, 10000))
      << host.frames - atUnload << " frames after " << neighbour.library << " went";
  std::printf("[ measured ] %s beside %s released and unloaded: %d frames after it went\n", GetParam().name,
              neighbour.library, host.frames - atUnload);
  DisconnectAndRelease(device, host);
}

}  // namespace netdev_lifetime

namespace netdev_lifetime {

// Drivers of other libraries streaming at once with the row's object in one host process, each
// for a host of its own with a camera id of its own, over a library they share whose state is the
// whole process's (DriverCase::streamingBeside): a stream that ends reaches that library's
// callbacks for every object, yet its status must reach only the host whose camera ended, while the
// others' frames go on and they hear nothing; once that camera serves again its frames come again.
// Each camera ends in turn, the row's first. The frames and statuses each host had are printed.
TEST_P(SharedLibraryLifetime, EachHostHearsOnlyItsOwnCamerasStatusesWhileTheOthersStreamOn) {
  struct Streamer {
    DriverCase row;
    std::optional<host::DriverLibrary> lib;  // the row's own is the fixture's
    std::unique_ptr<FakeCamera> camera;
    ActingHost host;
    IQVNetDevSrcCtrl* device = nullptr;
  };
  std::vector<std::unique_ptr<Streamer>> streamers;
  struct ReleaseAll {
    std::vector<std::unique_ptr<Streamer>>& streamers;
    ~ReleaseAll() {
      for (auto& s : streamers) {
        if (!s->device) continue;
        s->device->Disconnect();
        s->host.released = true;
        s->device->Release();
      }
    }
  } guard{streamers};
  {
    auto own = std::make_unique<Streamer>();
    own->row = GetParam();
    own->camera = std::move(m_camera);
    streamers.push_back(std::move(own));
  }
  for (const Neighbour& n : GetParam().streamingBeside) {
    auto s = std::make_unique<Streamer>();
    s->row = DriverCase{n.library, n.library, n.user, n.password, n.model, n.codec, n.camera};
    s->lib.emplace();
    ASSERT_TRUE(s->lib->Load(host::BinFolder() + n.library)) << s->lib->Error();
    s->camera = n.camera(m_folder.Path());
    streamers.push_back(std::move(s));
  }
  for (size_t i = 0; i < streamers.size(); ++i) {
    Streamer& s = *streamers[i];
    std::string failure;
    s.device = PrepareObject(s.lib ? *s.lib : m_lib, s.row, s.host, &failure);
    ASSERT_NE(s.device, nullptr) << s.row.name;
    ASSERT_EQ(failure, "") << s.row.name;
    s.host.row = &s.row;
    s.host.port = s.camera->Port();
    std::string address = "127.0.0.1", user = s.row.user, password = s.row.password,
                model = s.row.model ? s.row.model : "";
    ASSERT_EQ(s.device->Connect(&s.host, address.data(), static_cast<int>(i) + 1, s.camera->Port(), user.data(),
                                password.data(), 1, s.row.codec, s.row.model ? model.data() : nullptr),
              S_OK)
        << s.row.name;
    ASSERT_EQ(s.device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), S_OK) << s.row.name;
    s.host.started = true;
  }
  for (auto& s : streamers)
    ASSERT_TRUE(WaitUntil([&] { return s->host.frames >= 3; }, 60000))
        << s->row.name << ": " << s->host.frames.load() << " frames";
  for (size_t e = 0; e < streamers.size(); ++e) {
    Streamer& ended = *streamers[e];
    SCOPED_TRACE(std::string(ended.row.name) + "'s camera ends its stream");
    std::vector<int> statuses, frames;
    for (auto& s : streamers) statuses.push_back(s->host.statuses), frames.push_back(s->host.frames);
    ended.camera->EndStream();
    EXPECT_TRUE(WaitUntil([&] { return ended.host.statuses > statuses[e]; }, 60000))
        << "no status for the host whose camera ended";
    for (size_t k = 0; k < streamers.size(); ++k) {
      if (k == e) continue;
      Streamer& other = *streamers[k];
      EXPECT_TRUE(WaitUntil([&] { return other.host.frames >= frames[k] + 3; }, 60000))
          << other.row.name << "'s host: no frames while the other stream had ended";
      EXPECT_EQ(other.host.statuses.load(), statuses[k]) << other.row.name << "'s host heard another camera's status";
    }
    ended.camera->Resume();
    const int before = ended.host.frames;
    EXPECT_TRUE(WaitUntil([&] { return ended.host.frames >= before + 2; }, 60000))
        << "no frames once the camera serves again";
  }
  for (auto& s : streamers)
    std::printf("[ measured ] %s's host beside %zu other drivers: %d frames, %d statuses\n", s->row.name,
                streamers.size() - 1, s->host.frames.load(), s->host.statuses.load());
  for (auto& s : streamers) {
    s->device->Disconnect();
    s->host.released = true;
    EXPECT_EQ(std::exchange(s->device, nullptr)->Release(), 0u) << s->row.name;
    EXPECT_EQ(s->host.afterRelease.load(), 0) << s->row.name << ": " << s->host.Late();
  }
  EXPECT_TRUE(ObjectsGone());
}

// A group whose rows stream beside no other driver runs no case of it.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SharedLibraryLifetime);

}  // namespace netdev_lifetime
