// file_cam as the host loads it, from a library folder of the test's own (its settings file and
// default recording sit beside the library), playing recordings made with ffmpeg at test time.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "file_cam_test_util.h"
#include "host/stand_in_host.h"
#include "netdev_test/thread_count.h"

namespace {

using namespace file_cam_test;

// The library copied into a folder of its own, with devbase beside it (the same file, so the
// process holds one devbase), its settings naming the recordings folder, and its default recording
// unless told otherwise.
class LibraryFolder {
 public:
  explicit LibraryFolder(const std::string& recordingsPath, bool withDefault = true) {
    const std::string bin = host::BinFolder();
    std::error_code ec;
    fs::copy_file(bin + "file_cam.so", m_folder.Path() + "file_cam.so", ec);
    fs::create_symlink(bin + "devbase.so", m_folder.Path() + "devbase.so", ec);
    WriteText(m_folder.Path() + "file_cam.ini", "[Setting]\nPath=" + recordingsPath + "\n");
    m_ok = (!withDefault || MakeRecording(Recording::kShortH264, m_folder.Path() + "file_cam.qve")) &&
           m_lib.Load(m_folder.Path() + "file_cam.so");
    if (!m_ok) ADD_FAILURE() << m_lib.Error();
  }
  bool Ok() const { return m_ok; }
  const host::DriverLibrary& Lib() const { return m_lib; }

 private:
  TempFolder m_folder;
  host::DriverLibrary m_lib;
  bool m_ok = false;
};

// An object of lib playing source with audio through the extended data callback (the stream
// times) into rec; *connect is Connect's answer. It receives only once connected, unless anyway (a
// host that starts receiving whatever Connect said).
IQVNetDevSrcCtrl* PlayFrom(const host::DriverLibrary& lib, const std::string& source,
                           host::CallbackRecorder& rec, HRESULT* connect, bool anyway = false) {
  auto* device = lib.CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
  if (!device) return nullptr;
  std::string text = source;
  device->SetRTSPCommand(text.data());
  device->SetAudio(1);
  IQVNetDevExtDataCallback* e = nullptr;
  if (device->QueryInterface(IID_IQVNetDevExtDataCallback, reinterpret_cast<void**>(&e)) == S_OK) {
    e->SetExtDataCallback(&host::CallbackRecorder::OnExtData);
    e->Release();
  }
  std::string address = "127.0.0.1", user, password;
  *connect = device->Connect(rec.Context(), address.data(), 1, 80, user.data(), password.data(), 1,
                             CODEC_H264, nullptr);
  if (*connect == S_OK || anyway)
    device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus);
  return device;
}

// The default recording is 176 x 144 at 10 frames a second; the recordings of the folder are not.
constexpr LONG kDefaultWidth = 176, kDefaultHeight = 144;
constexpr int kDefaultRate = 10;

class FileCam : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_recordings = new TempFolder();
    const std::string& r = s_recordings->Path();
    fs::create_directory(r + "rec");
    ASSERT_TRUE(MakeRecording(Recording::kH264WithAac, r + "rec/h264_aac.qve"));
    ASSERT_TRUE(MakeRecording(Recording::kH264Only, r + "rec/h264.qve"));
    fs::copy_file(r + "rec/h264.qve", r + "rec/" + LongName());
    ASSERT_TRUE(MakeRecording(Recording::kHevc, r + "rec/hevc.QVE"));
    WriteText(r + "rec/broken.qve", std::string(4096, 'x'));
    WriteText(r + "rec/notes.txt", "not a recording");
    fs::create_directory(r + "rec/folder.qve");
    // A link named as a recording, to a recording outside the folder.
    fs::create_symlink("../x.qve", r + "rec/linked.qve");
    // Beside the folder: what a name with ".." would reach, and what a folder without its "/"
    // lists.
    ASSERT_TRUE(MakeRecording(Recording::kH264Only, r + "x.qve"));
    ASSERT_TRUE(MakeRecording(Recording::kH264Only, r + "rec_glued.qve"));
  }
  static void TearDownTestSuite() {
    delete s_recordings;
    s_recordings = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(lib.Ok()); }
  void TearDown() override {
    if (device) {
      device->Disconnect();
      EXPECT_EQ(device->Release(), 0u);
    }
  }
  static std::string RecordingsFolder() { return s_recordings->Path() + "rec/"; }
  // A recording name of 127 characters, as long as a source name is kept.
  static std::string LongName() { return std::string(123, 'l') + ".qve"; }

  // A new object playing `source` (SetRTSPCommand) into the recorder; with ext, through the
  // extended data callback.
  void Play(const char* source, bool audio = true, bool ext = false) {
    device = lib.Lib().CreateAs<IQVNetDevSrcCtrl>(IID_IQVNetDevSrcCtrl);
    ASSERT_NE(device, nullptr);
    std::string text = source;
    ASSERT_EQ(device->SetRTSPCommand(text.data()), S_OK);
    device->SetAudio(audio ? 1 : 0);
    if (ext) {
      IQVNetDevExtDataCallback* e = nullptr;
      ASSERT_EQ(device->QueryInterface(IID_IQVNetDevExtDataCallback, reinterpret_cast<void**>(&e)), S_OK);
      EXPECT_EQ(e->SetExtDataCallback(&host::CallbackRecorder::OnExtData), S_OK);
      e->Release();
    }
    std::string address = "127.0.0.1", user, password;
    ASSERT_EQ(device->Connect(recorder.Context(), address.data(), 1, 80, user.data(), password.data(), 1, CODEC_H264,
                              nullptr),
              S_OK);
    ASSERT_EQ(device->StartRecieve(&host::CallbackRecorder::OnData, &host::CallbackRecorder::OnStatus), S_OK);
  }
  std::vector<host::FrameRecord> Frames(bool video) {
    std::vector<host::FrameRecord> out;
    for (const auto& f : recorder.Frames())
      if ((f.kind == FRAME_AUDIO) != video) out.push_back(f);
    return out;
  }
  bool WaitForVideo(size_t n) {
    return recorder.WaitFor([&] { return Frames(true).size() >= n; }, 30000);
  }

  static TempFolder* s_recordings;
  host::HostFolder hostFolder;
  LibraryFolder lib{RecordingsFolder()};
  host::CallbackRecorder recorder;
  IQVNetDevSrcCtrl* device = nullptr;
};
TempFolder* FileCam::s_recordings = nullptr;

bool StartsWithStartCode(const std::vector<uint8_t>& b) {
  return b.size() > 4 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || (b[2] == 0 && b[3] == 1));
}

TEST_F(FileCam, ProfilesListTheRecordingsThenTheScreens) {
  auto* p = lib.Lib().CreateAs<IQVNetDevStreamProfile>(IID_IQVNetDevStreamProfile);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->LoadProfiles(), S_OK);
  int count = 0;
  ASSERT_EQ(p->GetCountOfProfiles(&count), S_OK);
  ASSERT_EQ(count, 10);
  auto name = [&](int i) {
    int size = 0;
    EXPECT_EQ(p->GetProfileNameSize(i, &size), S_OK);
    std::vector<char> text(static_cast<size_t>(size), 'x');
    EXPECT_EQ(p->GetProfileName(i, text.data(), size), S_OK);
    EXPECT_EQ(std::strlen(text.data()) + 1, static_cast<size_t>(size));
    return std::string(text.data());
  };
  std::set<std::string> files;
  for (int i = 0; i < 5; ++i) files.insert(name(i));
  // In the platform's order; directories, links and other names left out.
  EXPECT_EQ(files, (std::set<std::string>{"broken.qve", "h264.qve", "h264_aac.qve", "hevc.QVE", LongName()}));
  const char* screens[] = {"Screen_FPS_1", "Screen_FPS_2", "Screen_FPS_3", "Screen_FPS_5", "Screen_FPS_10"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(name(5 + i), screens[i]);

  char cut[8] = "zzzzzzz";
  EXPECT_EQ(p->GetProfileName(5, cut, 4), S_OK);
  EXPECT_STREQ(cut, "Scr");
  EXPECT_EQ(p->GetProfileName(5, nullptr, 4), S_OK);
  int size = -1;
  EXPECT_EQ(p->GetProfileNameSize(10, &size), 1);
  EXPECT_EQ(p->GetProfileName(10, cut, 8), 1);
  EXPECT_EQ(p->GetProfileName(-1, cut, 8), 1);
  EXPECT_EQ(p->GetProfileSettingsSize(0, &size), S_OK);
  EXPECT_EQ(size, 0);
  char text[8] = "zz";
  EXPECT_EQ(p->GetProfileCap(0, "H264", text, sizeof text), S_OK);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(p->SetProfileSettings(0, text), 1);

  // The list is not emptied by a second load; InitProfileCtrl empties it.
  ASSERT_EQ(p->LoadProfiles(), S_OK);
  p->GetCountOfProfiles(&count);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(name(15), "Screen_FPS_1");
  EXPECT_EQ(p->InitProfileCtrl(1, nullptr, 80, nullptr, nullptr, nullptr), S_OK);
  p->GetCountOfProfiles(&count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(p->Release(), 0u);
}

TEST(FileCamFolder, APathWithoutItsSlashIsGluedToTheNames) {
  TempFolder recordings;
  const std::string r = recordings.Path();
  fs::create_directory(r + "rec");
  ASSERT_TRUE(MakeRecording(Recording::kH264Only, r + "rec_glued.qve"));
  ASSERT_TRUE(MakeRecording(Recording::kH264Only, r + "rec/inside.qve"));
  host::HostFolder hostFolder;
  LibraryFolder lib(r + "rec");  // no trailing "/"
  ASSERT_TRUE(lib.Ok());
  auto* p = lib.Lib().CreateAs<IQVNetDevStreamProfile>(IID_IQVNetDevStreamProfile);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->LoadProfiles(), S_OK);
  int count = 0;
  p->GetCountOfProfiles(&count);
  ASSERT_EQ(count, 6);
  char text[64];
  ASSERT_EQ(p->GetProfileName(0, text, sizeof text), S_OK);
  EXPECT_STREQ(text, "rec_glued.qve");  // "<folder>rec*.qve": the names in its parent
  EXPECT_EQ(p->Release(), 0u);
}

TEST_F(FileCam, InterfacesAnswerAsAVirtualCamera) {
  auto* create = lib.Lib().CreateAs<IDVRCreateIPCam>(IID_IDVRCreateIPCam);
  ASSERT_NE(create, nullptr);
  int count = -1;
  EXPECT_EQ(create->SearchIPCam(0, &count), E_NOTIMPL);
  char model[64] = "x";
  EXPECT_EQ(create->CheckIPCamModel(nullptr, 80, nullptr, nullptr, model), 1);
  EXPECT_EQ(create->GetIPCamModel(nullptr, 80, nullptr, nullptr, model, nullptr), 1);
  EXPECT_STREQ(model, "");
  _tagIPCAM_SUPPORTED_CAPS caps{};
  EXPECT_EQ(create->GetIPCamCaps(0, &caps), S_OK);
  EXPECT_EQ(caps.bAudio, 1);
  EXPECT_EQ(caps.bPTZ + caps.bDio, 0);
  IQVNetDevSrcCtrl* src = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IQVNetDevSrcCtrl, reinterpret_cast<void**>(&src)), S_OK);
  int mode = 0;
  EXPECT_EQ(src->QueryStreamMode(0, &mode), S_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(src->LoadRTSPClient(nullptr), S_OK);
  EXPECT_EQ(src->SetRTSPTransport(1), S_OK);
  EXPECT_EQ(src->SetRTSPCommand(nullptr), S_OK);
  src->Release();
  IQVNetDevDriverInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IQVNetDevDriverInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_EQ(info->GetDriverName(model), 11);
  EXPECT_STREQ(model, "VirtualCam");
  EXPECT_EQ(info->GetDriverID(), platform::Guid("{3881955D-533B-49F0-B86F-83EB4945C0FC}"));
  EXPECT_EQ(info->GetDriverVersion(), 2012110100);
  info->Release();
  IQVNetDevBrandInfo* brand = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IQVNetDevBrandInfo, reinterpret_cast<void**>(&brand)), S_OK);
  char* names = model;
  EXPECT_EQ(brand->GetBrandNames(&names), S_OK);
  EXPECT_STREQ(model, "VirtualCam");
  brand->Release();
  EXPECT_EQ(create->Release(), 0u);
}

TEST_F(FileCam, EachSourcePlaysWithItsFormat) {
  const std::string longText = LongName() + std::string(73, 'x');  // 200 characters, cut to the name
  struct Case {
    const char* source;
    CODEC_TYPE codec;
    LONG width, height;
    int rate;   // the file's own
    bool tone;  // mu-law of the file's audio; silence otherwise
  } cases[] = {
      {"h264_aac.qve", CODEC_H264, 320, 240, 25, true},
      {"h264.qve", CODEC_H264, 352, 288, 25, false},
      {"hevc.QVE", CODEC_H265, 320, 240, 25, false},
      {longText.c_str(), CODEC_H264, 352, 288, 25, false},
      // Names outside the list play the default recording, as a missing file does.
      {"../x.qve", CODEC_H264, kDefaultWidth, kDefaultHeight, kDefaultRate, false},
      {"unknown.qve", CODEC_H264, kDefaultWidth, kDefaultHeight, kDefaultRate, false},
      {"rec/../h264.qve", CODEC_H264, kDefaultWidth, kDefaultHeight, kDefaultRate, false},
      {"linked.qve", CODEC_H264, kDefaultWidth, kDefaultHeight, kDefaultRate, false},
      {"", CODEC_H264, kDefaultWidth, kDefaultHeight, kDefaultRate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    recorder.Clear();
    Play(c.source);
    const _tagVideoParams v = CopyVideoParams(*device->GetVideoParams());
    EXPECT_EQ(v.codec, c.codec);
    EXPECT_EQ(v.vih.bmiHeader.biWidth, c.width);
    EXPECT_EQ(v.vih.bmiHeader.biHeight, c.height);
    ASSERT_GT(v.nExtraDataLen, 4);
    EXPECT_TRUE(StartsWithStartCode(std::vector<uint8_t>(v.pExtraData, v.pExtraData + v.nExtraDataLen)));
    const _tagAudioParams a = CopyAudioParams(*device->GetAudioParams());
    EXPECT_EQ(a.codec, CODEC_AUDIO_G711U_ALT);
    EXPECT_EQ(a.wfx.wFormatTag, 7);
    EXPECT_EQ(a.wfx.nSamplesPerSec, 44100u);

    ASSERT_TRUE(WaitForVideo(12));
    ASSERT_TRUE(recorder.WaitFor([&] { return Frames(false).size() >= 2; }, 30000));
    const auto video = Frames(true);
    EXPECT_EQ(video[0].kind, FRAME_I);
    size_t keys = 0;
    for (const auto& f : video) {
      EXPECT_TRUE(f.kind == FRAME_I || f.kind == FRAME_P);
      EXPECT_EQ(f.codec, c.codec);
      EXPECT_EQ(f.rate, c.rate);
      EXPECT_EQ(f.width, c.width);
      EXPECT_FALSE(f.extended);
      EXPECT_TRUE(StartsWithStartCode(f.head));
      keys += f.kind == FRAME_I;
    }
    EXPECT_LT(keys, video.size());  // key frames at sync points only
    bool loud = false;
    for (const auto& f : Frames(false)) {
      EXPECT_EQ(f.codec, CODEC_AUDIO_G711U_ALT);
      EXPECT_EQ(f.width, 0);
      for (uint8_t b : f.head) loud |= b != 0xFF && b != 0x7F;
    }
    EXPECT_EQ(loud, c.tone);
    EXPECT_TRUE(recorder.Statuses().empty());
    device->Disconnect();
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    EXPECT_TRUE(recorder.Misuse().empty());
  }
}

TEST_F(FileCam, ExtendedFramesCarryTheStreamTimesAndTheFileLoops) {
  Play("", true, true);  // the default recording: five frames at 10 a second
  ASSERT_TRUE(WaitForVideo(12));
  std::vector<uint64_t> stamps;
  for (const auto& f : Frames(true)) {
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(f.width, kDefaultWidth);
    stamps.push_back(f.stamp);
  }
  stamps.resize(12);
  // Each round of the file after the last: the times keep rising.
  std::vector<uint64_t> expected;
  for (uint64_t i = 0; i < 12; ++i) expected.push_back(i * 1000000);
  EXPECT_EQ(stamps, expected);
  for (const auto& f : Frames(false)) {
    EXPECT_TRUE(f.extended);
    EXPECT_EQ(f.kind, FRAME_AUDIO);
    EXPECT_EQ(f.codec, CODEC_AUDIO_G711U_ALT);
    EXPECT_EQ(f.rate, 30);
  }
}

TEST_F(FileCam, ARecordingThatDoesNotOpenFailsConnect) {
  HRESULT connect = S_OK;
  device = PlayFrom(lib.Lib(), "broken.qve", recorder, &connect);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(FAILED(connect));
  EXPECT_EQ(recorder.FrameCount(), 0u);
}

// A ".qve" file that is an HLS playlist naming segments outside the recordings folder, by an
// absolute path or by "../": Connect fails and the segments are never opened (a playlist, or any
// container that follows names inside it, would play files the host never listed).
TEST_F(FileCam, APlaylistNamingFilesOutsideTheFolderFailsConnectAndOpensNothing) {
  const std::string outside = s_recordings->Path() + "outside/";
  fs::create_directories(outside);
  ASSERT_TRUE(netdev::test::MakeMediaFile(
      {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=10", "-frames:v", "20", "-c:v", "libx264", "-preset",
       "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
       "-hls_segment_filename", outside + "seg%d.ts"},
      outside + "list.m3u8"));
  std::ifstream in(outside + "list.m3u8");
  const std::string playlist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(playlist.find("seg0.ts"), std::string::npos) << playlist;
  auto naming = [&](const std::string& prefix) {
    std::string text = playlist;
    for (size_t at = 0; (at = text.find("seg", at)) != std::string::npos; at += prefix.size() + 3)
      text.insert(at, prefix);
    return text;
  };
  WriteText(RecordingsFolder() + "hls_absolute.qve", naming(outside));
  WriteText(RecordingsFolder() + "hls_relative.qve", naming("../outside/"));
  for (const char* source : {"hls_absolute.qve", "hls_relative.qve"}) {
    SCOPED_TRACE(source);
    // Every open of a file beside the segments is seen.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, outside.c_str(), IN_OPEN | IN_ACCESS), 0);
    recorder.Clear();
    HRESULT connect = S_OK;
    device = PlayFrom(lib.Lib(), source, recorder, &connect);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(FAILED(connect));
    char events[4096];
    EXPECT_LE(::read(watch, events, sizeof events), 0) << "a file outside the recordings folder was opened";
    ::close(watch);
    EXPECT_EQ(recorder.FrameCount(), 0u);
    device->Disconnect();
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
  }
  fs::remove(RecordingsFolder() + "hls_absolute.qve");
  fs::remove(RecordingsFolder() + "hls_relative.qve");
}

TEST_F(FileCam, ReleasedWhilePlayingLeavesNoThread) {
  const int before = netdev_test::ThreadCount();
  Play("h264_aac.qve");
  ASSERT_TRUE(WaitForVideo(3));
  EXPECT_EQ(std::exchange(device, nullptr)->Release(), 0u);
  recorder.MarkStopped();
  EXPECT_LE(netdev_test::ThreadCount(), before);
  EXPECT_TRUE(recorder.Misuse().empty());
}

TEST_F(FileCam, AScreenSourcePlaysH264AtItsRate) {
  XServer x;
  if (!x.Running()) GTEST_SKIP() << "no X server for the screen source: " << x.WhyNot();
  Play("screen_fps_5", true, true);
  const _tagVideoParams v = CopyVideoParams(*device->GetVideoParams());
  EXPECT_EQ(v.codec, CODEC_H264);
  EXPECT_EQ(v.vih.bmiHeader.biWidth, 320);
  EXPECT_EQ(v.vih.bmiHeader.biHeight, 240);
  ASSERT_TRUE(WaitForVideo(4));
  const auto video = Frames(true);
  EXPECT_EQ(video[0].kind, FRAME_I);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(video[i].codec, CODEC_H264);
    EXPECT_EQ(video[i].stamp, i * 2000000) << i;
  }
  EXPECT_TRUE(Frames(false).empty());  // a screen has no audio
  device->Disconnect();
  EXPECT_EQ(device->Release(), 0u);
  device = nullptr;
}

// ---- each kind of file, as the host sees it ----

long long MsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The pictures the host was given, in order.
std::vector<host::FrameRecord> VideoFrames(host::CallbackRecorder& rec) {
  std::vector<host::FrameRecord> out;
  for (const auto& f : rec.Frames())
    if (f.kind != FRAME_AUDIO) out.push_back(f);
  return out;
}

// What a file kind gave the host: one line of figures, printed.
void PrintPlayback(const char* name, HRESULT connect, const _tagVideoParams& v,
                   const std::vector<host::FrameRecord>& video, size_t audioBytes,
                   std::chrono::steady_clock::time_point connectAt) {
  std::string stamps;
  for (size_t i = 0; i < video.size() && i < 10; ++i) stamps += " " + std::to_string(video[i].stamp / 10000);
  const long long spanMs = video.empty() ? 0 : MsBetween(video.front().at, video.back().at);
  const long long sinceConnectMs = video.empty() ? 0 : MsBetween(connectAt, video.back().at);
  std::printf(
      "[ measured ] %s: Connect 0x%08x, codec %d, AvgTimePerFrame %lld, frame rate %d; %zu video frames "
      "in %lld ms (%lld ms after Connect), stamps (ms)%s; %.2f s of audio\n",
      name, static_cast<unsigned>(connect), static_cast<int>(v.codec),
      static_cast<long long>(v.vih.AvgTimePerFrame), video.empty() ? -1 : video.front().rate, video.size(),
      spanMs, sinceConnectMs, stamps.c_str(), static_cast<double>(audioBytes) / 44100.0);
}

// Every kind reaches the host under its own codec and its own frame rate, at the file's pace, with
// stream times that keep rising from one round of the file to the next (each round after the last
// one's length, a single frame's file lasting one frame).
TEST(FileCamKinds, EachFileKindPlaysAsItselfAtItsOwnPaceWithRisingStamps) {
  struct Case {
    const char* name;
    Recording kind;
    CODEC_TYPE codec;
    int rate;                 // the whole frames per second nearest the file's
    REFERENCE_TIME interval;  // the file's frame interval
    size_t frames;            // in one round of the file
    bool allKeys;
  } cases[] = {
      {"mjpeg.qve", Recording::kMjpeg, CODEC_MJPEG, 15, 666667, 6, true},
      {"h264_12_5.qve", Recording::kH264At12_5, CODEC_H264, 13, 800000, 5, false},
      {"hevc_15.qve", Recording::kHevcAt15, CODEC_H265, 15, 666667, 6, false},
      {"mpeg4_20.qve", Recording::kMpeg4At20, CODEC_MPEG4, 20, 500000, 6, false},
      {"one_frame.qve", Recording::kOneFrame, CODEC_H264, 10, 1000000, 1, true},
  };
  TempFolder recordings;
  for (const Case& c : cases) ASSERT_TRUE(MakeRecording(c.kind, recordings.Path() + c.name));
  host::HostFolder hostFolder;
  LibraryFolder lib(recordings.Path());
  ASSERT_TRUE(lib.Ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::CallbackRecorder rec;
    auto video = [&] { return VideoFrames(rec); };
    const auto connectAt = std::chrono::steady_clock::now();
    HRESULT connect = E_FAIL;
    IQVNetDevSrcCtrl* device = PlayFrom(lib.Lib(), c.name, rec, &connect);
    ASSERT_NE(device, nullptr);
    const _tagVideoParams v = CopyVideoParams(*device->GetVideoParams());
    // A second of playback: two rounds of every file and more.
    const bool played = rec.WaitFor(
        [&] {
          const auto f = video();
          return !f.empty() && f.back().at - f.front().at >= std::chrono::seconds(1);
        },
        20000);
    device->Disconnect();
    rec.MarkStopped();
    const auto frames = video();
    size_t audioBytes = 0;
    std::vector<uint64_t> audioStamps;
    for (const auto& f : rec.Frames())
      if (f.kind == FRAME_AUDIO && !frames.empty() && f.at <= frames.back().at) {
        audioBytes += static_cast<size_t>(f.length);
        audioStamps.push_back(f.stamp);
      }
    PrintPlayback(c.name, connect, v, frames, audioBytes, connectAt);
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(rec.Misuse().empty());

    EXPECT_EQ(connect, S_OK);
    EXPECT_EQ(v.codec, c.codec);
    EXPECT_NEAR(static_cast<double>(v.vih.AvgTimePerFrame), static_cast<double>(c.interval), 1.0);
    ASSERT_TRUE(played);
    ASSERT_GT(frames.size(), 2 * c.frames);
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(frames[i].codec, c.codec);
      EXPECT_EQ(frames[i].rate, c.rate);
      EXPECT_TRUE(frames[i].extended);
      if (c.allKeys) {
        EXPECT_EQ(frames[i].kind, FRAME_I);
      }
      if (i % c.frames == 0) {
        EXPECT_EQ(frames[i].checksum, frames[0].checksum);  // the file's first frame again
      }
      if (i == 0) {
        EXPECT_EQ(frames[i].stamp, 0u);
        continue;
      }
      // One frame interval after the last, within a millisecond of container rounding, across the
      // end of the file too.
      const auto step = static_cast<double>(frames[i].stamp) - static_cast<double>(frames[i - 1].stamp);
      EXPECT_NEAR(step, static_cast<double>(c.interval), 10000.0);
      // Not before its time: the source's clock starts inside Connect.
      EXPECT_GE(MsBetween(connectAt, frames[i].at) + 2, static_cast<long long>(frames[i].stamp / 10000));
    }
    // The silence that stands in for the missing sound keeps the same pace, a chunk ahead at most,
    // and its times rise as well.
    const long long playedMs = frames.empty() ? 0 : MsBetween(connectAt, frames.back().at);
    EXPECT_LE(static_cast<long long>(audioBytes), (playedMs + 300) * 44100 / 1000);
    for (size_t i = 1; i < audioStamps.size(); ++i) EXPECT_GT(audioStamps[i], audioStamps[i - 1]) << i;
  }
}

// A transport stream muxes its sound ahead of the pictures around it; each picture still reaches
// the host at its own time, not held back behind the sound packet read before it and then handed
// on with it. The source hands every sample on from one thread, so the order in which the host
// gets pictures and sound is the order the source chose, whatever the machine's load: each sample
// comes in the order of its time. The gaps between pictures are printed, not judged (a loaded
// machine delays some and bunches others).
TEST(FileCamKinds, TransportStreamPicturesArriveAtTheirOwnTimesBesideTheSound) {
  TempFolder recordings;
  ASSERT_TRUE(MakeRecording(Recording::kMpegTsWithSound, recordings.Path() + "ts_sound.qve"));
  host::HostFolder hostFolder;
  LibraryFolder lib(recordings.Path());
  ASSERT_TRUE(lib.Ok());
  host::CallbackRecorder rec;
  auto video = [&] { return VideoFrames(rec); };
  // 2.6 s of pictures, all within the file's first round.
  constexpr size_t kFrames = 66;
  HRESULT connect = E_FAIL;
  IQVNetDevSrcCtrl* device = PlayFrom(lib.Lib(), "ts_sound.qve", rec, &connect);
  ASSERT_NE(device, nullptr);
  const bool played = rec.WaitFor([&] { return video().size() >= kFrames; }, 30000);
  device->Disconnect();
  rec.MarkStopped();
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_TRUE(rec.Misuse().empty());
  ASSERT_EQ(connect, S_OK);
  ASSERT_TRUE(played);
  auto frames = video();
  frames.resize(kFrames);
  for (size_t i = 1; i < frames.size(); ++i) {
    // Each picture keeps its own time: one frame interval after the last.
    EXPECT_NEAR(static_cast<double>(frames[i].stamp) - static_cast<double>(frames[i - 1].stamp), 400000.0, 10000.0)
        << i;
  }
  // Every sample of the first round in the order the host got it: a picture after sound of a
  // later time was held back behind that sound.
  const uint64_t roundEnd = frames.back().stamp;
  size_t sounds = 0, heldBack = 0;
  uint64_t latestSound = 0;
  std::string late;
  for (const auto& f : rec.Frames()) {
    if (!f.extended || f.stamp > roundEnd) continue;
    if (f.kind == FRAME_AUDIO) {
      ++sounds;
      latestSound = std::max(latestSound, f.stamp);
    } else if (f.stamp + 10000 < latestSound) {
      ++heldBack;
      late += " " + std::to_string(f.stamp / 10000);
    }
  }
  std::string gaps;
  for (size_t i = 1; i < frames.size(); ++i)
    gaps += " " + std::to_string(static_cast<int>(
                      std::chrono::duration<double, std::milli>(frames[i].at - frames[i - 1].at).count() + 0.5));
  std::printf("[ measured ] ts_sound.qve: %zu sound blocks, %zu pictures after later sound; picture gaps (ms)%s\n",
              sounds, heldBack, gaps.c_str());
  EXPECT_GT(sounds, 0u);
  EXPECT_EQ(heldBack, 0u) << "pictures (ms) handed on after sound of a later time:" << late;
}

// A source that cannot play fails Connect and says why in the log; a host that starts receiving
// anyway hears of a dead source, as from a camera that cannot be reached, and gets no frame.
TEST(FileCamKinds, ASourceThatCannotPlayFailsConnectAndReportsADeadSource) {
  TempFolder recordings;
  const std::string& r = recordings.Path();
  ASSERT_TRUE(MakeCutRecording(r + "cut.qve"));
  WriteText(r + "notes.qve", "Recording notes\nCamera 3, lobby, 2012-11-01\nnothing to see here\n");
  ASSERT_TRUE(MakeRecording(Recording::kMpeg2, r + "mpeg2.qve"));
  host::HostFolder hostFolder;
  LibraryFolder lib(r), noDefault(r, false);
  ASSERT_TRUE(lib.Ok());
  ASSERT_TRUE(noDefault.Ok());
  struct Case {
    const char* source;
    const LibraryFolder* lib;
    const char* why;  // in file_cam's log line
  } cases[] = {
      {"cut.qve", &lib, "cut.qve does not open as a recording"},
      {"notes.qve", &lib, "notes.qve does not open as a recording"},
      {"mpeg2.qve", &lib, "which the host has no code for"},
      {"missing.qve", &noDefault, "file_cam.qve does not open as a recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    host::CallbackRecorder rec;
    ::testing::internal::CaptureStderr();
    HRESULT connect = S_OK;
    IQVNetDevSrcCtrl* device = PlayFrom(c.lib->Lib(), c.source, rec, &connect, true);
    const bool reported = device && rec.WaitFor([&] { return !rec.Statuses().empty(); }, 20000);
    if (device) device->Disconnect();
    rec.MarkStopped();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(device, nullptr);
    std::string line;
    const size_t at = log.find("file_cam: ");
    if (at != std::string::npos) line = log.substr(at, log.find('\n', at) - at);
    const auto statuses = rec.Statuses();
    std::printf("[ measured ] %s: Connect 0x%08x, first status %d, %zu frames; log: %s\n", c.source,
                static_cast<unsigned>(connect), statuses.empty() ? -1 : statuses.front().code,
                rec.FrameCount(), line.c_str());
    EXPECT_EQ(device->Release(), 0u);
    EXPECT_TRUE(FAILED(connect));
    EXPECT_TRUE(reported);
    for (const auto& s : statuses) EXPECT_EQ(s.code, NETDEV_STATUS_CONNECT_FAILED);
    EXPECT_EQ(rec.FrameCount(), 0u);
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_TRUE(rec.Misuse().empty());
  }
}

}  // namespace
