#include "xvid_decoder.h"

#include <xvid.h>

#include <climits>
#include <cstring>

#include "yuv_to_rgb.h"

namespace videorecv {
namespace {

// The interface version the display was written against.
constexpr int kXvidVersion = 0x10100;

}  // namespace

XvidDecoder::~XvidDecoder() { Close(); }

bool XvidDecoder::Open() {
  if (m_handle) return true;
  xvid_gbl_init_t init{};
  init.version = kXvidVersion;
  if (xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr) < 0) return false;
  xvid_dec_create_t create{};
  create.version = kXvidVersion;
  create.width = 0;
  create.height = 0;
  if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0) return false;
  m_handle = create.handle;
  m_volWidth = m_volHeight = 0;
  return m_handle != nullptr;
}

XvidDecoder::Result XvidDecoder::Decode(const uint8_t* data, size_t length, uint8_t* out, size_t capacity, int width,
                                        int height) {
  Result r;
  if (!m_handle || !data || length == 0 || length > INT_MAX) return r;
  // Until a VOL of the output's size has been seen, a picture would be written at another size
  // than the buffer has: the decoder is given no output then, only the chance to find a VOL.
  const bool outputFits = m_volWidth == width && m_volHeight == height && width > 0 && height > 0 &&
                          I420Bytes(width, height) <= capacity && out;
  xvid_dec_frame_t frame{};
  frame.version = kXvidVersion;
  frame.bitstream = const_cast<uint8_t*>(data);
  frame.length = static_cast<int>(length);
  if (outputFits) {
    frame.output.csp = XVID_CSP_I420;
    frame.output.plane[0] = out;
    frame.output.stride[0] = width;
  } else {
    frame.output.csp = XVID_CSP_NULL;
  }
  xvid_dec_stats_t stats{};
  stats.version = kXvidVersion;
  r.consumed = xvid_decore(m_handle, XVID_DEC_DECODE, &frame, &stats);
  if (stats.type == XVID_TYPE_VOL) {
    r.vol = true;
    r.width = m_volWidth = stats.data.vol.width;
    r.height = m_volHeight = stats.data.vol.height;
  } else if (stats.type > 0 && r.consumed >= 0 && outputFits) {
    r.vop = true;
    r.width = width;
    r.height = height;
  }
  return r;
}

void XvidDecoder::Close() {
  if (m_handle) xvid_decore(m_handle, XVID_DEC_DESTROY, nullptr, nullptr);
  m_handle = nullptr;
}

}  // namespace videorecv
