/*
 * Turns an identification into a model text, a host's model text into stream settings, and those
 * settings into the HTTP request that opens a stream; it also judges search replies. The functions
 * share no state and do no I/O, so a result depends on the arguments alone.
 */
#include "arecont_texts.h"

#include <charconv>
#include <cstdio>

#include "common/reply_readers.h"

namespace arecont {

namespace {

constexpr std::string_view kSignature = kSearchProbe.substr(0, 21);
// 22 probe bytes and 10 more make 32, so an echo of the probe itself is too short to count.
constexpr size_t kSearchReplyMin = kSearchProbe.size() + 10;

bool Holds(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool IsSearchReply(std::span<const uint8_t> reply) {
  // The size is tested first, since the view below reads 21 bytes whatever the reply holds.
  return reply.size() >= kSearchReplyMin &&
         std::string_view(reinterpret_cast<const char*>(reply.data()), kSignature.size()) == kSignature;
}

std::string ModelText(std::string_view token, int registerValue) {
  std::string suffix;
  // 222 also has bit 1 set, so this test must precede the next one or such a camera would get
  // "AI".
  if (Holds(token, "3130") || Holds(token, "3135") || registerValue == 222) {
    suffix = "DN";
  } else if (registerValue & 2) {
    suffix = "AI";
  }
  // Token "3130" picks "DN" but shows it only beside a listed family, as in "1355-3130".
  const bool showsSuffix = Holds(token, "1355") || Holds(token, "2155") || Holds(token, "3155") || Holds(token, "5155");
  return "Arecont Vision - AV" + std::string(token) + (showsSuffix ? suffix : "");
}

StreamChoice ChoiceFromModel(std::string_view model) {
  StreamChoice c;
  if (auto after = netdev::ValueAfter(model, "fps:")) {
    // "fps:<n>)": the number counts only with the parenthesis after it, and only in the int range.
    std::string_view rest = *after;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // std::from_chars takes neither leading blanks nor a plus sign, hence the skipping by hand.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    int fps = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), fps);
    // The end is compared before *end is read: in "fps:25" the digits run to the end of the text.
    if (ec == std::errc() && end != rest.data() + rest.size() && *end == ')') c.fps = fps;
  }
  if (Holds(model, "JPEG")) c.codec = CODEC_MJPEG;
  c.half = Holds(model, "Half");
  return c;
}

std::string BuildStreamRequest(const StreamRequest& r) {
  const bool h264 = r.codec == CODEC_H264;
  char line[256];
  std::snprintf(line, sizeof line, "GET /%s?res=%s&%s=%d&doublescan=0&fps=%d&ssn=%d HTTP/1.1\r\n",
                h264 ? "h264stream" : "mjpeg", r.half ? "half" : "full", h264 ? "qp" : "quality",
                h264 ? r.h264Quality : r.mjpegQuality, r.fps, r.session);
  return std::string(line) + "Accept: */*\r\n" + "User-Agent: KorvelVision(http://www.korvelvision.example/)\r\n" +
         "Host: " + r.host + "\r\n" + "Connection: Keep-Alive\r\n" + "Authorization: Basic " + r.base64Login +
         "\r\n\r\n";
}

}  // namespace arecont
