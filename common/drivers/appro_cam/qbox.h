// "qbox" boxes of the Appro H.264 stream: each "image/avc" part of the server push carries one box,
// or a configuration box followed by the sample it belongs to. Pure parsing, no I/O.
//
// Box header, 24 bytes, big-endian: size (including the header), type "qbox", flags (unused),
// stream type (1: audio), stream id (2: video), sample flags, 4 unused bytes. A video payload is
// a run of NAL units each preceded by its 4-byte big-endian length; the host wants start codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace appro {

inline constexpr size_t kQboxHeaderSize = 24;
inline constexpr uint16_t kQboxAudioStreamType = 1;
inline constexpr uint16_t kQboxVideoStreamId = 2;
// Longest configuration (SPS and PPS in start-code form) kept for later key frames.
inline constexpr size_t kMaxKeptConfig = 4096;

struct QboxHeader {
  uint32_t boxSize;
  uint16_t streamType;
  uint16_t streamId;
  uint32_t sampleFlags;
};

// The header at the start of data; nullopt when fewer than 24 bytes or the type is not "qbox".
// The size is returned as written; callers check it against what they hold.
std::optional<QboxHeader> ParseQboxHeader(std::span<const uint8_t> data);

enum class QboxSample { kConfig, kKey, kOther, kInvalid };
// Bits 0 and 1: configuration; else bits 1 and 2: key frame; else bit 1: other frame.
QboxSample ClassifyQboxSample(uint32_t sampleFlags);

// Replaces each 4-byte NAL length by the start code 00 00 00 01, in place. False, with the data
// partly converted, when a length runs past the end or fewer than 4 bytes remain for one.
bool NalLengthsToStartCodes(std::span<uint8_t> data);

// Turns "image/avc" parts into deliverable units and keeps the last configuration, so a key frame
// can carry it in front.
class CQboxAssembler {
 public:
  enum class Result {
    kVideo,    // *frame holds a video frame, *keyFrame says its kind
    kAudio,    // *frame holds the audio payload
    kDropped,  // a box overruns the part or a NAL length overruns its box: this part is dropped
    kFatal,    // not a qbox, a sample of no known kind, or a box of no known stream: end the stream
  };

  Result Assemble(std::span<const uint8_t> part, std::vector<uint8_t>* frame, bool* keyFrame);

  const std::vector<uint8_t>& Config() const { return m_config; }

 private:
  std::vector<uint8_t> m_config;
};

}  // namespace appro
