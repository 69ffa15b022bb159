// The recorder driver's media sink: NAL units from the video client become frames (parameter sets
// and other non-slice units go out in front of the next slice), audio blocks go out as they come,
// and the audio description gives the sample rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devbase/netdev_interfaces.h"

namespace dvr {

// Where the sink's results go (the device): called on the media clients' threads.
class IMediaSinkOwner {
 public:
  virtual void DeliverFrame(CODEC_TYPE codec, ULONG kind, LONG length, int fps, int width, int height, char* data) = 0;
  virtual void VideoReady() = 0;
  virtual void AudioReady() = 0;
  virtual void MediaStatus(int32_t status) = 0;

 protected:
  ~IMediaSinkOwner() = default;
};

class CMediaSink {
 public:
  static constexpr size_t kStep = 0x100000;     // the buffer grows in megabytes
  static constexpr size_t kLimit = 0x500000;    // and never beyond 5 MB
  static constexpr int kFrameRate = 30;

  explicit CMediaSink(IMediaSinkOwner& owner) : m_owner(owner) {}

  // The sink call of the media clients (rtsp_link's IMediaClientSink::OnMediaEvent): 1 when a
  // video unit did not fit and was dropped with the buffered ones, else 0. Video units come on one
  // thread at a time.
  int OnMediaEvent(int stream, int kind, const void* data, int length);

  // The picture size frames are delivered with until a sequence parameter set names one.
  void SetSize(int width, int height) {
    m_width = width;
    m_height = height;
  }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int SampleRate() const { return m_sampleRate; }
  uint32_t DeliveredFrames() const { return m_delivered.load(); }
  size_t Capacity() const { return m_capacity; }
  size_t Fill() const { return m_fill; }
  // Fills the buffer as if units had arrived (for tests of the growth rule).
  void Prefill(size_t capacity, size_t fill);

 private:
  int OnVideoUnit(const uint8_t* data, size_t n);

  IMediaSinkOwner& m_owner;
  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_capacity = 0;
  size_t m_fill = 0;
  int m_kind = 1;
  bool m_tooBig = false;  // the last parameter set named a size too big to take
  std::atomic<int> m_width{320}, m_height{240};
  std::atomic<int> m_sampleRate{0};
  std::atomic<uint32_t> m_delivered{0};
};

}  // namespace dvr
