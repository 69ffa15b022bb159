// dorn_cam's device over the scripted SDK and the fake group camera: the SDK's call sequence and
// the stream chosen by the model text, SDK frames as the host receives them (video, audio, alarm
// bits), the SDK's states as host statuses, talk-back, identification, image values, digital I/O
// and the search through the seeker stand-in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/driver_module.h"
#include "dorn_cam_device.h"
#include "dorn_seeker/dorn_seeker.h"
#include "fake_dorn_camera.h"
#include "host/stand_in_host.h"
#include "netdev_test/fake_media.h"
#include "netdev_test/long_model_texts.h"
#include "netdev_test/wait_until.h"
#include "platform/ini_file.h"
#include "scripted_doem.h"

namespace {

using Device = netdev::CDriverModule<CDornCamDevice>;

_tagCamStreamBlock Block(int codec, int width, int height, double fps) {
  _tagCamStreamBlock b{};
  b.info.modelCode = 60;
  b.info.videoCodec = codec;
  b.info.width = width;
  b.info.height = height;
  b.info.frameRate = fps;
  b.info.sampleRate = 8000;
  b.info.bitsPerSample = 16;
  return b;
}

using netdev_test::WaitUntil;

// A host whose status callback takes a lock of the host's own. The lock is a timed one, so a
// driver lock held across the callback shows as a lock the callback did not get, not as a hang.
// Built on a mutex and a condition: ThreadSanitizer in this compiler does not follow
// std::timed_mutex's timed lock and reports its unlock as one of a lock not held.
class TimedLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(m_mutex);
    m_free.wait(g, [this] { return !m_held; });
    m_held = true;
  }
  bool try_lock_for(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> g(m_mutex);
    if (!m_free.wait_for(g, wait, [this] { return !m_held; })) return false;
    m_held = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_held = false;
    }
    m_free.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_free;
  bool m_held = false;
};

struct LockingHost {
  TimedLock lock;
  std::atomic<bool> inside{false};
  std::atomic<int> got{-1};  // 1: the callback got the lock; 0: it gave up
  static void OnData(void*, CODEC_TYPE, ULONG, LONG, int, int, int, char*) {}
  static void OnStatus(void* user, int) {
    auto* h = static_cast<LockingHost*>(user);
    h->inside = true;
    const bool got = h->lock.try_lock_for(std::chrono::seconds(20));
    if (got) h->lock.unlock();
    h->got = got ? 1 : 0;
  }
};

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// A device of its own with the host's recorder, over the fake camera.
struct Channel {
  explicit Channel(fakes::FakeDornCamera& camera, int cameraId = 0, bool audio = true) : id(cameraId) {
    device = new Device();
    device->NonDelegatingAddRef();
    device->SetAudio(audio ? 1 : 0);
    port = camera.Port();
    host.KeepPayloads(true);
  }
  ~Channel() {
    device->Disconnect();
    device->NonDelegatingRelease();
  }
  HRESULT Connect(const std::string& model) {
    std::string address = "127.0.0.1", user = "admin", password = "pw", m = model;
    return device->Connect(context ? context : host.Context(), address.data(), id, port, user.data(),
                           password.data(), 1, CODEC_H264, m.data());
  }
  HRESULT Start() { return device->StartRecieve(onData, onStatus); }
  host::CallbackRecorder host;
  // Another host's context and callbacks in place of the recorder's.
  void* context = nullptr;
  PFN_DATA_CALLBACK onData = &host::CallbackRecorder::OnData;
  PFN_STATUS_CALLBACK onStatus = &host::CallbackRecorder::OnStatus;
  Device* device = nullptr;
  int id, port;
};

// The devices of a process keep the host folder the first of them saw (a host's folder does not
// change while it runs): one folder for the whole program, whichever cases it runs.
host::HostFolder& Folder() {
  static host::HostFolder folder;
  return folder;
}

class DornCamSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case starts with the folder empty, without the settings an earlier case wrote.
    std::error_code ec;
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path(), ec)) left.push_back(entry.path());
    for (const auto& path : left) std::filesystem::remove_all(path, ec);
    doem_script::Reset();
    camera.SetCgi("GetCameraType.cgi", "CameraType=316<br>");  // low byte 60
    camera.SetCgi("GetMultimedia.cgi", "Video_Size=1280x720<br>Fps=25<br>Mode=h264<br>Audio_Samplerate=16000<br>");
  }
  void TearDown() override { doem_script::Reset(); }
  std::vector<int> Statuses(Channel& ch) {
    std::vector<int> codes;
    for (const auto& s : ch.host.Statuses()) codes.push_back(s.code);
    return codes;
  }
  host::HostFolder& folder = Folder();
  fakes::FakeDornCamera camera;
};

TEST_F(DornCamSdk, SecondStreamVideoAndAudioFrames) {
  Channel ch(camera, 3);
  ASSERT_EQ(ch.Connect("DN-60 streaming2"), S_OK);
  EXPECT_EQ(ch.device->StreamNumber(), 2);
  EXPECT_EQ(camera.QueriesOf("GetMultimedia.cgi"), std::vector<std::string>{"CH=1"});
  EXPECT_EQ(ch.device->ModelCode(), 60);
  const _tagVideoParams video = CopyVideoParams(*ch.device->GetVideoParams());
  EXPECT_EQ(video.codec, CODEC_H264);
  EXPECT_EQ(video.vih.AvgTimePerFrame, 400000);
  EXPECT_EQ(video.vih.bmiHeader.biWidth, 1280);
  EXPECT_EQ(video.vih.bmiHeader.biHeight, 720);
  const _tagAudioParams audio = CopyAudioParams(*ch.device->GetAudioParams());
  EXPECT_EQ(audio.codec, CODEC_AUDIO_MAKER_1200);
  EXPECT_EQ(audio.wfx.wFormatTag, 2);
  EXPECT_EQ(audio.wfx.nSamplesPerSec, 16000u);
  EXPECT_EQ(audio.wfx.nChannels, 1);
  EXPECT_EQ(audio.wfx.nBlockAlign, 2);
  EXPECT_EQ(audio.wfx.nAvgBytesPerSec, 32000u);

  ASSERT_EQ(ch.Start(), S_OK);
  const auto cameras = doem_script::Cameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].streamIndex, 1);
  EXPECT_EQ(cameras[0].id, 3);
  EXPECT_EQ(cameras[0].address, "127.0.0.1");
  EXPECT_EQ(cameras[0].port, camera.Port());
  EXPECT_EQ(cameras[0].user, "admin");
  EXPECT_EQ(cameras[0].password, "pw");
  EXPECT_EQ(cameras[0].autoReconnect, 1);
  EXPECT_TRUE(cameras[0].receiving[0] && cameras[0].receiving[1]);
  EXPECT_EQ(doem_script::Calls(),
            (std::vector<std::string>{"Init", "Create", "SetIPCamStreamNum", "Connect", "Connect", "SetAutoReconnect",
                                      "StartReceive", "StartReceive"}));

  // H.264 mirrored upside down, no frame rate yet: the host gets the picture's height, the bitmap
  // header keeps the sign, and the rate counts as 30.
  const std::string h264 = std::string("\x00\x00\x00\x01\x65", 5) + "an H.264 key frame of forty bytes..";
  ASSERT_TRUE(doem_script::FrameWithBlock(3, 2, h264, Block(5, 640, -480, 0)));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  // 320 bytes of sound become the 72-byte header and the sound.
  const std::string sound(320, '\x21');
  _tagCamStreamBlock ab = Block(5, 640, -480, 12.5);
  ASSERT_TRUE(doem_script::FrameWithBlock(3, 5, sound, ab));
  ASSERT_TRUE(doem_script::FrameWithBlock(3, 3, netdev_test::BaselineJpeg(352, 288, 300), Block(0, 352, 288, 15)));
  ASSERT_TRUE(doem_script::FrameWithBlock(3, 4, "third", Block(4, 352, 288, 15)));
  ASSERT_TRUE(doem_script::FrameWithBlock(3, 6, "no media", Block(4, 352, 288, 15)));
  ASSERT_TRUE(doem_script::WaitIdle(10000));

  const auto frames = ch.host.Frames();
  const auto payloads = ch.host.Payloads();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].codec, CODEC_H264);
  EXPECT_EQ(frames[0].kind, FRAME_I);
  EXPECT_EQ(frames[0].rate, 30);
  EXPECT_EQ(frames[0].width, 640);
  EXPECT_EQ(frames[0].height, 480);
  EXPECT_EQ(std::string(payloads[0].begin(), payloads[0].end()), h264) << "unscrambled";

  EXPECT_EQ(frames[1].codec, CODEC_AUDIO_MAKER_1200);
  EXPECT_EQ(frames[1].kind, FRAME_AUDIO);
  EXPECT_EQ(frames[1].length, 392);
  EXPECT_EQ(frames[1].rate, 12);
  ASSERT_EQ(payloads[1].size(), 392u);
  EXPECT_EQ(Word(payloads[1], 0), 3u) << "the camera id";
  EXPECT_EQ(std::memcmp(payloads[1].data() + 4, &ab, sizeof ab), 0) << "the stream block";
  EXPECT_EQ(Word(payloads[1], 52), 5u) << "the frame kind";
  EXPECT_EQ(Word(payloads[1], 56), 320u) << "the sound's length";
  EXPECT_EQ(Word(payloads[1], 60), 0u) << "the data-pointer slot";
  EXPECT_EQ(std::string(payloads[1].begin() + 72, payloads[1].end()), sound);

  EXPECT_EQ(frames[2].codec, CODEC_MJPEG);
  EXPECT_EQ(frames[2].kind, FRAME_P);
  EXPECT_EQ(frames[2].rate, 15);
  EXPECT_EQ(frames[3].codec, CODEC_MPEG4);
  EXPECT_EQ(frames[3].kind, FRAME_B);
  EXPECT_TRUE(ch.host.Misuse().empty());
}

TEST_F(DornCamSdk, MirroredSizeStaysInTheBitmapHeader) {
  Channel ch(camera, 0, false);
  ASSERT_EQ(ch.Connect("DN-60"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  ASSERT_TRUE(doem_script::FrameWithBlock(0, 2, "key", Block(5, 640, -480, 0)));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  ASSERT_EQ(ch.host.FrameCount(), 1u);
  const _tagVideoParams video = CopyVideoParams(*ch.device->GetVideoParams());
  EXPECT_EQ(video.codec, CODEC_H264);
  EXPECT_EQ(video.vih.bmiHeader.biWidth, 640);
  EXPECT_EQ(video.vih.bmiHeader.biHeight, -480);
  EXPECT_EQ(video.vih.bmiHeader.biCompression, MakeFourCC('H', '2', '6', '4'));
  EXPECT_EQ(video.vih.bmiHeader.biSizeImage, 640u * 3 * 480);
  EXPECT_EQ(video.vih.AvgTimePerFrame, 333333);
  // A block without a plausible size keeps the record's; the frame still goes.
  ASSERT_TRUE(doem_script::FrameWithBlock(0, 3, netdev_test::BaselineJpeg(640, 480, 300), Block(0, 0, 0, 0)));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  ASSERT_EQ(ch.host.FrameCount(), 2u);
  EXPECT_EQ(ch.host.Frames()[1].height, 480);
  EXPECT_EQ(CopyVideoParams(*ch.device->GetVideoParams()).vih.bmiHeader.biHeight, -480);
}

TEST_F(DornCamSdk, StatesBecomeHostStatusesUntilDisconnect) {
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("DN-60"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  for (int state : {0, -4, -13, -100, -15}) ASSERT_TRUE(doem_script::Status(0, state));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_EQ(Statuses(ch), (std::vector<int>{91, 93, 82, 82}));

  ch.device->Disconnect();
  EXPECT_EQ(doem_script::Calls().back(), "PauseReceive");
  EXPECT_FALSE(doem_script::Cameras()[0].receiving[0]);
  ch.host.MarkStopped();
  // The SDK's watchdog still reports (and a frame may still be on its way): nothing reaches the host.
  ASSERT_TRUE(doem_script::FrameWithBlock(0, 2, "late", Block(5, 640, 480, 25)));
  ASSERT_TRUE(doem_script::Status(0, -100));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_TRUE(ch.host.Misuse().empty());
  EXPECT_EQ(ch.host.FrameCount(), 0u);

  // A new StartRecieve makes a new SDK camera and streams again.
  ASSERT_EQ(ch.Start(), S_OK);
  EXPECT_EQ(doem_script::Cameras().size(), 1u);
}

TEST_F(DornCamSdk, RefusedCamerasReachTheHost) {
  struct Case {
    int refusal;
    std::vector<int> statuses;
  } cases[] = {{kCamErrorPort, {86}}, {kCamErrorTooMany, {93}}, {kCamErrorNoCamera, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    Channel ch(camera);
    ASSERT_EQ(ch.Connect("DN-60"), S_OK);
    doem_script::RefuseCreates({c.refusal});
    EXPECT_EQ(ch.Start(), S_OK);
    EXPECT_EQ(Statuses(ch), c.statuses);
    EXPECT_TRUE(doem_script::Cameras().empty());
    IQVNetDevAudioOut* out = nullptr;
    ASSERT_EQ(ch.device->NonDelegatingQueryInterface(IID_IQVNetDevAudioOut, reinterpret_cast<void**>(&out)), S_OK);
    EXPECT_EQ(out->EnableAudioOut(TRUE), E_FAIL) << "no SDK camera";
    out->Release();
  }
}

TEST_F(DornCamSdk, AlarmBitsAndTheDigitalInputs) {
  Channel ch(camera, 4, false);
  ASSERT_EQ(ch.Connect("DN-60"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  int state = -1;
  EXPECT_EQ(ch.device->GetDiStatus(0, &state), S_OK);
  EXPECT_EQ(state, 0) << "no DigitalInput0 yet";
  EXPECT_EQ(ch.device->GetDiStatus(1, &state), E_INVALIDARG) << "one input";
  struct Case {
    uint8_t bits;
    const char* stored;  // DigitalInput0 afterwards
    int input1;
  } cases[] = {{1, "1", 1}, {0, "0", 0}, {3, "1", 1}, {7, "1", 1}, {2, "0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.bits));
    ASSERT_TRUE(doem_script::FrameWithBlock(4, 9, std::string(1, static_cast<char>(c.bits)), Block(0, 0, 0, 0)));
    ASSERT_TRUE(doem_script::WaitIdle(10000));
    EXPECT_EQ(platform::IniFile::ReadString(folder.LatestSettingsFile(), "Channel04", "DigitalInput0", "none"),
              c.stored);
    EXPECT_EQ(ch.device->GetDiStatus(0, &state), S_OK);
    EXPECT_EQ(state, c.input1);
  }
  ASSERT_TRUE(doem_script::FrameWithBlock(4, 9, "", Block(0, 0, 0, 0))) << "an empty alarm frame is ignored";
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_EQ(ch.host.FrameCount(), 0u) << "alarm frames are no media";
}

TEST_F(DornCamSdk, TalkBackThroughTheSdk) {
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("DN-60"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  IQVNetDevAudioOut* out = nullptr;
  ASSERT_EQ(ch.device->NonDelegatingQueryInterface(IID_IQVNetDevAudioOut, reinterpret_cast<void**>(&out)), S_OK);
  char data[4] = {};
  EXPECT_EQ(out->SendAudioOut(4, data), E_FAIL) << "talk-back off";
  AM_MEDIA_TYPE* format = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(out->GetAudioOutFormat(&format), S_OK);
  EXPECT_EQ(format, nullptr);
  EXPECT_EQ(out->EnableAudioOut(TRUE), S_OK);
  EXPECT_TRUE(ch.device->TalkBackOn());
  EXPECT_TRUE(doem_script::Cameras()[0].talkBack);
  EXPECT_EQ(out->SendAudioOut(4, data), S_OK);
  EXPECT_EQ(out->EnableAudioOut(FALSE), S_OK);
  EXPECT_FALSE(ch.device->TalkBackOn()) << "switched off, not on";
  EXPECT_EQ(out->SendAudioOut(4, data), E_FAIL);

  // A camera state other than streaming switches talk-back off before it is reported.
  EXPECT_EQ(out->EnableAudioOut(TRUE), S_OK);
  ASSERT_TRUE(doem_script::Status(0, -4));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_FALSE(ch.device->TalkBackOn());
  EXPECT_FALSE(doem_script::Cameras()[0].talkBack);

  // A refusal of the SDK is the answer, and leaves the flag.
  doem_script::SetTalkResult(-1);
  EXPECT_EQ(out->EnableAudioOut(TRUE), E_FAIL);
  EXPECT_FALSE(ch.device->TalkBackOn());
  doem_script::SetTalkResult(0);
  EXPECT_EQ(out->EnableAudioOut(TRUE), S_OK);
  ch.device->Disconnect();
  EXPECT_FALSE(ch.device->TalkBackOn()) << "Disconnect ends talk-back";
  out->Release();
}

TEST_F(DornCamSdk, IdentificationBrandsAndModels) {
  struct Case {
    const char* name;
    const char* mode;  // GetCameraMode.cgi's body, or null for a 404
    const char* type;  // GetCameraType.cgi's body, or null for a 404
    HRESULT result;
    const char* model;
    int code;
  } cases[] = {
      {"mode names an Asoni camera", "CameraMode=Asoni_CAM123extra<br>", nullptr, S_OK, "Asoni - CAM123", 0},
      {"mode label without CAM or SVR", "CameraMode=Asoni_XY1234<br>", nullptr, S_OK, "DORN - XY1234", 0},
      {"unknown type code", nullptr, "CameraType=92<br>", S_OK, "DORN - Unknown model", 92},
      {"type code by its low byte", "Mode=other<br>", "CameraType=319<br>", S_OK, "DORN - DN-63", 63},
      {"type without a number", nullptr, "CameraType=<br>", E_FAIL, "", 0},
      {"neither page", nullptr, nullptr, E_FAIL, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeDornCamera cam;
    if (c.mode) cam.SetCgi("GetCameraMode.cgi", c.mode);
    if (c.type) cam.SetCgi("GetCameraType.cgi", c.type);
    Device* d = new Device();
    d->NonDelegatingAddRef();
    char ip[] = "127.0.0.1", user[] = "admin", password[] = "pw";
    char model[64] = "";
    EXPECT_EQ(d->CheckIPCamModel(ip, cam.Port(), user, password, model), c.result);
    EXPECT_STREQ(model, c.model);
    EXPECT_EQ(d->ModelCode(), c.code);
    EXPECT_EQ(cam.CountRequests("Authorization: Basic YWRtaW46cHc="), cam.Requests().size());
    d->NonDelegatingRelease();
  }
  Device* d = new Device();
  d->NonDelegatingAddRef();
  IQVNetDevBrandInfo* brands = nullptr;
  ASSERT_EQ(d->NonDelegatingQueryInterface(IID_IQVNetDevBrandInfo, reinterpret_cast<void**>(&brands)), S_OK);
  char text[128] = "";
  char* p = text;
  EXPECT_EQ(brands->GetBrandNames(&p), S_OK);
  EXPECT_STREQ(text, "DORN,Asoni,GW Instek");
  EXPECT_EQ(brands->GetBrandCount(), 3);
  EXPECT_EQ(brands->GetVersion(), 20100511u);
  brands->Release();
  IQVNetDevDriverInfo* info = nullptr;
  ASSERT_EQ(d->NonDelegatingQueryInterface(IID_IQVNetDevDriverInfo, reinterpret_cast<void**>(&info)), S_OK);
  EXPECT_EQ(info->GetDriverVersion(), 2010051100);
  info->Release();
  _tagIPCAM_SUPPORTED_CAPS caps{};
  EXPECT_EQ(d->GetIPCamCaps(0, &caps), S_OK);
  EXPECT_EQ(caps.bAudio + caps.bPTZ + caps.bDio, 3);
  int mode = 0;
  EXPECT_EQ(d->QueryStreamMode(0, &mode), S_OK);
  EXPECT_EQ(mode, 2);
  // Supported models that name an Asoni camera or recorder carry its brand.
  d->ClearSupportedModelList();
  for (const char* m : {"DN-60", "CAM-2100", "SVR-400"}) d->AddModelToSupportedList(m);
  const char* expected[] = {"DORN - DN-60", "Asoni - CAM-2100", "Asoni - SVR-400"};
  for (int i = 0; i < 3; ++i) {
    char entry[64] = "";
    EXPECT_EQ(d->GetSupportedIPCamModel(i, entry), S_OK);
    EXPECT_STREQ(entry, expected[i]);
  }
  d->NonDelegatingRelease();
}

TEST_F(DornCamSdk, ImageValuesAndRanges) {
  camera.SetCgi("GetAdjust.cgi", "Brightness=7<br>Contrast=3<br>Saturation=9<br>Hue=2<br>");
  camera.SetCgi("SetAdjust.cgi", "OK");
  Channel ch(camera);
  ASSERT_EQ(ch.Connect("DN-60"), S_OK);
  LONG v = -1;
  const LONG expected[] = {3, 7, 9, 2};
  for (LONG i = 0; i < 4; ++i) {
    EXPECT_EQ(ch.device->GetVideoProcAmp(i, &v), S_OK);
    EXPECT_EQ(v, expected[i]);
  }
  EXPECT_EQ(camera.CountRequests("GET /GetAdjust.cgi HTTP/1.1"), 1u) << "read once a second at most";
  EXPECT_EQ(ch.device->SetVideoProcAmp(2, 6), S_OK);
  EXPECT_EQ(camera.QueriesOf("SetAdjust.cgi"), std::vector<std::string>{"Saturation=6"});
  camera.SetReply("SetAdjust.cgi", "HTTP/1.1 500 Error\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(ch.device->SetVideoProcAmp(0, 1), E_FAIL) << "refused by the camera";

  // A refused login reads nothing and is a failure.
  fakes::FakeDornCamera locked;
  locked.SetCgi("GetCameraType.cgi", "CameraType=68<br>");
  locked.SetReply("GetAdjust.cgi", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
  Channel other(locked);
  ASSERT_EQ(other.Connect("DN-68"), S_OK);
  EXPECT_EQ(other.device->GetVideoProcAmp(0, &v), E_FAIL);

  struct Case {
    int code;
    LONG property;
    HRESULT result;
    LONG min, max, def;
  } cases[] = {
      {60, 0, S_OK, 0, 10, 5},   {68, 1, S_OK, 1, 9, 3},    {68, 2, E_PROP_ID_UNSUPPORTED, 0, 0, 0},
      {71, 3, S_OK, 1, 9, 5},    {71, 2, E_PROP_ID_UNSUPPORTED, 0, 0, 0}, {81, 2, S_OK, 0, 32, 16},
      {171, 1, S_OK, 1, 9, 5},   {171, 3, E_PROP_ID_UNSUPPORTED, 0, 0, 0}, {92, 3, S_OK, 1, 32, 16},
      {60, 4, static_cast<HRESULT>(0x80070490), 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code * 10 + c.property);
    fakes::FakeDornCamera cam;
    cam.SetCgi("GetCameraType.cgi", "CameraType=" + std::to_string(c.code) + "<br>");
    Channel x(cam);
    ASSERT_EQ(x.Connect("any"), S_OK);
    LONG min = 0, max = 0, step = 0, def = 0;
    EXPECT_EQ(x.device->GetVideoProcRange(c.property, &min, &max, &step, &def), c.result);
    if (c.result != S_OK) continue;
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(def, c.def);
  }
}

// A model text longer than the base's model field counts the two inputs and outputs its short text
// names.
TEST_F(DornCamSdk, ALongModelTextChoosesWhatItsShortTextChooses) {
  const netdev_test::LongModelText row = netdev_test::LongModelTextOf("dorn_cam");
  for (const char* text : {row.shortText, row.longText}) {
    SCOPED_TRACE(text);
    fakes::FakeDornCamera cam;
    cam.SetCgi("GetCameraType.cgi", "CameraType=60<br>");
    cam.SetCgi("GetGPIO.cgi", "Output_Mode=1<br>Output1=0<br>Output2=1<br>");
    Channel ch(cam);
    ASSERT_EQ(ch.Connect(text), S_OK);
    char ip[] = "127.0.0.1", user[] = "admin", password[] = "pw";
    ASSERT_EQ(ch.device->InitDioCtrl(ip, cam.Port(), user, password, nullptr), S_OK);
    int inputs = 0, outputs = 0;
    EXPECT_EQ(ch.device->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 2);
  }
}

TEST_F(DornCamSdk, DigitalOutputsOverGpio) {
  struct Case {
    const char* name;
    const char* model;  // the model text (the label of code 63 gives two outputs)
    const char* gpio;
    int outputs;
    std::vector<int> states;
    const char* setQuery;  // SetDoStatus(0, 1)
    HRESULT interval3000;
    const char* intervalQueries;  // of 3000 and 120000, joined with ","
  } cases[] = {
      {"slide outputs", "DN-60", "Output_Mode=0<br>bSensorTrig=1<br>Output1=1<br>", 1, {1}, "Out1Slide=1", E_NOTIMPL,
       ""},
      {"output mode, two outputs", "DN-63 streaming1", "Output_Mode=1<br>Output1=0<br>Output2=1<br>", 2, {0, 1},
       "Out1STA=1", S_OK, "Output_Interval=5,Output_Interval=60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeDornCamera cam;
    cam.SetCgi("GetCameraType.cgi", "CameraType=60<br>");
    cam.SetCgi("GetGPIO.cgi", c.gpio);
    cam.SetCgi("SetGPIO.cgi", "OK");
    Channel ch(cam);
    ASSERT_EQ(ch.Connect(c.model), S_OK);
    char ip[] = "127.0.0.1", user[] = "admin", password[] = "pw";
    ASSERT_EQ(ch.device->InitDioCtrl(ip, cam.Port(), user, password, nullptr), S_OK);
    int inputs = 0, outputs = 0;
    EXPECT_EQ(ch.device->GetCountsOfDioPorts(&inputs, &outputs), S_OK);
    EXPECT_EQ(outputs, c.outputs);
    EXPECT_EQ(inputs, c.outputs);
    for (int i = 0; i < c.outputs; ++i) {
      int state = -1;
      EXPECT_EQ(ch.device->GetDoStatus(i, &state), S_OK);
      EXPECT_EQ(state, c.states[static_cast<size_t>(i)]);
    }
    int state = 0;
    EXPECT_EQ(ch.device->GetDoStatus(c.outputs, &state), E_INVALIDARG);
    EXPECT_EQ(ch.device->GetDoStatus(-1, &state), E_INVALIDARG);
    EXPECT_EQ(ch.device->SetDoStatus(c.outputs, 1), E_INVALIDARG);
    EXPECT_EQ(ch.device->GetAlarmMode(), c.interval3000 == S_OK ? 1u : 0u);
    EXPECT_EQ(ch.device->SetDoStatus(0, 1), S_OK);
    EXPECT_EQ(cam.QueriesOf("SetGPIO.cgi"), std::vector<std::string>{c.setQuery});
    EXPECT_EQ(cam.CountRequests("GET /SetGPIO.cgi?"), 1u) << "GET in capitals";
    EXPECT_EQ(ch.device->SetAlarmInterval(3000), c.interval3000);
    EXPECT_EQ(ch.device->SetAlarmInterval(120000), c.interval3000);
    std::string queries;
    for (const std::string& q : cam.QueriesOf("SetGPIO.cgi"))
      if (q.rfind("Output_Interval", 0) == 0) queries += (queries.empty() ? "" : ",") + q;
    EXPECT_EQ(queries, c.intervalQueries);
    // A camera that refuses the switch is answered with a failure.
    cam.SetReply("SetGPIO.cgi", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(ch.device->SetDoStatus(0, 0), E_FAIL);
    if (c.interval3000 == S_OK) {
      EXPECT_EQ(ch.device->SetAlarmInterval(10000), E_FAIL);
    }
  }
}

TEST_F(DornCamSdk, InitDioCtrlKeepsTheStreamsContext) {
  camera.SetCgi("GetGPIO.cgi", "Output_Mode=0<br>Output1=1<br>");
  Channel ch(camera, 5);
  ASSERT_EQ(ch.Connect("DN-60"), S_OK);
  ASSERT_EQ(ch.Start(), S_OK);
  char ip[] = "127.0.0.1", user[] = "io", password[] = "secret";
  ASSERT_EQ(ch.device->InitDioCtrl(ip, camera.Port(), user, password, nullptr), S_OK);
  EXPECT_EQ(ch.device->This(), ch.host.Context());
  EXPECT_EQ(ch.device->GetCameraID(), 5);
  EXPECT_EQ(camera.CountRequests("Authorization: Basic aW86c2VjcmV0"), 1u) << "the GPIO read with the login given";
  ASSERT_TRUE(doem_script::FrameWithBlock(5, 2, "key", Block(5, 640, 480, 25)));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_EQ(ch.host.FrameCount(), 1u);
}

class DornCamSearch : public DornCamSdk {
 protected:
  void SetUp() override {
    DornCamSdk::SetUp();
    script = folder.Path() + "seeker.txt";
  }
  void TearDown() override {
    ::unsetenv(kDornSeekerConfigEnv);
    DornCamSdk::TearDown();
  }
  std::string script;
};

TEST_F(DornCamSearch, SeekerDevicesIdentifiedWithoutALogin) {
  fakes::FakeDornCamera asoni;
  asoni.SetCgi("GetCameraMode.cgi", "CameraMode=Asoni_CAM777<br>");
  std::ofstream(script) << "127.0.0.1 " << camera.Port() << "\n127.0.0.1 " << asoni.Port() << "\n";
  ::setenv(kDornSeekerConfigEnv, script.c_str(), 1);
  Device* d = new Device();
  d->NonDelegatingAddRef();
  d->SetSeekerLibraryPath(host::BinFolder() + "dorn_seeker.so");
  EXPECT_EQ(d->SearchIPCam(0, nullptr), E_POINTER);
  int count = -1;
  ASSERT_EQ(d->SearchIPCam(0, &count), S_OK);
  ASSERT_EQ(count, 2);
  char model[64], address[64];
  int port = 0;
  d->GetIPCamModelFromSearch(0, model, address, &port);
  EXPECT_STREQ(model, "DORN - DN-60");
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, camera.Port());
  d->GetIPCamModelFromSearch(1, model, address, &port);
  EXPECT_STREQ(model, "Asoni - CAM777");
  EXPECT_STREQ(address, "127.0.0.1");
  EXPECT_EQ(port, asoni.Port());
  EXPECT_EQ(camera.CountRequests("Authorization: Basic Og=="), camera.Requests().size()) << "an empty login";

  // A failed search, and a search with no seeker library.
  std::ofstream(script) << "fail\n";
  EXPECT_EQ(d->SearchIPCam(0, &count), E_FAIL);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(d->GetSearchedDevCounts(), 0);
  d->SetSeekerLibraryPath(folder.Path() + "missing.so");
  EXPECT_EQ(d->SearchIPCam(0, &count), E_FAIL);
  d->NonDelegatingRelease();
}

// A host thread inside camera a's status callback waits for a lock another host thread holds
// while that one disconnects camera b: b's frames still come, b's Disconnect returns, and a's
// callback then gets its lock. Every SDK callback of every device ran under one process-wide lock,
// which b's Disconnect and b's frames waited for behind a's callback.
TEST_F(DornCamSdk, OneCamerasWaitingCallbackHoldsUpNoOtherCamera) {
  LockingHost locking;
  Channel a(camera, 0, false), b(camera, 1, false);
  a.context = &locking;
  a.onData = &LockingHost::OnData;
  a.onStatus = &LockingHost::OnStatus;
  ASSERT_EQ(a.Connect("DN-60"), S_OK);
  ASSERT_EQ(b.Connect("DN-60"), S_OK);
  ASSERT_EQ(a.Start(), S_OK);
  ASSERT_EQ(b.Start(), S_OK);
  std::unique_lock<TimedLock> held(locking.lock);
  ASSERT_TRUE(doem_script::Status(0, -4));
  ASSERT_TRUE(WaitUntil([&] { return locking.inside.load(); }, 10000));
  ASSERT_TRUE(doem_script::FrameWithBlock(1, 2, "key", Block(5, 640, 480, 25)));
  EXPECT_TRUE(b.host.WaitForFrames(1, 10000)) << "b's frame waited for a's callback";
  const auto start = std::chrono::steady_clock::now();
  b.device->Disconnect();
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  held.unlock();
  b.host.MarkStopped();
  std::printf("[ measured ] b's Disconnect while a's callback waited: %lld ms\n", ms);
  EXPECT_LT(ms, 5000) << "b's Disconnect waited for a's callback";
  ASSERT_TRUE(WaitUntil([&] { return locking.got.load() != -1; }, 30000));
  EXPECT_EQ(locking.got.load(), 1) << "a's callback never got the host's lock";
  EXPECT_TRUE(b.host.Misuse().empty());
}

// Two devices the host gave one camera id, beside a camera another user of the SDK (another driver
// of the process) made with id 255. The SDK refuses an id a live camera holds: the first device's
// camera keeps the host's id, the second takes the highest id free in the SDK, and each device's
// frames reach its own host. The second device got no SDK camera and never a frame.
TEST_F(DornCamSdk, DevicesGivenOneCameraIdGetSdkCamerasOfTheirOwn) {
  IPCAM_HANDLE foreign = nullptr;
  char address[] = "127.0.0.1", none[] = "";
  ASSERT_EQ(DOEM_Cam_Create(&foreign, address, camera.Port(), none, none, 255, nullptr, nullptr), 0);
  Channel a(camera, 1, false), b(camera, 1, false);
  for (Channel* ch : {&a, &b}) {
    ASSERT_EQ(ch->Connect("DN-60"), S_OK);
    ASSERT_EQ(ch->Start(), S_OK);
  }
  std::vector<int> ids;
  for (const doem_script::CameraInfo& c : doem_script::Cameras()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<int>{255, 1, 254}));
  ASSERT_TRUE(doem_script::FrameWithBlock(1, 2, "first", Block(5, 640, 480, 25)));
  ASSERT_TRUE(doem_script::FrameWithBlock(254, 2, "second", Block(5, 640, 480, 25)));
  ASSERT_TRUE(doem_script::WaitIdle(10000));
  EXPECT_EQ(a.host.FrameCount(), 1u);
  EXPECT_EQ(b.host.FrameCount(), 1u);
  // b's next camera, made once b's old one is deleted, has an id of its own again.
  ASSERT_EQ(b.Start(), S_OK);
  ids.clear();
  for (const doem_script::CameraInfo& c : doem_script::Cameras()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<int>{255, 1, 254}));
  EXPECT_EQ(DOEM_Cam_Delete(&foreign), 0);
}

}  // namespace
