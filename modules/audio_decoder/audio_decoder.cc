/*
 * Converts camera audio frames to PCM, one sample per Transform call: the frame is parsed, its
 * payload copied into the object's own buffer, and the playback library's converter writes
 * straight into the output sample. The library is shared by the filters of the process, so the
 * constructor takes a count on it and the destructor gives it back. The converter starts with the
 * first usable frame, because the stream information it needs travels in the frames. The media
 * type and buffer methods settle the output format and size beforehand.
 */
#include "audio_decoder.h"

#include <cstring>
#include <new>

#include "dorn_audio_frame.h"
#include "dplay_binding.h"

namespace audio_decoder {
namespace {

constexpr const char* kFilterName = "Dorn Audio Decoder";

// The block must hold a whole WAVEFORMATEX, because CheckTransform copies that many bytes out of
// it.
bool IsWave(const AM_MEDIA_TYPE* mt) { return mt->pbFormat && mt->cbFormat >= sizeof(WAVEFORMATEX); }

// GUID_NULL registers the pins for any audio subtype; the narrowing to the group's own format
// happens in CheckInputType.
const platform::AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &GUID_NULL}};
const platform::AMOVIESETUP_PIN kPins[] = {
    {"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, "Output", 1, kPinTypes},
    {"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, "Input", 1, kPinTypes},
};
const platform::AMOVIESETUP_FILTER kSetup = {&CLSID_DornAudioDecoder, kFilterName, MERIT_PREFERRED, 2, kPins};

}  // namespace

const platform::CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_DornAudioDecoder, &CDornAudioDecoder::CreateInstance, &kSetup},
};
const int g_cTemplates = 1;

CUnknown* CDornAudioDecoder::CreateInstance(IUnknown* outer, HRESULT* hr) {
  auto* f = new (std::nothrow) CDornAudioDecoder(outer, hr);
  if (!f && hr) *hr = E_OUTOFMEMORY;
  return f;
}

CDornAudioDecoder::CDornAudioDecoder(IUnknown* outer, HRESULT* hr)
    : CTransformFilter(kFilterName, outer, CLSID_DornAudioDecoder) {
  m_AudioData.kind = kDoemAudioKind;
  m_AudioData.data = m_payload;
  // A missing library does not fail construction: the converter calls stay NULL and Transform
  // drops its samples.
  AcquirePlayer();
  if (hr) *hr = S_OK;
}

CDornAudioDecoder::~CDornAudioDecoder() {
  {
    std::lock_guard<std::mutex> g(m_csDecoder);
    const DPlay play = CurrentPlayer();
    if (m_bConverterStarted && play.convertDeinit) play.convertDeinit(m_nConverter);
    m_bConverterStarted = false;
  }
  // Must follow convertDeinit, since the last release unloads the library that the pointer leads
  // into.
  ReleasePlayer();
}

HRESULT CDornAudioDecoder::Transform(platform::IMediaSample* in, platform::IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  std::lock_guard<std::mutex> g(m_csDecoder);
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  if (FAILED(in->GetPointer(&src)) || FAILED(out->GetPointer(&dst)) || !src || !dst) return E_POINTER;
  const LONG have = in->GetActualDataLength();
  // A negative length becomes an empty span, which the parser refuses as shorter than a header.
  const auto frame = ParseDornAudioFrame(std::span<const uint8_t>(src, have > 0 ? static_cast<size_t>(have) : 0));
  if (!frame) return S_FALSE;
  const DPlay play = CurrentPlayer();
  if (!m_bConverterStarted) {
    // Until the converter answers ready, samples are dropped and each new one tries again.
    if (!play.convertInit || play.convertInit(frame->camera, frame->info) != kDoemConverterReady) return S_FALSE;
    m_bConverterStarted = true;
  }
  m_nConverter = frame->camera;
  // The length check has to stand before the copy into the fixed-size m_payload.
  if (frame->length > kMaxPayload || frame->kind != kDornAudioKind) return S_FALSE;
  // The converter writes up to kDoemPcmOutput bytes whatever the buffer; a smaller one is not used.
  if (out->GetSize() < kDoemPcmOutput || !play.convert) return S_FALSE;
  std::memcpy(m_payload, frame->payload.data(), frame->payload.size());
  m_AudioData = {kDoemAudioKind, frame->length, m_payload, frame->timeLow, frame->timeHigh};
  const int n = play.convert(m_nConverter, &m_AudioData, dst);
  // Returning before SetActualDataLength leaves the output sample's length as it was.
  if (n <= 0 || n > kDoemPcmOutput) return S_FALSE;
  out->SetActualDataLength(n);
  REFERENCE_TIME start = 0, stop = 0;
  // Times are passed on for S_OK alone; another success code, such as one for a missing stop time,
  // leaves the output without them.
  if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
  return S_OK;
}

HRESULT CDornAudioDecoder::CheckInputType(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // Tested before the types, so a foreign type without a format block also gets E_OUTOFMEMORY.
  if (!mt->pbFormat || mt->cbFormat == 0) return E_OUTOFMEMORY;
  if (mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_DornAudio) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CDornAudioDecoder::CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) {
  if (!in || !out) return E_POINTER;
  if (!out->pbFormat || out->cbFormat == 0) return E_OUTOFMEMORY;
  if (out->subtype == MEDIASUBTYPE_PCM && in->subtype == MEDIASUBTYPE_DornAudio && IsWave(out)) {
    WAVEFORMATEX w;
    std::memcpy(&w, out->pbFormat, sizeof w);
    if (w.wFormatTag == 1) return S_OK;
  }
  return S_FALSE;
}

HRESULT CDornAudioDecoder::DecideBufferSize(platform::IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  if (!allocator || !properties) return E_POINTER;
  std::lock_guard<std::mutex> g(m_csDecoder);
  properties->cBuffers = kOutputBuffers;
  properties->cbBuffer = kDoemPcmOutput;
  properties->cbAlign = 4;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(properties, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than asked. Failing here stops the connection, where Transform
  // would otherwise drop each sample for its small buffer.
  if (actual.cbBuffer < kDoemPcmOutput) return E_FAIL;
  return S_OK;
}

HRESULT CDornAudioDecoder::GetMediaType(int position, AM_MEDIA_TYPE* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!mt) return E_POINTER;
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_PCM;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->bFixedSizeSamples = TRUE;
  mt->bTemporalCompression = FALSE;
  mt->lSampleSize = 64000;
  mt->pUnk = nullptr;
  BYTE* block = platform::AllocMediaFormat(mt, sizeof(WAVEFORMATEX));
  if (!block) return E_OUTOFMEMORY;
  // The numbers depend on each other: 2 channels of 16 bits make a 4-byte block, and 16000 blocks
  // a second make 64000 bytes, one second being the sample size above.
  const WAVEFORMATEX w = {1, 2, 16000, 64000, 4, 16, 0};
  std::memcpy(block, &w, sizeof w);
  return S_OK;
}

}  // namespace audio_decoder
