// The media sample the player hands to the frame loop: one frame's bytes with its times and its
// sync flag, in the slot order of the DirectShow sample interface as far as file_cam uses it.
#pragma once

#include <cstdint>
#include <vector>

#include "devbase/netdev_types.h"
#include "platform/unknown.h"

class IMediaSample : public IUnknown {
 public:
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  virtual LONG GetSize() = 0;
  // Start and end in 100-ns units from the start of playback.
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // S_OK for a sync point (a frame a decoder can start at), S_FALSE otherwise.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;

 protected:
  ~IMediaSample() = default;
};

// A sample that owns a copy of its bytes; made with no reference, freed by its last Release.
class CMediaSample final : public CUnknown, public IMediaSample {
 public:
  CMediaSample(const uint8_t* data, size_t length, REFERENCE_TIME start, REFERENCE_TIME end, bool sync);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override { return static_cast<LONG>(m_data.size()); }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
  HRESULT SetSyncPoint(BOOL sync) override;
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return S_OK; }
  LONG GetActualDataLength() override { return m_length; }
  // E_INVALIDARG past the buffer's size.
  HRESULT SetActualDataLength(LONG length) override;

 private:
  std::vector<uint8_t> m_data;
  LONG m_length;
  REFERENCE_TIME m_start, m_end;
  bool m_sync;
};

// A new sample with one reference, or nullptr when it cannot be allocated.
IMediaSample* NewMediaSample(const uint8_t* data, size_t length, REFERENCE_TIME start, REFERENCE_TIME end,
                             bool sync);
