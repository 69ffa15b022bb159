// Peer bytes through the bulk connections' parsers: a file-list reply, the answer that opens a
// download, and the input cut into whole 1,432-byte download packets.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>

#include "transfer_packets.h"

using namespace videorecv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  const size_t wanted = FileListReplyWanted(bytes);
  if (wanted < kHeaderSize || wanted > std::max(kFileListEntryReplyMin, size)) std::abort();
  if (auto entry = ParseFileListEntry(bytes)) {
    if (entry->data() + entry->size() > data + size) std::abort();
  }
  (void)ParseDownloadOpened(bytes);
  (void)ParseFrameRecordHeader(bytes);
  for (size_t at = 0; at < size; at += kDownloadPacketSize) {
    std::span<const uint8_t> packet = bytes.subspan(at, std::min(kDownloadPacketSize, size - at));
    DownloadPacket p = ParseDownloadPacket(packet);
    if (p.kind == DownloadPacket::Kind::Data &&
        (p.data.size() > kDownloadDataMax || p.data.data() + p.data.size() > packet.data() + packet.size()))
      std::abort();
  }
  return 0;
}
