// starvedia_cam.so as a host sees it before any camera: its identity, exports, capabilities,
// model texts and the answers of the methods it does not have.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>

#include "host/stand_in_host.h"

namespace {

// The probe values set before the calls (a non-null pointer, "unchanged", -1) differ from what a
// silent call would need to pass, so each check tells a written result from an untouched one.
TEST(StarVediaModule, IdentityAndConstantAnswers) {
  host::HostFolder folder;
  // One model entry serves both brands: the text before the slash is listed under StarVedia as
  // index 0, the text after it under AMAX as index 1.
  std::ofstream(folder.ModelListFile()) << "[StarVedia]\nModelNum=1\nModel0=SV-100/AS series\n";
  host::DriverLibrary lib;
  ASSERT_TRUE(lib.Load(host::BinFolder() + "starvedia_cam.so")) << lib.Error();
  host::DriverDescription d;
  std::string error;
  ASSERT_TRUE(host::DescribeDriver(lib, &d, &error)) << error;
  EXPECT_EQ(d.brandVersion, 20100511u);
  EXPECT_EQ(d.brands, (std::vector<std::string>{"StarVedia", "AMAX"}));
  EXPECT_EQ(d.driverName, "StarVedia");
  EXPECT_EQ(d.driverId, "{08879ED8-D21C-49AC-8B3F-E8830CC13918}");
  EXPECT_EQ(d.classId, "{69D6597B-F59C-4997-94D5-6F56A09566F9}");
  EXPECT_EQ(d.driverVersion, 2010051100);
  EXPECT_EQ(lib.Symbol("Create2"), nullptr);

  // Starts non-null, so the check below proves that a refused interface also clears the caller's
  // pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(lib.Create(IID_IQVNetDevImaging, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(create, nullptr);
  char text[80];
  ASSERT_EQ(create->GetSupportedIPCamModel(0, text), S_OK);
  EXPECT_STREQ(text, "StarVedia - SV-100");
  ASSERT_EQ(create->GetSupportedIPCamModel(1, text), S_OK);
  EXPECT_STREQ(text, "AMAX - AS series");
  // The call succeeds yet must leave the caller's buffer as it was.
  char model[64] = "unchanged";
  EXPECT_EQ(create->CheckIPCamModel(const_cast<char*>("10.0.0.1"), 80, nullptr, nullptr, model), S_OK);
  EXPECT_STREQ(model, "unchanged");
  _tagIPCAM_SUPPORTED_CAPS caps{};
  ASSERT_EQ(create->GetIPCamCaps(0, &caps), S_OK);
  EXPECT_EQ(std::vector<int>({caps.bAudio, caps.bPTZ, caps.bDio}), std::vector<int>({1, 1, 0}));

  // QueryInterface adds a reference of its own, so src is released first; the final Release then
  // returns 0 only if no reference was leaked.
  void* q = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IQVNetDevSrcCtrl, &q), S_OK);
  auto* src = static_cast<IQVNetDevSrcCtrl*>(q);
  int mode = -1;
  EXPECT_EQ(src->QueryStreamMode(0, &mode), S_OK);
  EXPECT_EQ(mode, 6);
  EXPECT_EQ(src->LoadRTSPClient(const_cast<char*>("/x/rtsp.so")), S_OK);
  src->Release();
  EXPECT_EQ(create->Release(), 0u);
}

}  // namespace
