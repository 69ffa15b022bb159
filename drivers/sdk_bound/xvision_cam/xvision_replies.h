// What xvision_cam reads from its devices and builds for them, as pure functions: the host's
// model string, the model aliases, the param.cgi and httpapi replies, the LAN search reply, the
// UPnP finding, the PTZ requests of the worker and the boundary-split MJPEG stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devbase/netdev_types.h"

namespace xvision {

// The device family decides where frames come from and how controls are sent.
enum Family : int {
  kFamilyParamCgi = 0,  // param.cgi cameras, RTSP streams
  kFamilySdk = 1,       // video servers over videorecv_sdk (or MJPEG over HTTP)
  kFamilyHttpapi = 2,   // httpapi cameras, RTSP streams
};

// What the host's model string says. Resolution words and the codec are matched in lower case,
// the family marks as written.
struct ModelTraits {
  int resolutionIndex = -1;  // the camera's resolution code, -1 for none
  bool secondary = false;    // "secondary" and no resolution word
  CODEC_TYPE codec = CODEC_MJPEG;
  std::optional<int> family;  // nullopt: no family mark
};
ModelTraits ParseModelString(std::string_view model);

// The model the devices' internal codes stand for (the first row whose code occurs wins); the text
// itself when it names a codec or ROI stream; nullopt for none.
std::optional<std::string> ModelAlias(std::string_view model);

// ---- param.cgi ----
// The model of a "param.cgi?action=list" reply: it must hold "Xvision" and
// "Network.UPnP.FriendlyName=<word> - <word>" (the first word at most 15 characters); the alias of
// the first word, or the word. nullopt otherwise.
std::optional<std::string> ParamCgiModel(std::string_view reply);
// "Network.RTSP.Port=%d".
std::optional<int> ParamCgiRtspPort(std::string_view reply);
// "image width = %d" and "image height = %d" of imagesize.cgi.
struct ImageSize {
  std::optional<int> width, height;
};
ImageSize ReadImageSize(std::string_view reply);
// ImageSource.I0.Sensor brightness and contrast.
struct SensorValues {
  std::optional<int> brightness, contrast;
};
SensorValues ReadSensorValues(std::string_view reply);

// The family-0 stream URL from the model text and codec; a codec-1 stream at 1280 x 1024 is opened
// as MJPEG (codec set to 2). A resolution index with a size appends its "resolution=WxH".
std::string ParamCgiStreamUrl(std::string_view address, int port, std::string_view model, int resolutionIndex,
                              CODEC_TYPE* codec);
// The family-2 stream URL.
std::string HttpapiStreamUrl(std::string_view address, int port, bool secondary, bool audio);

// ---- httpapi ----
struct HttpapiImage {
  std::optional<int> brightness, contrast, hue, saturation;
};
HttpapiImage ReadHttpapiImage(std::string_view reply);
struct HttpapiNetwork {
  int basePort = 2222;
  int rtspPort = 554;
};
HttpapiNetwork ReadHttpapiNetwork(std::string_view reply);
// The audio page's format: AAC for algorithm 1, else 16-bit PCM at 8 kHz as codec 0x700.
struct HttpapiAudio {
  CODEC_TYPE codec;
  WAVEFORMATEX wave;
  uint8_t extension[2];
};
HttpapiAudio ReadHttpapiAudio(std::string_view reply);

// ---- PTZ ----
// Worker message numbers.
enum Message : int {
  kMsgBrightness = 0,
  kMsgContrast = 1,
  kMsgHue = 2,
  kMsgSaturation = 3,
  kMsgPanLeft = 4,
  kMsgPanRight = 5,
  kMsgTiltUp = 6,
  kMsgTiltDown = 7,
  kMsgZoomIn = 8,
  kMsgZoomOut = 9,
  kMsgIrisOpen = 10,
  kMsgIrisClose = 11,
  kMsgFocusFar = 12,
  kMsgFocusNear = 13,
  kMsgAutoIris = 14,
  kMsgAutoFocus = 15,
  kMsgSetPreset = 16,
  kMsgGotoPreset = 17,
  kMsgQuit = 999,
};
// The com/ptz.cgi action of a move message (4 to 17), -1 for any other.
int ComPtzActionOfMessage(int message);
// Speeds of the httpapi head: 1 to 10.
int HttpapiSpeed(int speed);
// The httpapi PTZ request of messages 4 to 17 (speeds held to 1..10); nullopt for any other.
std::optional<std::string> HttpapiPtzRequest(int message, int value, int panSpeed, int tiltSpeed);
// The httpapi image write of messages 0 to 3; nullopt for any other.
std::optional<std::string> HttpapiImageRequest(int message, int value);
// The param.cgi image update: 0 brightness, 1 contrast; nullopt for any other.
std::optional<std::string> ParamCgiImageRequest(int which, int value);

// ---- LAN search ----
inline constexpr uint16_t kSearchPort = 64988;
inline constexpr size_t kSearchReplySize = 96;
// A 96-byte reply: the label "Xvision - <alias of the name past its first eight characters, or
// that text>" from the name field (bytes 64 to 95, up to its NUL) and the HTTP port at bytes 52
// to 55. nullopt for any other size, a name holding "Truen" (their own driver answers those) or a port
// outside 1..65535.
struct SearchReply {
  std::string label;
  int port = 0;
};
std::optional<SearchReply> ReadSearchReply(std::span<const uint8_t> datagram);

// A UPnP finding of an Xvision device: the manufacturer must be "Xvision" exactly; the label is
// "Xvision - <alias of the model, or the model>", the address and port those of the presentation
// URL (port 80 when it names none); nullopt otherwise or without an address.
struct UpnpDevice {
  std::string label, address;
  int port = 80;
};
std::optional<UpnpDevice> ReadUpnpDevice(std::string_view manufacturer, std::string_view model,
                                         std::string_view presentationUrl);

// ---- per-channel picture sizes ----
// The "channel%02d" section's "width" and "height" (320 and 240 when absent) of
// AMTKResolutionSettings.ini in folder (with its trailing slash). Always 0.
int ReadChannelResolution(const std::string& folder, int channel, int* width, int* height);

// ---- MJPEG over HTTP ----
// Parts split at "--boundarydonotcross\r\n" (no length needed): a part runs up to the next
// boundary, a CR LF just before it and trailing zero bytes dropped; its header ends at the first
// empty line (CR LF or bare LF lines) within its first half (at most 500 bytes); the frame is the
// data after it, a JPEG (when "jpeg" occurs in the header) as sent, any other part with
// 00 00 01 09 10 appended. A JPEG part that does not end at its end marker (a line end after it
// left out) or whose structure does not hold (common/stream_probes.h SoundJpegPicture) is
// damaged, dropped and counted. A part that grows past the buffer cap is dropped and reading
// resumes at the next boundary. The first boundary must begin within the first
// kFirstBoundaryWindow bytes (what is left of the reply header): a stream without it there is
// framed with another boundary and never gives a part, so the reader stops at once.
class BoundaryPartReader {
 public:
  static constexpr std::string_view kBoundary = "--boundarydonotcross\r\n";
  static constexpr size_t kDefaultCap = 5u << 20;
  static constexpr size_t kFirstBoundaryWindow = 4096;
  explicit BoundaryPartReader(size_t cap = kDefaultCap) : m_cap(cap) {}

  struct Part {
    std::vector<uint8_t> frame;  // a JPEG as sent, any other part with the five bytes appended
    bool jpeg = false;
  };
  // Appends received bytes.
  void Feed(std::span<const uint8_t> bytes);
  // The next whole part whose header ends (its empty line) in time; parts without one are passed
  // over. nullopt until a later boundary arrives.
  std::optional<Part> Next();
  // True once the first boundary did not begin within its window: final, Next() gives nothing more
  // and fed bytes are dropped.
  bool NoBoundary() const { return m_noBoundary; }
  // Bytes held (never more than the cap plus one boundary).
  size_t Buffered() const { return m_buf.size(); }
  uint64_t DroppedParts() const { return m_dropped; }
  // JPEG parts dropped as damaged.
  uint64_t DamagedPictures() const { return m_damaged; }

 private:
  size_t m_cap;
  std::vector<uint8_t> m_buf;
  bool m_inPart = false;    // a boundary was seen and m_buf holds the part after it
  bool m_skipping = false;  // the current part outgrew the cap; its bytes are not kept
  size_t m_searched = 0;    // bytes of m_buf already searched for a boundary
  uint64_t m_beforeFirst = 0;  // bytes passed over before the first boundary, no longer held
  bool m_noBoundary = false;
  uint64_t m_dropped = 0;
  uint64_t m_damaged = 0;
};

// The picture size the MJPEG path gives the host with a part: a JPEG's frame header (SOF0);
// nullopt for a part that is no JPEG or has no readable frame header, which is passed over.
struct PictureSize {
  int width = 0, height = 0;
};
std::optional<PictureSize> MjpegPictureSize(const BoundaryPartReader::Part& part);

}  // namespace xvision
