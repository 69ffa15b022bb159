// Serial PTZ encoders: an action number, a camera address and a speed become one Pelco-D (7 bytes)
// or Pelco-P (8 bytes) packet, which the recorder relays to its RS-485 port.
#pragma once

#include <cstdint>
#include <memory>

namespace videorecv {

inline constexpr int32_t kPtzProtocolPelcoD = 0;
inline constexpr int32_t kPtzProtocolPelcoP = 1;
inline constexpr int32_t kPtzProtocolRecorder = 0x1111;  // the recorder encodes the action itself

class CPtzEncoder {
 public:
  CPtzEncoder(int length, int32_t protocol) : m_length(length), m_protocol(protocol) {}
  virtual ~CPtzEncoder() = default;
  virtual void Stop() = 0;
  virtual void Up(int s) = 0;
  virtual void Down(int s) = 0;
  virtual void Left(int s) = 0;
  virtual void Right(int s) = 0;
  virtual void UpLeft(int s) = 0;
  virtual void DownLeft(int s) = 0;
  virtual void UpRight(int s) = 0;
  virtual void DownRight(int s) = 0;
  virtual void ZoomTele(int s) = 0;
  virtual void ZoomWide(int s) = 0;
  virtual void FocusNear(int s) = 0;
  virtual void FocusFar(int s) = 0;
  virtual void Iris(int on) = 0;
  virtual void SetZoomSpeed(int s) = 0;
  virtual void SetFocusSpeed(int s) = 0;
  virtual void Auxiliary(int on) = 0;
  virtual void AutoScan(int on) = 0;
  virtual void SetPreset(int n) = 0;
  virtual void ClearPreset(int n) = 0;
  virtual void GotoPreset(int n) = 0;
  virtual void IrisOpen(int s) = 0;
  virtual void IrisClose(int s) = 0;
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
  CPelcoDEncoder() : CPtzEncoder(7, kPtzProtocolPelcoD) {}
  void Stop() override { Put(0, 0, 0, 0); }
  void Up(int s) override { Put(0, 0x08, 0, s); }
  void Down(int s) override { Put(0, 0x10, 0, s); }
  void Left(int s) override { Put(0, 0x04, s, 0); }
  void Right(int s) override { Put(0, 0x02, s, s); }
  void UpLeft(int s) override { Put(0, 0x0C, s, s); }
  void DownLeft(int s) override { Put(0, 0x14, s, s); }
  void UpRight(int s) override { Put(0, 0x0A, s, s); }
  void DownRight(int s) override { Put(0, 0x12, s, s); }
  void ZoomTele(int s) override { Put(0, 0x20, s, s); }
  void ZoomWide(int s) override { Put(0, 0x40, s, s); }
  void FocusNear(int) override { Put(0x01, 0, 0, 0); }
  void FocusFar(int) override { Put(0, 0x80, 0, 0); }
  void Iris(int on) override { Put(on ? 0x02 : 0x04, 0, 0, 0); }
  void SetZoomSpeed(int s) override { Put(0, 0x25, 0, s); }
  void SetFocusSpeed(int s) override { Put(0, 0x27, 0, s); }
  void Auxiliary(int on) override { Put(0, on ? 0x09 : 0x0B, 0, 1); }
  void AutoScan(int on) override {
    if (on)
      Put(0, 0x07, 0, 0x63);
    else
      Stop();
  }
  void SetPreset(int n) override { Put(0, 0x03, 0, n); }
  void ClearPreset(int n) override { Put(0, 0x05, 0, n); }
  void GotoPreset(int n) override { Put(0, 0x07, 0, n); }
  void IrisOpen(int s) override { Put(0x02, 0, s, s); }
  void IrisClose(int s) override { Put(0x04, 0, s, s); }
  void Finish() override;

 protected:
  CPelcoDEncoder(int32_t protocol) : CPtzEncoder(7, protocol) {}
  void Put(int c1, int c2, int d1, int d2);
};

// Pelco-D with the fixed speed 0x3F.
class CPelcoDFixedEncoder : public CPelcoDEncoder {
 public:
  static constexpr int kSpeed = 0x3F;
  CPelcoDFixedEncoder() : CPelcoDEncoder(kPtzProtocolRecorder) {}
  void Up(int) override { Put(0, 0x08, kSpeed, kSpeed); }
  void Down(int) override { Put(0, 0x10, kSpeed, kSpeed); }
  void Left(int) override { Put(0, 0x04, kSpeed, kSpeed); }
  void Right(int) override { Put(0, 0x02, kSpeed, kSpeed); }
  void UpLeft(int) override { Put(0, 0x0C, kSpeed, kSpeed); }
  void DownLeft(int) override { Put(0, 0x14, kSpeed, kSpeed); }
  void UpRight(int) override { Put(0, 0x0A, kSpeed, kSpeed); }
  void DownRight(int) override { Put(0, 0x12, kSpeed, kSpeed); }
  void ZoomTele(int) override { Put(0, 0x20, kSpeed, kSpeed); }
  void ZoomWide(int) override { Put(0, 0x40, kSpeed, kSpeed); }
  void FocusNear(int) override { Put(0x01, 0, kSpeed, kSpeed); }
  void FocusFar(int) override { Put(0, 0x80, kSpeed, kSpeed); }
  void SetZoomSpeed(int) override { Put(0, 0x25, 0, kSpeed); }
  void SetFocusSpeed(int) override { Put(0, 0x27, 0, kSpeed); }
  void AutoScan(int on) override { Put(0, 0x07, 0, on ? 0x63 : 0x60); }
  void IrisOpen(int) override { Put(0x02, 0, kSpeed, kSpeed); }
  void IrisClose(int) override { Put(0x04, 0, kSpeed, kSpeed); }
};

// Pelco-P: A0, address - 1, data 1 to 4, AF, exclusive or of bytes 1 to 5.
class CPelcoPEncoder : public CPtzEncoder {
 public:
  CPelcoPEncoder() : CPtzEncoder(8, kPtzProtocolPelcoP) {}
  void Stop() override { Put(0, 0, 0x30, 0x30); }
  void Up(int s) override { Put(0, 0x08, s, s); }
  void Down(int s) override { Put(0, 0x10, s, s); }
  void Left(int s) override { Put(0, 0x04, s, s); }
  void Right(int s) override { Put(0, 0x02, s, s); }
  void UpLeft(int s) override { Put(0, 0x0C, s, s); }
  void DownLeft(int s) override { Put(0, 0x14, s, s); }
  void UpRight(int s) override { Put(0, 0x0A, s, s); }
  void DownRight(int s) override { Put(0, 0x12, s, s); }
  void ZoomTele(int s) override { Put(0, 0x40, s, s); }
  void ZoomWide(int s) override { Put(0, 0x20, s, s); }
  void FocusNear(int s) override { Put(0x01, 0, s, s); }
  void FocusFar(int s) override { Put(0x02, 0, s, s); }
  void Iris(int on) override { Put(on ? 0x54 : 0x58, 0, 0, 0); }
  void SetZoomSpeed(int s) override { Put(0, 0x25, 0, s); }
  void SetFocusSpeed(int s) override { Put(0, 0x27, 0, s); }
  void Auxiliary(int on) override { Put(0, on ? 0x09 : 0x0B, 0, 1); }
  void AutoScan(int on) override {
    if (on)
      Put(0, 0x07, 0, 0x63);
    else
      Stop();
  }
  void SetPreset(int n) override { Put(0, 0x03, 0, n); }
  void ClearPreset(int n) override { Put(0, 0x05, 0, n); }
  void GotoPreset(int n) override { Put(0, 0x07, 0, n); }
  void IrisOpen(int) override { Put(0, 0x05, 0, 0); }
  void IrisClose(int) override { Put(0, 0x05, 0, 0); }
  void Finish() override;

 private:
  void Put(int d1, int d2, int d3, int d4);
};

// The encoder for a protocol number: 0 Pelco-D, 1 Pelco-P, any other Pelco-D with fixed speed.
std::unique_ptr<CPtzEncoder> CreatePtzEncoder(int32_t protocol);

}  // namespace videorecv
