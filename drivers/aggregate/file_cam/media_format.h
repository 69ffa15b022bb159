// The media types of file_cam's player: the DirectShow identifiers and format blocks it builds,
// and the reading of a video media type into a stream format, which takes whatever a media type
// holds (its format block is sized by the source, so every read is checked against its size).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devbase/netdev_types.h"

// A four-character-code media subtype: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID FourCCSubtype(DWORD fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

inline constexpr GUID MEDIATYPE_Video = platform::Guid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MULAW = platform::Guid("{00000007-0000-0010-8000-00AA00389B71}");
inline constexpr GUID FORMAT_VideoInfo = platform::Guid("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_MPEGVideo = platform::Guid("{05589F82-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_VideoInfo2 = platform::Guid("{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}");
inline constexpr GUID FORMAT_MPEG2Video = platform::Guid("{E06D80E3-DB46-11CF-B4D1-00805F6CEF60}");

inline constexpr WORD WAVE_FORMAT_MULAW = 7;

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  DWORD dwControlFlags;
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);
// Both video headers keep the frame interval at the same place.
static_assert(offsetof(VIDEOINFOHEADER2, AvgTimePerFrame) == offsetof(VIDEOINFOHEADER, AvgTimePerFrame));
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

// Where each video format block keeps its bitmap header, and where its own structure ends (the
// decoder configuration follows): VIDEOINFOHEADER, MPEG1VIDEOINFO, VIDEOINFOHEADER2 and
// MPEG2VIDEOINFO as the platform lays them out.
struct VideoFormatLayout {
  GUID formatType;
  size_t bitmapOffset;
  size_t structureSize;
};
inline constexpr VideoFormatLayout kVideoFormatLayouts[] = {
    {FORMAT_VideoInfo, offsetof(VIDEOINFOHEADER, bmiHeader), 88},
    {FORMAT_MPEGVideo, offsetof(VIDEOINFOHEADER, bmiHeader), 104},
    {FORMAT_VideoInfo2, offsetof(VIDEOINFOHEADER2, bmiHeader), 112},
    {FORMAT_MPEG2Video, offsetof(VIDEOINFOHEADER2, bmiHeader), 136},
};

// Decoder configurations are a few hundred bytes; a larger tail of a format block is not taken.
inline constexpr size_t kMaxExtraData = 1 << 20;

struct StreamFormat {
  CODEC_TYPE codec;  // CODEC_UNKNOWN for a codec the host has no code for
  LONG width, height;
  REFERENCE_TIME frameInterval;  // 0 when the header gives none
  std::vector<uint8_t> extra;    // the format block past its structure
};

// The host's code for a four-character-code video subtype: H.264 ("H264", "h264", "avc1"), H.265
// ("H265", "HEVC", "hev1", "HVC1", "hevc", "hvc1"), Motion JPEG ("MJPG", "mjpg"), MPEG-4 Part 2
// ("MP4V", "mp4v"), H.263 ("H263", "h263"); CODEC_UNKNOWN for any other subtype, which the host
// cannot be told.
CODEC_TYPE CodecOfSubtype(const GUID& subtype);

// A four-character code as text ("MJPG"), or its hexadecimal value when it is not printable.
std::string FourCCText(DWORD fourcc);

// The stream format of a video media type: false when its major type is not video, its format
// type is none of the four above, or its block is too short for the bitmap header. The codec is
// CodecOfSubtype's. No extra data when the block ends with its structure or its tail is over
// kMaxExtraData; a negative frame interval reads as none.
bool ReadStreamFormat(const AM_MEDIA_TYPE& type, StreamFormat* out);

// A video media type for a codec four-character code with its size, frame interval and decoder
// configuration, the configuration after a VIDEOINFOHEADER (FORMAT_VideoInfo); the block is
// stored in *block, which pbFormat points into.
AM_MEDIA_TYPE MakeVideoMediaType(DWORD fourcc, LONG width, LONG height, REFERENCE_TIME frameInterval,
                                 const uint8_t* extra, size_t extraLength, std::vector<BYTE>* block);
// The mu-law audio media type (8-bit mono 44.1 kHz), its WAVEFORMATEX stored in *block.
AM_MEDIA_TYPE MakeMulawMediaType(std::vector<BYTE>* block);
