// IMA ADPCM of 16-bit PCM in the WAV block form the cameras' talk-back takes (2048-byte stereo
// blocks of 2041 frames), and the audio-in converter that holds what does not fill a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "devbase/netdev_types.h"

inline constexpr size_t kImaBlockBytes = 2048;
inline constexpr size_t kImaChannels = 2;
// Each channel's block holds a 4-byte header with the first sample, then 2040 samples in nibbles.
inline constexpr size_t kImaFramesPerBlock = 1 + (kImaBlockBytes - 4 * kImaChannels) * 2 / kImaChannels;
inline constexpr size_t kImaPcmBytesPerBlock = kImaFramesPerBlock * kImaChannels * 2;
static_assert(kImaFramesPerBlock == 2041 && kImaPcmBytesPerBlock == 8164);

// Encodes one block of kImaFramesPerBlock interleaved stereo frames; the step indexes carry from
// block to block.
class CImaAdpcmEncoder {
 public:
  void EncodeBlock(std::span<const int16_t, kImaFramesPerBlock * kImaChannels> pcm,
                   std::span<uint8_t, kImaBlockBytes> out);

 private:
  int m_index[kImaChannels] = {};
};

// The format the talk-back takes: IMA ADPCM, 2 channels at 16000 Hz, 2048-byte blocks.
WAVEFORMATEX ImaTalkFormat();
// The 16-bit PCM it is made of: 2 channels at 16000 Hz.
WAVEFORMATEX PcmTalkFormat();

// The audio-in converter: 16-bit PCM in, whole IMA ADPCM blocks out.
class CAcmConverter {
 public:
  // 0; -3 (and the warning "acmStreamOpen() Error") when the source is not 16-bit PCM of the
  // destination's rate and channels or the destination is not the talk-back format.
  int Open(const WAVEFORMATEX& source, const WAVEFORMATEX& destination, size_t inputSize, size_t outputSize);
  // The end flag: the held input is converted too, a last block padded with silence.
  static constexpr unsigned kEnd = 0x20;
  // Appends samples * 2 bytes of input to what is held and converts every whole block into output
  // (at most the output size); *outLength gets the bytes written. 0; -1 when the converter is not
  // open, or the input does not fit beside the held bytes (then nothing is taken).
  int Convert(int samples, const char* input, char* output, int* outLength, unsigned flags);
  void Close();
  size_t Held() const { return m_fill; }

 private:
  bool m_open = false;
  CImaAdpcmEncoder m_encoder;
  std::vector<uint8_t> m_input;
  size_t m_fill = 0;
  size_t m_outputSize = 0;
};
