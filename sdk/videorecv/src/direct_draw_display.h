// CDirectDrawDisplay: a video window's display. The picture is converted into an off-screen back
// surface in one of the four RGB formats, the texts (or the caller's OSD hook) are drawn over it,
// and the surface is then presented into the window (platform::PresentPicture), where the window's
// owner reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/msg_target.h"
#include "videorecv_sdk.h"
#include "yuv_to_rgb.h"

namespace videorecv {

// The OSD hook of a connection at the moment of a render.
struct OsdCall {
  PFN_PK_OSD_HOOK hook = nullptr;
  void* user = nullptr;
};

// The back surfaces' pixel format (32-bit unless a test chose another).
void SetSurfaceFormatForTest(PixelFormat format);

class CDirectDrawDisplay {
 public:
  static constexpr int kSlots = 9;

  CDirectDrawDisplay();
  CDirectDrawDisplay(const CDirectDrawDisplay&) = delete;
  CDirectDrawDisplay& operator=(const CDirectDrawDisplay&) = delete;

  // Creates the surfaces for window at width x height: 0, or a negative code with the error text
  // kept (-3 when window is no window, -4 for a size that is 0, above 65,535 or beyond 64 MiB of
  // surface). On failure the caller releases the display again.
  int Create(HWND window, int width, int height);
  void Release();
  // Copies at most the slot's capacity less one of text into the slot (2 and numbers outside 0..8
  // are ignored), stores the position and sets the text flag.
  void SetText(int x, int y, const char* text, size_t length, int slot);
  void ClearTextFlag() { m_textFlag = false; }
  // Converts the planes (width x height, see ConvertI420) into the back surface; calls the OSD hook
  // with the surface, or (without one) draws the texts in white; presents the surface into the
  // window. 0, -9 without surfaces, -1 with an unknown format.
  int Render(const uint8_t* y, const uint8_t* u, const uint8_t* v, const OsdCall& osd);
  // The back surface as 32-bit pixels (blue, green, red, 0), bottom row first: width x height x 4
  // bytes into out. False without surfaces.
  bool CaptureBottomUp(uint8_t* out, size_t size) const;

  bool HasSurfaces() const { return m_window.Get() != nullptr && !m_back.empty(); }
  HWND Window() const { return m_window.Get(); }
  PixelFormat Format() const { return m_format; }
  void ForgetFormat() { m_format = PixelFormat::kUnknown; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  const std::string& ErrorText() const { return m_error; }

 private:
  struct Slot {
    std::string text;
    int x = 0;
    int y = 0;
  };
  void DrawTexts();
  void PutWhite(int x, int y);

  platform::WindowRef m_window;
  std::vector<uint8_t> m_back;
  size_t m_pitch = 0;
  std::string m_error;
  PixelFormat m_format = PixelFormat::kUnknown;
  int m_width = 0;
  int m_height = 0;
  Slot m_slots[kSlots];
  bool m_textFlag = false;
};

}  // namespace videorecv
