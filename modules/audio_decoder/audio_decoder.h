// The "Dorn Audio Decoder" transform filter: the dorn group's audio frames in, 16-bit stereo PCM
// at 16000 Hz out, through the maker's playback library DPlay_SDK.so beside the module.
#pragma once

#include <mutex>

#include "devbase/netdev_types.h"
#include "dplay_sdk/dplay_sdk.h"
#include "platform/transform_filter.h"

namespace audio_decoder {

inline constexpr CLSID CLSID_DornAudioDecoder = platform::Guid("{6E70C4BE-3D7D-4EF3-8AF8-7A5CC019DCE8}");
// The group's audio frame subtype.
inline constexpr GUID MEDIASUBTYPE_DornAudio = platform::Guid("{4303BCF4-F4E0-41E7-93BC-EAF6B4382484}");
inline constexpr int32_t kMaxPayload = 2048;
inline constexpr LONG kOutputBuffers = 10;

class CDornAudioDecoder final : public platform::CTransformFilter {
 public:
  // The class factory's create function: E_OUTOFMEMORY in *hr when the object cannot be made.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

  CDornAudioDecoder(IUnknown* outer, HRESULT* hr);
  ~CDornAudioDecoder() override;

  // Drops (S_FALSE) a sample shorter than its header and announced payload, one whose converter
  // does not start (the next sample tries again), one of another kind or longer than kMaxPayload,
  // and one the converter gives nothing for; E_POINTER for a NULL sample.
  HRESULT Transform(platform::IMediaSample* in, platform::IMediaSample* out) override;
  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override;
  HRESULT DecideBufferSize(platform::IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;

 private:
  std::mutex m_csDecoder;  // Transform, DecideBufferSize and the converter
  int m_nConverter = 0;
  DOEM_AUDIO_DATA m_AudioData{};
  uint8_t m_payload[kDoemAudioBuffer] = {};
  bool m_bConverterStarted = false;
};

// The module's class factory rows (one) and its registration data.
extern const platform::CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

}  // namespace audio_decoder
