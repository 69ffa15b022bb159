// Pure helpers of the MESSOA driver: the host's model text, the camera's param.cgi replies and
// the choice of stream path. Texts in, values out; no sockets.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace messoa {

// Codec text and 1-based stream number from the host's model text. A NULL model keeps the codec
// text (connections made only for PTZ or digital I/O pass none) and reports noModel.
struct CodecSelection {
  std::string codecText;
  int streamNumber = 1;
  bool noModel = false;
};
CodecSelection SelectCodec(const char* model, const std::string& currentCodecText);

struct ModelInfo {
  std::string name;  // "NCB855", "Unknown(7)", ...
  bool ndfFamily = false;
};
ModelInfo ModelFromType(int modelType);

enum class IdentifyResult { Failed, Unauthorized, Known, Nic };
struct Identification {
  IdentifyResult result = IdentifyResult::Failed;
  std::string modelText;  // "MESSOA - NDF820(MJPEG)"
  bool ndfFamily = false;
  bool nicFamily = false;
};
// The body of the System.ModelType reply.
Identification ParseModelTypeReply(std::string_view reply);
// The first word after "System.Version.App=", at most 255 characters; empty when absent.
std::string ParseFirmwareVersion(std::string_view reply);

// Value of "key" (e.g. "Image.Appearance.CodecMode="): the word after it, or nullopt.
std::optional<std::string> ParamWord(std::string_view text, std::string_view key);
// The decimal number after key; nullopt when the key is absent, 0 when it is not a number.
std::optional<int> ParamNumber(std::string_view text, std::string_view key);

struct StreamFormat {
  CODEC_TYPE codec = CODEC_MJPEG;
  int width = 0, height = 0;  // 0 when the reply does not give them
  int frameRate = 30;
};
// Stream modes of cameras outside the NDF family; false when the reply lacks the mode list.
bool ParseStreamModes(std::string_view reply, const std::string& codecText, StreamFormat* format);

// NDF codec modes. streamNumber is clamped to 1..10 in place. Returns 0 when the reply lacks the
// codec mode or the stream is switched off on the camera (streamOff set), else 1.
int ParseNdfCodecModes(std::string_view reply, int* streamNumber, bool warningGiven, StreamFormat* format,
                       bool* streamOff);

// Presentation URL of a UPnP record -> host and port of the camera (80 when the URL gives no port,
// an unreadable one or one outside 1..65535).
bool HostFromPresentationUrl(std::string url, std::string* host, int* port);

// Stream path chosen after each Connect.
struct StreamPath {
  bool rtsp = false;
  ULONG threadMask = 1;          // base threads: 1 video, 3 video and audio
  bool mpeg4OverHttp = false;
  std::string videoRequest;      // threads: the request sent on the video socket
  std::string audioRequest;      // threads with audio: the request on the audio socket
  int rtspPort = 0;              // RTSP: rtsp://<ip>:<port>/mpeg4
  int rtspTransport = 0;
};
StreamPath ChooseStreamPath(bool ndfFamily, bool nicFamily, int streamNumber, CODEC_TYPE videoCodec,
                            const std::string& codecText, bool audioOn, const std::string& base64Auth);

// Image property number -> the camera's name.
const char* ImagePropertyName(long property);

}  // namespace messoa
