// The transform-filter layer: samples, allocators, the filter's pins and its class factory.
#include "platform/transform_filter.h"

#include <new>

namespace platform {
namespace {

// This module's filter objects and factory locks, for FilterCanUnloadNow.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

}  // namespace

CMediaSample::CMediaSample(LONG size) : m_buffer(static_cast<size_t>(size > 0 ? size : 0), 0) {}

CMediaSample::CMediaSample(std::vector<BYTE> bytes)
    : m_buffer(std::move(bytes)), m_length(static_cast<LONG>(m_buffer.size())) {}

// The pointer is borrowed: the sample keeps ownership of the memory.
HRESULT CMediaSample::GetPointer(BYTE** out) {
  if (!out) return E_POINTER;
  *out = m_buffer.data();
  return S_OK;
}

// With a start of 100 and no stop, the caller gets 100 and 101 along with VFW_S_NO_STOP_TIME. That
// is a success code, so a test for S_OK alone would miss valid times.
HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  if (!start || !stop) return E_POINTER;
  if (!m_hasStart) return VFW_E_SAMPLE_TIME_NOT_SET;
  *start = m_start;
  if (!m_hasStop) {
    *stop = m_start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *stop = m_stop;
  return S_OK;
}

// A null start clears both times, even if a stop is given; a null stop keeps the start alone.
// GetTime tells these cases apart by the two flags.
HRESULT CMediaSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
  m_hasStart = start != nullptr;
  m_hasStop = start && stop;
  m_start = start ? *start : 0;
  m_stop = m_hasStop ? *stop : 0;
  return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL on) {
  m_sync = on != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL on) {
  m_preroll = on != FALSE;
  return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL on) {
  m_discontinuity = on != FALSE;
  return S_OK;
}

// The length may fill the buffer exactly but not exceed it. A refused value leaves the old length
// in place.
HRESULT CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0) return E_INVALIDARG;
  if (length > GetSize()) return VFW_E_BUFFER_OVERFLOW;
  m_length = length;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* start, LONGLONG* stop) {
  if (!start || !stop) return E_POINTER;
  if (!m_hasMediaTime) return VFW_E_MEDIA_TIME_NOT_SET;
  *start = m_mediaStart;
  *stop = m_mediaStop;
  return S_OK;
}

// Unlike SetTime, this needs both ends: if either is null, the media time is cleared.
HRESULT CMediaSample::SetMediaTime(const LONGLONG* start, const LONGLONG* stop) {
  m_hasMediaTime = start && stop;
  m_mediaStart = m_hasMediaTime ? *start : 0;
  m_mediaStop = m_hasMediaTime ? *stop : 0;
  return S_OK;
}

// Records the request without allocating memory. The caller must read actual, because the buffer
// size can come back smaller than asked.
HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  const LONG align = request->cbAlign;
  // A power of two shares no bits with the number below it: 16 & 15 is 0 and passes, while 12 & 11
  // is 8 and is refused.
  if (align <= 0 || (align & (align - 1)) != 0 || request->cBuffers < 0 || request->cbBuffer < 0) return E_INVALIDARG;
  m_props = *request;
  // A positive m_max caps the buffer size; zero means no cap.
  if (m_max > 0 && m_props.cbBuffer > m_max) m_props.cbBuffer = m_max;
  *actual = m_props;
  return S_OK;
}

CTransformFilter::CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid) {
  // Counting the filter keeps FilterCanUnloadNow from answering S_OK while its code is still in
  // use. The destructor takes the count back.
  ++g_objects;
}

CTransformFilter::~CTransformFilter() {
  FreeMediaFormat(&m_inputType);
  FreeMediaFormat(&m_outputType);
  --g_objects;
}

HRESULT CTransformFilter::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_INetdevTransformFilter) return GetInterface(static_cast<INetdevTransformFilter*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

// Anything but S_OK from CheckInputType refuses the type, including S_FALSE, and is passed on.
// Callers must therefore compare with S_OK and not just test for success.
HRESULT CTransformFilter::ConnectInput(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  const HRESULT hr = CheckInputType(mt);
  if (hr != S_OK) return hr;
  if (FAILED(CopyMediaType(&m_inputType, mt))) return E_OUTOFMEMORY;
  m_inputConnected = true;
  return S_OK;
}

HRESULT CTransformFilter::ConnectOutput(const AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  // The output type is judged against the stored input type, so the input has to be connected
  // first.
  if (!m_inputConnected) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = CheckTransform(&m_inputType, mt);
  if (hr != S_OK) return hr;
  if (FAILED(CopyMediaType(&m_outputType, mt))) return E_OUTOFMEMORY;
  m_outputConnected = true;
  return S_OK;
}

// Both sides go together, since the output type was accepted only in combination with the input
// type.
void CTransformFilter::DisconnectPins() {
  m_inputConnected = m_outputConnected = false;
  FreeMediaFormat(&m_inputType);
  FreeMediaFormat(&m_outputType);
}

HRESULT CTransformFilter::EnumOutputType(int position, AM_MEDIA_TYPE* mt) { return GetMediaType(position, mt); }

HRESULT CTransformFilter::DecideAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) {
  return DecideBufferSize(allocator, properties);
}

// Separates "worked" from "produced something". If Transform gives S_FALSE, the caller gets S_OK
// with delivered false; a failure code is returned unchanged, also with delivered false.
HRESULT CTransformFilter::Receive(IMediaSample* in, IMediaSample* out, bool* delivered) {
  if (delivered) *delivered = false;
  const HRESULT hr = Transform(in, out);
  if (FAILED(hr)) return hr;
  if (delivered) *delivered = hr == S_OK;
  return S_OK;
}

namespace {

// Makes objects from one entry of the template table. It keeps only a pointer to that entry, so
// the table must outlive the factory. While it exists it counts in g_objects like a filter.
class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* t) : m_template(t) { ++g_objects; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
  ULONG Release() override {
    // The new count is kept in a local because m_refs is gone once the object has deleted itself.
    const long n = --m_refs;
    if (n == 0) {
      --g_objects;
      delete this;
    }
    return static_cast<ULONG>(n);
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Aggregation hands out the inner unknown only.
    if (outer && !(iid == IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* object = m_template->m_lpfnNew(outer, &hr);
    // The creator can fail in two ways: by returning null, with or without an error in hr, or by
    // returning an object along with a failed hr. The second kind still has to be deleted here.
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete object;
      return hr;
    }
    // The object is born with no reference: its first interface gives the caller one, and a
    // refused interface leaves none, so the object goes.
    object->NonDelegatingAddRef();
    hr = object->NonDelegatingQueryInterface(iid, out);
    // On success the count goes 0, 1, 2 and back to 1, which belongs to the caller. On refusal it
    // goes 0, 1, 0, and this release destroys the object.
    object->NonDelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) {
      ++g_locks;
    } else {
      --g_locks;
    }
    return S_OK;
  }

 private:
  const CFactoryTemplate* m_template;
  std::atomic<long> m_refs{1};
};

}  // namespace

// Finds the entry for clsid and wraps it in a new factory. out is nulled before the other checks,
// so a failure past the pointer check leaves no stale pointer behind.
HRESULT FilterGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    if (*templates[i].m_ClsID == clsid) {
      auto* f = new (std::nothrow) CClassFactory(&templates[i]);
      if (!f) return E_OUTOFMEMORY;
      *out = static_cast<IClassFactory*>(f);
      // No AddRef is needed: the factory starts with a count of one, and that reference passes to
      // the caller.
      return S_OK;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// S_FALSE is also a success code, so callers must compare with S_OK.
HRESULT FilterCanUnloadNow() { return g_objects.load() == 0 && g_locks.load() <= 0 ? S_OK : S_FALSE; }

// Nothing is registered; the call just reports success.
HRESULT FilterRegisterServer(const CFactoryTemplate*, int) { return S_OK; }
HRESULT FilterUnregisterServer(const CFactoryTemplate*, int) { return S_OK; }

}  // namespace platform
