/*
 * Turns one part of the push stream into bytes the host can take. Assemble reads the box header,
 * cuts the payload out by the box's own size, then copies it as audio or sorts it by its sample
 * flags and rewrites its NAL lengths as start codes. The last configuration stays in m_config
 * between calls and goes in front of later key frames, so one assembler must see a stream's parts
 * in order.
 */
#include "qbox.h"

#include <cstring>

namespace appro {

namespace {

uint32_t Be32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The payload of the box at the start of data, or nullopt when its size is below the header or
// runs past data.
std::optional<std::span<const uint8_t>> BoxPayload(std::span<const uint8_t> data, const QboxHeader& h) {
  // The lower bound keeps the subtraction below from wrapping. A box of size 30 gives the 6 bytes
  // from offset 24.
  if (h.boxSize < kQboxHeaderSize || h.boxSize > data.size()) return std::nullopt;
  return data.subspan(kQboxHeaderSize, h.boxSize - kQboxHeaderSize);
}

// Appends a sample payload to frame and converts its NAL lengths; false when they overrun it.
bool AppendSample(std::vector<uint8_t>* frame, std::span<const uint8_t> payload) {
  // Only the new bytes are converted. A configuration already in frame has start codes, and 00 00
  // 00 01 would be read again as a length of 1.
  size_t at = frame->size();
  frame->insert(frame->end(), payload.begin(), payload.end());
  return NalLengthsToStartCodes(std::span<uint8_t>(*frame).subspan(at));
}

}  // namespace

std::optional<QboxHeader> ParseQboxHeader(std::span<const uint8_t> data) {
  if (data.size() < kQboxHeaderSize || std::memcmp(data.data() + 4, "qbox", 4) != 0) return std::nullopt;
  const uint8_t* p = data.data();
  return QboxHeader{Be32(p), Be16(p + 12), Be16(p + 14), Be32(p + 16)};
}

QboxSample ClassifyQboxSample(uint32_t flags) {
  // The order decides overlapping flags: 7 passes both this test and the next, and counts as
  // configuration.
  if ((flags & 3u) == 3u) return QboxSample::kConfig;
  if ((flags & 6u) == 6u) return QboxSample::kKey;
  if (flags & 2u) return QboxSample::kOther;
  return QboxSample::kInvalid;
}

bool NalLengthsToStartCodes(std::span<uint8_t> data) {
  size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 4) return false;
    uint32_t length = Be32(data.data() + at);
    // Compared with the bytes left instead of added to at, so a huge length cannot wrap past the
    // check. With 9 bytes and a length of 5, 9 - 0 - 4 = 5 just fits.
    if (length > data.size() - at - 4) return false;
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    // The start code is as long as the length it replaces, so no NAL byte moves.
    std::memcpy(data.data() + at, kStartCode, 4);
    at += 4 + length;
  }
  return true;
}

CQboxAssembler::Result CQboxAssembler::Assemble(std::span<const uint8_t> part, std::vector<uint8_t>* frame,
                                                bool* keyFrame) {
  frame->clear();
  *keyFrame = false;
  auto header = ParseQboxHeader(part);
  if (!header) return Result::kFatal;
  auto payload = BoxPayload(part, *header);
  if (!payload) return Result::kDropped;

  if (header->streamId != kQboxVideoStreamId) {
    if (header->streamType != kQboxAudioStreamType) return Result::kFatal;
    frame->assign(payload->begin(), payload->end());
    return frame->empty() ? Result::kDropped : Result::kAudio;
  }

  switch (ClassifyQboxSample(header->sampleFlags)) {
    case QboxSample::kConfig: {
      // The configuration box is followed, in the same part, by the sample it configures.
      std::vector<uint8_t> config;
      // Built in a local, so a bad or oversized configuration leaves the one kept before
      // untouched.
      if (!AppendSample(&config, *payload) || config.size() > kMaxKeptConfig) return Result::kDropped;
      m_config = std::move(config);
      // BoxPayload has already checked boxSize against part. When nothing follows, rest is empty
      // and the header parse below fails, with the new configuration already kept.
      std::span<const uint8_t> rest = part.subspan(header->boxSize);
      auto sampleHeader = ParseQboxHeader(rest);
      if (!sampleHeader) return Result::kFatal;
      auto sample = BoxPayload(rest, *sampleHeader);
      if (!sample) return Result::kDropped;
      *frame = m_config;
      if (!AppendSample(frame, *sample)) return Result::kDropped;
      *keyFrame = true;
      break;
    }
    case QboxSample::kKey:
      *frame = m_config;
      // Before any configuration has arrived m_config is empty, and the key frame goes out with
      // its own NAL units alone. On failure frame holds partly converted bytes, so callers must go
      // by the result.
      if (!AppendSample(frame, *payload)) return Result::kDropped;
      *keyFrame = true;
      break;
    case QboxSample::kOther:
      if (!AppendSample(frame, *payload)) return Result::kDropped;
      break;
    case QboxSample::kInvalid:
      return Result::kFatal;
  }
  // An empty payload converts without error, so a box of nothing but its header is caught here.
  if (frame->empty()) return Result::kDropped;
  return Result::kVideo;
}

}  // namespace appro
