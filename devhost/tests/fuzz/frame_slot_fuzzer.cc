// Fuzz target of the shared block as proxy_cam reads it after devhost (a process that may be
// faulty) wrote it: the input is the block, header and payload, exactly as long as it is (a short
// input is the header padded with zeros). The frame of the slot and the extra data of the video
// record are copied out the way proxy_cam does, so a length or offset that is not checked reads
// outside the block; the reader's choice of slot takes only a whole frame that fits; and a connect
// record from a peer is made safe to read as text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devhost/host_channel.h"

using namespace devhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(std::max<size_t>(size, kHeaderSize), 0);
  std::memcpy(block.data(), data, size);
  _tagSharedHeader header;
  std::memcpy(&header, block.data(), sizeof header);

  const _tagSharedFrameHeader slot = header.frame;
  if (SlotHoldsFrame(slot, block.size())) {
    const uint8_t* payload = block.data() + kHeaderSize;
    std::vector<uint8_t> frame(payload, payload + slot.length);
    if (frame.size() != static_cast<size_t>(slot.length)) std::abort();
  }

  SharedVideoParams shared = header.video;
  shared.extraDataLength = ExtraDataLengthIn(shared, block.size());
  if (shared.extraDataLength < 0) std::abort();
  const uint8_t* extra = block.data() + (shared.extraDataLength > 0 ? shared.extraDataOffset : kHeaderSize);
  std::vector<uint8_t> extraCopy(extra, extra + shared.extraDataLength);
  _tagVideoParams native;
  FromShared(shared, extraCopy.empty() ? nullptr : extraCopy.data(), &native);
  if (native.nExtraDataLen > 0 && std::memcmp(native.pExtraData, extra, static_cast<size_t>(native.nExtraDataLen)) != 0)
    std::abort();

  // The reader's choice between the block's own slot and a spare made of the same bytes.
  SpareHeader spare{};
  std::memcpy(&spare, block.data(), std::min(sizeof spare, block.size()));
  const ReadChoice choice = ChooseSlotToRead(header.frame, block.size(), &spare, block.size());
  if (choice.slot == 0 && !SlotHoldsFrame(header.frame, block.size())) std::abort();
  if (choice.slot == 1 && !SpareHoldsFrame(spare.frame, block.size())) std::abort();

  _tagConnectRecord record = header.connect;
  TerminateTextFields(&record);
  (void)(std::strlen(record.address) + std::strlen(record.user) + std::strlen(record.password) +
         std::strlen(record.model));
  return 0;
}
