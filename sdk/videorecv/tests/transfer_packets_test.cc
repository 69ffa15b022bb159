// The bulk connections' packets: list entries and download packets judged whole (truncated,
// oversized and malformed input), firmware packets and progress, slices and the decoder command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer_packets.h"

using namespace videorecv;

namespace {

// Offset 12 stays 0 here, so a test that expects a length there writes it itself. A size below 4
// gets no "KLEP" mark.
std::vector<uint8_t> Packet(uint32_t command, uint32_t param, uint32_t status, size_t size) {
  std::vector<uint8_t> p(size, 0);
  if (size >= 4) std::memcpy(p.data(), "KLEP", 4);
  PutU32(p, 4, command);
  PutU32(p, 8, param);
  PutU32(p, 16, status);
  return p;
}

// An entry is 264 bytes behind a 24-byte head, 288 together. The wanted size tells a reader how
// much to collect before judging: 20 until the command can be read, 288 once it is the entry
// reply, even a refused one, and 20 for the reply that ends the list.
TEST(FileListReply, EntryNeedsAll288BytesOfAnAcceptingReply) {
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    bool entry;
    size_t wanted;  // FileListReplyWanted of the whole reply
  };
  const Case cases[] = {
      {"whole entry", Packet(kFileListEntryReply, 0, 0, 288), true, 288},
      {"two packets' worth", Packet(kFileListEntryReply, 0, 0, 552), true, 288},
      {"one byte short", Packet(kFileListEntryReply, 0, 0, 287), false, 288},
      {"header only", Packet(kFileListEntryReply, 0, 0, 20), false, 288},
      {"truncated header", Packet(kFileListEntryReply, 0, 0, 19), false, 20},
      {"empty", {}, false, 20},
      {"refused", Packet(kFileListEntryReply, 0, 1, 288), false, 288},
      {"end of the list", Packet(kFileListEntryReply + 1, 0, 0, 20), false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> reply = c.reply;
    // Filling starts at 24 so that the command and status stay intact. Each byte holds its own
    // index, so the entry's last byte, 263 + 24 = 287, proves where the entry ends.
    for (size_t i = 24; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(i);
    auto entry = ParseFileListEntry(reply);
    ASSERT_EQ(entry.has_value(), c.entry);
    if (entry) {
      // The entry points into the reply and is no copy, so the reply has to outlive it.
      EXPECT_EQ(entry->data(), reply.data() + 24);
      EXPECT_EQ((*entry)[263], static_cast<uint8_t>(287));
    }
    EXPECT_EQ(FileListReplyWanted(reply), c.wanted);
  }
}

// The first two query values appear nowhere in the expected request. The fourth is used twice: its
// low byte 0x05 at 21 and the whole word at 28.
TEST(FileListRequest, FourthValueInTheByteAndTheWordAt28ThirdAt24) {
  FileListQuery q = FileListQueryOf(0x11111111, 0x22222222, 0x33333333, 0x44444405);
  Packet276 open = BuildFileListRequest(kFileListOpen, q);
  std::vector<uint8_t> expected = Packet(kFileListOpen, 0, 0, 276);
  // The length at 12 counts what follows the 20-byte header: 20 + 12 = 32, which is also the size
  // of the next request.
  PutU32(expected, 12, 12);
  expected[21] = 0x05;
  PutU32(expected, 24, 0x33333333);
  PutU32(expected, 28, 0x44444405);
  EXPECT_EQ(std::vector<uint8_t>(open.begin(), open.end()), expected);
  EXPECT_EQ(kFileListNextRequestSize, 32u);
}

// Data starts at 22, so a 1432-byte packet holds at most 1410 bytes and a declared 1411 is
// malformed. A short packet is malformed whatever its fields say, while a whole one with param 0,
// a status or another command is merely not data.
TEST(DownloadPacket, WholePacketsWithTheirDataLengthChecked) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t command, param, status, length;
    DownloadPacket::Kind kind;
  };
  const Case cases[] = {
      {"data", 1432, kDownloadData, 1, 0, 5, DownloadPacket::Kind::Data},
      {"no data", 1432, kDownloadData, 1, 0, 0, DownloadPacket::Kind::Data},
      {"full packet", 1432, kDownloadData, 1, 0, 1410, DownloadPacket::Kind::Data},
      {"length past the packet", 1432, kDownloadData, 1, 0, 1411, DownloadPacket::Kind::Malformed},
      {"length 65535", 1432, kDownloadData, 1, 0, 65535, DownloadPacket::Kind::Malformed},
      {"truncated", 1431, kDownloadData, 1, 0, 5, DownloadPacket::Kind::Malformed},
      {"empty", 0, 0, 0, 0, 0, DownloadPacket::Kind::Malformed},
      {"param 0", 1432, kDownloadData, 0, 0, 5, DownloadPacket::Kind::Other},
      {"refusal", 1432, kDownloadData, 1, 3, 5, DownloadPacket::Kind::Other},
      {"other command", 1432, kDownloadOpen, 1, 0, 5, DownloadPacket::Kind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> p = Packet(c.command, c.param, c.status, c.size);
    PutU16(p, 20, c.length);
    DownloadPacket d = ParseDownloadPacket(p);
    EXPECT_EQ(d.kind, c.kind);
    if (c.kind == DownloadPacket::Kind::Data) {
      EXPECT_EQ(d.data.size(), c.length);
      // The data is a view into the packet, valid as long as the packet's buffer is.
      EXPECT_EQ(d.data.data(), p.data() + 22);
    } else {
      EXPECT_TRUE(d.data.empty());
    }
  }
}

// The accepting answer carries the data command, not the open command, and has the file's length
// at 20. A nonzero status, another command or a missing last byte gives no length.
TEST(DownloadOpened, LengthFromAWhole24ByteAnswer) {
  std::vector<uint8_t> ok = Packet(kDownloadData, 0, 0, 24);
  PutU32(ok, 20, 123456);
  EXPECT_EQ(ParseDownloadOpened(ok), 123456u);
  EXPECT_FALSE(ParseDownloadOpened(std::span<const uint8_t>(ok).first(23)));
  std::vector<uint8_t> refused = ok;
  PutU32(refused, 16, 1);
  EXPECT_FALSE(ParseDownloadOpened(refused));
  EXPECT_FALSE(ParseDownloadOpened(Packet(kDownloadOpen, 0, 0, 24)));

  // The name field fills the packet exactly, 20 + 256 = 276. Cutting the 300 characters to 250
  // leaves zeros behind the name, so it stays terminated.
  Packet276 request = BuildDownloadRequest(std::string(300, 'n').c_str());
  EXPECT_EQ(GetU32(request, 4), kDownloadOpen);
  EXPECT_EQ(GetU32(request, 12), 256u);
  EXPECT_EQ(request[20 + 249], 'n');
  EXPECT_EQ(request[20 + 250], 0) << "the name is cut to 250 characters";
}

// Percentages round down and stop at 100: 1432 of 3000 is 47.7 and gives 47. A whole of 0 counts
// as finished, which also avoids a division by zero. Three of four billion needs 64-bit
// arithmetic.
TEST(TransferProgress, DownloadAndFirmwarePercents) {
  struct Case {
    uint64_t done, whole;
    int32_t download, firmware;
  };
  const Case cases[] = {
      {0, 10, 0, 0},           {5, 10, 50, 50},       {9, 10, 90, 90},
      {10, 10, 100, 100},      {11, 10, 100, 100},    {0, 0, 100, 100},
      {1432, 3000, 47, 47},    {4296, 3000, 100, 100},  // the last firmware packets pass the image size
      {3000000000ull, 4000000000ull, 75, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.whole));
    EXPECT_EQ(DownloadPercent(c.done, c.whole), c.download);
    EXPECT_EQ(FirmwarePercent(c.done, c.whole), c.firmware);
  }
}

// User name and password start at 20 and 36. The name is cut to 15 characters, so byte 35 stays
// zero as its terminator.
TEST(FirmwarePackets, LoginAndDataLayout) {
  FirmwareLogin login = BuildFirmwareLogin(kLoginFirmware, "user-longer-than-15", "pw");
  std::vector<uint8_t> expected(200, 0);
  std::memcpy(expected.data(), "KLEP", 4);
  PutU32(expected, 4, kLoginFirmware);
  std::memcpy(expected.data() + 20, "user-longer-tha", 15);
  std::memcpy(expected.data() + 36, "pw", 2);
  EXPECT_EQ(std::vector<uint8_t>(login.begin(), login.end()), expected);

  std::array<uint8_t, kFirmwarePacketSize> data;
  ClearFirmwarePacket(data);
  // The payload is written before the fields are set, which shows that setting them leaves it
  // alone.
  data[20] = 0xAB;
  SetFirmwareFields(data, 0x01020304, 1, 3000);
  // A cleared firmware packet is filled with the character '0', not with zero bytes, so the gaps
  // at 12 and 1428 read "0000".
  std::vector<uint8_t> want(1432, '0');
  std::memcpy(want.data(), "KLEP", 4);
  PutU32(want, 4, 0x00010001);
  PutU32(want, 8, 0x01020304);
  PutU32(want, 16, 1);
  want[20] = 0xAB;
  PutU32(want, 1420, 1);
  PutU32(want, 1424, 3000);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), want);
}

// The count is the byte count divided by 1024, rounded up: 1025 bytes need two slices and 0 bytes
// need none.
TEST(SlicePackets, CountsAndLayout) {
  struct Case {
    size_t bytes;
    size_t slices;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{800, 1}, Case{1024, 1}, Case{1025, 2}, Case{2048, 2}, Case{2049, 3},
                 Case{184320, 180}})
    EXPECT_EQ(SliceCount(c.bytes), c.slices) << c.bytes;

  std::vector<uint8_t> data(1030, 0x5A);
  // The values land at 20 (7), 24 (2049), 28 (2), 40 (1) and 44 (9000). Of the 1030 bytes offered,
  // 1024 are taken, and that count goes to 30. The length at 12 is the packet without its first 20
  // bytes, 1076 - 20 = 1056.
  SlicePacket p = BuildSlicePacket({7, 2049, 2, 1, 9000}, data);
  std::vector<uint8_t> want(1076, 0);
  std::memcpy(want.data(), "KLEP", 4);
  PutU32(want, 12, 1056);
  PutU32(want, 20, 7);
  PutU32(want, 24, 2049);
  PutU16(want, 28, 2);
  PutU16(want, 30, 1024);
  PutU32(want, 40, 1);
  PutU32(want, 44, 9000);
  std::fill(want.begin() + 52, want.end(), 0x5A);
  EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()), want) << "at most 1,024 data bytes";

  SlicePacket last = BuildSlicePacket({0, 2049, 2, 0, 0}, std::span<const uint8_t>(data).first(1));
  EXPECT_EQ(GetU16(last, 30), 1u);
  EXPECT_EQ(last[52], 0x5A);
  EXPECT_EQ(last[53], 0) << "bytes beyond the slice's data are zero";
}

TEST(FrameRecordHeader, SixteenBytesOrNothing) {
  // Numbers are low byte first: 0x10 0x27 is 0x2710, or 10000, and 0x00 0x08 is 2048.
  std::vector<uint8_t> r = {'0', '0', 'd', 'c', 1, 0, 0, 0, 0x10, 0x27, 0, 0, 0x00, 0x08, 0, 0};
  auto h = ParseFrameRecordHeader(r);
  ASSERT_TRUE(h);
  // The record's tag has no terminator of its own, so the parsed tag has to add one to be compared
  // as a string.
  EXPECT_STREQ(h->tag, "00dc");
  EXPECT_EQ(h->kind, 1u);
  EXPECT_EQ(h->timeStamp, 10000u);
  EXPECT_EQ(h->length, 2048u);
  EXPECT_FALSE(ParseFrameRecordHeader(std::span<const uint8_t>(r).first(15)));
  EXPECT_FALSE(ParseFrameRecordHeader({}));
}

TEST(NetDecoderRequest, StartCarriesTheNameStopDoesNot) {
  Packet276 start = BuildNetDecoderRequest(true, "decoder-name-that-is-long");
  std::vector<uint8_t> want(276, 0);
  std::memcpy(want.data(), "KLEP", 4);
  PutU32(want, 4, 0xD0013);
  PutU32(want, 12, 28);
  PutU32(want, 20, 2);
  PutU32(want, 24, 1);
  // The name is cut to 15 characters and ends before byte 43, which stays zero.
  std::memcpy(want.data() + 28, "decoder-name-th", 15);
  EXPECT_EQ(std::vector<uint8_t>(start.begin(), start.end()), want);
  Packet276 stop = BuildNetDecoderRequest(false, "ignored");
  // A stop keeps the length 28 and the 2 at offset 20. It differs by the 0 at 24 and the empty
  // name.
  PutU32(want, 24, 0);
  std::fill(want.begin() + 28, want.begin() + 43, 0);
  EXPECT_EQ(std::vector<uint8_t>(stop.begin(), stop.end()), want);
}

}  // namespace
