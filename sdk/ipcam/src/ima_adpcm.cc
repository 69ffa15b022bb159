/*
 * Turns 16-bit stereo PCM into fixed-size IMA ADPCM blocks for talk-back. CAcmConverter collects
 * input of any length in a buffer, hands each full block of PCM to CImaAdpcmEncoder and keeps the
 * remainder for the next call. Open must succeed before Convert, and it also resets the encoder,
 * whose step indexes otherwise run on from block to block. The two format functions describe both
 * ends of the conversion, and Open checks its arguments against the compressed one.
 */
#include "ima_adpcm.h"

#include <algorithm>
#include <cstring>

#include "platform/warning_sink.h"

namespace {

constexpr int16_t kSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the nibble without its sign bit: small differences shrink the step slowly, large ones
// raise it quickly.
constexpr int kIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// One sample: the nibble, with predictor and index moved as the decoder will move them.
uint8_t EncodeSample(int sample, int& predictor, int& index) {
  // The index must be within 0 to 88 here; the clamp at the end keeps it so for the next sample.
  const int step = kSteps[index];
  int diff = sample - predictor;
  uint8_t nibble = 0;
  if (diff < 0) {
    nibble = 8;
    diff = -diff;
  }
  // delta rebuilds the difference from the nibble with the decoder's truncating shifts, so
  // rounding errors do not pile up between the two sides. With step 7, predictor 0 and sample 10:
  // bit 4 leaves 3, bit 2 leaves 0, delta is 0 + 7 + 3 = 10, the nibble is 6 and the index moves
  // from 0 to 6.
  int delta = step >> 3;
  if (diff >= step) {
    nibble |= 4;
    diff -= step;
    delta += step;
  }
  if (diff >= step >> 1) {
    nibble |= 2;
    diff -= step >> 1;
    delta += step >> 1;
  }
  if (diff >= step >> 2) {
    nibble |= 1;
    delta += step >> 2;
  }
  predictor = std::clamp(predictor + ((nibble & 8) ? -delta : delta), -32768, 32767);
  index = std::clamp(index + kIndexStep[nibble & 7], 0, 88);
  return nibble;
}

}  // namespace

void CImaAdpcmEncoder::EncodeBlock(std::span<const int16_t, kImaFramesPerBlock * kImaChannels> pcm,
                                   std::span<uint8_t, kImaBlockBytes> out) {
  int predictor[kImaChannels];
  for (size_t ch = 0; ch < kImaChannels; ++ch) {
    // The first sample is stored exactly, low byte first, and restarts the predictor. With the
    // step index beside it, a decoder can start at any block.
    predictor[ch] = pcm[ch];
    const uint16_t first = static_cast<uint16_t>(pcm[ch]);
    out[4 * ch] = static_cast<uint8_t>(first);
    out[4 * ch + 1] = static_cast<uint8_t>(first >> 8);
    out[4 * ch + 2] = static_cast<uint8_t>(m_index[ch]);
    out[4 * ch + 3] = 0;
  }
  // Then per channel in turn four bytes: eight samples, the earlier one in the low nibble.
  size_t at = 4 * kImaChannels;
  // Frame 0 is already in the header, so 2040 frames remain: 255 groups of 8, each taking 8 bytes,
  // which with the 8 header bytes fills 2048.
  for (size_t frame = 1; frame < kImaFramesPerBlock; frame += 8) {
    for (size_t ch = 0; ch < kImaChannels; ++ch) {
      for (size_t k = 0; k < 8; k += 2) {
        const uint8_t lo = EncodeSample(pcm[(frame + k) * kImaChannels + ch], predictor[ch], m_index[ch]);
        const uint8_t hi = EncodeSample(pcm[(frame + k + 1) * kImaChannels + ch], predictor[ch], m_index[ch]);
        out[at++] = static_cast<uint8_t>(lo | (hi << 4));
      }
    }
  }
}

WAVEFORMATEX ImaTalkFormat() {
  WAVEFORMATEX f{};
  f.wFormatTag = 0x11;
  f.nChannels = kImaChannels;
  f.nSamplesPerSec = 16000;
  // 16000 samples * 2 channels * 4 bits / 8; the block headers are not counted in this rate.
  f.nAvgBytesPerSec = 16000;
  f.nBlockAlign = kImaBlockBytes;
  f.wBitsPerSample = 4;
  f.cbSize = 2;
  return f;
}

WAVEFORMATEX PcmTalkFormat() {
  WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = kImaChannels;
  f.nSamplesPerSec = 16000;
  f.nAvgBytesPerSec = 64000;
  f.nBlockAlign = 4;
  f.wBitsPerSample = 16;
  return f;
}

int CAcmConverter::Open(const WAVEFORMATEX& source, const WAVEFORMATEX& destination, size_t inputSize,
                        size_t outputSize) {
  // Closing first means a failed Open leaves the converter closed, with earlier held input
  // dropped.
  Close();
  const WAVEFORMATEX talk = ImaTalkFormat();
  // The block encoder converts, it does not resample or mix: the source must be the talk-back
  // format's rate and channels in 16-bit PCM.
  const bool usable = source.wFormatTag == 1 && source.wBitsPerSample == 16 &&
                      source.nChannels == talk.nChannels && source.nSamplesPerSec == talk.nSamplesPerSec &&
                      destination.wFormatTag == talk.wFormatTag && destination.nChannels == talk.nChannels &&
                      destination.nSamplesPerSec == talk.nSamplesPerSec &&
                      destination.nBlockAlign == talk.nBlockAlign;
  // Each buffer must hold at least one whole block, otherwise Convert could never produce
  // anything.
  if (!usable || inputSize < kImaPcmBytesPerBlock || outputSize < kImaBlockBytes) {
    platform::WarningSink::Instance().Show("Error", "acmStreamOpen() Error");
    return -3;
  }
  m_input.assign(inputSize, 0);
  m_fill = 0;
  m_outputSize = outputSize;
  // A fresh encoder starts both channels at step index 0.
  m_encoder = CImaAdpcmEncoder();
  m_open = true;
  return 0;
}

int CAcmConverter::Convert(int samples, const char* input, char* output, int* outLength, unsigned flags) {
  if (outLength) *outLength = 0;
  if (!m_open || samples < 0 || !outLength || (samples > 0 && !input)) return -1;
  // samples counts single 16-bit values over both channels, so one block needs 4082 of them, 8164
  // bytes.
  const size_t bytes = static_cast<size_t>(samples) * 2;
  // m_fill never exceeds the buffer size, so the subtraction cannot wrap.
  if (bytes > m_input.size() - m_fill) return -1;
  if (bytes) std::memcpy(m_input.data() + m_fill, input, bytes);
  m_fill += bytes;
  // Input that already ends on a block boundary gets no padding, so no extra silent block appears.
  // With 9000 bytes held and a buffer of 16328, zeros fill it to 16328, which is two blocks.
  if ((flags & kEnd) && m_fill % kImaPcmBytesPerBlock) {
    const size_t padded =
        std::min(m_input.size(), (m_fill / kImaPcmBytesPerBlock + 1) * kImaPcmBytesPerBlock);
    std::memset(m_input.data() + m_fill, 0, padded - m_fill);
    m_fill = padded;
  }
  size_t used = 0, written = 0;
  alignas(int16_t) int16_t frames[kImaFramesPerBlock * kImaChannels];
  // Stops at whichever runs out first, a full block of input or room for one of output; input left
  // because the output is full stays held.
  while (m_fill - used >= kImaPcmBytesPerBlock && m_outputSize - written >= kImaBlockBytes) {
    // Copied into an aligned int16_t array because the held input is a byte buffer.
    std::memcpy(frames, m_input.data() + used, kImaPcmBytesPerBlock);
    uint8_t block[kImaBlockBytes];
    m_encoder.EncodeBlock(frames, block);
    std::memcpy(output + written, block, kImaBlockBytes);
    used += kImaPcmBytesPerBlock;
    written += kImaBlockBytes;
  }
  // What did not fill a block waits for the next call.
  std::memmove(m_input.data(), m_input.data() + used, m_fill - used);
  m_fill -= used;
  *outLength = static_cast<int>(written);
  return 0;
}

// Held input is discarded, not encoded; pass kEnd to Convert beforehand to get it out.
void CAcmConverter::Close() {
  m_open = false;
  m_input.clear();
  m_fill = 0;
}
