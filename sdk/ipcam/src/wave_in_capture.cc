// The talk-back recorder over the platform's sound input.
#include "wave_in_capture.h"

#include "platform/warning_sink.h"

namespace {
constexpr const char* kWarningSource = "Error";
// The wait asked of one Read. Record looks at m_running only between reads, so this also bears on
// how long Close waits in its join.
constexpr uint32_t kReadWaitMs = 50;
}  // namespace

CWaveInCapture::CWaveInCapture(std::unique_ptr<platform::ISoundInput> device)
    : m_device(device ? std::move(device) : platform::MakeDefaultSoundInput()) {}

CWaveInCapture::~CWaveInCapture() { Close(); }

int CWaveInCapture::Open(int bits, int rate, int channels) {
  // Ends an earlier recording first: m_thread must be joined before it is assigned again.
  Close();
  if (!m_device || !m_device->Present()) {
    platform::WarningSink::Instance().Show(kWarningSource, "No waveIn device");
    return -3;
  }
  if (m_device->Open(platform::SoundFormat{bits, rate, channels}) != 0) {
    platform::WarningSink::Instance().Show(kWarningSource, "waveInOpen() Error");
    return -2;
  }
  // Set before the thread starts, as Record reads it without a lock. 16 bits in stereo make 4
  // bytes.
  m_frameBytes = static_cast<size_t>(bits / 8 * channels);
  m_running = true;
  m_thread = std::thread([this] { Record(); });
  return 0;
}

void CWaveInCapture::Record() {
  auto buffer = std::make_unique<WaveBuffer>();
  buffer->data.resize(kWaveBufferBytes);
  while (m_running) {
    const int n = m_device->Read(buffer->data.data() + buffer->recorded, kWaveBufferBytes - buffer->recorded,
                                 kReadWaitMs);
    if (n < 0) break;  // the device failed: the encoder gets no more buffers and idles until stopped
    buffer->recorded += static_cast<size_t>(n);
    // A buffer is handed over only when full, as the wave-input service marks it done.
    if (buffer->recorded + m_frameBytes <= kWaveBufferBytes) continue;
    // Reached when less than one whole frame still fits.
    std::lock_guard<std::mutex> g(m_lock);
    if (m_done.size() < kMaxKept) {
      m_done.push_back(std::move(buffer));
      buffer = std::make_unique<WaveBuffer>();
      buffer->data.resize(kWaveBufferBytes);
    } else {
      // With the queue full, the newest sound is dropped by refilling the same buffer; the older
      // buffers stay in order.
      buffer->recorded = 0;
    }
  }
}

// Null means either stopped or nothing full yet. The caller owns the buffer it gets.
std::unique_ptr<WaveBuffer> CWaveInCapture::Next() {
  if (!m_running) return nullptr;
  std::lock_guard<std::mutex> g(m_lock);
  if (m_done.empty()) return nullptr;
  auto b = std::move(m_done.front());
  m_done.pop_front();
  return b;
}

void CWaveInCapture::Close() {
  m_running = false;
  // The join precedes the device's Close, so no Read is under way on it. A partly filled buffer is
  // lost.
  if (m_thread.joinable()) m_thread.join();
  if (m_device) m_device->Close();
  std::lock_guard<std::mutex> g(m_lock);
  m_done.clear();
}
