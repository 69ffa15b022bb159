#include "ptz_encoder.h"

namespace videorecv {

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
    default: break;
  }
  return 1;
}

void CPelcoDEncoder::Put(int c1, int c2, int d1, int d2) {
  m_packet[0] = 0xFF;
  m_packet[1] = static_cast<uint8_t>(m_address);
  m_packet[2] = static_cast<uint8_t>(c1);
  m_packet[3] = static_cast<uint8_t>(c2);
  m_packet[4] = static_cast<uint8_t>(d1);
  m_packet[5] = static_cast<uint8_t>(d2);
  Finish();
}

void CPelcoDEncoder::Finish() {
  unsigned sum = 0;
  for (int i = 1; i <= 5; ++i) sum += m_packet[i];
  m_packet[6] = static_cast<uint8_t>(sum);
}

void CPelcoPEncoder::Put(int d1, int d2, int d3, int d4) {
  m_packet[0] = 0xA0;
  m_packet[2] = static_cast<uint8_t>(d1);
  m_packet[3] = static_cast<uint8_t>(d2);
  m_packet[4] = static_cast<uint8_t>(d3);
  m_packet[5] = static_cast<uint8_t>(d4);
  m_packet[6] = 0xAF;
  Finish();
}

void CPelcoPEncoder::Finish() {
  m_packet[1] = static_cast<uint8_t>(m_address - 1);
  uint8_t x = 0;
  for (int i = 1; i <= 5; ++i) x ^= m_packet[i];
  m_packet[7] = x;
}

std::unique_ptr<CPtzEncoder> CreatePtzEncoder(int32_t protocol) {
  if (protocol == kPtzProtocolPelcoD) return std::make_unique<CPelcoDEncoder>();
  if (protocol == kPtzProtocolPelcoP) return std::make_unique<CPelcoPEncoder>();
  return std::make_unique<CPelcoDFixedEncoder>();
}

}  // namespace videorecv
