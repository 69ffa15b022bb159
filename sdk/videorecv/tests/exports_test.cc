// The built videorecv_sdk.so: every export resolves, a NULL handle gives 0 without any effect, and
// the exports that do nothing give their fixed results.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "videorecv_sdk.h"

namespace {

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("NETDEV_BIN_DIR");
    ASSERT_NE(dir, nullptr);
    m_handle = dlopen((std::string(dir) + "/videorecv_sdk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
  }
  void TearDown() override {
    if (m_handle) dlclose(m_handle);
  }
  template <typename F>
  F* Fn(const char* name) {
    void* p = dlsym(m_handle, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F*>(p);
  }
  void* m_handle = nullptr;
};

TEST_F(Library, StubsGiveTheirFixedResults) {
  using Two = int32_t(uint32_t, uint32_t);
  using One = int32_t(uint32_t);
  using None = int32_t();
  for (const char* name : {"PK_DVRFileDelete", "PK_SetDecoderMode", "PK_GetDecoderMode"})
    EXPECT_EQ(Fn<Two>(name)(5, 6), 1) << name;
  for (const char* name : {"PK_SetDualVolume", "PK_StartRecordDual"}) EXPECT_EQ(Fn<Two>(name)(5, 6), 0) << name;
  EXPECT_EQ(Fn<One>("PK_StopRecordDual")(5), 0);
  EXPECT_EQ(Fn<uint16_t(uint32_t)>("PK_GetDualVolume")(5), 0);
  for (const char* name : {"PK_DVRFilePlayStart", "PK_DVRFilePlayPause", "PK_DVRFilePlayStop", "PK_SetFrameParameterII"})
    EXPECT_EQ(Fn<None>(name)(), 0) << name;
  for (const char* name : {"PK_GetMulticastInfo", "PK_SetMultiUDPAddr", "PK_SetMulticastEnable"})
    EXPECT_EQ(Fn<None>(name)(), 1) << name;
  int dummy = 0;
  EXPECT_EQ(Fn<int32_t(PK_HLOGIN, uint32_t)>("MailServerTest")(&dummy, 1), 0);
  EXPECT_EQ(Fn<int32_t(PK_HLOGIN, uint32_t)>("FTPServerTest")(&dummy, 1), 0);
  EXPECT_EQ(Fn<int32_t(PK_HLOGIN, uint32_t, uint32_t)>("PK_StartUpdateFile")(&dummy, 1, 2), 1);
  EXPECT_EQ(Fn<int32_t(PK_HLOGIN, uint32_t, uint32_t)>("PK_StartUpdateFile")(nullptr, 1, 2), 0);
  EXPECT_EQ(Fn<int32_t(PK_HLOGIN)>("PK_StopUpdateFile")(&dummy), 1);
  EXPECT_EQ(Fn<int32_t(PK_HLOGIN)>("PK_StopUpdateFile")(nullptr), 0);
  EXPECT_EQ(Fn<int32_t(uint32_t, uint32_t, uint32_t)>("PK_SearchVideoDevice")(1, 2, 3), 0);
  EXPECT_EQ(Fn<int32_t(uint32_t, HWND)>("PK_Initialize")(1043, nullptr), 1);
  EXPECT_EQ(Fn<int32_t()>("PK_Destroy")(), 1);
}

TEST_F(Library, NullHandlesGiveZero) {
  using L = int32_t(void*);
  for (const char* name :
       {"PK_LoginOut", "PK_LoginClose", "PK_DisconnectVideo", "PK_GetConnectState", "PK_CleanStreamHook",
        "PK_CleanPicHook", "PK_CleanOSDHook", "PK_StopRecord", "PK_StartDualSpeak", "PK_StopDualSpeak",
        "PK_GetMotionDetectEnable", "PK_ResetAll", "PK_RebootHost", "SaveConfig2Flash", "PK_GetSystemTime",
        "PK_CleanSessionHook", "PK_DVRFileListStop", "PK_DVRFileDownLoadStop", "PK_DVRFileDownLoadPos",
        "PK_StopFileDecoder", "PK_StopNetDecoder", "PK_QueryUser"})
    EXPECT_EQ(Fn<L>(name)(nullptr), 0) << name;
  EXPECT_EQ(Fn<void*(const PK_LoginInfo*)>("PK_Login")(nullptr), nullptr);
  EXPECT_EQ(Fn<void*(void*, int32_t, HWND, int32_t)>("PK_ConnectVideo")(nullptr, 0, nullptr, 1), nullptr);
  EXPECT_EQ(Fn<int32_t(void*, int32_t, int32_t, int32_t, int32_t)>("PK_SetPtzControl")(nullptr, 0, 1, 6, 0), 0);
  EXPECT_EQ(Fn<int32_t(void*, int32_t, int32_t)>("PK_SetFrameParameter")(nullptr, 1, 2), 0);
  EXPECT_EQ(Fn<int32_t(void*, int32_t)>("PK_SetMute")(nullptr, 1), 0);
  EXPECT_EQ(Fn<int32_t(void*, uint32_t, const char*, PFN_PK_UPDATE_PROGRESS, void*)>("DeviceUpate")(
                nullptr, 0, "x", nullptr, nullptr),
            0);
}

}  // namespace
