// Frames of a recorder through the display's decoders: the first byte picks MPEG-4 (odd) or H.264
// (even), the rest is one frame, parsed for a VOL header and decoded as the play thread does, twice
// (a size change in the first decode shows in the second). No window, so only decoding and the
// size checks run.
#include <cstdint>
#include <cstdlib>

#include "video_render.h"

using namespace videorecv;

namespace {

class NoHost : public RenderHost {
 public:
  bool RemoteDevice() override { return false; }
  OsdCall OsdHook() override { return {}; }
  bool Chinese() override { return false; }
  void PictureSizeChanged(uint32_t, uint32_t) override {}
  const std::atomic<bool>& StopFlag() override { return stop; }
  std::atomic<bool> stop{false};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  NoHost host;
  CVideoRender render(&host, (data[0] & 1) ? CVideoRender::kCodecMpeg4 : CVideoRender::kCodecH264);
  render.InitDisplay(nullptr, 2);
  const uint8_t* frame = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  for (int pass = 0; pass < 2; ++pass) {
    int width = 0, height = 0;
    const uint32_t header = render.ParseMpeg4Header(frame, length, width, height);
    if (header > length) std::abort();
    if (header) render.SetPictureSize(height, width);
    render.DecodeAndRender(frame + header, length - header, 0, 0);
    if (I420Bytes(render.Width(), render.Height()) > CVideoRender::kBufferBytes) std::abort();
  }
  return 0;
}
