// Fuzz target over what the stream layers read from cameras: record headers of both generations
// and their information payloads, GetNetwork and GetTime replies, the data-stream scan, SDP and
// RTSP reply fields, RTP headers, and the MPEG-4 and JPEG cutters; each result is checked against
// the input it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "dorn_stream.h"
#include "rtsp_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size >= 24) {
    if (auto h = ParseGen1VideoHeader(bytes.first<24>())) {
      if (h->length > kMaxRecordPayload || (h->frameType != 1 && h->frameType != 2)) std::abort();
      const uint32_t kind = FrameKindOf(*h);
      if (kind < 2 || kind > 4) std::abort();
    }
    (void)ParseGen2VideoInfo(bytes.first<21>());
    (void)ParseGen2AudioInfo(bytes.first<21>());
  }
  if (size >= 16) {
    if (auto h = ParseGen1AudioHeader(bytes.first<16>()); h && h->length > kMaxAudioPayload) std::abort();
    if (auto h = ParseGen2Header(bytes.first<16>()); h && (h->headerLength < 20 || h->length > kMaxRecordPayload))
      std::abort();
  }
  const NetworkReply n = ParseNetworkReply(text);
  for (const auto* p : {&n.live1, &n.live2, &n.gpp})
    if (*p && !IsSafeStreamPath(**p)) std::abort();
  (void)ParseLocaltime(text);
  const DataScan d = ScanDataStream(bytes);
  if (d.kind == DataScan::Drop && (d.dropBytes == 0 || d.dropBytes > size)) std::abort();
  if (d.kind == DataScan::Picture && (d.consumed > size || d.pictureBytes > d.consumed)) std::abort();
  if (auto sdp = ParseSdp(text)) {
    if (sdp->video->control.empty() || sdp->video->control.size() >= kRtspControlWidth) std::abort();
    if (sdp->audio && sdp->audio->control.size() >= kRtspControlWidth) std::abort();
  }
  if (auto id = RtspSessionOf(text); id && (id->empty() || id->size() >= kRtspSessionWidth)) std::abort();
  (void)RtspServerPortOf(text);
  if (auto h = ParseRtpHeader(bytes); h && h->payloadOffset > size) std::abort();
  const Mpeg4Cut m = CutMpeg4Unit(bytes);
  if (m.dropBefore > size || (m.kind == Mpeg4Cut::Unit && m.dropBefore + m.length > size)) std::abort();
  if (m.kind == Mpeg4Cut::Unit && Mpeg4ConfigOf(bytes.subspan(m.dropBefore, m.length)).size() > 128) std::abort();
  const JpegCut j = CutJpegPicture(bytes);
  if (j.kind != JpegCut::NeedMore && (j.bytes == 0 || j.bytes > size)) std::abort();
  return 0;
}
