// What mobotix_cam reads from its cameras' replies, as pure functions: the configuration word the
// camera embeds in "image.jpg?config", the model text it names, and the "key=value" settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mobotix {

// The configuration word: after the reply's first FF D8, from 20 bytes on, "CFL=" in the text up
// to the next NUL and the word after it (up to a blank or control character, at most 127
// characters); nullopt without the JPEG start, "CFL=" or a word.
std::optional<std::string> ConfigWordOf(std::span<const uint8_t> reply);
// The model text of a configuration word (the first matching row of the model table), at most 63
// characters.
std::string ModelTextOf(std::string_view word);

// "<key>=%d" at the first occurrence of key; nullopt without the key, the '=' or a number.
std::optional<int> SettingOf(std::string_view reply, std::string_view key);
// "size=%dx%d" at the first "size".
struct PictureSize {
  int width = 0, height = 0;
};
std::optional<PictureSize> SizeSettingOf(std::string_view reply);

}  // namespace mobotix
