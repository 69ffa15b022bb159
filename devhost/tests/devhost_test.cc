// devhost's side inside the test process: this test plays proxy_cam on the other ends of the
// channel and sends commands, also malformed ones, to a devhost object that runs the test driver.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "devhost/host_channel.h"
#include "host/stand_in_host.h"
#include "platform/ini_file.h"
#include "platform/ipc.h"
#include "platform/sync.h"
#include "streaming_proc_wnd.h"
#include "test_driver/frame_stamp.h"

using namespace devhost;
using platform::SeqPacket;

namespace {

class DevhostInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    control = folder.Path() + "control.ini";
    setenv("FRAMECAM_CONTROL", control.c_str(), 1);
    Control("interval_ms", 20);
  }

  // Makes the channel and starts devhost's loop on a thread; growAnswer is proxy_cam's answer to
  // grow requests (1 grows the block).
  void Start(const std::string& plugin, int growAnswer = 1) {
    SeqPacket devCommands, devEvents;
    ASSERT_TRUE(SeqPacket::Pair(&commands, &devCommands));
    ASSERT_TRUE(SeqPacket::Pair(&events, &devEvents));
    ASSERT_TRUE(block.Create("test_MMF", kConnectBlockSize, kMaxBlockSize));
    HeaderOf(block)->capacity = kConnectBlockSize;
    std::strcpy(HeaderOf(block)->connect.model, "M1");
    ASSERT_TRUE(mutex.Create("test_MUTEX"));
    ASSERT_TRUE(notify.Create());
    ASSERT_TRUE(freed.Create());
    DevhostFds fds;
    fds.commands = devCommands.TakeFd().Release();
    fds.events = devEvents.TakeFd().Release();
    fds.block = ::dup(block.Fd());
    fds.mutex = ::dup(mutex.Fd());
    fds.notify = ::dup(notify.Fd());
    fds.freed = ::dup(freed.Fd());
    std::string window = "WindowName=\"KORVEL_PROCESS1_CAMERA1\"";
    std::string file = "PluginFile=\"" + plugin + "\"";
    const char* argv[] = {"devhost", window.c_str(), file.c_str()};
    ASSERT_TRUE(wnd.Create(3, argv, fds));
    loop = std::thread([this] { wnd.Run(); });
    peer = std::thread([this, growAnswer] { AnswerEvents(growAnswer); });
    CommandReply ready{};
    ASSERT_EQ(commands.Receive(&ready, sizeof ready, 5000).status, SeqPacket::Status::Ok);
    EXPECT_EQ(ready.sequence, kReadySequence);
  }
  void StartWithDriver(int growAnswer = 1) { Start(host::BinFolder() + "frame_test_cam.so", growAnswer); }

  void TearDown() override {
    if (loop.joinable()) {
      Send(HOSTCMD_DISCONNECT);
      EXPECT_EQ(Send(HOSTCMD_QUIT).answer, 0);
      loop.join();
      ::shutdown(events.Fd(), SHUT_RDWR);  // wakes and ends the event answerer
      peer.join();
    }
  }

  // What proxy_cam's window thread does: grow on request, record status codes.
  void AnswerEvents(int growAnswer) {
    while (true) {
      EventRequest request{};
      auto r = events.Receive(&request, sizeof request, platform::kInfinite);
      if (r.status != SeqPacket::Status::Ok) return;
      EventReply reply{request.sequence, 0};
      {
        std::lock_guard<std::mutex> g(eventsLock);
        if (request.message == WM_HOST_GROW_SHARED) {
          growRequests.push_back(request.value);
          // devhost's writer holds the write mutex meanwhile, so no reader is in the block.
          if (growAnswer && block.Resize(static_cast<size_t>(request.value))) {
            HeaderOf(block)->capacity = static_cast<uint32_t>(request.value);
            reply.result = 1;
          }
        } else if (request.message == WM_HOST_STATUS) {
          statuses.push_back(request.value);
        }
      }
      eventsSeen.notify_all();
      events.Send(&reply, sizeof reply);
    }
  }

  CommandReply Send(uint32_t command, const void* payload = nullptr, size_t length = 0) {
    CommandRequest request{command, ++sequence};
    EXPECT_TRUE(commands.Send(&request, sizeof request, payload, length));
    CommandReply reply{};
    auto r = commands.Receive(&reply, sizeof reply, 10000);
    EXPECT_EQ(r.status, SeqPacket::Status::Ok) << command;
    EXPECT_EQ(reply.sequence, sequence);
    return reply;
  }
  CommandReply SendInt(uint32_t command, int32_t value) { return Send(command, &value, sizeof value); }

  void Control(const char* key, int value) { platform::IniFile::WriteInt(control, "cam", key, value); }
  std::string Reported(const char* key) {
    return platform::IniFile::ReadString(control + "." + std::to_string(::getpid()), "report", key, "<none>");
  }

  void Connect(const char* user = "admin", const char* password = "s3cret") {
    _tagConnectRecord r{};
    CopyField(r.address, sizeof r.address, "10.1.2.3");
    r.port = 80;
    r.cameraId = 4;
    CopyField(r.user, sizeof r.user, user);
    CopyField(r.password, sizeof r.password, password);
    CopyField(r.model, sizeof r.model, "FC-1(main)");
    EXPECT_EQ(Send(HOSTCMD_CONNECT, &r, sizeof r).answer, 1);
  }

  // Takes the frame in the slot as proxy_cam's reader does; false when none came in time.
  bool TakeFrame(_tagSharedFrameHeader* frame, std::vector<uint8_t>* data, uint32_t timeoutMs = 5000) {
    if (!notify.Wait(timeoutMs)) return false;
    if (!platform::Holds(mutex.Lock(3000))) return false;
    _tagSharedFrameHeader& slot = HeaderOf(block)->frame;
    *frame = slot;
    const uint8_t* p = block.Data() + kHeaderSize;
    if (data) data->assign(p, p + slot.length);
    slot.busy = 0;
    freed.Signal();
    mutex.Unlock();
    return true;
  }

  host::HostFolder folder;
  std::string control;
  SeqPacket commands, events;
  platform::SharedMemory block;
  platform::ProcessMutex mutex;
  platform::EventFd notify;
  platform::EventFd freed;
  CNetDevStreamingProcWnd wnd;
  std::thread loop, peer;
  uint32_t sequence = 0;
  std::vector<int32_t> Grows() {
    std::lock_guard<std::mutex> g(eventsLock);
    return growRequests;
  }
  bool WaitForGrow(int timeoutMs) {
    std::unique_lock<std::mutex> g(eventsLock);
    return eventsSeen.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !growRequests.empty(); });
  }
  bool WaitForStatus(int32_t code, int timeoutMs) {
    std::unique_lock<std::mutex> g(eventsLock);
    return eventsSeen.wait_for(g, std::chrono::milliseconds(timeoutMs),
                               [&] { return std::find(statuses.begin(), statuses.end(), code) != statuses.end(); });
  }

  std::mutex eventsLock;
  std::condition_variable eventsSeen;
  std::vector<int32_t> growRequests;
  std::vector<int32_t> statuses;
};

TEST_F(DevhostInProcess, WithoutADriverEveryCommandAnswersZero) {
  // A bare name is not searched for: only an absolute path loads.
  Start("frame_test_cam.so");
  EXPECT_FALSE(wnd.HasDriver());
  EXPECT_STREQ(wnd.WindowName(), "KORVEL_PROCESS1_CAMERA1");
  for (uint32_t c : {HOSTCMD_CONNECT, HOSTCMD_START_RECEIVE, HOSTCMD_DISCONNECT, HOSTCMD_GET_VIDEO_PARAMS,
                     HOSTCMD_SET_AUDIO, HOSTCMD_IS_CAM_ALIVE, HOSTCMD_LOAD_RTSP_CLIENT, HOSTCMD_GET_VIDEO_PROC_AMP})
    EXPECT_EQ(Send(c).answer, 0) << c;
}

TEST_F(DevhostInProcess, ConnectPayloadIsCutOrZeroExtendedAndItsTextsTerminated) {
  StartWithDriver();
  ASSERT_TRUE(wnd.HasDriver());
  // 700 bytes: the record's 656 count, the rest is ignored; every text filled to its end.
  std::vector<uint8_t> longPayload(700, 'A');
  _tagConnectRecord* r = reinterpret_cast<_tagConnectRecord*>(longPayload.data());
  r->port = 8080;
  r->cameraId = 9;
  r->streamNumber = 1;
  r->codec = CODEC_H264;
  EXPECT_EQ(Send(HOSTCMD_CONNECT, longPayload.data(), longPayload.size()).answer, 1);
  EXPECT_EQ(Reported("address"), std::string(255, 'A'));
  EXPECT_EQ(Reported("user"), std::string(63, 'A'));
  EXPECT_EQ(Reported("model"), std::string(255, 'A'));
  EXPECT_EQ(Reported("port"), "8080");
  EXPECT_EQ(Reported("camera"), "9");

  // 100 bytes: port, camera id, the first 36 characters of the user; the rest reads zero.
  std::vector<uint8_t> shortPayload(longPayload.begin(), longPayload.begin() + 100);
  EXPECT_EQ(Send(HOSTCMD_CONNECT, shortPayload.data(), shortPayload.size()).answer, 1);
  EXPECT_EQ(Reported("address"), std::string(100, 'A'));
  EXPECT_EQ(Reported("user"), "");
  EXPECT_EQ(Reported("password"), "");
  EXPECT_EQ(Reported("model"), "");
  EXPECT_EQ(Reported("port"), "0");
  EXPECT_EQ(Reported("codec"), "0");

  // A shorter SET_AUDIO payload reads as a flag whose missing bytes are 0.
  const uint8_t three[3] = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(Send(HOSTCMD_SET_AUDIO, three, sizeof three).answer, 1);
  EXPECT_EQ(Reported("audio"), std::to_string(0x00FFFFFF));

  // A message too short to hold a command number is not answered; the next command still is.
  uint16_t stub = 1;
  ASSERT_TRUE(commands.Send(&stub, sizeof stub));
  EXPECT_EQ(Send(HOSTCMD_IS_CAM_ALIVE).answer, 1);
  EXPECT_EQ(Send(9999).answer, 0);
}

TEST_F(DevhostInProcess, DriverResultsTravelBackAndTheImageTableIsFilledOnlyOnSuccess) {
  StartWithDriver();
  Connect();
  _tagSharedHeader* h = HeaderOf(block);
  EXPECT_EQ(SendInt(HOSTCMD_QUERY_STREAM_MODE, 3).answer, 1);
  EXPECT_EQ(h->streamMode, 103);
  Control("mode_hr", E_NOTIMPL);
  CommandReply r = SendInt(HOSTCMD_QUERY_STREAM_MODE, 5);
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.hr, E_NOTIMPL);
  EXPECT_EQ(h->streamMode, 103);

  char path[300];
  std::memset(path, 'p', sizeof path);
  path[0] = '/';
  EXPECT_EQ(Send(HOSTCMD_LOAD_RTSP_CLIENT, path, sizeof path).answer, 1);
  EXPECT_EQ(Reported("rtsp").size(), 259u);  // cut inside its 260 bytes
  r = Send(HOSTCMD_LOAD_RTSP_CLIENT, "relative.so", 12);
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.hr, E_INVALIDARG);
  Control("rtsp_hr", E_ACCESSDENIED);
  r = Send(HOSTCMD_LOAD_RTSP_CLIENT, "/lib/rtsp.so", 13);
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.hr, E_ACCESSDENIED);

  EXPECT_EQ(SendInt(HOSTCMD_GET_VIDEO_PROC_RANGE, 2).answer, 1);
  EXPECT_EQ(h->procAmp[2].min, 2);
  EXPECT_EQ(h->procAmp[2].max, 102);
  EXPECT_EQ(h->procAmp[2].step, 1);
  EXPECT_EQ(h->procAmp[2].def, 52);
  ProcAmpEntry before[4];
  std::memcpy(before, h->procAmp, sizeof before);
  r = SendInt(HOSTCMD_GET_VIDEO_PROC_RANGE, 4);
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.hr, E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(before, h->procAmp, sizeof before), 0);
  EXPECT_EQ(SendInt(HOSTCMD_GET_VIDEO_PROC_AMP, -1).answer, 0);

  int32_t set[2] = {1, 70};
  EXPECT_EQ(Send(HOSTCMD_SET_VIDEO_PROC_AMP, set, sizeof set).answer, 1);
  EXPECT_EQ(SendInt(HOSTCMD_GET_VIDEO_PROC_AMP, 1).answer, 1);
  EXPECT_EQ(h->procAmp[1].current, 70);
  set[1] = 500;  // refused by the driver: its result comes back
  r = Send(HOSTCMD_SET_VIDEO_PROC_AMP, set, sizeof set);
  EXPECT_EQ(r.answer, 0);
  EXPECT_EQ(r.hr, E_INVALIDARG);

  EXPECT_EQ(Send(HOSTCMD_GET_AUDIO_PARAMS).answer, 1);
  EXPECT_EQ(h->audio.codec, CODEC_AUDIO_G711U);
  EXPECT_EQ(Send(HOSTCMD_SET_EXT_DATA_CALLBACK).answer, 1);
  EXPECT_EQ(Reported("ext"), "1");
}

TEST_F(DevhostInProcess, VideoParamsWithThreeMegabytesOfExtraDataGrowTheBlockFirst) {
  StartWithDriver();
  Connect();
  const int extra = 3 << 20;
  Control("extra", extra);
  ASSERT_EQ(Send(HOSTCMD_GET_VIDEO_PARAMS).answer, 1);
  ASSERT_EQ(Grows().size(), 1u);
  EXPECT_EQ(Grows()[0], extra + 1696);
  EXPECT_EQ(HeaderOf(block)->capacity, static_cast<uint32_t>(extra + 1696));
  const SharedVideoParams& v = HeaderOf(block)->video;
  EXPECT_EQ(v.codec, CODEC_H264);
  EXPECT_EQ(v.vih.bmiHeader.biWidth, 640);
  EXPECT_EQ(v.extraDataOffset, 1696u);
  EXPECT_EQ(v.extraDataLength, extra);
  uint32_t at772;
  std::memcpy(&at772, block.Data() + 772, 4);
  EXPECT_EQ(at772, static_cast<uint32_t>(extra));
  const uint8_t* p = block.Data() + kHeaderSize;
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[extra - 1], static_cast<uint8_t>((extra - 1) * 7 + 1));
  EXPECT_STREQ(HeaderOf(block)->connect.model, "M1");  // the header is kept

  Control("extra", kMaxPayloadSize + 1);  // past the cap: refused without a grow request
  EXPECT_EQ(Send(HOSTCMD_GET_VIDEO_PARAMS).answer, 0);
  EXPECT_EQ(Grows().size(), 1u);
}

TEST_F(DevhostInProcess, FramesFillTheSlotAndATwoMegabyteFrameGrowsTheBlock) {
  StartWithDriver();
  Connect();
  Control("size", 1000);
  ASSERT_EQ(Send(HOSTCMD_START_RECEIVE).answer, 1);
  _tagSharedFrameHeader f{};
  std::vector<uint8_t> data;
  ASSERT_TRUE(TakeFrame(&f, &data));
  EXPECT_EQ(f.busy, 1u);
  EXPECT_EQ(f.extended, 0u);
  EXPECT_EQ(f.stampLow, 0u);
  EXPECT_EQ(f.stampHigh, 0u);
  EXPECT_EQ(f.codec, CODEC_H264);
  EXPECT_EQ(f.length, 1000);
  EXPECT_EQ(f.width, 640);
  EXPECT_EQ(f.height, 480);
  EXPECT_EQ(f.frameRate, 30);
  EXPECT_TRUE(FramePatternIntact(data.data(), data.size()));

  // Through the extended callback: the time stamp's halves and the flag (the first frame after
  // the switch may still be a plain one).
  ASSERT_EQ(Send(HOSTCMD_SET_EXT_DATA_CALLBACK).answer, 1);
  do {
    ASSERT_TRUE(TakeFrame(&f, &data));
  } while (f.extended == 0);
  FrameStamp stamp;
  std::memcpy(&stamp, data.data(), sizeof stamp);
  uint64_t ts = FrameTimeStamp(stamp.sequence);
  EXPECT_EQ(f.stampLow, static_cast<uint32_t>(ts));
  EXPECT_EQ(f.stampHigh, static_cast<uint32_t>(ts >> 32));

  Control("size", 2 << 20);
  do {
    ASSERT_TRUE(TakeFrame(&f, &data));
  } while (f.length != (2 << 20));
  EXPECT_TRUE(FramePatternIntact(data.data(), data.size()));
  ASSERT_FALSE(Grows().empty());
  EXPECT_EQ(Grows().back(), (2 << 20) + 1696);
  EXPECT_EQ(HeaderOf(block)->capacity, static_cast<uint32_t>((2 << 20) + 1696));
  EXPECT_STREQ(HeaderOf(block)->connect.model, "M1");

  Control("status", 91);
  EXPECT_TRUE(WaitForStatus(91, 5000));
}

TEST_F(DevhostInProcess, AFrameThatCannotGetRoomIsDropped) {
  StartWithDriver(/*growAnswer=*/0);
  Connect();
  Control("size", 2 << 20);
  ASSERT_EQ(Send(HOSTCMD_START_RECEIVE).answer, 1);
  // The refused growth comes first (however long the driver takes to its first frame), and the
  // frame that needed it is not written.
  ASSERT_TRUE(WaitForGrow(20000));
  _tagSharedFrameHeader f{};
  EXPECT_FALSE(TakeFrame(&f, nullptr, 1000));
  // The driver's next frames keep trying: the slot may be Writing for a moment, never Full.
  EXPECT_NE(HeaderOf(block)->frame.busy, kSlotFull);
}

}  // namespace
