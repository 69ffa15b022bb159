#include "picture_assembler.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace rtsp_client {
namespace {

constexpr size_t kMaxConfigUnits = 32;

bool IsStartCodeCodec(CODEC_TYPE c) { return c == CODEC_H264 || c == CODEC_H265 || c == CODEC_MPEG4; }

// Bit of a configuration unit type in a picture's set of seen types; -1 for other units.
int ConfigBit(CODEC_TYPE codec, int type) {
  switch (codec) {
    case CODEC_H264: return type == 7 ? 0 : type == 8 ? 1 : -1;
    case CODEC_H265: return type >= 32 && type <= 34 ? type - 32 : -1;
    case CODEC_MPEG4:
      if (type == 0xB0) return 0;
      if (type == 0xB5) return 1;
      if (type <= 0x1F) return 2;
      if (type <= 0x2F) return 3;
      return -1;
    default: return -1;
  }
}

uint32_t RequiredBits(CODEC_TYPE codec) {
  switch (codec) {
    case CODEC_H264: return 0x3;  // SPS, PPS
    case CODEC_H265: return 0x7;  // VPS, SPS, PPS
    case CODEC_MPEG4: return 0x8; // VOL
    default: return 0;
  }
}

// The H.264 SEI payload type of the first message (7.3.2.3.1).
int FirstSeiType(std::span<const uint8_t> unit) {
  int type = 0;
  for (size_t i = 1; i < unit.size(); ++i) {
    type += unit[i];
    if (unit[i] != 0xFF) return type;
  }
  return -1;
}

// slice_type of an H.264 slice (after first_mb_in_slice), -1 when unreadable. Two Exp-Golomb
// numbers of at most 32 bits each lie in the first 9 bytes; emulation prevention cannot occur
// before them unless the values are absurd, which only yields a wrong type, never a bad read.
int H264SliceType(std::span<const uint8_t> unit) {
  uint64_t bits = 0;
  int have = 0;
  for (size_t i = 1; i < unit.size() && have <= 56; ++i, have += 8) bits = (bits << 8) | unit[i];
  if (have == 0) return -1;
  bits <<= 64 - have;
  int pos = 0;
  auto ue = [&]() -> int64_t {
    int zeros = 0;
    while (pos < have && !((bits >> (63 - pos)) & 1)) {
      ++zeros;
      ++pos;
    }
    if (pos + zeros + 1 > have || zeros > 31) return -1;
    ++pos;
    uint64_t v = zeros ? (bits << pos) >> (64 - zeros) : 0;
    pos += zeros;
    return static_cast<int64_t>((uint64_t{1} << zeros) - 1 + v);
  };
  if (ue() < 0) return -1;
  int64_t t = ue();
  return t < 0 ? -1 : static_cast<int>(t % 5);
}

}  // namespace

PictureAssembler::PictureAssembler(CODEC_TYPE codec, std::span<const uint8_t> config,
                                   std::function<void(const Picture&)> sink)
    : m_codec(codec), m_sink(std::move(sink)) {
  if (!IsStartCodeCodec(codec) || config.empty()) return;
  // The configuration is a byte stream of its own: its units between start codes.
  std::vector<Stored> fresh;
  for (std::span<const uint8_t> unit : SplitAnnexB(config)) {
    int type;
    bool key;
    Classify(unit, type, key);
    if (ConfigBit(codec, type) < 0 || fresh.size() >= kMaxConfigUnits) continue;
    // MPEG-4 start codes are three bytes; H.264 and H.265 parameter sets take the four-byte form.
    Stored s{type, codec == CODEC_MPEG4 ? std::vector<uint8_t>{0, 0, 1} : std::vector<uint8_t>{0, 0, 0, 1}};
    s.bytes.insert(s.bytes.end(), unit.begin(), unit.end());
    fresh.push_back(std::move(s));
  }
  if (fresh.empty()) return;
  m_config = std::move(fresh);
  RebuildConfig();
  m_configChanged = false;
}

PictureAssembler::Unit PictureAssembler::Classify(std::span<const uint8_t> u, int& type, bool& key) const {
  type = -1;
  key = false;
  if (u.empty()) return Unit::kOther;
  switch (m_codec) {
    case CODEC_H264: {
      type = u[0] & 0x1F;
      if (type >= 1 && type <= 5) {
        key = type == 5;
        return (u.size() > 1 && (u[1] & 0x80)) ? Unit::kFirst : Unit::kSlice;
      }
      if (type == 6 || type == 7 || type == 8 || type == 9 || (type >= 13 && type <= 18)) return Unit::kPrefix;
      return Unit::kOther;
    }
    case CODEC_H265: {
      if (u.size() < 2) return Unit::kOther;
      type = (u[0] >> 1) & 0x3F;
      if (type <= 31) {
        key = type >= 16 && type <= 23;
        return (u.size() > 2 && (u[2] & 0x80)) ? Unit::kFirst : Unit::kSlice;
      }
      if ((type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55))
        return Unit::kPrefix;
      return Unit::kOther;
    }
    case CODEC_MPEG4: {
      type = u[0];
      if (type == 0xB6) {
        key = u.size() > 1 && (u[1] >> 6) == 0;
        return Unit::kFirst;
      }
      if (type == 0xB0 || type == 0xB3 || type == 0xB5 || type <= 0x2F) return Unit::kPrefix;
      return Unit::kOther;
    }
    default: return Unit::kOther;
  }
}

void PictureAssembler::Add(std::span<const uint8_t> data, int64_t pts) {
  if (data.empty()) return;
  if (m_codec == CODEC_MJPEG || (!IsStartCodeCodec(m_codec) && m_codec != CODEC_H263)) {
    // RTP/JPEG (RFC 2435) reaches us as whole frames: each one is a picture.
    Picture p{data, pts, m_codec == CODEC_MJPEG};
    const std::optional<SequenceInfo> size = m_codec == CODEC_MJPEG ? ParseJpegSize(data) : std::nullopt;
    Hand(p, size && size->tooBig);
    return;
  }
  if (std::exchange(m_lossPending, false)) {
    // The packets lost were the end or the middle of the picture being gathered, or the start of
    // the one this packet belongs to.
    m_damaged = m_damaged || m_hasPicture;
    m_headLost = true;
  }
  if (pts != INT64_MIN && m_pts != INT64_MIN && pts != m_pts && m_hasPicture) Finish();

  if (m_codec == CODEC_H263) {
    // RFC 4629 payloads: a picture begins with its picture start code (0000 0000 0000 0000 1000 00).
    bool start = data.size() >= 3 && data[0] == 0 && data[1] == 0 && (data[2] & 0xFC) == 0x80;
    if (start && m_hasPicture) Finish();
    if (start) {
      m_hasPicture = true;
      m_dropping = false;
      m_key = H263IsIntra(data).value_or(false);
      m_pts = pts;
    }
    if (!m_hasPicture || m_dropping) return;
    if (m_cur.size() + data.size() > kMaxPictureBytes) {
      Reset();
      m_dropping = true;
      return;
    }
    m_cur.insert(m_cur.end(), data.begin(), data.end());
    return;
  }

  // Split the packet at its start codes; bytes before the first one continue the current unit
  // (a fragment of a NAL unit or of a VOP).
  size_t unitBegin = 0;  // where the current piece of the packet begins
  bool pieceStarts = false;
  // The 01 of a start code is looked for with memchr (coded data has about one in 256 bytes of
  // it), then the two zeros before it checked: the scan runs at memory speed.
  const uint8_t* const base = data.data();
  size_t i = 2;  // the earliest place the 01 of the next start code can be
  while (i < data.size()) {
    const void* hit = std::memchr(base + i, 1, data.size() - i);
    if (!hit) break;
    const size_t one = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
    if (base[one - 1] != 0 || base[one - 2] != 0) {
      i = one + 1;
      continue;
    }
    const size_t sc = (one >= 3 && base[one - 3] == 0) ? one - 3 : one - 2;
    if (sc > unitBegin || pieceStarts) AppendUnit(data.subspan(unitBegin, sc - unitBegin), pieceStarts, pts);
    unitBegin = sc;
    pieceStarts = true;
    i = one + 3;  // a start code after this one begins past its 01
  }
  AppendUnit(data.subspan(unitBegin), pieceStarts, pts);
}

void PictureAssembler::AppendUnit(std::span<const uint8_t> piece, bool startsUnit, int64_t pts) {
  if (piece.empty()) return;
  if (!startsUnit) {
    // The rest of a unit begun in an earlier packet (not one whose start was lost).
    if (m_cur.empty() || m_dropping || (m_headLost && !m_hasPicture)) return;
    m_headLost = false;  // the packets lost were the picture's own
    if (m_cur.size() + piece.size() > kMaxPictureBytes) {
      Reset();
      m_dropping = true;
      return;
    }
    m_cur.insert(m_cur.end(), piece.begin(), piece.end());
    if (!m_configUnits.empty() && m_configUnits.back().first + m_configUnits.back().second == m_cur.size() - piece.size())
      m_configUnits.back().second += piece.size();
    return;
  }
  size_t header = piece.size() >= 4 && piece[2] == 0 ? 4 : 3;  // 00 00 00 01 or 00 00 01
  std::span<const uint8_t> unit = piece.subspan(std::min(header, piece.size()));
  int type;
  bool key;
  Unit kind = Classify(unit, type, key);
  if (kind == Unit::kFirst || kind == Unit::kSlice) {
    // A picture the mark ended goes on with another of its slices: this sender marks otherwise
    // (unless packets were lost between them, the first slice of the next picture among them).
    if (m_endedByMark && kind == Unit::kSlice && !m_hasPicture && !m_headLost) m_markBelieved = false;
    m_endedByMark = false;
  }
  if (m_hasPicture) {
    if (kind == Unit::kFirst)
      Finish();  // the units held, if any, lead the new picture
    else if (kind == Unit::kSlice)
      MergeHeld();  // another slice of this picture: what was held belongs to it
    else if (kind == Unit::kPrefix && m_held.at == kNotHeld)
      m_held.at = m_cur.size();
  }
  if (kind == Unit::kFirst || kind == Unit::kPrefix) m_dropping = false;
  if (m_dropping) return;
  if (m_cur.size() + piece.size() > kMaxPictureBytes) {
    Reset();
    m_dropping = true;
    return;
  }
  if (m_cur.empty()) m_pts = pts;
  const size_t offset = m_cur.size();
  m_cur.insert(m_cur.end(), piece.begin(), piece.end());

  if (kind == Unit::kFirst || kind == Unit::kSlice) {
    if (!m_hasPicture) {
      // A picture that begins after lost packets with a later slice lost its first one.
      if (m_headLost && kind == Unit::kSlice) m_damaged = true;
      m_pts = pts != INT64_MIN ? pts : m_pts;  // the picture's time, not that of a parameter set sent apart
      if (m_codec == CODEC_H264 && type != 5) m_intraSlice = H264SliceType(unit) == 2;
    }
    m_headLost = false;
    m_hasPicture = true;
    m_key = m_key || key;
    return;
  }
  const bool held = m_held.at != kNotHeld;
  if ((m_codec == CODEC_H264 && type == 9) || (m_codec == CODEC_H265 && type == 35)) {
    if (offset == 0)
      m_insertAt = m_cur.size();
    else if (held && offset == m_held.at)
      m_held.insertAt = m_cur.size() - m_held.at;
    return;
  }
  if (m_codec == CODEC_H264 && type == 6 && FirstSeiType(unit) == 6) (held ? m_held.recoveryPoint : m_recoveryPoint) = true;
  int bit = ConfigBit(m_codec, type);
  if (bit >= 0 && m_configUnits.size() < kMaxConfigUnits) {
    (held ? m_held.types : m_typesSeen) |= 1u << bit;
    m_configUnits.emplace_back(offset, piece.size());
    m_configUnitTypes.push_back(type);
  }
}

void PictureAssembler::MergeHeld() {
  if (m_held.at == kNotHeld) return;
  m_typesSeen |= m_held.types;
  m_recoveryPoint = m_recoveryPoint || m_held.recoveryPoint;
  m_held = {};
}

bool PictureAssembler::MissingConfig() const {
  uint32_t need = RequiredBits(m_codec);
  return (m_typesSeen & need) != need;
}

void PictureAssembler::Finish() {
  if (!m_hasPicture) return;  // parameter sets alone: they go with the picture that follows
  const size_t end = m_held.at == kNotHeld ? m_cur.size() : m_held.at;
  // Configuration units are in the order of their offsets: those of the picture come first.
  const size_t ownUnits = static_cast<size_t>(
      std::find_if(m_configUnits.begin(), m_configUnits.end(), [&](const auto& u) { return u.first >= end; }) -
      m_configUnits.begin());
  // A picture that lost packets is not handed on, nor are its parameter sets taken: a lost
  // packet may have cut one of them.
  const bool damaged = std::exchange(m_damaged, false);
  if (damaged) ++m_damagedPictures;
  if (ownUnits > 0 && !damaged) {
    std::vector<Stored> fresh;
    for (size_t k = 0; k < ownUnits; ++k) {
      auto [off, len] = m_configUnits[k];
      Stored s{m_configUnitTypes[k], {}};
      s.bytes.assign(m_cur.begin() + static_cast<std::ptrdiff_t>(off),
                     m_cur.begin() + static_cast<std::ptrdiff_t>(off + len));
      if (m_codec != CODEC_MPEG4 && s.bytes.size() >= 4 && s.bytes[0] == 0 && s.bytes[1] == 0 && s.bytes[2] == 1)
        s.bytes.insert(s.bytes.begin(), 0);
      // A picture that repeats its parameter sets before every slice brings each of them once.
      if (std::none_of(fresh.begin(), fresh.end(), [&](const Stored& f) { return f.bytes == s.bytes; }))
        fresh.push_back(std::move(s));
    }
    UpdateConfig(fresh);
  }
  bool key = m_key || (m_codec == CODEC_H264 && m_recoveryPoint && m_intraSlice);
  std::span<const uint8_t> bytes = std::span<const uint8_t>(m_cur).first(end);
  if (key && MissingConfig() && !m_configBytes.empty()) {
    size_t at = m_codec == CODEC_MPEG4 ? 0 : m_insertAt;
    m_out.clear();
    m_out.insert(m_out.end(), m_cur.begin(), m_cur.begin() + static_cast<std::ptrdiff_t>(at));
    m_out.insert(m_out.end(), m_configBytes.begin(), m_configBytes.end());
    m_out.insert(m_out.end(), m_cur.begin() + static_cast<std::ptrdiff_t>(at), m_cur.begin() + static_cast<std::ptrdiff_t>(end));
    bytes = m_out;
  }
  Picture p{bytes, m_pts, key};
  if (!damaged) Hand(p, m_tooBig);
  if (m_held.at == kNotHeld) {
    Reset();
    return;
  }
  // The held units are the start of the next picture (its time is theirs until a slice comes).
  m_cur.erase(m_cur.begin(), m_cur.begin() + static_cast<std::ptrdiff_t>(end));
  m_configUnits.erase(m_configUnits.begin(), m_configUnits.begin() + static_cast<std::ptrdiff_t>(ownUnits));
  m_configUnitTypes.erase(m_configUnitTypes.begin(), m_configUnitTypes.begin() + static_cast<std::ptrdiff_t>(ownUnits));
  for (auto& u : m_configUnits) u.first -= end;
  m_hasPicture = false;
  m_key = false;
  m_intraSlice = false;
  m_insertAt = m_held.insertAt;
  m_typesSeen = m_held.types;
  m_recoveryPoint = m_held.recoveryPoint;
  m_held = {};
}

void PictureAssembler::Hand(const Picture& p, bool tooBig) {
  m_refusing = tooBig;
  if (tooBig) {
    ++m_tooBigPictures;
    return;
  }
  m_sink(p);
}

void PictureAssembler::EndOfPicture() {
  if ((m_codec != CODEC_H264 && m_codec != CODEC_H265) || !m_markBelieved || !m_hasPicture) return;
  Finish();
  m_endedByMark = true;
}

void PictureAssembler::Flush() {
  Finish();
  Reset();
}

void PictureAssembler::Lost() { m_lossPending = true; }

void PictureAssembler::Reset() {
  m_cur.clear();
  m_damaged = false;
  m_pts = INT64_MIN;
  m_hasPicture = false;
  m_key = false;
  m_recoveryPoint = false;
  m_intraSlice = false;
  m_insertAt = 0;
  m_typesSeen = 0;
  m_configUnits.clear();
  m_configUnitTypes.clear();
  m_held = {};
}

void PictureAssembler::UpdateConfig(const std::vector<Stored>& fresh) {
  if (m_codec == CODEC_MPEG4) {
    // A configuration sent in the stream replaces the whole one when it holds a layer header.
    if (std::none_of(fresh.begin(), fresh.end(), [](const Stored& s) { return s.type >= 0x20 && s.type <= 0x2F; }))
      return;
    m_config = fresh;
  } else {
    std::vector<Stored> next;
    for (const Stored& old : m_config)
      if (std::none_of(fresh.begin(), fresh.end(), [&](const Stored& s) { return s.type == old.type; }))
        next.push_back(old);
    next.insert(next.end(), fresh.begin(), fresh.end());
    // Keep the decoding order: VPS, SPS, PPS (H.265 types 32..34; H.264 7, 8).
    std::stable_sort(next.begin(), next.end(), [](const Stored& a, const Stored& b) { return a.type < b.type; });
    if (next.size() > kMaxConfigUnits) next.resize(kMaxConfigUnits);
    m_config = std::move(next);
  }
  RebuildConfig();
}

void PictureAssembler::RebuildConfig() {
  std::vector<uint8_t> bytes;
  for (const Stored& s : m_config) bytes.insert(bytes.end(), s.bytes.begin(), s.bytes.end());
  if (bytes == m_configBytes) return;
  m_configBytes = std::move(bytes);
  m_configChanged = true;
  for (const Stored& s : m_config) {
    size_t header = s.bytes.size() >= 4 && s.bytes[2] == 0 ? 4 : 3;
    std::span<const uint8_t> unit = std::span<const uint8_t>(s.bytes).subspan(std::min(header, s.bytes.size()));
    std::optional<SequenceInfo> seq;
    if (m_codec == CODEC_H264 && s.type == 7)
      seq = ParseH264Sps(unit);
    else if (m_codec == CODEC_H265 && s.type == 33)
      seq = ParseH265Sps(unit);
    if (!seq) continue;
    // A sequence too big to take keeps the size of the last one that could be: its pictures are
    // refused, and the format the host was told stays true of every picture it got.
    m_tooBig = seq->tooBig;
    if (!seq->tooBig) m_sequence = *seq;
  }
  if (m_codec == CODEC_MPEG4) {
    if (auto vol = ParseMpeg4Config(m_configBytes)) {
      m_sequence = vol->seq;
      m_mpeg4Resolution = vol->timeResolution;
    }
  }
}

}  // namespace rtsp_client
