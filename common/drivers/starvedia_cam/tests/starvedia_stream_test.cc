// starvedia_cam.so as a host loads it, with the stand-in helper program that the driver starts
// from the path in its INI file: the transport stream of ffmpeg's test picture becomes MPEG-4
// frames with the decoder's picture size and MP2 audio frames; the stop request is exact; the
// helper ends with the last device object. In a network namespace of its own (port 6037).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/stand_in_host.h"
#include "platform/fd.h"

namespace {

class StarVediaStream : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log = m_folder.Path() + "helper.log";
    ::setenv("STARVEDIA_HELPER_TS",
             (std::string(NETDEV_SOURCE_DIR) + "/common/drivers/starvedia_cam/tests/testdata/testsrc_352x288_mpeg4_mp2.ts").c_str(), 1);
    ::setenv("STARVEDIA_HELPER_LOG", m_log.c_str(), 1);
    ASSERT_TRUE(m_lib.Load(host::BinFolder() + "starvedia_cam.so")) << m_lib.Error();
  }

  IQVNetDevSrcCtrl* NewDevice() { return m_lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl); }

  std::vector<std::string> LogLines() {
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool Logged(const std::string& line) {
    for (const auto& l : LogLines())
      if (l == line) return true;
    return false;
  }
  pid_t HelperPid() {
    for (const auto& l : LogLines())
      if (l.rfind("pid ", 0) == 0) return static_cast<pid_t>(std::atoi(l.c_str() + 4));
    return -1;
  }
  static bool Alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

  host::HostFolder m_folder;
  host::DriverLibrary m_lib;
  std::string m_log;
};

TEST_F(StarVediaStream, FramesFromTheHelperProgramAndTheExactStopRequest) {
  host::CallbackRecorder recorder;
  recorder.KeepPayloads(true);
  IQVNetDevSrcCtrl* cam = NewDevice();
  ASSERT_NE(cam, nullptr);
  ASSERT_EQ(cam->Connect(recorder.Context(), const_cast<char*>("127.0.0.1"), 1, 80, nullptr, nullptr, 1,
                         CODEC_MPEG4, nullptr),
            S_OK);
  // The helper was started from the configured path and serves its port.
  const pid_t helper = HelperPid();
  EXPECT_TRUE(Alive(helper));
  // The audio record names MPEG-1 Layer II.
  const _tagAudioParams audio = CopyAudioParams(*cam->GetAudioParams());
  EXPECT_EQ(audio.codec, CODEC_AUDIO_MP2);
  EXPECT_EQ(audio.wfx.wFormatTag, 80);
  EXPECT_EQ(audio.wfx.nSamplesPerSec, 32000u);
  EXPECT_EQ(audio.wfx.nBlockAlign, 288);
  EXPECT_EQ(audio.wfx.cbSize, 22);

  cam->SetAudio(1);
  ASSERT_EQ(cam->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  auto enough = [&] {
    int keys = 0, predicted = 0, sound = 0;
    for (const auto& f : recorder.Frames()) {
      if (f.codec == CODEC_MPEG4 && f.kind == FRAME_I) ++keys;
      if (f.codec == CODEC_MPEG4 && f.kind == FRAME_P) ++predicted;
      if (f.codec == CODEC_AUDIO_MP2 && f.kind == FRAME_AUDIO) ++sound;
    }
    return keys >= 3 && predicted >= 20 && sound >= 3;
  };
  ASSERT_TRUE(recorder.WaitFor(enough, 10000));
  cam->Disconnect();
  recorder.MarkStopped();

  const auto frames = recorder.Frames();
  const auto payloads = recorder.Payloads();
  bool sawKey = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(f.rate, 30);
    EXPECT_NE(f.length, 6);
    if (f.codec == CODEC_AUDIO_MP2) {
      // An MPEG-1 Layer II frame header: sync, layer II.
      ASSERT_GE(payloads[i].size(), 2u);
      EXPECT_EQ(payloads[i][0], 0xFF);
      EXPECT_EQ(payloads[i][1] & 0xFE, 0xFC);
      continue;
    }
    ASSERT_EQ(f.codec, CODEC_MPEG4);
    ASSERT_TRUE(f.kind == FRAME_I || f.kind == FRAME_P);
    if (f.kind == FRAME_I) {
      // The decoder's size, not the nominal 320 x 240 the helper announced.
      EXPECT_EQ(f.width, 352);
      EXPECT_EQ(f.height, 288);
      sawKey = true;
    } else if (sawKey) {
      EXPECT_EQ(f.width, 352);  // after a key frame the record holds its size
    }
  }
  for (int code : {82, 85, -1})
    for (const auto& s : recorder.Statuses()) EXPECT_NE(s.code, code);

  // Channel 1 stops with exactly AB CD 00 08 01 09 01 01 01 FE 01 00.
  EXPECT_TRUE(Logged("9 ABCD00080109010101FE0100"));
  // The play request carries no camera address for 127.0.0.1, and the factory login of the INI.
  EXPECT_TRUE(Logged("3 ABCD00170103010101020A61646D696E0000000000030100FE0100"));

  cam->Release();
  // The last device object asked the helper to close and ended it through its pid.
  EXPECT_TRUE(Logged("240 ABCD000801F0010101FE0100"));
  EXPECT_FALSE(Alive(helper));
  EXPECT_TRUE(recorder.Misuse().empty());
}

TEST_F(StarVediaStream, OneHelperServesEveryDeviceUntilTheLastGoes) {
  host::CallbackRecorder first, second;
  IQVNetDevSrcCtrl* a = NewDevice();
  IQVNetDevSrcCtrl* b = NewDevice();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->Connect(first.Context(), const_cast<char*>("127.0.0.1"), 1, 80, nullptr, nullptr, 1, CODEC_MPEG4, nullptr), S_OK);
  ASSERT_EQ(b->Connect(second.Context(), const_cast<char*>("127.0.0.1"), 2, 80, nullptr, nullptr, 1, CODEC_MPEG4, nullptr), S_OK);
  ASSERT_EQ(a->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_EQ(b->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  ASSERT_TRUE(first.WaitForFrames(10, 10000));
  ASSERT_TRUE(second.WaitForFrames(10, 10000));
  const pid_t helper = HelperPid();
  size_t pids = 0;
  for (const auto& l : LogLines()) pids += l.rfind("pid ", 0) == 0;
  EXPECT_EQ(pids, 1u);  // started once

  a->Disconnect();
  first.MarkStopped();
  a->Release();
  EXPECT_TRUE(Alive(helper));
  const size_t before = second.FrameCount();
  EXPECT_TRUE(second.WaitForFrames(before + 10, 10000));  // the other channel still streams
  b->Disconnect();
  second.MarkStopped();
  b->Release();
  EXPECT_FALSE(Alive(helper));
  EXPECT_TRUE(first.Misuse().empty());
  EXPECT_TRUE(second.Misuse().empty());
}

// A host that is killed takes the helper with it: the helper gets a parent-death signal.
TEST_F(StarVediaStream, TheHelperDiesWithAKilledHost) {
  // A helper that does not watch its host: only the parent-death signal can end it.
  ::setenv("STARVEDIA_HELPER_IGNORE_PARENT", "1", 1);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t hostPid = ::fork();
  if (hostPid == 0) {
    host::CallbackRecorder recorder;
    IQVNetDevSrcCtrl* cam = NewDevice();
    const bool connected = cam && cam->Connect(recorder.Context(), const_cast<char*>("127.0.0.1"), 1, 80, nullptr,
                                               nullptr, 1, CODEC_MPEG4, nullptr) == S_OK;
    const char byte = connected ? 1 : 0;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char connected = 0;
  ASSERT_EQ(::read(ready[0], &connected, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(connected, 1);
  const pid_t helper = HelperPid();
  ASSERT_TRUE(Alive(helper));
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, helper, 0));
  ASSERT_GE(pidfd, 0);
  ::kill(hostPid, SIGKILL);
  ::waitpid(hostPid, nullptr, 0);
  EXPECT_EQ(platform::WaitReadable(pidfd, 10000), platform::WaitResult::Ready) << "the helper outlived its host";
  ::close(pidfd);
  ::unsetenv("STARVEDIA_HELPER_IGNORE_PARENT");
}

}  // namespace
