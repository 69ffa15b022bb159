// The template part of dorn_replies.h.
#pragma once

namespace dorn {

// The mode reply wins, and modelCode then stays untouched; it may be null. Otherwise the type's
// low byte, 0 to 255, is what label gets: CameraType=297 (0x129) asks for 41 (0x29).
template <typename Labels>
std::optional<ModelIdentity> IdentifyModel(std::string_view modeReply, std::string_view typeReply,
                                           Labels&& label, int* modelCode) {
  std::optional<std::string> text = ModeLabel(modeReply);
  if (!text && typeReply.substr(0, kMaxReply).find("CameraType") != std::string_view::npos) {
    if (std::optional<int> code = IntAfter(typeReply, "CameraType=")) {
      const int low = *code & 0xFF;
      if (modelCode) *modelCode = low;
      text = std::string(label(low));
    }
  }
  if (!text) return std::nullopt;
  return ModelIdentity{BrandOfLabel(*text), *text};
}

}  // namespace dorn
