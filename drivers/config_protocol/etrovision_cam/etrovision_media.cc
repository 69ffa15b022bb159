// The stream loop's pure pieces.
#include "etrovision_media.h"

#include <cstring>

#include "common/audio_format.h"
#include "encp/encp_wire.h"

namespace etrovision {

CODEC_TYPE VideoCodecOf(uint32_t code) {
  switch (code) {
    case EncpCode("MPG1"):
      return static_cast<CODEC_TYPE>(5);
    case EncpCode("MPG2"):
      return static_cast<CODEC_TYPE>(6);
    case EncpCode("H263"):
      return CODEC_H263;
    case EncpCode("H264"):
      return CODEC_H264;
    case EncpCode("MJPG"):
      return CODEC_MJPEG;
    // An unknown code is not an error, so the caller has a codec to pass on even before the first
    // frame.
    default:
      return CODEC_MPEG4;
  }
}

ULONG FrameKindOf(char pictureType, ULONG previous) {
  switch (pictureType) {
    case 'I':
    case 'H':
      return FRAME_I;
    case 'P':
      return FRAME_P;
    case 'B':
      return FRAME_B;
    // An unrecognised type after a 'P' picture stays FRAME_P, so the caller must pass in the kind
    // returned last.
    default:
      return previous;
  }
}

void SetMsAdpcmFormat(_tagAudioParams* audio) {
  netdev::SetAudioFormat(audio, CODEC_AUDIO_MSADPCM,
                         WAVEFORMATEX{.wFormatTag = 2,
                                      .nChannels = 2,
                                      .nSamplesPerSec = 8000,
                                      .nAvgBytesPerSec = 8000,
                                      .nBlockAlign = kAudioBlockBytes,
                                      .wBitsPerSample = 16,
                                      .cbSize = 32});
  // The extension an MS ADPCM decoder needs: samples per block ((256 - 7 x 2) x 2 / 2 + 2 for two
  // channels), the coefficient count and the seven standard coefficient pairs, little-endian.
  static constexpr int16_t kWords[16] = {244, 7,  256, 0, 512, -256, 0,   0,
                                         192, 64, 240, 0, 460, -208, 392, -232};
  // Must stay as long as cbSize above, 32 bytes. Going through uint16_t keeps the sign of a
  // negative coefficient out of the shift: -256 is 0xFF00 and is stored as 00 FF.
  BYTE extension[2 * 16];
  for (size_t i = 0; i < 16; ++i) {
    extension[2 * i] = static_cast<BYTE>(static_cast<uint16_t>(kWords[i]) & 0xFF);
    extension[2 * i + 1] = static_cast<BYTE>(static_cast<uint16_t>(kWords[i]) >> 8);
  }
  StoreAudioExtension(*audio, 0, extension, sizeof extension);
}

// With 100 bytes kept, a message of 500 first gives 156 to complete a block, then one whole block
// straight from data, and the last 88 are kept. The pointer given to deliver holds only during the
// call, and deliver must not feed or clear this object.
void AudioBlocks::Feed(std::span<const uint8_t> data, const Deliver& deliver) {
  if (data.empty()) return;
  size_t at = 0;
  if (!m_kept.empty()) {
    const size_t take = std::min(kAudioBlockBytes - m_kept.size(), data.size());
    m_kept.insert(m_kept.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    at = take;
    // Still short of a block: 100 kept and 50 new leave 150 waiting, and all of data has been
    // used.
    if (m_kept.size() < kAudioBlockBytes) return;
    deliver(m_kept.data(), kAudioBlockBytes);
    m_kept.clear();
  }
  for (; data.size() - at >= kAudioBlockBytes; at += kAudioBlockBytes)
    deliver(data.data() + at, kAudioBlockBytes);
  // Replaces the kept bytes and leaves none when data ended on a block boundary.
  m_kept.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
}

}  // namespace etrovision
