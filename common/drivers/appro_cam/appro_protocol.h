// The Appro web interface as texts: the requests the driver sends and pure readers of the replies.
// Values taken from a reply are read with bounded conversions; nothing from a device is ever used
// as a format.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace appro {

// Request line and headers without the final empty line (the socket helper appends the
// Authorization header and the empty line).
extern const char kIdentifyRequest[];
extern const char kGetFormatRequest[];
extern const char kGetMaxChannelRequest[];
std::string BuildImageReadRequest(const std::string& host);
std::string BuildImageWriteRequest(std::string_view name, int value, const std::string& host);

enum class StreamKind { kMjpeg, kMpeg4, kH264 };
// A complete request, empty line included, sent as it is on the video socket.
std::string BuildStreamRequest(StreamKind kind, int channel, int audio, const std::string& host,
                               const std::string& basicAuth);

// The start page of a device: "is264" marks an H.264 device; the viewer control's CODEBASE marks
// an Appro device at all.
bool PageMarksH264(std::string_view page);
bool PageIsApproDevice(std::string_view page);
inline constexpr const char kModelText[] = "Appro - Network video device";

// "OK getformat=1": the number after "OK <name>=", nullopt when the marker is absent; when the
// marker is there but no digits follow, *unreadable is set.
std::optional<int> ParseVbValue(std::string_view reply, std::string_view name, bool* unreadable = nullptr);

// Image property numbers of this driver: 0 contrast, 1 brightness, 2 saturation, 3 hue.
inline constexpr std::array<const char*, 4> kImagePropertyNames = {"contrast", "brightness", "saturation",
                                                                   "hue"};
// The four values of imgtune.htm in property order; a value the page does not carry is nullopt.
std::array<std::optional<int>, 4> ParseImageSettings(std::string_view page);

}  // namespace appro
