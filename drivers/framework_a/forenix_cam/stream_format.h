// The stream format a Forenix camera reports on "GetMultimedia.cgi?CH=<n>": "key=value<br>" pairs
// read into the codec, picture size, frame rate and audio format the driver delivers with.
#pragma once

#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace forenix {

struct StreamFormat {
  // What the reply named (a missing or unusable key leaves its flag clear and the default value).
  bool hasSize = false, hasFps = false, hasMode = false;
  int width = 640, height = 480;
  double fps = 30.0;
  // 4 (H.264) unless "Mode" named MJPEG (2) or MPEG4 (1); an unknown mode keeps 4 and warns.
  CODEC_TYPE videoCodec = CODEC_H264;
  // 0xE00 PCM with 8 bits unless "Audio_Type" was 2 (0x700, 8 bits), 7 or 8 (0xD00, 3 or 4 bits).
  CODEC_TYPE audioCodec = CODEC_AUDIO_PCM;
  int bitsPerSample = 8;
  int channels = 1;
  // The warning texts for the user ("" when none): the video text, a line feed, the audio text.
  std::string warning;
};

// Reads a reply (empty for an unanswered request). cameraId is the host's camera id (the texts
// say channel cameraId + 1); audioOn asks for the audio warning of an unsupported audio type.
// Sizes outside 1 to 16384, a frame rate that is not above 0 or over 1000, and a channel count
// outside 1 to 8 count as missing.
StreamFormat ParseStreamFormat(std::string_view reply, int cameraId, bool audioOn);

// 10000000 / fps in 100-ns units (30 fps for a rate that is not above 0).
REFERENCE_TIME FrameInterval(double fps);
// The wave format of an audio codec: 8000 samples a second, block alignment 1, the average rate
// bits x channels x 1000, format tag 7 for 0x600 and 0x700, 69 for 0xD00, 1 otherwise.
WAVEFORMATEX AudioWaveFormat(CODEC_TYPE codec, int bitsPerSample, int channels);

}  // namespace forenix
