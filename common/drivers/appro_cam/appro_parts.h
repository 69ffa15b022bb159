// What appro_cam makes of each part of its server-push stream before anything reaches the host:
// the first video part of a connection describes the stream, a JPEG part is a picture only when
// its frame header gives its size. Pure functions of the part and of what the connection's earlier
// parts said, so the stream loop and the tests take the same steps.
#pragma once

#include "common/multipart_reader.h"

namespace appro {

// What one connection's first parts told the reader.
struct PartRun {
  bool sawVideo = false;  // a video part has described the stream
  bool sawAudio = false;
  int frameRate = 30;  // of the first video part; 30 when it carried none
  int firstWidth = 0, firstHeight = 0;
};

enum class PartStep {
  kEnd,    // the stream ends with 85: an empty part, or a first part without what it must carry
  kPass,   // passed over: nothing for the host
  kJpeg,   // a JPEG picture, sized by its frame header
  kMpeg4,  // an MPEG-4 part, for the stream loop's own probes
  kAvc,    // an H.264 part (qbox boxes)
  kAudio,  // an audio part
};

struct PartTake {
  PartStep step = PartStep::kPass;
  int width = 0, height = 0;  // a JPEG picture's size
};

// One part of the stream against the run so far, which it updates. needFrameRate: an MPEG-4 or
// H.264 stream, whose first video part must carry X-Framerate. useAudio: audio is on, and the
// first audio part must carry X-Codec. The first video part's picture size is its X-Resolution or,
// without that header (a standard multipart server sends none), a JPEG part's frame header (SOF0);
// a JPEG part without either is passed over and the next video part describes the stream. An
// X-Resolution that is there but unreadable, and an MPEG-4 or H.264 first part without one, end
// the stream. Content types other than image/jpeg, image/mpeg4, image/avc and audio/wav are passed
// over.
PartTake TakePart(const netdev::MultipartPart& part, bool needFrameRate, bool useAudio, PartRun* run);

}  // namespace appro
