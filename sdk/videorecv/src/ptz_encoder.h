// Serial PTZ encoders: an action number, a camera address and a speed become one Pelco-D (7 bytes)
// or Pelco-P (8 bytes) packet, which the recorder relays to its RS-485 port. Each encoder is its
// packet frame plus a table of the four command/data bytes of every operation.
#pragma once

#include <cstdint>
#include <memory>

namespace videorecv {

inline constexpr int32_t kPtzProtocolPelcoD = 0;
inline constexpr int32_t kPtzProtocolPelcoP = 1;
inline constexpr int32_t kPtzProtocolRecorder = 0x1111;  // the recorder encodes the action itself

enum class PtzOp : uint8_t {
  Stop, Up, Down, Left, Right, UpLeft, DownLeft, UpRight, DownRight, ZoomTele, ZoomWide, FocusNear, FocusFar,
  IrisOn, IrisOff, SetZoomSpeed, SetFocusSpeed, AuxiliaryOn, AuxiliaryOff, AutoScanOn, AutoScanOff, SetPreset,
  ClearPreset, GotoPreset, IrisOpen, IrisClose, Count
};

// The four bytes after the address; kArg stands for the operation's argument (its low 8 bits).
inline constexpr int16_t kArg = -1;
struct PtzRow {
  int16_t b[4];
};
using PtzTable = PtzRow[static_cast<int>(PtzOp::Count)];

class CPtzEncoder {
 public:
  CPtzEncoder(const PtzTable& table, int length, int32_t protocol)
      : m_table(table), m_length(length), m_protocol(protocol) {}
  virtual ~CPtzEncoder() = default;
  virtual void Stop() { Emit(PtzOp::Stop, 0); }
  virtual void Up(int s) { Emit(PtzOp::Up, s); }
  virtual void Down(int s) { Emit(PtzOp::Down, s); }
  virtual void Left(int s) { Emit(PtzOp::Left, s); }
  virtual void Right(int s) { Emit(PtzOp::Right, s); }
  virtual void UpLeft(int s) { Emit(PtzOp::UpLeft, s); }
  virtual void DownLeft(int s) { Emit(PtzOp::DownLeft, s); }
  virtual void UpRight(int s) { Emit(PtzOp::UpRight, s); }
  virtual void DownRight(int s) { Emit(PtzOp::DownRight, s); }
  virtual void ZoomTele(int s) { Emit(PtzOp::ZoomTele, s); }
  virtual void ZoomWide(int s) { Emit(PtzOp::ZoomWide, s); }
  virtual void FocusNear(int s) { Emit(PtzOp::FocusNear, s); }
  virtual void FocusFar(int s) { Emit(PtzOp::FocusFar, s); }
  virtual void Iris(int on) { Emit(on ? PtzOp::IrisOn : PtzOp::IrisOff, 0); }
  virtual void SetZoomSpeed(int s) { Emit(PtzOp::SetZoomSpeed, s); }
  virtual void SetFocusSpeed(int s) { Emit(PtzOp::SetFocusSpeed, s); }
  virtual void Auxiliary(int on) { Emit(on ? PtzOp::AuxiliaryOn : PtzOp::AuxiliaryOff, 0); }
  virtual void AutoScan(int on) { Emit(on ? PtzOp::AutoScanOn : PtzOp::AutoScanOff, 0); }
  virtual void SetPreset(int n) { Emit(PtzOp::SetPreset, n); }
  virtual void ClearPreset(int n) { Emit(PtzOp::ClearPreset, n); }
  virtual void GotoPreset(int n) { Emit(PtzOp::GotoPreset, n); }
  virtual void IrisOpen(int s) { Emit(PtzOp::IrisOpen, s); }
  virtual void IrisClose(int s) { Emit(PtzOp::IrisClose, s); }
  // Completes the packet: start byte, address and check byte of the protocol.
  virtual void Finish() = 0;
  // Data bits 8, stop bits 1, parity 'n'.
  virtual void GetSerialSettings();

  // Stores the address and runs the operation of the action number; an unknown number leaves the
  // previous packet in place. Returns 1.
  int DoAction(int32_t address, int32_t action, int32_t argument);

  const uint8_t* Packet() const { return m_packet; }
  int Length() const { return m_length; }
  int32_t Protocol() const { return m_protocol; }
  int32_t DataBits() const { return m_dataBits; }
  int32_t StopBits() const { return m_stopBits; }
  int32_t Parity() const { return m_parity; }

 protected:
  // Writes the operation's four bytes at 2 to 5, then Finish.
  void Emit(PtzOp op, int argument);

  const PtzTable& m_table;
  uint8_t m_packet[8] = {};
  int m_length;
  int32_t m_address = 0;
  int32_t m_dataBits = 0;
  int32_t m_stopBits = 0;
  int32_t m_parity = 0;
  int32_t m_protocol;
};

// Pelco-D: FF, address, command 1, command 2, data 1, data 2, sum of bytes 1 to 5.
class CPelcoDEncoder : public CPtzEncoder {
 public:
  CPelcoDEncoder();
  void Finish() override;

 protected:
  CPelcoDEncoder(const PtzTable& table, int32_t protocol) : CPtzEncoder(table, 7, protocol) {}
};

// Pelco-D with the fixed speed 0x3F.
class CPelcoDFixedEncoder : public CPelcoDEncoder {
 public:
  CPelcoDFixedEncoder();
};

// Pelco-P: A0, address - 1, data 1 to 4, AF, exclusive or of bytes 1 to 5.
class CPelcoPEncoder : public CPtzEncoder {
 public:
  CPelcoPEncoder();
  void Finish() override;
};

// The encoder for a protocol number: 0 Pelco-D, 1 Pelco-P, any other Pelco-D with fixed speed.
std::unique_ptr<CPtzEncoder> CreatePtzEncoder(int32_t protocol);

}  // namespace videorecv
