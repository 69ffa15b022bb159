// What the etrovision_cam stream loop makes of the encp stream client's messages, as pure pieces:
// the host codec of a video codec code, the frame kind of a picture type, the MS ADPCM format of
// the device's audio, and the cutter that hands audio on in whole 256-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "devbase/netdev_types.h"

namespace etrovision {

// "MPG1" 5, "MPG2" 6, "H263" 3, "H264" 4, "MJPG" 2; "DX50" and every other code (0 before the
// first frame) 1.
CODEC_TYPE VideoCodecOf(uint32_t code);
// 'I' and 'H' key frames, 'P', 'B'; any other type keeps the previous frame's kind.
ULONG FrameKindOf(char pictureType, ULONG previous);

// The device's audio: MS ADPCM, two channels at 8000 Hz in blocks of 256 bytes, with the format's
// 32-byte extension (samples per block and the seven standard coefficient pairs) in extension.
inline constexpr size_t kAudioBlockBytes = 256;
void SetMsAdpcmFormat(_tagAudioParams* audio);

// Audio data in whole blocks: what a message brings after the bytes kept from the last one is cut
// into blocks for deliver; the rest (fewer than a block) is kept for the next message. Nothing of
// an empty span.
class AudioBlocks {
 public:
  using Deliver = std::function<void(const uint8_t* block, size_t length)>;
  void Feed(std::span<const uint8_t> data, const Deliver& deliver);
  size_t Kept() const { return m_kept.size(); }
  void Clear() { m_kept.clear(); }

 private:
  std::vector<uint8_t> m_kept;  // always fewer than kAudioBlockBytes
};

}  // namespace etrovision
