// CTalkbackBlocks: blocks of the voice channel out of the host's audio.
#include "fwb_shared/talkback_blocks.h"

#include <algorithm>
#include <cstring>

namespace talkback {

CTalkbackBlocks::Result CTalkbackBlocks::Feed(std::span<const uint8_t> data, const SendFn& sendBlock) {
  const size_t kBlockSize = m_block.size();
  if (data.size() < kBlockSize && m_pending == 0)
    return data.empty() || sendBlock(data.data(), data.size()) ? Result::kSent : Result::kSendFailed;
  size_t used = 0;
  if (m_pending > 0) {
    used = std::min(kBlockSize - m_pending, data.size());
    std::memcpy(m_block.data() + m_pending, data.data(), used);
    m_pending += used;
    if (m_pending < kBlockSize) return Result::kSent;
    if (!sendBlock(m_block.data(), kBlockSize)) {
      // The block stays as it was before this call; the call's bytes are not kept.
      m_pending -= used;
      return Result::kPendingFailed;
    }
    m_pending = 0;
  }
  while (data.size() - used >= kBlockSize) {
    if (!sendBlock(data.data() + used, kBlockSize)) return Result::kSendFailed;
    used += kBlockSize;
  }
  m_pending = data.size() - used;
  std::memcpy(m_block.data(), data.data() + used, m_pending);
  return Result::kSent;
}

}  // namespace talkback
