// Pieces the configuration classes share: text joins, anchored key scans, entry-list edits,
// formatted whole texts, clamps and the value checks.
#pragma once

#include <cstdarg>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "encp/encp_classes.h"
#include "encp/encp_config.h"
#include "encp/encp_text.h"

namespace encp_detail {

// The text of a record field, never past its end.
inline std::string_view FieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }
#define ENCP_TEXT(f) std::string(encp_detail::FieldText(f, sizeof f)).c_str()

// printf into a std::string of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Two texts as one: the first one's last character becomes a line end, the second follows, and the
// joined text loses its last character.
std::string JoinTexts(std::string first, const std::string& second);

// One value of an entry-list edit: the key and the new text.
using EntryEdit = std::pair<const char*, std::string>;
// Reads path, replaces the values of the keys named in edits (keys the text lacks are not added) and
// writes it back. The read's or the write's code, else 0.
int EditEntries(ENCPCONFIG* cfg, SOCKET s, const char* path, const char* quote,
                std::initializer_list<EntryEdit> edits);

// value brought into lo to hi.
template <typename T>
void Clamp(T& value, T lo, T hi) {
  if (value < lo) value = lo;
  if (value > hi) value = hi;
}
// Hours to 0 to 23 and minutes to 0 to 59 in place; the "HH:MM" text.
std::string ClampedTime(int32_t& hour, int32_t& minute);
// Every weekday above 1 becomes 1.
void ClampWeekdays(uint8_t days[7]);

// The message of a refused text value.
inline constexpr const char* kBadCharacters = "the word has a character the device can't keep";

// The word of value in words, or "" when it is out of range.
inline const char* WordOf(unsigned value, std::initializer_list<const char*> words) {
  return value < words.size() ? words.begin()[value] : "";
}

}  // namespace encp_detail
