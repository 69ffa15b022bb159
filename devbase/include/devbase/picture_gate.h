// The one check every video frame passes before the host gets it (CNetDevice::HostData,
// HostExtData, DeliverData): a picture the host can take whole, whichever driver, framework or
// relay hands it on. A driver's own framing stays its own; this sees only what it hands on.
#pragma once

#include <cstdint>

#include "devbase/netdev_types.h"
#include "platform/unknown.h"

namespace netdev {

enum class PictureVerdict {
  kHandOn,   // a picture, or a frame the gate does not judge (audio, events, codecs it cannot read)
  kDamaged,  // not one whole picture: a JPEG whose structure does not hold, an empty frame
  kTooBig,   // a side over kMaxPictureSide, as labelled or as the picture's own header gives it
};

// Pure: reads only the length bytes at data. A JPEG (CODEC_MJPEG) must be one whole picture
// (SOI to EOI; the CR, LF and zero bytes some cameras count into a part, or its EOI repeated, may
// follow) whose frame header, when it has one, gives a size the host takes; an H.264 or H.265 key
// frame's sequence parameter set, when it carries one before its first slice, must give such a size
// too.
// Every video frame's label must be within the bound as well (0 stands for a size not known).
NETDEV_EXPORT PictureVerdict CheckPictureForHost(CODEC_TYPE codec, ULONG kind, LONG length, int width, int height,
                                                 const char* data);

}  // namespace netdev
