// The command records of the CGI command sets: the generic records the exports and camera threads
// fill, and the text-field records of each family's own requests, described by layout tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_time.h"

// Generic command ids.
enum CgiCommand : int {
  kCgiGetVideo = 3,
  kCgiSetVideo = 4,
  kCgiGetAudio = 5,
  kCgiSetAudio = 6,
  kCgiGetImage = 7,
  kCgiSetImage = 8,
  kCgiGetMotion = 9,
  kCgiSetMotion = 10,
  kCgiGetPtz = 11,
  kCgiPtzAction = 12,
  kCgiGetDvr = 13,
  kCgiDvrKey = 14,
  kCgiGetCcd = 15,
  kCgiSetCcd = 16,
  kCgiGetIo = 17,
  kCgiSetIo = 18,
};

// PTZ action codes of command 12.
enum CgiPtzAction : int {
  kPtzSetAll = 1,
  kPtzUp = 4,
  kPtzDown = 5,
  kPtzLeft = 6,
  kPtzRight = 7,
  kPtzUpLeft = 8,
  kPtzUpRight = 9,
  kPtzDownLeft = 10,
  kPtzDownRight = 11,
  kPtzHome = 12,
  kPtzAreaZoom = 13,
  kPtzZoomIn = 14,
  kPtzZoomOut = 15,
  kPtzFocusNear = 16,
  kPtzFocusFar = 17,
  kPtzIrisOpen = 18,
  kPtzIrisClose = 19,
  kPtzPanStart = 20,
  kPtzPanStop = 21,
  kPtzPatrolStart = 22,
  kPtzPatrolStop = 23,
  kPtzSetProtocol = 24,
  kPtzSetDeviceId = 25,
  kPtzSetBaudRate = 26,
  kPtzSetSpeed = 27,
  kPtzGoPoint = 28,
  kPtzStorePoint = 29,
  kPtzRemovePoint = 30,
  kPtzOsdMenu = 31,
  kPtzOsdRight = 38,
};

struct _tagCgiVideoSettings {  // 3, 4
  int32_t id;
  int32_t quality;  // one quality bit
  int32_t bitrate;
  int32_t resolution;  // one resolution bit, -1 unknown
  int32_t frameRate;
  int32_t reserved;
  int32_t codec;     // 1 MPEG-4, 2 MJPEG, 4 H.264, 0 unknown
  int32_t standard;  // 1 NTSC, 2 PAL, 0 unknown
  int32_t ntscResolutions, palResolutions, qualities, codecs, frameRates;
};
static_assert(sizeof(_tagCgiVideoSettings) == 52);

struct _tagCgiAudioSwitch {  // 5, 6
  int32_t id;
  int32_t enabled;
};

struct _tagCgiImageAdjust {  // 7, 8: 0 to 32; 33 in saturation or hue: not offered
  int32_t id;
  int32_t brightness, contrast, saturation, hue;
};

// Byte-packed as the callers lay it out; read field by field (its ints are not aligned).
struct __attribute__((packed)) _tagCgiMotionSettings {  // 9, 10
  int32_t id;
  uint8_t enabled[3];
  int32_t rect[3][4];
  int32_t sensitivity[3];
  int32_t areaCount;
  int32_t minSensitivity;
  int32_t maxSensitivity;
};
static_assert(offsetof(_tagCgiMotionSettings, rect) == 7);
static_assert(offsetof(_tagCgiMotionSettings, sensitivity) == 55);
static_assert(sizeof(_tagCgiMotionSettings) == 79);

struct _tagCgiPtzSettings {  // 11
  int32_t id;
  int32_t protocol, deviceId, baudRate, speed;
  char names[32][40];
  int32_t protocols;
};
static_assert(offsetof(_tagCgiPtzSettings, protocols) == 20 + 32 * 40);

struct _tagCgiPtzCommand {  // 12 (area zoom: width, height, x, y in the first four values)
  int32_t id;
  int32_t protocol, deviceId, baudRate, speed;
  int32_t action;
  char name[40];
  int32_t point;
};
static_assert(offsetof(_tagCgiPtzCommand, point) == 64);

struct _tagCgiDvrInfo {  // 13
  int32_t id;
  int32_t value;
};

struct _tagCgiDvrKey {  // 14
  int32_t id;
  int32_t key;
  const SYSTEMTIME* time;  // read only by the playback key 173
};
static_assert(offsetof(_tagCgiDvrKey, time) == 8);

struct _tagCgiCcdSettings {  // 15, 16
  int32_t id;
  int32_t aes, blc, agc, fourth;  // fourth: mirror (family A) or flicker control (family B)
};

struct _tagCgiIoState {  // 17, 18
  int32_t id;
  int32_t mode;
  int32_t interval;
  uint8_t outputs[4];
};

// ---- records of the families' own requests ----

// Width of a text record's last field.
inline constexpr size_t kCgiLastFieldWidth = 64;

// One text field of a request record: the key a reply carries it under (empty for a gap) and its
// width in bytes. Fields follow the int command id without padding.
struct CgiTextField {
  std::string_view key;
  uint16_t width;
};
// The fields of a text-record request, or an empty span for an id without one.
std::span<const CgiTextField> CgiTextLayout(int id);
// Byte offset of field index within the record (the id's four bytes included).
size_t CgiTextFieldOffset(std::span<const CgiTextField> layout, size_t index);

// A text record of an id, zeroed, for callers that fill or read fields by key.
class CgiTextRecord {
 public:
  explicit CgiTextRecord(int id);
  int* Data() { return reinterpret_cast<int*>(m_bytes.data()); }
  // The field's text (empty for an unknown key); Set cuts the value to the field's width - 1.
  std::string Get(std::string_view key) const;
  void Set(std::string_view key, std::string_view value);
  char* Field(size_t index);

 private:
  std::span<const CgiTextField> m_layout;
  std::vector<uint32_t> m_storage;  // int-aligned bytes
  std::span<char> m_bytes;
};

// 4609: the recorder's stored span and disk.
struct CgiRecordTimes {
  int32_t id;
  SYSTEMTIME start, end;
  int32_t disk;
};
static_assert(sizeof(CgiRecordTimes) == 40);

// One event of 4610, from malloc: the caller frees it with free.
struct CgiEventRecord {
  SYSTEMTIME time;
  int32_t eighth;
  int32_t seventh;
};
static_assert(sizeof(CgiEventRecord) == 24);
using CgiEventQueue = std::deque<CgiEventRecord*>;
struct CgiEventRequest {  // 4610
  int32_t id;
  int32_t which;  // 0 "MASTER", 1 "SLAVE"
  CgiEventQueue* queue;
};
static_assert(offsetof(CgiEventRequest, queue) == 8);

// 8214: names (40-byte blocks) and privileges (20-byte blocks) from malloc, freed with free.
inline constexpr int kCgiMaxUsers = 20;
struct CgiUserList {
  int32_t id;
  char* names[kCgiMaxUsers];
  char* privileges[kCgiMaxUsers];
  int32_t count;
  uint8_t showPrivileges;
};
static_assert(offsetof(CgiUserList, names) == 8);
static_assert(offsetof(CgiUserList, count) == 8 + 40 * sizeof(char*));
// Frees the blocks of a user list and sets its count to 0.
void FreeCgiUserList(CgiUserList& list);
