#include "messoa_stream.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/stream_probes.h"
#include "platform/ini_file.h"

namespace messoa {
namespace {

constexpr int kFrameCap = static_cast<int>(kMaxFrameLength);  // largest part a camera may announce
constexpr int kHeaderLimit = 256;  // the header lines after the length, up to its empty line

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The value of the line "name: value" (the name in any case), blanks before it removed.
std::optional<std::string> FieldValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    if (!std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) { return Lower(a) == Lower(b); }))
      continue;
    const size_t value = line.find_first_not_of(" \t", name.size() + 1);
    return value == std::string::npos ? std::string() : line.substr(value);
  }
  return std::nullopt;
}

// The header lines up to and including the empty line that ends the header, each without its
// line end (CR LF or a bare LF), within limit bytes; false when the header does not end in them.
bool ReadHeaderLines(PartReader& reader, int limit, std::vector<std::string>* lines) {
  while (limit > 0) {
    std::string line;
    if (!reader.ReadValue(&line, "\n", limit, 7000)) return false;
    limit -= static_cast<int>(line.size()) + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return true;
    lines->push_back(std::move(line));
  }
  return false;
}

std::optional<std::pair<int, int>> JpegSize(std::span<const uint8_t> picture) {
  int segment = 0, w = 0, h = 0;
  if (netdev::GetJpegImageSize(picture, &segment, &w, &h) != 0) return std::nullopt;
  return std::make_pair(w, h);
}

}  // namespace

PartOutcome ReadStreamPart(PartReader& reader, const StreamForm& form, std::vector<char>* buffer,
                           StreamState* state, StreamPart* out) {
  const bool nic = form.family.nic;
  const std::string_view boundary = nic ? (form.mpeg4OverHttp ? "--IP-CAM-MPEG4" : "--IP-CAM-JPEG") : "\r\n--myboundary\r\n";
  *out = StreamPart();
  reader.StartPart();
  if (!reader.Seek(boundary, {}, 256, 7000, 7000)) return PartOutcome::kEnd;
  std::string type;
  if (!reader.SeekField("Content-Type:", 64, 7000, 7000) || !reader.ReadValue(&type, "\n", 64, 7000))
    return PartOutcome::kEnd;
  // The blanks after the field's colon.
  type.erase(0, std::min(type.size(), type.find_first_not_of(" \t")));
  bool audio = false;
  CODEC_TYPE codec;
  if (type.rfind("image/jpeg", 0) == 0)
    codec = CODEC_MJPEG;
  else if (type.rfind("image/avc", 0) == 0)
    codec = CODEC_H264;
  else if (type.rfind("image/mpeg4", 0) == 0 || type.rfind("application/octet-stream", 0) == 0)
    codec = CODEC_MPEG4;
  else if (type.rfind("audio/wav", 0) == 0) {
    audio = true;
    codec = form.audioCodec;
  } else
    return PartOutcome::kEnd;
  std::string value;
  if (!reader.SeekField("Content-Length:", 256, 5000, 7000) || !reader.ReadValue(&value, "\n", 16, 7000)) {
    // A header without its length starts the next part; a camera that stopped sending ends here.
    return reader.SourceEnded() ? PartOutcome::kEnd : PartOutcome::kPassed;
  }
  const int length = platform::LeadingInt(value.c_str());
  if (length <= 0) return PartOutcome::kPassed;
  if (length > kFrameCap) return PartOutcome::kEnd;
  std::vector<std::string> lines;
  if (!ReadHeaderLines(reader, kHeaderLimit, &lines)) return PartOutcome::kEnd;

  std::optional<std::pair<int, int>> announcedSize;
  if (audio) {
    if (!FieldValue(lines, "X-Codec")) return PartOutcome::kEnd;
  } else if (!nic) {
    int rate = 30;
    if (form.frameRateHeader) {
      const std::optional<std::string> text = FieldValue(lines, "X-Framerate");
      // A value that is no decimal number is a frame rate that cannot be read.
      if (!text || text->empty() || !std::isdigit(static_cast<unsigned char>((*text)[0]))) return PartOutcome::kEnd;
      rate = platform::LeadingInt(text->c_str());
    }
    state->frameRate = rate;
    out->rateAnnounced = true;
    if (const std::optional<std::string> text = FieldValue(lines, "X-Resolution")) {
      int w = 0, h = 0;
      if (std::sscanf(text->c_str(), "%d*%d", &w, &h) != 2 || !IsPictureSize(w, h)) return PartOutcome::kEnd;
      announcedSize = std::make_pair(w, h);
      state->width = w;
      state->height = h;
      out->sizeAnnounced = true;
    } else if (codec != CODEC_MJPEG) {
      return PartOutcome::kEnd;  // only a JPEG tells its own size
    }
  }

  // Sized from the announced length alone; a longer part gets a new buffer, the old one freed first
  // (its bytes are not needed), so no two buffers are alive at once.
  if (static_cast<size_t>(length) > buffer->size()) {
    *buffer = std::vector<char>();
    buffer->resize(static_cast<size_t>(length));
  }
  if (!reader.ReadExact(buffer->data(), length, 10000)) return PartOutcome::kEnd;
  std::span<const uint8_t> part(reinterpret_cast<const uint8_t*>(buffer->data()), static_cast<size_t>(length));
  out->codec = codec;
  if (audio) {
    out->kind = FRAME_AUDIO;
    out->data = part;
    return PartOutcome::kAudio;
  }
  if (codec == CODEC_MJPEG) {
    // The length came from the part's header, not from the picture: bytes lost or inserted on
    // the way leave a picture that does not end at its end marker, which is dropped, as is one
    // whose structure is broken.
    const auto whole = netdev::SoundJpegPicture(part);
    if (!whole) return PartOutcome::kDamaged;
    part = *whole;
    if (!nic && !announcedSize) {
      const auto size = JpegSize(part);
      if (!size) return PartOutcome::kPassed;
      state->width = size->first;
      state->height = size->second;
    }
  }
  const auto klass = ClassifyFrame(codec, form.family, part);
  if (!klass) return PartOutcome::kPassed;
  if (klass->sized) {
    state->width = klass->width;
    state->height = klass->height;
  }
  if (klass->frameRate > 0) state->frameRate = klass->frameRate;
  out->kind = klass->kind;
  out->data = part;
  return PartOutcome::kFrame;
}

}  // namespace messoa
