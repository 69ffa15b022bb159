// proxy_cam loaded by the stand-in host, running the frame test driver in real devhost processes.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "devhost/host_channel.h"
#include "proxy_fixture.h"

namespace {

using devhost::_tagSharedHeader;

TEST_F(ProxyCamTest, AnswersItsThreeInterfacesAndRefusesCallsBeforeConnect) {
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  ASSERT_NE(proxy, nullptr);
  auto* ext = As<IQVNetDevExtDataCallback>(proxy, IID_IQVNetDevExtDataCallback);
  auto* amp = As<IQVNetDevVideoProcAmp>(proxy, IID_IQVNetDevVideoProcAmp);
  ASSERT_NE(ext, nullptr);
  ASSERT_NE(amp, nullptr);
  for (const IID* iid : {&IID_IQVNetDevBrandInfo, &IID_IQVNetDevDriverInfo, &IID_IQVNetDevPTZCtrl, &IID_IDVRCreateIPCam}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(proxy->QueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(proxy->QueryInterface(IID_IQVNetDevSrcCtrl, nullptr), E_POINTER);
  void* out = nullptr;
  const IID unknown = platform::Guid("{12345678-1234-1234-1234-123456789ABC}");
  EXPECT_EQ(create2(unknown, &out, 1, driverPath.data()), E_NOINTERFACE);

  // No devhost yet: the calls fail without starting anything.
  EXPECT_EQ(ext->SetExtDataCallback(&host::CallbackRecorder::OnExtData), E_FAIL);
  LONG v = 0, a, b, c;
  EXPECT_EQ(amp->GetVideoProcAmp(0, &v), E_FAIL);
  EXPECT_EQ(amp->SetVideoProcAmp(0, 1), E_FAIL);
  EXPECT_EQ(amp->GetVideoProcRange(0, &a, &b, &c, nullptr), E_POINTER);
  EXPECT_EQ(amp->GetVideoProcAmp(4, &v), E_INVALIDARG);
  EXPECT_EQ(proxy->IsCamAlive(), 0);
  char relative[] = "rtsp_client.so", absolute[] = "/opt/host/rtsp_client.so";
  EXPECT_EQ(proxy->LoadRTSPClient(relative), E_INVALIDARG);
  EXPECT_EQ(proxy->LoadRTSPClient(absolute), S_OK);  // kept for Connect
  EXPECT_EQ(proxy->SetRTSPCommand(nullptr), E_NOTIMPL);
  EXPECT_EQ(proxy->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), E_FAIL);
  proxy->Disconnect();
  EXPECT_FALSE(HasChildren());
  ext->Release();
  amp->Release();
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, SmallAndTwoMegabyteFramesReachTheDataCallbackAndTheBlockGrows) {
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  ASSERT_NE(proxy, nullptr);
  host::CallbackRecorder recorder;
  recorder.KeepPayloads(true);
  Control("size", 1024);
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  ASSERT_TRUE(recorder.WaitForFrames(5, 10000));
  pid_t devhostPid = DevhostOf(recorder);
  EXPECT_NE(devhostPid, ::getpid());
  for (const auto& f : recorder.Frames()) {
    EXPECT_FALSE(f.extended);
    EXPECT_EQ(f.length, 1024);
    EXPECT_EQ(f.codec, CODEC_H264);
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(StampOf(f).magic, kFrameStampMagic);
  }
  // The block made by Connect: 1 MB, its capacity written at 656.
  auto block = ReadDevhostFd(devhostPid, devhost::kFdBlock);
  ASSERT_GE(block.size(), devhost::kHeaderSize);
  EXPECT_EQ(block.size(), devhost::kConnectBlockSize);

  Control("interval_ms", 100);
  Control("size", 2 << 20);
  ASSERT_TRUE(recorder.WaitFor(
      [&] {
        auto frames = recorder.Frames();
        return frames.size() > 2 && frames.back().length == (2 << 20) && frames[frames.size() - 2].length == (2 << 20);
      },
      10000));
  auto payloads = recorder.Payloads();
  ASSERT_GE(payloads.size(), 1u);
  EXPECT_EQ(payloads.back().size(), 2u << 20);
  EXPECT_TRUE(FramePatternIntact(payloads.back().data(), payloads.back().size()));
  block = ReadDevhostFd(devhostPid, devhost::kFdBlock);
  ASSERT_EQ(block.size(), (2u << 20) + devhost::kHeaderSize);
  const auto* header = reinterpret_cast<const _tagSharedHeader*>(block.data());
  EXPECT_EQ(header->capacity, (2u << 20) + devhost::kHeaderSize);
  EXPECT_STREQ(header->connect.model, "FC-1(main)");  // the header survived the growth
  EXPECT_EQ(DevhostOf(recorder), devhostPid);

  proxy->Disconnect();
  recorder.MarkStopped();
  EXPECT_TRUE(recorder.Misuse().empty());
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, ExtendedFramesCarryTheirTimeStamps) {
  IQVNetDevSrcCtrl* proxy = NewProxy(3);
  host::CallbackRecorder recorder;
  ASSERT_TRUE(ConnectAndStart(proxy, recorder, 1, /*extended=*/true));
  ASSERT_TRUE(recorder.WaitForFrames(5, 10000));
  ExpectExtendedWithStamps(recorder.Frames());
  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, ImageValuesRoundTripAndTheDriversRefusalComesBack) {
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  host::CallbackRecorder recorder;
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  auto* amp = As<IQVNetDevVideoProcAmp>(proxy, IID_IQVNetDevVideoProcAmp);
  LONG min = 0, max = 0, step = 0, def = 0, value = 0;
  ASSERT_EQ(amp->GetVideoProcRange(2, &min, &max, &step, &def), S_OK);
  EXPECT_EQ(min, 2);
  EXPECT_EQ(max, 102);
  EXPECT_EQ(step, 1);
  EXPECT_EQ(def, 52);
  ASSERT_EQ(amp->GetVideoProcAmp(2, &value), S_OK);
  EXPECT_EQ(value, 52);
  ASSERT_EQ(amp->SetVideoProcAmp(2, 77), S_OK);
  ASSERT_EQ(amp->GetVideoProcAmp(2, &value), S_OK);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(amp->SetVideoProcAmp(2, 500), E_INVALIDARG);  // the driver's own answer
  EXPECT_EQ(amp->SetVideoProcAmp(4, 1), E_PROP_ID_UNSUPPORTED);
  EXPECT_EQ(amp->GetVideoProcRange(4, &min, &max, &step, &def), E_INVALIDARG);
  ASSERT_EQ(amp->GetVideoProcAmp(2, &value), S_OK);
  EXPECT_EQ(value, 77);
  amp->Release();
  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, CredentialsAndTheLibraryPathTravelOnlyInCommands) {
  IQVNetDevSrcCtrl* proxy = NewProxy(7);
  char rtsp[] = "/opt/host/rtsp_client.so";
  ASSERT_EQ(proxy->LoadRTSPClient(rtsp), S_OK);
  proxy->SetAudio(1);
  host::CallbackRecorder recorder;
  ASSERT_TRUE(ConnectAndStart(proxy, recorder, 5));
  ASSERT_TRUE(recorder.WaitForFrames(1, 10000));
  pid_t pid = DevhostOf(recorder);
  EXPECT_EQ(Reported(pid, "user"), "admin");
  EXPECT_EQ(Reported(pid, "password"), "s3cret");
  EXPECT_EQ(Reported(pid, "rtsp"), "/opt/host/rtsp_client.so");
  EXPECT_EQ(Reported(pid, "audio"), "1");
  EXPECT_EQ(Reported(pid, "camera"), "5");
  EXPECT_EQ(Reported(pid, "model"), "FC-1(main)");

  std::string args = DevhostArgs(pid);
  std::string name = "KORVEL_PROCESS" + std::to_string(::getpid()) + "_CAMERA7";
  EXPECT_NE(args.find("WindowName=\"" + name + "\""), std::string::npos) << args;
  EXPECT_NE(args.find("PluginFile=\"" + driverPath + "\""), std::string::npos) << args;
  char link[256] = {};
  ASSERT_GT(::readlink(("/proc/" + std::to_string(pid) + "/fd/5").c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link).find("/memfd:" + name + "_MMF"), 0u) << link;

  auto block = ReadDevhostFd(pid, devhost::kFdBlock);
  ASSERT_GE(block.size(), devhost::kHeaderSize);
  const auto* h = reinterpret_cast<const _tagSharedHeader*>(block.data());
  EXPECT_STREQ(h->connect.address, "127.0.0.1");
  EXPECT_STREQ(h->connect.model, "FC-1(main)");
  EXPECT_STREQ(h->connect.user, "");
  EXPECT_STREQ(h->connect.password, "");
  EXPECT_STREQ(h->rtspClientPath, "");
  EXPECT_EQ(h->audioFlag, 1);
  std::string all(block.begin(), block.end());
  EXPECT_EQ(all.find("s3cret"), std::string::npos);
  EXPECT_EQ(all.find("rtsp_client"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(pid) + "/fd/5").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  char model[300] = {};
  proxy->GetModelName(model);
  EXPECT_STREQ(model, "FC-1(main)");
  int mode = 0;
  EXPECT_EQ(proxy->QueryStreamMode(2, &mode), S_OK);
  EXPECT_EQ(mode, 102);
  Control("mode_hr", E_NOTIMPL);
  Control("rtsp_hr", E_ACCESSDENIED);
  mode = -1;
  EXPECT_EQ(proxy->QueryStreamMode(3, &mode), E_NOTIMPL);  // not S_OK: the driver failed
  EXPECT_EQ(mode, -1);
  EXPECT_EQ(proxy->LoadRTSPClient(rtsp), E_ACCESSDENIED);
  EXPECT_EQ(proxy->IsCamAlive(), 1);

  Control("extra", 32);
  _tagVideoParams* v = proxy->GetVideoParams();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->codec, CODEC_H264);
  EXPECT_EQ(v->vih.bmiHeader.biWidth, 640);
  ASSERT_EQ(v->nExtraDataLen, 32);
  ASSERT_NE(v->pExtraData, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(v->pExtraData[i], static_cast<uint8_t>(i * 7 + 1));
  _tagAudioParams* audio = proxy->GetAudioParams();
  EXPECT_EQ(audio->codec, CODEC_AUDIO_G711U);

  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

// Two host threads ask for the video record while the driver's decoder configuration changes its
// size: every copy either thread takes is the driver's picture format with a configuration whose
// bytes are whole (the proxy rewrote the record from zero and freed the bytes it had named).
TEST_F(ProxyCamTest, TwoHostThreadsReadTheVideoRecordWhileItsConfigurationChanges) {
  IQVNetDevSrcCtrl* proxy = NewProxy(8);
  ASSERT_NE(proxy, nullptr);
  host::CallbackRecorder recorder;
  Control("extra", 32);
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  ASSERT_TRUE(recorder.WaitForFrames(1, 10000));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, reads{0};
  auto reader = [&] {
    while (!stop) {
      const _tagVideoParams v = CopyVideoParams(*proxy->GetVideoParams());
      ++reads;
      if (v.codec != CODEC_H264 || v.vih.bmiHeader.biWidth != 640 || v.nExtraDataLen <= 0 || !v.pExtraData) {
        ++wrong;
        continue;
      }
      // Read for a while, as a host handing the configuration to its decoder would.
      for (int pass = 0; pass < 20; ++pass)
        for (int i = 0; i < v.nExtraDataLen; ++i)
          if (v.pExtraData[i] != static_cast<uint8_t>(i * 7 + 1)) {
            ++wrong;
            pass = 20;
            break;
          }
    }
  };
  std::thread first(reader), second(reader);
  // A configuration larger each round: the proxy's copy of it cannot stay where it was.
  for (int round = 1; round <= 60; ++round) {
    Control("extra", round * 1024);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_GT(reads.load(), 40);
  EXPECT_EQ(wrong.load(), 0);
  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, FailuresOfTheDriverAndItsStatusCodesReachTheHost) {
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  host::CallbackRecorder recorder;
  char address[] = "127.0.0.1", user[] = "u", password[] = "p", model[] = "m";
  Control("connect_hr", E_ACCESSDENIED);
  EXPECT_EQ(proxy->Connect(recorder.Context(), address, 1, 80, user, password, 0, CODEC_H264, model), E_ACCESSDENIED);
  Control("connect_hr", 0);
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));  // a second Connect replaces the first devhost
  Control("status", 91);
  EXPECT_TRUE(recorder.WaitForStatus(91, 10000));
  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);

  // A library that does not exist: devhost comes up without a driver, and Connect fails.
  proxy = NewProxy(2, folder.Path() + "missing.so");
  EXPECT_EQ(proxy->Connect(recorder.Context(), address, 1, 80, user, password, 0, CODEC_H264, model), E_FAIL);
  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, TwoProxyObjectsRunTwoDevhosts) {
  IQVNetDevSrcCtrl* one = NewProxy(1);
  IQVNetDevSrcCtrl* two = NewProxy(2);
  host::CallbackRecorder first, second;
  ASSERT_TRUE(ConnectAndStart(one, first, 1));
  ASSERT_TRUE(ConnectAndStart(two, second, 2));
  ASSERT_TRUE(first.WaitForFrames(3, 10000));
  ASSERT_TRUE(second.WaitForFrames(3, 10000));
  pid_t a = DevhostOf(first), b = DevhostOf(second);
  EXPECT_NE(a, b);
  for (const auto& f : first.Frames()) EXPECT_EQ(StampOf(f).cameraId, 1);
  for (const auto& f : second.Frames()) EXPECT_EQ(StampOf(f).cameraId, 2);
  one->Disconnect();
  EXPECT_EQ(::kill(a, 0), -1);
  size_t before = second.FrameCount();
  EXPECT_TRUE(second.WaitForFrames(before + 3, 10000));  // the other pair goes on
  two->Disconnect();
  EXPECT_EQ(one->Release(), 0u);
  EXPECT_EQ(two->Release(), 0u);
}

// devhost runs one command at a time, so while it is inside the driver's Connect (the camera does
// not answer) it cannot take a quit: the Disconnect that cuts that Connect ends the devhost at
// once instead of granting it the exit grace it can never use.
TEST_F(ProxyCamTest, DisconnectDuringAConnectEndsTheDevhostWithoutTheExitGrace) {
  Control("connect_wait_ms", 120000);
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  host::CallbackRecorder recorder;
  std::atomic<HRESULT> connect{S_OK};
  std::atomic<bool> returned{false};
  std::thread connecting([&] {
    char address[] = "127.0.0.1", user[] = "u", password[] = "p", model[] = "m";
    connect = proxy->Connect(recorder.Context(), address, 1, 80, user, password, 0, CODEC_H264, model);
    returned = true;
  });
  // The driver reports from inside its Connect, into a file named after its devhost.
  auto insideConnect = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("control.ini.", 0) == 0 && Reported(std::stoi(name.substr(12)), "connecting") == "1") return true;
    }
    return false;
  };
  bool inside = false;
  for (int i = 0; i < 3000 && !inside && !returned; ++i) {
    inside = insideConnect();
    if (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto start = std::chrono::steady_clock::now();
  proxy->Disconnect();
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  connecting.join();
  ASSERT_TRUE(inside) << "the driver's Connect never began";
  std::printf("[ measured ] proxy_cam: Disconnect during the driver's Connect took %lld ms\n", ms);
  EXPECT_NE(connect.load(), S_OK);
  // Loose: what the Disconnect waits for besides the devhost's end is the reader and two threads.
  EXPECT_LT(ms, static_cast<long long>(devhost::kHostExitGraceMs));
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(proxy->Release(), 0u);
}

// A Disconnect that comes while the Connect is still starting devhost (before there is a channel
// to shut) cuts it too: the start gives up, or the channel is shut as it comes up, and the
// Connect fails at once instead of running the driver's Connect against a camera that does not
// answer. Early moments, from the Connect's first steps to devhost's start.
TEST_F(ProxyCamTest, DisconnectWhileDevhostStartsCutsTheConnect) {
  Control("connect_wait_ms", 120000);
  for (int delayMs : {1, 3, 6, 12, 25, 50}) {
    SCOPED_TRACE(delayMs);
    IQVNetDevSrcCtrl* proxy = NewProxy(1);
    host::CallbackRecorder recorder;
    std::atomic<HRESULT> connect{S_OK};
    std::atomic<bool> calling{false};
    std::thread connecting([&] {
      char address[] = "127.0.0.1", user[] = "u", password[] = "p", model[] = "m";
      calling = true;
      connect = proxy->Connect(recorder.Context(), address, 1, 80, user, password, 0, CODEC_H264, model);
    });
    // After the Connect has begun: a Disconnect before it is followed by a Connect that goes on.
    while (!calling) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const auto start = std::chrono::steady_clock::now();
    proxy->Disconnect();
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    connecting.join();
    std::printf("[ measured ] proxy_cam: Disconnect %d ms into the Connect took %lld ms\n", delayMs, ms);
    EXPECT_NE(connect.load(), S_OK);
    EXPECT_LT(ms, static_cast<long long>(devhost::kHostExitGraceMs));
    EXPECT_FALSE(HasChildren());
    EXPECT_EQ(proxy->Release(), 0u);
  }
}

TEST_F(ProxyCamTest, DisconnectLeavesNoChildProcessAndNoDescriptor) {
  int before = OpenDescriptorCount();
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  int created = OpenDescriptorCount();
  host::CallbackRecorder recorder;
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  ASSERT_TRUE(recorder.WaitForFrames(3, 10000));
  pid_t pid = DevhostOf(recorder);
  EXPECT_GT(OpenDescriptorCount(), created);
  proxy->Disconnect();
  recorder.MarkStopped();
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(OpenDescriptorCount(), created - 2);  // only the block and the spare are gone; the object lives
  EXPECT_EQ(proxy->Release(), 0u);
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_TRUE(recorder.Misuse().empty());
}

TEST_F(ProxyCamTest, ACrashedDevhostLeavesAPrivateReportAndIsReplaced) {
  IQVNetDevSrcCtrl* proxy = NewProxy(1);
  host::CallbackRecorder recorder;
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  ASSERT_TRUE(recorder.WaitForFrames(1, 10000));
  pid_t first = DevhostOf(recorder);
  Control("crash", 1);
  ASSERT_TRUE(recorder.WaitForStatus(NETDEV_STATUS_NO_DATA, 10000));
  Control("crash", 0);
  std::string report = folder.Path() + "devhost.crash";
  struct stat st {};
  ASSERT_EQ(::stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(report);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "devhost: fatal signal 11");
  EXPECT_TRUE(WaitForFrameFrom(recorder, first, 15000));
  proxy->Disconnect();
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, TheNextFrameWaitsInTheSpareSlotWhileTheHostHoldsOneAndNoneIsTornOrReordered) {
  IQVNetDevSrcCtrl* proxy = NewProxy(4);
  ASSERT_NE(proxy, nullptr);
  host::CallbackRecorder recorder;
  // Frames back to back, and extra data as large as a frame: a host asking for the video record
  // inside its callback makes devhost write it into the block's payload area.
  Control("interval_ms", 0);
  Control("size", 300 << 10);
  Control("extra", 300 << 10);
  std::mutex lock;
  std::vector<uint32_t> sequences;
  int torn = 0, slow = 0;
  recorder.SetFrameObserver([&](const host::FrameRecord& f, const char* data) {
    bool hold;
    {
      std::lock_guard<std::mutex> g(lock);
      hold = slow < 8;
      if (hold) ++slow;
    }
    if (hold) {
      // The writer fills the other slot meanwhile; the frame under the host must not change.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      _tagVideoParams* v = proxy->GetVideoParams();
      EXPECT_EQ(v->nExtraDataLen, 300 << 10);
    }
    const bool intact = FramePatternIntact(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(f.length));
    FrameStamp stamp{};
    std::memcpy(&stamp, data, sizeof stamp);
    std::lock_guard<std::mutex> g(lock);
    if (!intact) ++torn;
    sequences.push_back(stamp.sequence);
  });
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  ASSERT_TRUE(recorder.WaitForFrames(40, 20000));
  pid_t devhostPid = DevhostOf(recorder);
  // The spare block grew to hold a frame: it carried some while the host held the other slot's.
  auto spare = ReadDevhostFd(devhostPid, devhost::kFdSpare);
  EXPECT_GE(spare.size(), (300u << 10) + devhost::kSpareHeaderSize);
  proxy->Disconnect();
  recorder.MarkStopped();
  EXPECT_TRUE(recorder.Misuse().empty());
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(torn, 0);
  for (size_t i = 1; i < sequences.size(); ++i) EXPECT_LT(sequences[i - 1], sequences[i]) << "frame " << i;
  EXPECT_EQ(proxy->Release(), 0u);
}

TEST_F(ProxyCamTest, ADevhostKilledMidCopyLeavesBothSlotsToTheNextOne) {
  IQVNetDevSrcCtrl* proxy = NewProxy(5);
  ASSERT_NE(proxy, nullptr);
  host::CallbackRecorder recorder;
  Control("interval_ms", 0);
  Control("size", 100 << 10);
  // Each frame is held a moment, so the writer fills the other slot meanwhile: a devhost that
  // has both slots hands frames over at both places (the block's payload area and the spare's).
  std::mutex lock;
  std::map<uint32_t, std::set<const char*>> places;  // by devhost
  recorder.SetFrameObserver([&](const host::FrameRecord&, const char* data) {
    FrameStamp stamp{};
    std::memcpy(&stamp, data, sizeof stamp);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::lock_guard<std::mutex> g(lock);
    places[stamp.pid].insert(data);
  });
  ASSERT_TRUE(ConnectAndStart(proxy, recorder));
  ASSERT_TRUE(recorder.WaitForFrames(1, 10000));
  const pid_t first = DevhostOf(recorder);
  // The next frame faults devhost halfway through its copy into a slot, which it leaves Writing.
  Control("crash_in_copy", 1);
  ASSERT_TRUE(recorder.WaitForStatus(NETDEV_STATUS_NO_DATA, 10000));
  Control("crash_in_copy", 0);
  ASSERT_TRUE(WaitForFrameFrom(recorder, first, 15000));
  auto bothSlots = [&] {
    std::lock_guard<std::mutex> g(lock);
    for (const auto& [pid, at] : places)
      if (pid != static_cast<uint32_t>(first) && at.size() == 2) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!bothSlots() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(bothSlots());
  proxy->Disconnect();
  recorder.MarkStopped();
  EXPECT_TRUE(recorder.Misuse().empty());
  EXPECT_EQ(proxy->Release(), 0u);
}

}  // namespace
