// Wire formats of a session's bulk connections: the recorder's file list and downloads, firmware
// images, the slices that the file and talk-back senders send, and the recorder-decoder command.
// Pure functions over bytes; no socket here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "klep.h"

namespace videorecv {

// Login codes of the bulk connections.
inline constexpr uint32_t kLoginFileList = 0xE0010003;
inline constexpr uint32_t kLoginTalk = 0xE0010006;
inline constexpr uint32_t kLoginFirmware = 0xE0010007;
inline constexpr uint32_t kLoginDownload = 0xE0010009;
inline constexpr uint32_t kLoginDecoderFeed = 0x00010001;

// File list.
inline constexpr uint32_t kFileListOpen = 0xF0030001;
inline constexpr uint32_t kFileListOpened = 0xF0030002;
inline constexpr uint32_t kFileListNext = 0xF0030003;
inline constexpr uint32_t kFileListEntryReply = 0xF0030004;
inline constexpr uint32_t kFileListPayloadLength = 12;
inline constexpr size_t kFileListNextRequestSize = kHeaderSize + kFileListPayloadLength;  // 32
inline constexpr size_t kFileListEntrySize = 264;
inline constexpr size_t kFileListEntryOffset = 24;
inline constexpr size_t kFileListEntryReplyMin = kFileListEntryOffset + kFileListEntrySize;  // 288
inline constexpr size_t kFileListReplyMax = 552;
inline constexpr size_t kLoginReplyMax = 200;

// Downloads.
inline constexpr uint32_t kDownloadOpen = 0xF0030011;
inline constexpr uint32_t kDownloadData = 0xF0030012;  // also the answer to the open request
inline constexpr uint32_t kDownloadOpenLength = 256;
inline constexpr size_t kDownloadNameMax = 250;
inline constexpr size_t kDownloadOpenedSize = 24;
inline constexpr size_t kDownloadPacketSize = 1432;
inline constexpr size_t kDownloadDataOffset = 22;
inline constexpr size_t kDownloadDataMax = kDownloadPacketSize - kDownloadDataOffset;  // 1410

// Firmware images.
inline constexpr size_t kFirmwareLoginSize = 200;
inline constexpr uint32_t kFirmwareSecondLogin = 0x00010001;
inline constexpr uint32_t kFirmwareData = 0x00010001;
inline constexpr uint32_t kFirmwareConfirmed = 0x000E0002;
inline constexpr size_t kFirmwarePacketSize = 1432;
inline constexpr size_t kFirmwareChunkMax = 1400;
inline constexpr size_t kFirmwareChunkOffset = 20;
inline constexpr size_t kFirmwareCountOffset = 1420;
inline constexpr size_t kFirmwareSizeOffset = 1424;

// Slices of the file and talk-back senders.
inline constexpr size_t kSlicePacketSize = 1076;
inline constexpr uint32_t kSliceLength = 1056;
inline constexpr uint16_t kDecoderFeedPort = 40005;

// The recorder's decoder.
inline constexpr uint32_t kNetDecoderCommand = 0xD0013;
inline constexpr uint32_t kNetDecoderReply = 0xD0014;
inline constexpr uint32_t kNetDecoderLength = 28;
inline constexpr size_t kNetDecoderNameMax = 15;

using FirmwareLogin = std::array<uint8_t, kFirmwareLoginSize>;
using SlicePacket = std::array<uint8_t, kSlicePacketSize>;

// What a list request carries after its zero byte at 20: a byte at 21 and words at 24 and 28.
struct FileListQuery {
  uint8_t byteValue = 0;
  uint32_t word24 = 0;
  uint32_t word28 = 0;
};
// The export's four values: the fourth goes into the byte and the word at 28, the third into the
// word at 24; the first two are not sent.
FileListQuery FileListQueryOf(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
// The 276-byte list request for code (open or next); the next request sends its first 32 bytes.
Packet276 BuildFileListRequest(uint32_t code, const FileListQuery& query);
// How many bytes a list reply needs before it can be judged: the header first, then all 288 bytes
// of an entry reply; any other reply is judged on its header.
size_t FileListReplyWanted(std::span<const uint8_t> received);
// The 264-byte entry of an accepting reply (Status 0, 0xF0030004) that holds all 288 bytes;
// nullopt for anything else (a refusal or the end of the list included).
std::optional<std::span<const uint8_t, kFileListEntrySize>> ParseFileListEntry(std::span<const uint8_t> reply);

// The request that opens a download: the remote name (up to 250 characters) at 20.
Packet276 BuildDownloadRequest(const char* remoteName);
// The remote file length from the answer to it: all 24 bytes, Status 0 and 0xF0030012.
std::optional<uint32_t> ParseDownloadOpened(std::span<const uint8_t> reply);

// One packet of a download's data connection, judged whole.
struct DownloadPacket {
  enum class Kind {
    Data,       // data to write (possibly none)
    Other,      // not a data packet: skipped
    Malformed,  // a data packet whose length leaves the packet, or fewer than 1,432 bytes
  };
  Kind kind;
  std::span<const uint8_t> data;
};
DownloadPacket ParseDownloadPacket(std::span<const uint8_t> packet);
// The progress once total of length bytes arrived: percent, truncated; 100 from the end on.
int32_t DownloadPercent(uint64_t total, uint64_t length);

// A 200-byte firmware login: Magic, code, the user at 20 and the password at 36 (15 characters
// each), zeros elsewhere.
FirmwareLogin BuildFirmwareLogin(uint32_t code, const char* user, const char* password);
// Fills a firmware data packet of 1,432 bytes with '0' characters.
void ClearFirmwarePacket(std::span<uint8_t, kFirmwarePacketSize> packet);
// Sets the header fields and the two counts of a data packet whose image bytes already sit at 20.
void SetFirmwareFields(std::span<uint8_t, kFirmwarePacketSize> packet, uint32_t param, uint32_t count,
                       uint32_t imageSize);
// The progress after sent bytes of packets of an image of imageSize bytes: percent, held to 100
// (an empty image is at 100).
int32_t FirmwarePercent(uint64_t sent, uint64_t imageSize);

// The slices of a frame of n bytes: ceil(n / 1024), none for 0.
inline size_t SliceCount(size_t n) { return (n + kSliceDataMax - 1) / kSliceDataMax; }
// One slice: the sequence number, the frame's total length, the slice field (slice number for the
// file sender, slice count for the talk-back sender), the frame kind and time stamp, and up to
// 1,024 data bytes (the rest of the data area zero).
struct SliceFields {
  uint32_t sequence = 0;
  uint32_t totalLength = 0;
  uint16_t sliceField = 0;
  uint32_t kind = 0;
  uint32_t timeStamp = 0;
};
SlicePacket BuildSlicePacket(const SliceFields& fields, std::span<const uint8_t> data);

// A record of the file sender's frame file: a tag, the kind (0 video, 1 audio, 255 a header
// record), a time stamp in ms and the data length; 16 bytes, then the data.
inline constexpr size_t kFrameFileHeaderSize = 36;
inline constexpr size_t kFrameRecordHeaderSize = 16;
inline constexpr uint32_t kFrameKindVideo = 0;
inline constexpr uint32_t kFrameKindHeader = 255;
struct FrameRecordHeader {
  char tag[5] = {};
  uint32_t kind = 0;
  uint32_t timeStamp = 0;
  uint32_t length = 0;
};
// nullopt when fewer than 16 bytes are given.
std::optional<FrameRecordHeader> ParseFrameRecordHeader(std::span<const uint8_t> bytes);

// The recorder-decoder command: start with the name (15 characters) or stop.
Packet276 BuildNetDecoderRequest(bool start, const char* name);

}  // namespace videorecv
