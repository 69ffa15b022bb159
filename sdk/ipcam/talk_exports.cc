// The talk-back exports. Talk-back records the machine's sound input and sends it, encoded as the
// first camera of the talk-back list takes it, to every camera of the list; audio-in converts the
// caller's 16-bit PCM to IMA ADPCM blocks and sends them through the camera's talk connection.
#include <algorithm>
#include <cstring>

#include "ipcam_sdk.h"
#include "src/cam_manager.h"
#include "src/frame_forwarder.h"
#include "src/ima_adpcm.h"
#include "src/library_state.h"

namespace {
constexpr int kNoConverter = -40002;
constexpr int kNotSent = -40005;
constexpr size_t kTalkBufferSize = 16384;

bool InAudioIn(LibraryState& lib, CCamRecord* camera) {
  std::lock_guard<std::recursive_mutex> g(lib.lock);
  return std::find(lib.audioIn.begin(), lib.audioIn.end(), camera) != lib.audioIn.end();
}

bool InTalkBack(LibraryState& lib, CCamRecord* camera) {
  std::lock_guard<std::recursive_mutex> g(lib.lock);
  return std::find(lib.talkBack.begin(), lib.talkBack.end(), camera) != lib.talkBack.end();
}
}  // namespace

IPCAM_API int Dorn_Cam_Set2WayAudio(IPCAM_HANDLE h, bool on) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    LibraryState& lib = Lib();
    if (!on) {
      if (!camera) return 0;
      std::lock_guard<std::mutex> t(lib.talkBackLock);
      if (InTalkBack(lib, camera.get())) {
        // Ends an open of the camera's talk connection under way on another thread too.
        OpenTalk(camera.get(), false);
        std::lock_guard<std::recursive_mutex> g(lib.lock);
        std::erase(lib.talkBack, camera.get());
      }
      bool empty = false;
      {
        std::lock_guard<std::recursive_mutex> g(lib.lock);
        empty = lib.talkBack.empty();
      }
      if (empty && lib.capture) {
        lib.capture->Stop();
        lib.capture.reset();
      }
      return 0;
    }
    if (!camera) return kCamErrorNoCamera;
    // Without stream information the camera's audio codec is unknown: it does not join the list.
    _tagCamStreamBlock block{};
    if (!LibraryForwarder().StreamBlock(static_cast<uint8_t>(camera.Id()), &block)) return kCamErrorNoCamera;
    {
      std::lock_guard<std::mutex> t(lib.talkBackLock);
      bool first = false;
      {
        std::lock_guard<std::recursive_mutex> g(lib.lock);
        if (std::find(lib.talkBack.begin(), lib.talkBack.end(), camera.get()) == lib.talkBack.end())
          lib.talkBack.push_back(camera.get());
        first = lib.talkBack.size() == 1;
      }
      // The first camera of the list chooses the encoder: a capture object left from before is
      // replaced.
      if (first || !lib.capture) {
        if (lib.capture) lib.capture->Stop();
        lib.capture = std::make_unique<CTalkBackCapture>();
      }
    }
    // The camera's talk connection is made with no lock of the talk-back held: a camera whose talk
    // port does not answer holds up no other camera's switch and no turning off, which ends it.
    const int opened = OpenTalk(camera.get(), true);
    if (opened != 0) return opened;
    std::lock_guard<std::mutex> t(lib.talkBackLock);
    if (!lib.capture || !InTalkBack(lib, camera.get())) {
      // Turned off meanwhile, maybe before this connection was made: the later turn stands.
      OpenTalk(camera.get(), false);
      return 0;
    }
    return lib.capture->Run(camera.Id(), block);
  });
}

IPCAM_API int Dorn_Cam_AudioIn_Init(IPCAM_HANDLE h, const WAVEFORMATEX* pcmFormat) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    LibraryState& lib = Lib();
    if (!camera || InAudioIn(lib, camera.get())) return kCamErrorNoCamera;
    const int opened = OpenTalk(camera.get(), true);
    if (opened < 0) return opened;
    {
      std::lock_guard<std::recursive_mutex> g(lib.lock);
      lib.audioIn.push_back(camera.get());
    }
    std::lock_guard<std::mutex> s(lib.sendLock);
    if (lib.converter || !lib.converterAllowed) return 0;
    lib.converterAllowed = false;
    lib.converter = std::make_unique<CAcmConverter>();
    WAVEFORMATEX source{};
    if (pcmFormat) {
      source.wFormatTag = pcmFormat->wFormatTag;
      source.nChannels = pcmFormat->nChannels;
      source.nSamplesPerSec = pcmFormat->nSamplesPerSec;
      source.wBitsPerSample = pcmFormat->wBitsPerSample;
      source.nBlockAlign = static_cast<WORD>(source.wBitsPerSample * source.nChannels / 8);
      source.nAvgBytesPerSec = source.nSamplesPerSec * pcmFormat->nBlockAlign;
    }
    return lib.converter->Open(source, ImaTalkFormat(), kTalkBufferSize, kTalkBufferSize);
  });
}

IPCAM_API int Dorn_Cam_SendAudioIn(IPCAM_HANDLE h, const char* pcm, int length) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    LibraryState& lib = Lib();
    std::lock_guard<std::mutex> s(lib.sendLock);
    if (!lib.converter) return kNoConverter;
    // A block that does not fit the buffers beside the input held from before is refused whole.
    if (length <= 0 || !pcm || static_cast<size_t>(length) > lib.talkInput.size() ||
        static_cast<size_t>(length) > kTalkBufferSize - lib.converter->Held())
      return kNotSent;
    std::memcpy(lib.talkInput.data(), pcm, static_cast<size_t>(length));
    int n = 0;
    if (lib.converter->Convert(length / 2, lib.talkInput.data(), lib.talkOutput.data(), &n, 0) != 0 || n == 0)
      return kNotSent;
    if (!InAudioIn(lib, camera.get())) return kNoConverter;
    return SendTalk(camera.get(), lib.talkOutput.data(), n);
  });
}

IPCAM_API int Dorn_Cam_AudioIn_Deinit(IPCAM_HANDLE h) {
  return CatchAll<int>(kCamErrorNoCamera, [&]() -> int {
    CameraUse camera(h);
    if (!camera) return kCamErrorNoCamera;
    LibraryState& lib = Lib();
    if (InAudioIn(lib, camera.get())) {
      OpenTalk(camera.get(), false);
      std::lock_guard<std::recursive_mutex> g(lib.lock);
      std::erase(lib.audioIn, camera.get());
    }
    return 0;
  });
}
