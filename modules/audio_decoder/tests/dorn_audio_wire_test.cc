// The audio decoder fed the frames a camera of the dorn group streams: the fake group camera on
// 127.0.0.1 sends its audio records, ipcam_sdk reads them, and each frame goes into the filter in
// the layout the group's driver delivers (camera number, stream information, frame descriptor,
// sound); what comes out is 16-bit stereo PCM at 16000 Hz.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_decoder.h"
#include "dorn_records.h"
#include "fake_dorn_camera.h"
#include "ipcam_sdk.h"
#include "platform/module.h"

namespace audio_decoder {
namespace {

// The frames of the audio connection in the driver's layout, in order.
struct AudioFrames {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;

  static int Callback(void* context, int cameraId, _tagCamFrame* frame, _tagCamStreamBlock info) {
    auto* self = static_cast<AudioFrames*>(context);
    Dorn_Cam_GetMPEG4Frame(frame);
    if (frame->kind != 5) return 1;
    std::vector<uint8_t> f(72 + frame->length);
    const int32_t camera = cameraId & 0xFF;
    const int32_t kind = static_cast<int32_t>(frame->kind), length = static_cast<int32_t>(frame->length);
    std::memcpy(&f[0], &camera, 4);
    std::memcpy(&f[4], &info, 48);
    std::memcpy(&f[52], &kind, 4);
    std::memcpy(&f[56], &length, 4);
    std::memcpy(&f[64], &frame->timeLow, 4);
    std::memcpy(&f[68], &frame->timeHigh, 4);
    std::memcpy(f.data() + 72, frame->data, frame->length);
    std::lock_guard<std::mutex> g(self->lock);
    self->frames.push_back(std::move(f));
    self->cv.notify_all();
    return 1;
  }
  std::vector<std::vector<uint8_t>> WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    cv.wait_for(g, std::chrono::seconds(15), [&] { return frames.size() >= n; });
    return frames;
  }
};

TEST(DornAudioWire, GroupCameraAudioBecomesStereoPcmAt16kHz) {
  const auto dir = std::filesystem::temp_directory_path() / ("dorn_audio_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  platform::SetHostFolder(dir.string() + "/");
  std::ofstream(dir / "IPCamconfig.txt") << "Ping_Enable=n<E>\nGet_Timeout=1500<E>\nSet_Timeout=1500<E>\n";

  fakes::FakeDornCamera cam;
  cam.SetCgi("GetCameraType.cgi", "CameraType=297<br>");
  cam.SetCgi("GetVer.cgi", "Version=V2.10<br>");
  const std::string port = std::to_string(cam.Port());
  cam.SetCgi("GetNetwork.cgi", "Video_Port=" + port + "<br>Audio_Port=" + port + "<br>");
  cam.SetCgi("GetTime.cgi", "Localtime=" + std::to_string(static_cast<int64_t>(std::time(nullptr))) + "<br>");
  // 20 ms of a 16-bit mono 8000 Hz ramp per record.
  std::string sound;
  for (int i = 0; i < 160; ++i) {
    const int16_t v = static_cast<int16_t>((i - 80) * 200);
    sound.append(reinterpret_cast<const char*>(&v), 2);
  }
  fakes::DornAudioHeader a;
  a.codecCode = 0, a.channelCode = 0, a.bits = 16, a.sampleRate = 8000;
  fakes::DornStream s;
  s.body = "DTAD";
  s.repeat = fakes::DtadAudioRecord(a, sound).substr(4) + "DTAD";
  s.repeatMs = 20;
  cam.SetStream("GetStream.cgi?Audio=", s);
  // The video connection comes first, as the group's driver opens it: its start finds the ports.
  fakes::DornVideoHeader v;
  v.width = 176, v.height = 144;
  fakes::DornStream video;
  video.body = "DORN";
  video.repeat = fakes::DornVideoRecord(v, std::string("\x00\x00\x01\xB6\x10\x20\x30", 7)).substr(4) + "DORN";
  video.repeatMs = 40;
  cam.SetStream("GetStream.cgi?Video=", video);

  ASSERT_EQ(Dorn_Cam_Init(), 1);
  IPCAM_HANDLE h = nullptr;
  char address[] = "127.0.0.1", user[] = "admin", password[] = "pw";
  ASSERT_EQ(Dorn_Cam_Create(&h, address, cam.Port(), user, password, 7, nullptr, nullptr), 0);
  AudioFrames frames;
  ASSERT_EQ(Dorn_Cam_Connect(h, &AudioFrames::Callback, &frames, 0), 0);
  ASSERT_EQ(Dorn_Cam_Connect(h, &AudioFrames::Callback, &frames, 1), 0);
  ASSERT_EQ(Dorn_Cam_SetAutoReconnect(h, 1), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 0), 0);
  ASSERT_EQ(Dorn_Cam_StartReceive(h, 1), 0);
  const auto got = frames.WaitFor(5);
  Dorn_Cam_Delete(&h);
  Dorn_Cam_Deinit();
  std::filesystem::remove_all(dir);
  ASSERT_GE(got.size(), 5u) << [&] {
    std::string all;
    for (const std::string& r : cam.Requests()) all += r + "\n";
    return all;
  }();

  HRESULT hr = E_FAIL;
  auto* filter = static_cast<CDornAudioDecoder*>(CDornAudioDecoder::CreateInstance(nullptr, &hr));
  filter->NonDelegatingAddRef();
  AM_MEDIA_TYPE in{};
  in.majortype = MEDIATYPE_Audio;
  in.subtype = MEDIASUBTYPE_DornAudio;
  platform::AllocMediaFormat(&in, sizeof(WAVEFORMATEX));
  ASSERT_EQ(filter->ConnectInput(&in), S_OK);
  AM_MEDIA_TYPE out{};
  ASSERT_EQ(filter->EnumOutputType(0, &out), S_OK);
  ASSERT_EQ(filter->ConnectOutput(&out), S_OK);
  platform::CMemAllocator allocator;
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(filter->DecideAllocator(&allocator, &props), S_OK);

  size_t pcmBytes = 0;
  std::vector<int16_t> pcm;
  for (const auto& f : got) {
    EXPECT_EQ(f[0], 7);  // the camera id
    platform::CMediaSample sample(f);
    platform::CMediaSample output = allocator.NewSample();
    bool delivered = false;
    ASSERT_EQ(filter->Receive(&sample, &output, &delivered), S_OK);
    ASSERT_TRUE(delivered);
    pcmBytes += static_cast<size_t>(output.GetActualDataLength());
    BYTE* p = nullptr;
    output.GetPointer(&p);
    const auto* samples = reinterpret_cast<const int16_t*>(p);
    pcm.insert(pcm.end(), samples, samples + output.GetActualDataLength() / 2);
  }
  // Each 20 ms record gives 320 stereo frames (less what the resampler holds back at the start).
  EXPECT_GT(pcmBytes, got.size() * 1280 - 256);
  EXPECT_LE(pcmBytes, got.size() * 1280);
  // Stereo from mono: both channels of every frame are the same, and the ramp comes through.
  int16_t lo = 0, hi = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    EXPECT_EQ(pcm[i], pcm[i + 1]);
    lo = std::min(lo, pcm[i]);
    hi = std::max(hi, pcm[i]);
  }
  EXPECT_LT(lo, -10000);
  EXPECT_GT(hi, 10000);
  platform::FreeMediaFormat(&in);
  platform::FreeMediaFormat(&out);
  filter->NonDelegatingRelease();
}

}  // namespace
}  // namespace audio_decoder
