/*
 * Turns the cameras' CGI reply text into typed values and packs audio frames for the host. The
 * parsers keep no state and look up each key by itself over the whole reply, so the order of the
 * keys does not matter. They go through IntAfter for plain numbers and take the raw text after a
 * key where more than one number has to be read. A key that is missing or unreadable leaves its
 * field empty or at its default and does not stop the remaining keys from being read.
 */
#include "dorn_replies.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "common/reply_readers.h"
#include "platform/number.h"

namespace dorn {
namespace {

constexpr int kMaxSide = 16384;
constexpr int kMaxOutputs = 16;

// A view into the caller's text, not a copy. A key that starts beyond the limit counts as missing.
std::string_view Bounded(std::string_view text) { return text.substr(0, kMaxReply); }

bool Contains(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

// Writes the low byte first whatever the machine's byte order: 0x01020304 becomes 04 03 02 01. The
// vector must already reach at + 4 bytes.
void PutWord(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::optional<int> IntAfter(std::string_view text, std::string_view key) {
  const auto value = netdev::ValueAfter(Bounded(text), key);
  return value ? platform::LeadingInt(*value) : std::nullopt;
}

MultimediaReply ParseMultimedia(std::string_view reply) {
  reply = Bounded(reply);
  MultimediaReply m;
  if (const auto size = netdev::ValueAfter(reply, "Video_Size=")) {
    const std::string_view rest = *size;
    const std::optional<int> w = platform::LeadingInt(rest);
    // For "352x288" the x is at 3 and only "352" stands before it. Without the check of that part,
    // an x in some later word of the reply would be taken for the separator.
    const size_t x = rest.find('x');
    // "%dx%d": the x right after the width's digits.
    if (w && x != std::string_view::npos &&
        rest.substr(0, x).find_first_not_of(" +-0123456789") == std::string_view::npos) {
      const std::optional<int> h = platform::LeadingInt(rest.substr(x + 1));
      // Both sides are checked before either is stored, so one bad side leaves both empty.
      if (h && *w >= 1 && *w <= kMaxSide && *h >= 1 && *h <= kMaxSide) {
        m.width = *w;
        m.height = *h;
      }
    }
  }
  if (std::optional<int> fps = IntAfter(reply, "Fps="); fps && *fps >= 0) m.fps = *fps;
  if (const auto after = netdev::ValueAfter(reply, "Mode=")) {
    // "%s": the mode text runs to the next space (or the end of the reply).
    const std::string_view mode = netdev::CutAtAny(*after, " \t\r\n");
    // Searched for, not compared, because the cut leaves markup on the word, as in "mpeg4<br>".
    if (Contains(mode, "h264"))
      m.codec = CODEC_H264;
    else if (Contains(mode, "mpeg4"))
      m.codec = CODEC_MPEG4;
    else if (Contains(mode, "mjpeg"))
      m.codec = CODEC_MJPEG;
  }
  struct AudioKey {
    const char* key;
    int* field;
    int low, high;
  } keys[] = {{"Audio_Samplerate=", &m.sampleRate, 1000, 192000},
              {"Audio_SampleBit=", &m.bitsPerSample, 4, 32},
              {"Audio_Channel=", &m.channels, 1, 8}};
  // A number outside its inclusive range is dropped, not clamped: Audio_SampleBit=64 leaves 16.
  for (const AudioKey& k : keys)
    if (std::optional<int> v = IntAfter(reply, k.key); v && *v >= k.low && *v <= k.high) *k.field = *v;
  return m;
}

// A rate above ten million a second would round the interval down to nothing; the host divides by it.
REFERENCE_TIME FrameIntervalOf(int fps) { return std::max<REFERENCE_TIME>(1, 10000000 / (fps > 0 ? fps : 30)); }

AdjustReply ParseAdjust(std::string_view reply) {
  AdjustReply a;
  const char* keys[4] = {"Contrast=", "Brightness=", "Saturation=", "Hue="};
  // The position in keys is the property index, so the order of the keys must stay.
  for (int i = 0; i < 4; ++i) a.values[i] = IntAfter(reply, keys[i]);
  return a;
}

GpioReply ParseGpio(std::string_view reply, int outputCount) {
  GpioReply g;
  if (std::optional<int> mode = IntAfter(reply, "Output_Mode=")) g.outputMode = *mode != 0;
  g.input1 = IntAfter(reply, "bSensorTrig=");
  const int n = std::clamp(outputCount, 0, kMaxOutputs);
  // A missing output still adds an empty entry, which keeps output i at index i - 1. The "=" in
  // the key stops "Output1" from matching "Output10=". A negative count gives no entries.
  for (int i = 1; i <= n; ++i) g.outputs.push_back(IntAfter(reply, "Output" + std::to_string(i) + "="));
  return g;
}

std::optional<std::string> ModeLabel(std::string_view modeReply) {
  modeReply = Bounded(modeReply);
  constexpr std::string_view kPrefix = "CameraMode=Asoni_";
  const size_t at = modeReply.find(kPrefix);
  if (at == std::string_view::npos) return std::nullopt;
  // "CameraMode=Asoni_CAM123<br>" gives "CAM123". With nothing after the prefix the result is an
  // empty string, not nullopt, so IdentifyModel still takes it as the label.
  return std::string(modeReply.substr(at + kPrefix.size(), 6));
}

std::string BrandOfLabel(std::string_view label) {
  return Contains(label, "CAM") || Contains(label, "SVR") ? "Asoni" : "DORN";
}

std::string SupportedModelText(std::string_view entry) {
  // "DORN - CAM12 x" becomes "Asoni - CAM12"; an entry without the "DORN - " prefix comes back as
  // it is.
  if (!Contains(entry, "SVR") && !Contains(entry, "CAM")) return std::string(entry);
  constexpr std::string_view kPrefix = "DORN - ";
  if (entry.substr(0, kPrefix.size()) != kPrefix) return std::string(entry);
  // "%s": the model part runs to the first space.
  std::string_view model = entry.substr(kPrefix.size());
  model = model.substr(0, std::min(model.find_first_of(" \t\r\n"), model.size()));
  if (model.empty()) return std::string(entry);
  return "Asoni - " + std::string(model);
}

std::optional<InputStates> InputsOfAlarmByte(uint8_t bits) {
  if (bits > 3) return std::nullopt;
  // Bit 0 is input 1 and bit 1 is input 2, so 2 gives {0, 1}.
  return InputStates{bits & 1, (bits >> 1) & 1};
}

void BuildAudioFrame(int cameraId, const _tagCamStreamBlock& block, const _tagCamFrame& frame,
                     std::vector<uint8_t>* out) {
  // Zero-filled first, so a frame with a length but no data pointer goes out as zero bytes of that
  // length.
  out->assign(kAudioHeaderBytes + frame.length, 0);
  PutWord(out, 0, static_cast<uint32_t>(cameraId) & 0xFF);
  std::memcpy(out->data() + 4, &block, sizeof block);
  PutWord(out, 52, frame.kind);
  PutWord(out, 56, frame.length);
  PutWord(out, 60, 0);  // the data pointer: the sound follows the header instead
  PutWord(out, 64, frame.timeLow);
  PutWord(out, 68, frame.timeHigh);
  if (frame.length && frame.data) std::memcpy(out->data() + kAudioHeaderBytes, frame.data, frame.length);
}
// Holds the fixed offsets above to the block's real size: 4 + 48 + 20 = 72. A block of another
// size would run into the descriptor at 52 or leave a gap before it.
static_assert(4 + sizeof(_tagCamStreamBlock) + 20 == kAudioHeaderBytes);

VideoKind VideoKindOf(int32_t sdkVideoCodec) {
  switch (sdkVideoCodec) {
    case 0:
      return {CODEC_MJPEG, MakeFourCC('M', 'J', 'P', 'G')};
    case 5:
      return {CODEC_H264, MakeFourCC('H', '2', '6', '4')};
    default:
      return {CODEC_MPEG4, MakeFourCC('Q', 'V', 'P', '4')};
  }
}

}  // namespace dorn
