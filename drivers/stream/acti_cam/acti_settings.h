// What the ACTi camera's key-value CGI replies say: the identity of SYSTEM_INFO, the stream
// settings of SYSTEM_INFO and VIDEO_STATUS, the video port, the image values and the port table.
// Pure functions over the reply text; a value is read with its format where its key is found.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "devbase/netdev_types.h"

namespace acti {

// A reply that holds "ERROR" anywhere: the camera refused the request.
bool Refused(std::string_view reply);

// The identification of a SYSTEM_INFO reply (status 200 already judged).
struct Identity {
  enum class Result { kRefused, kNoProduct, kDentec, kActi, kOtherCompany } result = Result::kNoProduct;
  std::string model;  // the model text (kDentec, kActi, kOtherCompany), at most 63 characters
};
Identity ParseIdentity(std::string_view reply);

// Model-list texts of another maker that shares the protocol read as that maker's series.
inline constexpr const char* kDentecModel = "Dentec - Dentec A Series";

struct PictureSize {
  int width = 0, height = 0;
};

// SYSTEM_INFO of the H.264 families: the first size of VIDEO_RESOLUTION_CURRENT and the codec of
// ENCODER_CURRENT ("H264", "MPEG4", "MJPG" at its start; nullopt for another encoder or none).
struct SystemStream {
  std::optional<PictureSize> size;
  std::optional<CODEC_TYPE> codec;
};
SystemStream ParseSystemStream(std::string_view reply);

// VIDEO_STATUS of the MPEG-4 families and the image-value reply: size, frame rate and the four
// image values by property number (0 contrast, 1 brightness, 2 saturation, 3 hue).
struct VideoStatus {
  std::optional<PictureSize> size;
  std::optional<int> framesPerSecond;
  std::array<std::optional<int>, 4> image;
};
VideoStatus ParseVideoStatus(std::string_view reply);

// The request key of an image property (0 to 3).
const char* ImageKey(int property);

// The ports of the PORT query, each nullopt where the reply lacks it.
struct Ports {
  std::optional<int> search1, search2, registration, control, video;
};
Ports ParsePorts(std::string_view reply);

// The video channel of a model text: the number after "(Channel"; nullopt without one.
std::optional<int> ChannelOfModel(std::string_view model);

// The search's model text of a device by its record's model and type texts.
std::string SearchModelText(std::string_view model, std::string_view type);

}  // namespace acti
