/*
 * Turns a table row and a list of argument values into one exchange with the device. RunCommand
 * finds the row by its Cmd index, has BuildRequest lay the values into a cleared 276-byte packet,
 * sends it over the session, checks the reply's code and status, then has ReadResponse copy the
 * reply fields to the caller's pointers. Values and outputs are matched to fields purely by
 * position, so an export's argument order and its row must change together. Offsets count from the
 * start of the packet, so the payload begins at 20, after the header.
 */
#include "param_commands.h"

#include <algorithm>
#include <cstring>

#include "equip_session.h"
#include "klep.h"

namespace videorecv {
namespace {

using K = Kind;
// The size is filled in for the fixed-width kinds too, but BuildRequest and ReadResponse read it
// only for Text and Bytes; for the others the kind alone decides the width.
constexpr Field U8(uint16_t o) { return {o, K::U8, 1}; }
constexpr Field U16(uint16_t o) { return {o, K::U16, 2}; }
constexpr Field U32(uint16_t o) { return {o, K::U32, 4}; }
// The three Int kinds are for replies, where the caller's variable is a 32-bit integer though the
// wire field is narrower. In a request list BuildRequest would take its default branch and leave
// the bytes 0.
constexpr Field U8I(uint16_t o) { return {o, K::U8Int, 1}; }
constexpr Field S8I(uint16_t o) { return {o, K::S8Int, 1}; }
constexpr Field U16I(uint16_t o) { return {o, K::U16Int, 2}; }
// A reply's size includes the NUL, so the same wire text has two sizes: PK_SetNetParameter sends
// Text(26, 23) and PK_GetNetParameter reads Text(26, 24), both at most 23 characters.
constexpr Field Text(uint16_t o, uint16_t n) { return {o, K::Text, n}; }
constexpr Field Bytes(uint16_t o, uint16_t n) { return {o, K::Bytes, n}; }

using O = Outcome;

// Request text sizes are the characters sent; response text sizes are the caller's buffer (one
// byte of it kept for the NUL).
constexpr CommandRow kRows[] = {
    {"PK_QueryUser", 0x20001, 0, 0, O::Param, {}, {}},
    {"PK_AddUser", 0x20003, 44, 0x20004, O::Accepted, {Text(24, 15), Text(40, 15), U32(56)}, {U32(20)}},
    {"PK_DeleteUser", 0x20005, 44, 0x20006, O::Accepted, {U32(20)}, {}},
    {"PK_SetFrameParameter", 0x40001, 16, 0x40002, O::Accepted, {U32(20), U32(24), U32(32)}, {}},
    {"PK_GetFrameParameterII", 0x50001, 16, 0x50002, O::Accepted, {}, {U32(20), U32(24), U32(28)}},
    {"PK_SetRateControl", 0x40005, 16, 0x40006, O::Accepted, {U32(20), U32(24), U32(28)}, {}},
    {"PK_GetRateControl", 0x50005, 16, 0x50006, O::Accepted, {}, {U32(20), U32(24)}},
    {"PK_SetImageParameterII", 0x40003, 28, 0x40004, O::Accepted, {U32(20), U32(24), U32(28), U32(32), U32(36)}, {}},
    {"PK_GetImageParameterII", 0x50003, 28, 0x50004, O::Accepted, {}, {U32(20), U32(24), U32(28), U32(32)}},
    {"PK_SetImageFlip", 0x50101, 4, 0x50102, O::Accepted, {U8(21), U8(20), U8(22)}, {}},
    {"PK_GetImageFlip", 0x50103, 4, 0x50104, O::Accepted, {}, {U8I(21), U8I(20), U8I(22)}},
    {"PK_SetMotionDetect", 0x60005, 72, 0x60006, O::Accepted, {Bytes(32, 16), U32(28), U32(88)}, {}},
    {"PK_GetMotionDetect", 0x60007, 72, 0x60008, O::Accepted, {U32(88)}, {Bytes(32, 16), U32(28)}},
    {"PK_SetMotionDetectEnable", 0x60001, 72, 0x60002, O::Accepted, {U32(24), U32(88)}, {}},
    {"PK_GetMotionDetectEnable", 0x60003, 72, 0x60004, O::ValueAt24, {}, {}},
    {"PK_SetDisplayText", 0x70001, 76, 0x70002, O::Accepted, {Bytes(32, 63), U32(24), U32(28)}, {}},
    {"PK_SetPtzParameterII", 0x80001, 28, 0x80002, O::Accepted,
     {U32(20), U32(24), U32(28), U32(32), U32(36), U16(40), U16(42)}, {}},
    {"PK_GetPtzParameterII", 0x80003, 28, 0x80004, O::Accepted, {}, {U32(20), U32(24), U32(28), U16I(42)}},
    {"PK_SetPtzParameterA", 0x91001, 88, 0x91002, O::Accepted,
     {Text(20, 5), U32(92), U8(96), U8(97), U8(98), U8(99), U8(100), U8(101)}, {}},
    {"PK_GetPtzParameterA", 0x91003, 88, 0x91004, O::Accepted, {},
     {Text(28, 48), Text(20, 5), U32(92), U8(96), U8(97), U8(98), U8(99), U8(100), U8(101)}},
    {"PK_PTZcommand", 0x90001, 12, 0x90002, O::Accepted, {U16(20)}, {}},
    {"SerailPortDataWrite", 0x90001, 144, 0, O::SendOnly, {U32(28), Bytes(32, 128)}, {}},
    {"SerailPortDataRead", 0x90001, 144, 0x90002, O::Accepted, {U32(28)}, {}},
    {"PK_SetNetParameter", 0xD0001, 140, 0xD0002, O::Accepted,
     {U32(20), U16(24), Text(26, 23), Text(50, 23), Text(74, 15), Text(90, 15), Text(106, 15), U16(122)}, {}},
    {"PK_GetNetParameter", 0xD0003, 140, 0xD0004, O::Accepted, {},
     {U32(20), U16(24), Text(26, 24), Text(50, 24), Text(74, 16), Text(90, 16), Text(106, 16), U16(122)}},
    {"PK_SetWiFiParameter", 0xD1001, 140, 0xD1002, O::Accepted,
     {U32(20), Text(26, 23), Text(50, 23), Text(74, 15), Text(90, 15), Text(106, 15), U16(122), U8(124),
      Text(125, 15), U8(141), Text(142, 15), U8(158), U8(159)},
     {}},
    {"PK_GetWiFiParameter", 0xD1003, 140, 0xD1004, O::Accepted, {},
     {U32(20), Text(26, 24), Text(50, 24), Text(74, 16), Text(90, 16), Text(106, 16), U8(124), Text(125, 16),
      U8(141), Text(142, 16), U8(158), U8(159)}},
    {"PK_ResetAll", 0xF0050001, 20, 0xF0050001, O::Accepted, {}, {}},
    {"PK_RebootHost", 0xD0005, 0, 0xD0006, O::Accepted, {}, {}},
    {"SaveConfig2Flash", 0xE0020107, 0, 0xE0020108, O::Accepted, {U32(20), U32(24)}, {}},
    {"PK_SetSystemTime", 0xC0001, 0, 0xC0002, O::Accepted, {Text(20, 32)}, {}},
    {"PK_GetSystemTime", 0xC0003, 0, 0xC0004, O::Param, {}, {}},
    {"PK_SetSystemTimeII", 0xC0001, 0, 0xC0002, O::Accepted, {Text(20, 32), U8(80), Text(81, 97), U16(182), U16(184)}, {}},
    {"PK_GetSystemTimeII", 0xC0003, 0, 0xC0004, O::Param, {}, {S8I(80), Text(81, 98), U16(182), U16(184)}},
    {"PK_GetSoftwareVer", 0xC1003, 0, 0xC1004, O::Accepted, {}, {U32(56), U32(52)}},
    {"PK_SetDevRecordInfo", 0xF0010001, 68, 0xF0010002, O::Accepted,
     {U8(20), U8(21), U8(22), U8(23), U8(24), U8(25), U8(26), Bytes(28, 60)}, {}},
    {"PK_GetDevRecordInfo", 0xF0010003, 0, 0xF0010004, O::Accepted, {},
     {U8(20), U8(21), U8(22), U8(23), U8(24), U8(25), U8(26), Bytes(28, 48)}},
    {"PK_SetPPPOEInfo", 0xF0010009, 72, 0xF001000A, O::Accepted, {U8(20), Text(21, 50), Text(71, 20)}, {}},
    {"PK_GetPPPOEInfo", 0xF001000B, 0, 0xF001000C, O::Accepted, {}, {U8(20), Text(21, 50), Text(71, 20)}},
    {"PK_SetDDNSInfo", 0xF0010005, 144, 0xF0010006, O::Accepted,
     {U8(20), U8(21), Text(22, 100), Text(122, 20), Text(142, 20)}, {}},
    {"PK_GetDDNSInfo", 0xF0010007, 0, 0xF0010008, O::Accepted, {},
     {U8(20), U8(21), Text(22, 100), Text(122, 20), Text(142, 20)}},
    {"SetAudioConfig", 0x50009, 40, 0x50009, O::Accepted, {U8(20), U8(21), U8(24), U8(22), U8(23)}, {}},
    {"GetAudioConfig", 0x50007, 0, 0x50008, O::Param, {}, {U8(20), U8(21), U8(24), U8(22), U8(23)}},
    {"SetPushServer", 0xF00A0003, 108, 0xF00A0004, O::Accepted, {U8(20), Text(21, 99), U16(122)}, {}},
    {"GetPushServer", 0xF00A0001, 0, 0xF00A0002, O::Param, {U8(20)}, {Text(21, 98), U16(122)}},
    {"SetMAILServer", 0x100103, 160, 0x100104, O::Accepted,
     {U8(20), Text(21, 99), U16(122), Text(124, 20), Text(149, 20)}, {}},
    {"GetMAILServer", 0x100101, 0, 0x100102, O::Param, {U8(20)},
     {Text(21, 98), U16(122), Text(124, 20), Text(149, 20)}},
    {"SetFTPServer", 0x10000B, 160, 0x10000C, O::Accepted,
     {U8(20), Text(21, 99), U16(122), Text(124, 20), Text(149, 20)}, {}},
    {"GetFTPServer", 0x100009, 0, 0x10000A, O::Param, {U8(20)},
     {Text(21, 98), U16(122), Text(124, 20), Text(149, 20)}},
    {"SetCellPhoneStreamServer", 0x100007, 160, 0x100008, O::Accepted,
     {U8(20), Text(21, 99), U16(122), Text(124, 20), Text(149, 20), U8(174), U8(175), U8(176)}, {}},
    {"GetCellPhoneStreamServer", 0x100005, 0, 0x100006, O::Accepted, {U8(20)},
     {Text(21, 98), U16(122), Text(124, 20), Text(149, 20), U8(174), U8(175)}},
    {"FactorySet", 0x100201, 4, 0x100202, O::Accepted, {U8(20), U8(21), U8(22)}, {}},
    {"FactoryGet", 0x100203, 0, 0x100204, O::Accepted, {}, {}},
    {"PK_SetAlarmLink", 0xB0003, 36, 0xB0004, O::Accepted, {U32(20), Bytes(24, 32)}, {}},
    {"PK_GetAlarmLink", 0xB0001, 36, 0xB0002, O::Accepted, {U32(20)}, {Bytes(24, 32)}},
};
// This checks the number of rows, not their order. Two swapped rows would still compile and Row
// would then return another command's code, so a new Cmd value must go in at the same position as
// its row.
static_assert(std::size(kRows) == static_cast<size_t>(Cmd::Count), "one row per command, in Cmd order");

}  // namespace

// The index is not checked: Cmd::Count equals the table size and would read one past the last row.
const CommandRow& Row(Cmd c) { return kRows[static_cast<size_t>(c)]; }
std::span<const CommandRow> AllRows() { return kRows; }

// out must hold at least 276 bytes, since the whole cleared base packet is copied in first; fields
// that get no value therefore go out as 0. The loop ends at the first None field, so a row's
// fields must be listed without gaps.
void BuildRequest(const CommandRow& row, std::span<const Value> values, uint32_t param, std::span<uint8_t> out) {
  Packet276 base = MakeCommand(row.code, row.length, param);
  std::copy(base.begin(), base.end(), out.begin());
  for (size_t i = 0; i < kMaxFields && row.request[i].kind != Kind::None && i < values.size(); ++i) {
    const Field& f = row.request[i];
    const Value& v = values[i];
    switch (f.kind) {
      case Kind::U8: PutU8(out, f.offset, v.number); break;
      // Value keeps a negative integer as its unsigned bit pattern, so -1 goes out here as 0xFFFF.
      case Kind::U16: PutU16(out, f.offset, v.number); break;
      case Kind::U32: PutU32(out, f.offset, v.number); break;
      case Kind::Text: PutText(out, f.offset, static_cast<const char*>(v.data), f.size); break;
      case Kind::Bytes:
        // A NULL block leaves zeros. The copy takes the smallest of the argument, the field and
        // the room left: for Bytes(32, 16), 20 given bytes are cut to 16, while 10 leave the last
        // 6 at 0. The offset is tested first because out.size() - f.offset would wrap round for a
        // field past the end.
        if (v.data && f.offset < out.size())
          std::memcpy(out.data() + f.offset, v.data, std::min<size_t>({v.length, f.size, out.size() - f.offset}));
        break;
      default: break;
    }
  }
}

// The void pointers carry no type, so the caller must pass a variable as wide as the field's kind
// writes, and a buffer of f.size bytes for Text and Bytes.
void ReadResponse(const CommandRow& row, std::span<const uint8_t> reply, std::span<void* const> outputs) {
  for (size_t i = 0; i < kMaxFields && row.response[i].kind != Kind::None && i < outputs.size(); ++i) {
    const Field& f = row.response[i];
    void* out = outputs[i];
    // A skipped output still uses up its position, so the ones after it keep matching their
    // fields.
    if (!out) continue;
    switch (f.kind) {
      case Kind::U8: *static_cast<uint8_t*>(out) = static_cast<uint8_t>(GetU8(reply, f.offset)); break;
      case Kind::U16: {
        uint16_t v = static_cast<uint16_t>(GetU16(reply, f.offset));
        // memcpy makes no demand on the alignment of the caller's variable, which a void pointer
        // does not reveal.
        std::memcpy(out, &v, sizeof v);
        break;
      }
      case Kind::U32: {
        uint32_t v = GetU32(reply, f.offset);
        std::memcpy(out, &v, sizeof v);
        break;
      }
      case Kind::U8Int:
      case Kind::S8Int:
      case Kind::U16Int: {
        // The int8_t cast carries the sign into the wider output: the byte 0xF8 becomes -8 as
        // S8Int but 248 as U8Int.
        int32_t v = f.kind == Kind::U8Int   ? static_cast<int32_t>(GetU8(reply, f.offset))
                    : f.kind == Kind::S8Int ? static_cast<int32_t>(static_cast<int8_t>(GetU8(reply, f.offset)))
                                            : static_cast<int32_t>(GetU16(reply, f.offset));
        std::memcpy(out, &v, sizeof v);
        break;
      }
      case Kind::Text: GetText(reply, f.offset, static_cast<char*>(out), f.size); break;
      case Kind::Bytes:
        // GetU8 gives 0 past the end of the span, where one memcpy would read beyond it. The
        // output gets all f.size bytes and no NUL, for example 48 for the last field of
        // PK_GetDevRecordInfo.
        for (size_t k = 0; k < f.size; ++k) static_cast<uint8_t*>(out)[k] = static_cast<uint8_t>(GetU8(reply, f.offset + k));
        break;
      default: break;
    }
  }
}

int32_t RunCommand(CEquipSession* session, Cmd c, std::span<const Value> values, std::span<void* const> outputs,
                   uint32_t param) {
  if (!session) return 0;
  const CommandRow& row = Row(c);
  Packet276 request{};
  BuildRequest(row, values, param, request);
  // With no reply buffer, success means that SendCommand returned the full 276 bytes. The row's
  // reply code and the outputs are not used on this path.
  if (row.outcome == Outcome::SendOnly)
    return session->SendCommand(request.data(), static_cast<int>(request.size()), nullptr, 0,
                                kCommandReplyWaitSeconds) == static_cast<int>(request.size());
  uint8_t reply[kCommandPacketSize];
  int n = session->SendCommand(request.data(), static_cast<int>(request.size()), reply, sizeof reply,
                               kCommandReplyWaitSeconds);
  // This test must stay ahead of ReadResponse, because the outputs keep their old values on
  // failure only through that order. Acceptance also implies a whole header, so the Param word at
  // 8 has arrived when it is read below.
  if (n <= 0 || !ReplyAccepted({reply, static_cast<size_t>(n)}, row.reply)) return 0;
  ReadResponse(row, reply, outputs);
  // Param and ValueAt24 return the device's word as it is, so a 0 there looks the same as a
  // failure, although the outputs were filled. SendOnly has already returned, which leaves
  // Accepted for the default.
  switch (row.outcome) {
    case Outcome::Param: return static_cast<int32_t>(GetU32(reply, 8));
    case Outcome::ValueAt24: return static_cast<int32_t>(GetU32(reply, 24));
    default: return 1;
  }
}

}  // namespace videorecv
