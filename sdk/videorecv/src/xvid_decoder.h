// The MPEG-4 (part 2) decoder of the display, over libxvidcore: planar 4:2:0 output into the
// caller's frame buffer, and the size of each VOL header it meets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace videorecv {

class XvidDecoder {
 public:
  // What one call did.
  struct Result {
    int consumed = 0;  // bytes of the input used (negative: the decoder refused it)
    bool vol = false;  // a VOL header was read (width and height are its size); nothing was decoded
    bool vop = false;  // a picture was decoded into the output
    int width = 0;
    int height = 0;
  };

  XvidDecoder() = default;
  ~XvidDecoder();
  XvidDecoder(const XvidDecoder&) = delete;
  XvidDecoder& operator=(const XvidDecoder&) = delete;

  // Global initialisation and a decoder of unknown size; false when the library refuses.
  bool Open();
  bool IsOpen() const { return m_handle != nullptr; }
  // One decode step over data: a VOL header stops the step (decode the rest with another call), a
  // picture is written as Y, U and V planes of width x height (width / 2 for chroma), back to back
  // from out. A picture is decoded only when the last VOL's size is width x height and fits in
  // capacity; otherwise the step decodes nothing.
  Result Decode(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, int width, int height);
  void Close();

 private:
  void* m_handle = nullptr;
  int m_volWidth = 0;
  int m_volHeight = 0;
};

}  // namespace videorecv
