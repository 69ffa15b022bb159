// Records, codes and callbacks at the host boundary. Field order and widths are the host's
// contract; on x86-64 a pointer field takes its native width, and every offset before the first
// pointer field is asserted below.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/media_type.h"
#include "platform/win_types.h"

enum CODEC_TYPE : int32_t {
  CODEC_UNKNOWN = 0,
  CODEC_MPEG4 = 1,
  CODEC_MJPEG = 2,
  CODEC_H263 = 3,
  CODEC_H264 = 4,
  CODEC_MXPEG = 7,
  CODEC_H264_ALT = 8,  // second H.264 code: "H264" fourcc, stored as "mpeg4"
  CODEC_VVTK = 9,
  CODEC_ATOP = 10,
  CODEC_H265 = 11,
  CODEC_AUDIO_AAC = 0x300,
  CODEC_AUDIO_G711U = 0x600,
  CODEC_AUDIO_G711U_ALT = 0x700,
  CODEC_AUDIO_MAKER_800 = 0x800,
  CODEC_AUDIO_MAKER_900 = 0x900,
  CODEC_AUDIO_MAKER_A00 = 0xA00,
  CODEC_AUDIO_MAKER_B00 = 0xB00,
  CODEC_AUDIO_MAKER_C00 = 0xC00,
  CODEC_AUDIO_G726 = 0xD00,
  CODEC_AUDIO_PCM = 0xE00,
  CODEC_AUDIO_MSADPCM = 0xF00,
  CODEC_AUDIO_IMAADPCM = 0x1000,
  CODEC_AUDIO_MP2 = 0x1100,
  CODEC_AUDIO_MAKER_1200 = 0x1200,
};

// Frame kind argument of DeliverData and the data callbacks.
enum FRAME_TYPE : uint32_t {
  FRAME_I = 0,      // key frame (every Motion JPEG frame)
  FRAME_P = 1,      // other video frame
  FRAME_B = 2,      // third video frame type
  FRAME_AUDIO = 3,  // audio frame
  FRAME_EVENT = 5,  // JSON event text with its NUL; codec 0, rate and size 0
};

enum NETDEV_STATUS : int32_t {
  NETDEV_STATUS_OK = 0,
  NETDEV_STATUS_RTSP_ERROR = 80,
  NETDEV_STATUS_CONNECT_FAILED = 82,
  NETDEV_STATUS_NO_DATA = 85,
  NETDEV_STATUS_CREATE_FAILED = 86,
  NETDEV_STATUS_UNAUTHORIZED = 91,
  NETDEV_STATUS_REQUEST_FAILED = 92,
  NETDEV_STATUS_LIMIT_REACHED = 93,
  NETDEV_STATUS_NOT_FOUND = 96,
};

struct RECT {
  LONG left, top, right, bottom;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

// Packed as on the wire: 18 bytes.
struct __attribute__((packed)) WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
static_assert(sizeof(WAVEFORMATEX) == 18);

inline constexpr REFERENCE_TIME kDefaultFrameInterval = 333333;  // 30 frames per second

// The largest frame, part or payload any peer may announce; longer ones are refused, never read.
inline constexpr uint32_t kMaxFrameLength = 16u << 20;

struct _tagVideoParams {
  CODEC_TYPE codec;
  int32_t port;         // video port the base's alive check connects to
  int32_t streamIndex;  // 0-based
  int32_t reserved0;
  VIDEOINFOHEADER vih;  // frame interval in vih.AvgTimePerFrame, size in vih.bmiHeader
  BYTE* pExtraData;     // decoder configuration owned by the driver, or NULL
  int32_t nExtraDataLen;
  BYTE bExtraFlag;
  BYTE reserved1[7];
};
static_assert(offsetof(_tagVideoParams, codec) == 0);
static_assert(offsetof(_tagVideoParams, port) == 4);
static_assert(offsetof(_tagVideoParams, streamIndex) == 8);
static_assert(offsetof(_tagVideoParams, vih) == 16);
static_assert(offsetof(_tagVideoParams, vih.AvgTimePerFrame) == 56);
static_assert(offsetof(_tagVideoParams, vih.bmiHeader) == 64);
static_assert(offsetof(_tagVideoParams, vih.bmiHeader.biWidth) == 68);
static_assert(offsetof(_tagVideoParams, vih.bmiHeader.biHeight) == 72);
static_assert(offsetof(_tagVideoParams, vih.bmiHeader.biPlanes) == 76);
static_assert(offsetof(_tagVideoParams, vih.bmiHeader.biBitCount) == 78);
static_assert(offsetof(_tagVideoParams, vih.bmiHeader.biCompression) == 80);
static_assert(offsetof(_tagVideoParams, vih.bmiHeader.biSizeImage) == 84);
static_assert(offsetof(_tagVideoParams, pExtraData) == 104);

// The picture format of the video record (codec, width, height, frame interval, the bitmap's
// compression and image size, the length of the decoder configuration, and the port a reconnect
// names) changes on the stream
// thread while the host may read the record through the pointer GetVideoParams returns. Both sides
// access these fields through the functions below: each field is one relaxed atomic access, so a
// reader never sees a torn value, but at a format change it may see the new codec with the old
// size; the frame callback's own arguments are the consistent view of one frame. The rest of the
// record is written while no stream thread runs, or at a reconnect on the stream thread itself.
struct VideoFormat {
  CODEC_TYPE codec;
  LONG width, height;
};
namespace netdev_detail {
template <typename T>
T LoadRelaxed(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void StoreRelaxed(T& field, T value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
// Plain copy of the bytes [from, to) of a record that no thread writes while the stream runs.
inline void CopyRange(void* to, const void* from, size_t begin, size_t end) {
  std::memcpy(static_cast<unsigned char*>(to) + begin, static_cast<const unsigned char*>(from) + begin, end - begin);
}
}  // namespace netdev_detail
inline VideoFormat LoadVideoFormat(const _tagVideoParams& p) {
  using netdev_detail::LoadRelaxed;
  return {LoadRelaxed(p.codec), LoadRelaxed(p.vih.bmiHeader.biWidth), LoadRelaxed(p.vih.bmiHeader.biHeight)};
}
inline void StoreVideoCodec(_tagVideoParams& p, CODEC_TYPE codec) { netdev_detail::StoreRelaxed(p.codec, codec); }
inline void StoreVideoSize(_tagVideoParams& p, LONG width, LONG height) {
  netdev_detail::StoreRelaxed(p.vih.bmiHeader.biWidth, width);
  netdev_detail::StoreRelaxed(p.vih.bmiHeader.biHeight, height);
}
inline void StoreVideoBitmap(_tagVideoParams& p, DWORD compression, DWORD sizeImage) {
  netdev_detail::StoreRelaxed(p.vih.bmiHeader.biCompression, compression);
  netdev_detail::StoreRelaxed(p.vih.bmiHeader.biSizeImage, sizeImage);
}
inline void StoreVideoFrameInterval(_tagVideoParams& p, REFERENCE_TIME interval) {
  netdev_detail::StoreRelaxed(p.vih.AvgTimePerFrame, interval);
}
inline void StoreVideoPort(_tagVideoParams& p, int32_t port) { netdev_detail::StoreRelaxed(p.port, port); }

// The decoder configuration (pExtraData, nExtraDataLen, bExtraFlag) is one value in three fields: a
// host that took a new length with an old pointer would read past the bytes it points at. A driver
// thread publishes the three together (StoreVideoExtraData), a host copies them together
// (LoadVideoExtraData, CopyVideoParams), through a publication count kept in bytes 3 to 6 of
// reserved1, which the host's own code never reads: odd while a publication is under way, so a
// copy that overlapped one is taken again. The record's layout stays the host's. The bytes the
// pointer names are the publisher's to keep unchanged while the record can name them
// (netdev::CVideoExtraData keeps every configuration it published until the object is gone).
struct VideoExtraData {
  BYTE* data;
  int32_t length;
  BYTE flag;
};
namespace netdev_detail {
constexpr size_t kExtraDataCount = offsetof(_tagVideoParams, reserved1) + 3;
static_assert(kExtraDataCount % alignof(uint32_t) == 0 &&
              kExtraDataCount + sizeof(uint32_t) <= offsetof(_tagVideoParams, reserved1) + 7);
inline std::atomic_ref<uint32_t> ExtraDataCount(const _tagVideoParams& p) {
  return std::atomic_ref<uint32_t>(
      *reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(const_cast<_tagVideoParams*>(&p)) + kExtraDataCount));
}
}  // namespace netdev_detail
// Publishes the configuration: one writer at a time, a second one waits for the first (it holds the
// record for three stores). A record copied byte for byte in the middle of a publication would keep
// an odd count: copy a live record with CopyVideoParams, which leaves the count out.
inline void StoreVideoExtraData(_tagVideoParams& p, const VideoExtraData& extra) {
  std::atomic_ref<uint32_t> count = netdev_detail::ExtraDataCount(p);
  uint32_t even = count.load(std::memory_order_relaxed);
  for (;;) {
    if (even % 2 == 0 && count.compare_exchange_weak(even, even + 1, std::memory_order_acquire)) break;
    if (even % 2 != 0) {
      std::this_thread::yield();
      even = count.load(std::memory_order_relaxed);
    }
  }
  // Release stores: a copy that sees any of them sees the odd count before them.
  std::atomic_ref<BYTE*>(p.pExtraData).store(extra.data, std::memory_order_release);
  std::atomic_ref<int32_t>(p.nExtraDataLen).store(extra.length, std::memory_order_release);
  std::atomic_ref<BYTE>(p.bExtraFlag).store(extra.flag, std::memory_order_release);
  count.store(even + 2, std::memory_order_release);
}
// The three fields of one publication.
inline VideoExtraData LoadVideoExtraData(const _tagVideoParams& p) {
  std::atomic_ref<uint32_t> count = netdev_detail::ExtraDataCount(p);
  for (;;) {
    const uint32_t before = count.load(std::memory_order_acquire);
    if (before % 2 != 0) {
      std::this_thread::yield();
      continue;
    }
    // Acquire loads: the count's second reading cannot come before them.
    const VideoExtraData extra{
        std::atomic_ref<BYTE*>(const_cast<BYTE*&>(p.pExtraData)).load(std::memory_order_acquire),
        std::atomic_ref<int32_t>(const_cast<int32_t&>(p.nExtraDataLen)).load(std::memory_order_acquire),
        std::atomic_ref<BYTE>(const_cast<BYTE&>(p.bExtraFlag)).load(std::memory_order_acquire)};
    if (count.load(std::memory_order_relaxed) == before) return extra;
  }
}
// The length alone (0 when the stream has no configuration), pointer and flag kept.
inline void StoreVideoExtraDataLen(_tagVideoParams& p, int32_t length) {
  VideoExtraData extra = LoadVideoExtraData(p);
  extra.length = length;
  StoreVideoExtraData(p, extra);
}
// A copy of the whole record taken while the stream may be running.
inline _tagVideoParams CopyVideoParams(const _tagVideoParams& p) {
  using netdev_detail::CopyRange;
  using netdev_detail::LoadRelaxed;
  _tagVideoParams c;
  CopyRange(&c, &p, offsetof(_tagVideoParams, streamIndex), offsetof(_tagVideoParams, vih.AvgTimePerFrame));
  CopyRange(&c, &p, offsetof(_tagVideoParams, vih.bmiHeader), offsetof(_tagVideoParams, vih.bmiHeader.biWidth));
  CopyRange(&c, &p, offsetof(_tagVideoParams, vih.bmiHeader.biPlanes),
            offsetof(_tagVideoParams, vih.bmiHeader.biCompression));
  CopyRange(&c, &p, offsetof(_tagVideoParams, vih.bmiHeader.biXPelsPerMeter), offsetof(_tagVideoParams, pExtraData));
  CopyRange(&c, &p, offsetof(_tagVideoParams, reserved1), netdev_detail::kExtraDataCount);
  CopyRange(&c, &p, netdev_detail::kExtraDataCount + sizeof(uint32_t), sizeof c);
  const VideoExtraData extra = LoadVideoExtraData(p);
  c.pExtraData = extra.data;
  c.nExtraDataLen = extra.length;
  c.bExtraFlag = extra.flag;
  netdev_detail::ExtraDataCount(c).store(0, std::memory_order_relaxed);
  c.codec = LoadRelaxed(p.codec);
  c.port = LoadRelaxed(p.port);
  c.vih.AvgTimePerFrame = LoadRelaxed(p.vih.AvgTimePerFrame);
  c.vih.bmiHeader.biWidth = LoadRelaxed(p.vih.bmiHeader.biWidth);
  c.vih.bmiHeader.biHeight = LoadRelaxed(p.vih.bmiHeader.biHeight);
  c.vih.bmiHeader.biCompression = LoadRelaxed(p.vih.bmiHeader.biCompression);
  c.vih.bmiHeader.biSizeImage = LoadRelaxed(p.vih.bmiHeader.biSizeImage);
  return c;
}

// Writes the record `from` into a live record that a host may be reading meanwhile: the fields
// read relaxed through the accessors, the others (copied plainly by CopyVideoParams) only where
// they differ, so a host reading an unchanged record never meets a write. The decoder
// configuration is left as it is: its owner publishes it (StoreVideoExtraData).
inline void StoreVideoParams(_tagVideoParams& live, const _tagVideoParams& from) {
  auto storeIfChanged = [&](size_t begin, size_t end) {
    const auto* src = reinterpret_cast<const unsigned char*>(&from) + begin;
    auto* dst = reinterpret_cast<unsigned char*>(&live) + begin;
    if (std::memcmp(dst, src, end - begin) != 0) std::memcpy(dst, src, end - begin);
  };
  storeIfChanged(offsetof(_tagVideoParams, streamIndex), offsetof(_tagVideoParams, vih.AvgTimePerFrame));
  storeIfChanged(offsetof(_tagVideoParams, vih.bmiHeader), offsetof(_tagVideoParams, vih.bmiHeader.biWidth));
  storeIfChanged(offsetof(_tagVideoParams, vih.bmiHeader.biPlanes), offsetof(_tagVideoParams, vih.bmiHeader.biCompression));
  storeIfChanged(offsetof(_tagVideoParams, vih.bmiHeader.biXPelsPerMeter), offsetof(_tagVideoParams, pExtraData));
  StoreVideoCodec(live, from.codec);
  StoreVideoPort(live, from.port);
  StoreVideoFrameInterval(live, from.vih.AvgTimePerFrame);
  StoreVideoSize(live, from.vih.bmiHeader.biWidth, from.vih.bmiHeader.biHeight);
  StoreVideoBitmap(live, from.vih.bmiHeader.biCompression, from.vih.bmiHeader.biSizeImage);
}

// Packed as the record is, but aligned as its first field, so every field of it (each at an
// offset its own size divides) can be read and written atomically wherever the record lives.
struct __attribute__((packed, aligned(alignof(CODEC_TYPE)))) _tagAudioParams {
  CODEC_TYPE codec;
  int32_t port;  // audio port the base's audio thread connects to
  WAVEFORMATEX wfx;
  BYTE extension[494];  // e.g. the AAC decoder configuration
};
static_assert(offsetof(_tagAudioParams, codec) == 0 && alignof(_tagAudioParams) == alignof(CODEC_TYPE));
static_assert(offsetof(_tagAudioParams, port) == 4);
static_assert(offsetof(_tagAudioParams, wfx) == 8);
static_assert(offsetof(_tagAudioParams, wfx.nSamplesPerSec) == 12);
static_assert(offsetof(_tagAudioParams, wfx.cbSize) == 24);
static_assert(offsetof(_tagAudioParams, extension) == 26);
static_assert(sizeof(_tagAudioParams) == 520);

// The audio record changes after Connect on drivers' threads while the host may read it through
// the pointer GetAudioParams returns: the audio thread writes the codec of every audio frame it
// delivers, and a driver that learns the format from its stream (on an SDK's receive thread, at a
// restart of the stream, when its RTSP client opens again, at the video thread's reconnect)
// rewrites the codec, the wave format and the bytes after it. Every field is written and read
// through the functions below, one relaxed atomic access each, as the video format is above: a
// reader never sees a torn field, but at a format change it may see the new codec with the old
// wave format. Only the constructor writes the record plainly, before any thread has it.
namespace netdev_detail {
// A field of the packed record by its offset (a reference to a field of a packed record cannot
// be formed); the record's alignment and the offsets asserted above keep each one aligned.
template <typename T, size_t kOffset>
T& AudioField(_tagAudioParams& p) {
  static_assert(kOffset % alignof(T) == 0 && kOffset + sizeof(T) <= sizeof(_tagAudioParams));
  return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&p) + kOffset);
}
template <typename T, size_t kOffset>
T LoadAudioField(const _tagAudioParams& p) {
  return LoadRelaxed(AudioField<T, kOffset>(const_cast<_tagAudioParams&>(p)));
}
inline CODEC_TYPE& AudioCodecField(_tagAudioParams& p) { return AudioField<CODEC_TYPE, 0>(p); }
constexpr size_t kWave = offsetof(_tagAudioParams, wfx);
}  // namespace netdev_detail
inline CODEC_TYPE LoadAudioCodec(const _tagAudioParams& p) { return netdev_detail::LoadAudioField<CODEC_TYPE, 0>(p); }
inline void StoreAudioCodec(_tagAudioParams& p, CODEC_TYPE codec) {
  netdev_detail::StoreRelaxed(netdev_detail::AudioCodecField(p), codec);
}
inline int32_t LoadAudioPort(const _tagAudioParams& p) {
  return netdev_detail::LoadAudioField<int32_t, offsetof(_tagAudioParams, port)>(p);
}
inline void StoreAudioPort(_tagAudioParams& p, int32_t port) {
  netdev_detail::StoreRelaxed(netdev_detail::AudioField<int32_t, offsetof(_tagAudioParams, port)>(p), port);
}
inline WAVEFORMATEX LoadAudioWave(const _tagAudioParams& p) {
  using netdev_detail::kWave;
  using netdev_detail::LoadAudioField;
  WAVEFORMATEX w;
  w.wFormatTag = LoadAudioField<WORD, kWave + offsetof(WAVEFORMATEX, wFormatTag)>(p);
  w.nChannels = LoadAudioField<WORD, kWave + offsetof(WAVEFORMATEX, nChannels)>(p);
  w.nSamplesPerSec = LoadAudioField<DWORD, kWave + offsetof(WAVEFORMATEX, nSamplesPerSec)>(p);
  w.nAvgBytesPerSec = LoadAudioField<DWORD, kWave + offsetof(WAVEFORMATEX, nAvgBytesPerSec)>(p);
  w.nBlockAlign = LoadAudioField<WORD, kWave + offsetof(WAVEFORMATEX, nBlockAlign)>(p);
  w.wBitsPerSample = LoadAudioField<WORD, kWave + offsetof(WAVEFORMATEX, wBitsPerSample)>(p);
  w.cbSize = LoadAudioField<WORD, kWave + offsetof(WAVEFORMATEX, cbSize)>(p);
  return w;
}
inline void StoreAudioWave(_tagAudioParams& p, const WAVEFORMATEX& w) {
  using netdev_detail::AudioField;
  using netdev_detail::kWave;
  using netdev_detail::StoreRelaxed;
  StoreRelaxed(AudioField<WORD, kWave + offsetof(WAVEFORMATEX, wFormatTag)>(p), WORD{w.wFormatTag});
  StoreRelaxed(AudioField<WORD, kWave + offsetof(WAVEFORMATEX, nChannels)>(p), WORD{w.nChannels});
  StoreRelaxed(AudioField<DWORD, kWave + offsetof(WAVEFORMATEX, nSamplesPerSec)>(p), DWORD{w.nSamplesPerSec});
  StoreRelaxed(AudioField<DWORD, kWave + offsetof(WAVEFORMATEX, nAvgBytesPerSec)>(p), DWORD{w.nAvgBytesPerSec});
  StoreRelaxed(AudioField<WORD, kWave + offsetof(WAVEFORMATEX, nBlockAlign)>(p), WORD{w.nBlockAlign});
  StoreRelaxed(AudioField<WORD, kWave + offsetof(WAVEFORMATEX, wBitsPerSample)>(p), WORD{w.wBitsPerSample});
  StoreRelaxed(AudioField<WORD, kWave + offsetof(WAVEFORMATEX, cbSize)>(p), WORD{w.cbSize});
}
// Writes count bytes after the wave format from offset on; what would pass the record's end is
// left out.
inline void StoreAudioExtension(_tagAudioParams& p, size_t offset, const BYTE* bytes, size_t count) {
  for (size_t i = 0; i < count && offset + i < sizeof p.extension; ++i)
    netdev_detail::StoreRelaxed(p.extension[offset + i], bytes[i]);
}
// Codec, wave format and the bytes after it, from a record the caller filled (the port stays).
inline void StoreAudioFormat(_tagAudioParams& p, const _tagAudioParams& from) {
  StoreAudioCodec(p, LoadAudioCodec(from));
  StoreAudioWave(p, LoadAudioWave(from));
  StoreAudioExtension(p, 0, from.extension, sizeof from.extension);
}
// A copy of the whole record taken while the stream may be running.
inline _tagAudioParams CopyAudioParams(const _tagAudioParams& p) {
  _tagAudioParams c;
  StoreAudioCodec(c, LoadAudioCodec(p));
  StoreAudioPort(c, LoadAudioPort(p));
  StoreAudioWave(c, LoadAudioWave(p));
  for (size_t i = 0; i < sizeof c.extension; ++i) c.extension[i] = netdev_detail::LoadRelaxed(p.extension[i]);
  return c;
}

struct _tagIPCAM_SUPPORTED_CAPS {
  int32_t bAudio;
  int32_t bPTZ;
  int32_t bDio;  // digital inputs and outputs
};
static_assert(sizeof(_tagIPCAM_SUPPORTED_CAPS) == 12);

// Indexes of _tagPTZINFO::caps.
enum PTZ_CAP_INDEX {
  PTZ_CAP_MOTION_FIRST = 0,  // 0 to 5: the basic motions, set together
  PTZ_CAP_IRIS = 6,
  PTZ_CAP_IRIS_AUTO = 7,
  PTZ_CAP_FOCUS = 8,
  PTZ_CAP_FOCUS_AUTO = 9,
  PTZ_CAP_AUTOPAN_START = 10,
  PTZ_CAP_AUTOPAN_STOP = 11,
  PTZ_CAP_CUSTOM = 12,
  PTZ_CAP_RESET = 13,
  PTZ_CAP_OSD_MENU = 14,
  PTZ_CAP_OSD_ENTER = 15,
};

struct _tagPTZINFO {
  BYTE hostArea[16];  // left as the host passed it
  BYTE caps[16];      // 1 = available
  int32_t panSpeedMin, panSpeedMax, panSpeedDefault;
  int32_t tiltSpeedMin, tiltSpeedMax, tiltSpeedDefault;
  int32_t presetCount;
  const char* pText;  // owned by the driver, or NULL
};
static_assert(offsetof(_tagPTZINFO, caps) == 16);
static_assert(offsetof(_tagPTZINFO, panSpeedMin) == 32);
static_assert(offsetof(_tagPTZINFO, tiltSpeedMin) == 44);
static_assert(offsetof(_tagPTZINFO, presetCount) == 56);

enum IMAGING_MASK : uint32_t {
  IMAGING_BRIGHTNESS = 1,
  IMAGING_SATURATION = 2,
  IMAGING_CONTRAST = 4,
  IMAGING_SHARPNESS = 8,
};

struct _tagImagingRange {
  int32_t kind;  // written as 0
  float fMin;
  float fMax;
  int32_t unused;
};
static_assert(offsetof(_tagImagingRange, fMin) == 4);
static_assert(offsetof(_tagImagingRange, fMax) == 8);
static_assert(offsetof(_tagImagingRange, unused) == 12);
static_assert(sizeof(_tagImagingRange) == 16);

struct _tagImagingOptions {
  uint32_t mask;
  _tagImagingRange brightness, saturation, contrast, sharpness;
};
static_assert(offsetof(_tagImagingOptions, brightness) == 4);
static_assert(offsetof(_tagImagingOptions, sharpness) == 52);
static_assert(sizeof(_tagImagingOptions) == 68);

struct _tagImagingSettings {
  uint32_t mask;
  float brightness, saturation, contrast, sharpness;
};
static_assert(sizeof(_tagImagingSettings) == 20);

// Element type of GetSupportedProtocal; no values are defined (every driver reports none).
struct PTZ_PROTOCAL {
  int32_t value;
};

// AM_MEDIA_TYPE, the format of IQVNetDevAudioOut, is platform/media_type.h's.
// The DirectShow identifiers an audio media type carries.
inline constexpr GUID MEDIATYPE_Audio = platform::Guid("{73647561-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_PCM = platform::Guid("{00000001-0000-0010-8000-00AA00389B71}");
inline constexpr GUID FORMAT_WaveFormatEx = platform::Guid("{05589F81-C356-11CE-BF01-00AA0055595A}");

using PFN_DATA_CALLBACK = void (*)(void* user, CODEC_TYPE codec, ULONG frameType, LONG length,
                                   int frameRate, int width, int height, char* data);
using PFN_STATUS_CALLBACK = void (*)(void* user, int code);
using PFN_EXT_DATA_CALLBACK = void (*)(void* user, CODEC_TYPE codec, ULONG frameType, ULONG stampLow,
                                       ULONG stampHigh, LONG length, int frameRate, int width,
                                       int height, char* data);
using PFN_EXT_STATUS_CALLBACK = void (*)(void* user, int code, char* message);

// Four-character code of the bitmap header by codec: 2 "MJPG", 3 "h263", 4 and 8 "H264",
// 7 "MxPG", 9 "VVTK", 10 "ATOP", anything else "QVP4".
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<uint8_t>(a)) | (static_cast<DWORD>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<DWORD>(static_cast<uint8_t>(c)) << 16) | (static_cast<DWORD>(static_cast<uint8_t>(d)) << 24);
}
constexpr DWORD FourCCForCodec(int32_t codec) {
  switch (codec) {
    case CODEC_MJPEG: return MakeFourCC('M', 'J', 'P', 'G');
    case CODEC_H263: return MakeFourCC('h', '2', '6', '3');
    case CODEC_H264:
    case CODEC_H264_ALT: return MakeFourCC('H', '2', '6', '4');
    case CODEC_MXPEG: return MakeFourCC('M', 'x', 'P', 'G');
    case CODEC_VVTK: return MakeFourCC('V', 'V', 'T', 'K');
    case CODEC_ATOP: return MakeFourCC('A', 'T', 'O', 'P');
    default: return MakeFourCC('Q', 'V', 'P', '4');
  }
}
// The largest width or height taken from a device as a picture size; sizes outside 1..this are
// refused where they enter.
inline constexpr int32_t kMaxPictureSide = 16384;
constexpr bool IsPictureSize(int64_t width, int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPictureSide && height <= kMaxPictureSide;
}
// biSizeImage of a 24-bit bitmap: each row of width * 3 bytes rounded up to 4, times height; in 64
// bits, 0 for a size outside IsPictureSize (whose largest bitmap, 768 MiB, fits a DWORD).
constexpr DWORD BitmapImageSize(int32_t width, int32_t height) {
  if (!IsPictureSize(width, height)) return 0;
  const int64_t row = (static_cast<int64_t>(width) * 3 + 3) & ~int64_t{3};
  return static_cast<DWORD>(row * height);
}
static_assert(BitmapImageSize(kMaxPictureSide, kMaxPictureSide) == 805306368u);
static_assert(BitmapImageSize(40000, 40000) == 0 && BitmapImageSize(65535, 65535) == 0);
