/*
 * Converts between DirectShow media types and the host's codec codes and stream formats.
 * ReadStreamFormat picks a layout by format type, copies the headers out and takes the bytes after
 * the structure as decoder configuration; MakeVideoMediaType writes the FORMAT_VideoInfo form of
 * that same arrangement. Both Make functions fill the caller's vector and point pbFormat into it,
 * so the vector must outlive the media type and not be resized meanwhile.
 */
#include "media_format.h"

#include <cstdio>
#include <cstring>

namespace {

struct SubtypeCodec {
  DWORD fourcc;
  CODEC_TYPE codec;
};
// Codes are compared as whole 32-bit values, so each spelling in another case needs a row of its
// own.
constexpr SubtypeCodec kSubtypeCodecs[] = {
    {MakeFourCC('H', '2', '6', '4'), CODEC_H264},  {MakeFourCC('h', '2', '6', '4'), CODEC_H264},
    {MakeFourCC('a', 'v', 'c', '1'), CODEC_H264},  {MakeFourCC('H', '2', '6', '5'), CODEC_H265},
    {MakeFourCC('H', 'E', 'V', 'C'), CODEC_H265},  {MakeFourCC('h', 'e', 'v', '1'), CODEC_H265},
    {MakeFourCC('H', 'V', 'C', '1'), CODEC_H265},  {MakeFourCC('h', 'e', 'v', 'c'), CODEC_H265},
    {MakeFourCC('h', 'v', 'c', '1'), CODEC_H265},  {MakeFourCC('M', 'J', 'P', 'G'), CODEC_MJPEG},
    {MakeFourCC('m', 'j', 'p', 'g'), CODEC_MJPEG}, {MakeFourCC('M', 'P', '4', 'V'), CODEC_MPEG4},
    {MakeFourCC('m', 'p', '4', 'v'), CODEC_MPEG4}, {MakeFourCC('H', '2', '6', '3'), CODEC_H263},
    {MakeFourCC('h', '2', '6', '3'), CODEC_H263},
};

// Data1 carries the code itself, so it is left out of the comparison; the remaining fields are the
// same across the whole family.
bool IsFourCCSubtype(const GUID& g) {
  const GUID base = FourCCSubtype(0);
  return g.Data2 == base.Data2 && g.Data3 == base.Data3 && std::memcmp(g.Data4, base.Data4, sizeof g.Data4) == 0;
}

}  // namespace

CODEC_TYPE CodecOfSubtype(const GUID& subtype) {
  // Without this test an unrelated GUID whose Data1 happens to equal a listed code would pass for
  // a codec.
  if (!IsFourCCSubtype(subtype)) return CODEC_UNKNOWN;
  for (const SubtypeCodec& s : kSubtypeCodecs)
    if (subtype.Data1 == s.fourcc) return s.codec;
  return CODEC_UNKNOWN;
}

std::string FourCCText(DWORD fourcc) {
  char text[16];
  bool printable = true;
  for (int i = 0; i < 4; ++i) {
    // The first character sits in the lowest byte: 0x47504A4D gives 0x4D, 0x4A, 0x50, 0x47, which
    // reads "MJPG".
    const auto c = static_cast<unsigned char>(fourcc >> (8 * i));
    printable &= c >= 0x20 && c < 0x7F;
    text[i] = static_cast<char>(c);
  }
  text[4] = '\0';
  // One unprintable byte turns the whole text into hexadecimal, so 7 becomes "0x00000007"; those
  // ten characters and the terminator fit the buffer.
  if (!printable) std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(fourcc));
  return text;
}

bool ReadStreamFormat(const AM_MEDIA_TYPE& type, StreamFormat* out) {
  if (!out || type.majortype != MEDIATYPE_Video || !type.pbFormat) return false;
  const VideoFormatLayout* layout = nullptr;
  for (const auto& l : kVideoFormatLayouts)
    if (type.formattype == l.formatType) layout = &l;
  // The block needs to reach the end of the bitmap header, not of the whole structure: a
  // FORMAT_MPEG2Video block passes with 72 + 40 = 112 bytes although its structure takes 136.
  if (!layout || type.cbFormat < layout->bitmapOffset + sizeof(BITMAPINFOHEADER)) return false;
  BITMAPINFOHEADER bmi;
  std::memcpy(&bmi, type.pbFormat + layout->bitmapOffset, sizeof bmi);
  out->width = bmi.biWidth;
  out->height = bmi.biHeight;
  out->codec = CodecOfSubtype(type.subtype);
  REFERENCE_TIME interval = 0;
  // One offset serves all four layouts. The interval lies ahead of the bitmap header in each, so
  // the size check above covers this read as well.
  std::memcpy(&interval, type.pbFormat + offsetof(VIDEOINFOHEADER, AvgTimePerFrame), sizeof interval);
  out->frameInterval = interval > 0 ? interval : 0;
  out->extra.clear();
  // The first comparison keeps the unsigned subtraction from wrapping when a block ends inside its
  // structure. A FORMAT_VideoInfo2 block of 120 bytes leaves 120 - 112 = 8 bytes of extra data.
  if (type.cbFormat > layout->structureSize && type.cbFormat - layout->structureSize <= kMaxExtraData)
    out->extra.assign(type.pbFormat + layout->structureSize, type.pbFormat + type.cbFormat);
  return true;
}

AM_MEDIA_TYPE MakeVideoMediaType(DWORD fourcc, LONG width, LONG height, REFERENCE_TIME frameInterval,
                                 const uint8_t* extra, size_t extraLength, std::vector<BYTE>* block) {
  VIDEOINFOHEADER vih{};
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = frameInterval;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = fourcc;
  block->assign(reinterpret_cast<const BYTE*>(&vih), reinterpret_cast<const BYTE*>(&vih) + sizeof vih);
  if (extra && extraLength) block->insert(block->end(), extra, extra + extraLength);
  AM_MEDIA_TYPE t{};
  t.majortype = MEDIATYPE_Video;
  t.subtype = FourCCSubtype(fourcc);
  t.bTemporalCompression = 1;
  t.formattype = FORMAT_VideoInfo;
  // Size and pointer are taken after the insert, which may have moved the vector's storage.
  t.cbFormat = static_cast<ULONG>(block->size());
  t.pbFormat = block->data();
  return t;
}

AM_MEDIA_TYPE MakeMulawMediaType(std::vector<BYTE>* block) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_MULAW;
  wfx.nChannels = 1;
  wfx.nSamplesPerSec = 44100;
  // Bytes per second are the sample rate times the block size: one channel of 8 bits makes 1 byte,
  // so 44100 * 1.
  wfx.nAvgBytesPerSec = 44100;
  wfx.nBlockAlign = 1;
  wfx.wBitsPerSample = 8;
  block->assign(reinterpret_cast<const BYTE*>(&wfx), reinterpret_cast<const BYTE*>(&wfx) + sizeof wfx);
  AM_MEDIA_TYPE t{};
  t.majortype = MEDIATYPE_Audio;
  t.subtype = MEDIASUBTYPE_MULAW;
  t.bFixedSizeSamples = 1;
  t.lSampleSize = 1;
  t.formattype = FORMAT_WaveFormatEx;
  t.cbFormat = static_cast<ULONG>(block->size());
  t.pbFormat = block->data();
  return t;
}
