/*
 * Turns single NAL units into frames ready to deliver and judges the camera's other input. Feed
 * sorts each unit by type: 7 restarts the header store, 6 and 8 append to it, 5 is joined behind
 * the stored headers in the key buffer, and other types pass through uncopied. The assembler
 * carries headers, picture size and a drop state from call to call, so units must come in stream
 * order.
 */
#include "keekoon_media.h"

#include <algorithm>
#include <cstring>

#include "common/aligned_memory.h"
#include "common/stream_probes.h"
#include "platform/log.h"

namespace keekoon {
namespace {

constexpr int kWideFrom = 688;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

constexpr std::string_view kPlayerTag = "<span id=\"span_newocx\" style=\"display:none\">";
constexpr std::string_view kVersionCall = "vx.GetNvxVersion";

}  // namespace

int NalUnitType(std::span<const uint8_t> unit) {
  // A bare start code has four bytes and fails this test, so its first byte is read and gives type
  // 0. A header byte 0x67 gives 0x67 & 0x1F = 7.
  if (unit.size() >= 5 && std::memcmp(unit.data(), kStartCode, 4) == 0) return unit[4] & 0x1F;
  if (unit.empty()) return -1;
  return unit[0] & 0x1F;
}

DeliveryShape ShapeOf(int width, int height) {
  if (width >= kWideFrom) return {CODEC_H264_ALT, 2 * height};
  return {CODEC_H264, height};
}

std::optional<std::span<const uint8_t>> AudioPayload(std::span<const uint8_t> packet) {
  if (packet.size() <= 4) return std::nullopt;
  return packet.subspan(4);
}

int ClassifyPage(int status, std::string_view reply) {
  if (status != 200) return -1;
  // Looked for before the player tag, so a page with both gives 1.
  if (reply.find("401") != std::string_view::npos) return 1;
  if (reply.find(kPlayerTag) != std::string_view::npos && reply.find(kVersionCall) != std::string_view::npos) return 0;
  return -1;
}

CNalAssembler::~CNalAssembler() { netdev::AlignedFree(m_key); }

bool CNalAssembler::Reserve(size_t needed) {
  if (m_key && needed <= m_keyCapacity) return true;
  const size_t size = m_key ? needed : std::max(needed, kFirstKeyBytes);
  if (m_failNextAllocation) {
    m_failNextAllocation = false;
    return false;
  }
  // Replaced, not grown in place: nothing of the old frame is kept.
  void* block = netdev::AlignedAlloc(static_cast<uint32_t>(size), 16);
  if (!block) return false;
  // Freed only once the new block is in hand: a failed allocation leaves the old buffer and its
  // capacity valid.
  netdev::AlignedFree(m_key);
  m_key = static_cast<uint8_t*>(block);
  m_keyCapacity = size;
  return true;
}

CNalAssembler::Outcome CNalAssembler::Feed(std::span<const uint8_t> unit) {
  switch (NalUnitType(unit)) {
    case 7:
      // A set the store cannot hold is dropped; the stored one stays.
      if (unit.size() > kHeaderStoreBytes) return {Outcome::kDropped, {}};
      std::memcpy(m_header, unit.data(), unit.size());
      m_headerLength = unit.size();
      return {Outcome::kStored, {}};
    case 6:
    case 8:
      // The subtraction cannot wrap, as m_headerLength never passes kHeaderStoreBytes. With 100
      // bytes stored, 28 more fit.
      if (unit.size() > kHeaderStoreBytes - m_headerLength) return {Outcome::kDropped, {}};
      std::memcpy(m_header + m_headerLength, unit.data(), unit.size());
      m_headerLength += unit.size();
      return {Outcome::kStored, {}};
    case 5: {
      // The store is read but not emptied, so a later IDR slice without new parameter sets gets
      // the same headers.
      const size_t total = m_headerLength + unit.size();
      if (total > kMaxFrameBytes) return {Outcome::kDropped, {}};
      if (!Reserve(total)) return {Outcome::kNoMemory, {}};
      std::memcpy(m_key, m_header, m_headerLength);
      if (m_copy && unit.size() % 16 == 0 && unit.size() >= 64)
        m_copy(m_key + m_headerLength, unit.data(), static_cast<uint32_t>(unit.size()));
      else
        std::memcpy(m_key + m_headerLength, unit.data(), unit.size());
      Outcome out{Outcome::kKeyFrame, {m_key, total}};
      // A size beyond any the host takes: neither this picture nor those that follow it are any
      // the host can show.
      m_untilKey = netdev::H264SizeBeyondPictures(out.frame);
      if (m_untilKey) return {Outcome::kDropped, {}};
      int width = 0, height = 0;
      // When the size cannot be read the frame still goes out, under the last known width and
      // height.
      if (netdev::GetH264VideoSize(out.frame, &width, &height) == 1 && IsPictureSize(width, height)) {
        m_width = width;
        m_height = height;
        out.sizeRead = true;
      } else {
        NETDEV_LOGD("ParseH264NALU Failed!!!!");
      }
      return out;
    }
    case -1:
      return {Outcome::kDropped, {}};
    default:
      if (m_untilKey) return {Outcome::kDropped, {}};
      // A view of the caller's bytes, not a copy.
      return {Outcome::kFrame, unit};
  }
}

}  // namespace keekoon
