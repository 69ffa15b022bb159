// atop_cam as the host loads it, in a network namespace of its own where the fake camera holds the
// cameras' fixed port 127.0.0.1:55956: sync found after a repeated first byte, an oversized frame
// passed over, the bad-frame count, the picture sizes and the key bit.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_atop_camera.h"
#include "host/stand_in_host.h"

namespace {

using fakes::AtopCamera;
using fakes::AtopFrame;
using fakes::AtopPicture;
using host::CallbackRecorder;

// The fake has to listen on exactly this port, because CAtopDevice::Connect replaces the host's
// port with its own fixed one.
constexpr int kPort = 55956;

// Keeps one host folder for the whole run: made before the first test, removed after the last.
class HostFolderEnv : public ::testing::Environment {
 public:
  void SetUp() override { folder = std::make_unique<host::HostFolder>(); }
  void TearDown() override { folder.reset(); }
  std::unique_ptr<host::HostFolder> folder;
};
// GoogleTest owns the registered environment and deletes it, so nothing here frees it.
[[maybe_unused]] HostFolderEnv* const g_env =
    static_cast<HostFolderEnv*>(::testing::AddGlobalTestEnvironment(new HostFolderEnv));

// Correctly framed, so the header and all six bytes are read and the stream stays in step; the
// payload alone makes the frame bad, as it does not begin with the 00 00 80 of AtopPicture.
std::string BadFrame() { return AtopFrame("\x01\x02\x03\x04\x05\x06", 0x04); }

class AtopWire : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(lib.Load(host::BinFolder() + "atop_cam.so")) << lib.Error(); }
  // Connects with the port the host gives (not the camera's) and starts the stream.
  IQVNetDevSrcCtrl* Start(CallbackRecorder& rec, int hostPort = 80) {
    auto* src = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    EXPECT_NE(src, nullptr);
    char address[] = "127.0.0.1", user[] = "admin", password[] = "x";
    EXPECT_EQ(src->Connect(rec.Context(), address, 1, hostPort, user, password, 1, CODEC_UNKNOWN, nullptr), S_OK);
    EXPECT_EQ(src->StartRecieve(&CallbackRecorder::OnData, &CallbackRecorder::OnStatus), S_OK);
    return src;
  }
  // The order matters: Disconnect returns before the recorder is marked stopped, and the Release
  // after it must drop the last reference, hence the 0.
  static void Stop(IQVNetDevSrcCtrl* src, CallbackRecorder& rec) {
    src->Disconnect();
    rec.MarkStopped();
    EXPECT_EQ(src->Release(), 0u);
    EXPECT_TRUE(rec.Misuse().empty()) << rec.Misuse().front();
  }
  host::DriverLibrary lib;
};

TEST_F(AtopWire, IdentifiesWithoutTrafficAndStreamsFromTheFixedPort) {
  AtopCamera camera("", AtopFrame(AtopPicture(4, 300), 0x04), kPort);
  auto* create = lib.CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(create, nullptr);
  char address[] = "127.0.0.1", user[] = "admin", password[] = "x", model[64] = "unchanged";
  EXPECT_EQ(create->CheckIPCamModel(address, 8080, user, password, model), 1);
  EXPECT_STREQ(model, "unchanged");
  int count = 0;
  EXPECT_EQ(create->SearchIPCam(100, &count), E_NOTIMPL);
  // Still no connection after both calls, which shows that identification answers 1 without asking
  // the camera.
  EXPECT_EQ(camera.Connections(), 0);
  create->Release();

  CallbackRecorder rec;
  auto* src = Start(rec, 8080);
  ASSERT_TRUE(rec.WaitForFrames(3, 20000));
  const auto f = rec.Frames().front();
  EXPECT_EQ(f.codec, CODEC_ATOP);
  EXPECT_EQ(f.kind, FRAME_I);
  EXPECT_EQ(f.length, 300);
  EXPECT_EQ(f.rate, 30);
  // AtopPicture(4, 300) carries source format 4, which the driver reports as 352 x 240.
  EXPECT_EQ(f.width, 352);
  EXPECT_EQ(f.height, 240);
  EXPECT_EQ(LoadVideoFormat(*src->GetVideoParams()).codec, CODEC_ATOP);  // the stream thread still writes it
  Stop(src, rec);
}

// Each case sends its opening once and repeats nothing, so the frames recorded first can come from
// the opening alone. The lengths differ from frame to frame and tell which one arrived. In the
// second case 0x00 and 0x08 give P and 0x0C gives I, so the bit 0x04 decides. The oversized
// payload is all 0x11 and holds no sync, so the search runs on to the 44-byte frame.
TEST_F(AtopWire, FramesOfTheOpening) {
  struct Case {
    const char* name;
    std::string opening;
    std::vector<std::pair<int, uint32_t>> lengthAndKind;  // the frames expected first
  } cases[] = {
      {"sync after a repeated 55", "\x55" + AtopFrame(AtopPicture(4, 40), 0x04), {{40, FRAME_I}}},
      {"byte 15 decides the kind",
       AtopFrame(AtopPicture(2, 41), 0x00) + AtopFrame(AtopPicture(2, 42), 0x08) + AtopFrame(AtopPicture(2, 43), 0x0C),
       {{41, FRAME_P}, {42, FRAME_P}, {43, FRAME_I}}},
      {"oversized frame passed over",
       AtopFrame(std::string(1036801, '\x11'), 0x04) + AtopFrame(AtopPicture(5, 44), 0x04), {{44, FRAME_I}}},
      {"format 0 dropped", AtopFrame(AtopPicture(0, 45), 0x04) + AtopFrame(AtopPicture(1, 46), 0x04), {{46, FRAME_I}}},
      {"nine bad frames go on", [] {
         // Nine stays one below kBadFrameLimit, so the picture after them is still delivered.
         std::string s;
         for (int i = 0; i < 9; ++i) s += BadFrame();
         return s + AtopFrame(AtopPicture(3, 47), 0x00);
       }(), {{47, FRAME_P}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case and destroyed at the end of the pass, which frees the fixed port for
    // the next one.
    AtopCamera camera(c.opening, "", kPort);
    CallbackRecorder rec;
    auto* src = Start(rec);
    ASSERT_TRUE(rec.WaitForFrames(c.lengthAndKind.size(), 20000));
    const auto frames = rec.Frames();
    for (size_t i = 0; i < c.lengthAndKind.size(); ++i) {
      EXPECT_EQ(frames[i].length, c.lengthAndKind[i].first);
      EXPECT_EQ(frames[i].kind, c.lengthAndKind[i].second);
    }
    // A status here would mean that the attempt ended, although each opening should leave the
    // connection up.
    EXPECT_TRUE(rec.Statuses().empty());
    Stop(src, rec);
  }
}

TEST_F(AtopWire, TenBadFramesInARowEndTheAttemptWith85) {
  std::string opening;
  // The tenth bad frame brings the count to kBadFrameLimit and ends the read loop with a good
  // frame still waiting behind it.
  for (int i = 0; i < 10; ++i) opening += BadFrame();
  opening += AtopFrame(AtopPicture(4, 40), 0x04);
  AtopCamera camera(opening, "", kPort);
  CallbackRecorder rec;
  auto* src = Start(rec);
  ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_NO_DATA, 20000));
  // The frame after the tenth bad one was not reached on that connection.
  const auto statuses = rec.Statuses();
  const auto frames = rec.Frames();
  EXPECT_TRUE(frames.empty() || frames.front().at > statuses.front().at);
  Stop(src, rec);
}

TEST_F(AtopWire, ACameraThatClosesEndsTheAttemptWith85AndIsReconnected) {
  AtopCamera camera(AtopFrame(AtopPicture(4, 40), 0x04), "", kPort);
  CallbackRecorder rec;
  auto* src = Start(rec);
  ASSERT_TRUE(rec.WaitForFrames(1, 20000));
  // Until here the fake holds the connection open and silent, so the drop is what ends the
  // attempt.
  camera.DropAll();
  ASSERT_TRUE(rec.WaitForStatus(NETDEV_STATUS_NO_DATA, 20000));
  // A second connection without another StartRecieve shows that the driver reconnects by itself.
  ASSERT_TRUE(rec.WaitFor([&] { return camera.Connections() >= 2; }, 20000));
  Stop(src, rec);
}

}  // namespace
