// Stream channels of the camera's HTTP XML interface as stream profiles.
#include "hikvision_profiles.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace hikvision {
namespace {

// Neither marker has its closing '>', so a start tag with attributes such as version or xmlns
// matches too. FindBlock then sorts out longer names that merely begin the same way.
constexpr std::string_view kBlockStart = "<StreamingChannel", kBlockEnd = "</StreamingChannel";

// The value of attribute after element in text: quoted, the text between the quotes; else up to
// white space or '>'. Only within the element's own tag.
std::optional<std::string> Attribute(std::string_view text, std::string_view element, std::string_view attribute) {
  // The first place where the element's name follows '<' decides. A later element of the same name
  // is not looked at, even if the first one lacks the attribute.
  size_t at = text.find(std::string("<") + std::string(element));
  if (at == std::string_view::npos) return std::nullopt;
  const size_t tagEnd = text.find('>', at);
  // The tag is cut before its '>', so an attribute of a following element cannot be taken for this
  // one's. In a reply that ends inside the tag, the rest of the text is the tag.
  const std::string_view tag = text.substr(at, tagEnd == std::string_view::npos ? std::string_view::npos : tagEnd - at);
  // The leading space and the '=' make the name match whole: "min" is not found inside a longer
  // attribute name.
  const size_t name = tag.find(std::string(" ") + std::string(attribute) + "=");
  if (name == std::string_view::npos) return std::nullopt;
  // The 2 stands for the space and the '=' of the searched text: for " opt=" the value begins 5
  // characters after the match.
  size_t p = name + attribute.size() + 2;
  if (p < tag.size() && tag[p] == '"') {
    const size_t close = tag.find('"', p + 1);
    // A quote that never closes yields no value, so a truncated reply leaves the caller's option
    // as it was instead of storing half a list.
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(p + 1, close - p - 1));
  }
  // An unquoted value needs no test for '>', which was cut off with the tag.
  size_t end = p;
  while (end < tag.size() && tag[end] != ' ' && tag[end] != '\t' && tag[end] != '/') ++end;
  return std::string(tag.substr(p, end - p));
}

// The next "<StreamingChannel" tag itself at or after from: the name must end there, so the
// "<StreamingChannelList" around the channels is no channel.
size_t FindBlock(std::string_view reply, size_t from) {
  // After a refused match the search moves on by one character, so the list's own tag is passed
  // over and the first channel inside it is still found.
  for (size_t at = reply.find(kBlockStart, from); at != std::string_view::npos;
       at = reply.find(kBlockStart, at + 1)) {
    const size_t next = at + kBlockStart.size();
    // A reply that ends right after the name counts as a tag as well, and this test comes first so
    // that reply[next] is not read past the end.
    if (next >= reply.size() || reply[next] == '>' || reply[next] == ' ' || reply[next] == '/' ||
        reply[next] == '\t' || reply[next] == '\r' || reply[next] == '\n')
      return at;
  }
  return std::string_view::npos;
}

// Text without leading digits gives 0, and digits followed by other text give the number before
// it, so malformed values do not fail here.
int Int(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// With "%g" whole values lose their decimals: 25.0 becomes "25" and 12.5 stays "12.5".
std::string Number(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

// The key is searched as plain text, not as a tag, so the first occurrence anywhere counts. An
// element that is present but empty gives an empty string, which callers can tell from nullopt.
std::optional<std::string> ElementText(std::string_view reply, std::string_view key) {
  const size_t at = reply.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  // Starting at the '>' after the key skips the attributes of the opening tag: after maxFrameRate
  // opt="2500,1500" the text between the tags is still what is returned.
  const size_t open = reply.find('>', at + key.size());
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = reply.find('<', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(reply.substr(open + 1, close - open - 1));
}

// One pass over the input, so the '&' of an entity just written is not escaped again. Text that
// already holds entities is escaped once more: "&amp;" becomes "&amp;amp;".
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

int CountStreamingChannels(std::string_view reply) {
  int n = 0;
  size_t at = 0;
  while ((at = FindBlock(reply, at)) != std::string_view::npos) {
    const size_t end = reply.find(kBlockEnd, at + kBlockStart.size());
    // A block without its end tag stops the count and is not included, whereas
    // ParseStreamingChannel needs only the start tag.
    if (end == std::string_view::npos) break;
    ++n;
    at = end + kBlockEnd.size();
  }
  return n;
}

// All returns of false come before the first write to p. After that each element is optional, and
// a missing one keeps the value p came with.
bool ParseStreamingChannel(std::string_view reply, int index, generic::CStreamProfile* p) {
  if (index < 0) return false;
  size_t at = std::string_view::npos, from = 0;
  for (int i = 0; i <= index; ++i) {
    at = FindBlock(reply, from);
    if (at == std::string_view::npos) return false;
    // The next search starts just behind this start tag, so blocks are numbered by their start
    // tags alone.
    from = at + kBlockStart.size();
  }
  const std::string_view block = reply.substr(at);
  const auto width = ElementText(block, "videoResolutionWidth"), height = ElementText(block, "videoResolutionHeight");
  // The dimension is replaced only when both halves are there; a width alone would not make a
  // usable "<w>x<h>".
  if (width && height) p->videoDimension = std::to_string(Int(*width)) + "x" + std::to_string(Int(*height));
  if (const auto v = ElementText(block, "constantBitRate")) p->bitrate = Int(*v);
  if (const auto v = ElementText(block, "videoCodecType")) p->compressionFormat = *v;
  // Hundredths into frames per second: 2500 becomes 25 and 1250 becomes 12.5.
  // BuildStreamingChannelBody multiplies by 100 on the way back.
  if (const auto v = ElementText(block, "maxFrameRate")) p->frameRate = Int(*v) * 0.01;
  if (const auto v = ElementText(block, "keyFrameInterval")) p->gop = Int(*v);
  if (const auto v = ElementText(block, "videoQualityControlType")) p->bitrateControl = *v;
  if (const auto v = ElementText(block, "fixedQuality")) p->qualityLevel = *v;
  p->qualityFlag = 1;
  return true;
}

void ParseStreamingCapabilities(std::string_view reply, generic::CStreamProfile* p) {
  if (const auto v = Attribute(reply, "videoCodecType", "opt")) p->compressionFormatOptions = *v;
  if (auto v = Attribute(reply, "videoResolutionWidth", "opt")) {
    // The camera's list reads "1920*1080,1280*720"; with 'x' the entries have the form of
    // videoDimension, which BuildStreamingChannelBody demands of "Video dimension".
    for (char& c : *v)
      if (c == '*') c = 'x';
    p->videoDimensionOptions = *v;
  }
  if (const auto v = Attribute(reply, "fixedQuality", "opt")) p->qualityOptions = *v;
  // Without "min" the option stays as it was. Without "max" the default closes the range: min 32
  // for constantBitRate gives "32-8192".
  auto range = [&](const char* element, int maxDefault, std::string* option) {
    const auto min = Attribute(reply, element, "min");
    if (!min) return;
    const auto max = Attribute(reply, element, "max");
    *option = std::to_string(Int(*min)) + "-" + std::to_string(max ? Int(*max) : maxDefault);
  };
  range("constantBitRate", 8192, &p->bitrateOptions);
  range("keyFrameInterval", 400, &p->gopOptions);
  if (const auto v = Attribute(reply, "maxFrameRate", "opt")) {
    std::string rates;
    size_t from = 0;
    // The last item has no comma behind it and leaves by the break. from is at most the text's
    // size, which substr still accepts, so "2500,1500" ends as "25,15".
    while (from <= v->size()) {
      const size_t comma = v->find(',', from);
      const std::string item = v->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      if (!rates.empty()) rates += ",";
      rates += Number("%g", Int(item) * 0.01);
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    p->frameRateOptions = rates;
  }
  if (const auto v = Attribute(reply, "videoQualityControlType", "opt")) p->bitrateControlOptions = *v;
}

std::optional<std::string> BuildStreamingChannelBody(int channelId, const generic::CStreamProfile& current,
                                                     std::string_view settings, const char* xmlNamespace) {
  // A key given twice keeps its last value. Keys are compared exactly, with case and spaces.
  std::map<std::string, std::string> given;
  size_t from = 0;
  while (from < settings.size()) {
    // Either character ends a line, so "\r\n" produces an empty line between the two, which is
    // dropped for lack of a '='.
    size_t end = settings.find_first_of("\r\n", from);
    if (end == std::string_view::npos) end = settings.size();
    const std::string_view line = settings.substr(from, end - from);
    // Only the first '=' splits the line; further ones belong to the value.
    if (const size_t eq = line.find('='); eq != std::string_view::npos)
      given[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    from = end + 1;
  }
  // A key given with nothing after its '=' yields the empty text, not the fallback.
  auto value = [&](const char* key, const std::string& fallback) {
    const auto it = given.find(key);
    return it == given.end() ? fallback : it->second;
  };
  const std::string dimension = value("Video dimension", current.videoDimension);
  int width = 0, height = 0;
  char tail = 0;
  // The trailing %c catches leftovers: "1920x1080p" converts three items and is refused, as is
  // "1920*1080" with one. The profile's own dimension passes the same test, so an empty one
  // without a given "Video dimension" also ends in nullopt.
  if (std::sscanf(dimension.c_str(), "%dx%d%c", &width, &height, &tail) != 2 || width <= 0 || height <= 0)
    return std::nullopt;
  const double frameRate = std::strtod(value("Frame rate", Number("%g", current.frameRate)).c_str(), nullptr);
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><StreamingChannel version=\"1.0\" xmlns=\"" +
                     std::string(xmlNamespace) + "\"><id>" + std::to_string(channelId) +
                     "</id><Video><enabled>true</enabled><videoInputChannelID>1</videoInputChannelID>";
  // Values from the host's settings text pass through here, so escaping in this one place keeps
  // them from breaking the XML.
  auto add = [&](const char* tag, const std::string& v) {
    body += std::string("<") + tag + ">" + XmlEscape(v) + "</" + tag + ">";
  };
  add("videoCodecType", value("Compression format", current.compressionFormat));
  add("videoResolutionWidth", std::to_string(width));
  add("videoResolutionHeight", std::to_string(height));
  add("videoQualityControlType", value("Bitrate control", current.bitrateControl));
  add("constantBitRate", value("Bitrate", std::to_string(current.bitrate)));
  add("fixedQuality", value("Quality level", current.qualityLevel));
  // Back to the camera's hundredths: a "Frame rate" of 12.5 is sent as 1250.
  add("maxFrameRate", Number("%g", frameRate * 100));
  add("keyFrameInterval", value("GOP", std::to_string(current.gop)));
  body += "</Video></StreamingChannel>";
  return body;
}

}  // namespace hikvision
