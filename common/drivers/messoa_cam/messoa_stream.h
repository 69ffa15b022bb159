// messoa_cam's server-push video stream, one part at a time from a PartReader: the boundary, the
// header fields the camera family sends, the body, and what the host is given of it. The stream
// loop and the tests take the same steps; nothing here touches the device.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devbase/netdev_types.h"
#include "messoa_frames.h"
#include "part_reader.h"

namespace messoa {

// How a connection's parts look, fixed by the Connect that chose the stream.
struct StreamForm {
  FrameFamily family;
  bool mpeg4OverHttp = false;   // NIC family: the MPEG-4 stream's boundary, not the JPEG one
  bool frameRateHeader = false;  // not NIC: video parts carry X-Framerate (an MPEG-4 stream)
  CODEC_TYPE audioCodec = CODEC_UNKNOWN;  // what audio parts are handed on as
};

// What the stream has said so far: the picture size and the frame rate frames go out with.
struct StreamState {
  int width = 0, height = 0;
  int frameRate = 30;
};

enum class PartOutcome {
  kFrame,    // a video frame for the host
  kAudio,    // an audio part
  kPassed,   // nothing for the host: no length, a length of 0, or no picture in the part
  kDamaged,  // a JPEG that does not end at its end marker (bytes lost or inserted) or whose
             // structure is broken: dropped
  kEnd,      // the stream ends with 85: no boundary, content type or fields in their limits, a
             // part too long or cut short, a source that stopped
};

struct StreamPart {
  CODEC_TYPE codec = CODEC_UNKNOWN;
  ULONG kind = FRAME_P;
  std::span<const uint8_t> data;  // in the caller's buffer, valid until its next use
  // The header gave the frame rate (the video record's interval follows it) and the picture size
  // (the record takes it), whatever became of the body.
  bool rateAnnounced = false;
  bool sizeAnnounced = false;
};

// Reads the next part into *buffer (grown to the announced length, never beyond kMaxFrameLength)
// and tells what it gives the host; *state follows what the header and the picture said, and
// *out is filled for kFrame and kAudio. Header names are read in any case and header lines may end
// in a bare LF. A video part of a family other than NIC sizes its picture with X-Resolution or,
// without that header (a standard multipart server sends none), a JPEG picture by its frame
// header (SOF0): a JPEG without either is passed over. An X-Resolution that is there but
// unreadable, and another codec's part without one, end the stream.
PartOutcome ReadStreamPart(PartReader& reader, const StreamForm& form, std::vector<char>* buffer,
                           StreamState* state, StreamPart* out);

}  // namespace messoa
