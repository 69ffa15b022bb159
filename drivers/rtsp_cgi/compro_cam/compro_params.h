// What COMPRO cameras' CGI replies say, as pure readers: the start page (identification and the
// RTSP port its script names), a stream's video list, the digital I/O list (whose keys the cameras
// name the other way round: "IO.InPort" holds an output's state, "IO.OutPort" an input's) and the
// frame kind of an H.264 frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "devbase/netdev_types.h"

namespace compro {

// The state tables hold this many inputs and outputs.
inline constexpr int kMaxDioPorts = 8;

// The model text of a start page holding "ComproActiveX": "COMPRO - IP530/IP540" when it holds
// "IP530, 540", else "COMPRO - IP Camera"; nullopt without the marker.
std::optional<std::string> ModelOfStartPage(std::string_view page);
// The number after "str+=':" in the start page's script; 554 without it or outside 1..65535.
int RtspPortOfStartPage(std::string_view page);

// A stream's video list: the frame rate ("Video.FPS=", nullopt when missing or not positive), the
// codec ("Video.Codec=", compared in lower case: holding "h264" 4, "mpeg4" 1, else 2) and the
// picture size ("Video.Resolution=<w>x<h>", nullopt without it; 120 lines of H.264 are 128).
struct VideoList {
  std::optional<int> fps;
  CODEC_TYPE codec = static_cast<CODEC_TYPE>(2);
  std::optional<std::pair<int, int>> size;
};
VideoList ReadVideoList(std::string_view reply);

// The kind of an H.264 frame: the first start code 00 00 01 followed by 0x41 gives 1 (a P slice),
// by 0x65 0 (an IDR slice); other start codes are passed over; none of them (or a frame shorter
// than 5 bytes) gives 1.
ULONG H264FrameKind(const char* data, long length);

// The digital I/O list: for each output i below outputCount "IO.InPort<i>=", for each input
// "IO.OutPort<i>=" (counts held to kMaxDioPorts); a value holding "Enable" is 1, another 0, a
// missing key keeps the state.
void ReadIoStates(std::string_view reply, int inputCount, int outputCount, int* inputs, int* outputs);

// The input and output counts a model text names (in any case): 2 and 3 for IP540 unless it
// names IP70 too, else 1 and 1.
std::pair<int, int> DioCountsOfModel(std::string_view model);

}  // namespace compro
