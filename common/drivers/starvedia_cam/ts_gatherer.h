// Gathers MPEG transport-stream packets, as the StarVedia helper program sends them, into whole
// video and audio payload units. Pure: bytes in through Feed(), units out through Next().
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace starvedia {

enum class TsUnitKind { Video, Audio };

struct TsUnit {
  TsUnitKind kind;
  std::vector<uint8_t> data;  // the elementary-stream bytes after the PES header
};

class CTsGatherer {
 public:
  static constexpr size_t kPacketSize = 188;
  static constexpr uint16_t kVideoPid = 0x100;
  static constexpr uint16_t kAudioPid = 0x101;
  static constexpr size_t kVideoCapacity = 518400;
  static constexpr size_t kAudioCapacity = 10240;

  // Audio packets are gathered only while audio is on.
  void SetAudio(bool on) { m_audioOn = on; }
  // Forgets every unit in progress and every finished unit not yet taken.
  void Reset();

  // Reads one datagram in 188-byte packets from its start; a packet not starting with 0x47, an
  // adaptation field running past the packet and a trailing partial packet are skipped. A unit
  // ends at the next payload-unit start of its PID. A unit that would outgrow its buffer, or
  // whose PES header does not fit its first packet, is dropped whole.
  void Feed(std::span<const uint8_t> datagram);
  // The next finished unit, oldest first.
  std::optional<TsUnit> Next();

  size_t DroppedUnits() const { return m_dropped; }
  // Units waiting to be taken.
  size_t Pending() const { return m_ready.size(); }

 private:
  struct Assembly {
    std::vector<uint8_t> data;
    bool started = false;
    bool overrun = false;
  };
  void FeedPacket(std::span<const uint8_t> packet);
  void Gather(Assembly& a, TsUnitKind kind, size_t capacity, bool unitStart,
              std::span<const uint8_t> payload);
  void Finish(Assembly& a, TsUnitKind kind);

  Assembly m_video;
  Assembly m_audio;
  std::deque<TsUnit> m_ready;
  size_t m_dropped = 0;
  bool m_audioOn = false;
};

}  // namespace starvedia
