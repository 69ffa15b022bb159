// Talk-back recording and mu-law without a sound card: the recorder over the null device and over
// devices that are missing or refuse, and the mu-law encoder checked by FFmpeg's own decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "mulaw_decode.h"
#include "mulaw_encoder.h"
#include "platform/warning_sink.h"
#include "wave_in_capture.h"

namespace {

// A device that is there or not and opens or refuses, recording nothing.
class StubInput : public platform::ISoundInput {
 public:
  // The two values fix what Present and Open answer, so a test can choose at which step the
  // recorder meets the failure.
  StubInput(bool present, int openResult) : m_present(present), m_open(openResult) {}
  bool Present() const override { return m_present; }
  int Open(const platform::SoundFormat&) override { return m_open; }
  // Each read fails, so a recorder that did open this device gets no sound from it.
  int Read(uint8_t*, size_t, uint32_t) override { return -1; }
  void Close() override {}

 private:
  bool m_present;
  int m_open;
};

bool Shown(const char* text) {
  for (const auto& w : platform::WarningSink::Instance().Current())
    if (w.text == text && w.source == "Error") return true;
  return false;
}

TEST(WaveInCapture, FullBuffersInRecordingOrder) {
  // The samples count up through the interleaved stream: frame 0 gives 0 and 1, frame 1 gives 2
  // and 3. A lost, repeated or swapped sample therefore breaks the sequence, also across the
  // border between two buffers.
  CWaveInCapture recorder(platform::MakeNullSoundInput(
      [](uint64_t frame, int channel, int) { return static_cast<int16_t>(frame * 2 + channel); }));
  EXPECT_EQ(recorder.Next(), nullptr);  // not recording
  ASSERT_EQ(recorder.Open(16, 16000, 2), 0);
  int16_t expected = 0;
  for (int b = 0; b < 2; ++b) {
    std::unique_ptr<WaveBuffer> buffer;
    // Polls for at most 500 * 10 ms, five seconds, because Next returns null while no buffer is
    // full.
    for (int i = 0; i < 500 && !buffer; ++i) {
      buffer = recorder.Next();
      if (!buffer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->recorded, CWaveInCapture::kWaveBufferBytes);
    for (size_t i = 0; i < buffer->recorded / 2; ++i, ++expected) {
      int16_t v;
      // Copies the two bytes out, since the buffer holds raw bytes and not int16_t objects.
      std::memcpy(&v, buffer->data.data() + 2 * i, 2);
      ASSERT_EQ(v, expected) << "buffer " << b << " sample " << i;
    }
    // Hands the buffer back to the recorder; the move leaves the local pointer empty, so the
    // samples must be read before this.
    recorder.Release(std::move(buffer));
  }
  recorder.Close();
  EXPECT_EQ(recorder.Next(), nullptr);
}

TEST(WaveInCapture, MissingOrRefusingDevices) {
  struct Case {
    const char* name;
    std::unique_ptr<platform::ISoundInput> device;
    int bits;
    int result;
    const char* warning;
  };
  Case cases[] = {
      {"no device", std::make_unique<StubInput>(false, 0), 16, -3, "No waveIn device"},
      {"refused", std::make_unique<StubInput>(true, -2), 16, -2, "waveInOpen() Error"},
      {"8-bit on the null device", platform::MakeNullSoundInput(), 8, -2, "waveInOpen() Error"},
  };
  // The loop variable is not const because the device is moved out of the row into the recorder.
  for (Case& c : cases) {
    // Closes the warnings of earlier rows. Two rows expect the same text, and the later one could
    // otherwise pass on the warning of the earlier.
    for (const auto& w : platform::WarningSink::Instance().Current())
      platform::WarningSink::Instance().Close(w.id);
    CWaveInCapture recorder(std::move(c.device));
    EXPECT_EQ(recorder.Open(c.bits, 8000, 1), c.result) << c.name;
    EXPECT_TRUE(Shown(c.warning)) << c.name;
    EXPECT_EQ(recorder.Next(), nullptr) << c.name;
  }
  // A device that fails while recording leaves the recorder without buffers until closed.
  CWaveInCapture failing(std::make_unique<StubInput>(true, 0));
  // Opening succeeds here, and the failure comes only with the first read; the pause gives that
  // read time to happen.
  EXPECT_EQ(failing.Open(16, 8000, 1), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(failing.Next(), nullptr);
}

TEST(Mulaw, OneBytePerSampleThatDecodesToTheSound) {
  CMulawEncoder encoder;
  uint8_t out[8192];
  // Before Open the encoder refuses even an empty input.
  EXPECT_EQ(encoder.Encode(nullptr, 0, out, sizeof out), -1);  // not open
  ASSERT_TRUE(encoder.Open(8000, 1));
  // The standard code points: silence, the loudest positive and negative samples.
  const int16_t points[] = {0, 32767, -32768};
  ASSERT_EQ(encoder.Encode(points, 3, out, sizeof out), 3);
  // Mu-law stores its bits inverted, so silence is FF. The two loudest samples differ only in the
  // top bit, the sign.
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x80);
  EXPECT_EQ(out[2], 0x00);

  std::vector<int16_t> sine(4082);
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 8000));
  const int n = encoder.Encode(sine.data(), static_cast<int>(sine.size()), out, sizeof out);
  ASSERT_EQ(n, 4082);
  const std::vector<int16_t> decoded = ipcam_test::DecodeMulaw(out, static_cast<size_t>(n));
  ASSERT_EQ(decoded.size(), sine.size());
  // Mu-law loses precision, so the samples are compared within a tolerance and not for equality.
  for (size_t i = 0; i < sine.size(); ++i) ASSERT_TRUE(ipcam_test::MulawClose(decoded[i], sine[i])) << i;
  // 100 samples need 100 bytes; with room for 99 the call fails instead of returning a shortened
  // result.
  EXPECT_EQ(encoder.Encode(sine.data(), 100, out, 99), -1);  // does not fit
}

}  // namespace
