/*
 * Reads a server's device summary, finds a channel in it and writes the exchange to a log.
 * SummaryBodyReader cuts the XML text out of the received bytes, ParseDevicesSummary turns it into
 * records, and FindDeviceChannel looks up the device and channel numbers that ParseDeviceChannel
 * took from a model text. StreamPath then forms the path from the DeviceID found. Apart from the
 * reader, which keeps its state between calls, and the log, which is shared under one lock, the
 * functions work only on their arguments.
 */
#include "mrs_summary.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "platform/file_append.h"
#include "platform/ini_file.h"
#include "platform/safe_xml.h"

namespace mrs {
namespace {

constexpr size_t kNameLimit = 1023;

std::string_view BaseName(const xmlNode* node) { return platform::XmlLocalName(node); }

std::string Text(const xmlNode* node) {
  if (!node) return {};
  xmlChar* content = xmlNodeGetContent(node);
  // xmlNodeGetContent may return null, which becomes an empty string. Otherwise it returns an
  // allocated copy that must be released with xmlFree.
  std::string out = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return out;
}

std::string ChildText(const xmlNode* parent, std::string_view name) {
  // A missing child gives an empty text, not an error.
  return Text(platform::XmlChildElement(parent, name)).substr(0, kNameLimit);
}

std::vector<MrsChannelRecord> ParseChannelList(const xmlNode* list) {
  std::vector<MrsChannelRecord> out;
  for (const xmlNode* c = list->children; c; c = c->next) {
    // Skips the white space between elements, which libxml2 keeps as text nodes. The names of the
    // elements are not checked, so each one becomes a channel record.
    if (c->type != XML_ELEMENT_NODE) continue;
    MrsChannelRecord r;
    r.index = platform::LeadingInt(ChildText(c, "Index").c_str());
    r.name = ChildText(c, "Name");
    // Only a text that begins with a capital F, such as "False", marks a channel as not streaming;
    // a missing element counts as streaming.
    r.streaming = ChildText(c, "Streaming").rfind('F', 0) == 0 ? 0 : 1;
    out.push_back(std::move(r));
  }
  return out;
}

MrsDeviceRecord ParseCaptureDevice(const xmlNode* element) {
  MrsDeviceRecord r;
  for (const xmlAttr* a = element->properties; a; a = a->next) {
    if (std::string_view(reinterpret_cast<const char*>(a->name)) != "DeviceID") continue;
    // An attribute's value is a list of nodes; this joins them into an allocated string, or null
    // when the value is empty, which reads as DeviceID 0.
    xmlChar* v = xmlNodeListGetString(element->doc, a->children, 1);
    r.deviceId = v ? platform::LeadingInt(reinterpret_cast<const char*>(v)) : 0;
    xmlFree(v);
    break;
  }
  r.name = ChildText(element, "Name");
  for (const xmlNode* c = element->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (BaseName(c) == "VideoChannels") {
      auto list = ParseChannelList(c);
      // Appended rather than assigned, so a device with several VideoChannels elements keeps the
      // channels of all of them.
      r.video.insert(r.video.end(), list.begin(), list.end());
    } else if (BaseName(c) == "AudioChannels") {
      auto list = ParseChannelList(c);
      r.audio.insert(r.audio.end(), list.begin(), list.end());
    }
  }
  return r;
}

std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Gives an empty list when the text does not parse or its root is not "Message". The order of the
// result matters, since FindDeviceChannel addresses devices by position. The records own their
// strings and outlive the document.
std::vector<MrsDeviceRecord> ParseDevicesSummary(std::string_view text) {
  std::vector<MrsDeviceRecord> out;
  platform::XmlDocPtr doc = platform::ParseXmlSafely(text, kMaxSummaryBytes);
  if (!doc) return out;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || BaseName(root) != "Message") return out;
  const xmlNode* summary = platform::XmlChildElement(root, "DevicesSummary");
  const xmlNode* first = summary ? platform::XmlChildElement(summary, "CaptureDevices") : nullptr;
  // Starts at the first CaptureDevices element and takes every element sibling after it as a
  // device too, whatever its name.
  for (const xmlNode* e = first; e; e = e->next)
    if (e->type == XML_ELEMENT_NODE) out.push_back(ParseCaptureDevice(e));
  return out;
}

// Returns 1 only for a video channel that is listed and streaming, so 0 does not tell a missing
// channel from an idle one. *deviceId is filled as soon as the device exists, even if the channel
// does not.
int FindDeviceChannel(const std::vector<MrsDeviceRecord>& devices, int d, int c, int* deviceId) {
  *deviceId = 0;
  if (d < 1 || d > static_cast<int>(devices.size())) return 0;
  // Both numbers count from 1, while the vector and the server's Index count from 0: device 2,
  // channel 3 means devices[1] and the channel with Index 2.
  const MrsDeviceRecord& device = devices[static_cast<size_t>(d - 1)];
  *deviceId = device.deviceId;
  for (const MrsChannelRecord& ch : device.video)
    if (ch.index == c - 1) return ch.streaming;
  return 0;
}

void ParseDeviceChannel(std::string_view modelText, int* device, int* channel) {
  *device = *channel = 1;
  // "X(Device2 Channel3)" gives 2 and 3. Whatever cannot be read keeps the default 1 set above, so
  // "X(Device2)" gives 2 and 1.
  const size_t open = modelText.find('(');
  if (open == std::string_view::npos) return;
  const size_t close = modelText.find(')', open);
  if (close == std::string_view::npos) return;
  std::string_view inner = modelText.substr(open + 1, close - open - 1);
  // "Device<n> Channel<n>" as scanf reads it (white space before a number and between the two
  // allowed, a sign too), but a number out of range reads as none instead of overflowing.
  auto skipSpace = [&] {
    while (!inner.empty() && std::isspace(static_cast<unsigned char>(inner.front()))) inner.remove_prefix(1);
  };
  auto word = [&](std::string_view w) {
    if (inner.substr(0, w.size()) != w) return false;
    inner.remove_prefix(w.size());
    return true;
  };
  auto number = [&](int* out) {
    skipSpace();
    std::string_view digits = inner;
    // from_chars accepts a minus sign but neither a plus sign nor leading white space, so both are
    // skipped by hand.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc()) return false;
    // Measured from the start of inner, not of digits, so that a skipped plus sign is consumed
    // too.
    inner.remove_prefix(static_cast<size_t>(end - inner.data()));
    *out = value;
    return true;
  };
  if (!word("Device") || !number(device)) return;
  skipSpace();
  if (!word("Channel")) return;
  number(channel);
}

// Device 7, channel 2 with audio gives "stream/device_7_camera_2_mic_2.sdp"; without audio the
// "_mic_2" part is left out.
std::string StreamPath(int deviceId, int channel, bool audio) {
  std::string path = "stream/device_" + std::to_string(deviceId) + "_camera_" + std::to_string(channel);
  if (audio) path += "_mic_" + std::to_string(channel);
  return path + ".sdp";
}

// Takes the reply in pieces of any size, so the start and end texts may be split between two
// calls. Once done or failed, the reader ignores further bytes.
SummaryBodyReader::State SummaryBodyReader::Feed(std::string_view bytes) {
  if (m_state == State::kSeeking) {
    // Cannot wrap below zero: a search that has filled the limit has already left the seeking
    // state.
    const size_t room = kSummaryStartWithin - m_seen.size();
    const size_t before = m_seen.size();
    m_seen.append(bytes.substr(0, room));
    // Steps back by one byte less than the start text, enough to catch one split between calls.
    // With a start text of 20 bytes and 50 already seen, the search begins at 31.
    const size_t at = m_seen.find(kSummaryStart, before >= kSummaryStart.size() ? before - kSummaryStart.size() + 1 : 0);
    if (at == std::string::npos) {
      if (m_seen.size() >= kSummaryStartWithin) m_state = State::kFailed;
      return m_state;
    }
    // What followed the start text in these bytes is the body's first part.
    const size_t used = at + kSummaryStart.size() - before;
    m_body.assign(kSummaryStart);
    m_seen.clear();
    m_state = State::kBody;
    bytes.remove_prefix(used);
  }
  if (m_state != State::kBody) return m_state;
  // The same step back for the end text, taken before the append changes the size.
  const size_t from = m_body.size() >= kSummaryEnd.size() ? m_body.size() - kSummaryEnd.size() + 1 : 0;
  // Keeps at most one byte beyond the limit: enough for the size check below to notice the excess
  // without storing the rest. The min keeps the subtraction from wrapping.
  m_body.append(bytes.substr(0, kMaxSummaryBytes + 1 - std::min(m_body.size(), kMaxSummaryBytes + 1)));
  const size_t end = m_body.find(kSummaryEnd, from);
  if (end != std::string::npos) {
    // Bytes after the end text are dropped, so the body ends exactly with it.
    m_body.resize(end + kSummaryEnd.size());
    m_state = State::kDone;
  } else if (m_body.size() > kMaxSummaryBytes) {
    m_body.clear();
    m_state = State::kFailed;
  }
  return m_state;
}

std::string LogTimeText(const struct timespec& when) {
  struct tm t {};
  const time_t seconds = when.tv_sec;
  localtime_r(&seconds, &t);
  char text[64];
  // tm counts years from 1900 and months from 0. The last field is milliseconds: 45000000 ns
  // prints as 045.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %03d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(when.tv_nsec / 1000000));
  return text;
}

namespace {

// The server's reply as element text: a reply holding "</Response></Message><Message>" or a line
// break would otherwise end its record and forge the next one.
std::string RecordText(std::string_view reply) {
  std::string out;
  out.reserve(reply.size());
  // A single pass over the input, so the ampersand of an escape already written is not escaped
  // again.
  for (char c : reply) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '\r') {
      out += "&#13;";
    } else if (c == '\n') {
      out += "&#10;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string RequestLogRecord(const std::string& time, int cameraId, const std::string& address, int port,
                             const std::string& request, const std::string& response) {
  return "<Message><Time>" + time + "</Time><CameraID>" + std::to_string(cameraId) + "</CameraID><IP>" + address +
         "</IP><Port>" + std::to_string(port) + "</Port><Request>" + request + "</Request><Response>" +
         RecordText(response) + "</Response></Message>";
}

// The folder must end with its separator, as the file names are simply appended. The lock covers
// the size check, the rename and the append together, so two devices of the module cannot rotate
// at once.
void WriteRequestLog(const std::string& folder, const std::string& record, size_t rotateBytes) {
  std::lock_guard<std::mutex> g(LogLock());
  const std::string log = folder + "mrs_cam.log", rotated = folder + "mrs_cam1.log";
  // Checked before the append, so the log can pass the limit by its last record. The rename
  // replaces the previous mrs_cam1.log, which leaves one older file.
  if (const auto size = platform::FileSize(log); size && *size > rotateBytes) {
    // If the rename fails, the log is deleted instead, so that it does not go on growing.
    if (std::rename(log.c_str(), rotated.c_str()) != 0) std::remove(log.c_str());
  }
  (void)platform::AppendToFile(log, record);
}

}  // namespace mrs
