/*
 * Decides from a video part's bytes whether it is a key frame and, where its headers tell, the
 * picture size and rate. ClassifyFrame chooses a path by codec and, for MPEG-4, by camera family.
 * No state is kept between calls, so the caller has to hold on to the last size and rate.
 */
#include "messoa_frames.h"

#include "common/h264_parser_probe.h"
#include "common/stream_probes.h"

namespace messoa {

namespace {

bool StartsWithCode(std::span<const uint8_t> b, uint8_t code) {
  return b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == code;
}

FrameClass H264(std::span<const uint8_t> b) {
  FrameClass c;
  // Any SPS makes a key frame; the first SPS that decodes gives the size.
  for (size_t i = 0; i + 3 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 7) {
      c.kind = FRAME_I;
      int w = 0, h = 0;
      // A failed decode lets the scan go on: a later SPS can still give the size, while the kind
      // already stands at FRAME_I.
      if (netdev::GetH264SizeByParser(b.subspan(i), &w, &h) == 1) {
        c.sized = true;
        c.width = w;
        c.height = h;
        break;
      }
    }
  }
  if (b.empty()) return c;
  // After a four-byte start code the NAL header sits at index 4: 00 00 00 01 65 gives 0x65 & 0x1F
  // = 5, an IDR slice.
  const size_t first = (b.size() > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1) ? 4 : 0;
  const int nalType = b[first] & 0x1F;
  if (nalType == 5 || nalType == 7) c.kind = FRAME_I;
  return c;
}

FrameClass Jpeg(FrameFamily family, std::span<const uint8_t> b) {
  FrameClass c;
  c.kind = FRAME_I;
  // Other families get no size here; ReadStreamPart has by then taken it from X-Resolution or the
  // JPEG itself.
  if (family.nic || family.ndf) {
    int segment = 0, w = 0, h = 0;
    if (netdev::GetJpegImageSize(b, &segment, &w, &h) == 0) {
      c.sized = true;
      c.width = w;
      c.height = h;
    }
  }
  return c;
}

std::optional<FrameClass> NicMpeg4(std::span<const uint8_t> b) {
  const bool vol = StartsWithCode(b, 0xB0);
  const bool vop = StartsWithCode(b, 0xB6);
  if (!vol && !vop) return std::nullopt;
  FrameClass c;
  // A VOL counts as type 0 and so as a key frame; for a VOP, any type of 0 or less does too.
  const int vopType = vol ? 0 : netdev::GetMpeg4VopType(b);
  c.kind = vopType > 0 ? FRAME_P : FRAME_I;
  if (c.kind == FRAME_I) {
    int rate = 0, bits = 0, w = 0, h = 0;
    const int found = netdev::GetMpeg4VideoInfo(b, &rate, &bits, &w, &h);
    if (rate > 0) c.frameRate = rate;
    if (found == 1) {
      c.sized = true;
      c.width = w;
      c.height = h;
    }
  }
  return c;
}

}  // namespace

std::optional<FrameClass> ClassifyFrame(CODEC_TYPE codec, FrameFamily family, std::span<const uint8_t> bytes) {
  if (codec == CODEC_H264) return H264(bytes);
  if (codec == CODEC_MJPEG) return Jpeg(family, bytes);
  if (family.nic) return NicMpeg4(bytes);
  // A part without a VOP start code carries no picture type; it is passed on as a P frame.
  FrameClass c;
  c.kind = netdev::GetMpeg4VopType(bytes) == 0 ? FRAME_I : FRAME_P;
  return c;
}

}  // namespace messoa
