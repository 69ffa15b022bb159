/*
 * Turns raw camera replies into optional values and settings structs, and builds the request texts
 * for serial setup and PTZ. Each reader looks for a literal key, takes the word or number behind
 * it and leaves nullopt, a default or the old state where nothing usable follows. ReadProdModel
 * and ReadImageValues look only past the header block; the others search the whole text they are
 * given. Nothing is kept between calls, and ReadDioStates writes into arrays the caller owns, for
 * as many ports as the caller names.
 */
#include "pixord_pages.h"

#include <algorithm>
#include <cstdio>

#include "rtsp_skeleton/rtsp_search.h"

namespace pixord {
namespace {

// The result is a view into reply and must not outlive it. A reply that ends right after the empty
// line gives an empty body, the same as one without an empty line.
std::string_view BodyOf(std::string_view reply) {
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string_view::npos ? std::string_view() : reply.substr(at + 4);
}

// The text after the marker up to the next quote, at most 31 characters; nullopt when empty.
std::optional<std::string> QuotedValue(std::string_view page, std::string_view marker) {
  const size_t at = page.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = page.substr(at + marker.size());
  // Without a closing quote find returns npos, min turns that into 31, and substr stops at the
  // page's end if that comes first.
  const std::string_view value = rest.substr(0, std::min<size_t>(rest.find('\''), 31));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// The format must take exactly one int. A key longer than 95 characters would be cut, not overrun
// the buffer.
std::string Indexed(const char* format, int index) {
  char key[96];
  std::snprintf(key, sizeof key, format, index);
  return key;
}

struct Size {
  std::string_view token;
  int width, height, widthNtsc, heightNtsc;
};
// The last two numbers of a row apply under NTSC: "cif" is 352x288, or 352x240 with NTSC. Tokens
// are compared whole, so order does not matter.
constexpr Size kSizes[] = {
    {"d1", 720, 576, 720, 480},   {"vga", 640, 480, 640, 480},   {"qvga", 320, 240, 320, 240},
    {"qqvga", 160, 120, 160, 120}, {"cif", 352, 288, 352, 240},  {"qsif", 176, 144, 176, 120},
    {"qcif", 176, 144, 176, 112},
};

// The position is the host's protocol number, and entry 0 is also the fallback, so the order must
// stay.
constexpr const char* kProtocols[] = {"Dynacolor", "PelcoD", "PelcoP", "Lilin"};
constexpr const char* kParities[] = {"None", "Even", "Odd"};

}  // namespace

std::optional<std::string> ReadProdModel(std::string_view reply) {
  constexpr std::string_view kKey = "Brand.ProdModel=";
  const std::string_view body = BodyOf(reply);
  // Compared at the body's start, not searched for: a body of "Other=1" followed by the key on the
  // next line gives nullopt.
  if (body.substr(0, kKey.size()) != kKey) return std::nullopt;
  return rtsp_cgi::WordAfter(body, kKey, 31);
}

VarHtmPage ReadVarHtm(std::string_view page) {
  VarHtmPage p;
  if (auto mac = QuotedValue(page, "\"manual_mac\" value='")) {
    // The size test keeps size() - 2 from wrapping on a one-character value. "00:0F:AA:12:34:90"
    // leaves "90", which is read as the decimal number 90.
    const std::string last = mac->substr(mac->size() < 2 ? 0 : mac->size() - 2);
    const int code = rtsp_cgi::NumberAfter(last, "").value_or(0);
    p.model = code == 90 ? "P4xx" : code == 91 ? "P140x" : "Unknow model";
  }
  p.rtspPort = rtsp_cgi::NumberAfter(page, "\"manual_rtspport\" value='");
  return p;
}

std::optional<int> StreamOfModel(std::string_view model) { return rtsp_cgi::NumberAfter(model, "(Stream "); }

MultimediaSettings ReadMultimedia(std::string_view reply) {
  MultimediaSettings m;
  const bool ntsc = reply.find("tv_standard=NTSC") != std::string_view::npos;
  constexpr std::string_view kKey = "resolution=";
  if (const size_t at = reply.find(kKey); at != std::string_view::npos) {
    const std::string_view rest = reply.substr(at + kKey.size());
    // At most 7 characters are kept, so "qvga1234" becomes "qvga123" and matches no row.
    const std::string_view token = rest.substr(0, std::min<size_t>(rest.find('&'), 7));
    if (!token.empty()) {
      // A token missing from the table still gives a size, 720x480 or 720x576; only an empty one
      // leaves size unset.
      std::pair<int, int> size = ntsc ? std::pair{720, 480} : std::pair{720, 576};
      for (const Size& s : kSizes)
        if (s.token == token) size = ntsc ? std::pair{s.widthNtsc, s.heightNtsc} : std::pair{s.width, s.height};
      m.size = size;
    }
  }
  if (auto fps = rtsp_cgi::NumberAfter(reply, "fps="); fps && *fps > 0) m.fps = fps;
  // The "&" keeps a longer key that merely ends in "mode=" from matching. rfind at position 0
  // tests the beginning only, so "mpeg4x" counts as mpeg4.
  if (auto mode = rtsp_cgi::WordAfter(reply, "&mode=", 63))
    m.codec = static_cast<CODEC_TYPE>(mode->rfind("mpeg4", 0) == 0 ? 1 : 2);
  return m;
}

SmStreamSettings ReadSmList(std::string_view reply, int stream, int defaultWidth, int defaultHeight,
                            CODEC_TYPE defaultCodec) {
  SmStreamSettings s;
  s.width = defaultWidth;
  s.height = defaultHeight;
  s.codec = defaultCodec;
  if (auto audio = rtsp_cgi::WordAfter(reply, "AudioSource.A00.Encoder=", 63)) {
    if (*audio == "g711a") s.audioCodec = static_cast<CODEC_TYPE>(0x600);
    if (*audio == "g711u") s.audioCodec = static_cast<CODEC_TYPE>(0x700);
    if (*audio == "aac") s.audioCodec = static_cast<CODEC_TYPE>(0x300);
  }
  const int index = stream - 1;
  // A missing Enabled key gives nullopt, which differs from "no", so the stream is read as
  // enabled. Testing index first keeps stream 0 from building a key with -1.
  if (index >= 0 && rtsp_cgi::WordAfter(reply, Indexed("Image.I%02d.G00.Enabled=", index), 63) != "no") {
    const std::string resolution = Indexed("Image.I%02d.G00.Appearance.Resolution=", index);
    if (const size_t at = reply.find(resolution); at != std::string_view::npos) {
      const std::string_view rest = reply.substr(at + resolution.size());
      auto width = rtsp_cgi::NumberAfter(rest, "");
      // Steps over the width to its separator. "1280x1024" stops at "x" and the height is read
      // behind it; in "640-480" the minus is stepped over too, no "x" is met, and both defaults
      // stay. Width and height are stored only together.
      const size_t x = rest.find_first_not_of("+-0123456789 ");
      if (width && x != std::string_view::npos && rest[x] == 'x')
        if (auto height = rtsp_cgi::NumberAfter(rest.substr(x + 1), "")) {
          s.width = *width;
          s.height = *height;
        }
    }
    if (auto format = rtsp_cgi::WordAfter(reply, Indexed("Image.I%02d.G00.Stream.Format=", index), 63)) {
      if (*format == "mpeg4") s.codec = static_cast<CODEC_TYPE>(1);
      if (*format == "mjpg") s.codec = static_cast<CODEC_TYPE>(2);
      if (*format == "h264") s.codec = static_cast<CODEC_TYPE>(4);
    }
    if (auto fps = rtsp_cgi::NumberAfter(reply, Indexed("Image.I%02d.G00.Stream.FPS=", index)); fps && *fps > 0)
      s.fps = fps;
  }
  s.rtspPort = rtsp_cgi::NumberAfter(reply, "Network.RTSP.Port=");
  // All three paths are filled whatever stream was asked for, even a disabled one.
  for (int i = 0; i < 3; ++i) {
    auto path = rtsp_cgi::WordAfter(reply, Indexed("Image.I0%d.G00.Stream.SessionID=", i), 63);
    if (!path) path = rtsp_cgi::WordAfter(reply, Indexed("Image.I0%d.G00.Stream.SessionPath=", i), 63);
    s.sessionPaths[i] = path ? *path : Indexed("v0%d", i);
  }
  return s;
}

ImageValues ReadImageValues(std::string_view reply) {
  ImageValues v;
  // Follows the order of the values in the reply; swapping entries would put numbers into the
  // wrong fields.
  std::optional<int>* values[] = {&v.saturation, &v.hue, &v.contrast, &v.brightness};
  std::string_view rest = BodyOf(reply);
  for (std::optional<int>* value : values) {
    const size_t lt = rest.find('<');
    const std::string_view text = rest.substr(0, lt);
    if (text.empty()) break;
    *value = rtsp_cgi::NumberAfter(text, "");
    // Stops before substr could throw for a start past the end: in "10<BR>" lt is 2, and 7 exceeds
    // the size of 6. The value before the separator is already stored by then.
    if (lt == std::string_view::npos || lt + 5 > rest.size()) break;
    rest = rest.substr(lt + 5);
  }
  return v;
}

DioList ReadDioCounts(std::string_view reply) {
  DioList d;
  auto held = [](std::optional<int> n) -> std::optional<int> {
    if (!n) return std::nullopt;
    return std::clamp(*n, 0, kMaxDioPorts);
  };
  d.inputCount = held(rtsp_cgi::NumberAfter(reply, "Input.NbrOfInputs="));
  d.outputCount = held(rtsp_cgi::NumberAfter(reply, "Output.NbrOfOutputs="));
  return d;
}

void ReadDioStates(std::string_view reply, int inputCount, int outputCount, int* inputs, int* outputs) {
  auto read = [&](const char* format, int count, int* states) {
    // Clamped again because count comes from the caller and need not stem from ReadDioCounts. Each
    // array needs room for the clamped count.
    for (int i = 0; i < std::clamp(count, 0, kMaxDioPorts); ++i) {
      // A missing key compares unequal to both words, so the caller must fill the arrays
      // beforehand.
      const auto value = rtsp_cgi::WordAfter(reply, Indexed(format, i), 31);
      if (value == "open") states[i] = 0;
      if (value == "close") states[i] = 1;
    }
  };
  read("Input.I%02d.Status=", inputCount, inputs);
  read("Output.O%02d.Status=", outputCount, outputs);
}

std::string SerialSetupRequest(int protocol, int deviceId, int baudRate, int parity) {
  const char* protocolName = protocol >= 1 && protocol <= 3 ? kProtocols[protocol] : kProtocols[0];
  const char* parityName = parity >= 1 && parity <= 2 ? kParities[parity] : kParities[0];
  // Only the request line, without a line end or headers, unlike SmPtzRequest.
  return "GET /cgi-bin/admin/param.cgi?actions=update&PTZ.C00.Enable=1&PTZ.C00.DeviceID=" + std::to_string(deviceId) +
         "&PTZ.C00.Protocol=" + protocolName + "&PTZ.C00.Serial.BaudRate=" + std::to_string(baudRate) +
         "&PTZ.C00.Serial.Parity=" + parityName + " HTTP/1.1";
}

std::string SmPtzRequest(std::string_view command, std::optional<int> point, std::string_view host) {
  // The cameras' own clients write the version so; the camera takes it.
  return "GET /cgi-bin/admin/ptz.cgi?action=ptz_play&ch=0&cmd=" + std::string(command) +
         (point ? "&point=" + std::to_string(*point) : std::string()) +
         " Http/1.1\r\nUser-Agent: KorvelVision (http://www.korvelvision.example)\r\nHost: " + std::string(host) +
         "\r\nConnection: Close";
}

std::string VarHtmPtzRequest(int ptzModel, std::string_view parameter) {
  // As parameter brings its own "&", two stand together: "ptz_model=2&&rpan=-3".
  return "GET /control.cgi?ptz_model=" + std::to_string(ptzModel) + "&" + std::string(parameter) + " HTTP/1.1";
}

}  // namespace pixord
