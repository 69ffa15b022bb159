// The camera's own protocol without the device object: the values of its getuid and getinfo
// replies, the stream names, the picture-ratio filter of stream profiles, the PTZ request paths
// and capability record, and the reader of its multipart image and audio streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/multipart_reader.h"
#include "devbase/netdev_types.h"

namespace panasonic {

// What the getuid and getinfo replies say; the device keeps one of these per connection.
struct CameraValues {
  int uid = 0;
  int ratio43 = 1;            // "ratio" is "4_3"
  int value800x600 = 0;       // "800_600"
  int audioBitRate = 16000;   // incoming audio, bit/s
  int talkBitRate = 32000;    // "aBitrate" x 1000
  int talkInterval = 640;     // "aOutInterval", ms
};

// Applies every "name=value" of a getuid or getinfo reply that is present and not empty: "UID",
// "aBitrate" (x 1000, into both bit rates), "aOutInterval", "ratio", "800_600". A value that is not
// a number, or whose product does not fit an int, is passed over and the old value stays.
void ParseCameraInfo(const char* reply, CameraValues* values);

// The picture-ratio class of a getinfo reply: 0 unknown, 1 4:3, 2 800x600 (a non-zero "800_600"
// wins), 3 any other ratio. Stream profile names end in "_<class>".
int RatioClass(const char* reply);

// A stream profile named name under ratio class cls: false when it is to be removed (its "_N"
// suffix names another class); otherwise true and *shown is its name without the suffix. A name
// without '_' stays as it is.
bool FilterProfileName(std::string_view name, int cls, std::string* shown);

// The MJPEG stream name with the suffix of the camera's picture ratio when it has none: "_2" for
// 800x600, else "_1" for 4:3, else "_3".
std::string MjpegStreamName(std::string_view name, const CameraValues& values);
// "%dx%d" after the first blank of the stream name, each within 1..kMaxPictureSide; false (and
// nothing written) otherwise.
bool StreamNameSize(std::string_view name, int* width, int* height);

// The integer value of a set_audio reply's "iEncode=" (a leading double quote skipped); false when
// absent or not a number.
bool ParseAudioEncoding(const char* reply, int* encoding);

// The PTZ speeds the commands use; "pan speed" and "tilt speed" actions set them.
struct PtzSpeeds {
  int pan = 128;
  int tilt = 128;
};
// The request path of a PTZ action (the worker's action codes 1..20). False when the action has
// no request (speed actions store their parameter instead, unless stop is set).
bool BuildPtzPath(int action, bool stop, int parameter, int presetStartIndex, PtzSpeeds* speeds,
                  std::string* path);
// The fixed capability record these cameras answer: the first seven and the 9th to 12th
// capabilities, speeds 1..256 (default 128) and 256 presets.
void FillPtzInfo(_tagPTZINFO* info);
inline constexpr int kPresetStartIndex = 1;

// Reader of the camera's answer to a stream request: the HTTP status in its first 20 bytes, then
// "--myboundary" parts. Parts are checked against the frame cap before anything is buffered for
// them, and a part is handed out only once all its bytes arrived, so a length a camera merely
// announces never sizes a buffer.
class CStreamReader {
 public:
  enum class Kind { kImage, kAudio, kOther };
  enum class Status {
    kNeedMore,
    kPart,
    kUnauthorized,  // 91: the camera answered 401
    kFailed,        // 85: no 200, no boundary, a malformed, negative or oversized part
  };
  struct Part {
    Kind kind = Kind::kOther;
    std::span<const uint8_t> body;  // valid until the next Feed or Next
  };

  explicit CStreamReader(uint64_t maxPartLength = kMaxFrameLength);
  // carryKind: a part whose type names neither image nor audio is of the kind of the part before
  // it (the older cameras label some parts of a mixed stream loosely); the first such part of a
  // stream stays kOther. Those cameras' pictures may also be padded in front, so with carryKind
  // the reader checks no picture (common/multipart_reader.h wholeJpeg off) and leaves that to the
  // caller, which finds the picture in the part; without it a JPEG part goes out only whole.
  CStreamReader(uint64_t maxPartLength, bool carryKind);

  void Feed(std::span<const uint8_t> bytes);
  // The next whole part, kNeedMore until more bytes come, or a final status.
  Status Next(Part* out);
  // The stream ended (closed by the camera or silent too long): the final status. kUnauthorized
  // when a short reply that never reached 20 bytes says 401, else kFailed.
  Status Finish();
  bool StatusChecked() const { return m_statusChecked; }

 private:
  Status CheckStatus(std::string_view head);

  netdev::CMultipartReader m_parts;
  std::string m_head;  // the first bytes of the reply until 20 are here
  bool m_statusChecked = false;
  Status m_final = Status::kNeedMore;
  bool m_carryKind = false;
  Kind m_lastKind = Kind::kOther;
};

inline constexpr size_t kStatusBytes = 20;
// The limits of the camera's part framing: the boundary within 128 bytes after the previous part,
// "Content-Type:" within 64 bytes after it.
inline constexpr size_t kBoundaryWindow = 128;
inline constexpr size_t kTypeWindow = 64;
inline constexpr size_t kPartHeaderLimit = 512;

}  // namespace panasonic
