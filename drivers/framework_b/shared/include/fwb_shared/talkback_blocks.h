// Talk-back audio cut into an SDK voice channel's fixed blocks (hikvision_cam's of 160 bytes,
// fine_cam_v2's of 640): what the host hands over goes out block by block, a remainder waits for
// the next call. Pure: the caller owns the send and the channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace talkback {

class CTalkbackBlocks {
 public:
  explicit CTalkbackBlocks(size_t blockSize) : m_block(blockSize) {}
  // One send of the voice channel; false when it failed.
  using SendFn = std::function<bool(const uint8_t* data, size_t size)>;
  // kPendingFailed: the pending block's own send failed (nothing else was tried).
  enum class Result { kSent, kSendFailed, kPendingFailed };

  // A call shorter than a block with nothing pending goes out at once, as it is. Otherwise the
  // pending bytes are completed first (a short call only adds to them, so audio never leaves out
  // of order), then whole blocks are sent, and a remainder of 1 to a block's size waits. kSendFailed
  // at the first failed send of whole blocks: what was not sent of this call is dropped;
  // kPendingFailed when the pending block's send failed, which keeps the pending bytes as they were.
  Result Feed(std::span<const uint8_t> data, const SendFn& sendBlock);
  size_t Pending() const { return m_pending; }
  size_t BlockSize() const { return m_block.size(); }
  void Clear() { m_pending = 0; }

 private:
  std::vector<uint8_t> m_block;
  size_t m_pending = 0;
};

}  // namespace talkback
