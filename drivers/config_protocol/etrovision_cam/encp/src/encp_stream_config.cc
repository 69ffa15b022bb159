// A stream's settings file ("/sysconf/conf.stream1", "/sysconf/conf.stream2"): reader and writer.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encp/encp_config.h"
#include "encp/encp_text.h"
#include "encp/encp_wire.h"

namespace {

// Turns a stream's settings text into structs and back into text. The reader takes the text line
// by line, looks each key up in a table and lets a switch store the value, partly in the caller's
// struct and partly in the settings kept inside the config object; it then derives resolution,
// standard and quality mode from the raw numbers. The writer checks and rounds the caller's values
// and takes the remaining fields, such as ports, audio and multicast, from those kept settings.
// The reader therefore has to run on the same config object before the writer does.
enum Key {
  kEnable, kVideoCodec, kVideoWidth, kVideoHeight, kVideoBitRate, kVideoFrameRate, kVideoGopSize,
  kVideoQMin, kVideoQMax, kPort, kMaxClients, kFormat, kGrab, kOutput, kAudioCodec, kAudioChannels,
  kAudioBitRate, kAudioSampleRate, kRtpPort, kMulticast, kMulticastAddr, kMulticastPort, kMulticastTTL,
  kInput,
};
// Entry n must be the text of enumerator n in Key, because the parser hands its table index
// straight to Store as the key. Add or move a key in both places together.
constexpr const char* kKeys[] = {
    "Enable=", "VideoCodec=", "VideoWidth=", "VideoHeight=", "VideoBitRate=", "VideoFrameRate=",
    "VideoGopSize=", "VideoQMin=", "VideoQMax=", "Port=", "MaxClients=", "Format=", "Grab=", "Output=",
    "AudioCodec=", "AudioChannels=", "AudioBitRate=", "AudioSampleRate=", "RtpPort=", "Multicast=",
    "MulticastAddr=", "MulticastPort=", "MulticastTTL=", "Input=",
};

constexpr uint32_t kDx50 = EncpCode("DX50");
constexpr uint32_t kH264 = EncpCode("H264");
constexpr uint32_t kMjpg = EncpCode("MJPG");

// The writer wants an exact match: 500 passes, 512 is refused.
constexpr int kBitRates[] = {32, 64, 128, 256, 384, 500, 750, 1000, 1500, 2000, 3000, 4000};

// Codec, bit rate, frame rate and GOP go to out, the rest to the kept settings c. A key with
// nothing after it still arrives here, as an empty string, and stores 0 or empty text.
void Store(ENCPSTREAMCURRENT& c, ENCPSTREAMCONFIG* out, int key, const char* v) {
  switch (key) {
    case kEnable: encp_CopyText(c.enable, sizeof c.enable, v); break;
    case kVideoCodec:
      // An unknown codec word leaves out->codec as the caller had it.
      if (!std::strcmp(v, "mpeg4")) out->codec = kDx50;
      else if (!std::strcmp(v, "h264")) out->codec = kH264;
      else if (!std::strcmp(v, "mjpeg")) out->codec = kMjpg;
      break;
    case kVideoWidth: c.videoWidth = encp_Atoi(v); break;
    case kVideoHeight: c.videoHeight = encp_Atoi(v); break;
    case kVideoBitRate: out->bitRate = encp_Atoi(v); break;
    case kVideoFrameRate: out->frameRate = encp_Atoi(v); break;
    case kVideoGopSize:
      out->gopSize = encp_Atoi(v);
      // Size 1 maps to mode 1, and the writer turns mode 1 back into size 1, so the pair survives
      // a round trip.
      out->gopMode = out->gopSize == 1 ? 1 : 2;
      break;
    case kVideoQMin: c.videoQMin = encp_Atoi(v); break;
    case kVideoQMax: c.videoQMax = encp_Atoi(v); break;
    case kPort: c.port = encp_Atoi(v); break;
    case kMaxClients: c.maxClients = encp_Atoi(v); break;
    case kFormat: encp_CopyText(c.format, sizeof c.format, v); break;
    case kGrab: c.grab = encp_Atoi(v); break;
    case kOutput: encp_CopyText(c.output, sizeof c.output, v); break;
    case kAudioCodec: encp_CopyText(c.audioCodec, sizeof c.audioCodec, v); break;
    case kAudioChannels: c.audioChannels = encp_Atoi(v); break;
    case kAudioBitRate: c.audioBitRate = encp_Atoi(v); break;
    case kAudioSampleRate: c.audioSampleRate = encp_Atoi(v); break;
    case kRtpPort: c.rtpPort = encp_Atoi(v); break;
    case kMulticast: encp_CopyText(c.multicast, sizeof c.multicast, v); break;
    // inet_addr yields network byte order, the order inet_ntop expects in the writer, so neither
    // side swaps bytes.
    case kMulticastAddr: c.multicastAddr = inet_addr(v); break;
    case kMulticastPort: c.multicastPort = encp_Atoi(v); break;
    case kMulticastTTL: c.multicastTTL = encp_Atoi(v); break;
    case kInput: encp_CopyText(c.input, sizeof c.input, v); break;
  }
}

// A field of the kept settings as text, never past its end.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }
// The argument must be a char array, since sizeof supplies the bound. The pointer belongs to a
// temporary string that dies at the end of the full expression, so use it as a call argument and
// never store it.
#define ENCP_FIELD(f) Field(f, sizeof f).c_str()

}  // namespace

int encp_ParseStreamConfig(ENCPCONFIG* cfg, ENCPSTREAMCONFIG* out, std::string_view text) {
  if (!cfg || !out) return 0;
  ENCPSTREAMCURRENT& c = cfg->kept.stream;
  // The kept settings start from zero, so a key absent from the text reads as 0 or empty. out is
  // not cleared and keeps the caller's values for absent keys.
  c = {};
  std::string work(text);
  if (!work.empty()) work.pop_back();
  while (!work.empty()) {
    std::string line = encp_PopLine(work);
    for (int k = 0; k < int(std::size(kKeys)); ++k) {
      // The key must start the line too, so "Port=" is not taken from "RtpPort=".
      size_t at = line.find(kKeys[k]);
      // For "MulticastPort=5000" the key "Port=" is found at offset 9, but M differs from P, so
      // the loop goes on to the multicast key.
      if (at == std::string::npos || line[0] != kKeys[k][0]) continue;
      char value[64] = {};
      encp_LastToken(value, std::string_view(line).substr(at + std::strlen(kKeys[k])), "=\"\n");
      Store(c, out, k, value);
      break;
    }
  }
  switch (c.videoWidth) {
    case 720: case 704: case 352: case 176:
      // Width picks the resolution code and height the standard: 352 by 288 gives code 4 and
      // standard 1, 352 by 240 gives code 4 and standard 0.
      out->resolution = c.videoWidth == 720 ? 1 : c.videoWidth == 704 ? 2 : c.videoWidth == 352 ? 4 : 6;
      out->standard = (c.videoHeight == 576 || c.videoHeight == 288 || c.videoHeight == 144) ? 1 : 0;
      break;
    case 640: out->resolution = 3; out->standard = 2; break;
    case 320: out->resolution = 5; out->standard = 2; break;
    case 160: out->resolution = 7; out->standard = 2; break;
    // Any other width leaves out->resolution untouched.
    default: out->standard = 2; break;
  }
  // Equal limits mean a fixed quality. This also holds when both keys are absent, as both are then
  // 0.
  if (c.videoQMin == c.videoQMax) {
    out->fixedQuality = 1;
    out->quality = c.videoQMin;
  } else {
    out->fixedQuality = 0;
    out->quality = 0;
  }
  return 0;
}

int encp_FormatStreamConfig(ENCPCONFIG* cfg, std::string* output, const ENCPSTREAMCONFIG* current,
                            ENCPSTREAMCONFIG* w) {
  if (!cfg || !output || !current || !w) return ENCP_CFG_ARGUMENT;
  constexpr const char* kBadType = "Video Type format is not correct";
  auto isTv = [](int standard) { return standard == 0 || standard == 1; };
  // Changing between standards 0 and 1 is allowed; going from either of them to 2, or back, is
  // refused.
  if ((current->standard == 2 && isTv(w->standard)) || (w->standard == 2 && isTv(current->standard)))
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadType);

  ENCPSTREAMCURRENT& c = cfg->kept.stream;
  // Any audio codec but "none" is replaced by the one that goes with the stream format. This
  // changes the kept settings even if a later check refuses the call.
  if (std::strncmp(c.audioCodec, "none", sizeof c.audioCodec) != 0)
    encp_CopyText(c.audioCodec, sizeof c.audioCodec,
                  std::strncmp(c.format, "rtp", sizeof c.format) == 0 ? "pcm_mulaw" : "adpcm_ms");

  int width = 0, height = 0;
  switch (w->resolution) {
    case 1: case 2: case 4: case 6: {
      // Indexed by resolution code. The zeros at 3 and 5 are not reached, because these cases
      // admit just 1, 2, 4 and 6.
      static constexpr int kWidths[] = {0, 720, 704, 0, 352, 0, 176};
      static constexpr int kPal[] = {0, 576, 576, 0, 288, 0, 144};
      static constexpr int kNtsc[] = {0, 480, 480, 0, 240, 0, 120};
      if (w->standard == 2) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadType);
      if (isTv(w->standard)) {
        width = kWidths[w->resolution];
        height = w->standard == 1 ? kPal[w->resolution] : kNtsc[w->resolution];
      }
      break;
    }
    case 3: case 5: case 7:
      if (w->standard != 2) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, kBadType);
      width = w->resolution == 3 ? 640 : w->resolution == 5 ? 320 : 160;
      height = w->resolution == 3 ? 480 : w->resolution == 5 ? 240 : 120;
      break;
    default: break;
  }

  int qMin, qMax;
  if (w->codec == kMjpg) {
    // A quality below 1 is no quantiser the devices know; it is written as 1, as 0 always was.
    if (w->quality < 1) w->quality = 1;
    if (w->quality > 5) w->quality = 5;
    qMin = qMax = w->quality;
  } else {
    if (w->quality < 2) w->quality = 2;
    if (w->quality > 31) w->quality = 31;
    // Variable quality is written as 3 and 31, and the parser knows it by the two being unequal. A
    // fixed 10 is written as 10 and 10.
    qMin = w->fixedQuality ? w->quality : 3;
    qMax = w->fixedQuality ? w->quality : 31;
  }

  // Rounds down to a multiple of 5, with anything below 5 becoming 1: 27 gives 25. The result is
  // stored in w, so the caller sees what was written.
  w->frameRate = w->frameRate < 5 ? 1 : w->frameRate / 5 * 5;
  if (w->gopMode == 1) w->gopSize = 1;
  else w->gopSize = w->gopSize < 10 ? 5 : w->gopSize / 5 * 5;
  int maxRate = w->standard == 1 ? 25 : 30;
  int maxGop = w->standard == 1 ? 50 : 60;
  if (w->standard == 0 || w->standard == 1 || w->standard == 2) {
    if (w->frameRate > maxRate) w->frameRate = maxRate;
    if (w->gopSize > maxGop) w->gopSize = maxGop;
    // Relies on the cap above. With standard 1 a GOP of 40 drops to 25, while 50 stays.
    if (w->gopSize > maxRate && w->gopSize < maxGop) w->gopSize = maxRate;
    // Standard 0 turns 20 and 25 into 15 as well, which leaves 1, 5, 10, 15, 30 and 60 as possible
    // sizes.
    if (w->standard == 0 && w->gopSize > 15 && w->gopSize < 30) w->gopSize = 15;
  }

  const char* codec = w->codec == kDx50 ? "mpeg4" : w->codec == kH264 ? "h264" : w->codec == kMjpg ? "mjpeg" : nullptr;
  if (!codec) return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "encode type is not support");
  if (std::find(std::begin(kBitRates), std::end(kBitRates), w->bitRate) == std::end(kBitRates))
    return encp_Fail(cfg, ENCP_CFG_ARGUMENT, "Bitrate is not correct");

  char multicastAddr[INET_ADDRSTRLEN] = {};
  in_addr a{c.multicastAddr};
  inet_ntop(AF_INET, &a, multicastAddr, sizeof multicastAddr);
  char text[2048];
  snprintf(text, sizeof text,
           "Enable=%s\nPort=%d\nMaxClients=%d\nFormat=%s\nGrab=%d\nInput=%s\nOutput=%s\n\nRtpPort=%d\n"
           "Multicast=%s\nMulticastAddr=%s\nMulticastPort=%d\nMulticastTTL=%d\n\nAudioCodec=%s\n"
           "AudioChannels=%d\nAudioBitRate=%d\nAudioSampleRate=%d\n\nVideoCodec=%s\nVideoWidth=%d\n"
           "VideoHeight=%d\nVideoBitRate=%d\nVideoFrameRate=%d\nVideoGopSize=%d\nVideoQMin=%d\nVideoQMax=%d\n",
           ENCP_FIELD(c.enable), c.port, c.maxClients, ENCP_FIELD(c.format), c.grab, ENCP_FIELD(c.input),
           ENCP_FIELD(c.output), c.rtpPort, ENCP_FIELD(c.multicast), multicastAddr, c.multicastPort,
           c.multicastTTL, ENCP_FIELD(c.audioCodec), c.audioChannels, c.audioBitRate, c.audioSampleRate, codec,
           width, height, w->bitRate, w->frameRate, w->gopSize, qMin, qMax);
  *output = text;
  return 0;
}
