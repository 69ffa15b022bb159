/*
 * Extracts typed values from the camera's key-value text replies and builds the model texts shown
 * for a device. Each reply is copied into a terminated Text, the key is located with strstr, and
 * sscanf then reads from that position with a format that repeats the key. A missing key or a
 * value that does not fit becomes nullopt, so one absent setting does not spoil the others. No
 * state is kept between calls.
 */
#include "acti_settings.h"

#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace acti {

namespace {

// The reply as a terminated text, so the formats can run over it as the camera's own tools do.
struct Text {
  explicit Text(std::string_view reply) : s(reply) {}
  // The first occurrence of the key counts, and a zero byte inside the reply ends the search
  // there.
  const char* Find(const char* key) const { return std::strstr(s.c_str(), key); }
  std::string s;
};

std::optional<int> IntAt(const Text& t, const char* key, const char* format) {
  const char* at = t.Find(key);
  int v = 0;
  if (!at || std::sscanf(at, format, &v) != 1) return std::nullopt;
  return v;
}

std::optional<PictureSize> SizeAt(const Text& t, const char* key, const char* format) {
  const char* at = t.Find(key);
  PictureSize p;
  int w2 = 0, h2 = 0;
  // Two converted numbers are enough: the second size in the format is optional, and is read but
  // not returned.
  if (!at || std::sscanf(at, format, &p.width, &p.height, &w2, &h2) < 2) return std::nullopt;
  // A size outside what a picture can be is no size.
  if (!IsPictureSize(p.width, p.height)) return std::nullopt;
  return p;
}

// The word of format ("Key = %63s") after key.
std::optional<std::string> WordAt(const Text& t, const char* key, const char* format) {
  const char* at = t.Find(key);
  // The 63 in the callers' formats leaves the last of these 64 bytes for the terminator.
  char word[64] = "";
  if (!at || std::sscanf(at, format, word) != 1) return std::nullopt;
  return std::string(word);
}

}  // namespace

bool Refused(std::string_view reply) { return reply.find("ERROR") != std::string_view::npos; }

Identity ParseIdentity(std::string_view reply) {
  Identity id;
  if (Refused(reply)) {
    id.result = Identity::Result::kRefused;
    return id;
  }
  const Text t(reply);
  auto product = WordAt(t, "Production ID = ", "Production ID = %63s");
  // Without a product the result stays kNoProduct and the model stays empty.
  if (!product) return id;
  // The part before the first dash is kept: "ACM4200-X" gives "ACM4200", and a text without a dash
  // is kept whole.
  const std::string first = product->substr(0, product->find('-'));
  if (first.find("AMU") != std::string::npos) {
    id.result = Identity::Result::kDentec;
    id.model = kDentecModel;
    return id;
  }
  const std::string company = WordAt(t, "Company Name = ", "Company Name = %63s").value_or("IPCamera");
  // The prefix takes 7 of the 63 characters, leaving 56 for the product. Another company's camera
  // gets the same prefix and differs by result alone.
  id.model = ("ACTi - " + first).substr(0, 63);
  id.result = platform::AsciiLower(company).find("acti") != std::string::npos ? Identity::Result::kActi
                                                                              : Identity::Result::kOtherCompany;
  return id;
}

SystemStream ParseSystemStream(std::string_view reply) {
  const Text t(reply);
  SystemStream s;
  s.size = SizeAt(t, "VIDEO_RESOLUTION_CURRENT", "VIDEO_RESOLUTION_CURRENT = N%dx%d;N%dx%d");
  if (auto encoder = WordAt(t, "ENCODER_CURRENT", "ENCODER_CURRENT = %63s")) {
    if (encoder->starts_with("H264")) {
      s.codec = CODEC_H264;
    } else if (encoder->starts_with("MPEG4")) {
      s.codec = CODEC_MPEG4;
    } else if (encoder->starts_with("MJPG")) {
      s.codec = CODEC_MJPEG;
    }
  }
  return s;
}

const char* ImageKey(int property) {
  static constexpr const char* kKeys[4] = {"VIDEO_CONTRAST", "VIDEO_BRIGHTNESS", "VIDEO_SATURATION", "VIDEO_HUE"};
  return property >= 0 && property < 4 ? kKeys[property] : nullptr;
}

VideoStatus ParseVideoStatus(std::string_view reply) {
  const Text t(reply);
  VideoStatus v;
  // The "=" directly after the name keeps this key from matching VIDEO_RESOLUTION_CURRENT. This
  // format yields one size, which SizeAt accepts.
  v.size = SizeAt(t, "VIDEO_RESOLUTION=", "VIDEO_RESOLUTION='N%dx%d'");
  v.framesPerSecond = IntAt(t, "VIDEO_FPS_NUM=", "VIDEO_FPS_NUM='%d'");
  static constexpr struct {
    const char* key;
    const char* format;
  } kImage[4] = {{"VIDEO_CONTRAST=", "VIDEO_CONTRAST='%d'"},
                 {"VIDEO_BRIGHTNESS=", "VIDEO_BRIGHTNESS='%d'"},
                 {"VIDEO_SATURATION=", "VIDEO_SATURATION='%d'"},
                 {"VIDEO_HUE=", "VIDEO_HUE='%d'"}};
  // The table follows the order of ImageKey, so index i is the property number.
  for (size_t i = 0; i < 4; ++i) v.image[i] = IntAt(t, kImage[i].key, kImage[i].format);
  return v;
}

Ports ParsePorts(std::string_view reply) {
  const Text t(reply);
  Ports p;
  p.search1 = IntAt(t, "PORT_SEARCH_1=", "PORT_SEARCH_1='%d'");
  p.search2 = IntAt(t, "PORT_SEARCH_2=", "PORT_SEARCH_2='%d'");
  p.registration = IntAt(t, "PORT_REGISTER=", "PORT_REGISTER='%d'");
  p.control = IntAt(t, "PORT_CONTROL=", "PORT_CONTROL='%d'");
  p.video = IntAt(t, "PORT_VIDEO=", "PORT_VIDEO='%d'");
  return p;
}

std::optional<int> ChannelOfModel(std::string_view model) {
  const Text t(model);
  return IntAt(t, "(Channel", "(Channel%d");
}

std::string SearchModelText(std::string_view model, std::string_view type) {
  // The product test comes before the type test, so an "AMU" model gets the Dentec text whatever
  // its type says.
  if (model.find("AMU") != std::string_view::npos) return kDentecModel;
  if (platform::AsciiLower(std::string(type)).find("nb") != std::string::npos) return "IPCamera - " + std::string(model);
  return "ACTi - " + std::string(model);
}

}  // namespace acti
