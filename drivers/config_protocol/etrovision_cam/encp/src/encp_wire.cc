// CTRL framing, password scramble and answer judgement; no I/O here.
#include "encp/encp_wire.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

uint32_t Le32(const uint8_t* p) {
  // Built byte by byte, so neither host byte order nor alignment matters. The casts come before
  // the shifts because a plain int shifted by 24 could reach the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// The four bytes at offset as a code; 0 when the payload is shorter.
uint32_t CodeAt(std::span<const uint8_t> payload, size_t offset) {
  // The length test makes a short answer yield code 0 instead of a read past its end.
  return payload.size() >= offset + 4 ? Le32(payload.data() + offset) : 0;
}

// The payload's bytes from offset up to the first zero byte.
std::string TextFrom(std::span<const uint8_t> payload, size_t offset) {
  if (offset >= payload.size()) return {};
  const char* begin = reinterpret_cast<const char*>(payload.data() + offset);
  size_t n = payload.size() - offset;
  // strnlen stops at the payload's end, so text that arrives without a zero byte is taken whole.
  return std::string(begin, strnlen(begin, n));
}

// Wait keeps the exchange open for a further message, while Done ends it with a result; ack says
// whether this message is to be acknowledged.
EncpVerdict Wait(bool ack) { return {ack, false, 0, std::nullopt}; }
EncpVerdict Done(bool ack, int result, const char* error = nullptr) {
  EncpVerdict v{ack, true, result, std::nullopt};
  if (error) v.error = error;
  return v;
}

}  // namespace

// The first letter lands in the lowest byte, so "PASS" gives 0x53534150. Shorter input is filled
// with zero bytes and longer input is cut to four.
uint32_t EncpCodeOf(std::string_view letters) {
  uint8_t b[4] = {};
  std::memcpy(b, letters.data(), std::min<size_t>(4, letters.size()));
  return Le32(b);
}

// The reverse of EncpCodeOf, except that the result has four characters even for a shorter code,
// with zero bytes at its end.
std::string EncpCodeText(uint32_t code) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = char(code >> (8 * i));
  return s;
}

EncpHeader encp_DecodeHeader(std::span<const uint8_t, 20> b) {
  // The fixed extent of the span guarantees the 20 bytes, so no length test is needed.
  return {Le32(&b[0]), Le32(&b[4]), Le32(&b[8]), Le32(&b[12]), Le32(&b[16])};
}

std::optional<size_t> encp_BodyLength(const EncpHeader& h) {
  // Added in 64 bits because both lengths come from the peer: 0xFFFFFFFF plus 21 would wrap to 20
  // in 32 bits and look like a small message.
  uint64_t total = uint64_t(h.headerLength) + h.payloadLength;
  if (total < kEncpHeaderLength) return std::nullopt;
  // What remains to be read after the fixed header, including any extra header bytes the peer
  // announces. Zero is a valid body length; nullopt means the header can't be accepted.
  uint64_t body = total - kEncpHeaderLength;
  if (body > kEncpMaxBody) return std::nullopt;
  return size_t(body);
}

std::vector<uint8_t> encp_EncodeMessage(uint32_t command, std::span<const uint8_t> payload) {
  std::vector<uint8_t> m(kEncpHeaderLength + payload.size());
  PutLe32(&m[0], kEncpMagic);
  PutLe32(&m[4], kEncpHeaderLength);
  PutLe32(&m[8], uint32_t(payload.size()));
  PutLe32(&m[12], kEncpVersion);
  PutLe32(&m[16], command);
  // With no payload the vector ends where the header does, and indexing there would be out of
  // range.
  if (!payload.empty()) std::memcpy(&m[kEncpHeaderLength], payload.data(), payload.size());
  return m;
}

void encp_PutPath(uint8_t* field, std::string_view path) {
  std::memset(field, 0, kEncpPathField);
  // One byte less than the field is copied, so the path stays zero-terminated; a longer path is
  // cut without notice. The caller must supply kEncpPathField writable bytes.
  std::memcpy(field, path.data(), std::min(path.size(), kEncpPathField - 1));
}

// Applying it twice with the same key restores the block, so it serves for both directions. With
// key 0x5C a leading 's' (0x73) becomes 0x2F and ends up in block[15].
void encp_ScramblePassword(uint8_t block[16], uint8_t key) {
  for (int i = 0; i < 16; ++i) block[i] ^= key;
  std::reverse(block, block + 16);
}

uint8_t encp_NewScrambleKey() {
  uint8_t key = 0;
  // RAND_bytes reports success with 1; on any other result the key comes from random_device.
  if (RAND_bytes(&key, 1) != 1) key = uint8_t(std::random_device{}());
  return key;
}

std::vector<uint8_t> encp_EncodeLogin(std::string_view user, std::string_view password, uint8_t key) {
  // Two fixed bytes, then three fields of 16: the user at 2, the scrambled password at 18 and the
  // repeated key at 34. The name is limited to 15 bytes so byte 17 stays zero, but a password may
  // fill its field without a terminator.
  uint8_t p[50] = {8, 4};
  std::memcpy(p + 2, user.data(), std::min<size_t>(user.size(), 15));
  std::memcpy(p + 18, password.data(), std::min<size_t>(password.size(), 16));
  encp_ScramblePassword(p + 18, key);
  std::memset(p + 34, key, 16);
  return encp_EncodeMessage(kEncpLogi, p);
}

std::optional<std::vector<uint8_t>> encp_EncodeGetRequest(uint32_t command, std::string_view path) {
  if (command == kEncpGetc) {
    uint8_t field[kEncpPathField];
    encp_PutPath(field, path);
    return encp_EncodeMessage(command, field);
  }
  // These two commands carry no payload, so the path is ignored. Any command not handled here
  // gives nullopt instead of a message.
  if (command == kEncpClst || command == kEncpRsys) return encp_EncodeMessage(command);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> encp_EncodeSetRequest(uint32_t command, std::string_view path,
                                                          std::span<const uint8_t> data) {
  if (command == kEncpSetc) {
    // The path field is followed by four bytes that stay zero, and the data starts after them.
    std::vector<uint8_t> p(kEncpPathField + 4 + data.size(), 0);
    encp_PutPath(p.data(), path);
    if (!data.empty()) std::memcpy(p.data() + kEncpPathField + 4, data.data(), data.size());
    return encp_EncodeMessage(command, p);
  }
  // The caller's data is the complete payload here and path is not used.
  if (command == kEncpDate || command == kEncpPass) return encp_EncodeMessage(command, data);
  return std::nullopt;
}

EncpVerdict encp_JudgeLoginAnswer(uint32_t command, std::span<const uint8_t> payload,
                                  uint16_t* productType) {
  // The product type is written only on this answer; on each other path the caller's value stays
  // as it was.
  if (command == kEncpLsuc) {
    *productType = payload.empty() ? 0 : payload[0];
    return Done(true, 0);
  }
  if (command == kEncpLfai) {
    uint32_t reason = CodeAt(payload, 0);
    if (reason == kEncpAuth) return Done(false, -4, "Login Fail");
    if (reason == kEncpOvmx) return Done(false, -5, "Login Fail");
    // A refusal for a reason not listed above doesn't end the login; the caller goes on waiting.
    return Wait(false);
  }
  if (command == kEncpDost) return Wait(true);
  return Wait(false);
}

EncpVerdict encp_JudgeGetAnswer(uint32_t command, std::span<const uint8_t> payload, std::string* text) {
  if (command == kEncpGetc) {
    // A successful answer has its code at offset 64 and its text from 68. The output text is left
    // alone on failure.
    if (CodeAt(payload, 64) != kEncpSucc) return Done(true, -6, "Get Config Fail\n");
    *text = TextFrom(payload, 68);
    return Done(true, 0);
  }
  if (command == kEncpClst) {
    *text = TextFrom(payload, 0);
    return Done(true, 0);
  }
  // Login messages can still turn up while the configuration is awaited. They are acknowledged and
  // passed over without ending the request.
  if (command == kEncpLsuc || command == kEncpDost) return Wait(true);
  if (command == kEncpLfai) {
    uint32_t reason = CodeAt(payload, 0);
    // Unlike the login and set judges, this one acknowledges refusals too.
    if (reason == kEncpAuth) return Done(true, -4, "Get Config Fail:Login Fail\n");
    if (reason == kEncpOvmx) return Done(true, -5, "Get Config Fail:Max Connection\n");
    return Wait(true);
  }
  return Wait(false);
}

EncpVerdict encp_JudgeSetAnswer(uint32_t command, std::span<const uint8_t> payload) {
  if (command == kEncpSetc)
    return CodeAt(payload, 64) == kEncpSucc ? Done(true, 0) : Done(true, -6, "Set Config Fail\n");
  if (command == kEncpDate)
    return CodeAt(payload, 0) == kEncpSucc ? Done(true, 0)
                                           : Done(true, -6, "Set Config Fail:change Date Fail\n");
  if (command == kEncpPass) {
    if (CodeAt(payload, 0) == kEncpSucc) return Done(true, 0);
    EncpVerdict v = Done(true, -6);
    // The device's own words go into the message, so it can't be one of the fixed strings that
    // Done takes.
    v.error = "Set Config Fail:change Password Fail ret=" + TextFrom(payload, 0) + "\n";
    return v;
  }
  if (command == kEncpLfai) {
    // A refused set is answered without "ACK_", as the devices expect.
    uint32_t reason = CodeAt(payload, 0);
    if (reason == kEncpAuth) return Done(false, -4);
    if (reason == kEncpOvmx) return Done(false, -5, "Set Config Fail:Max Connection\n");
    return Wait(false);
  }
  if (command == kEncpLsuc || command == kEncpDost) return Wait(true);
  return Wait(false);
}
