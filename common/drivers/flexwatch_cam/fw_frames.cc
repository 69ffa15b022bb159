/*
 * Turns one parsed stream frame into what the host receives. Analyze picks the probe by the class
 * in the frame header, and a probe that finds a size stores it in the analyzer, so later frames
 * without a size of their own, audio included, are delivered with the last one. The result points
 * into the frame's bytes without copying them, so it is valid only as long as they are.
 */
#include "fw_frames.h"

#include <algorithm>

#include "common/h264_parser_probe.h"
#include "common/stream_probes.h"

namespace flexwatch {

namespace {

// Bytes of an MPEG-4 key frame that hold its video object layer header.
constexpr size_t kMpeg4HeaderBytes = 100;

}  // namespace

std::optional<FwDelivery> CFwFrameAnalyzer::Jpeg(std::span<const uint8_t> data) {
  int segment = 0, width = 0, height = 0;
  if (netdev::GetJpegImageSize(data, &segment, &width, &height) != 0) return std::nullopt;
  m_width = width;
  m_height = height;
  return FwDelivery{CODEC_MJPEG, FRAME_I, m_width, m_height, data};
}

std::optional<FwDelivery> CFwFrameAnalyzer::Analyze(const FwFrame& frame, bool audioOn) {
  std::span<const uint8_t> data = frame.data;
  if (data.empty()) return std::nullopt;
  switch (frame.header.cls) {
    case FwClass::kJpeg:
    case FwClass::kOther:  // a JPEG picture behind a header of its own, or nothing we can name
      return Jpeg(data);
    case FwClass::kAudio:
      if (!audioOn) return std::nullopt;
      return FwDelivery{frame.header.codec, FRAME_AUDIO, m_width, m_height, data};
    case FwClass::kMpeg4: {
      uint32_t kind = FRAME_P;
      if (netdev::GetMpeg4VopType(data) == 0) {
        kind = FRAME_I;
        int rate = 0, bits = 0, width = 0, height = 0;
        // first must not be asked for more bytes than there are, so a 40-byte frame is probed with
        // 40.
        const auto head = data.first(std::min(data.size(), kMpeg4HeaderBytes));
        // A short video header is found without a size: the last one stays.
        if (netdev::GetMpeg4VideoInfo(head, &rate, &bits, &width, &height) == 1 && width > 0 && height > 0) {
          m_width = width;
          m_height = height;
        }
      }
      return FwDelivery{CODEC_MPEG4, kind, m_width, m_height, data};
    }
    case FwClass::kH264: {
      uint32_t kind = FRAME_P;
      for (size_t i = 0; i + 3 < data.size(); ++i) {
        // Looks for the start code 00 00 01 followed by NAL type 7, the sequence parameter set;
        // 0x67 & 0x1F is 7. A set the parser cannot read still marks a key frame, and the search
        // goes on to the next one for the size.
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || (data[i + 3] & 0x1F) != 7) continue;
        kind = FRAME_I;
        int width = 0, height = 0;
        if (netdev::GetH264SizeByParser(data.subspan(i), &width, &height) == 1) {
          m_width = width;
          m_height = height;
          break;
        }
      }
      return FwDelivery{CODEC_H264, kind, m_width, m_height, data};
    }
    case FwClass::kH263: {
      int pictureType = 0, width = 0, height = 0;
      if (netdev::GetH263VideoSize(data, &pictureType, &width, &height) != 0) return std::nullopt;
      m_width = width;
      m_height = height;
      return FwDelivery{CODEC_H263, pictureType == 1 ? FRAME_I : FRAME_P, m_width, m_height, data};
    }
  }
  return std::nullopt;
}

}  // namespace flexwatch
