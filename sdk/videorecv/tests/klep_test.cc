// The wire formats without sockets: packet sizes, login and command builders, reply rules, frame
// reassembly from slices, the Pelco encoders and the alarm record.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "equip_session.h"
#include "klep.h"
#include "param_commands.h"
#include "ptz_encoder.h"
#include "videorecv_sdk.h"

using namespace videorecv;

namespace {

// Packets are built in memory, passed to the library's builders and parsers, and checked byte by
// byte or by the returned result, mostly from tables of cases. Bytes views a packet as a span,
// which gives the readers its bounds. For reassembly, a Slice describes one packet, MakePacket
// builds it and FrameAssembler copies its data into a buffer the test owns, which must outlive the
// assembler. An assembler carries its state from one Feed to the next, so the order of slices
// matters and each case starts with a new one.
std::span<const uint8_t> Bytes(const Packet276& p) { return {p.data(), p.size()}; }

TEST(KlepFormat, SizesOfTheWireRecords) {
  // These structures are laid over raw bytes, so padding or a changed field would shift what
  // follows. A video packet is 52 + 1024 bytes, an audio packet 52 + 800.
  EXPECT_EQ(sizeof(PacketHeader), 20u);
  EXPECT_EQ(sizeof(CommandPacket), 276u);
  EXPECT_EQ(sizeof(LoginPacket), 276u);
  EXPECT_EQ(sizeof(VideoPacket), 1076u);
  EXPECT_EQ(sizeof(AudioPacket), 852u);
  EXPECT_EQ(sizeof(PK_LoginInfo), 140u);
  EXPECT_EQ(sizeof(PK_UserRecord), 44u);
  EXPECT_EQ(sizeof(PK_AlarmRecord), 276u);
  EXPECT_EQ(kUserListMax, 22u);
}

TEST(KlepFormat, LoginPacketCutsCredentialsToFifteenCharacters) {
  Packet276 p = BuildLoginPacket(kLoginCommand, 0, "user-name-longer-than-16", "password-also-too-long", 1700000000, 7);
  EXPECT_EQ(std::memcmp(p.data(), "KLEP", 4), 0);
  EXPECT_EQ(GetU32(Bytes(p), 4), kLoginCommand);
  EXPECT_EQ(GetU32(Bytes(p), 8), 0u);
  EXPECT_EQ(GetU32(Bytes(p), 12), 60u);
  EXPECT_EQ(GetU32(Bytes(p), 16), 0u);
  // Each text field has 16 bytes, and the last one stays zero as terminator: the name fills 20 to
  // 34 and byte 35 ends it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[20])), "user-name-longe");
  EXPECT_EQ(p[35], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[36])), "password-also-t");
  EXPECT_EQ(p[51], 0);
  EXPECT_EQ(GetU32(Bytes(p), 52), 1700000000u);
  EXPECT_EQ(GetU32(Bytes(p), 56), 7u);
  // The last field ends at 56 + 4 = 60 and the rest must be zero. ASSERT stops at the first wrong
  // byte instead of reporting up to 216.
  for (size_t i = 60; i < p.size(); ++i) ASSERT_EQ(p[i], 0) << i;

  // A null name gives an empty field, the same as an empty string.
  Packet276 media = BuildLoginPacket(kLoginVideo, 3, nullptr, "", 0, 1);
  EXPECT_EQ(GetU32(Bytes(media), 8), 3u);
  EXPECT_EQ(media[20], 0);
}

TEST(KlepFormat, ReplyAcceptanceRule) {
  struct Case {
    const char* name;
    size_t size;
    uint32_t command;
    uint32_t status;
    bool accepted;
  } cases[] = {
      {"accepted", 276, 0x40002, 0, true},
      {"header only", 20, 0x40002, 0, true},
      {"truncated header", 19, 0x40002, 0, false},
      {"empty", 0, 0x40002, 0, false},
      {"status nonzero", 276, 0x40002, 1, false},
      {"wrong code", 276, 0x40003, 0, false},
  };
  for (const Case& c : cases) {
    Packet276 p = MakeCommand(c.command, 0);
    PutU32(p, 16, c.status);
    // The packet behind the span is whole; only the size passed differs. At 19 bytes the 20-byte
    // header is incomplete, so the matching code and status must not count.
    EXPECT_EQ(ReplyAccepted({p.data(), c.size}, 0x40002), c.accepted) << c.name;
  }
}

TEST(KlepFormat, ReplyBytesWantedReadsTheUserCount) {
  // The last argument lands in the field at offset 8, which a user list reads as its number of
  // users.
  Packet276 p = MakeCommand(0x20002, 0, 3);
  EXPECT_EQ(ReplyBytesWanted({p.data(), 10}, 1000, true), 1000u);  // header not yet complete
  // Three records of 44 bytes after the header make 152.
  EXPECT_EQ(ReplyBytesWanted({p.data(), 20}, 1000, true), 20u + 3 * 44);
  PutU32(p, 8, 500);
  // A count of 500 is capped at 22 records, which gives 988 bytes and stays under the limit of
  // 1000.
  EXPECT_EQ(ReplyBytesWanted({p.data(), 20}, 1000, true), 20u + 22 * 44);
  // Without the user list flag the count is ignored and the given limit comes back.
  EXPECT_EQ(ReplyBytesWanted({p.data(), 20}, 276, false), 276u);
}

TEST(KlepFormat, TextFieldsStayInsideTheirBounds) {
  Packet276 p{};
  // Only six characters fit from offset 270 to 275, and no terminator follows them.
  PutText(p, 270, "0123456789", 50);  // cut at the end of the packet
  EXPECT_EQ(p[275], '5');
  char out[4];
  std::memset(out, 'x', sizeof out);
  // A four-byte output takes three characters and the terminator, although more text is available.
  GetText(Bytes(p), 270, out, sizeof out);
  EXPECT_STREQ(out, "012");
  // An offset beyond the packet still writes a terminator, so the old text does not remain in the
  // output.
  GetText(Bytes(p), 300, out, sizeof out);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(GetU32(Bytes(p), 274), static_cast<uint32_t>('4' | ('5' << 8)));  // past the end reads 0
}

TEST(KlepFormat, MediaRefusalOnlyFromAnAnswerWithStatus) {
  Packet276 p = MakeCommand(kMediaAnswer, 0);
  EXPECT_EQ(MediaRefusalStatus(Bytes(p)), 0u);
  PutU32(p, 16, 1);
  EXPECT_EQ(MediaRefusalStatus(Bytes(p)), 1u);
  // The status is still 1, so the 0 expected next comes from the command code alone.
  PutU32(p, 4, 0x12345);
  EXPECT_EQ(MediaRefusalStatus(Bytes(p)), 0u);
  EXPECT_EQ(MediaRefusalStatus({p.data(), 19}), 0u);
}

// Frame reassembly.
struct Slice {
  uint32_t frame;
  uint32_t total;
  uint16_t slice;
  uint16_t length;
  // A low byte of 0 marks a key frame, from which assembly can start again; the cases use 1 for
  // other frames.
  uint32_t type;
};

// The data is filled with a letter for the slice number, 'a' for slice 0, and seconds is 100 plus
// the frame number, so copied data and header fields can be recognised.
std::unique_ptr<VideoPacket> MakePacket(const Slice& s) {
  auto p = std::make_unique<VideoPacket>();
  std::memset(p.get(), 0, sizeof *p);
  p->h.sequence = s.frame;
  p->h.totalLength = s.total;
  p->h.sliceNumber = s.slice;
  p->h.sliceLength = s.length;
  p->h.frameType = s.type;
  p->h.seconds = 100 + s.frame;
  // Some cases declare more than 1024 bytes. The header keeps that false length, but the fill
  // stops at the end of the data area.
  std::memset(p->data, static_cast<int>('a' + s.slice), std::min<size_t>(s.length, sizeof p->data));
  return p;
}

struct AssemblyCase {
  const char* name;
  std::vector<Slice> slices;
  std::vector<uint32_t> completeFrames;  // frame numbers completed, in order
};

TEST(FrameAssembler, CasesOfSlicesAndDrops) {
  using R = FrameAssembler::Result;
  // A drop also costs the frames that follow until a key frame. With slice 2 missing, frame 1 is
  // dropped at slice 3, frame 2 is whole but not a key frame and is skipped, and frame 3
  // completes. The frame of 184320 bytes gets only its first slice here, so nothing completes.
  const AssemblyCase cases[] = {
      {"1000 bytes in one slice", {{1, 1000, 0, 1000, 0}}, {1}},
      {"3000 bytes in three slices", {{1, 3000, 0, 1024, 0}, {1, 3000, 1, 1024, 0}, {1, 3000, 2, 952, 0}}, {1}},
      {"non-key frames before the first key frame are skipped",
       {{1, 100, 0, 100, 1}, {2, 100, 0, 100, 0}, {3, 100, 0, 100, 1}},
       {2, 3}},
      {"missing slice drops the frame until the next key frame",
       {{1, 3000, 0, 1024, 0}, {1, 3000, 1, 1024, 0}, {1, 3000, 3, 952, 0}, {2, 100, 0, 100, 1}, {3, 100, 0, 100, 0}},
       {3}},
      {"a slice of another frame drops the partial one",
       {{1, 3000, 0, 1024, 0}, {2, 3000, 1, 1024, 0}, {3, 10, 0, 10, 0}},
       {3}},
      {"a continuation while waiting for a start returns to resync",
       {{1, 10, 0, 10, 0}, {2, 10, 1, 10, 1}, {3, 10, 0, 10, 1}, {4, 10, 0, 10, 0}},
       {1, 4}},
      {"slice over 1024 bytes is dropped", {{1, 3000, 0, 2000, 0}, {2, 10, 0, 10, 0}}, {2}},
      {"slice over 1024 bytes mid-frame is dropped",
       {{1, 3000, 0, 1024, 0}, {1, 3000, 1, 2000, 0}, {2, 10, 0, 10, 0}},
       {2}},
      {"frame over 184320 bytes is dropped", {{1, 184321, 0, 1024, 0}, {2, 10, 0, 10, 0}}, {2}},
      {"frame of 184320 bytes fits", {{1, 184320, 0, 1024, 0}}, {}},
      {"empty frame is dropped", {{1, 0, 0, 0, 0}, {2, 10, 0, 10, 0}}, {2}},
      {"only the low byte of the type counts", {{1, 10, 0, 10, 0x100}}, {1}},
  };
  auto data = std::make_unique<uint8_t[]>(kFrameDataMax);
  for (const AssemblyCase& c : cases) {
    // The buffer is shared by all cases, but a new assembler starts out waiting for a key frame.
    FrameAssembler a(data.get());
    std::vector<uint32_t> done;
    for (const Slice& s : c.slices) {
      auto p = MakePacket(s);
      if (a.Feed(*p) == R::Complete) {
        done.push_back(a.FrameNumber());
        if (s.total == 1000) {
          EXPECT_EQ(a.Length(), 1000u);
        }
      }
    }
    EXPECT_EQ(done, c.completeFrames) << c.name;
  }
}

TEST(FrameAssembler, FillsTheWholeDataAreaWithoutOverflow) {
  auto data = std::make_unique<uint8_t[]>(kFrameDataMax);
  FrameAssembler a(data.get());
  const uint32_t total = kFrameDataMax;
  FrameAssembler::Result r{};
  uint16_t slice = 0;
  // 184320 / 1024 is exactly 180 slices; r keeps the result of the last one, which must complete
  // the frame.
  for (uint32_t copied = 0; copied < total; copied += 1024, ++slice)
    r = a.Feed(*MakePacket({9, total, slice, 1024, 0}));
  EXPECT_EQ(r, FrameAssembler::Result::Complete);
  EXPECT_EQ(a.Length(), total);
  // Slices of 1000 bytes pass the end of the area before the total is reached: dropped, not
  // written past the end.
  FrameAssembler b(data.get());
  slice = 0;
  // After 184 slices 184000 bytes are stored. The 185th would end at 185000, beyond 184320, so it
  // is the one dropped.
  for (uint32_t copied = 0; copied < total; copied += 1000, ++slice) r = b.Feed(*MakePacket({9, total, slice, 1000, 0}));
  EXPECT_EQ(r, FrameAssembler::Result::Dropped);
  EXPECT_TRUE(b.Resynchronising());
}

TEST(FrameAssembler, CopiesSliceDataInOrderAndKeepsTheHeader) {
  auto data = std::make_unique<uint8_t[]>(kFrameDataMax);
  FrameAssembler a(data.get());
  // 2053 bytes arrive as 1024 + 1024 + 5, so the last byte is at index 2052 and belongs to slice
  // 2.
  a.Feed(*MakePacket({7, 2048 + 5, 0, 1024, 0}));
  a.Feed(*MakePacket({7, 2048 + 5, 1, 1024, 0}));
  ASSERT_EQ(a.Feed(*MakePacket({7, 2048 + 5, 2, 5, 0})), FrameAssembler::Result::Complete);
  EXPECT_EQ(data[0], 'a');
  EXPECT_EQ(data[1024], 'b');
  EXPECT_EQ(data[2048 + 4], 'c');
  EXPECT_EQ(a.FrameNumber(), 7u);
  EXPECT_EQ(a.FrameType(), 0);
  EXPECT_EQ(a.Seconds(), 107u);
}

TEST(FrameAssembler, AbortWaitsForTheNextKeyFrame) {
  auto data = std::make_unique<uint8_t[]>(kFrameDataMax);
  FrameAssembler a(data.get());
  // A complete key frame ends the initial wait; without it the non-key frame below would be
  // ignored before Abort had any effect.
  a.Feed(*MakePacket({1, 10, 0, 10, 0}));
  EXPECT_FALSE(a.Resynchronising());
  a.Feed(*MakePacket({2, 3000, 0, 1024, 1}));
  a.Abort();
  EXPECT_TRUE(a.Resynchronising());
  // A whole frame in one slice, ignored only because it is not a key frame.
  EXPECT_EQ(a.Feed(*MakePacket({3, 10, 0, 10, 1})), FrameAssembler::Result::Ignored);
  EXPECT_EQ(a.Feed(*MakePacket({4, 10, 0, 10, 0})), FrameAssembler::Result::Complete);
}

TEST(AudioPacket, DeclaredLengthIsCappedAt800) {
  AudioPacket p{};
  // 900 would run past the 800-byte data area of the packet, so the length is cut there.
  p.h.totalLength = 900;
  EXPECT_EQ(AudioDataLength(p), 800u);
  p.h.totalLength = 320;
  EXPECT_EQ(AudioDataLength(p), 320u);
}

// Pelco encoders.
TEST(PtzEncoder, PublishedVectors) {
  // Packets that start with FF end in the sum of bytes 1 to 5: 01 + 08 + 20 = 29 in the first row.
  // Those that start with A0 end in the XOR of the bytes between A0 and AF, and carry the address
  // less one, so address 3 is sent as 02.
  struct Case {
    int32_t protocol, address, action, argument;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0, 1, 6, 0x20, {0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29}},
      {0, 2, 300, 5, {0xFF, 0x02, 0x00, 0x03, 0x00, 0x05, 0x0A}},
      {1, 1, 2, 0x20, {0xA0, 0x00, 0x00, 0x04, 0x20, 0x20, 0xAF, 0x04}},
      {1, 3, 1, 0, {0xA0, 0x02, 0x00, 0x00, 0x30, 0x30, 0xAF, 0x02}},
      {5, 1, 4, 0x10, {0xFF, 0x01, 0x00, 0x02, 0x3F, 0x3F, 0x81}},
      {0, 1, 18, 0, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}},     // auto scan off: stop
      {0, 1, 18, 1, {0xFF, 0x01, 0x00, 0x07, 0x00, 0x63, 0x6B}},     // auto scan on: preset 99
      {5, 1, 18, 0, {0xFF, 0x01, 0x00, 0x07, 0x00, 0x60, 0x68}},     // fixed: preset 96
      {0, 1, 100, 0, {0xFF, 0x01, 0x02, 0x00, 0x00, 0x00, 0x03}},    // iris on
      {1, 1, 108, 9, {0xA0, 0x00, 0x00, 0x40, 0x09, 0x09, 0xAF, 0x40}},  // Pelco-P tele is 0x40
      {0, 1, 202, 0, {0xFF, 0x01, 0x00, 0x0B, 0x00, 0x01, 0x0D}},    // auxiliary off
  };
  for (const Case& c : cases) {
    auto e = CreatePtzEncoder(c.protocol);
    EXPECT_EQ(e->DoAction(c.address, c.action, c.argument), 1);
    std::vector<uint8_t> got(e->Packet(), e->Packet() + e->Length());
    EXPECT_EQ(got, c.bytes) << "protocol " << c.protocol << " action " << c.action;
  }
}

TEST(PtzEncoder, UnknownActionKeepsThePreviousPacketAndSerialSettings) {
  auto e = CreatePtzEncoder(0);
  e->DoAction(1, 6, 0x20);
  std::vector<uint8_t> before(e->Packet(), e->Packet() + 7);
  // Action 20 is not known to this encoder, so neither address 4 nor argument 0x30 may reach the
  // packet.
  e->DoAction(4, 20, 0x30);
  EXPECT_EQ(std::vector<uint8_t>(e->Packet(), e->Packet() + 7), before);
  // Called for its effect: the three getters below read what it sets.
  e->GetSerialSettings();
  EXPECT_EQ(e->DataBits(), 8);
  EXPECT_EQ(e->StopBits(), 1);
  EXPECT_EQ(e->Parity(), 'n');
  // A protocol number without an encoder of its own, here 7, falls back to the recorder's.
  EXPECT_EQ(CreatePtzEncoder(7)->Protocol(), kPtzProtocolRecorder);
  // The length is known before any action has been encoded.
  EXPECT_EQ(CreatePtzEncoder(1)->Length(), 8);
}

// Alarm records.
TEST(AlarmRecord, TypesAreFilledInRenamedOrIgnored) {
  // The text area at 28 is filled with 32 letters z, so text written without a terminator would
  // show trailing ones.
  auto make = [](uint32_t type, uint32_t command = kAlarmPacket, const char* magic = "KLEP") {
    std::array<uint8_t, 276> p{};
    std::memcpy(p.data(), magic, 4);
    PutU32(p, 4, command);
    PutU32(p, 24, type);
    std::memset(&p[28], 'z', 32);
    return p;
  };
  // Only a recognisable pattern: it is stored and compared, never dereferenced.
  void* video = reinterpret_cast<void*>(uintptr_t{0x1122334455667788});
  uint8_t raw[276];
  auto run = [&](std::array<uint8_t, 276> p, void* first) {
    // PrepareAlarm changes the record in place, so each run works on a fresh copy and the checks
    // read raw afterwards.
    std::memcpy(raw, p.data(), 276);
    return PrepareAlarm(raw, first);
  };
  EXPECT_EQ(run(make(1), video), AlarmAction::Deliver);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 28)), kMotionAlarmText);
  // Compares the constant with its exact bytes, so a source file saved in another encoding cannot
  // change the text unnoticed.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 28)), "\xD2\xC6\xB6\xAF\xD5\xEC\xB2\xE2\xB7\xA2\xC9\xFA\xB1\xA8\xBE\xAF");
  void* stored;
  // Offset 148 is not a multiple of 8, so the pointer is copied out rather than read in place.
  std::memcpy(&stored, raw + 148, sizeof stored);
  EXPECT_EQ(stored, video);
  EXPECT_EQ(run(make(2), nullptr), AlarmAction::Deliver);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw + 28)), "I/O\xB1\xE4\xBB\xAF\xB1\xA8\xBE\xAF");
  // The record of the second run must hold the null it was given, not the handle of the first.
  std::memcpy(&stored, raw + 148, sizeof stored);
  EXPECT_EQ(stored, nullptr);
  EXPECT_EQ(run(make(4), video), AlarmAction::Rename);
  EXPECT_EQ(run(make(3), video), AlarmAction::Unknown);
  EXPECT_EQ(run(make(1, 0x30002), video), AlarmAction::Ignore);
  EXPECT_EQ(run(make(1, kAlarmPacket, "PELK"), video), AlarmAction::Ignore);
}

// The parameter table: one row per command, codes unique per direction where the recorder's
// protocol makes them so.
TEST(ParamTable, EveryRowIsWellFormed) {
  for (const CommandRow& row : AllRows()) {
    EXPECT_NE(row.code, 0u) << row.name;
    // 256 is what a 276-byte packet has left after its 20-byte header.
    EXPECT_LE(row.length, 256u) << row.name;
    for (const Field& f : row.request) {
      // The first field of kind None ends the used part of the array.
      if (f.kind == Kind::None) break;
      EXPECT_LE(f.offset + f.size, 276) << row.name;
      // Request fields must stay clear of the header. Response fields have no such lower limit,
      // since an answer may carry values in its header.
      EXPECT_GE(f.offset, 20) << row.name;
    }
    for (const Field& f : row.response) {
      if (f.kind == Kind::None) break;
      EXPECT_LE(f.offset + f.size, 276) << row.name;
    }
  }
  // The names show that Row still pairs each command with its own row.
  EXPECT_STREQ(Row(Cmd::ResetAll).name, "PK_ResetAll");
  // These two commands are answered with their own code.
  EXPECT_EQ(Row(Cmd::ResetAll).reply, Row(Cmd::ResetAll).code);
  EXPECT_EQ(Row(Cmd::SetAudioConfig).reply, Row(Cmd::SetAudioConfig).code);
  EXPECT_STREQ(Row(Cmd::GetAlarmLink).name, "PK_GetAlarmLink");
}

}  // namespace
