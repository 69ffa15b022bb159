#include "atop_device.h"

#include "common/audio_format.h"
#include "common/driver_ini.h"
#include "platform/log.h"
#include "stream_readers/atop_frame.h"
#include "stream_readers/byte_marker.h"
#include "stream_readers/stream_input.h"

namespace {

using stream_readers::CStreamInput;

// G.726 at 32 kbit/s, mono, 8 kHz.
constexpr WAVEFORMATEX kG726{.wFormatTag = 69, .nChannels = 1, .nSamplesPerSec = 8000, .nAvgBytesPerSec = 4000,
                             .nBlockAlign = 1, .wBitsPerSample = 4, .cbSize = 0};
constexpr uint32_t kHeaderWaitMs = 5000;
constexpr uint32_t kFrameWaitMs = 7000;
constexpr int kFrameRate = 30;

// The sync bytes and the header after them, searched in what arrives; the whole search and header
// within one wait, so a camera that trickles or sends no sync counts a bad frame as a silent one
// does. Every byte is tried as the start of the sync, so "55 55 AA" is found.
std::optional<stream_readers::AtopHeader> ReadHeader(CStreamInput& in, const std::atomic<int>& terminate,
                                                     const platform::SilenceWatch& watch) {
  platform::PartDeadline part(kHeaderWaitMs);
  part.Within(watch);
  for (;;) {
    const auto pending = in.Pending();
    if (auto at = stream_readers::FindMarker(pending, stream_readers::kAtopSync)) {
      in.Consume(*at + stream_readers::kAtopSync.size());
      break;
    }
    in.Consume(pending.size() - stream_readers::MarkerTailToKeep(pending, stream_readers::kAtopSync));
    if (terminate || in.More(part.Wait(kHeaderWaitMs)) != platform::RecvStatus::kData) return std::nullopt;
  }
  if (!in.Need(stream_readers::kAtopHeaderBytes, part.Wait(kHeaderWaitMs))) return std::nullopt;
  auto header = stream_readers::ParseAtopHeader(in.Pending());
  in.Consume(stream_readers::kAtopHeaderBytes);
  return header;
}

}  // namespace

CAtopRecv::CAtopRecv(CNetDevice* device) : m_device(device) { m_frame.Reserve(kInitialCapacity); }

int CAtopRecv::Receive(int video) {
  if (!m_device) return NETDEV_STATUS_NOT_FOUND;
  const std::atomic<int>& terminate = m_device->m_bTerminate;
  // A camera that trickles gets every wait through and each frame counted bad only after it: the
  // stream is lost once no picture went on for the silence limit, whatever the count.
  const platform::SilenceWatch& watch = m_device->PictureWatch();
  CStreamInput in(video);
  int bad = 0;
  while (!terminate) {
    bool badFrame = true;
    if (auto header = ReadHeader(in, terminate, watch)) {
      const int64_t length = header->length;
      if (length >= 0 && static_cast<size_t>(length) > m_frame.Capacity()) {
        NETDEV_LOGD("Atop h263 iBitstreamLen = %lld, the buffer isn't enough", static_cast<long long>(length));
        // Above the largest frame these cameras make: passed over by looking for the next sync,
        // unless no picture went on for the silence limit (a camera sending only such frames
        // keeps a header at hand for every look, so the look alone never ends the stream).
        if (length > stream_readers::kAtopSkipAbove || !m_frame.Fit(length)) {
          if (watch.Passed()) break;
          continue;
        }
      }
      if (length >= 0) {
        const size_t n = static_cast<size_t>(length);
        if (in.ReadInto(m_frame.Data(), n, watch.Wait(kFrameWaitMs)) == n) {
          const std::span<const uint8_t> frame(m_frame.Data(), n);
          if (stream_readers::HasH263PictureStart(frame)) {
            badFrame = false;
            bad = 0;
            if (auto size = stream_readers::AtopPictureSize(frame)) {
              m_device->DeliverData(CODEC_ATOP, header->key ? FRAME_I : FRAME_P, static_cast<LONG>(n), kFrameRate,
                                    size->width, size->height, reinterpret_cast<char*>(m_frame.Data()));
            } else {
              NETDEV_LOGD("Unknown Atop h263 frame format");
            }
          }
        } else {
          NETDEV_LOGD("Atop h263 GetBitstreamData Error");
        }
      }
    } else {
      NETDEV_LOGD("Atop h263 GetHeaderData Error");
    }
    if ((badFrame && ++bad >= kBadFrameLimit) || watch.Passed()) break;
  }
  return terminate ? NETDEV_STATUS_OK : NETDEV_STATUS_NO_DATA;
}

CAtopDevice::CAtopDevice() : CAtopDevice(netdev::LoadDefaultLogin()) {}

CAtopDevice::CAtopDevice(const netdev::DefaultLogin& login)
    : CDriverDevice("Atop", login.user.c_str(), login.password.c_str(), 1), m_reader(this) {
  SetPictureSilenceLimit(kFrameWaitMs);
}

HRESULT CAtopDevice::Connect(void* hostContext, char* address, int cameraId, int, char* user, char* password,
                             int streamNumber, CODEC_TYPE codec, char* model) {
  return CNetDevice::Connect(hostContext, address, cameraId, kStreamPort, user, password, streamNumber, codec, model);
}

HRESULT CAtopDevice::QueryStreamMode(int, int* driverMode) {
  if (driverMode) *driverMode = 1;
  return S_OK;
}

HRESULT CAtopDevice::GetStreamProps(_tagVideoParams* video, _tagAudioParams* audio) {
  if (!video || !audio) return E_POINTER;
  netdev::SetAudioFormat(audio, CODEC_AUDIO_MAKER_C00, kG726);
  CODEC_TYPE codec = CODEC_UNKNOWN;
  int width = 0, height = 0;
  GetDefaultVideoProps(&codec, &width, &height);
  StoreVideoCodec(*video, CODEC_ATOP);
  StoreVideoSize(*video, width, height);
  return S_OK;
}
