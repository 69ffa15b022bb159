// The playback library DPlay_SDK.so that audio_decoder loads from its own folder: it turns the
// dorn group's audio payloads into 16-bit stereo PCM at 16000 Hz.
#pragma once

#include <cstddef>
#include <cstdint>

#define DPLAY_API extern "C" __attribute__((visibility("default")))

// The camera's stream information as the frames carry it (48 bytes, the frame rate a double over
// words 4 and 5). Audio codec 0 is PCM (8-bit unsigned or 16-bit little-endian by bitsPerSample),
// 6 IMA ADPCM; channel code 0 mono, 1 stereo.
#pragma pack(push, 4)
struct DOEM_PLAY_STREAM_INFO {
  int32_t modelCode;
  int32_t videoCodec;
  int32_t width;
  int32_t height;
  double frameRate;
  int32_t audioCodec;
  int32_t channelCode;
  int32_t sampleRate;
  int32_t bitsPerSample;
  int32_t bytesPerBlock;
  int32_t zero;
};
#pragma pack(pop)
static_assert(sizeof(DOEM_PLAY_STREAM_INFO) == 48);
static_assert(offsetof(DOEM_PLAY_STREAM_INFO, audioCodec) == 24);
static_assert(offsetof(DOEM_PLAY_STREAM_INFO, bitsPerSample) == 36);

inline constexpr int kDoemAudioKind = 5;
inline constexpr int kDoemAudioBuffer = 3072;  // the payload buffer the caller owns
inline constexpr int kDoemPcmOutput = 10240;   // the most one conversion writes

// One audio frame handed to the converter.
struct DOEM_AUDIO_DATA {
  int32_t kind;    // kDoemAudioKind
  int32_t length;  // payload bytes at data, at most kDoemAudioBuffer
  uint8_t* data;
  int32_t timeLow;
  int32_t timeHigh;
};
static_assert(offsetof(DOEM_AUDIO_DATA, length) == 4);
static_assert(offsetof(DOEM_AUDIO_DATA, data) == 8);
static_assert(offsetof(DOEM_AUDIO_DATA, timeLow) == 16);
static_assert(offsetof(DOEM_AUDIO_DATA, timeHigh) == 20);

inline constexpr int kDoemConverterReady = 11;

DPLAY_API int DOEM_Play_Init();
DPLAY_API int DOEM_Play_CreatePlayer();
// kDoemConverterReady when the stream information describes audio the converter reads; any other
// value is a failure (and no converter exists for the camera).
DPLAY_API int DOEM_Play_AudioConvert_Init(int camera, DOEM_PLAY_STREAM_INFO info);
// PCM bytes written into out (room for kDoemPcmOutput bytes); 0 or less for a failure.
DPLAY_API int DOEM_Play_ConvertAudioData(int camera, const DOEM_AUDIO_DATA* data, uint8_t* out);
DPLAY_API int DOEM_Play_AudioConvert_Deinit(int camera);
DPLAY_API int DOEM_Play_DestoryPlayer();
DPLAY_API int DOEM_Play_Deinit();
