// What dorn_cam reads from the group cameras' CGI replies and how it lays out their audio frames:
// pure functions over the reply text, so each is tested and fuzzed without a camera.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devbase/netdev_types.h"
#include "ipcam_sdk.h"

namespace dorn {

// Replies are read up to this many bytes (the driver asks for at most 1024).
inline constexpr size_t kMaxReply = 4096;

// The decimal number right after the first occurrence of key in text (as "key%d" reads it:
// leading spaces and a sign allowed); nullopt when the key is missing, no digit follows or the
// number leaves the int range.
std::optional<int> IntAfter(std::string_view text, std::string_view key);

// GetMultimedia.cgi: "Video_Size=%dx%d", "Fps=%d", "Mode=<text>", the audio keys.
struct MultimediaReply {
  std::optional<int> width, height;  // both or neither; each within 1 to 16384
  std::optional<int> fps;            // 0 and up; 0 stands for 30
  std::optional<CODEC_TYPE> codec;   // "h264" in the mode: 4; "mpeg4": 1; "mjpeg": 2
  // A key present without a number gives its default; a missing key too.
  int sampleRate = 8000, bitsPerSample = 16, channels = 1;
};
MultimediaReply ParseMultimedia(std::string_view reply);
// 10^7 / fps in 100-ns units; an fps of 0 or less counts as 30.
REFERENCE_TIME FrameIntervalOf(int fps);

// GetAdjust.cgi: the image values by the driver's property index (0 contrast, 1 brightness,
// 2 saturation, 3 hue); a missing key leaves its index empty.
struct AdjustReply {
  std::optional<int> values[4];
};
AdjustReply ParseAdjust(std::string_view reply);

// GetGPIO.cgi: "Output_Mode=%d" (nonzero: on), "bSensorTrig=%d" (input 1), and "Output<i>="
// followed by a number for the outputs 1 to outputCount (at most 16 are read).
struct GpioReply {
  std::optional<bool> outputMode;
  std::optional<int> input1;
  std::vector<std::optional<int>> outputs;  // index 0 is output 1
};
GpioReply ParseGpio(std::string_view reply, int outputCount);

// The model a camera names: "CameraMode=Asoni_" followed by six characters in the mode reply,
// else the low byte of "CameraType=%d" in the type reply looked up by label(code) (which gives
// "Unknown model" for codes it does not know). modelCode gets that byte when the type reply was
// used. The brand is "Asoni" when the label contains "CAM" or "SVR", else "DORN". nullopt when
// neither reply names a model. A label cut short (fewer than six characters after the prefix) is
// what there is.
struct ModelIdentity {
  std::string brand, label;
  std::string Text() const { return brand + " - " + label; }
};
template <typename Labels>
std::optional<ModelIdentity> IdentifyModel(std::string_view modeReply, std::string_view typeReply,
                                           Labels&& label, int* modelCode);
std::optional<std::string> ModeLabel(std::string_view modeReply);
std::string BrandOfLabel(std::string_view label);

// The host's model text of a supported-model entry ("DORN - <model>"): unchanged unless it holds
// "SVR" or "CAM", then "Asoni - <model>" when the model part is not empty.
std::string SupportedModelText(std::string_view entry);

// Alarm bits of an alarm frame's first byte: 0 both inputs off, 1 input 1 on, 2 input 2 on,
// 3 both on; nullopt for any other value (the states stay as they were).
struct InputStates {
  int input1 = 0, input2 = 0;
};
std::optional<InputStates> InputsOfAlarmByte(uint8_t bits);

// The audio frame handed to the host (codec 0x1200, kind 3): 72 header bytes, then the sound.
// Header: the camera id byte as a 32-bit value, the 48-byte stream block, the frame descriptor
// as 20 bytes (kind, length, a data-pointer slot written 0, time low, time high). out grows to fit.
inline constexpr size_t kAudioHeaderBytes = 72;
void BuildAudioFrame(int cameraId, const _tagCamStreamBlock& block, const _tagCamFrame& frame,
                     std::vector<uint8_t>* out);

// The video parameters an SDK frame gives: codec and four-character code by the block's video
// codec (0 MJPEG "MJPG", 5 H.264 "H264", others MPEG-4 "QVP4").
struct VideoKind {
  CODEC_TYPE codec;
  uint32_t fourcc;
};
VideoKind VideoKindOf(int32_t sdkVideoCodec);

}  // namespace dorn

#include "dorn_replies_inl.h"
