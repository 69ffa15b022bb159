// panasonic_cam_v3.so as the host loads it: its brand, its models from the shipped description
// file, and the talk-back and stream-profile interfaces on the same object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/stand_in_host.h"

namespace {

TEST(PanasonicModule, BrandModelsAndInterfaces) {
  host::HostFolder folder;
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "panasonic_cam_v3.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brands, std::vector<std::string>{"Panasonic"});
  ASSERT_FALSE(d.models.empty());
  EXPECT_EQ(d.models.front().rfind("Panasonic - WV-SC385(", 0), 0u) << d.models.front();
  auto* out = lib.CreateAs<IQVNetDevAudioOut>(IID_IQVNetDevAudioOut);
  ASSERT_NE(out, nullptr);
  void* profiles = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IQVNetDevStreamProfile, &profiles), S_OK);
  static_cast<IUnknown*>(profiles)->Release();
  void* control = nullptr;
  ASSERT_EQ(out->QueryInterface(IID_IQVNetDevSrcCtrl, &control), S_OK);
  static_cast<IUnknown*>(control)->Release();
  AM_MEDIA_TYPE* format = nullptr;
  EXPECT_EQ(out->GetAudioOutFormat(&format), S_OK);
  EXPECT_EQ(out->Release(), 0u);
}

}  // namespace
