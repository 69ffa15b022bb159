// Faults played on an RTSP connection that carries RTP interleaved (HostileProxy rewrites): an
// H.264 picture without end, and pictures too big to take. Each starts wherever the camera's bytes
// are; it forwards them untouched until an interleaved video packet begins, and follows the items
// from there.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace netdev_lifetime {

// The items of the connection: interleaved packets, and RTSP messages among them (a reply to a
// keep-alive), passed on whole. Each video packet (channel 0) whole goes to the caller's video,
// which appends what is to be sent in its place.
class InterleavedItems {
 public:
  template <class Video>
  std::string Follow(std::string_view block, Video&& video) {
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
        if (item[1] == 0)
          video(item, out);
        else
          out += item;
        at += 4 + length;
        continue;
      }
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

  // The bytes held back and then block, as the camera sent them: for a fault that is over.
  std::string Release(std::string_view block) {
    std::string out = std::move(m_held);
    m_held.clear();
    m_synced = false;
    out.append(block.data(), block.size());
    return out;
  }

  static constexpr size_t kRtpHeader = 12;
  // Where the payload of the RTP packet in an item begins (from the item's start: '$', channel,
  // length, then the packet), 0 when the packet is too short to have one.
  static size_t Payload(const std::string& item) {
    const size_t rtp = 4;
    if (item.size() < rtp + kRtpHeader + 2) return 0;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(item[rtp + i]); };
    size_t payload = kRtpHeader + 4 * (byte(0) & 0x0F);
    if ((byte(0) & 0x10) && item.size() >= rtp + payload + 4)
      payload += 4 + 4 * ((byte(payload + 2) << 8) | byte(payload + 3));
    return item.size() < rtp + payload + 2 ? 0 : rtp + payload;
  }

 private:
  static constexpr size_t kMostHead = 8192;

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
};

// From the rewrite's start every video packet becomes one more slice of the picture begun, under
// one time stamp and without the marker, so no picture is ever whole while the packets keep
// coming. Once the fault is over the camera's bytes pass as they come.
class EndlessInterleavedPicture {
 public:
  std::string operator()(std::string_view block, bool faulting) {
    if (!faulting) return m_items.Release(block);
    return m_items.Follow(block, [this](std::string& item, std::string& out) {
      Rewrite(&item);
      out += item;
    });
  }

 private:
  void Rewrite(std::string* item) {
    std::string& p = *item;
    const size_t rtp = 4, payload = InterleavedItems::Payload(p);
    if (payload == 0) return;
    auto byte = [&](size_t i) { return static_cast<uint8_t>(p[i]); };
    p[rtp + 1] = static_cast<char>(byte(rtp + 1) & 0x7F);  // no marker: the picture goes on
    if (!m_started) {
      for (int i = 0; i < 4; ++i) m_timestamp[i] = p[rtp + 4 + i];
      m_started = true;
    }
    for (int i = 0; i < 4; ++i) p[rtp + 4 + i] = m_timestamp[i];
    // A slice that goes on the picture already begun (its first macroblock is not the picture's
    // first), so none of them starts the next picture.
    const uint8_t nri = byte(payload) & 0x60;
    p[payload] = static_cast<char>(nri | 1);
    p[payload + 1] = static_cast<char>(0x40 | (byte(payload + 1) & 0x1F));
  }

  InterleavedItems m_items;
  bool m_started = false;
  char m_timestamp[4] = {};
};

// An H.264 sequence parameter set (id 0, baseline) declaring pictures of widthMbs x heightMbs
// macroblocks, with its NAL header and emulation prevention.
inline std::string H264SequenceOfMacroblocks(uint32_t widthMbs, uint32_t heightMbs) {
  std::vector<bool> bits;
  auto u = [&](int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  auto ue = [&](uint32_t v) {
    const uint64_t code = uint64_t{v} + 1;
    int n = 0;
    while ((code >> n) > 1) ++n;
    u(n, 0);
    for (int i = n; i >= 0; --i) bits.push_back((code >> i) & 1);
  };
  u(8, 66);  // profile_idc: baseline
  u(8, 0);   // constraint flags
  u(8, 51);  // level_idc
  ue(0);     // seq_parameter_set_id
  ue(0);     // log2_max_frame_num_minus4
  ue(0);     // pic_order_cnt_type
  ue(0);     // log2_max_pic_order_cnt_lsb_minus4
  ue(1);     // max_num_ref_frames
  u(1, 0);   // gaps_in_frame_num_value_allowed_flag
  ue(widthMbs - 1);
  ue(heightMbs - 1);
  u(1, 1);  // frame_mbs_only_flag
  u(1, 1);  // direct_8x8_inference_flag
  u(1, 0);  // frame_cropping_flag
  u(1, 0);  // vui_parameters_present_flag
  bits.push_back(true);  // rbsp stop bit
  while (bits.size() % 8) bits.push_back(false);
  std::string nal(1, '\x67');
  int zeros = 0;
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t b = 0;
    for (size_t k = 0; k < 8; ++k) b = static_cast<uint8_t>((b << 1) | bits[i + k]);
    if (zeros >= 2 && b <= 3) {
      nal += '\x03';
      zeros = 0;
    }
    nal += static_cast<char>(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return nal;
}

// From the rewrite's start every picture comes under a sequence that declares it 40000 x 40000:
// an SPS of id 0 goes before each picture's first video packet (one more packet of the same time,
// without the marker; the stream's own SPS, sent in-band alone or aggregated, is rewritten so
// instead), and the video packets after it are renumbered so no packet seems lost. The
// renumbering goes on once the fault is over, so the sequence never jumps back.
class TooBigInterleavedPicture {
 public:
  std::string operator()(std::string_view block, bool faulting) {
    if (!faulting && m_added == 0) return m_items.Release(block);
    return m_items.Follow(block, [&](std::string& item, std::string& out) { Video(item, faulting, out); });
  }

 private:
  static constexpr size_t kRtp = 4;

  void Video(std::string& item, bool faulting, std::string& out) {
    const size_t payload = InterleavedItems::Payload(item);
    if (payload == 0) {
      out += item;
      return;
    }
    const uint32_t stamp = Field(item, kRtp + 4, 4);
    const bool pictureStarts = !m_any || stamp != m_stamp;
    m_any = true;
    m_stamp = stamp;
    if (faulting && !CarriesOwnSequence(item, payload) && pictureStarts) {
      std::string packet = item.substr(kRtp, InterleavedItems::kRtpHeader);
      packet[0] = '\x80';                                                // version 2, nothing more
      packet[1] = static_cast<char>(static_cast<uint8_t>(packet[1]) & 0x7F);  // no marker
      packet += TooBigSequence();
      std::string extra = "$";
      extra += '\0';
      extra += static_cast<char>(packet.size() >> 8);
      extra += static_cast<char>(packet.size() & 0xFF);
      extra += packet;
      Renumber(extra);
      out += extra;
      ++m_added;
    }
    Renumber(item);
    out += item;
  }

  // Rewrites the stream's own SPS in the packet to the too-big one; true when there was one.
  bool CarriesOwnSequence(std::string& item, size_t payload) {
    const uint8_t type = static_cast<uint8_t>(item[payload]) & 0x1F;
    if (type == 7) {
      item[kRtp] = static_cast<char>(static_cast<uint8_t>(item[kRtp]) & ~0x20);  // no padding after it
      item.replace(payload, std::string::npos, TooBigSequence());
      SetLength(item);
      return true;
    }
    if (type != 24) return false;
    // An aggregate: its units, each after its 16-bit size.
    std::string rebuilt = item.substr(0, payload + 1);
    bool found = false;
    size_t at = payload + 1;
    while (at + 2 <= item.size()) {
      const size_t size = Field(item, at, 2);
      if (at + 2 + size > item.size() || size == 0) return false;  // not an aggregate after all: left alone
      std::string unit = item.substr(at + 2, size);
      if ((static_cast<uint8_t>(unit[0]) & 0x1F) == 7) {
        unit = TooBigSequence();
        found = true;
      }
      rebuilt += static_cast<char>(unit.size() >> 8);
      rebuilt += static_cast<char>(unit.size() & 0xFF);
      rebuilt += unit;
      at += 2 + size;
    }
    if (!found) return false;
    item = std::move(rebuilt);
    SetLength(item);
    return true;
  }

  void Renumber(std::string& item) const {
    const uint16_t sequence = static_cast<uint16_t>(Field(item, kRtp + 2, 2) + m_added);
    item[kRtp + 2] = static_cast<char>(sequence >> 8);
    item[kRtp + 3] = static_cast<char>(sequence & 0xFF);
  }

  static void SetLength(std::string& item) {
    const size_t length = item.size() - kRtp;
    item[2] = static_cast<char>(length >> 8);
    item[3] = static_cast<char>(length & 0xFF);
  }

  static uint32_t Field(const std::string& item, size_t at, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(item[at + i]);
    return v;
  }

  static const std::string& TooBigSequence() {
    static const std::string kSequence = H264SequenceOfMacroblocks(2500, 2500);  // 40000 x 40000
    return kSequence;
  }

  InterleavedItems m_items;
  uint16_t m_added = 0;  // packets put in so far: what the camera's sequence numbers go up by
  bool m_any = false;
  uint32_t m_stamp = 0;
};

}  // namespace netdev_lifetime
