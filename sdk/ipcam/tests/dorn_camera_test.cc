// ipcam_sdk's exports against the fake group camera with the library's own protocol layers: the
// port query and protocol choice, the clock check, the stream frames through the frame callback,
// and every teardown export made inside each callback while the camera streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cam_record.h"
#include "dorn_cgi.h"
#include "eventually.h"
#include "fake_dorn_camera.h"
#include "ipcam_sdk.h"
#include "library_state.h"
#include "netdev_test/thread_count.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "scripted_stream.h"

namespace {

using fakes::FakeDornCamera;
using ipcam_test::FrameLog;

using ipcam_test::Eventually;

using fakes::ServeFamilyB;

// Gives each test a host folder with its own settings file, and ends the library afterwards
// however the test left it.
class DornCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("ipcam_dorn_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    platform::SetHostFolder(dir.string() + "/");
    // The settings have to be on disk before a test calls Dorn_Cam_Init, which is why they are
    // written here.
    std::ofstream(dir / "IPCamconfig.txt") << "Ping_Enable=n<E>\nGet_Timeout=1500<E>\nSet_Timeout=1500<E>\n";
    SetCamProtocolOps(nullptr);  // the library's own layers
    FrameLog::Get().Clear();
    baseline = netdev_test::ThreadCount();
  }
  // A test may stop at a failed assertion or leave its camera open, so Deinit is repeated until
  // the init count is 0. The joiner is drained before the folder is removed.
  void TearDown() override {
    while (Lib().initCount > 0) Dorn_Cam_Deinit();
    platform::DrainJoiner();
    std::filesystem::remove_all(dir);
  }
  IPCAM_HANDLE Camera(int port, int id, PFN_CAM_STATUS_CALLBACK status = nullptr, void* context = nullptr) {
    IPCAM_HANDLE h = nullptr;
    char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and this function
    // returns the handle.
    EXPECT_EQ(Dorn_Cam_Create(&h, address, port, user, password, id, status, context), 0);
    return h;
  }
  std::filesystem::path dir;
  int baseline = 0;
  int frameContext = 0;
};

TEST_F(DornCamera, PortQueryChoosesTheStreamAndChecksTheClock) {
  struct Case {
    int64_t offset;
    // An offset of exactly one day, 86400 seconds, brings no SetTime request; one of 86401 seconds
    // the other way brings one.
    size_t setTimes;
  } cases[] = {{86400, 0}, {-86401, 1}};
  for (const Case& c : cases) {
    ASSERT_EQ(Dorn_Cam_Init(), 1);
    FrameLog::Get().Clear();
    FakeDornCamera cam;
    ServeFamilyB(cam, 0x129, c.offset);
    IPCAM_HANDLE h = Camera(cam.Port(), 40);
    ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
    ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
    const auto frames = FrameLog::Get().WaitFor(3);
    ASSERT_GE(frames.size(), 3u) << c.offset;
    EXPECT_EQ(frames[0].kind, 7u);
    EXPECT_EQ(frames[1].kind, 2u);
    EXPECT_EQ(frames[1].info.info.width, 176);
    // The handle is the camera record's own address, which lets the test look at the protocol
    // choice directly.
    auto* camera = static_cast<CCamRecord*>(h);
    EXPECT_EQ(camera->m_nCameraType.load(), 4);  // video and audio on one port
    EXPECT_STREQ(camera->m_szStreamPath[1], "live.3gpx");
    EXPECT_EQ(
        cam.CountRequests("GET /GetStream.cgi?Video=0 HTTP/1.1\r\nAuthorization:Basic YWRtaW46cHc=\r\n\r\n"),
        1u);
    EXPECT_EQ(cam.CountRequests("GET /GetNetwork.cgi HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n"),
              1u);  // no login
    // Only the start of the request is matched, since the time sent changes from run to run.
    EXPECT_EQ(cam.CountRequests("GET /SetTime.cgi?Localtime="), c.setTimes) << c.offset;
    EXPECT_EQ(cam.CountRequests("GET /GetVer.cgi"), 1u);
    EXPECT_EQ(Dorn_Cam_Delete(&h), 0);
    EXPECT_EQ(Dorn_Cam_Deinit(), 0);
  }
}

// Connect and StartReceive still return 0 for a camera that refuses the login. The refusal shows
// only later, as status -4, so the status has to be polled.
TEST_F(DornCamera, RefusedLoginIsNotAuthorised) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  FakeDornCamera cam;
  cam.RequireLogin("someone-else");
  IPCAM_HANDLE h = Camera(cam.Port(), 41);
  ASSERT_EQ(Dorn_Cam_Connect(h, FrameLog::Callback, &frameContext, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  EXPECT_TRUE(Eventually([&] { return Dorn_Cam_GetCamStatus(h) == -4; }));
}

// What one teardown export made inside a callback did.
struct Reentry {
  int which = 0;  // 0 Delete of the calling camera, 1 CleanAll, 2 Deinit
  IPCAM_HANDLE handle = nullptr;
  std::atomic<int> calls{0};
  // Starts at a value other than 0, so that an export that never ran cannot pass for one that
  // succeeded.
  std::atomic<int> result{1000};
  std::atomic<bool> done{false};
  void Run() {
    // Later calls are counted but do nothing, so a count of 1 at the end shows that the callback
    // did not come again after the teardown.
    if (calls++ != 0) return;
    IPCAM_HANDLE h = handle;
    result = which == 0 ? Dorn_Cam_Delete(&h) : which == 1 ? Dorn_Cam_CleanAll() : Dorn_Cam_Deinit();
    // Set after the result, so a thread that sees done also sees the final result.
    done = true;
  }
};
// The status callback finds its Reentry here because its camera is created with a null context. It
// is null in the rounds that test the frame callback, which makes StatusReentry do nothing there.
Reentry* g_statusReentry = nullptr;

int FrameReentry(void* context, int, _tagCamFrame* frame, _tagCamStreamBlock) {
  // Waiting for a frame of kind 2 puts the teardown in the middle of a running stream, after the
  // stream information.
  if (frame->kind == 2) static_cast<Reentry*>(context)->Run();
  return 0;
}
int StatusReentry(void*, IPCAM_HANDLE, int, int status) {
  if (status == 0 && g_statusReentry) g_statusReentry->Run();
  return 0;
}

// Runs six rounds, each of the three exports from each of the two callbacks, with a new fake
// camera and library start every time.
TEST_F(DornCamera, TeardownExportsInsideEachCallbackWhileStreaming) {
  for (bool onStatus : {false, true}) {
    for (int which = 0; which < 3; ++which) {
      SCOPED_TRACE(std::string(onStatus ? "status" : "frame") + " callback, export " + std::to_string(which));
      // Counted before the fake camera exists and compared after the inner block has destroyed it,
      // so the fake's own threads do not disturb the result.
      const int threads = netdev_test::ThreadCount();
      {
        FakeDornCamera cam;
        ServeFamilyB(cam);
        ASSERT_EQ(Dorn_Cam_Init(), 1);
        Reentry r;
        r.which = which;
        g_statusReentry = onStatus ? &r : nullptr;
        IPCAM_HANDLE h = Camera(cam.Port(), 42, StatusReentry, nullptr);
        r.handle = h;
        ASSERT_EQ(Dorn_Cam_Connect(h, onStatus ? FrameLog::Callback : FrameReentry,
                                   onStatus ? static_cast<void*>(&frameContext) : &r, 0),
                  0);
        ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
        ASSERT_TRUE(Eventually([&] { return r.done.load(); }));
        EXPECT_EQ(r.result.load(), 0);
        EXPECT_EQ(r.calls.load(), 1);
        // The camera is gone; nothing of it is left running once the library ends.
        EXPECT_EQ(Dorn_Cam_GetCamStatus(h), -1);
        while (Lib().initCount > 0) Dorn_Cam_Deinit();
        // The callbacks hold the address of r, so the library has to be finished before r goes out
        // of scope at the end of this block.
        platform::DrainJoiner();
        g_statusReentry = nullptr;
      }
      EXPECT_TRUE(Eventually([&] { return netdev_test::ThreadCount() == threads; }, 5000));
    }
  }
}

}  // namespace
