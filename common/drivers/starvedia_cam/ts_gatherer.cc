/*
 * Cuts a transport stream into whole elementary-stream units, with one assembly in progress for
 * video and one for audio. Feed splits a datagram into packets, FeedPacket finds the payload and
 * picks the assembly by pid, and Gather appends to it. The next unit start on that pid makes
 * Finish queue the unit for Next.
 */
#include "ts_gatherer.h"

namespace starvedia {

namespace {
constexpr uint8_t kSyncByte = 0x47;
constexpr size_t kPesFixedHeader = 9;  // start code, stream id, length, flags, header-data length
}  // namespace

void CTsGatherer::Reset() {
  m_video = Assembly{};
  m_audio = Assembly{};
  m_ready.clear();
}

void CTsGatherer::Feed(std::span<const uint8_t> datagram) {
  for (size_t pos = 0; datagram.size() - pos >= kPacketSize; pos += kPacketSize)
    FeedPacket(datagram.subspan(pos, kPacketSize));
}

std::optional<TsUnit> CTsGatherer::Next() {
  if (m_ready.empty()) return std::nullopt;
  TsUnit unit = std::move(m_ready.front());
  m_ready.pop_front();
  return unit;
}

void CTsGatherer::FeedPacket(std::span<const uint8_t> p) {
  if (p[0] != kSyncByte) return;
  const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  const bool unitStart = (p[1] & 0x40) != 0;
  size_t start = 4;
  if (p[3] & 0x20) start = size_t{p[4]} + 5;
  // A length byte of 183 gives 188, an empty payload that is still valid; 200 gives 205 and the
  // packet is skipped.
  if (start > kPacketSize) return;
  const auto payload = p.subspan(start);
  if (pid == kVideoPid)
    Gather(m_video, TsUnitKind::Video, kVideoCapacity, unitStart, payload);
  else if (pid == kAudioPid && m_audioOn)
    Gather(m_audio, TsUnitKind::Audio, kAudioCapacity, unitStart, payload);
}

void CTsGatherer::Gather(Assembly& a, TsUnitKind kind, size_t capacity, bool unitStart,
                         std::span<const uint8_t> payload) {
  if (unitStart) {
    Finish(a, kind);
    // The first test guards the read of payload[8]. Finish has just cleared the assembly, so
    // continuations are ignored after this return.
    if (payload.size() < kPesFixedHeader || payload.size() < kPesFixedHeader + payload[8]) {
      ++m_dropped;
      return;
    }
    payload = payload.subspan(kPesFixedHeader + payload[8]);
    a.started = true;
  }
  if (!a.started || a.overrun) return;
  if (a.data.size() + payload.size() > capacity) {
    // The unit stays started, so Finish counts it as dropped, once.
    a.overrun = true;
    a.data.clear();
    return;
  }
  a.data.insert(a.data.end(), payload.begin(), payload.end());
}

void CTsGatherer::Finish(Assembly& a, TsUnitKind kind) {
  if (a.started) {
    if (a.overrun)
      ++m_dropped;
    else
      m_ready.push_back({kind, std::move(a.data)});
  }
  a = Assembly{};
}

}  // namespace starvedia
