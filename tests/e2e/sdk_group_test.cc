// The drivers that stream through the one ipcam_sdk.so (dorn_cam, forenix_cam and pseudo_cam over
// dorn_cam), each from its lifetime row's camera, streaming at once in one host process, each
// object for a host of its own with a camera id of its own. The SDK keeps one status callback and
// one frame callback for the whole process, so a stream that ends reaches every driver's
// callbacks: the status must still reach only the host whose camera ended, while the others'
// frames go on and they hear nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "drivers/aggregate/pseudo_cam/tests/pseudo_cam_lifetime_row.h"
#include "drivers/framework_a/forenix_cam/tests/forenix_lifetime_row.h"
#include "drivers/sdk_bound/dorn_cam/tests/dorn_cam_lifetime_row.h"
#include "netdev_lifetime/lifetime_suite.h"

namespace netdev_lifetime {
namespace {

struct Streamer {
  DriverCase row;
  host::DriverLibrary lib;
  std::unique_ptr<FakeCamera> camera;
  ActingHost host;
  IQVNetDevSrcCtrl* device = nullptr;
};

TEST(SdkGroup, EachHostHearsOnlyItsOwnCamerasStatusesWhileTheOthersStreamOn) {
  host::HostFolder folder;
  const DriverCase rows[] = {DornCamCase(), ForenixCase(), PseudoCamOverDornCase()};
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
  for (size_t i = 0; i < std::size(rows); ++i) {
    auto s = std::make_unique<Streamer>();
    s->row = rows[i];
    ASSERT_TRUE(s->lib.Load(host::BinFolder() + s->row.library)) << s->lib.Error();
    s->camera = s->row.camera(folder.Path());
    std::string failure;
    s->device = PrepareObject(s->lib, s->row, s->host, &failure);
    ASSERT_NE(s->device, nullptr) << s->row.name;
    ASSERT_EQ(failure, "") << s->row.name;
    s->host.row = &s->row;
    s->host.port = s->camera->Port();
    std::string address = "127.0.0.1", user = s->row.user, password = s->row.password, model = s->row.model;
    ASSERT_EQ(s->device->Connect(&s->host, address.data(), static_cast<int>(i) + 1, s->camera->Port(), user.data(),
                                 password.data(), 1, s->row.codec, model.data()),
              S_OK)
        << s->row.name;
    ASSERT_EQ(s->device->StartRecieve(&ActingHost::OnData, &ActingHost::OnStatus), S_OK) << s->row.name;
    s->host.started = true;
    streamers.push_back(std::move(s));
  }
  for (auto& s : streamers)
    ASSERT_TRUE(WaitUntil([&] { return s->host.frames >= 3; }, 60000)) << s->row.name << ": " << s->host.frames.load()
                                                                        << " frames";
  // Each camera's stream ends in turn; its host hears it, the others stream on and hear nothing.
  for (auto& ended : streamers) {
    SCOPED_TRACE(std::string(ended->row.name) + "'s camera ends its stream");
    std::vector<int> statuses, frames;
    for (auto& s : streamers) statuses.push_back(s->host.statuses), frames.push_back(s->host.frames);
    ended->camera->EndStream();
    EXPECT_TRUE(WaitUntil([&] { return ended->host.statuses > statuses[&ended - &streamers[0]]; }, 60000))
        << "no status for the host whose camera ended";
    for (size_t k = 0; k < streamers.size(); ++k) {
      Streamer& other = *streamers[k];
      if (&other == ended.get()) continue;
      EXPECT_TRUE(WaitUntil([&] { return other.host.frames >= frames[k] + 3; }, 60000))
          << other.row.name << "'s host: no frames while the other stream had ended";
      EXPECT_EQ(other.host.statuses.load(), statuses[k]) << other.row.name << "'s host heard another camera's status";
    }
    ended->camera->Resume();
    const int before = ended->host.frames;
    EXPECT_TRUE(WaitUntil([&] { return ended->host.frames >= before + 2; }, 60000))
        << "no frames once the camera serves again";
  }
  for (auto& s : streamers)
    std::printf("[ measured ] %s's host: %d frames, %d statuses\n", s->row.name, s->host.frames.load(),
                s->host.statuses.load());
  for (auto& s : streamers) {
    s->device->Disconnect();
    s->host.released = true;
    EXPECT_EQ(std::exchange(s->device, nullptr)->Release(), 0u) << s->row.name;
    EXPECT_EQ(s->host.afterRelease.load(), 0) << s->row.name << ": " << s->host.Late();
  }
  EXPECT_EQ(CNetDevice::LiveObjectCount(), 0);
}

}  // namespace
}  // namespace netdev_lifetime
