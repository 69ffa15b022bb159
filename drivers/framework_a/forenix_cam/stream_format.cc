#include "stream_format.h"

#include <strings.h>

#include <cmath>
#include <cstdio>

#include "framework_a/profile_parser.h"
#include "platform/number.h"

namespace forenix {
namespace {

constexpr int kMaxSide = 16384;
constexpr double kMaxFps = 1000.0;
constexpr int kMaxChannels = 8;

std::string Warning(const char* kind, int cameraId) {
  char text[160];
  std::snprintf(text, sizeof text, "The %s setting used in channel %d is not supported , please change it to another.",
                kind, cameraId + 1);
  return text;
}

}  // namespace

StreamFormat ParseStreamFormat(std::string_view reply, int cameraId, bool audioOn) {
  StreamFormat f;
  // The camera ends each value with "<br>"; the parser ends a value at any of its characters.
  const generic::CProfileParser parser('=', ',', "<br>");
  const std::string text(reply.substr(0, 4095));
  char value[1024];
  if (parser.GetValue(text.c_str(), "Video_Size", value, sizeof value)) {
    int width = 0, height = 0;
    if (std::sscanf(value, "%dx%d", &width, &height) == 2 && width > 0 && width <= kMaxSide && height > 0 &&
        height <= kMaxSide) {
      f.hasSize = true;
      f.width = width;
      f.height = height;
    }
  }
  if (parser.GetValue(text.c_str(), "Fps", value, sizeof value)) {
    double fps = 0;
    if (std::sscanf(value, "%lf", &fps) == 1 && fps > 0 && fps <= kMaxFps) {
      f.hasFps = true;
      f.fps = fps;
    }
  }
  std::string videoWarning, audioWarning;
  if (parser.GetValue(text.c_str(), "Mode", value, sizeof value)) {
    f.hasMode = true;
    if (strcasecmp(value, "mjpeg") == 0) {
      f.videoCodec = CODEC_MJPEG;
    } else if (strcasecmp(value, "mpeg4") == 0) {
      f.videoCodec = CODEC_MPEG4;
    } else if (strcasecmp(value, "h264") == 0) {
      f.videoCodec = CODEC_H264;
    } else {
      f.videoCodec = CODEC_H264;
      videoWarning = Warning("video", cameraId);
    }
  }
  int type = -1;
  if (parser.GetIntValue(text.c_str(), "Audio_Type", &type)) {
    if (type == 2) {
      f.audioCodec = CODEC_AUDIO_G711U_ALT;
    } else if (type == 7 || type == 8) {
      f.audioCodec = CODEC_AUDIO_G726;
      f.bitsPerSample = type == 7 ? 3 : 4;
    }
  }
  int channels = 0;
  if (parser.GetIntValue(text.c_str(), "Audio_Channel", &channels) && channels >= 1 && channels <= kMaxChannels)
    f.channels = channels;
  const CODEC_TYPE a = f.audioCodec;
  if (a != CODEC_AUDIO_G711U && a != CODEC_AUDIO_G711U_ALT && a != CODEC_AUDIO_G726 && audioOn)
    audioWarning = Warning("audio", cameraId);
  f.warning = videoWarning;
  if (!videoWarning.empty() && !audioWarning.empty()) f.warning += "\n";
  f.warning += audioWarning;
  return f;
}

REFERENCE_TIME FrameInterval(double fps) {
  if (!(fps > 0)) fps = 30.0;
  return static_cast<REFERENCE_TIME>(10000000.0 / fps);
}

WAVEFORMATEX AudioWaveFormat(CODEC_TYPE codec, int bitsPerSample, int channels) {
  WAVEFORMATEX w{};
  w.wFormatTag = (codec == CODEC_AUDIO_G711U || codec == CODEC_AUDIO_G711U_ALT) ? 7 : codec == CODEC_AUDIO_G726 ? 69 : 1;
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = 8000;
  w.nAvgBytesPerSec = static_cast<DWORD>(bitsPerSample * channels * 8000 / 8);
  w.nBlockAlign = 1;
  w.wBitsPerSample = static_cast<WORD>(bitsPerSample);
  w.cbSize = 0;
  return w;
}

}  // namespace forenix
