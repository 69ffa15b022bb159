// What mrs_cam reads of an MRS server: the device summary (an XML document of capture devices,
// each with numbered video and audio channels), the device and channel a model text names, the
// stream path of a channel, and the request log beside the host program. Pure functions but the
// log writer.
#pragma once

#include <time.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrs {

// Largest summary body read or parsed (the framework-wide cap of a reply).
inline constexpr size_t kMaxSummaryBytes = 4 * 1024 * 1024;

struct MrsChannelRecord {
  int index = 0;
  std::string name;
  int streaming = 1;  // 0 when the Streaming text starts with "F"
};

struct MrsDeviceRecord {
  int deviceId = 0;
  std::string name;
  std::vector<MrsChannelRecord> video, audio;
};

// The devices of a summary: Message/DevicesSummary/CaptureDevices (base names, any prefix) and
// every element sibling after it. Empty for a text that does not parse (over the cap, with a
// DOCTYPE, not well-formed) or lacks the path. Names are cut to 1023 characters.
std::vector<MrsDeviceRecord> ParseDevicesSummary(std::string_view text);

// 1-based device d and channel c: the d-th device's DeviceID into *deviceId (0 when there is no
// such device) and whether its video channel of Index c - 1 streams (0 when none has that index).
int FindDeviceChannel(const std::vector<MrsDeviceRecord>& devices, int d, int c, int* deviceId);

// "Device<d> Channel<c>" between the parentheses of a model text; numbers not read stay 1.
void ParseDeviceChannel(std::string_view modelText, int* device, int* channel);

// "stream/device_<id>_camera_<c>.sdp", with audio "stream/device_<id>_camera_<c>_mic_<c>.sdp".
std::string StreamPath(int deviceId, int channel, bool audio);

// The start and end texts of a summary body in the server's reply.
inline constexpr std::string_view kSummaryStart = "<mrs:Message";
inline constexpr std::string_view kSummaryEnd = "/mrs:Message>";
// The start text must end within this many bytes of the reply (the status line and headers).
inline constexpr size_t kSummaryStartWithin = 256;

// Takes the server's reply as it arrives and keeps the summary body: from the start text to the end
// text (bytes after it are not part of the document). Fails when the start text has not ended within
// the first kSummaryStartWithin bytes, or the body grows past kMaxSummaryBytes without its end.
class SummaryBodyReader {
 public:
  enum class State { kSeeking, kBody, kDone, kFailed };
  // The state after these bytes; bytes fed once done or failed are ignored.
  State Feed(std::string_view bytes);
  State Current() const { return m_state; }
  // The body, complete once kDone.
  const std::string& Body() const { return m_body; }

 private:
  State m_state = State::kSeeking;
  std::string m_seen;  // the reply before the start text
  std::string m_body;
};

// The request log's time text of a moment: local "YYYY-MM-DD hh:mm:ss mmm".
std::string LogTimeText(const struct timespec& when);

// One record of the request log (no line breaks): time (local, with milliseconds), camera id,
// server address and port, request name and the whole reply body as escaped text (&, <, > and
// line breaks as character references), so no reply can end its record or add one.
std::string RequestLogRecord(const std::string& time, int cameraId, const std::string& address, int port,
                             const std::string& request, const std::string& response);
// Appends a record to "<folder>mrs_cam.log" (made 0600), first moving a log above rotateBytes to
// "<folder>mrs_cam1.log"; under one lock for the process. Errors are ignored.
void WriteRequestLog(const std::string& folder, const std::string& record, size_t rotateBytes = 2000000);

}  // namespace mrs
