/*
 * Turns the text and bytes received from cameras into typed values, and settings into URLs and
 * request lines, with no network traffic of its own. Nearly all of it is stateless: a reply is
 * searched for a key, and a missing key gives nullopt or a default. ModelAlias joins the three
 * discovery readers by mapping device codes to model names, while ParseModelString takes codec,
 * resolution index and family from a model text. BoundaryPartReader is the one piece with state
 * between calls: received bytes go into Feed, Next is then called until it gives nullopt, and
 * MjpegPictureSize measures a part it returned.
 */
#include "xvision_replies.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "com_ptz/com_ptz.h"
#include "common/cgi_exchange.h"
#include "common/multipart_reader.h"
#include "common/stream_probes.h"
#include "common/upnp_search.h"
#include "platform/ini_file.h"
#include "stream_readers/byte_marker.h"

namespace xvision {
namespace {

bool Holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F become where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A "%Ns" word at text[at]: leading blanks skipped, then up to max characters up to a blank.
std::string_view WordAt(std::string_view text, size_t* at, size_t max) {
  while (*at < text.size() && IsBlank(text[*at])) ++*at;
  const size_t start = *at;
  while (*at < text.size() && *at - start < max && !IsBlank(text[*at])) ++*at;
  // *at is left on the first character not taken, so the caller goes on from there; an empty
  // result means the text ran out.
  return text.substr(start, *at - start);
}

// Reads four bytes, lowest first: 50 1F 00 00 gives 0x1F50, that is 8016. There is no bounds
// check, so the caller must ensure that at + 3 lies inside d.
uint32_t Le32(std::span<const uint8_t> d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}

struct AliasRow {
  // A row with one code fills the second slot with nullptr, which ModelAlias skips.
  const char* codes[2];
  const char* model;  // nullptr: the text itself
};
constexpr AliasRow kAliases[] = {
    {{"AM9260M", "AM9230M"}, "X104S"}, {{"AM6221", nullptr}, "X100VS"}, {{"AM9660M", nullptr}, "X100T"},
    {{"AM9539M", nullptr}, "X100B"},   {{"AM9061M", nullptr}, "X100V"}, {{"AM9731M", "AM9730M"}, "X100D"},
    {{"AM9120M", "AM9130M"}, "X100C"},
};
// Compared as written, unlike the lower-cased words in ParseModelString, so "h.264" does not match
// here.
constexpr const char* kStreamWords[] = {"H.264", "MPEG4", "JPEG", "ROI"};

struct ResolutionWord {
  const char* word;
  int index;
};
// In this order: "qvga" must be tried before "vga", "qcif" and "4cif" before "cif".
constexpr ResolutionWord kResolutionWords[] = {{"sxga", 0}, {"qqvga", 7}, {"qvga", 5}, {"vga", 3},
                                               {"4cif", 2}, {"qcif", 6},  {"cif", 4}};

}  // namespace

ModelTraits ParseModelString(std::string_view model) {
  ModelTraits t;
  const std::string lower = Lower(model);
  // The first hit ends the search: "QVGA" matches "qvga" and gives 5, where going on would reach
  // "vga" and overwrite it with 3.
  for (const ResolutionWord& w : kResolutionWords)
    if (Holds(lower, w.word)) {
      t.resolutionIndex = w.index;
      break;
    }
  if (t.resolutionIndex < 0 && Holds(lower, "secondary")) t.secondary = true;
  // MJPEG is the fallback. MPEG-4 is chosen when "mpeg4" occurs and neither "h.264" nor "jpeg" or
  // "mjpg" does.
  if (Holds(lower, "h.264"))
    t.codec = CODEC_H264;
  else if (Holds(lower, "jpeg") || Holds(lower, "mjpeg") || Holds(lower, "mjpg") || !Holds(lower, "mpeg4"))
    t.codec = CODEC_MJPEG;
  else
    t.codec = CODEC_MPEG4;
  // The mark "X10" covers every model name in kAliases, so a text resolved by that table lands in
  // the param.cgi family.
  if (Holds(model, "X10"))
    t.family = kFamilyParamCgi;
  else if (Holds(model, "E100"))
    t.family = kFamilySdk;
  else if (Holds(model, "X118") || Holds(model, "XP210S"))
    t.family = kFamilyHttpapi;
  return t;
}

// Codes match anywhere in the text and are tried before the stream words, so "AM9260M MPEG4"
// becomes "X104S" and loses its codec word.
std::optional<std::string> ModelAlias(std::string_view model) {
  for (const AliasRow& row : kAliases)
    for (const char* code : row.codes)
      if (code && Holds(model, code)) return std::string(row.model);
  for (const char* word : kStreamWords)
    if (Holds(model, word)) return std::string(model);
  return std::nullopt;
}

std::optional<std::string> ParamCgiModel(std::string_view reply) {
  static constexpr std::string_view kKey = "Network.UPnP.FriendlyName=";
  if (!Holds(reply, "Xvision")) return std::nullopt;
  const size_t key = reply.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  // As "%15s - %s" reads it: a word of at most 15 characters, blanks, a dash, blanks, a word.
  size_t at = key + kKey.size();
  // A longer word leaves at on its sixteenth character, so the dash check below rejects it unless
  // that character is itself a dash.
  const std::string_view first = WordAt(reply, &at, 15);
  if (first.empty()) return std::nullopt;
  while (at < reply.size() && IsBlank(reply[at])) ++at;
  if (at >= reply.size() || reply[at] != '-') return std::nullopt;
  ++at;
  // The second word only has to exist; its text is not used.
  if (WordAt(reply, &at, std::string_view::npos).empty()) return std::nullopt;
  // For a value of "AM6221 - camera" the first word is "AM6221" and the result "X100VS"; a word
  // without an alias is returned unchanged.
  return ModelAlias(first).value_or(std::string(first));
}

std::optional<int> ParamCgiRtspPort(std::string_view reply) {
  return netdev::NumberAfter(reply, "Network.RTSP.Port=");
}

ImageSize ReadImageSize(std::string_view reply) {
  return {netdev::NumberAfter(reply, "image width = "), netdev::NumberAfter(reply, "image height = ")};
}

SensorValues ReadSensorValues(std::string_view reply) {
  return {netdev::NumberAfter(reply, "ImageSource.I0.Sensor.Brightness="),
          netdev::NumberAfter(reply, "ImageSource.I0.Sensor.Contrast=")};
}

// codec is read and may be changed, so it must not be null. The change comes before the path is
// chosen, which keeps the URL and the caller's codec in step. MPEG-4 at 640 x 480 on port 554 ends
// in ":554/mpeg4/media.amp?resolution=640x480".
std::string ParamCgiStreamUrl(std::string_view address, int port, std::string_view model, int resolutionIndex,
                              CODEC_TYPE* codec) {
  const std::string base = "rtsp://" + std::string(address) + ":" + std::to_string(port);
  int width = 0, height = 0;
  const bool sized = com_ptz::ResolutionCodeToSize(resolutionIndex, &width, &height);
  // The cameras' MPEG-4 encoder does not reach the largest size; their MJPEG one does.
  if (*codec == CODEC_MPEG4 && sized && width == 1280 && height == 1024) *codec = CODEC_MJPEG;
  std::string url;
  // An ROI number takes precedence over the codec: "ROI2" leads to "/roi2". "ROI" with no number
  // after it falls through to the codec paths.
  const size_t roi = model.find("ROI");
  const std::optional<int> roiNumber =
      roi == std::string_view::npos ? std::nullopt : netdev::NumberAfter(model.substr(roi), "ROI");
  if (roiNumber)
    url = base + "/roi" + std::to_string(*roiNumber);
  else if (*codec == CODEC_MPEG4)
    url = base + "/mpeg4/media.amp";
  else if (*codec == CODEC_H264)
    url = base + "/h264/media.amp";
  else if (Holds(model, "AM3210"))
    url = base + "/mjpg/video.mjpg?resolution=cif";
  else
    url = base + "/mjpg/1/video.mjpg";
  if (sized) {
    // A URL with a query of its own takes the size as a further parameter.
    url += Holds(url, "?") ? "&" : "?";
    url += "resolution=" + std::to_string(width) + "x" + std::to_string(height);
  }
  return url;
}

// Secondary and audio combine freely; with both set the path is "/video1s+audio1".
std::string HttpapiStreamUrl(std::string_view address, int port, bool secondary, bool audio) {
  return "rtsp://" + std::string(address) + ":" + std::to_string(port) + "/video1" + (secondary ? "s" : "") +
         (audio ? "+audio1" : "");
}

HttpapiImage ReadHttpapiImage(std::string_view reply) {
  return {netdev::NumberAfter(reply, "VID_BRIGHTNESS="), netdev::NumberAfter(reply, "VID_CONTRAST="),
          netdev::NumberAfter(reply, "VID_HUE="), netdev::NumberAfter(reply, "VID_SATURATION=")};
}

HttpapiNetwork ReadHttpapiNetwork(std::string_view reply) {
  HttpapiNetwork n;
  // These fallbacks overwrite the member defaults in HttpapiNetwork, so a changed default has to
  // be changed in both places.
  n.basePort = netdev::NumberAfter(reply, "NET_BASEPORT=").value_or(2222);
  n.rtspPort = netdev::NumberAfter(reply, "NET_RTSPPORT=").value_or(554);
  return n;
}

HttpapiAudio ReadHttpapiAudio(std::string_view reply) {
  // A missing key counts as 0, so a reply without AUD_ALGORITHM takes the 8 kHz branch.
  const int algorithm = netdev::NumberAfter(reply, "AUD_ALGORITHM=").value_or(0);
  const int bitrate = netdev::NumberAfter(reply, "AUD_BITRATE=").value_or(0);
  if (algorithm == 1) {
    // The byte rates follow from the block sizes: an AAC frame holds 1024 samples, so 32000 Hz
    // makes 31.25 frames a second, and 599 bytes a frame give 18718, 223 give 6968.
    const bool high = bitrate != 0;
    return {CODEC_AUDIO_AAC,
            {.wFormatTag = 0xFF,
             .nChannels = 2,
             .nSamplesPerSec = 32000,
             .nAvgBytesPerSec = static_cast<DWORD>(high ? 18718 : 6968),
             .nBlockAlign = static_cast<WORD>(high ? 599 : 223),
             .wBitsPerSample = 0,
             .cbSize = 2},
            {0x12, 0x90}};
  }
  return {CODEC_AUDIO_G711U_ALT,
          {.wFormatTag = 7,
           .nChannels = 1,
           .nSamplesPerSec = 8000,
           .nAvgBytesPerSec = 16000,
           .nBlockAlign = 2,
           .wBitsPerSample = 16,
           .cbSize = 18},
          {0, 0}};
}

int ComPtzActionOfMessage(int message) {
  // Messages 4 to 17 in order.
  static constexpr int kActions[] = {
      com_ptz::kComPanLeft,   com_ptz::kComPanRight,  com_ptz::kComTiltUp,   com_ptz::kComTiltDown,
      com_ptz::kComZoomIn,    com_ptz::kComZoomOut,   com_ptz::kComIrisOpen, com_ptz::kComIrisClose,
      com_ptz::kComFocusFar,  com_ptz::kComFocusNear, com_ptz::kComAutoIris, com_ptz::kComAutoFocus,
      com_ptz::kComSetPreset, com_ptz::kComGotoPreset};
  if (message < kMsgPanLeft || message > kMsgGotoPreset) return -1;
  // Message 4 takes entry 0 and message 17 entry 13, so the table must follow the order of the
  // Message enum; the range check above keeps the index inside it.
  return kActions[message - kMsgPanLeft];
}

// Out-of-range speeds are moved to the nearest limit: 0 becomes 1 and 25 becomes 10.
int HttpapiSpeed(int speed) { return std::clamp(speed, 1, 10); }

// Pan and tilt use their own speeds, and value matters only for messages 14 to 17. The timeout
// test below relies on the moves, 4 to 13, standing before those in the enum. Message 4 with pan
// speed 15 yields "PTZ_MOVE=left,10&PTZ_TIMEOUT=400".
std::optional<std::string> HttpapiPtzRequest(int message, int value, int panSpeed, int tiltSpeed) {
  const std::string pan = std::to_string(HttpapiSpeed(panSpeed)),
                    tilt = std::to_string(HttpapiSpeed(tiltSpeed));
  std::string action;
  switch (message) {
    case kMsgPanLeft:
      action = "PTZ_MOVE=left," + pan;
      break;
    case kMsgPanRight:
      action = "PTZ_MOVE=right," + pan;
      break;
    case kMsgTiltUp:
      action = "PTZ_MOVE=up," + tilt;
      break;
    case kMsgTiltDown:
      action = "PTZ_MOVE=down," + tilt;
      break;
    // Zoom and focus run at a fixed speed of 2, whatever speeds the caller passes.
    case kMsgZoomIn:
      action = "PTZ_MOVE=zoomin,2";
      break;
    case kMsgZoomOut:
      action = "PTZ_MOVE=zoomout,2";
      break;
    case kMsgIrisOpen:
      action = "PTZ_MOVE=irisopen";
      break;
    case kMsgIrisClose:
      action = "PTZ_MOVE=irisclose";
      break;
    case kMsgFocusFar:
      action = "PTZ_MOVE=focusfar,2";
      break;
    case kMsgFocusNear:
      action = "PTZ_MOVE=focusnear,2";
      break;
    case kMsgAutoIris:
      action = "PTZ_IRISAUTO=" + std::to_string(value);
      break;
    case kMsgAutoFocus:
      action = "PTZ_FOCUSAUTO=" + std::to_string(value);
      break;
    case kMsgSetPreset:
      action = "PTZ_PRESETSET=" + std::to_string(value);
      break;
    case kMsgGotoPreset:
      action = "PTZ_PRESETGOTO=" + std::to_string(value);
      break;
    // The image messages 0 to 3 and kMsgQuit end up here.
    default:
      return std::nullopt;
  }
  // The moves stop by themselves unless repeated.
  if (message <= kMsgFocusNear) action += "&PTZ_TIMEOUT=400";
  // This is the bare request line, with no line end and no headers.
  return "GET /httpapi/SendPTZ?action=sendptz&PTZ_CHANNEL=1&" + action + " HTTP/1.1";
}

std::optional<std::string> HttpapiImageRequest(int message, int value) {
  static constexpr const char* kKeys[] = {"VID_BRIGHTNESS", "VID_CONTRAST", "VID_HUE", "VID_SATURATION"};
  if (message < kMsgBrightness || message > kMsgSaturation) return std::nullopt;
  // The message number is itself the index into kKeys, so the image messages must keep the values
  // 0 to 3. The value is written as given, without a range check.
  return std::string("GET /httpapi/WriteParam?action=writeparam&page=video&") + kKeys[message] + "=" +
         std::to_string(value) + " HTTP/1.1";
}

std::optional<std::string> ParamCgiImageRequest(int which, int value) {
  static constexpr const char* kKeys[] = {"Brightness", "Contrast"};
  // 0 and 1 equal kMsgBrightness and kMsgContrast; hue and saturation have no request in this
  // family.
  if (which < 0 || which > 1) return std::nullopt;
  return std::string("GET /param.cgi?action=update&ImageSource.I0.Sensor.") + kKeys[which] + "=" +
         std::to_string(value) + " HTTP/1.1";
}

std::optional<SearchReply> ReadSearchReply(std::span<const uint8_t> d) {
  // The exact size makes the fixed offsets below valid without further checks.
  if (d.size() != kSearchReplySize) return std::nullopt;
  // The name field is the reply's last 32 bytes; a name that fills it has no NUL.
  const auto field = d.subspan(64, 32);
  const auto end = std::find(field.begin(), field.end(), uint8_t{0});
  const std::string name(field.begin(), end);
  if (Holds(name, "Truen")) return std::nullopt;
  // The port stays unsigned for the range test, so a field with its top bit set fails the upper
  // limit instead of turning negative.
  const uint32_t port = Le32(d, 52);
  if (port < 1 || port > 65535) return std::nullopt;
  // Past "Xvision "; the device's internal code is listed under its model, as UPnP lists it.
  const std::string model = name.size() > 8 ? name.substr(8) : std::string();
  // "Xvision AM6221" gives "Xvision - X100VS". A name of eight characters or fewer leaves the
  // model empty, and the label is then just "Xvision - ".
  return SearchReply{"Xvision - " + ModelAlias(model).value_or(model), static_cast<int>(port)};
}

std::optional<UpnpDevice> ReadUpnpDevice(std::string_view manufacturer, std::string_view model,
                                         std::string_view presentationUrl) {
  // The whole string must match, including case.
  if (manufacturer != "Xvision") return std::nullopt;
  const std::optional<netdev::UrlHost> host = netdev::ReadPresentationUrl(presentationUrl, 63);
  if (!host) return std::nullopt;
  const std::string name = ModelAlias(model).value_or(std::string(model));
  return UpnpDevice{netdev::ModelText("Xvision", name), host->host, host->port};
}

int ReadChannelResolution(const std::string& folder, int channel, int* width, int* height) {
  char section[32];
  // The number is padded to two digits: channel 3 reads section "channel03".
  std::snprintf(section, sizeof section, "channel%02d", channel);
  const std::string path = folder + "AMTKResolutionSettings.ini";
  // Either pointer may be null when the caller wants just one of the two values.
  if (width) *width = platform::IniFile::ReadInt(path, section, "width", 320);
  if (height) *height = platform::IniFile::ReadInt(path, section, "height", 240);
  return 0;
}

// ---- MJPEG ----

void BoundaryPartReader::Feed(std::span<const uint8_t> bytes) {
  // After the window has failed, bytes are discarded here so that the buffer cannot grow again.
  if (m_noBoundary) return;
  m_buf.insert(m_buf.end(), bytes.begin(), bytes.end());
}

// Looks for the next boundary; the bytes before it are the current part. Each pass removes that
// part with its boundary, then returns it if it was usable or goes on to the next one. Since a
// part is cut only when its closing boundary is there, the last part of a stream that simply stops
// is not returned.
std::optional<BoundaryPartReader::Part> BoundaryPartReader::Next() {
  static constexpr uint8_t kTail[] = {0x00, 0x00, 0x01, 0x09, 0x10};
  // The longest incomplete boundary the buffer can end with: 21 of the 22 bytes.
  const size_t keep = kBoundary.size() - 1;
  // Another maker's stream: whatever it sends, no part is ever cut from it.
  const auto noBoundary = [this] {
    m_noBoundary = true;
    m_buf.clear();
    m_buf.shrink_to_fit();
    m_searched = 0;
    return std::nullopt;
  };
  for (;;) {
    if (m_noBoundary) return std::nullopt;
    // A boundary that straddles two reads begins at most keep bytes before the unsearched ones.
    const size_t from = m_searched > keep ? m_searched - keep : 0;
    const int at = m_buf.size() > from
                       ? stream_readers::FindBytes(m_buf.data() + from, static_cast<int>(m_buf.size() - from),
                                                   kBoundary.data(), static_cast<int>(kBoundary.size()))
                       : -1;
    if (at < 0) {
      // Remembering this keeps a large part that arrives in many small reads from being searched
      // from its start each time.
      m_searched = m_buf.size();
      // No boundary begins anywhere in the window once all of it, and a boundary's length past
      // it, has come without one.
      if (!m_inPart && m_beforeFirst + m_buf.size() >= kFirstBoundaryWindow + keep) return noBoundary();
      // Before the first boundary, or in a part past the cap: only a boundary's start is kept.
      if (!m_inPart || m_skipping || m_buf.size() > m_cap) {
        // m_skipping also makes sure that an oversized part is counted once, however many more
        // reads it spans.
        if (m_inPart && !m_skipping) {
          m_skipping = true;
          ++m_dropped;
        }
        if (m_buf.size() > keep) {
          // Counting the discarded bytes keeps the window test relative to the start of the
          // stream, not of the buffer.
          if (!m_inPart) m_beforeFirst += m_buf.size() - keep;
          m_buf.erase(m_buf.begin(), m_buf.end() - static_cast<std::ptrdiff_t>(keep));
        }
        // The 21 bytes kept count as searched, but the next pass steps back by as many and so
        // covers them again along with the new data.
        m_searched = m_buf.size();
      }
      return std::nullopt;
    }
    // FindBytes was given a pointer at from, so its result is shifted back to an offset in m_buf.
    const size_t end = from + static_cast<size_t>(at);
    // A first boundary at offset 4095 is accepted and one at 4096 refused. The branch without a
    // match applies the same limit by waiting for 4096 + 21 bytes, when a boundary starting at
    // 4095 would be complete.
    if (!m_inPart && m_beforeFirst + end >= kFirstBoundaryWindow) return noBoundary();
    std::optional<Part> part;
    // A skipped part has lost its beginning, so its closing boundary only ends the skipping.
    if (m_inPart && !m_skipping) {
      // The line end goes first and the zeros after it, because zero padding stands before the CR
      // LF and would otherwise stay in the frame.
      size_t size = end;
      // The CR LF before a boundary belongs to the boundary (RFC 2046 section 5.1.1): a standard
      // server ends every part so.
      if (size >= 2 && m_buf[size - 2] == '\r' && m_buf[size - 1] == '\n') size -= 2;
      while (size > 0 && m_buf[size - 1] == 0) --size;
      // A part of 600 bytes is searched for its empty line in the first 300, one of 40000 in the
      // first 500.
      const size_t window = std::min<size_t>(size / 2, 500);
      // Header lines may end in a bare LF as well as CR LF.
      const auto header = netdev::FindBlankLine({m_buf.data(), window});
      // A part without an empty line in the window is dropped without being counted in m_dropped
      // or m_damaged.
      if (header && header->end <= size) {
        const std::string_view head(reinterpret_cast<const char*>(m_buf.data()), header->at);
        Part p;
        p.jpeg = Holds(head, "jpeg");
        // This view points into m_buf, so the frame has to be copied out before the erase below.
        const std::span<const uint8_t> data(m_buf.data() + header->end, size - header->end);
        // A JPEG picture goes out as the camera sent it, and only whole (ending at its end
        // marker, its structure sound); the delimiter ends other access units.
        const auto picture = p.jpeg ? netdev::SoundJpegPicture(data) : std::optional(data);
        if (picture) {
          p.frame.assign(picture->begin(), picture->end());
          if (!p.jpeg) p.frame.insert(p.frame.end(), std::begin(kTail), std::end(kTail));
          part = std::move(p);
        } else {
          // Reached by JPEG parts alone, since for other parts picture always holds a value.
          ++m_damaged;
        }
      }
    }
    // What follows the boundary moves to the front and becomes the start of the next part.
    m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(end + kBoundary.size()));
    m_inPart = true;
    m_skipping = false;
    // The offsets have shifted, so the remaining bytes must be searched from the beginning; they
    // may already hold further boundaries.
    m_searched = 0;
    // Returned only after the state has moved on, so the next call starts with the following part.
    if (part) return part;
  }
}

std::optional<PictureSize> MjpegPictureSize(const BoundaryPartReader::Part& part) {
  int width = 0, height = 0, segment = 0;
  // GetJpegImageSize reports success as 0. segment is filled because the call asks for it and is
  // not used afterwards.
  if (!part.jpeg || netdev::GetJpegImageSize(part.frame, &segment, &width, &height) != 0) return std::nullopt;
  return PictureSize{width, height};
}

}  // namespace xvision
