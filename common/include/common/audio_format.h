// The audio record a driver hands the host: codec and wave format in one step, and the wave format
// of what an RTSP client reports.
#pragma once

#include <cstdint>
#include <vector>

#include "devbase/video_extra_data.h"
#include "devbase/netdev_types.h"

namespace netdev {

// G.711 mu-law, mono, 8 kHz, as the cameras describe it (an 18-byte extension size, no extension).
inline constexpr WAVEFORMATEX kMuLaw8kHz{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000,
                                         .nAvgBytesPerSec = 8000, .nBlockAlign = 1, .wBitsPerSample = 8,
                                         .cbSize = 18};

// The talk-back format of a driver: audio of the subtype, the wave format block (owned by the
// driver, as the returned type's pointer to it) with no temporal compression.
inline AM_MEDIA_TYPE WaveMediaType(WAVEFORMATEX* wave, const GUID& subtype) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = subtype;
  mt.bTemporalCompression = 0;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = sizeof(WAVEFORMATEX);
  mt.pbFormat = reinterpret_cast<BYTE*>(wave);
  return mt;
}
// The talk-back format the mu-law drivers declare: the numbers of 16-bit samples with the mu-law tag,
// in one block that announces no extension bytes.
inline constexpr WAVEFORMATEX kTalkbackMuLaw{.wFormatTag = 7, .nChannels = 1, .nSamplesPerSec = 8000,
                                             .nAvgBytesPerSec = 16000, .nBlockAlign = 2, .wBitsPerSample = 16,
                                             .cbSize = 0};
// The subtype of wave tag 7 (G.711 mu-law).
inline constexpr GUID kMuLawSubtype = platform::Guid("{00000007-0000-0010-8000-00AA00389B71}");

// The 22 bytes of MPEG1WAVEFORMAT after its WAVEFORMATEX (little-endian, PTS zero); the defaults
// describe one channel of layer II.
struct Mpeg1WaveHead {
  uint16_t headLayer = 2;
  uint32_t headBitrate = 0;
  uint16_t headMode = 8;  // single channel
  uint16_t headModeExt = 1;
  uint16_t headEmphasis = 1;
  uint16_t headFlags = 0x10;
};
inline constexpr size_t kMpeg1WaveExtensionSize = 22;
void PutMpeg1WaveExtension(BYTE* extension, const Mpeg1WaveHead& head);
// The same 22 bytes after the wave format of a record the host may be reading.
void SetMpeg1WaveExtension(_tagAudioParams* audio, const Mpeg1WaveHead& head);

// Sets the record's codec and wave format; the extension bytes after the format stay the caller's.
// The record may be the live one the host reads: each field is stored atomically.
inline void SetAudioFormat(_tagAudioParams* audio, CODEC_TYPE codec, const WAVEFORMATEX& format) {
  StoreAudioCodec(*audio, codec);
  StoreAudioWave(*audio, format);
}

// What an RTSP client's GetAudioFormat gave back besides the codec it wrote into the record.
struct ClientAudioFormat {
  int channelValue = 1;  // the channel count minus one
  int bits = 8;
  int rate = 8000;
  // The AAC decoder configuration (the third client generation's GetAudioExtraData), or none.
  const BYTE* aacConfig = nullptr;
  int aacConfigSize = 0;
};

// How a driver family fills the wave format around the table of tags.
struct WaveFormatRules {
  WORD cbSize = 18;           // the extension size of the plain formats
  bool computeRates = true;   // block align and bytes per second from channels, bits and rate
  bool aacWithConfig = false; // AAC with a configuration below 256 bytes is described (tag 0xFF)
};

// The rules of the RTSP drivers' format setup, and of the settings-file drivers.
inline constexpr WaveFormatRules kDriverWaveRules{};
// The generic camera framework's: no extension size, AAC described with its configuration.
inline constexpr WaveFormatRules kFrameworkWaveRules{.cbSize = 0, .computeRates = true, .aacWithConfig = true};

// Writes the record's wave format for the audio codec an RTSP client wrote into audio->codec:
// channels, rate and bits from `client`; tag 7 for G.711, 69 for G.726, 1 for 16-bit PCM, the
// MPEG-1 layer II record (tag 0x50 with its 22 extension bytes) for 0x1100, and under the rules
// AAC with its configuration after the format. Any other codec gets tag 1. True when the codec was
// described (codec 0, no audio, counts as described); false when it fell back to tag 1, which is
// what a driver warns the user about.
bool DescribeClientAudio(_tagAudioParams* audio, const ClientAudioFormat& client, const WaveFormatRules& rules);

// The video half of a driver's format setup after an RTSP client's Open (the second generation and
// later): format, frame interval, picture size, and the decoder configuration published from the
// driver's keeper (an empty one, or one above the frame cap, is not taken: the length becomes 0).
// The caller passes its record and its keeper; the client must exist.
template <class Client>
void ReadClientVideoFormat(Client* client, _tagVideoParams* vp, CVideoExtraData* extraData);

// The frame interval (100-ns units) of a client's frame rate; a rate of 0 or below, which would
// divide by zero, keeps the interval of 30 frames per second.
inline REFERENCE_TIME FrameIntervalForRate(int fps) {
  return fps > 0 ? 10000000 / fps : kDefaultFrameInterval;
}

template <class Client>
void ReadClientVideoFormat(Client* client, _tagVideoParams* vp, CVideoExtraData* extraData) {
  int fps = 30, width = 640, height = 480;
  client->GetVideoFormat(vp, &fps, &width, &height);
  StoreVideoFrameInterval(*vp, FrameIntervalForRate(fps));
  StoreVideoSize(*vp, width, height);
  const int size = client->GetVideoExtraDataSize();
  const BYTE* extra = size > 0 ? client->GetVideoExtraData() : nullptr;
  if (size > 0 && extra && static_cast<uint32_t>(size) <= kMaxFrameLength)
    extraData->Publish(*vp, extra, static_cast<size_t>(size), client->GetVideoExtraFlag());
  else
    StoreVideoExtraDataLen(*vp, 0);
}

}  // namespace netdev
