/*
 * Takes the media client's events and passes video frames, audio and state changes to m_owner.
 * Audio goes straight through, while video units collect in m_buffer until a slice arrives, so
 * parameter sets leave in one frame with the slice that follows them. m_kind, m_fill and m_tooBig
 * carry over from one unit to the next, so units have to come in stream order.
 */
#include "media_sink.h"

#include <cstring>
#include <string_view>

#include "common/stream_probes.h"
#include "korvel_text.h"
#include "rtsp_link/media_client.h"

namespace dvr {

namespace {
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr CODEC_TYPE kAudioCodec = static_cast<CODEC_TYPE>(0x700);
}  // namespace

// fill must not exceed capacity: OnVideoUnit subtracts the two unsigned, and a wrapped result
// would pass for free room.
void CMediaSink::Prefill(size_t capacity, size_t fill) {
  m_buffer.reset(new uint8_t[capacity]());
  m_capacity = capacity;
  m_fill = fill;
}

int CMediaSink::OnMediaEvent(int stream, int kind, const void* data, int length) {
  if (kind == kMediaData) {
    if (!data || length <= 0) return 0;
    if (stream == 0) return OnVideoUnit(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
    if (stream == 1) m_owner.DeliverFrame(kAudioCodec, 3, length, 0, 0, 0, static_cast<char*>(const_cast<void*>(data)));
    return 0;
  }
  if (kind == kMediaReady) {
    if (stream == 0) {
      m_owner.VideoReady();
    } else if (stream == 1) {
      if (data && length > 0) {
        const char* text = static_cast<const char*>(data);
        // The text may come without a NUL, so length bounds the search for one.
        m_sampleRate = SampleRateFromSdp(std::string_view(text, ::strnlen(text, static_cast<size_t>(length))));
      }
      m_owner.AudioReady();
    }
    return 0;
  }
  if (kind == kMediaStatus && stream == 0 && data && length >= 4) {
    int32_t status;
    // Copied out because data need not be aligned for an int32_t.
    std::memcpy(&status, data, sizeof status);
    m_owner.MediaStatus(status);
  }
  return 0;
}

int CMediaSink::OnVideoUnit(const uint8_t* data, size_t n) {
  const bool hasStartCode = n >= 4 && std::memcmp(data, kStartCode, 4) == 0;
  // Room for the unit and the start code it may need; growth in whole megabytes up to the limit.
  const size_t need = n + (hasStartCode ? 0 : 4);
  if (!m_buffer) {
    m_buffer.reset(new uint8_t[kStep]);
    m_capacity = kStep;
    m_fill = 0;
  }
  if (m_capacity - m_fill < need) {
    size_t capacity = m_capacity + kStep;
    while (capacity < m_fill + n + 4) capacity += kStep;
    // Past the limit the bytes already collected go together with this unit, and the next one
    // starts an empty frame.
    if (capacity > kLimit) {
      m_fill = 0;
      return 1;
    }
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
    std::memcpy(bigger.get(), m_buffer.get(), m_fill);
    m_buffer = std::move(bigger);
    m_capacity = capacity;
  }
  const size_t header = hasStartCode ? 4 : 0;
  std::span<const uint8_t> unit(data + header, n - header);
  // The low five bits are the unit type: 0x67 gives 7, a sequence parameter set, and 0x65 gives 5,
  // an IDR slice.
  const int type = unit.empty() ? 0 : unit[0] & 0x1F;
  if (type == 5) {
    const int slice = netdev::GetH264SliceType(unit);
    m_kind = slice == 2 || slice == 4 || slice == 7 || slice == 9 ? 0 : 1;  // I or SI
  } else if (type == 7) {
    netdev::H264PictureSize size;
    if (netdev::ReadH264SequenceParameterSet(unit, &size) == 1) {
      // Pictures too big to take are dropped until a parameter set names a size the host takes;
      // the coded size is judged, whatever the cropping leaves of it. A set whose cropping leaves
      // nothing names no size.
      if (!IsPictureSize(size.codedWidth, size.codedHeight)) {
        m_tooBig = true;
      } else if (size.width > 0) {
        m_tooBig = false;
        m_width = static_cast<int>(size.width);
        m_height = static_cast<int>(size.height);
      }
    }
  }
  // Emptying the buffer also drops the parameter sets collected so far, which would otherwise pile
  // up while slices are refused.
  if (m_tooBig && type >= 1 && type <= 5) {
    m_kind = 1;
    m_fill = 0;
    return 0;
  }
  if (!hasStartCode) {
    std::memcpy(m_buffer.get() + m_fill, kStartCode, 4);
    m_fill += 4;
  }
  std::memcpy(m_buffer.get() + m_fill, data, n);
  m_fill += n;
  if (type >= 1 && type <= 5) {
    // The frame points into m_buffer, which the next unit overwrites, so a receiver that keeps it
    // has to copy it within the call.
    m_owner.DeliverFrame(CODEC_H264, static_cast<ULONG>(m_kind), static_cast<LONG>(m_fill), kFrameRate, m_width, m_height,
                         reinterpret_cast<char*>(m_buffer.get()));
    m_kind = 1;
    m_fill = 0;
    ++m_delivered;
  }
  return 0;
}

}  // namespace dvr
