/*
 * Packs header fields into byte strings with shifts and masks, low byte first, so the result does
 * not depend on the machine's byte order. The record headers are appended field by field, while
 * the information and status blocks are written at fixed offsets of a zero-filled string. Masked
 * fields that are too large are cut without an error, so callers must pass values in range. The
 * record builders take the length from the payload itself; DornVideoHeaderBytes alone accepts one
 * from its caller.
 */
#include "dorn_records.h"

namespace fakes {
namespace {

void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

}  // namespace

std::string DornVideoHeaderBytes(const DornVideoHeader& h, uint32_t length) {
  std::string s;
  // A width of 640 is 0x280 and goes out as 80 02; with the flag set the word is 0x8280 and the
  // bytes are 80 82.
  Put16(s, (static_cast<uint32_t>(h.width) & 0xFFF) | (h.audioInfoFlag ? 0x8000 : 0));
  Put16(s, (static_cast<uint32_t>(h.height) & 0xFFF) | (static_cast<uint32_t>(h.subType & 0xF) << 12));
  Put32(s, h.seconds);
  Put16(s, static_cast<uint32_t>(h.milliseconds));
  // The mask keeps a negative zone as twelve-bit two's complement: -60 becomes 0xFC4.
  Put16(s, (static_cast<uint32_t>(h.timeZone) & 0xFFF) | (static_cast<uint32_t>(h.audioInfoCode & 0xF) << 12));
  s.push_back(0);
  // Frame type 1 at 25 fps gives 1 | (25 << 3) = 0xC9.
  s.push_back(static_cast<char>((h.frameType & 7) | ((h.fps & 31) << 3)));
  Put32(s, length);
  s.push_back(static_cast<char>(h.eventByte));
  s.push_back(0);
  s.push_back(static_cast<char>(h.talkByte));
  s.push_back(static_cast<char>(h.mirror));
  s.push_back(0);
  s.push_back(static_cast<char>(h.byte23));
  return s;
}

std::string DornVideoRecord(const DornVideoHeader& h, const std::string& payload) {
  return "DORN" + DornVideoHeaderBytes(h, static_cast<uint32_t>(payload.size())) + payload;
}

std::string DtadAudioRecord(const DornAudioHeader& h, const std::string& payload) {
  std::string s = "DTAD";
  Put32(s, h.seconds);
  Put16(s, (static_cast<uint32_t>(h.milliseconds) & 0xFFF) | (static_cast<uint32_t>(h.codecCode & 0xF) << 12));
  s.push_back(static_cast<char>((h.channelCode & 3) | ((h.bits & 63) << 2)));
  Put16(s, static_cast<uint32_t>(h.sampleRate));
  Put32(s, static_cast<uint32_t>(payload.size()));
  // These zeros bring the header to 20 bytes, marker included.
  s.append(3, '\0');
  return s + payload;
}

std::string Gen2Record(int type, const std::string& payload, uint32_t seconds, int milliseconds, int headerLength) {
  std::string s = "3297";
  s.push_back(static_cast<char>(headerLength));
  s.push_back(static_cast<char>(type));
  // The seconds are split: the upper 16 bits go to bits 15 to 30 here, and the lower 16 follow as
  // a word of their own. 1700000000 is 0x6553F100, so the parts are 0x6553 and 0xF100.
  const uint32_t time = 1u | (static_cast<uint32_t>(milliseconds & 0x3FF) << 1) | (7u << 11) | (1u << 14) |
                        ((seconds >> 16) << 15) | (1u << 31);
  Put32(s, time);
  Put16(s, seconds & 0xFFFF);
  // The length sits in bits 1 to 24 between fixed ones: a 21-byte payload gives 0xFE00002B.
  const uint32_t length = 1u | ((static_cast<uint32_t>(payload.size()) & 0xFFFFFF) << 1) | (0x3Fu << 25) | (1u << 31);
  Put32(s, length);
  Put16(s, 0x8000);
  Put16(s, 0x8000);
  // The fields above already take 20 bytes with the marker, so only a longer header is padded.
  if (headerLength > 20) s.append(static_cast<size_t>(headerLength - 20), '\0');
  return s + payload;
}

std::string Gen2VideoInfo(int width, int height, int fps, int codecCode, int maxClients, int talkChannels, int timeZone) {
  std::string s(21, '\0');
  s[6] = static_cast<char>(codecCode & 0xF);
  s[7] = static_cast<char>(timeZone & 0xFF);
  s[8] = static_cast<char>((timeZone >> 8) & 0xFF);
  s[9] = static_cast<char>(maxClients & 0x7F);
  s[10] = static_cast<char>(width & 0xFF);
  s[11] = static_cast<char>((width >> 8) & 0xFF);
  s[12] = static_cast<char>(height & 0xFF);
  s[13] = static_cast<char>((height >> 8) & 0xFF);
  // 25 fps and one talk channel give 0x83200, stored from byte 14 as 00 32 08 00.
  const uint32_t word = (static_cast<uint32_t>(fps & 0xFF) << 9) | (static_cast<uint32_t>(talkChannels & 0xFF) << 19);
  for (int i = 0; i < 4; ++i) s[14 + i] = static_cast<char>((word >> (8 * i)) & 0xFF);
  return s;
}

std::string Gen2AudioInfo(int codecCode, int channelCode, int bits, int rateCode) {
  std::string s(21, '\0');
  s[18] = static_cast<char>(codecCode);
  s[19] = static_cast<char>((channelCode & 3) | ((bits & 63) << 2));
  s[20] = static_cast<char>(rateCode & 0x7F);
  return s;
}

std::string DataStreamPicture(const std::string& jpeg, int resolutionCode, const uint8_t status[6]) {
  std::string block(82, '\0');
  block[21] = static_cast<char>(resolutionCode);
  for (int i = 0; i < 6; ++i) block[60 + i] = static_cast<char>(status[i]);
  // The status block starts 9 bytes after the "p" of "plai".
  return jpeg + "plai" + std::string(5, '\0') + block;
}

}  // namespace fakes
