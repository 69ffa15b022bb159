// The "vvtk_decoder" transform filter: the maker's VVTK video frames (a 116-byte media-data header
// and the compressed frame) in, planar YUV 4:2:0 (IYUV) pictures out, through the maker's decoding
// library AVSynchronizer.so beside the module.
#pragma once

#include <mutex>

#include "avsynchronizer/avsynchronizer.h"
#include "devbase/netdev_types.h"
#include "platform/module.h"
#include "platform/transform_filter.h"

namespace vvtk_decoder {

inline constexpr CLSID CLSID_VvtkDecoder = platform::Guid("{974E4A1C-6A8F-4119-918D-3CEE30899384}");
inline constexpr GUID MEDIATYPE_Video = platform::Guid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_VVTK = platform::Guid("{0C7A992A-8B94-4362-AE88-E9D1F119062D}");
inline constexpr GUID MEDIASUBTYPE_IYUV = platform::Guid("{56555949-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_YV12 = platform::Guid("{32315659-0000-0010-8000-00AA00389B71}");
inline constexpr GUID FORMAT_VideoInfo = platform::Guid("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_VideoInfo2 = platform::Guid("{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");

class CVvtkDecoder final : public platform::CTransformFilter {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

  CVvtkDecoder(IUnknown* outer, HRESULT* hr);
  ~CVvtkDecoder() override;

  // Drops (S_FALSE) a sample shorter than its header, one the library does not decode (or cannot
  // start a decoder for: the next sample tries again) and a preroll sample (its output is marked
  // preroll); E_POINTER for a NULL sample, E_UNEXPECTED when the input's preroll flag answers
  // neither S_OK nor S_FALSE.
  HRESULT Transform(platform::IMediaSample* in, platform::IMediaSample* out) override;
  // Video with the VVTK subtype and a VIDEOINFOHEADER of a plausible picture size; the size and
  // frame interval are kept.
  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override;
  HRESULT DecideBufferSize(platform::IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) override;

  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  int FrameInterval() const { return m_nFrameInterval; }

 private:
  bool StartDecoder();
  int64_t PictureBytes() const { return static_cast<int64_t>(m_nWidth) * m_nHeight * 3 / 2; }

  std::mutex m_csDecoder;
  bool m_bDecoderStarted = false;
  int m_nWidth = 640;
  int m_nHeight = 480;
  int m_nFrameInterval = 33333;
  AV_HANDLE m_hSynchronizer = nullptr;
  AV_HANDLE m_hChannel = nullptr;
  uint8_t m_OutputDescriptor[kAvOutputDescriptorLength] = {};
  platform::DynLib m_library;
};

extern const platform::CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

}  // namespace vvtk_decoder
