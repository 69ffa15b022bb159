// What flexwatch_cam hands the host for each frame of the fwstream channel: codec, frame kind and
// picture size, learnt from the frame's own headers with the stream header probes.
#pragma once

#include <optional>
#include <span>

#include "fw_stream.h"

namespace flexwatch {

struct FwDelivery {
  CODEC_TYPE codec;
  uint32_t kind;  // FRAME_TYPE
  int width, height;
  std::span<const uint8_t> data;
};

// Keeps the last picture size from frame to frame (0 before the first probe result) and decides
// per frame. One analyzer serves one connection at a time.
class CFwFrameAnalyzer {
 public:
  void Reset() { m_width = m_height = 0; }
  // std::nullopt for a frame that is dropped: audio while audio is off, a JPEG without a frame
  // header, an H.263 frame without a picture header, an empty frame, and a frame of an unknown
  // type unless it is a JPEG picture.
  std::optional<FwDelivery> Analyze(const FwFrame& frame, bool audioOn);

 private:
  std::optional<FwDelivery> Jpeg(std::span<const uint8_t> data);
  int m_width = 0;
  int m_height = 0;
};

}  // namespace flexwatch
