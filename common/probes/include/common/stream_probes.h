// Header probes that tell a frame's kind, picture size and frame rate without decoding it, for
// drivers that parse a camera's stream themselves. Each is a pure function over one buffer that
// never reads past its end; outputs are written only when the probe succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace netdev {

// MPEG-4 part 2: the coding type of the first intra or predicted VOP (ISO/IEC 14496-2 6.2.5).
// 0 intra, 1 predicted, -1 when no such VOP start code is found; B and sprite VOPs are passed over.
int GetMpeg4VopType(std::span<const uint8_t> data);

// JPEG (ISO/IEC 10918-1): size from the baseline start-of-frame segment (SOF0). The marker
// segments are walked from the first byte of the frame: 0 found; -1 when a byte where a marker
// belongs is not 0xFF, when a segment length is below 2 or runs past the end of the frame, or when
// no SOF0 comes before the end, or its size is outside 1..kMaxPictureSide. segmentLength is the SOF0 segment's own length field.
int GetJpegImageSize(std::span<const uint8_t> frame, int* segmentLength, int* width, int* height);
// Whether the frame has the baseline frame header GetJpegImageSize reads and its size is the one
// refused (outside 1..kMaxPictureSide): a picture too big to take, told from one that carries no
// frame header at all (the delta pictures of some streams) or one that cannot be read.
bool JpegFrameSizeRefused(std::span<const uint8_t> frame);

// A JPEG picture of a server-push part (ISO/IEC 10918-1 B.2.1: a picture ends with its EOI marker
// FF D9): the part up to and including that marker when only CR, LF and zero bytes follow it (the
// line end some cameras count into the part, the padding of others). nullopt when the part does
// not end so: its tail was lost
// or replaced (bytes dropped or inserted on the way shift the part's end), so the picture is
// damaged and is not handed on. The bytes before the marker are not checked.
std::optional<std::span<const uint8_t>> WholeJpegPicture(std::span<const uint8_t> part);

// What makes a picture's bytes other than those of one JPEG picture (ISO/IEC 10918-1 B.2, B.6),
// told apart for the tests and the logs.
enum class JpegFault {
  kNone,
  kNoStart,      // it does not begin with SOI (FF D8)
  kNotAMarker,   // a segment ends where no marker (FF) begins
  kOutOfPlace,   // a marker where it may not stand: a frame header after the first scan or a
                 // second one, a scan before the frame header, a reserved or hierarchical marker,
                 // a restart marker outside a scan, a second SOI, an EOI before any scan; or, in
                 // a scan, FF followed by a byte other than 00, D0-D7 or a marker that may end it
  kBadLength,    // a segment length below 2, past the end of the picture, or other than its
                 // frame or scan header's component count makes it
  kCutShort,     // the bytes end before the EOI
  kAfterEnd,     // bytes follow the EOI
};

// The structure of one whole picture, SOI to EOI, in one pass and without a copy: the marker
// segments carry their lengths; one frame header (any SOFn but the hierarchical ones) comes
// before the first scan; tables and miscellaneous segments (DHT, DAC, DQT, DRI, COM, APPn) may
// stand before it and between scans, as progressive pictures have them, and DNL after a scan;
// inside a scan's entropy-coded data an FF is followed only by 00 (a stuffed byte) or a restart
// marker D0-D7 until the marker that ends the scan; any marker may be preceded by fill bytes FF.
// The picture's content is not decoded: a burst that holds no FF byte inside a scan looks like
// coded data. Reads nothing outside the span.
JpegFault CheckJpegStructure(std::span<const uint8_t> picture);

// WholeJpegPicture's picture when its structure holds too (CheckJpegStructure finds no fault),
// else nullopt: the check of a picture before it is handed on.
std::optional<std::span<const uint8_t>> SoundJpegPicture(std::span<const uint8_t> part);

// MPEG-4 part 2 video object layer header (ISO/IEC 14496-2 6.2.3), or a short video header
// (H.263 baseline in MPEG-4): 1 header found, 0 none, -1 when the stream is one these drivers cannot
// pass on (not a video object, a VOP before the layer header, a profile, sprite, complexity
// estimation, newpred or scalability mode outside the simple tools, a rectangular layer of width or
// height 0) or the header is cut short.
// frameRate = (vop_time_increment_resolution * 1000 + 1000) / 1001, treating the resolution as
// frames per second. A short video header reports 1 with all four outputs 0. Re-entrant.
int GetMpeg4VideoInfo(std::span<const uint8_t> data, int* frameRate, int* timeIncrementBits, int* width,
                      int* height);

// ITU-T H.263 picture header (5.1), including PLUSPTYPE with a custom picture format: 0 read,
// -1 when it is not a picture header, is cut short, or uses unrestricted vectors, arithmetic
// coding, advanced prediction or PB-frames. pictureType 1 intra, 2 inter.
int GetH263VideoSize(std::span<const uint8_t> data, int* pictureType, int* width, int* height);

// The picture size of an ITU-T H.264 sequence parameter set (7.4.2.1.1). The coded size is that
// of the macroblocks (a frame's, when the set codes fields); the size is what the frame cropping
// window leaves of it, the four offsets counted in the units the chroma format gives (two luma
// samples across for 4:2:0 and 4:2:2, two down for 4:2:0, one otherwise; twice that down when
// fields are coded), and 0 x 0 when the offsets leave nothing.
struct H264PictureSize {
  int64_t codedWidth = 0, codedHeight = 0;
  int64_t width = 0, height = 0;
};

// The cropped size of the sequence parameter set in the first NAL unit after the first start code
// 00 00 01; the NAL type is not checked. A cropping window that leaves nothing is ignored, as
// decoders ignore it, and the coded size given. 1 read, 0 not read (no start code, not a valid
// SPS, cut short, more than 30 reference frames, a size outside 1..kMaxPictureSide), -1 out of
// memory.
int GetH264VideoSize(std::span<const uint8_t> data, int* width, int* height);
// Whether the sequence parameter set GetH264VideoSize reads is whole and the size it gives has a
// side over kMaxPictureSide: a picture too big to take, not one whose size is unknown.
bool H264SizeBeyondPictures(std::span<const uint8_t> data);
// One sequence parameter set NAL unit, from its header byte on (no start code), read as far as
// its frame cropping offsets: 1 read (size written), 0 not an SPS (another NAL type, cut short, a
// chroma format, picture order count type or cycle outside its range), -1 out of memory. A size
// however large is given as read, for the caller to judge.
int ReadH264SequenceParameterSet(std::span<const uint8_t> unit, H264PictureSize* size);
// slice_type (0..9, H.264 7.4.3) of a coded slice NAL unit from its header byte on; -1 when the
// unit ends before it or the value is out of range.
int GetH264SliceType(std::span<const uint8_t> unit);
// Whether an H.265 sequence parameter set's payload (the bytes after its two-byte NAL header, its
// emulation prevention bytes in place) reads whole as far as its picture size (ITU-T H.265
// 7.3.2.2, its profile_tier_level 7.3.3) and gives a side over kMaxPictureSide.
bool H265SizeBeyondPictures(std::span<const uint8_t> payload);

}  // namespace netdev
