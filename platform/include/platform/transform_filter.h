// A small transform-filter layer: the part of the DirectShow base classes a decoder filter needs.
// A filter derives from CTransformFilter and fills its five overrides; the layer gives it media
// samples with times and flags, allocators with their properties, an input and an output pin that
// check and keep their media types, and a class factory with the module exports built on a table
// of CFactoryTemplate rows. No filter graph exists: whoever drives the filter (a test, a host's
// player) connects its pins and hands it samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/media_type.h"
#include "platform/unknown.h"

// The layer's result codes, as DirectShow numbers them.
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeHResult(0x00040103u);
inline constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHResult(0x00040270u);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209u);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHResult(0x8004020Du);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022Au);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249u);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHResult(0x80040251u);

inline constexpr LONG MERIT_NORMAL = 0x600000;
inline constexpr LONG MERIT_PREFERRED = 0x800000;

inline constexpr GUID GUID_NULL = {};

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

namespace platform {

// One buffer with its stream times and flags. The flag queries answer S_OK for set and S_FALSE
// for clear; a time query answers VFW_E_SAMPLE_TIME_NOT_SET (VFW_E_MEDIA_TIME_NOT_SET) until a
// time was set, VFW_S_NO_STOP_TIME when only the start was.
class IMediaSample {
 public:
  virtual HRESULT GetPointer(BYTE** out) = 0;
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
  // NULL start clears both; NULL stop sets the start alone.
  virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) = 0;
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL on) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL on) = 0;
  virtual LONG GetActualDataLength() = 0;
  // VFW_E_BUFFER_OVERFLOW (nothing changed) beyond the buffer's size, E_INVALIDARG below 0.
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL on) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
  // NULL start clears the media times.
  virtual HRESULT SetMediaTime(const LONGLONG* start, const LONGLONG* stop) = 0;

 protected:
  ~IMediaSample() = default;
};

// What a pin's allocator grants.
class IMemAllocator {
 public:
  // actual receives what was granted; E_POINTER for NULL arguments.
  virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;

 protected:
  ~IMemAllocator() = default;
};

// A sample owning a buffer of `size` bytes (zeroed), no times, no flags, actual length 0.
class CMediaSample final : public IMediaSample {
 public:
  explicit CMediaSample(LONG size);
  // A sample holding these bytes (actual length = their count).
  explicit CMediaSample(std::vector<BYTE> bytes);

  HRESULT GetPointer(BYTE** out) override;
  LONG GetSize() override { return static_cast<LONG>(m_buffer.size()); }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL on) override;
  HRESULT IsPreroll() override { return m_preroll ? S_OK : S_FALSE; }
  HRESULT SetPreroll(BOOL on) override;
  LONG GetActualDataLength() override { return m_length; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT IsDiscontinuity() override { return m_discontinuity ? S_OK : S_FALSE; }
  HRESULT SetDiscontinuity(BOOL on) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT SetMediaTime(const LONGLONG* start, const LONGLONG* stop) override;

 private:
  std::vector<BYTE> m_buffer;
  LONG m_length = 0;
  bool m_hasStart = false, m_hasStop = false, m_hasMediaTime = false;
  REFERENCE_TIME m_start = 0, m_stop = 0;
  LONGLONG m_mediaStart = 0, m_mediaStop = 0;
  bool m_sync = false, m_preroll = false, m_discontinuity = false;
};

// Grants what is asked, with buffers of at most maxBuffer bytes (0: no limit); an alignment that is
// not a power of two is refused with E_INVALIDARG. Samples of the granted size come from NewSample.
class CMemAllocator final : public IMemAllocator {
 public:
  explicit CMemAllocator(LONG maxBuffer = 0) : m_max(maxBuffer) {}
  HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  const ALLOCATOR_PROPERTIES& Properties() const { return m_props; }
  CMediaSample NewSample() const { return CMediaSample(m_props.cbBuffer); }

 private:
  LONG m_max;
  ALLOCATOR_PROPERTIES m_props{};
};

// Registration records of a filter.
struct AMOVIESETUP_MEDIATYPE {
  const GUID* clsMajorType;
  const GUID* clsMinorType;
};
struct AMOVIESETUP_PIN {
  const char* strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const char* strConnectsToPin;
  UINT nTypes;
  const AMOVIESETUP_MEDIATYPE* lpTypes;
};
struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const char* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

// The filter interface of the layer: what drives a filter through its pins.
inline constexpr IID IID_INetdevTransformFilter = Guid("{6F3B2A51-8D0C-4E7A-9C41-2B5D7E8F9A10}");
class INetdevTransformFilter : public IUnknown {
 public:
  // The input pin takes mt when CheckInputType accepts it (it keeps a copy); the output pin when
  // the input is connected and CheckTransform accepts mt. Each answers what the check answered
  // (S_FALSE counts as refused: the pin stays unconnected), VFW_E_NOT_CONNECTED for an output
  // before the input.
  virtual HRESULT ConnectInput(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT ConnectOutput(const AM_MEDIA_TYPE* mt) = 0;
  virtual void DisconnectPins() = 0;
  // The output pin's media type at position (GetMediaType).
  virtual HRESULT EnumOutputType(int position, AM_MEDIA_TYPE* mt) = 0;
  // The output pin agrees on its buffers with allocator (DecideBufferSize).
  virtual HRESULT DecideAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) = 0;
  // One input sample through Transform into out; *delivered tells whether out goes downstream
  // (Transform answered S_OK). A failure of Transform is the answer.
  virtual HRESULT Receive(IMediaSample* in, IMediaSample* out, bool* delivered) = 0;
};

// The DirectShow transform filter base: a CUnknown with two pins. Overrides are called on the
// thread that drives the filter (pins, allocator, samples); the filter guards what it shares.
class CTransformFilter : public CUnknown, public INetdevTransformFilter {
 public:
  CTransformFilter(const char* name, IUnknown* outer, REFCLSID clsid);
  ~CTransformFilter() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // The five overrides, in their slot order.
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out) = 0;
  virtual HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) = 0;
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mt) = 0;

  HRESULT ConnectInput(const AM_MEDIA_TYPE* mt) override;
  HRESULT ConnectOutput(const AM_MEDIA_TYPE* mt) override;
  void DisconnectPins() override;
  HRESULT EnumOutputType(int position, AM_MEDIA_TYPE* mt) override;
  HRESULT DecideAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* properties) override;
  HRESULT Receive(IMediaSample* in, IMediaSample* out, bool* delivered) override;

  const CLSID& ClassId() const { return m_clsid; }
  bool InputConnected() const { return m_inputConnected; }
  // The input pin's media type; valid while it is connected.
  const AM_MEDIA_TYPE& InputType() const { return m_inputType; }

 private:
  CLSID m_clsid;
  bool m_inputConnected = false, m_outputConnected = false;
  AM_MEDIA_TYPE m_inputType{}, m_outputType{};
};

// A class factory row: the filter's name and class id, the function that makes it (outer, &hr),
// and its registration data.
struct CFactoryTemplate {
  const char* m_Name;
  const CLSID* m_ClsID;
  CUnknown* (*m_lpfnNew)(IUnknown* outer, HRESULT* hr);
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;
};

inline constexpr IID IID_IClassFactory = Guid("{00000001-0000-0000-C000-000000000046}");
class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// The module exports over a module's table (each module passes its own): a factory for a class of
// the table (CLASS_E_CLASSNOTAVAILABLE for others, E_POINTER for NULL); S_OK to unload while no
// object made by a factory lives and no lock is held, else S_FALSE. Registration has nothing to
// write on this system: both answer S_OK and change nothing.
HRESULT FilterGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid, void** out);
HRESULT FilterCanUnloadNow();
HRESULT FilterRegisterServer(const CFactoryTemplate* templates, int count);
HRESULT FilterUnregisterServer(const CFactoryTemplate* templates, int count);

}  // namespace platform

// The four module exports of a filter module over its table: written once, in the module's entry
// file, after the table's declaration.
#define NETDEV_FILTER_MODULE_EXPORTS(templates, count)                                                  \
  extern "C" NETDEV_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) { \
    return platform::FilterGetClassObject(templates, count, clsid, iid, out);                        \
  }                                                                                                    \
  extern "C" NETDEV_EXPORT HRESULT DllCanUnloadNow() { return platform::FilterCanUnloadNow(); }       \
  extern "C" NETDEV_EXPORT HRESULT DllRegisterServer() { return platform::FilterRegisterServer(templates, count); } \
  extern "C" NETDEV_EXPORT HRESULT DllUnregisterServer() {                                             \
    return platform::FilterUnregisterServer(templates, count);                                         \
  }
