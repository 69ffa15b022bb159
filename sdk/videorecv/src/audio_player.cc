/*
 * Plays the live sound block by block on the default device, pacing itself only by the device's
 * played-byte count. Write scales a block into the next slot of a ring and notes the total byte
 * count at which that slot will have played out. A slot not yet played out makes Write drop the
 * new block instead of waiting.
 */
#include "audio_player.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"

namespace videorecv {

void ScaleSamples(const uint8_t* in, uint8_t* out, size_t count, uint16_t volume) {
  if (volume == 0xFFFF) {
    std::memcpy(out, in, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const int32_t centred = static_cast<int32_t>(in[i]) - 128;
    // The product fits 32 bits and the division truncates toward 128: a sample of 228 at volume
    // 0x8000 gives 100 * 32768 / 65535 = 50, stored as 178.
    out[i] = static_cast<uint8_t>(128 + centred * volume / 0xFFFF);
  }
}

CAudioPlayer::CAudioPlayer() {
  auto device = platform::MakeDefaultSoundOutput();
  if (device && device->Open({8, 8000, 1}) == 0) {
    m_device = std::move(device);
  } else {
    NETDEV_LOGD("waveOutOpen failed");
  }
}

int CAudioPlayer::Write(const uint8_t* data, size_t length) {
  if (!m_device) return kNoDevice;
  Block& block = m_blocks[static_cast<size_t>(m_next)];
  if (block.queued && m_device->PlayedBytes() < block.endsAt) return kStillPlaying;
  block.length = static_cast<uint32_t>(std::min(length, kBlockBytes));
  ScaleSamples(data, block.data.data(), block.length, static_cast<uint16_t>(m_volume.load() & 0xFFFF));
  if (m_device->Write(block.data.data(), block.length) != 0) {
    // m_next and m_queuedBytes stay as they were, so the next call tries this same slot again.
    block.queued = false;
    return kFailed;
  }
  m_queuedBytes += block.length;
  block.endsAt = m_queuedBytes;
  block.queued = true;
  m_next = (m_next + 1) % kBlocks;
  return kOk;
}

bool CAudioPlayer::SetVolume(uint32_t volume) {
  if (!m_device) return false;
  const uint32_t v = std::min<uint32_t>(volume, 0xFFFF);
  m_volume = (v << 16) | v;
  return true;
}

}  // namespace videorecv
