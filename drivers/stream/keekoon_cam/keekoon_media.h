// What keekoon_cam makes of the camera's input, as pure functions over bytes: the NAL units of the
// streaming library assembled into key frames (the latest parameter sets, then the IDR slice), the
// delivery shape of a picture size, the audio payload, and the identification page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "devbase/netdev_types.h"

namespace keekoon {

// The unit type (low 5 bits of the NAL header byte): the fifth byte after a start code
// 00 00 00 01, else the first byte; -1 for a unit too short to have one.
int NalUnitType(std::span<const uint8_t> unit);

// Codec and height a frame goes out with: the camera's wide pictures (688 pixels and up) are
// fields, delivered as the second H.264 code at twice the height.
struct DeliveryShape {
  CODEC_TYPE codec;
  int height;
};
DeliveryShape ShapeOf(int width, int height);

// The audio payload of a packet: the packet without its 4-byte head; nothing for a packet of 4
// bytes or fewer (nothing would be left to play).
std::optional<std::span<const uint8_t>> AudioPayload(std::span<const uint8_t> packet);

// The camera's answer to "GET /": 0 the camera (its player tag and version call), 1 a page that
// holds "401", -1 anything else (status other than 200 included).
int ClassifyPage(int status, std::string_view reply);
inline constexpr const char* kModelText = "Intutek - IPCamera";

// A block copy of the common helpers (BlockCopy64 or BlockCopy128), or none for plain copies.
using CopyRoutine = void (*)(void* destination, const void* source, uint32_t length);

// Assembles the units of one session. Not thread-safe: the session's library thread alone feeds it.
class CNalAssembler {
 public:
  static constexpr size_t kHeaderStoreBytes = 128;
  static constexpr size_t kFirstKeyBytes = 115200;
  static constexpr size_t kMaxFrameBytes = 16 * 1024 * 1024;

  explicit CNalAssembler(CopyRoutine copy = nullptr) : m_copy(copy) {}
  ~CNalAssembler();
  CNalAssembler(const CNalAssembler&) = delete;
  CNalAssembler& operator=(const CNalAssembler&) = delete;

  struct Outcome {
    enum Kind {
      kStored,      // a parameter set or SEI went into the header store; nothing to deliver
      kKeyFrame,    // frame: the stored headers and the IDR slice
      kFrame,       // frame: the unit as it came
      kDropped,     // a unit that does not fit the store or the frame cap, a key frame whose
                    // sequence parameter set gives a size beyond any the host takes and the
                    // frames after it until the next key frame; nothing delivered
      kNoMemory,    // the key buffer could not grow; nothing delivered
    } kind;
    std::span<const uint8_t> frame;  // valid until the next Feed
    bool sizeRead = false;           // a key frame whose sequence parameter set gave the size
  };
  // One unit as the library handed it (start code included). Width and height change only when a
  // key frame's sequence parameter set is read.
  Outcome Feed(std::span<const uint8_t> unit);

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  size_t HeaderLength() const { return m_headerLength; }
  size_t KeyCapacity() const { return m_keyCapacity; }
  // Tests: fail the next key buffer allocation.
  void FailNextAllocation() { m_failNextAllocation = true; }

 private:
  bool Reserve(size_t needed);

  CopyRoutine m_copy;
  int m_width = 320, m_height = 240;
  size_t m_headerLength = 0;
  uint8_t m_header[kHeaderStoreBytes] = {};
  uint8_t* m_key = nullptr;
  size_t m_keyCapacity = 0;
  bool m_failNextAllocation = false;
  bool m_untilKey = false;  // a key frame was dropped: the frames that follow it are dropped too
};

}  // namespace keekoon
