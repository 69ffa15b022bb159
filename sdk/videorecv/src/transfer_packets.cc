// Bulk-connection packets (see transfer_packets.h).
#include "transfer_packets.h"

#include <algorithm>
#include <cstring>

namespace videorecv {

FileListQuery FileListQueryOf(uint32_t, uint32_t, uint32_t c, uint32_t d) {
  // The byte keeps only the low 8 bits of d: 0x0102 gives 0x02 there, while the word at 28 carries
  // it whole.
  return {static_cast<uint8_t>(d), c, d};
}

Packet276 BuildFileListRequest(uint32_t code, const FileListQuery& query) {
  Packet276 p = MakeCommand(code, kFileListPayloadLength);
  PutU8(p, 20, 0);
  PutU8(p, 21, query.byteValue);
  PutU32(p, 24, query.word24);
  PutU32(p, 28, query.word28);
  return p;
}

// A result no larger than what was received means the reply can be judged now. Twenty bytes of an
// accepting entry header give 288; a refusal of twenty bytes gives 20, so no further data is
// awaited.
size_t FileListReplyWanted(std::span<const uint8_t> received) {
  if (received.size() < kHeaderSize) return kHeaderSize;
  if (ReplyAccepted(received, kFileListEntryReply)) return kFileListEntryReplyMin;
  return received.size();
}

std::optional<std::span<const uint8_t, kFileListEntrySize>> ParseFileListEntry(std::span<const uint8_t> reply) {
  // The size test must hold before the fixed-size subspan, which needs all 288 bytes. The entry
  // returned is a view into reply and lives only as long as that buffer.
  if (reply.size() < kFileListEntryReplyMin || !ReplyAccepted(reply, kFileListEntryReply)) return std::nullopt;
  return reply.subspan<kFileListEntryOffset, kFileListEntrySize>();
}

Packet276 BuildDownloadRequest(const char* remoteName) {
  Packet276 p = MakeCommand(kDownloadOpen, kDownloadOpenLength);
  PutText(p, 20, remoteName, kDownloadNameMax);
  return p;
}

std::optional<uint32_t> ParseDownloadOpened(std::span<const uint8_t> reply) {
  if (reply.size() < kDownloadOpenedSize || !ReplyAccepted(reply, kDownloadData)) return std::nullopt;
  return GetU32(reply, 20);
}

DownloadPacket ParseDownloadPacket(std::span<const uint8_t> packet) {
  // The size test also lets the header be dereferenced below without a test of its own.
  if (packet.size() < kDownloadPacketSize) return {DownloadPacket::Kind::Malformed, {}};
  auto h = ParseHeader(packet);
  if (h->status != 0 || h->command != kDownloadData || h->param != 1) return {DownloadPacket::Kind::Other, {}};
  const size_t length = GetU16(packet, 20);
  // Keeps the view inside the packet: 22 + 1410 = 1432, so a length of 1411 is refused. A length
  // of 0 is still Data, with an empty view.
  if (length > kDownloadDataMax) return {DownloadPacket::Kind::Malformed, {}};
  return {DownloadPacket::Kind::Data, packet.subspan(kDownloadDataOffset, length)};
}

int32_t DownloadPercent(uint64_t total, uint64_t length) {
  // Also takes a length of 0, so the division below never sees it. 999 of 1000 bytes give 99.
  if (total >= length) return 100;
  return static_cast<int32_t>(total * 100 / length);
}

FirmwareLogin BuildFirmwareLogin(uint32_t code, const char* user, const char* password) {
  FirmwareLogin p{};
  std::memcpy(p.data(), "KLEP", 4);
  PutU32(p, 4, code);
  PutText(p, 20, user, kCredentialMax);
  PutText(p, 36, password, kCredentialMax);
  return p;
}

// The fill is the character 0x30, not a zero byte, and covers the header as well, so it has to
// come before the image bytes and SetFirmwareFields.
void ClearFirmwarePacket(std::span<uint8_t, kFirmwarePacketSize> packet) {
  std::fill(packet.begin(), packet.end(), static_cast<uint8_t>('0'));
}

void SetFirmwareFields(std::span<uint8_t, kFirmwarePacketSize> packet, uint32_t param, uint32_t count,
                       uint32_t imageSize) {
  std::memcpy(packet.data(), "KLEP", 4);
  PutU32(packet, 4, kFirmwareData);
  PutU32(packet, 8, param);
  PutU32(packet, 16, 1);
  // The counts lie right behind the largest chunk: 20 + 1400 = 1420. Bytes 12 to 15 are not set
  // here and keep what the fill left.
  PutU32(packet, kFirmwareCountOffset, count);
  PutU32(packet, kFirmwareSizeOffset, imageSize);
}

int32_t FirmwarePercent(uint64_t sent, uint64_t imageSize) {
  if (imageSize == 0) return 100;
  // Whole packets can add up to more than the image: 1432 sent for an image of 1000 gives 143,
  // held to 100.
  return static_cast<int32_t>(std::min<uint64_t>(sent * 100 / imageSize, 100));
}

SlicePacket BuildSlicePacket(const SliceFields& f, std::span<const uint8_t> data) {
  SlicePacket p{};
  // Data beyond one slice is cut off here, so the caller has to split a frame first.
  const size_t n = std::min(data.size(), kSliceDataMax);
  std::memcpy(p.data(), "KLEP", 4);
  PutU32(p, 12, kSliceLength);
  PutU32(p, 20, f.sequence);
  PutU32(p, 24, f.totalLength);
  PutU16(p, 28, f.sliceField);
  PutU16(p, 30, static_cast<uint32_t>(n));
  PutU32(p, 40, f.kind);
  PutU32(p, 44, f.timeStamp);
  // An empty span may have a null pointer, which memcpy must not be given.
  if (n) std::memcpy(p.data() + 52, data.data(), n);
  return p;
}

std::optional<FrameRecordHeader> ParseFrameRecordHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFrameRecordHeaderSize) return std::nullopt;
  FrameRecordHeader h;
  // Only four bytes are copied; the fifth stays 0 and ends the tag as a string.
  std::memcpy(h.tag, bytes.data(), 4);
  h.kind = GetU32(bytes, 4);
  h.timeStamp = GetU32(bytes, 8);
  h.length = GetU32(bytes, 12);
  return h;
}

Packet276 BuildNetDecoderRequest(bool start, const char* name) {
  Packet276 p = MakeCommand(kNetDecoderCommand, kNetDecoderLength);
  PutU32(p, 20, 2);
  PutU32(p, 24, start ? 1 : 0);
  // A stop never reads name.
  if (start) PutText(p, 28, name, kNetDecoderNameMax);
  PutU32(p, 44, 0);
  return p;
}

}  // namespace videorecv
