// The exported interface: set-up and the default settings file, the camera table, refused
// handles, the exported symbol set and the exports that ask the camera over HTTP.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "cam_record.h"
#include "frame_forwarder.h"
#include "icmp_ping.h"
#include "ipcam_sdk.h"
#include "library_state.h"
#include "netdev_test/http_fake_server.h"
#include "netdev_test/thread_count.h"
#include "platform/module.h"
#include "platform/warning_sink.h"
#include "sdk_settings.h"

namespace {

using netdev_test::ThreadCount;

// Each test gets a host folder of its own.
class Sdk : public ::testing::Test {
 protected:
  // The folder name holds the process id and the test name, so tests running at the same time do
  // not share a settings file. Leftovers of an earlier run are removed first, because the
  // default-file test needs a folder without IPCamconfig.txt. The host folder must be set before
  // the test body calls Init, which looks for the file there.
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("ipcam_sdk_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    platform::SetHostFolder(dir.string() + "/");
  }
  // The library's state outlives a single test, so every Init the body left open is undone here,
  // before its folder goes. The loop relies on Deinit lowering initCount.
  void TearDown() override {
    while (Lib().initCount > 0) Dorn_Cam_Deinit();
    std::filesystem::remove_all(dir);
  }
  // Binary mode keeps the line ends as written, for an exact comparison. A missing file reads as
  // an empty string and so fails the caller's check.
  std::string ReadSettingsFile() {
    std::ifstream in(dir / "IPCamconfig.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir;
};

int StatusSink(void*, IPCAM_HANDLE, int, int) { return 0; }
int FrameSink(void*, int, _tagCamFrame*, _tagCamStreamBlock) { return 0; }

// The exports take plain char pointers, hence the casts. The credentials u and p are the ones
// CameraTypeQuery's server demands and ExecuteCgi looks for in the request header. A failed create
// is only recorded, since ASSERT cannot be used in a function that returns a value.
IPCAM_HANDLE Create(int port, int id, const char* address = "127.0.0.1") {
  IPCAM_HANDLE h = nullptr;
  EXPECT_EQ(Dorn_Cam_Create(&h, const_cast<char*>(address), port, const_cast<char*>("u"), const_cast<char*>("p"), id,
                            StatusSink, nullptr),
            0);
  return h;
}

TEST_F(Sdk, InitWritesTheDefaultSettingsFileAndCounts) {
  EXPECT_EQ(Dorn_Cam_GetMaxChannel(), 1024);
  // Threads are counted relative to this moment, so those the test program already runs do not
  // matter.
  const int before = ThreadCount();
  EXPECT_EQ(Dorn_Cam_Init(), 1);
  EXPECT_EQ(ReadSettingsFile(),
            "Ping_Enable=n<E>\nPing_Timeout=2000<E>\nGet_Timeout=7000<E>\nSet_Timeout=10000<E>\nUsePCTime=y<E>\n"
            "ConnectLimit=6<E>\n");
  // Init also applies the text it has just written: Set_Timeout=10000 becomes the send time-out.
  EXPECT_EQ(CurrentSdkSettings().sendTimeoutMs, 10000);
  EXPECT_EQ(Dorn_Cam_GetMaxChannel(), 1024);
  const int running = ThreadCount();
  EXPECT_EQ(running, before + 1);  // the watchdog
  // The second driver of the process initialises again: no second watchdog, and its Deinit
  // leaves the library to the first.
  EXPECT_EQ(DOEM_Cam_Init(), 1);
  EXPECT_EQ(ThreadCount(), running);
  EXPECT_EQ(DOEM_Cam_Deinit(), 0);
  EXPECT_EQ(ThreadCount(), running);
  EXPECT_EQ(Dorn_Cam_Deinit(), 0);
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(Dorn_Cam_Deinit(), 0);  // once more: nothing to do
}

TEST_F(Sdk, InitReadsAnExistingSettingsFile) {
  std::ofstream(dir / "IPCamconfig.txt") << "Ping_Enable=n<E>\nPing_Timeout=3000<E>\nGet_Timeout=-1<E>\n"
                                            "Set_Timeout=1234<E>\n";
  // The settings belong to the whole process and an earlier test may have changed them, so the
  // values to be kept are taken just before Init.
  const SdkSettingsValues before = CurrentSdkSettings();
  EXPECT_EQ(Dorn_Cam_Init(), 1);
  EXPECT_FALSE(CurrentSdkSettings().pingEnabled);
  // The file says 3000, but with ping off the time-out is held at 0.
  EXPECT_EQ(CurrentSdkSettings().pingTimeoutMs, 0);
  EXPECT_EQ(CurrentSdkSettings().receiveTimeoutMs, before.receiveTimeoutMs);
  EXPECT_EQ(CurrentSdkSettings().sendTimeoutMs, before.sendTimeoutMs);  // after the negative: kept
  EXPECT_EQ(ReadSettingsFile().substr(0, 16), "Ping_Enable=n<E>");
}

TEST_F(Sdk, MissingPingShowsTheWarningAndGoesOn) {
  // An echo that reports itself unavailable stands in for a machine where ping cannot be used. It
  // has to be installed before Init, which is where the warning is raised.
  class NoEcho final : public IIcmpEcho {
   public:
    bool Available() override { return false; }
    bool Echo(const char*, std::span<const uint8_t>, uint32_t) override { return false; }
  } none;
  SetIcmpEcho(&none);
  EXPECT_EQ(Dorn_Cam_Init(), 1);
  // The echo object is local to this test, so the library's pointer to it is withdrawn before the
  // body ends.
  SetIcmpEcho(nullptr);
  // Other warnings may be in the list too, so the whole list is searched for this one.
  bool shown = false;
  for (const auto& w : platform::WarningSink::Instance().Current())
    shown |= w.source == "error" && w.text == "Can't initiate the ping functions.";
  EXPECT_TRUE(shown);
}

// The codes tell the refusals apart: -2 for a port outside 0 to 65535, -1 for a missing handle
// variable or an unusable id, -101 for a full table.
TEST_F(Sdk, CreateTable) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  IPCAM_HANDLE h = nullptr;
  char address[] = "127.0.0.1";
  EXPECT_EQ(Dorn_Cam_Create(&h, address, 65536, nullptr, nullptr, 1, StatusSink, nullptr), -2);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Dorn_Cam_Create(&h, address, -1, nullptr, nullptr, 1, StatusSink, nullptr), -2);
  EXPECT_EQ(Dorn_Cam_Create(nullptr, address, 80, nullptr, nullptr, 1, StatusSink, nullptr), -1);
  EXPECT_EQ(Dorn_Cam_Create(&h, address, 0, nullptr, nullptr, 1, StatusSink, nullptr), 0);  // port 0 is taken
  ASSERT_NE(h, nullptr);
  // The id of a live camera again, and ids the callbacks' byte cannot carry.
  for (int id : {1, 256, 300, -1}) {
    // The variable starts with a value that is no live camera. A refused create must neither treat
    // it as one to delete nor leave it in place: the caller gets null back.
    IPCAM_HANDLE other = reinterpret_cast<IPCAM_HANDLE>(0x1234);
    EXPECT_EQ(Dorn_Cam_Create(&other, address, 80, nullptr, nullptr, id, StatusSink, nullptr), -1) << id;
    EXPECT_EQ(other, nullptr) << id;
  }
  // A camera that was created but not connected reports -12, which differs from the -1 of an
  // unknown handle.
  EXPECT_EQ(Dorn_Cam_GetCamStatus(h), -12);
  EXPECT_EQ(Lib().cameraCount, 1);
  // A variable that still holds a live camera: that camera is deleted first, so its id is free.
  IPCAM_HANDLE first = h;
  // Id 1 was refused in the loop above but is accepted here, because the camera in h goes first.
  // One deleted and one created leave the count at 1.
  EXPECT_EQ(Dorn_Cam_Create(&h, address, 80, nullptr, nullptr, 1, StatusSink, nullptr), 0);
  EXPECT_EQ(Lib().cameraCount, 1);
  // The new camera may be given the address of the deleted one, and then the old handle value is
  // live again. In that case null is asked about instead; both must give -1.
  EXPECT_EQ(Dorn_Cam_GetCamStatus(first == h ? nullptr : first), -1);
  // The 1025th camera.
  Lib().cameraCount = 1024;
  // The limit is checked against cameraCount, so raising the count by hand fills the table without
  // creating 1024 cameras.
  IPCAM_HANDLE more = nullptr;
  EXPECT_EQ(Dorn_Cam_Create(&more, address, 80, nullptr, nullptr, 9, StatusSink, nullptr), -101);
  EXPECT_EQ(more, nullptr);
  // The true count is put back so that the delete below brings it to 0.
  Lib().cameraCount = 1;
  EXPECT_EQ(Dorn_Cam_Delete(&h), 0);
  EXPECT_EQ(h, nullptr);
  // The first delete cleared h, so a second one finds null and is refused.
  EXPECT_EQ(Dorn_Cam_Delete(&h), -1);
  EXPECT_EQ(Dorn_Cam_Delete(nullptr), -1);
  EXPECT_EQ(Lib().cameraCount, 0);
}

TEST_F(Sdk, RefusedHandles) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  IPCAM_HANDLE live = Create(80, 5);
  // The address of a plain int is a valid pointer that is not a camera. The exports must refuse it
  // just as they refuse null.
  int unrelated = 0;
  for (IPCAM_HANDLE h : {static_cast<IPCAM_HANDLE>(nullptr), static_cast<IPCAM_HANDLE>(&unrelated)}) {
    EXPECT_EQ(Dorn_Cam_SetAutoReconnect(h, 1), -1);
    EXPECT_EQ(Dorn_Cam_Connect(h, FrameSink, nullptr, 0), -1);
    EXPECT_EQ(Dorn_Cam_StartReceive(h, 0), -1);
    EXPECT_EQ(Dorn_Cam_ContinueReceive(h, 0), -1);
    EXPECT_EQ(Dorn_Cam_PauseReceive(h, 0), -1);
    EXPECT_EQ(Dorn_Cam_SetIPCamStreamNum(h, 1, 1), -1);
    EXPECT_EQ(Dorn_Cam_SetRtspParams(h, 1, nullptr, 0), -1);
    EXPECT_EQ(Dorn_Cam_GetCamera_TypeChannel(h, nullptr, nullptr, nullptr), -1);
    EXPECT_FALSE(Dorn_Cam_IsCamLive(h));
    EXPECT_EQ(Dorn_Cam_GetCamStatus(h), -1);
    EXPECT_EQ(Dorn_Cam_AskSystemFrame(h), nullptr);
    EXPECT_FALSE(Dorn_Cam_Execute_CGI(h, const_cast<char*>("x.cgi"), nullptr, nullptr));
    EXPECT_FALSE(Dorn_Cam_IsSupportPTZ(h));
    EXPECT_EQ(Dorn_Cam_Set2WayAudio(h, true), -1);
    EXPECT_EQ(Dorn_Cam_AudioIn_Init(h, nullptr), -1);
    EXPECT_EQ(Dorn_Cam_SendAudioIn(h, "x", 1), -1);
    EXPECT_EQ(Dorn_Cam_AudioIn_Deinit(h), -1);
    // Delete takes the address of the handle variable and may change it, so it gets a copy and the
    // loop variable stays as it is.
    IPCAM_HANDLE copy = h;
    EXPECT_EQ(Dorn_Cam_Delete(&copy), -1);
  }
  EXPECT_FALSE(Dorn_Cam_GetMPEG4Frame(nullptr));
  EXPECT_FALSE(DOEM_Cam_GetH264Frame(nullptr));
  EXPECT_FALSE(Dorn_Cam_DeleteFrame(nullptr));
  EXPECT_EQ(Dorn_Cam_AskSystemFrame(live), nullptr);  // no stream information yet
  EXPECT_EQ(Dorn_Cam_Set2WayAudio(live, true), -1);   // the same reason
  // For a live camera the audio exports no longer answer -1: sending without an opened audio input
  // has its own code, while closing one that was not opened succeeds.
  EXPECT_EQ(Dorn_Cam_SendAudioIn(live, "x", 1), -40002);
  EXPECT_EQ(Dorn_Cam_AudioIn_Deinit(live), 0);
  // A failed query still fills in the defaults. The structures start zeroed, so the -1 here and
  // the 5 below can only come from the calls.
  _tagCamVideoSetting video{};
  EXPECT_FALSE(Dorn_Cam_GetVideo(live, &video));
  EXPECT_EQ(video.resolutionIndex, -1);
  _tagCamMotionInfo motion{};
  EXPECT_FALSE(Dorn_Cam_GetMotion(live, &motion));
  EXPECT_EQ(motion.setting.sensitivity[2], 5);
  EXPECT_EQ(Dorn_Cam_StartReceive(live, 5), -3);
  EXPECT_EQ(Dorn_Cam_PauseReceive(live, 3), -3);
  // Streams count from 1 in this call but from 0 in the record, so stream 1 lands in entry 0, and
  // the missing leading slash is added.
  EXPECT_EQ(Dorn_Cam_SetRtspParams(live, 1, const_cast<char*>("ch1"), 9000), 0);
  EXPECT_STREQ(static_cast<CCamRecord*>(live)->m_szStreamPath[0], "/ch1");
  EXPECT_TRUE(static_cast<CCamRecord*>(live)->m_bRtpOverUdp);
}

TEST_F(Sdk, ConnectModes) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  IPCAM_HANDLE h = Create(80, 2);
  auto* c = static_cast<CCamRecord*>(h);
  // A refused mode still replaces the camera's frame callback.
  EXPECT_EQ(Dorn_Cam_Connect(h, FrameSink, nullptr, 3), -3);
  EXPECT_EQ(c->m_pfnCallerFrame.load(), &FrameSink);
  EXPECT_EQ(Dorn_Cam_Connect(h, FrameSink, nullptr, 2), 0);
  EXPECT_STREQ(c->m_szStreamOptions, "&EnableVideo=0&EnablePFrame=0&EventSendFrame=0");
  // Mode 2 starts the video path paused; StartReceive below then only lifts the pause.
  EXPECT_TRUE(c->m_bVideoStarted);
  EXPECT_TRUE(c->m_bVideoPaused);
  EXPECT_EQ(Dorn_Cam_StartReceive(h, 2), 0);  // mode 2 is the video path
  EXPECT_FALSE(c->m_bVideoPaused);
  EXPECT_EQ(Dorn_Cam_PauseReceive(h, 0), 0);
  EXPECT_TRUE(c->m_bVideoPaused);
  // A pause also raises the key-frame flag, which the reader sees along with the paused flag.
  EXPECT_TRUE(c->m_bWaitKeyFrame);
  EXPECT_EQ(Dorn_Cam_ContinueReceive(h, 0), 0);
  EXPECT_FALSE(c->m_bVideoPaused);
}

TEST_F(Sdk, FrameExports) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  IPCAM_HANDLE h = Create(80, 7);
  _tagCamStreamInfo info{41, 5, 1280, 720, 30.0, 0, 1, 8000, 16, 320};
  // Feeding the stream information through ForwardFrame takes the place of a connected camera.
  // Without it AskSystemFrame returns null, as RefusedHandles checks.
  ForwardFrame(static_cast<CCamRecord*>(h), AllocFrameRecord(kFrameStreamInfo, sizeof info, 11, 12, &info));
  _tagCamFrame* frame = DOEM_Cam_AskSystemFrame(h);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->kind, 7u);
  EXPECT_EQ(frame->length, 44u);
  EXPECT_EQ(frame->timeLow, 11u);
  EXPECT_EQ(frame->timeHigh, 12u);
  EXPECT_NE(std::memcmp(frame->data, &info, 44), 0);  // scrambled like a delivered frame
  // The call unscrambles the frame in place: the same 44 bytes that differed from info a line
  // earlier now match it.
  EXPECT_TRUE(Dorn_Cam_GetMPEG4Frame(frame));
  EXPECT_EQ(std::memcmp(frame->data, &info, 44), 0);
  // The frame belongs to the caller, who hands it back here. Asking, unscrambling and deleting
  // through different prefixes shows that both sets work on the same frames.
  EXPECT_TRUE(DOEM_Cam_DeleteFrame(frame));
  // No talk-back operation: nothing opened, and the switch-on says so.
  EXPECT_EQ(Dorn_Cam_Set2WayAudio(h, true), -40001);
  EXPECT_EQ(Dorn_Cam_Set2WayAudio(h, false), 0);
}

TEST_F(Sdk, CameraTypeQuery) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  netdev_test::HttpFakeServer server;
  // The handler reads this by reference, so storing a new number changes the next reply. 2162729
  // is 0x210029, and its low byte 0x29 is the model 41 expected below.
  std::atomic<int> value{2162729};
  server.On("GET", "/GetCameraType.cgi", [&](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{200, "CameraType=" + std::to_string(value.load()) + "<br>\r\n"};
  });
  server.RequireBasic("u", "p");
  IPCAM_HANDLE h = Create(server.Port(), 3);
  auto* c = static_cast<CCamRecord*>(h);
  // The stream numbers are accepted before the camera's counts are known. The type query checks
  // them later against what the camera reports.
  ASSERT_EQ(Dorn_Cam_SetIPCamStreamNum(h, 2, 3), 0);
  int model = 0, video = 0, audio = 0;
  EXPECT_EQ(DOEM_Cam_GetCamera_TypeChannel(h, &model, &video, &audio), 0);
  EXPECT_EQ(model, 41);
  EXPECT_EQ(video, 2);
  EXPECT_EQ(audio, 4);
  EXPECT_EQ(c->m_nInputCount, 2);
  EXPECT_EQ(c->m_nOutputCount, 4);
  EXPECT_EQ(c->m_nVideoStream, 0);  // stream 2 of 2 does not exist
  // Stream 3 is kept, since four outputs are numbered 0 to 3.
  EXPECT_EQ(c->m_nAudioStream, 3);
  EXPECT_EQ(c->m_nCameraTypeCode, 2162729);
  value = 92;
  // A type code the query does not accept gives -18 even though the HTTP request itself succeeded.
  EXPECT_EQ(Dorn_Cam_GetCamera_TypeChannel(h, &model, &video, &audio), -18);
  value = 94;
  ASSERT_EQ(Dorn_Cam_SetIPCamStreamNum(h, 1, 0), 0);
  // All three result pointers may be null; the results still reach the camera record.
  EXPECT_EQ(Dorn_Cam_GetCamera_TypeChannel(h, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(c->m_nCameraType, 5);  // a recorder: RTSP
  // Stream 1 counts from 0, so its path is CH02. The path now carries the choice, and the stream
  // number itself reads 0.
  EXPECT_STREQ(c->m_szStreamPath[1], "CH02");
  EXPECT_EQ(c->m_nVideoStream, 0);
  ASSERT_EQ(Dorn_Cam_SetIPCamStreamNum(h, 40, 0), 0);  // past the path table: no path written
  EXPECT_EQ(Dorn_Cam_GetCamera_TypeChannel(h, nullptr, nullptr, nullptr), 0);
  // Wrong credentials: the client's code, and the counts fall back to two.
  IPCAM_HANDLE wrong = nullptr;
  char address[] = "127.0.0.1", user[] = "u", password[] = "bad";
  ASSERT_EQ(Dorn_Cam_Create(&wrong, address, server.Port(), user, password, 4, StatusSink, nullptr), 0);
  EXPECT_EQ(Dorn_Cam_GetCamera_TypeChannel(wrong, &model, &video, &audio), -15);
  EXPECT_EQ(static_cast<CCamRecord*>(wrong)->m_nInputCount, 2);
}

TEST_F(Sdk, ExecuteCgi) {
  ASSERT_EQ(Dorn_Cam_Init(), 1);
  netdev_test::HttpFakeServer server;
  server.On("GET", "/GetTime.cgi", [](const netdev_test::HttpRequestRecord&) {
    return netdev_test::HttpReply{200, "Localtime=1234<br>"};
  });
  IPCAM_HANDLE h = Create(server.Port(), 8);
  char buffer[512] = {};
  // The length goes in as the size of the buffer and comes back as the number of bytes filled, so
  // it is set again before the next call.
  unsigned length = sizeof buffer;
  EXPECT_TRUE(DOEM_Cam_Execute_CGI(h, const_cast<char*>("GetTime.cgi"), buffer, &length));
  EXPECT_NE(std::string(buffer, length).find("Localtime=1234<br>"), std::string::npos);
  length = sizeof buffer;
  EXPECT_FALSE(Dorn_Cam_Execute_CGI(h, const_cast<char*>("Missing.cgi"), buffer, &length));
  EXPECT_FALSE(Dorn_Cam_Execute_CGI(h, nullptr, buffer, &length));
  // Both named calls reach the server, the failed one included. The assertion guards the access to
  // the first request below.
  ASSERT_TRUE(server.WaitForRequests(2, 5000));
  // This is the Base64 form of u:p. The server did not demand credentials here, so the client
  // sends them unasked.
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic dTpw");
}

TEST(SdkLibrary, ExportsExactlyBothSets) {
  const std::string path = std::string(getenv("NETDEV_BIN_DIR") ? getenv("NETDEV_BIN_DIR") : ".") + "/ipcam_sdk.so";
  // RTLD_NOW resolves every function at load time, so a missing dependency fails here and not at a
  // later call. RTLD_LOCAL keeps the library's names out of the lookups of other modules.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  std::set<std::string> expected;
// The function list calls this macro once for each entry, so a function added to the list is
// expected under both prefixes without a change here.
#define IPCAM_NAME(result, name, params, args) \
  expected.insert("Dorn_Cam_" #name);          \
  expected.insert("DOEM_Cam_" #name);
  IPCAM_SDK_FUNCTIONS(IPCAM_NAME)
#undef IPCAM_NAME
  expected.insert("DOEM_Cam_GetH264Frame");
  // 62 listed functions under two prefixes make 124, and GetH264Frame, which exists under one
  // prefix only, makes 125. The number must change when the list does.
  EXPECT_EQ(expected.size(), 125u);
  for (const std::string& name : expected) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  auto maxChannel = reinterpret_cast<int (*)()>(dlsym(lib, "DOEM_Cam_GetMaxChannel"));
  ASSERT_NE(maxChannel, nullptr);
  EXPECT_EQ(maxChannel(), 1024);
  dlclose(lib);
  // Nothing else is exported.
  FILE* nm = popen(("nm -D --defined-only " + path).c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> defined;
  char line[512];
  while (fgets(line, sizeof line, nm)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A defined symbol is printed as address, type and name. Lines with fewer fields are skipped.
    if (fields >> address >> type >> name) defined.insert(name);
  }
  pclose(nm);
  // Comparing whole sets catches an extra export as well as a missing one.
  EXPECT_EQ(defined, expected);
}

}  // namespace
