// Framework A's ONVIF class connected for 400 s to a camera that checks the WS-Security token's
// time (a Created more than 3 s off its clock is refused): the object's clocks and the camera's
// are moved on by hand. The relay, the profiles, the image values and the PTZ move asked after
// that time are all accepted, their tokens dated by the camera's clock, whether the camera told
// its time (an hour off this machine's) or asks for the login there too (on this machine's).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "framework_a/onvif_device.h"
#include "host/stand_in_host.h"
#include "time_checking_camera.h"

namespace {

using netdev_test::FakeOnvifDevice;

TEST(OnvifLongConnection, ControlsAfter400SecondsAreAccepted) {
  for (const netdev_test::TimeCheckingCamera& kind : netdev_test::kTimeCheckingCameras) {
    SCOPED_TRACE(kind.name);
    netdev_test::ResetMovedClocks();
    host::HostFolder folder;
    FakeOnvifDevice fake;
    netdev_test::MakeTimeChecking(&fake, kind, 3);
    auto device = std::make_unique<COnvifDevice>();
    ASSERT_TRUE(device->BindSecurityAddOn(host::BinFolder() + "onvif_cam_sec.so"));
    device->SetDeviceClockSourcesForTesting({&netdev_test::MovedSteadyMs, &netdev_test::MovedWallUtc});
    char address[] = "127.0.0.1", user[] = "admin", pw[] = "pw";
    ASSERT_EQ(device->InitDioCtrl(address, fake.Port(), user, pw, nullptr), S_OK);
    ASSERT_EQ(device->GetProfiles(), 1);

    netdev_test::MoveClocksOn(400'000);
    fake.AdvanceClock(400);
    fake.Clear();
    EXPECT_EQ(device->SetDoStatus(0, 1), S_OK);
    device->FetchProfiles();
    EXPECT_EQ(device->ProfileCount(), 2u);
    _tagImagingSettings settings{};
    EXPECT_EQ(device->GetImagingSettings(&settings), S_OK);
    _tagPTZINFO info{};
    ASSERT_EQ(device->InitPTZCtrl(0, address, fake.Port(), user, pw, &info), S_OK);
    device->PanLeft(true);
    device->PanLeft(false);
    for (int i = 0; i < 3000 && fake.RequestsFor("Stop").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    device->DeinitPTZCtrl();

    const netdev_test::TokenReport report = netdev_test::JudgeTokens(fake.Requests(), kind);
    std::printf("%s: tokens after 400 s up to %+lld s off the camera's clock, %zu of %zu refused\n", kind.name,
                static_cast<long long>(report.largestS), report.refused, report.requests);
    EXPECT_EQ(report.refused, 0u) << report.sequence;
    EXPECT_LE(std::llabs(report.largestS), 2) << report.sequence;
    for (const char* op : {"SetRelayOutputState", "GetProfiles", "GetImagingSettings", "ContinuousMove", "Stop"})
      EXPECT_FALSE(fake.RequestsFor(op).empty()) << op << ":" << report.sequence;
  }
}

}  // namespace
