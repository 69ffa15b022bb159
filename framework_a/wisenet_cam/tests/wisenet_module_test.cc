// wisenet_cam.so as the host loads it: Create, the description file beside the library, the brand
// and driver information, and the interfaces it answers.
#include <gtest/gtest.h>

#include "host/stand_in_host.h"
#include "wisenet_device.h"

namespace {

TEST(WisenetModule, CreateReadsTheShippedDescriptionFile) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "wisenet_cam.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brands, std::vector<std::string>{"Wisenet"});
  EXPECT_EQ(d.driverName, "Wisenet");
  EXPECT_EQ(d.driverVersion, 2012110101);
  EXPECT_EQ(d.driverId, "{8A5BD446-4E65-44BD-AAC4-6F451A5959DC}");
  ASSERT_FALSE(d.models.empty());
  EXPECT_EQ(d.models.front(), "Wisenet - XNO-6080R(Profile1)");
  auto* profiles = lib.CreateAs<IQVNetDevStreamProfile>(IID_IQVNetDevStreamProfile);
  ASSERT_NE(profiles, nullptr);
  void* imaging = nullptr;
  EXPECT_EQ(profiles->QueryInterface(IID_IQVNetDevImaging, &imaging), E_NOINTERFACE);
  profiles->Release();
}

}  // namespace
