// Recording a live connection of the fake recorder: the files, the closed-file notifications to
// the session window and hook, a new file after a reconnection, and hooks that stop, restart or
// disconnect while a recording is open.
#include <filesystem>
#include <fstream>

#include "sdk_fixture.h"

#include "connect_agent.h"
#include "dpvc_file.h"

using namespace videorecv_test;
using netdev_test::TcpConnection;
using netdev_test::VideoFrameSlices;

namespace {

std::string RecordedBytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 29);
  return s;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

struct RecordLog {
  std::mutex lock;
  std::vector<std::string> names;  // copied inside the hook, where the record is valid
  std::vector<uint32_t> bytes;
  std::function<void()> onClosed;  // run inside the hook
  std::atomic<int> frames{0};
  std::function<void(int)> onFrame;  // run inside the stream hook
  static void OnSession(uint32_t, uint32_t code, intptr_t lParam, void* user) {
    auto* self = static_cast<RecordLog*>(user);
    if (code != PK_NOTIFY_RECORD_FILE_CLOSED) return;
    const auto* info = reinterpret_cast<const PK_RecordFileInfo*>(lParam);
    {
      std::lock_guard<std::mutex> g(self->lock);
      self->names.push_back(info->szFileName);
      self->bytes.push_back(info->nBytesWritten);
    }
    if (self->onClosed) self->onClosed();
  }
  static void OnFrame(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, void* user) {
    auto* self = static_cast<RecordLog*>(user);
    const int n = ++self->frames;
    if (self->onFrame) self->onFrame(n);
  }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> g(lock);
    return names;
  }
};

class Recording : public SdkTest {
 protected:
  void SetUp() override {
    SdkTest::SetUp();
    dir = (std::filesystem::path(::testing::TempDir()) / ("vr_rec_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    SdkTest::TearDown();
    // Records the session window still holds are the window owner's to free.
    for (const MessageLog::Message& m : session.Messages()) {
      if (m.wParam == PK_NOTIFY_RECORD_FILE_CLOSED) PK_FreeRecordFileInfo(reinterpret_cast<PK_RecordFileInfo*>(m.lParam));
    }
    std::filesystem::remove_all(dir);
  }
  PK_HVIDEO Open(PK_HLOGIN& login, int32_t codec = 1) {
    PK_LoginInfo info = LoginFor(recorder.Port());
    login = PK_LoginII(&info, session.Handle());
    EXPECT_NE(login, nullptr);
    PK_SetSessionHook(login, &RecordLog::OnSession, &log);
    PK_HVIDEO v = PK_ConnectVideo(login, 1, video.Handle(), codec);
    EXPECT_NE(v, nullptr);
    PK_SetStreamHook(v, &RecordLog::OnFrame, &log);
    return v;
  }
  std::vector<const PK_RecordFileInfo*> WindowRecords() {
    std::vector<const PK_RecordFileInfo*> out;
    for (const MessageLog::Message& m : session.Messages()) {
      if (m.wParam == PK_NOTIFY_RECORD_FILE_CLOSED) out.push_back(reinterpret_cast<const PK_RecordFileInfo*>(m.lParam));
    }
    return out;
  }
  std::string dir;
  MessageLog session;
  MessageLog video;
  RecordLog log;
  platform::Event go{true, false};
};

// A DPVC recording of streamed frames: the first frame is kept at 17,008; closing reports the file
// to the hook (the SDK's record) and to the session window (a copy the window frees).
TEST_F(Recording, DpvcFileOfStreamedFramesIsReportedToHookAndWindow) {
  const std::string first = RecordedBytes(1500, 'a'), second = RecordedBytes(700, 'b');
  recorder.onVideo = [&](TcpConnection& c, const netdev_test::KlepLogin&) {
    go.Wait(10000);
    for (const std::string& p : VideoFrameSlices(1, first, 0)) c.Send(p);
    for (const std::string& p : VideoFrameSlices(2, second, 1)) c.Send(p);
    c.WaitForDrop();
  };
  PK_HLOGIN login;
  PK_HVIDEO v = Open(login);
  ASSERT_EQ(PK_StartRecord(v, (dir + "/cam1.dat").c_str()), 1);
  go.Set();
  ASSERT_TRUE(WaitUntil([&] { return log.frames.load() >= 2; }));
  // The stream hook runs before the frame is written: wait for the second entry.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (std::filesystem::file_size(e.path()) >= 17008 + 2200) return true;
    }
    return false;
  }));
  EXPECT_EQ(PK_StopRecord(v), 1);
  ASSERT_EQ(log.Names().size(), 1u);
  const std::string file = log.Names()[0];
  EXPECT_EQ(file.substr(file.size() - 4), ".dat");
  ASSERT_TRUE(session.WaitFor(1));
  ASSERT_TRUE(WaitUntil([&] { return WindowRecords().size() == 1; }));
  EXPECT_EQ(std::string(WindowRecords()[0]->szFileName), file);
  EXPECT_EQ(WindowRecords()[0]->nBytesWritten, 2200u);
  const auto b = ReadAll(file);
  ASSERT_EQ(b.size(), 17008u + 2200u);
  EXPECT_EQ(std::string(b.begin() + 17008, b.begin() + 17008 + 1500), first);
  const auto e = videorecv::DecodeDpvcEntry(std::span(b).subspan(8));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number, 1u);
  EXPECT_EQ(e->type, 0);
  EXPECT_EQ(PK_StartRecord(v, nullptr), 0);
  EXPECT_EQ(PK_StartRecord(v, (dir + "/no_dot").c_str()), 0);
  EXPECT_EQ(PK_DisconnectVideo(v), 1);
  EXPECT_EQ(PK_StartRecord(v, (dir + "/cam1.dat").c_str()), 0) << "a stale handle gives 0";
  EXPECT_EQ(PK_LoginOut(login), 1);
}

// The recorder drops the video connection after two frames; the reconnected stream's first frame
// starts a second file.
TEST_F(Recording, ReconnectionStartsANewFile) {
  std::atomic<int> connections{0};
  recorder.onVideo = [&](TcpConnection& c, const netdev_test::KlepLogin&) {
    const int n = ++connections;
    go.Wait(10000);
    for (uint32_t f = 1; f <= 2; ++f) {
      for (const std::string& p : VideoFrameSlices(f, RecordedBytes(600, char('a' + n)), f == 1 ? 0 : 1)) c.Send(p);
    }
    if (n > 1) c.WaitForDrop();
  };
  PK_HLOGIN login;
  PK_HVIDEO v = Open(login);
  ASSERT_EQ(PK_StartRecord(v, (dir + "/cam.dat").c_str()), 1);
  go.Set();
  ASSERT_TRUE(WaitUntil([&] { return log.frames.load() >= 4; }));
  ASSERT_TRUE(WaitUntil([&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += std::filesystem::file_size(e.path()) >= 17008 + 1200;
    return n == 2;
  }));
  EXPECT_EQ(log.Names().size(), 1u) << "the first file closed at the reconnection";
  EXPECT_EQ(PK_StopRecord(v), 1);
  const auto names = log.Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0], names[1]);
  for (const std::string& n : names) EXPECT_EQ(ReadAll(n).size(), 17008u + 1200u) << n;
  PK_LoginOut(login);
}

// Hooks that act on the recording or the connection: the session hook restarts and stops the
// recording from inside notification 9; the stream hook stops the recording, then disconnects
// and logs out. Every call returns; nothing is left running.
TEST_F(Recording, HooksMayStopRestartAndDisconnect) {
  recorder.onVideo = [&](TcpConnection& c, const netdev_test::KlepLogin&) {
    go.Wait(10000);
    for (uint32_t f = 1; f <= 40; ++f) {
      for (const std::string& p : VideoFrameSlices(f, RecordedBytes(300, 'k'), f % 10 == 1 ? 0 : 1)) c.Send(p);
    }
    c.WaitForDrop();
  };
  PK_HLOGIN login;
  PK_HVIDEO v = Open(login);
  std::atomic<int> restarts{0};
  log.onClosed = [&] {
    if (restarts++ == 0) {
      EXPECT_EQ(PK_StartRecord(v, (dir + "/again.avi").c_str()), 1);
    }
  };
  std::atomic<bool> done{false};
  log.onFrame = [&](int n) {
    if (n == 5) {
      EXPECT_EQ(PK_StopRecord(v), 1);  // closes cam.avi; the hook above starts again.avi
    }
    if (n == 10) {
      EXPECT_EQ(PK_DisconnectVideo(v), 1);  // closes again.avi on the joiner
      EXPECT_EQ(PK_LoginOut(login), 1);
      done = true;
    }
  };
  ASSERT_EQ(PK_StartRecord(v, (dir + "/cam.avi").c_str()), 1);
  go.Set();
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  platform::DrainJoiner();
  EXPECT_EQ(restarts.load(), 1) << "again.avi's record is not delivered once the session is gone";
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    ++files;
    const auto b = ReadAll(e.path().string());
    ASSERT_GE(b.size(), 2048u) << e.path();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF") << e.path() << ": closed whole";
  }
  EXPECT_EQ(files, 2u);
}

}  // namespace
