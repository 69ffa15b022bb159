// The display's text: a 5 x 7 bitmap font of the printable ASCII characters in cells of 6 x 8
// pixels; any other byte (a byte of a GBK text, say) is drawn as a box.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace videorecv {

inline constexpr int kGlyphCellWidth = 6;
inline constexpr int kGlyphCellHeight = 8;

// The five columns of a character's glyph, bit 0 the top row; the box for bytes outside 0x20..0x7E.
const uint8_t* GlyphColumns(uint8_t c);

// Calls plot(x, y) for every set pixel of text drawn with its top left corner at (x, y), one cell
// per byte, left to right. The caller clips.
void DrawText(std::string_view text, int x, int y, const std::function<void(int, int)>& plot);

}  // namespace videorecv
