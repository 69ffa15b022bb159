// Readers of the few picture-level fields the RTSP client needs from coded video: the picture size
// and frame rate in H.264 and H.265 sequence parameter sets and in the MPEG-4 Visual object layer,
// the coded time of MPEG-4 pictures, the size in a JPEG frame header, the picture type of H.263.
// Each takes the bytes as they came from the peer and returns nullopt for truncated or malformed
// input; none reads past the span it is given. A header read whole that declares a picture larger
// than the client takes is not malformed: it is returned marked tooBig, so the pictures under it
// can be refused rather than handed on with a size that is not theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rtsp_client {

// The widest and tallest picture the client takes: above the largest any coding level allows.
inline constexpr int kMostPictureSide = 16384;

// What a sequence header tells about the pictures; 0 where it says nothing.
struct SequenceInfo {
  int width = 0;
  int height = 0;
  // Frames per second the header declares (timing information), 0 when it declares none.
  double fps = 0;
  // The header declares pictures over kMostPictureSide either way; width and height then stay 0.
  bool tooBig = false;
};

// An H.264 sequence parameter set NAL unit (its header byte first, emulation prevention bytes
// still in place), per ITU-T H.264 7.3.2.1.1 and E.1.1.
std::optional<SequenceInfo> ParseH264Sps(std::span<const uint8_t> nal);

// An H.265 sequence parameter set NAL unit (two header bytes first), per ITU-T H.265 7.3.2.2.
// The frame rate is not read (it sits behind the reference picture sets).
std::optional<SequenceInfo> ParseH265Sps(std::span<const uint8_t> nal);

// The MPEG-4 Visual configuration (visual object sequence up to and including the video object
// layer header, ISO/IEC 14496-2 6.2.3): size of a rectangular layer, and the rate when the layer
// declares a fixed VOP rate. `timeResolution` receives vop_time_increment_resolution.
struct Mpeg4Vol {
  SequenceInfo seq;
  int timeResolution = 0;
};
std::optional<Mpeg4Vol> ParseMpeg4Config(std::span<const uint8_t> config);

// A VOP (from its start code 00 00 01 B6): coding type (0 I, 1 P, 2 B, 3 S) and its coded time as
// (seconds counted by modulo_time_base, vop_time_increment) for a layer of `timeResolution`.
struct Mpeg4Vop {
  int codingType = 0;
  int moduloSeconds = 0;
  int increment = 0;
};
std::optional<Mpeg4Vop> ParseMpeg4Vop(std::span<const uint8_t> vop, int timeResolution);

// Width and height of the first SOF segment of a JPEG frame.
std::optional<SequenceInfo> ParseJpegSize(std::span<const uint8_t> jpeg);

// True when an H.263 picture (from its picture start code) is coded intra: the picture coding
// type of PTYPE, or of PLUSPTYPE's MPPTYPE (ITU-T H.263 5.1.3, 5.1.4).
std::optional<bool> H263IsIntra(std::span<const uint8_t> picture);

// The NAL units of an Annex B byte stream (start codes removed); empty units are skipped.
std::vector<std::span<const uint8_t>> SplitAnnexB(std::span<const uint8_t> stream);

}  // namespace rtsp_client
