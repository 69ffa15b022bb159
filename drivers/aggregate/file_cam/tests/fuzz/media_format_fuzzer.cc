// The stream format of a video media type whose format block is the input: the first byte picks
// the format type and the subtype's code, the rest is the block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr DWORD kCodes[] = {MakeFourCC('H', '2', '6', '4'), MakeFourCC('H', 'E', 'V', 'C'),
                                     MakeFourCC('h', 'v', 'c', '1'), 0};
  const VideoFormatLayout& layout = kVideoFormatLayouts[data[0] % 4];
  std::vector<BYTE> block(data + 1, data + size);
  AM_MEDIA_TYPE t{};
  t.majortype = MEDIATYPE_Video;
  t.subtype = FourCCSubtype(kCodes[(data[0] >> 2) % 4]);
  t.formattype = layout.formatType;
  t.cbFormat = static_cast<ULONG>(block.size());
  t.pbFormat = block.empty() ? nullptr : block.data();
  StreamFormat f;
  if (ReadStreamFormat(t, &f)) {
    // The tail past the structure, whole or not at all.
    if (!f.extra.empty() && (f.extra.size() > kMaxExtraData || f.extra.size() + layout.structureSize != block.size()))
      __builtin_trap();
  }
  return 0;
}
