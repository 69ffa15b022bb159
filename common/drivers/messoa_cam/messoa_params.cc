/*
 * Turns texts into the values a connection runs on: the model text into a codec text and stream
 * number, camera replies into model, firmware version and stream format, and these choices into an
 * HTTP request or RTSP settings. The reply parsers fetch values through ParamWord, or ParamNumber
 * on top of it. Nothing is remembered between calls: the codec text from SelectCodec has to be
 * passed on to ParseStreamModes and ChooseStreamPath, and the clamped stream number comes back
 * through ParseNdfCodecModes' pointer.
 */
#include "messoa_params.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/reply_readers.h"
#include "platform/ini_file.h"

namespace messoa {

namespace {
bool Holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
}  // namespace

// The text in parentheses wins: "NCB855(MPEG4_2)" gives codec text "MPEG4_2" and stream 1,
// "NDF820(Stream2)" gives "Stream2" and stream 2. Without parentheses the model name picks the
// default.
CodecSelection SelectCodec(const char* model, const std::string& currentCodecText) {
  CodecSelection s;
  s.codecText = currentCodecText;
  if (!model) {
    s.noModel = true;
  } else if (const char* open = std::strchr(model, '(')) {
    std::string_view rest(open + 1);
    // Without a closing parenthesis close is npos, and substr then takes all the rest.
    size_t close = rest.find(')');
    std::string inside(rest.substr(0, close));
    s.codecText = inside.empty() ? "MPEG4_1" : inside.substr(0, 31);
  } else {
    s.codecText = Holds(model, "NDF8") ? "Stream1" : "MPEG4_1";
  }
  s.streamNumber = 1;
  size_t at = s.codecText.find("Stream");
  if (at != std::string::npos) {
    // Skips the six letters of "Stream". With no number behind them stream 1 stands; the number is
    // not range-checked here, ParseNdfCodecModes clamps it.
    const char* digits = s.codecText.c_str() + at + 6;
    if (std::isdigit(static_cast<unsigned char>(*digits)) || *digits == '-' || *digits == '+')
      s.streamNumber = platform::LeadingInt(digits);
  }
  return s;
}

ModelInfo ModelFromType(int t) {
  struct Row {
    int type;
    const char* name;
    bool ndf;
  };
  static constexpr Row kModels[] = {
      {1, "NCB855", false},  {-1, "NCB855", false},   {2, "NCR875", false},  {3, "NDR890", false},
      {11, "NCB855PRO", false}, {12, "NDF820", true}, {16, "NDF821", true},  {17, "NDF831", true},
      {19, "NDF831", true},  {18, "NCR870", true},    {21, "NDR891", true},
  };
  for (const auto& r : kModels)
    if (r.type == t) return ModelInfo{r.name, r.ndf};
  // A type outside the table still yields a usable name, and ParseModelTypeReply reports it as
  // Known, outside the NDF family.
  return ModelInfo{"Unknown(" + std::to_string(t) + ")", false};
}

// What isspace counts: the word as these cameras' "%s" reads it, right after the key.
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// Keeps an absent key (nullopt) apart from a key with no word after it (empty text); the stream
// format parsers give up only on the first.
std::optional<std::string> ParamWord(std::string_view text, std::string_view key) {
  const auto value = netdev::ValueAfter(text, key);
  if (!value) return std::nullopt;
  return std::string(netdev::CutAtAny(*value, kWhiteSpace));
}

std::optional<int> ParamNumber(std::string_view text, std::string_view key) {
  auto w = ParamWord(text, key);
  if (!w) return std::nullopt;
  return platform::LeadingInt(w->c_str());
}

Identification ParseModelTypeReply(std::string_view reply) {
  Identification id;
  // The order of the tests decides: "401" wins over everything else in the reply, and "30" is
  // looked for only when the model key is absent.
  if (Holds(reply, "401")) {
    id.result = IdentifyResult::Unauthorized;
    return id;
  }
  constexpr std::string_view kKey = "System.ModelType=";
  if (size_t at = reply.find(kKey); at != std::string_view::npos) {
    // The copy gives sscanf a terminated string of bounded length. "%d" accepts a sign, so "-1"
    // reaches its own table row.
    std::string rest(reply.substr(at + kKey.size(), 16));
    int type = 0;
    if (std::sscanf(rest.c_str(), "%d", &type) == 1) {
      ModelInfo m = ModelFromType(type);
      id.result = IdentifyResult::Known;
      id.modelText = "MESSOA - " + m.name + "(MJPEG)";
      id.ndfFamily = m.ndfFamily;
    }
    // A key without a readable number ends here with the result still Failed.
    return id;
  }
  if (Holds(reply, "30")) {
    id.result = IdentifyResult::Nic;
    id.modelText = "MESSOA - NIC835";
    id.nicFamily = true;
  }
  return id;
}

std::string ParseFirmwareVersion(std::string_view reply) {
  auto w = ParamWord(reply, "System.Version.App=");
  return w ? w->substr(0, 255) : std::string();
}

bool ParseStreamModes(std::string_view reply, const std::string& codecText, StreamFormat* f) {
  auto modes = ParamWord(reply, "Image.Appearance.StreamModeEnum=");
  if (!modes) return false;
  // The size is expected right behind the codec text: for "MPEG4_1", the entry "MPEG4_1(720x480)"
  // leaves "(720x480)" to sscanf. When nothing fits, width and height keep what the caller put
  // there.
  size_t at = modes->find(codecText);
  if (at != std::string::npos && !codecText.empty()) {
    int w = 0, h = 0;
    // A size outside 1..kMaxPictureSide is not taken as the picture size.
    if (std::sscanf(modes->c_str() + at + codecText.size(), "(%dx%d)", &w, &h) == 2 && IsPictureSize(w, h)) {
      f->width = w;
      f->height = h;
    }
  }
  if (codecText == "MJPEG") {
    f->frameRate = 30;
    return true;
  }
  // Any text but "MPEG4_1" reads the second stream's key. The value is a code whose meaning
  // depends on the stream: 1 is 15 frames on the first and 7 on the second.
  bool first = codecText == "MPEG4_1";
  auto v = ParamNumber(reply, first ? "Image.Appearance.Mpeg41FrameRate=" : "Image.Appearance.Mpeg42FrameRate=");
  // A missing rate key is no failure, since the mode list was found; the caller's frame rate
  // stands.
  if (!v) return true;
  switch (*v) {
    case 1: f->frameRate = first ? 15 : 7; break;
    case 2: f->frameRate = first ? 5 : 3; break;
    default: f->frameRate = first ? 30 : 15; break;
  }
  return true;
}

int ParseNdfCodecModes(std::string_view reply, int* streamNumber, bool warningGiven, StreamFormat* f,
                       bool* streamOff) {
  *streamOff = false;
  auto value = ParamWord(reply, "Image.Appearance.CodecMode=");
  if (!value) return 0;
  if (*streamNumber < 1) *streamNumber = 1;
  if (*streamNumber > 10) *streamNumber = 10;
  // Field n (1-based) describes stream n.
  std::string field;
  size_t start = 0;
  // For stream 2 of "H264(D1)@MPEG4(CIF)" the first '@' is at 8, so start becomes 9 and the field
  // is "MPEG4(CIF)". If there are fewer fields than the stream number, start ends up past the size
  // and field stays empty.
  for (int n = 1; start <= value->size(); ++n) {
    size_t at = value->find('@', start);
    if (at == std::string::npos) at = value->size();
    if (n == *streamNumber) {
      field = value->substr(start, at - start);
      break;
    }
    start = at + 1;
  }
  std::string name, resolution;
  if (size_t open = field.find('('); open != std::string::npos) {
    name = field.substr(0, open);
    resolution = field.substr(open);
  }
  if (name == "H264") {
    f->codec = CODEC_H264;
  } else if (name == "MPEG4") {
    f->codec = CODEC_MPEG4;
  } else if (name == "OFF" && !warningGiven) {
    *streamOff = true;
    return 0;
  } else {
    // Also reached by an empty name, which a field without an opening parenthesis leaves, and by
    // "OFF" once warningGiven is set.
    f->codec = CODEC_MJPEG;
  }
  struct Res {
    const char* name;
    int w, h;
  };
  // Order matters because names are matched as substrings: "SXVGA" holds "XVGA", "XVGA" and "SVGA"
  // hold "VGA", and "2CIF" holds "CIF". The longer name must come first.
  static constexpr Res kResolutions[] = {{"1080P", 1920, 1072}, {"SXVGA", 1280, 960}, {"720P", 1280, 720},
                                         {"XVGA", 1024, 768},   {"SVGA", 800, 592},   {"D1", 720, 480},
                                         {"VGA", 640, 480},     {"2CIF", 720, 240},   {"CIF", 352, 240}};
  // Stands when no resolution name matches.
  f->width = 320;
  f->height = 240;
  for (const auto& r : kResolutions)
    if (Holds(resolution, r.name)) {
      f->width = r.w;
      f->height = r.h;
      break;
    }
  f->frameRate = 30;
  // The third stream has no rate key to look up and keeps 30.
  if (*streamNumber == 3) return 1;
  const char* key = *streamNumber == 1 ? (f->codec == CODEC_MJPEG ? "JpegFrameRate=" : "Mpeg41FrameRate=")
                                       : "Mpeg42FrameRate=";
  auto word = ParamWord(reply, key);
  if (!word) return 1;
  const char* p = word->c_str();
  while (*p == ' ') ++p;
  // A word that is no number gives 15 for pictures wider than 1280, which in the table is only
  // "1080P", and 30 for the rest.
  if (!(std::isdigit(static_cast<unsigned char>(*p)) || ((*p == '-' || *p == '+') && std::isdigit(static_cast<unsigned char>(p[1]))))) {
    f->frameRate = f->width > 1280 ? 15 : 30;
    return 1;
  }
  // These codes differ from those in ParseStreamModes: 2 means 8 frames here, but 5 or 3 there.
  switch (platform::LeadingInt(p)) {
    case 0: f->frameRate = 30; break;
    case 1: f->frameRate = 15; break;
    case 2: f->frameRate = 8; break;
    case 3: f->frameRate = 3; break;
    case 4: f->frameRate = 1; break;
    default: f->frameRate = 30; break;
  }
  return 1;
}

bool HostFromPresentationUrl(std::string url, std::string* host, int* port) {
  // Lets the scheme match in any case; the host is returned in lower case as a result.
  for (auto& c : url) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = url.find("http://");
  if (at == std::string::npos) return false;
  std::string rest = url.substr(at + 7);
  size_t colon = rest.find(':');
  // "cam:8080/" gives host "cam" and port 8080. Without a colon the text has to end in a slash
  // right after the host, as in "cam/", because just the last character is cut.
  if (colon != std::string::npos) {
    *host = rest.substr(0, colon);
    const char* digits = rest.c_str() + colon + 1;
    const int given = std::isdigit(static_cast<unsigned char>(*digits)) ? platform::LeadingInt(digits) : 0;
    *port = given >= 1 && given <= 65535 ? given : 80;  // a port no connection can use reads as none
  } else {
    *host = rest.empty() ? rest : rest.substr(0, rest.size() - 1);
    *port = 80;
  }
  return true;
}

// NDF cameras are chosen by stream number and codec, all others by codec text and family. The auth
// text must already be base64, as it goes into the header unchanged.
StreamPath ChooseStreamPath(bool ndf, bool nic, int stream, CODEC_TYPE videoCodec, const std::string& codecText,
                            bool audioOn, const std::string& auth) {
  auto request = [&](const char* path) {
    return std::string("GET ") + path + " HTTP/1.1\r\nAuthorization: Basic " + auth + "\r\n\r\n";
  };
  StreamPath p;
  if (ndf) {
    // Stays for every pair not listed below, such as MJPEG on stream 1.
    const char* path = "/ipcam/mjpeg.cgi";
    if (stream == 3)
      path = "/ipcam/mjpegcif.cgi";
    else if (stream == 1 && videoCodec == CODEC_MPEG4)
      path = "/ipcam/mpeg4.cgi";
    else if (stream == 2 && videoCodec == CODEC_MPEG4)
      path = "/ipcam/mpeg4cif.cgi";
    else if (stream == 1 && videoCodec == CODEC_H264)
      path = "/ipcam/avc.cgi";
    else if (stream == 2 && videoCodec == CODEC_H264)
      path = "/ipcam/avccif.cgi";
    p.videoRequest = request(path);
    return p;
  }
  const bool jpeg = codecText.find("MJPEG") != std::string::npos || codecText.find("JPEG") != std::string::npos;
  if (jpeg) {
    p.videoRequest = request(nic ? "/cgi-bin/mjpg/getstream.cgi" : "/ipcam/mjpeg.cgi");
  } else if (codecText.find("MPEG4_2") != std::string::npos) {
    // RTSP takes the place of the base threads, so the mask is 0 and both request texts stay
    // empty. This test comes before the one for nic, so "MPEG4_2" uses RTSP in that family too.
    p.rtsp = true;
    p.threadMask = 0;
    p.rtspPort = 8554;
    p.rtspTransport = 1;
    return p;
  } else if (nic) {
    p.mpeg4OverHttp = true;
    p.videoRequest = request("/cgi-bin/mpeg4/getstreammpeg4.cgi");
  } else {
    p.rtsp = true;
    p.threadMask = 0;
    p.rtspPort = 554;
    p.rtspTransport = 0;
    return p;
  }
  // NDF and RTSP paths have returned by now; only NIC cameras streaming over HTTP get a separate
  // audio request.
  if (nic && audioOn) {
    p.threadMask = 3;
    p.audioRequest = request("/cgi-bin/ipcam/getstreamaudio.cgi");
  }
  return p;
}

const char* ImagePropertyName(long property) {
  // The property number is the index, so the order is fixed. Callers must expect nullptr for
  // numbers outside 0..3.
  static constexpr const char* kNames[] = {"Contrast", "Brightness", "Saturation", "Hue"};
  if (property < 0 || property > 3) return nullptr;
  return kNames[property];
}

}  // namespace messoa
