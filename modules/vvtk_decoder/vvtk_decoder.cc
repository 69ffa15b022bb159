/*
 * Turns VVTK video samples into IYUV pictures by passing them to AVSynchronizer.so, which is
 * loaded from this module's own directory. CheckInputType keeps the picture size and frame
 * interval of an accepted type, and GetMediaType and DecideBufferSize answer from them once the
 * input is connected. Transform starts the decoder with the first sample, then has the library
 * write each picture straight into the output sample's buffer. A sample that can't be decoded is
 * dropped with S_FALSE, and the next one is tried afresh. Transform, CheckInputType and the
 * destructor take m_csDecoder.
 */
#include "vvtk_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace vvtk_decoder {
namespace {

constexpr const char* kFilterName = "vvtk_decoder";
constexpr DWORD kIyuv = MakeFourCC('I', 'Y', 'U', 'V');
constexpr DWORD kYv12 = MakeFourCC('Y', 'V', '1', '2');
constexpr int32_t kChannelOption = 11;
constexpr uint32_t kInitialFlags = 0x36000404;

// GUID_NULL names no particular subtype at registration; CheckInputType does the narrowing to
// VVTK.
const platform::AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const platform::AMOVIESETUP_PIN kPins[] = {
    {"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPinTypes},
    {"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kPinTypes},
};
const platform::AMOVIESETUP_FILTER kSetup = {&CLSID_VvtkDecoder, kFilterName, MERIT_NORMAL, 2, kPins};

// The library is given these callbacks at the start. They have nothing to do, because pictures
// come back through the output descriptor of the decode call.
int Display(void*, void*, void*, void*) { return 0; }
int Status(void*, void*) { return 0; }
int ChannelEvent(void*, void*, void*) { return 0; }

// The VIDEOINFOHEADER of a media type, when it has one.
bool VideoInfo(const AM_MEDIA_TYPE* mt, VIDEOINFOHEADER* out) {
  // The length is checked before the copy, so a short block is refused and not read past its end.
  if (!(mt->formattype == FORMAT_VideoInfo) || !mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return false;
  std::memcpy(out, mt->pbFormat, sizeof *out);
  return true;
}

void PutLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

const platform::CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_VvtkDecoder, &CVvtkDecoder::CreateInstance, &kSetup},
};
const int g_cTemplates = 1;

CUnknown* CVvtkDecoder::CreateInstance(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) CVvtkDecoder(outer, hr);
  if (!f && hr) *hr = E_OUTOFMEMORY;
  return f;
}

CVvtkDecoder::CVvtkDecoder(IUnknown* outer, HRESULT* hr) : CTransformFilter(kFilterName, outer, CLSID_VvtkDecoder) {
  m_library.Open(platform::DirName(platform::ModulePathOf(reinterpret_cast<const void*>(&CVvtkDecoder::CreateInstance))) +
                 "AVSynchronizer.so");
  // S_OK is set whether or not the library opened. Missing functions are noticed in StartDecoder,
  // and Transform then drops the sample.
  if (hr) *hr = S_OK;
}

CVvtkDecoder::~CVvtkDecoder() {
  std::lock_guard<std::mutex> g(m_csDecoder);
  // What a start that failed half-way made is ended too.
  auto del = m_library.Function<decltype(&AvSynchronizer_DeleteDecoderChannel)>("AvSynchronizer_DeleteDecoderChannel");
  auto release = m_library.Function<decltype(&AvSynchronizer_Release)>("AvSynchronizer_Release");
  // The channel goes first, because deleting it still needs the synchronizer's handle.
  if (del && m_hChannel) del(m_hSynchronizer, &m_hChannel);
  m_hChannel = nullptr;
  if (release && m_hSynchronizer) release(&m_hSynchronizer);
  m_hSynchronizer = nullptr;
  m_bDecoderStarted = false;
}

bool CVvtkDecoder::StartDecoder() {
  auto initial = m_library.Function<decltype(&AvSynchronizer_Initial)>("AvSynchronizer_Initial");
  auto create = m_library.Function<decltype(&AvSynchronizer_CreateDecoderChannel)>("AvSynchronizer_CreateDecoderChannel");
  if (!initial || !create) return false;
  // The library is set up once; only the channel is asked for again after a failure.
  if (!m_hSynchronizer) initial(&m_hSynchronizer, &Display, &Status, nullptr, 2, nullptr, kInitialFlags, 1);
  // Success is judged by the handle, not by a return value.
  if (!m_hSynchronizer) return false;
  const AV_CHANNEL_OPTIONS options = {&ChannelEvent, this, kChannelOption, 0};
  // On failure m_bDecoderStarted stays false, so the next sample comes back here with the
  // synchronizer kept.
  if (create(m_hSynchronizer, &m_hChannel, &options) != 0) return false;
  m_bDecoderStarted = true;
  return true;
}

HRESULT CVvtkDecoder::Transform(platform::IMediaSample* in, platform::IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  std::lock_guard<std::mutex> g(m_csDecoder);
  if (!m_bDecoderStarted && !StartDecoder()) return S_FALSE;
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst)) || !src || !dst) return E_POINTER;
  const LONG have = in->GetActualDataLength();
  // Keeps the subtraction below from going negative; exactly one header's length gives a frame
  // length of 0.
  if (have < static_cast<LONG>(kAvFrameHeaderLength)) return S_FALSE;
  const uint64_t room = static_cast<uint64_t>(out->GetSize());
  PutLe32(m_OutputDescriptor + kAvOutputSizeOffset, static_cast<uint32_t>(room));
  // The descriptor takes the address as two 32-bit halves: 0x00007F1234567890 goes in as
  // 0x34567890 and 0x00007F12.
  const uint64_t address = reinterpret_cast<uintptr_t>(dst);
  PutLe32(m_OutputDescriptor + kAvOutputAddressLowOffset, static_cast<uint32_t>(address));
  PutLe32(m_OutputDescriptor + kAvOutputAddressHighOffset, static_cast<uint32_t>(address >> 32));
  uint8_t header[kAvFrameHeaderLength];
  std::memcpy(header, src, sizeof header);
  const uint8_t* data = src + kAvFrameHeaderLength;
  // The start of the header is overwritten with a pointer to the compressed data. This is done in
  // a local copy, so the input sample stays as it came. The pointer holds only while the sample
  // does, which covers the decode call.
  std::memcpy(header, &data, sizeof data);
  // The library reads as many bytes as the header says: what the sample holds after it.
  PutLe32(header + kAvFrameLengthOffset, static_cast<uint32_t>(have - static_cast<LONG>(kAvFrameHeaderLength)));
  auto decode = m_library.Function<decltype(&AvSynchronizer_DecodeVideo)>("AvSynchronizer_DecodeVideo");
  uint32_t length = 0;
  // A length above the buffer's size must not reach SetActualDataLength, so that picture is
  // dropped too.
  if (!decode || decode(m_hChannel, header, m_OutputDescriptor, &length) != 0 || length > room) return S_FALSE;
  out->SetActualDataLength(static_cast<LONG>(length));
  REFERENCE_TIME start = 0, stop = 0;
  if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (in->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
  out->SetSyncPoint(TRUE);
  // Asked only after decoding: later frames may refer to a preroll picture, so it has to pass
  // through the decoder even though it is withheld.
  const HRESULT preroll = in->IsPreroll();
  if (preroll == S_OK) {
    out->SetPreroll(TRUE);
    return S_FALSE;
  }
  if (preroll != S_FALSE) return E_UNEXPECTED;
  out->SetPreroll(FALSE);
  out->SetDiscontinuity(in->IsDiscontinuity() == S_OK ? TRUE : FALSE);
  return S_OK;
}

HRESULT CVvtkDecoder::CheckInputType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  if (!(mt->majortype == MEDIATYPE_Video) || !(mt->subtype == MEDIASUBTYPE_VVTK)) return VFW_E_TYPE_NOT_ACCEPTED;
  VIDEOINFOHEADER vih;
  if (!VideoInfo(mt, &vih)) return VFW_E_TYPE_NOT_ACCEPTED;
  // A bitmap height may be negative to mark rows stored top down; -240 is kept as 240.
  const int64_t w = vih.bmiHeader.biWidth, h = std::llabs(vih.bmiHeader.biHeight);
  if (!IsPictureSize(w, h)) return VFW_E_TYPE_NOT_ACCEPTED;
  std::lock_guard<std::mutex> g(m_csDecoder);
  m_nWidth = static_cast<int>(w);
  m_nHeight = static_cast<int>(h);
  // From units of 100 ns to microseconds, dropping the last digit: 333333 becomes 33333, and
  // GetMediaType gives back 333330.
  m_nFrameInterval = static_cast<int>(vih.AvgTimePerFrame / 10);
  return S_OK;
}

HRESULT CVvtkDecoder::CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
  if (!in || !out) return E_POINTER;
  if (!out->pbFormat || out->cbFormat == 0) return E_OUTOFMEMORY;
  VIDEOINFOHEADER vih;
  if ((out->subtype == MEDIASUBTYPE_YV12 || out->subtype == MEDIASUBTYPE_IYUV) && in->subtype == MEDIASUBTYPE_VVTK &&
      VideoInfo(out, &vih) && (vih.bmiHeader.biCompression == kYv12 || vih.bmiHeader.biCompression == kIyuv))
    return S_OK;
  return S_FALSE;
}

HRESULT CVvtkDecoder::DecideBufferSize(platform::IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (!allocator || !properties) return E_POINTER;
  if (!InputConnected()) return E_UNEXPECTED;
  properties->cBuffers = 1;
  properties->cbBuffer = static_cast<LONG>(PictureBytes());
  // Properties that come in zeroed have an alignment of 0; 1 asks for no particular alignment.
  if (properties->cbAlign <= 0) properties->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(properties, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may succeed and still grant less than was asked, so what it reports is compared.
  if (actual.cBuffers < properties->cBuffers || actual.cbBuffer < properties->cbBuffer) return E_FAIL;
  return S_OK;
}

HRESULT CVvtkDecoder::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!InputConnected()) return E_UNEXPECTED;
  if (!mt) return E_POINTER;
  const AM_MEDIA_TYPE& input = InputType();
  if (FAILED(platform::CopyMediaType(mt, &input))) return E_OUTOFMEMORY;
  mt->subtype = MEDIASUBTYPE_IYUV;
  if (mt->formattype == FORMAT_VideoInfo2) return E_UNEXPECTED;
  if (mt->formattype == FORMAT_VideoInfo) {
    if (!mt->pbFormat || mt->cbFormat < sizeof(VIDEOINFOHEADER)) return E_OUTOFMEMORY;
    // Starts from zeros, so the rectangles and bit rate of the copied input header don't carry
    // over.
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = m_nWidth;
    vih.bmiHeader.biHeight = m_nHeight;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 12;
    vih.bmiHeader.biCompression = kIyuv;
    // The bitmap size of a 12-bit picture: rows rounded up to four bytes.
    const int64_t row = (static_cast<int64_t>(m_nWidth) * 12 + 31) / 32 * 4;
    // A width of 160 gives 1920 bits, or 240 bytes a row, and 28800 for 120 rows. A width of 162
    // needs 243 bytes and is rounded up to 244.
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(row * m_nHeight);
    vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(m_nFrameInterval) * 10;
    std::memcpy(mt->pbFormat, &vih, sizeof vih);
    mt->lSampleSize = vih.bmiHeader.biSizeImage;
  }
  return S_OK;
}

}  // namespace vvtk_decoder
