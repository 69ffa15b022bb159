// The talk-back capture object and its two encoder threads.
#include "talk_back_capture.h"

#include <chrono>
#include <memory>
#include <vector>

#include "cam_manager.h"
#include "ima_adpcm.h"
#include "library_state.h"
#include "mulaw_encoder.h"
#include "wave_in_capture.h"

namespace {
constexpr size_t kOutputBytes = 16384;

// Returns a copy, so the library lock is not held during the sends or closes that follow. A camera
// in the copy may be gone by then, hence the CameraUse check at each use.
std::vector<CCamRecord*> TalkBackList() {
  LibraryState& lib = Lib();
  std::lock_guard<std::recursive_mutex> g(lib.lock);
  return lib.talkBack;
}
}  // namespace

void SendToTalkBackList(const char* data, int length) {
  for (CCamRecord* c : TalkBackList()) {
    // The hold keeps a camera deleted meanwhile from being freed under the send.
    CameraUse camera(c);
    if (camera) SendTalk(camera.get(), data, length);
  }
}

// When the channel does not open, the encoder and the stored id and block stay untouched.
int CTalkBackCapture::Start(int id, CCamRecord* camera, const _tagCamStreamBlock& block) {
  const int opened = OpenTalk(camera, true);
  return opened != 0 ? opened : Run(id, block);
}

int CTalkBackCapture::Run(int id, const _tagCamStreamBlock& block) {
  m_id = id;
  m_block = block;
  // A running encoder keeps its codec: a later camera with another codec changes only the stored
  // id and block.
  if (m_running) return 0;
  // Set before the thread starts, because its loop ends as soon as it reads false.
  m_running = true;
  switch (block.info.audioCodec) {
    case 1:
    case 8:
      m_thread = std::thread([this] { MulawThread(); });
      break;
    case 2:
    case 5:
    case 6:
      m_thread = std::thread([this] { ImaThread(); });
      break;
    default:
      break;  // the channel is open, but no sound this camera takes is recorded
  }
  return 0;
}

// The flag is cleared first so the encoder loop ends after its current pass. The join must come
// before another Run, since assigning to a std::thread that is still joinable terminates the
// process.
void CTalkBackCapture::Stop() {
  m_running = false;
  for (CCamRecord* c : TalkBackList()) {
    CameraUse camera(c);
    if (camera) OpenTalk(camera.get(), false);
  }
  if (m_thread.joinable()) m_thread.join();
  m_id = -1;
}

void CTalkBackCapture::MulawThread() {
  CMulawEncoder encoder;
  if (!encoder.Open(8000, 1)) return;
  std::vector<uint8_t> output(kOutputBytes);
  CWaveInCapture recorder;
  // Without a sound device the recorder never runs, Next keeps giving null and the loop idles
  // until Stop.
  recorder.Open(16, 8000, 1);
  while (m_running) {
    std::unique_ptr<WaveBuffer> b = recorder.Next();
    if (!b) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // Two bytes make one 16-bit mono sample, so half the recorded bytes is the sample count.
    const int n = encoder.Encode(reinterpret_cast<const int16_t*>(b->data.data()),
                                 static_cast<int>(b->recorded / 2), output.data(), output.size());
    if (n > 0) SendToTalkBackList(reinterpret_cast<const char*>(output.data()), n);
    recorder.Release(std::move(b));
  }
  recorder.Close();
}

void CTalkBackCapture::ImaThread() {
  std::vector<char> output(kOutputBytes);
  CWaveInCapture recorder;
  recorder.Open(16, 16000, 2);
  CAcmConverter converter;
  converter.Open(PcmTalkFormat(), ImaTalkFormat(), kOutputBytes, kOutputBytes);
  while (m_running) {
    std::unique_ptr<WaveBuffer> b = recorder.Next();
    if (!b) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    int n = 0;
    // The count covers the samples of both channels, twice the number of stereo frames. As n
    // starts at 0, a conversion that yields nothing sends nothing.
    converter.Convert(static_cast<int>(b->recorded / 2), reinterpret_cast<const char*>(b->data.data()),
                      output.data(), &n, 0);
    if (n > 0) SendToTalkBackList(output.data(), n);
    recorder.Release(std::move(b));
  }
  converter.Close();
  recorder.Close();
}
