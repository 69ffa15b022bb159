// What lilin_cam_v2 reads out of its peers' texts: the model of a UPnP description, the inputs of
// the camera's "io?input=check" page, and the talk-back request's head. Pure: text in, values out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lilin {

// The model of a UPnP description whose name carries the model number behind a family name
// ("IPR-1052" with number "1052" gives "IPR"): cut where the number occurs after the first
// character, one character earlier when a '-' stands before it. Unchanged for an empty number or
// one the name does not hold there.
std::string CutModelAtNumber(std::string model, std::string_view number);

// The number of inputs the I/O page names: "input1", "input2" and so on, counted up to the first
// that is absent. A key only counts where no further digit follows it ("input1" is not found in
// "input12"); the count stops at kMaxInputs.
inline constexpr int kMaxInputs = 64;
int CountInputs(std::string_view reply);

// The state of input index (0-based) on the I/O page: the decimal value after "input<index + 1>"
// and "=", up to the line's end; nullopt without the key or its "=".
std::optional<int> InputState(std::string_view reply, int index);

// The head of the talk-back request: a POST of /sendaudio without a length, the audio following on
// the same connection. host and basicAuth go in whole, whatever their lengths.
std::string TalkBackHead(std::string_view host, std::string_view basicAuth);

}  // namespace lilin
