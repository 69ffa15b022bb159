/*
 * Builds camera control packets from action numbers. DoAction stores the address and picks an
 * operation method, which hands its PtzOp to Emit; Emit fills the four middle bytes from the
 * encoder's table, and the virtual Finish then adds the framing and check byte. The packet buffer
 * is reused, so a caller must take the bytes from Packet before the next action.
 */
#include "ptz_encoder.h"

namespace videorecv {
namespace {

constexpr int16_t s = kArg;
constexpr int16_t F = 0x3F;  // the fixed speed

// Rows in PtzOp order.
constexpr PtzTable kPelcoD = {
    {0, 0, 0, 0},    {0, 0x08, 0, s},    {0, 0x10, 0, s},    {0, 0x04, s, 0},    {0, 0x02, s, s},
    {0, 0x0C, s, s}, {0, 0x14, s, s},    {0, 0x0A, s, s},    {0, 0x12, s, s},    {0, 0x20, s, s},
    {0, 0x40, s, s}, {0x01, 0, 0, 0},    {0, 0x80, 0, 0},    {0x02, 0, 0, 0},    {0x04, 0, 0, 0},
    {0, 0x25, 0, s}, {0, 0x27, 0, s},    {0, 0x09, 0, 1},    {0, 0x0B, 0, 1},    {0, 0x07, 0, 0x63},
    {0, 0, 0, 0},    {0, 0x03, 0, s},    {0, 0x05, 0, s},    {0, 0x07, 0, s},    {0x02, 0, s, s},
    {0x04, 0, s, s},
};

// Movement, zoom and focus rows hold F instead of s, so the caller's speed is ignored there, while
// the preset rows still take the argument. The array bound is PtzOp::Count: a row left out would
// compile and shift the later operations.
constexpr PtzTable kPelcoDFixed = {
    {0, 0, 0, 0},    {0, 0x08, F, F},    {0, 0x10, F, F},    {0, 0x04, F, F},    {0, 0x02, F, F},
    {0, 0x0C, F, F}, {0, 0x14, F, F},    {0, 0x0A, F, F},    {0, 0x12, F, F},    {0, 0x20, F, F},
    {0, 0x40, F, F}, {0x01, 0, F, F},    {0, 0x80, F, F},    {0x02, 0, 0, 0},    {0x04, 0, 0, 0},
    {0, 0x25, 0, F}, {0, 0x27, 0, F},    {0, 0x09, 0, 1},    {0, 0x0B, 0, 1},    {0, 0x07, 0, 0x63},
    {0, 0x07, 0, 0x60}, {0, 0x03, 0, s}, {0, 0x05, 0, s},    {0, 0x07, 0, s},    {0x02, 0, F, F},
    {0x04, 0, F, F},
};

constexpr PtzTable kPelcoP = {
    {0, 0, 0x30, 0x30}, {0, 0x08, s, s}, {0, 0x10, s, s},    {0, 0x04, s, s},    {0, 0x02, s, s},
    {0, 0x0C, s, s},    {0, 0x14, s, s}, {0, 0x0A, s, s},    {0, 0x12, s, s},    {0, 0x40, s, s},
    {0, 0x20, s, s},    {0x01, 0, s, s}, {0x02, 0, s, s},    {0x54, 0, 0, 0},    {0x58, 0, 0, 0},
    {0, 0x25, 0, s},    {0, 0x27, 0, s}, {0, 0x09, 0, 1},    {0, 0x0B, 0, 1},    {0, 0x07, 0, 0x63},
    {0, 0, 0x30, 0x30}, {0, 0x03, 0, s}, {0, 0x05, 0, s},    {0, 0x07, 0, s},    {0, 0x05, 0, 0},
    {0, 0x05, 0, 0},
};

}  // namespace

void CPtzEncoder::Emit(PtzOp op, int argument) {
  const PtzRow& row = m_table[static_cast<int>(op)];
  // Only the value -1 is replaced, which is why the rows are int16_t: a literal 0xFF byte would
  // stay distinct from it. An argument of 300 goes out as 0x2C.
  for (int i = 0; i < 4; ++i) m_packet[2 + i] = static_cast<uint8_t>(row.b[i] == kArg ? argument : row.b[i]);
  Finish();
}

// The three settings stay 0 until this is called; no constructor calls it.
void CPtzEncoder::GetSerialSettings() {
  m_dataBits = 8;
  m_stopBits = 1;
  m_parity = 'n';
}

int CPtzEncoder::DoAction(int32_t address, int32_t action, int32_t argument) {
  m_address = address;
  const int a = argument;
  switch (action) {
    case 1: Stop(); break;
    case 6: Up(a); break;
    case 8: Down(a); break;
    case 2: Left(a); break;
    case 4: Right(a); break;
    case 10: UpLeft(a); break;
    case 14: DownLeft(a); break;
    case 12: UpRight(a); break;
    case 16: DownRight(a); break;
    case 108: ZoomTele(a); break;
    case 110: ZoomWide(a); break;
    case 104: FocusNear(a); break;
    case 106: FocusFar(a); break;
    case 100: Iris(1); break;
    case 102: Iris(0); break;
    case 202: Auxiliary(a); break;
    case 18: AutoScan(a); break;
    case 300: SetPreset(a); break;
    case 302: ClearPreset(a); break;
    case 301: GotoPreset(a); break;
    // Finish does not run here, so the packet also keeps its previous address byte although
    // m_address has changed.
    default: break;
  }
  return 1;
}

CPelcoDEncoder::CPelcoDEncoder() : CPtzEncoder(kPelcoD, 7, kPtzProtocolPelcoD) {}

void CPelcoDEncoder::Finish() {
  m_packet[0] = 0xFF;
  m_packet[1] = static_cast<uint8_t>(m_address);
  unsigned sum = 0;
  // The start byte is left out and the sum is cut to 8 bits. Address 1, Up at speed 0x20 gives FF
  // 01 00 08 00 20 and the check byte 29.
  for (int i = 1; i <= 5; ++i) sum += m_packet[i];
  m_packet[6] = static_cast<uint8_t>(sum);
}

CPelcoDFixedEncoder::CPelcoDFixedEncoder() : CPelcoDEncoder(kPelcoDFixed, kPtzProtocolRecorder) {}

CPelcoPEncoder::CPelcoPEncoder() : CPtzEncoder(kPelcoP, 8, kPtzProtocolPelcoP) {}

void CPelcoPEncoder::Finish() {
  m_packet[0] = 0xA0;
  m_packet[1] = static_cast<uint8_t>(m_address - 1);
  m_packet[6] = 0xAF;
  uint8_t x = 0;
  // Runs over the address and data bytes only, without A0 and AF. Address 1, Up at speed 0x20 has
  // 00 00 08 20 20 there, so the check byte is 08.
  for (int i = 1; i <= 5; ++i) x ^= m_packet[i];
  m_packet[7] = x;
}

std::unique_ptr<CPtzEncoder> CreatePtzEncoder(int32_t protocol) {
  if (protocol == kPtzProtocolPelcoD) return std::make_unique<CPelcoDEncoder>();
  if (protocol == kPtzProtocolPelcoP) return std::make_unique<CPelcoPEncoder>();
  // Whatever other number was passed, the encoder's Protocol() reports kPtzProtocolRecorder.
  return std::make_unique<CPelcoDFixedEncoder>();
}

}  // namespace videorecv
