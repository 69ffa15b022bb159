// The built videorecv_sdk.so: every export resolves, a NULL handle gives 0 without any effect, and
// the exports that do nothing give their fixed results.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netdev_test/klep_recorder.h"
#include "videorecv_sdk.h"

namespace {

// Each test loads the library afresh with dlopen and calls its exports through pointers looked up
// by name. SetUp opens it from the directory in NETDEV_BIN_DIR, Fn turns a name into a function
// pointer of the signature the test gives, and TearDown closes the handle. The tests share only
// m_handle, so one that unloads the library itself must set the handle to null.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* dir = std::getenv("NETDEV_BIN_DIR");
    ASSERT_NE(dir, nullptr);
    // RTLD_NOW binds all undefined functions at load time, so an unresolved one fails here with
    // dlerror's text rather than at some later call.
    m_handle = dlopen((std::string(dir) + "/videorecv_sdk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
  }
  void TearDown() override {
    if (m_handle) dlclose(m_handle);
  }
  // The cast checks nothing: F must match the export's real parameters and result type. An unknown
  // name is recorded as a failure together with that name.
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
  // Names are grouped by signature and expected result, so an export moves to another list if its
  // fixed result changes.
  for (const char* name : {"PK_DVRFileDelete", "PK_SetDecoderMode", "PK_GetDecoderMode"})
    EXPECT_EQ(Fn<Two>(name)(5, 6), 1) << name;
  for (const char* name : {"PK_SetDualVolume", "PK_StartRecordDual"}) EXPECT_EQ(Fn<Two>(name)(5, 6), 0) << name;
  EXPECT_EQ(Fn<One>("PK_StopRecordDual")(5), 0);
  EXPECT_EQ(Fn<uint16_t(uint32_t)>("PK_GetDualVolume")(5), 0);
  for (const char* name : {"PK_DVRFilePlayStart", "PK_DVRFilePlayPause", "PK_DVRFilePlayStop", "PK_SetFrameParameterII"})
    EXPECT_EQ(Fn<None>(name)(), 0) << name;
  for (const char* name : {"PK_GetMulticastInfo", "PK_SetMultiUDPAddr", "PK_SetMulticastEnable"})
    EXPECT_EQ(Fn<None>(name)(), 1) << name;
  // The address of a local int passes as a login handle because these calls are expected to look
  // only at whether it is null: PK_StartUpdateFile gives 1 for it and 0 for nullptr.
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
  // Exports that hand out a handle report failure as a null pointer instead of 0.
  EXPECT_EQ(Fn<void*(const PK_LoginInfo*)>("PK_Login")(nullptr), nullptr);
  EXPECT_EQ(Fn<void*(void*, int32_t, HWND, int32_t)>("PK_ConnectVideo")(nullptr, 0, nullptr, 1), nullptr);
  EXPECT_EQ(Fn<int32_t(void*, int32_t, int32_t, int32_t, int32_t)>("PK_SetPtzControl")(nullptr, 0, 1, 6, 0), 0);
  EXPECT_EQ(Fn<int32_t(void*, int32_t, int32_t)>("PK_SetFrameParameter")(nullptr, 1, 2), 0);
  EXPECT_EQ(Fn<int32_t(void*, int32_t)>("PK_SetMute")(nullptr, 1), 0);
  EXPECT_EQ(Fn<int32_t(void*, uint32_t, const char*, PFN_PK_UPDATE_PROGRESS, void*)>("DeviceUpate")(
                nullptr, 0, "x", nullptr, nullptr),
            0);
}

// Unloading the library with a live session and media connection ends their threads first.
TEST_F(Library, UnloadWithALiveSessionStopsItsThreads) {
  netdev_test::KlepRecorder recorder;
  std::atomic<int> closed{0};
  // Runs on the connection's own thread and counts only a close seen within 30 seconds, hence the
  // atomic counter.
  recorder.onVideo = [&](netdev_test::TcpConnection& c, const netdev_test::KlepLogin&) {
    if (c.WaitForPeerClose(30000)) ++closed;
  };
  // Video and audio share one handler and counter, so two closes are expected in the end.
  recorder.onAudio = recorder.onVideo;
  PK_LoginInfo info{};
  std::strcpy(info.szDeviceAddr, "127.0.0.1");
  info.wDevicePort = static_cast<uint16_t>(recorder.Port());
  std::strcpy(info.szUserName, "admin");
  void* login = Fn<void*(const PK_LoginInfo*)>("PK_Login")(&info);
  ASSERT_NE(login, nullptr);
  void* video = Fn<void*(void*, int32_t, HWND, int32_t)>("PK_ConnectVideo")(login, 0, nullptr, 1);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(Fn<int32_t(void*, int32_t)>("PK_SetMute")(video, 1), 1);
  // Each login is recorded on its connection's own thread, in either order: wait for both.
  for (int i = 0; i < 3000 && (recorder.LoginCount(0xE0010001) == 0 || recorder.LoginCount(0xE0010002) == 0); ++i)
    usleep(10000);
  // The wait above gives up after 3000 steps of 10 ms, about 30 seconds; exactly one login of each
  // kind must have come by then.
  EXPECT_EQ(recorder.LoginCount(0xE0010001), 1);
  EXPECT_EQ(recorder.LoginCount(0xE0010002), 1);
  // No disconnect or logout comes first: the unload alone has to end the session.
  EXPECT_EQ(dlclose(m_handle), 0);
  // Keeps TearDown from closing the same handle a second time.
  m_handle = nullptr;
  // The recorder sees both media connections closed.
  for (int i = 0; i < 3000 && closed.load() < 2; ++i) usleep(10000);
  EXPECT_EQ(closed.load(), 2);
}

}  // namespace
