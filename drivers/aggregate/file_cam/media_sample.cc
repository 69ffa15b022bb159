/*
 * Keeps a private copy of one frame's bytes beside a separate valid length, so the source may
 * reuse its buffer once NewMediaSample returns.
 */
#include "media_sample.h"

#include <new>

// Only the sample's own users ask for it; it has no interface id of its own.
CMediaSample::CMediaSample(const uint8_t* data, size_t length, REFERENCE_TIME start, REFERENCE_TIME end,
                           bool sync)
    : CUnknown("CMediaSample", nullptr),
      m_data(data, data + length),
      m_length(static_cast<LONG>(length)),
      m_start(start),
      m_end(end),
      m_sync(sync) {}

HRESULT CMediaSample::NonDelegatingQueryInterface(REFIID iid, void** out) {
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CMediaSample::GetPointer(BYTE** buffer) {
  if (!buffer) return E_POINTER;
  *buffer = m_data.empty() ? nullptr : m_data.data();
  return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  *start = m_start;
  *end = m_end;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
  if (!start || !end) return E_POINTER;
  m_start = *start;
  m_end = *end;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
  m_sync = sync != 0;
  return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(LONG length) {
  // Moves the valid length within a fixed buffer: with 100 bytes, 0 to 100 are accepted and
  // GetSize still gives 100.
  if (length < 0 || static_cast<size_t>(length) > m_data.size()) return E_INVALIDARG;
  m_length = length;
  return S_OK;
}

IMediaSample* NewMediaSample(const uint8_t* data, size_t length, REFERENCE_TIME start, REFERENCE_TIME end,
                             bool sync) {
  auto* s = new (std::nothrow) CMediaSample(data, length, start, end, sync);
  if (!s) return nullptr;
  // This reference belongs to the caller. QueueSample takes another, so the maker still has to
  // release its own after handing the sample over.
  s->AddRef();
  return s;
}
