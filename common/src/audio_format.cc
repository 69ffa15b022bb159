/*
 * Fills the wave format of a live audio record from a client's audio description.
 * DescribeClientAudio loads the header, lets DescribeClientWave rewrite a local copy according to
 * the record's codec, and stores that copy back even when the codec could not be described.
 * Extension bytes take a separate path: StoreAudioExtension puts them into the record before the
 * header is stored. MPEG-1 layer II gets fixed header values and an extension laid out byte by
 * byte.
 */
#include "common/audio_format.h"

#include <cstdint>
#include <cstring>

namespace netdev {
namespace {

void PutLe16(BYTE* p, uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
// Low half first: 0x12345678 becomes 78 56 34 12 whatever the byte order of the host.
void PutLe32(BYTE* p, uint32_t v) {
  PutLe16(p, static_cast<uint16_t>(v));
  PutLe16(p + 2, static_cast<uint16_t>(v >> 16));
}

// MPEG1WAVEFORMAT: layer II, one channel, MPEG-1, as the cameras' layer II streams are described.
void DescribeMpeg1LayerII(_tagAudioParams* audio, WAVEFORMATEX* w) {
  // These values replace the ones derived from the client. They belong together: 4000 bytes per
  // second is 32000 bit/s, and a layer II frame then takes 144 * 32000 / 32000 = 144 bytes, the
  // block align.
  w->wFormatTag = 0x50;
  w->nChannels = 1;
  w->nSamplesPerSec = 32000;
  w->nAvgBytesPerSec = 4000;
  w->nBlockAlign = 144;
  w->wBitsPerSample = 1;
  w->cbSize = 22;
  SetMpeg1WaveExtension(audio, {.headBitrate = 0, .headFlags = 0x10});
}

bool DescribeClientWave(_tagAudioParams* audio, const ClientAudioFormat& client, const WaveFormatRules& rules,
                        WAVEFORMATEX* out) {
  WAVEFORMATEX& w = *out;
  // Unsigned 64-bit arithmetic: the values come from a peer's description and may be anything;
  // the record's fields keep what they can hold.
  const uint64_t channels = static_cast<uint64_t>(static_cast<int64_t>(client.channelValue) + 1);
  const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(client.bits));
  const uint64_t rate = static_cast<uint64_t>(static_cast<int64_t>(client.rate));
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = static_cast<DWORD>(client.rate);
  w.wBitsPerSample = static_cast<WORD>(client.bits);
  w.cbSize = rules.cbSize;
  // With channelValue 0, 16 bits and rate 8000 this gives 1 * 16 / 8 = 2 bytes per block and 16000
  // bytes per second. Without computeRates both fields keep what the record held before.
  if (rules.computeRates) {
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = static_cast<DWORD>(channels * bits * rate / 8);
  }
  const CODEC_TYPE codec = LoadAudioCodec(*audio);
  switch (codec) {
    case CODEC_AUDIO_G711U:
    case CODEC_AUDIO_G711U_ALT: w.wFormatTag = 7; return true;
    case CODEC_AUDIO_G726: w.wFormatTag = 69; return true;
    case CODEC_AUDIO_PCM: w.wFormatTag = 1; return true;
    case CODEC_AUDIO_MP2: DescribeMpeg1LayerII(audio, &w); return true;
    case CODEC_AUDIO_AAC: {
      const int size = client.aacConfigSize;
      // An empty config needs no pointer, a longer one does. When the check fails, the tag falls
      // back to 1 and the caller is told false.
      if (rules.aacWithConfig && size >= 0 && size < 256 && (size == 0 || client.aacConfig)) {
        w.wFormatTag = 0xFF;
        w.cbSize = static_cast<WORD>(size);
        if (size > 0) StoreAudioExtension(*audio, 0, client.aacConfig, static_cast<size_t>(size));
        return true;
      }
      w.wFormatTag = 1;
      return false;
    }
    default:
      w.wFormatTag = 1;
      // Codec value 0 counts as described; other codecs without a case get the same tag but report
      // false.
      return codec == 0;
  }
}

}  // namespace

// Writes 22 bytes at e: the last field starts at 18 and takes 4. DescribeMpeg1LayerII announces
// the same size in cbSize.
void PutMpeg1WaveExtension(BYTE* e, const Mpeg1WaveHead& head) {
  PutLe16(e + 0, head.headLayer);
  PutLe32(e + 2, head.headBitrate);
  PutLe16(e + 6, head.headMode);
  PutLe16(e + 8, head.headModeExt);
  PutLe16(e + 10, head.headEmphasis);
  PutLe16(e + 12, head.headFlags);
  PutLe32(e + 14, 0);  // dwPTSLow
  PutLe32(e + 18, 0);  // dwPTSHigh
}

void SetMpeg1WaveExtension(_tagAudioParams* audio, const Mpeg1WaveHead& head) {
  BYTE e[kMpeg1WaveExtensionSize];
  PutMpeg1WaveExtension(e, head);
  StoreAudioExtension(*audio, 0, e, sizeof e);
}

bool DescribeClientAudio(_tagAudioParams* audio, const ClientAudioFormat& client, const WaveFormatRules& rules) {
  // The record is the live one, which the host may read meanwhile: the format is made here and
  // stored once.
  WAVEFORMATEX w = LoadAudioWave(*audio);
  const bool described = DescribeClientWave(audio, client, rules, &w);
  StoreAudioWave(*audio, w);
  return described;
}

}  // namespace netdev
