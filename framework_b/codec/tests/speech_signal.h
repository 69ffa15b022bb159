// A deterministic speech-like test signal: a voiced source with a gliding pitch and formant-shaped
// harmonics, syllable envelopes with pauses, and a little noise, at 8 kHz; and the SNR of a decoded copy.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<int16_t> SpeechLikeSignal(size_t samples, double peak = 12000) {
  std::vector<int16_t> out(samples);
  const double kPi = 3.14159265358979323846;
  double phase = 0;
  uint32_t noise = 12345;
  for (size_t n = 0; n < samples; ++n) {
    double t = n / 8000.0;
    double pitch = 140 + 60 * std::sin(2 * kPi * 1.3 * t);
    phase += 2 * kPi * pitch / 8000.0;
    double formant1 = 500 + 300 * std::sin(2 * kPi * 2.1 * t);
    double formant2 = 1500 + 600 * std::sin(2 * kPi * 1.7 * t + 1);
    double voiced = 0;
    for (int h = 1; h * pitch < 3600; ++h) {
      double f = h * pitch;
      double w = 1 / (1 + std::pow((f - formant1) / 150, 2)) + 0.5 / (1 + std::pow((f - formant2) / 200, 2));
      voiced += w * std::sin(h * phase) / std::sqrt(h);
    }
    double syllable = std::fmod(t, 0.35);
    double envelope = syllable < 0.25 ? std::sin(kPi * syllable / 0.25) : 0.0;
    noise = noise * 1664525u + 1013904223u;
    double hiss = ((noise >> 16) / 65536.0 - 0.5) * 0.02;
    double v = peak * (0.45 * envelope * voiced + hiss);
    out[n] = static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
  }
  return out;
}

// Signal-to-noise ratio in dB of got against ref, over the samples both have.
inline double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  double sig = 0, err = 0;
  for (size_t i = 0; i < ref.size() && i < got.size(); ++i) {
    sig += double(ref[i]) * ref[i];
    err += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
  }
  return 10 * std::log10(sig / std::max(err, 1.0));
}
