// An H.264 picture without end on an RTSP connection that carries RTP interleaved: from the
// rewrite's start every video packet becomes one more slice of the picture begun, under one time
// stamp and without the marker, so no picture is ever whole while the packets keep coming. The rewrite starts wherever the camera's bytes are; it forwards
// them untouched until an interleaved video packet begins, and follows the items from there.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace netdev_lifetime {

class EndlessInterleavedPicture {
 public:
  std::string operator()(std::string_view block) {
    m_held.append(block.data(), block.size());
    std::string out;
    if (!m_synced && !Sync(&out)) return out;
    size_t at = 0;
    for (;;) {
      const size_t left = m_held.size() - at;
      if (left == 0) break;
      if (m_held[at] == '$') {
        if (left < 4) break;
        const size_t length = (static_cast<uint8_t>(m_held[at + 2]) << 8) | static_cast<uint8_t>(m_held[at + 3]);
        if (left < 4 + length) break;
        std::string item = m_held.substr(at, 4 + length);
        if (item[1] == 0) Rewrite(&item);
        out += item;
        at += 4 + length;
        continue;
      }
      // An RTSP message among the packets (a reply to a keep-alive): passed on whole.
      const size_t head = m_held.find("\r\n\r\n", at);
      if (head == std::string::npos) {
        if (left > kMostHead) return Lost(out);
        break;
      }
      const size_t end = head + 4 + ContentLength(std::string_view(m_held).substr(at, head - at));
      if (end > m_held.size()) break;
      out.append(m_held, at, end - at);
      at = end;
    }
    m_held.erase(0, at);
    return out;
  }

 private:
  static constexpr size_t kMostHead = 8192;
  static constexpr size_t kRtpHeader = 12;

  // Finds the first interleaved video packet (channel 0, RTP version 2, a dynamic payload type)
  // and forwards what came before it.
  bool Sync(std::string* out) {
    for (size_t at = m_held.find('$'); at != std::string::npos; at = m_held.find('$', at + 1)) {
      if (m_held.size() - at < 6) break;
      const auto version = static_cast<uint8_t>(m_held[at + 4]), type = static_cast<uint8_t>(m_held[at + 5]);
      if (m_held[at + 1] != 0 || (version & 0xC0) != 0x80 || (type & 0x7F) < 96) continue;
      out->append(m_held, 0, at);
      m_held.erase(0, at);
      m_synced = true;
      return true;
    }
    // Keep the last few bytes: a packet's start may straddle two blocks.
    const size_t keep = std::min<size_t>(m_held.size(), 5);
    out->append(m_held, 0, m_held.size() - keep);
    m_held.erase(0, m_held.size() - keep);
    return false;
  }

  // Not where an item begins after all: hunt again from here.
  std::string Lost(std::string out) {
    m_synced = false;
    Sync(&out);
    return out;
  }

  void Rewrite(std::string* item) {
    std::string& p = *item;
    const size_t rtp = 4;
    if (p.size() < rtp + kRtpHeader + 2) return;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(p[rtp + i]); };
    size_t payload = kRtpHeader + 4 * (byte(0) & 0x0F);
    if ((byte(0) & 0x10) && p.size() >= rtp + payload + 4)
      payload += 4 + 4 * ((byte(payload + 2) << 8) | byte(payload + 3));
    if (p.size() < rtp + payload + 2) return;
    p[rtp + 1] = static_cast<char>(byte(1) & 0x7F);  // no marker: the picture goes on
    if (!m_started) {
      for (int i = 0; i < 4; ++i) m_timestamp[i] = p[rtp + 4 + i];
      m_started = true;
    }
    for (int i = 0; i < 4; ++i) p[rtp + 4 + i] = m_timestamp[i];
    // A slice that goes on the picture already begun (its first macroblock is not the picture's
    // first), so none of them starts the next picture.
    const uint8_t nri = byte(payload) & 0x60;
    p[rtp + payload] = static_cast<char>(nri | 1);
    p[rtp + payload + 1] = static_cast<char>(0x40 | (byte(payload + 1) & 0x1F));
  }

  static size_t ContentLength(std::string_view head) {
    static constexpr std::string_view kName = "\ncontent-length:";
    for (size_t i = 0; i + kName.size() <= head.size(); ++i) {
      size_t k = 0;
      while (k < kName.size() && std::tolower(static_cast<unsigned char>(head[i + k])) == kName[k]) ++k;
      if (k < kName.size()) continue;
      size_t value = 0;
      for (size_t j = i + k; j < head.size() && (head[j] == ' ' || (head[j] >= '0' && head[j] <= '9')); ++j)
        if (head[j] != ' ') value = value * 10 + static_cast<size_t>(head[j] - '0');
      return std::min<size_t>(value, kMostHead);
    }
    return 0;
  }

  std::string m_held;
  bool m_synced = false;
  bool m_started = false;
  char m_timestamp[4] = {};
};

}  // namespace netdev_lifetime
