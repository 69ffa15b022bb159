/*
 * Turns planar YUV pictures into RGB pixels in a memory buffer, writes white text over them and
 * hands the buffer to a window. Create must have succeeded before Render or CaptureBottomUp does
 * any work, since both first ask HasSurfaces for a window and a non-empty buffer. Render
 * overwrites the picture, adds the stored texts or calls the hook, then presents, so a later
 * capture contains the overlay too. The methods share buffer, pitch and format without a lock
 * here, so calls on one display must be serialised by the caller.
 */
#include "direct_draw_display.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "bitmap_font.h"

namespace videorecv {
namespace {

std::atomic<PixelFormat> g_surfaceFormat{PixelFormat::kRgb32};

// Sizes include a terminator that SetText leaves room for: slots 0 to 6 keep at most 149 bytes,
// slots 7 and 8 at most 99.
constexpr size_t kSlotCapacity[CDirectDrawDisplay::kSlots] = {150, 150, 150, 150, 150, 150, 150, 100, 100};
constexpr uint64_t kMaxSurfaceBytes = 64ull << 20;

// The 32-bit form of one surface pixel: 5- and 6-bit channels are widened by repeating their top bits.
void ToBgr0(PixelFormat f, const uint8_t* p, uint8_t* out) {
  // Repeating the top bits makes full scale reach 255: 5-bit 31 gives 248 | 7 = 255, 5-bit 16
  // gives 128 | 4 = 132.
  auto widen = [](uint32_t v, int bits) { return static_cast<uint8_t>((v << (8 - bits)) | (v >> (2 * bits - 8))); };
  const uint32_t w = p[0] | (static_cast<uint32_t>(p[1]) << 8);
  switch (f) {
    case PixelFormat::kRgb32:
    case PixelFormat::kRgb24:
      out[0] = p[0], out[1] = p[1], out[2] = p[2];
      break;
    case PixelFormat::kRgb565:
      out[0] = widen(w & 0x1F, 5), out[1] = widen((w >> 5) & 0x3F, 6), out[2] = widen(w >> 11, 5);
      break;
    case PixelFormat::kRgb555:
      out[0] = widen(w & 0x1F, 5), out[1] = widen((w >> 5) & 0x1F, 5), out[2] = widen((w >> 10) & 0x1F, 5);
      break;
    case PixelFormat::kUnknown:
      out[0] = out[1] = out[2] = 0;
      break;
  }
  out[3] = 0;
}

}  // namespace

void SetSurfaceFormatForTest(PixelFormat format) { g_surfaceFormat = format; }

CDirectDrawDisplay::CDirectDrawDisplay() = default;

int CDirectDrawDisplay::Create(HWND window, int width, int height) {
  Release();
  m_width = width;
  m_height = height;
  m_error.clear();
  if (!platform::IsWindow(window)) {
    m_error = "DDRAW ERR:CreateMainSurface failed";
    return -3;
  }
  const PixelFormat format = g_surfaceFormat.load();
  // Computed in 64 bits so that large sizes do not wrap: 4096 x 4096 at 4 bytes is exactly the
  // limit and passes, 8192 x 4096 is refused. For a negative size the product means nothing, but
  // the sign tests below refuse it.
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * BytesPerPixel(format);
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || bytes > kMaxSurfaceBytes) {
    m_error = "DDRAW ERR: CreateBackSurface failed";
    return -4;
  }
  if (format == PixelFormat::kUnknown) {
    m_error = "DDRAW ERR:Unknown Video Mode";
    return -9;
  }
  m_back.assign(bytes, 0);
  m_pitch = static_cast<size_t>(width) * BytesPerPixel(format);
  m_format = format;
  m_window.Reset(window);
  return 0;
}

// Size, format, texts and the text flag are kept, so texts set earlier appear again after the next
// Create.
void CDirectDrawDisplay::Release() {
  m_back.clear();
  m_back.shrink_to_fit();
  m_pitch = 0;
  m_window.Reset();
}

void CDirectDrawDisplay::SetText(int x, int y, const char* text, size_t length, int slot) {
  if (slot < 0 || slot >= kSlots || slot == 2) return;
  Slot& s = m_slots[slot];
  const size_t n = text ? std::min(length, kSlotCapacity[slot] - 1) : 0;
  // Copies by count before looking for a NUL, so text must have min(length, capacity - 1) readable
  // bytes. A null text empties the slot.
  s.text.assign(text ? text : "", n);
  if (const size_t nul = s.text.find('\0'); nul != std::string::npos) s.text.resize(nul);
  s.x = x;
  s.y = y;
  m_textFlag = true;
}

void CDirectDrawDisplay::PutWhite(int x, int y) {
  if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
  uint8_t* p = m_back.data() + static_cast<size_t>(y) * m_pitch + static_cast<size_t>(x) * BytesPerPixel(m_format);
  switch (m_format) {
    case PixelFormat::kRgb32:
      p[0] = p[1] = p[2] = 0xFF;
      p[3] = 0;
      break;
    case PixelFormat::kRgb24:
      p[0] = p[1] = p[2] = 0xFF;
      break;
    case PixelFormat::kRgb565:
      p[0] = p[1] = 0xFF;
      break;
    case PixelFormat::kRgb555:
      p[0] = 0xFF;
      p[1] = 0x7F;
      break;
    case PixelFormat::kUnknown:
      break;
  }
}

void CDirectDrawDisplay::DrawTexts() {
  for (int slot : {4, 5, 6, 1, 3, 7, 8}) {
    // Slots 4 to 6 are drawn whatever the flag says; ClearTextFlag hides only the others.
    if (slot < 4 || slot > 6) {
      if (!m_textFlag) continue;
    }
    const Slot& s = m_slots[slot];
    DrawText(s.text, s.x, s.y, [this](int x, int y) { PutWhite(x, y); });
  }
}

int CDirectDrawDisplay::Render(const uint8_t* y, const uint8_t* u, const uint8_t* v, const OsdCall& osd) {
  if (!HasSurfaces()) {
    m_error = "DDRAW ERR:No Surface availability";
    return -9;
  }
  if (!ConvertI420(y, u, v, m_width, m_height, m_format, m_back.data(), m_pitch)) return -1;
  if (osd.hook) {
    // The hook draws straight into m_back, so its pixels are what gets presented below.
    PK_OsdSurface surface{m_back.data(), static_cast<int32_t>(m_pitch), m_width, m_height,
                          static_cast<int32_t>(m_format)};
    osd.hook(m_window.Get(), &surface, m_width, m_height, osd.user);
  } else {
    DrawTexts();
  }
  platform::PresentPicture(m_window.Get(), m_width, m_height, static_cast<int32_t>(m_format), m_pitch, m_back.data());
  return 0;
}

bool CDirectDrawDisplay::CaptureBottomUp(uint8_t* out, size_t size) const {
  if (!HasSurfaces() || !out) return false;
  const size_t row = static_cast<size_t>(m_width) * 4;
  if (size < row * static_cast<size_t>(m_height)) return false;
  const size_t bpp = BytesPerPixel(m_format);
  for (int r = 0; r < m_height; ++r) {
    const uint8_t* src = m_back.data() + static_cast<size_t>(r) * m_pitch;
    // Flips the rows: with a height of 3, surface row 0 goes to output row 2.
    uint8_t* dst = out + static_cast<size_t>(m_height - 1 - r) * row;
    for (int x = 0; x < m_width; ++x) ToBgr0(m_format, src + static_cast<size_t>(x) * bpp, dst + static_cast<size_t>(x) * 4);
  }
  return true;
}

}  // namespace videorecv
