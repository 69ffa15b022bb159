// The CTRL message framing of the encp configuration port as pure encoders and decoders, the
// password scramble, and the judgement of the device's answers in a login, get or set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A four-letter command or magic as a 32-bit value whose little-endian bytes are the letters in the
// order written ("LOGI" goes out as 4C 4F 47 49).
constexpr uint32_t EncpCode(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}
// The same from the first four bytes of a text (shorter texts are padded with zero bytes).
uint32_t EncpCodeOf(std::string_view letters);
// The four letters of a code (non-printing bytes stay as they are).
std::string EncpCodeText(uint32_t code);

inline constexpr uint32_t kEncpMagic = EncpCode("CTRL");
inline constexpr uint32_t kEncpHeaderLength = 20;
inline constexpr uint32_t kEncpVersion = 0xE0000004u;
// Bytes a message may carry after its first 20; a longer one is refused.
inline constexpr size_t kEncpMaxBody = 16384;
// Path field of "GETC" and "SETC": 63 characters and a NUL.
inline constexpr size_t kEncpPathField = 64;

inline constexpr uint32_t kEncpLogi = EncpCode("LOGI");
inline constexpr uint32_t kEncpLsuc = EncpCode("LSUC");
inline constexpr uint32_t kEncpLfai = EncpCode("LFAI");
inline constexpr uint32_t kEncpDost = EncpCode("DOST");
inline constexpr uint32_t kEncpGetc = EncpCode("GETC");
inline constexpr uint32_t kEncpSetc = EncpCode("SETC");
inline constexpr uint32_t kEncpClst = EncpCode("CLST");
inline constexpr uint32_t kEncpRsys = EncpCode("RSYS");
inline constexpr uint32_t kEncpDate = EncpCode("DATE");
inline constexpr uint32_t kEncpPass = EncpCode("PASS");
inline constexpr uint32_t kEncpAck = EncpCode("ACK_");
inline constexpr uint32_t kEncpLogo = EncpCode("LOGO");
inline constexpr uint32_t kEncpSucc = EncpCode("SUCC");
inline constexpr uint32_t kEncpAuth = EncpCode("AUTH");
inline constexpr uint32_t kEncpOvmx = EncpCode("OVMX");

struct EncpHeader {
  uint32_t magic = 0;
  uint32_t headerLength = 0;
  uint32_t payloadLength = 0;
  uint32_t version = 0;
  uint32_t command = 0;
};

// The 20 header bytes, every field little-endian.
EncpHeader encp_DecodeHeader(std::span<const uint8_t, 20> bytes);
// How many bytes follow the first 20 (header length + payload length - 20), or nullopt when the
// header announces fewer than 20 bytes in all or more than kEncpMaxBody after them.
std::optional<size_t> encp_BodyLength(const EncpHeader& header);

// One message: the 20-byte header (version 0xE0000004) and the payload.
std::vector<uint8_t> encp_EncodeMessage(uint32_t command, std::span<const uint8_t> payload = {});
// The 64-byte path field: the path cut to 63 characters, NUL-padded.
void encp_PutPath(uint8_t* field, std::string_view path);

// The password scramble, in place on 16 bytes: every byte XORed with key, then the order reversed.
// Applying it twice with the same key gives the bytes back.
void encp_ScramblePassword(uint8_t block[16], uint8_t key);
// A fresh key byte from the system's random generator.
uint8_t encp_NewScrambleKey();
// "LOGI" with its 50-byte payload: 8, 4, the user name NUL-padded to 16 bytes (cut to 15), the
// password NUL-padded to 16 bytes (cut to 16) scrambled with key, then key 16 times.
std::vector<uint8_t> encp_EncodeLogin(std::string_view user, std::string_view password, uint8_t key);
// "GETC" with the 64-byte path field; "CLST" and "RSYS" without payload; nullopt for other commands.
std::optional<std::vector<uint8_t>> encp_EncodeGetRequest(uint32_t command, std::string_view path);
// "SETC" with the path field, 4 zero bytes and data; "DATE" and "PASS" with data alone; nullopt for
// other commands.
std::optional<std::vector<uint8_t>> encp_EncodeSetRequest(uint32_t command, std::string_view path,
                                                          std::span<const uint8_t> data);

// What a transaction does with one answer.
struct EncpVerdict {
  bool ack = false;   // send "ACK_" first
  bool done = false;  // the transaction ends with result; otherwise the wait goes on
  int result = 0;
  // The record's new error text (cut to its 64 bytes by the caller); none leaves it unchanged.
  std::optional<std::string> error;
};

// Login: "LSUC" (product type = first payload byte, 0 when there is none), "LFAI" "AUTH"/"OVMX",
// "DOST"; everything else keeps the login waiting.
EncpVerdict encp_JudgeLoginAnswer(uint32_t command, std::span<const uint8_t> payload,
                                  uint16_t* productType);
// Get: "GETC" with "SUCC" at bytes 64-67 (text = bytes 68 on), "CLST" (text = whole payload), the
// refusals and the answers that keep it waiting. text receives the payload's text up to its first
// zero byte.
EncpVerdict encp_JudgeGetAnswer(uint32_t command, std::span<const uint8_t> payload, std::string* text);
// Set: "SETC" (status at bytes 64-67), "DATE" and "PASS" (status at bytes 0-3), the refusals and
// the answers that keep it waiting.
EncpVerdict encp_JudgeSetAnswer(uint32_t command, std::span<const uint8_t> payload);
