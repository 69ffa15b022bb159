// Gathers the demuxer's video packets (one RTP payload each: whole NAL units, aggregates or
// fragments, MPEG-4 and H.263 pieces) into whole coded pictures, the unit the host is given.
//
// A picture ends where the next one begins: at a packet with another presentation time (RFC 6184
// and RFC 7798 give every NAL unit of an access unit the same RTP time stamp) or, within one
// time, at the first slice of the next picture (H.264 first_mb_in_slice 0, H.265
// first_slice_segment_in_pic_flag; an MPEG-4 VOP; the H.263 picture start code). Units that may
// only lead a picture (access unit delimiter, parameter set, SEI; MPEG-4 configuration or GOV)
// that follow a slice are held: a first slice or a new time makes them the start of the next
// picture, any other slice makes them part of the current one (some payloaders repeat the
// parameter sets before every slice of a key picture). So a picture is handed on when the first
// packet of the next arrives, when the sender marks its last packet (EndOfPicture), or by Flush
// (which drops units still held: no picture follows).
//
// Packets lost on the way (Lost: a gap in the RTP sequence numbers) leave a picture that cannot be
// decoded: the picture being gathered when they went missing is dropped, and so is one that the
// packet after the gap continues without its start (an H.264 or H.265 slice other than the
// first); a picture that begins after the gap with its first slice or the units that lead it is
// handed on.
//
// A sequence header that declares pictures too big to take (SequenceInfo::tooBig) refuses the
// pictures under it until a header that can be taken comes: they are dropped, not handed on with
// the size of an earlier sequence. A header that cannot be read changes nothing. A Motion JPEG
// picture whose own header declares it too big is dropped likewise.
//
// H.264 and H.265 key pictures (IDR, IRAP, or an H.264 I picture with a recovery point) always
// carry their parameter sets: those the stream last sent, else the description's, go in front
// (after an access unit delimiter) when the picture lacks any. MPEG-4 key pictures without a
// video object layer header get the configuration in front likewise.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <span>
#include <vector>

#include "picture_parsers.h"
#include "rtsp_client/rtsp_client.h"

namespace rtsp_client {

struct Picture {
  std::span<const uint8_t> bytes;  // valid during the sink call only
  int64_t pts = 0;                 // presentation time of its first packet, in the stream's units
  bool key = false;
};

class PictureAssembler {
 public:
  // Pictures larger than this are dropped whole (a peer cannot make the buffer grow without bound).
  static constexpr size_t kMaxPictureBytes = 16u << 20;

  // `config`: the description's parameter sets in Annex B form (H.264, H.265) or the MPEG-4
  // configuration; may be empty. `sink` is called for every finished picture.
  PictureAssembler(CODEC_TYPE codec, std::span<const uint8_t> config, std::function<void(const Picture&)> sink);

  // One packet of the video stream; pts INT64_MIN when it has none (it then belongs to the
  // current picture unless its content starts a new one).
  void Add(std::span<const uint8_t> data, int64_t pts);
  // Hands on the picture still being gathered (the stream ended).
  void Flush();
  // The sender marked the last packet added as the end of its picture (the RTP marker bit on a
  // packet that ends a unit; H.264 and H.265 only): the picture goes on now, not when the next
  // one begins. Units held stay for the next picture, as at its start. A sender whose mark
  // proves wrong (the next slice is not a picture's first) is not believed again.
  void EndOfPicture();
  // Packets were lost before the next one added (H.264, H.265, MPEG-4 and H.263 pictures).
  void Lost();
  // Pictures dropped because packets of theirs were lost.
  uint64_t DamagedPictures() const { return m_damagedPictures; }
  // Pictures dropped as too big to take, and whether the latest picture was one of them.
  uint64_t TooBigPictures() const { return m_tooBigPictures; }
  bool RefusingTooBig() const { return m_refusing; }

  // The latest parameter sets or configuration (Annex B, start codes included), and whether they
  // changed since the last call of TakeConfigChange.
  const std::vector<uint8_t>& Config() const { return m_configBytes; }
  bool TakeConfigChange() { return std::exchange(m_configChanged, false); }
  // What the latest sequence header says (H.264, H.265 SPS; MPEG-4 VOL), when it was readable.
  const SequenceInfo& Sequence() const { return m_sequence; }
  int Mpeg4TimeResolution() const { return m_mpeg4Resolution; }

 private:
  enum class Unit { kFirst, kSlice, kPrefix, kOther };
  struct Stored {
    int type;
    std::vector<uint8_t> bytes;  // with its start code
  };

  Unit Classify(std::span<const uint8_t> unit, int& type, bool& key) const;
  bool IsConfigType(int type) const;
  void AppendUnit(std::span<const uint8_t> unit, bool startsUnit, int64_t pts);
  void Finish();
  void MergeHeld();
  void Reset();
  void UpdateConfig(const std::vector<Stored>& fresh);
  void RebuildConfig();
  bool MissingConfig() const;
  // Hands p on unless it is too big to take.
  void Hand(const Picture& p, bool tooBig);

  CODEC_TYPE m_codec;
  std::function<void(const Picture&)> m_sink;

  // The picture being gathered.
  std::vector<uint8_t> m_cur;
  std::vector<uint8_t> m_out;
  int64_t m_pts = INT64_MIN;
  bool m_hasPicture = false;
  bool m_key = false;
  bool m_recoveryPoint = false;  // H.264 recovery point SEI seen in this picture
  bool m_intraSlice = false;     // its first slice is an I slice
  bool m_dropping = false;       // over the size cap: skip until the next picture starts
  bool m_endedByMark = false;    // the last picture ended at the sender's mark, no slice since
  bool m_markBelieved = true;
  bool m_lossPending = false;    // Lost before the next packet
  bool m_damaged = false;        // the picture being gathered lost packets
  bool m_headLost = false;       // packets lost, no slice or unit's rest since: a picture must begin whole
  uint64_t m_damagedPictures = 0;
  bool m_tooBig = false;    // the latest readable sequence header declares pictures too big
  bool m_refusing = false;  // the latest picture was dropped as too big
  uint64_t m_tooBigPictures = 0;
  size_t m_insertAt = 0;         // where missing parameter sets go (after a delimiter)
  uint32_t m_typesSeen = 0;      // bit per configuration type present in this picture
  std::vector<std::pair<size_t, size_t>> m_configUnits;  // offset, length in m_cur
  std::vector<int> m_configUnitTypes;
  // Leading units after a slice of this picture, from `at` to the end of m_cur (kNotHeld: none),
  // and what they bring to the picture they end up in (as m_insertAt, m_typesSeen and
  // m_recoveryPoint do for the picture).
  static constexpr size_t kNotHeld = SIZE_MAX;
  struct Held {
    size_t at = kNotHeld;
    size_t insertAt = 0;  // from `at`
    uint32_t types = 0;
    bool recoveryPoint = false;
  };
  Held m_held;

  std::vector<Stored> m_config;
  std::vector<uint8_t> m_configBytes;
  bool m_configChanged = false;
  SequenceInfo m_sequence;
  int m_mpeg4Resolution = 0;
};

}  // namespace rtsp_client
