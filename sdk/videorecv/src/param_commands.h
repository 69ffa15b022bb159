// The device parameter commands as one table: each row gives the request code, its declared
// Length, the request fields the export fills (in argument order), the reply code that accepts it,
// the reply fields copied to the caller (in argument order) and what the export returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace videorecv {

class CEquipSession;

enum class Kind : uint8_t {
  None,
  U8,     // request: the low 8 bits; reply: into an 8-bit output
  U16,    // request: the low 16 bits; reply: into a 16-bit output
  U32,    // 32-bit either way
  U8Int,  // reply: an unsigned 8-bit value into a 32-bit output
  S8Int,  // reply: a signed 8-bit value into a 32-bit output
  U16Int, // reply: a 16-bit value into a 32-bit output
  Text,   // request: at most `size` characters; reply: at most size - 1 characters and a NUL
  Bytes,  // `size` bytes (request: at most the argument's length)
};

struct Field {
  uint16_t offset = 0;
  Kind kind = Kind::None;
  uint16_t size = 0;
};

enum class Outcome : uint8_t {
  Accepted,   // 1 when the reply was accepted
  Param,      // the reply's Param word
  ValueAt24,  // the 32-bit value at 24
  SendOnly,   // no reply awaited: 1 when the request was sent
};

inline constexpr size_t kMaxFields = 14;

struct CommandRow {
  const char* name;
  uint32_t code;
  uint32_t length;
  uint32_t reply;  // the accepting reply code
  Outcome outcome;
  Field request[kMaxFields];
  Field response[kMaxFields];
};

enum class Cmd : uint8_t {
  QueryUser, AddUser, DeleteUser,
  SetFrameParameter, GetFrameParameter, SetRateControl, GetRateControl, SetImageParameter, GetImageParameter,
  SetImageFlip, GetImageFlip, SetMotionDetect, GetMotionDetect, SetMotionDetectEnable, GetMotionDetectEnable,
  SetDisplayText,
  SetPtzParameter, GetPtzParameter, SetPtzParameterA, GetPtzParameterA, PtzCommand, SerialWrite, SerialRead,
  SetNetParameter, GetNetParameter, SetWiFiParameter, GetWiFiParameter, ResetAll, RebootHost, SaveConfig,
  SetSystemTime, GetSystemTime, SetSystemTimeII, GetSystemTimeII, GetSoftwareVer, SetDevRecordInfo,
  GetDevRecordInfo, SetPPPOEInfo, GetPPPOEInfo, SetDDNSInfo, GetDDNSInfo, SetAudioConfig, GetAudioConfig,
  SetPushServer, GetPushServer, SetMAILServer, GetMAILServer, SetFTPServer, GetFTPServer,
  SetCellPhoneStreamServer, GetCellPhoneStreamServer, FactorySet, FactoryGet, SetAlarmLink, GetAlarmLink,
  Count
};

const CommandRow& Row(Cmd c);
std::span<const CommandRow> AllRows();

// A request value: an integer, or a text / byte block (length for Bytes; a text runs to its NUL).
struct Value {
  uint32_t number = 0;
  const void* data = nullptr;
  size_t length = 0;
  Value(uint32_t n) : number(n) {}  // NOLINT: the table's integers
  Value(int32_t n) : number(static_cast<uint32_t>(n)) {}
  Value(int16_t n) : number(static_cast<uint16_t>(n)) {}
  Value(char n) : number(static_cast<uint8_t>(n)) {}
  Value(const char* text) : data(text) {}
  Value(const void* bytes, size_t n) : data(bytes), length(n) {}
};

// Builds the request of a row from the values (one per request field).
void BuildRequest(const CommandRow& row, std::span<const Value> values, uint32_t param, std::span<uint8_t> out);
// Copies the reply fields of a row to the outputs (one per response field; NULL skips).
void ReadResponse(const CommandRow& row, std::span<const uint8_t> reply, std::span<void* const> outputs);

// One exchange of a row on the session: request, reply check, outputs, result (0 on any failure,
// outputs then untouched).
int32_t RunCommand(CEquipSession* session, Cmd c, std::span<const Value> values, std::span<void* const> outputs,
                   uint32_t param = 0);

}  // namespace videorecv
