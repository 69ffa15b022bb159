// What messoa_cam hands the host for each video part of its server-push stream: the frame kind and
// the picture size and rate the frame's own headers carry, decided from the part's bytes alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "devbase/netdev_types.h"

namespace messoa {

// Which camera family sent the part; the families mark their frames differently.
struct FrameFamily {
  bool nic = false;  // NIC-family cameras: MPEG-4 parts begin with a VOL or VOP start code
  bool ndf = false;  // NDF-family cameras: JPEG parts carry the picture size
};

struct FrameClass {
  ULONG kind = FRAME_P;  // FRAME_I or FRAME_P
  // Whether the frame's headers give the picture size (an H.264 SPS, a JPEG SOF0 of the NIC and
  // NDF families, a NIC MPEG-4 VOL); without one the last size stands.
  bool sized = false;
  int width = 0, height = 0;
  // The rate a NIC MPEG-4 VOL gives; 0 when none and the stream's rate stands.
  int frameRate = 0;
};

// Classifies one video part of codec CODEC_H264, CODEC_MJPEG or CODEC_MPEG4 (any other codec is
// taken as MPEG-4, the third of the stream's part types). std::nullopt for a part that is dropped:
// a NIC-family MPEG-4 part that begins with neither a VOL nor a VOP start code. An empty part is a
// P frame without a size. Never reads outside bytes.
std::optional<FrameClass> ClassifyFrame(CODEC_TYPE codec, FrameFamily family, std::span<const uint8_t> bytes);

}  // namespace messoa
