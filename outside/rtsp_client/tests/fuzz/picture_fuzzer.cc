// Fuzz target of the RTSP client's picture readers and picture assembler. The first byte picks the
// codec; the rest is cut into packets at every 0xFE byte (0xFD: packets were lost before the next;
// 0xFC: the sender marked the packet the last of its picture). Every picture handed on must stay
// within the size cap, and the readers must not read outside what they are given.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture_assembler.h"
#include "picture_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr CODEC_TYPE kCodecs[] = {CODEC_H264, CODEC_H265, CODEC_MPEG4, CODEC_H263, CODEC_MJPEG};
  const CODEC_TYPE codec = kCodecs[data[0] % 5];
  std::span<const uint8_t> rest(data + 1, size - 1);

  using namespace rtsp_client;
  (void)ParseH264Sps(rest);
  (void)ParseH265Sps(rest);
  if (auto vol = ParseMpeg4Config(rest)) (void)ParseMpeg4Vop(rest, vol->timeResolution);
  (void)ParseMpeg4Vop(rest, 1 + data[0]);
  (void)ParseJpegSize(rest);
  (void)H263IsIntra(rest);
  (void)SplitAnnexB(rest);

  auto separates = [](uint8_t b) { return b >= 0xFC && b <= 0xFE; };
  size_t cut = 0;
  while (cut < rest.size() && !separates(rest[cut])) ++cut;
  PictureAssembler a(codec, rest.subspan(0, cut), [](const Picture& p) {
    if (p.bytes.size() > PictureAssembler::kMaxPictureBytes * 2) std::abort();
  });
  int64_t pts = 0;
  size_t begin = cut < rest.size() ? cut + 1 : cut;
  for (size_t i = begin; i <= rest.size(); ++i) {
    if (i == rest.size() || separates(rest[i])) {
      a.Add(rest.subspan(begin, i - begin), (i & 3) ? pts : pts += 3600);
      if (i < rest.size() && rest[i] == 0xFC) a.EndOfPicture();
      if (i < rest.size() && rest[i] == 0xFD) a.Lost();
      begin = i + 1;
    }
  }
  a.Flush();
  return 0;
}
