/*
 * Encodes bytes to Base64 text and back, and builds the encoded user:password text of HTTP Basic
 * authorization. A codec holds one decoded and one encoded buffer: each call copies its input into
 * one, then fills the other group by group, three bytes against four characters. Both buffers are
 * reused, so a result lasts only until the codec's next call. The credential functions and the
 * CSockHelper ones wrap a short-lived codec and copy its text out.
 */
#include "common/base64.h"

#include <array>
#include <cstring>

#include "common/sock_helper.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotAlphabet = 0xFE;
constexpr uint8_t kPadding = 0xFF;

// Sextet value of every byte: 0 to 63 for the alphabet, kPadding for "=", else kNotAlphabet.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotAlphabet;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  t[static_cast<uint8_t>('=')] = kPadding;
  return t;
}
constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

unsigned TextLength(const char* text) { return static_cast<unsigned>(std::strlen(text)); }

}  // namespace

// A null user or password counts as empty, and the colon is put in regardless: "a" and "b" join to
// "a:b", encoded as YTpi.
std::string Base64Credentials(const char* user, const char* password) {
  std::string joined = std::string(user ? user : "") + ":" + (password ? password : "");
  CBase64Codec codec;
  codec.Encode(joined.data(), static_cast<unsigned>(joined.size()));
  return codec.GetEncodedText();
}

void Base64EncodeCredentials(const char* user, const char* password, char* out) {
  if (!out) return;
  std::string text = Base64Credentials(user, password);
  std::memcpy(out, text.c_str(), text.size() + 1);
}

void CBase64Codec::Encode(const char* text) {
  if (text) Encode(text, TextLength(text));
}

void CBase64Codec::Encode(const char* data, unsigned length) {
  SetDecodedData(data, length);
  AllocEncodeBuffer(static_cast<unsigned>(Base64EncodedLength(length)));
  const uint8_t* in = m_decoded.get();
  char* out = m_encoded.get();
  for (unsigned done = 0; done < length; done += 3) {
    unsigned count = length - done < 3 ? length - done : 3;
    EncodeBlock(in + done, count, out + m_encodedLength);
    m_encodedLength += 4;
  }
}

bool CBase64Codec::Decode(const char* text) { return text ? Decode(text, TextLength(text)) : false; }

// Whitespace is dropped first, so groups are counted in the characters that remain. Padding
// missing at the end is accepted, because the sextets start out as padding: QQ and QQ== both give
// the single byte 65. Empty text succeeds with nothing decoded.
bool CBase64Codec::Decode(const char* text, unsigned length) {
  SetEncodedText(text, length);
  AllocDecodeBuffer(length + 3);
  const char* in = m_encoded.get();
  const unsigned n = m_encodedLength;
  bool ok = true;
  for (unsigned at = 0; at < n && ok; at += 4) {
    const bool last = at + 4 >= n;
    uint8_t sextets[4] = {kPadding, kPadding, kPadding, kPadding};
    unsigned data = 0;  // characters before the first padding
    for (unsigned i = 0; i < 4 && at + i < n; ++i) {
      uint8_t v = kDecodeTable[static_cast<uint8_t>(in[at + i])];
      // Padding may stand only in the last group, with no alphabet character after it: data stops
      // counting at the first padding, so data < i at a later character shows the break.
      if (v == kNotAlphabet || (v == kPadding && !last) || (v != kPadding && data < i)) ok = false;
      if (v != kPadding && data == i) ++data;
      sextets[i] = v;
    }
    // One character holds 6 bits, too few for a byte, so a group needs at least two; 2, 3 or 4
    // characters give 1, 2 or 3 bytes.
    if (!ok || data < 2) {
      ok = false;
      break;
    }
    uint8_t three[3];
    DecodeBlock(sextets, three);
    std::memcpy(m_decoded.get() + m_decodedLength, three, data - 1);
    m_decodedLength += data - 1;
  }
  // Wipes what the groups before the bad one gave, so a failed decode leaves no partial result.
  if (!ok) AllocDecodeBuffer(length + 3);
  return ok;
}

namespace {
// Grows buf to more than size bytes in 4096-byte steps and zeroes all of it.
template <typename T>
void GrowAndClear(std::unique_ptr<T[]>& buf, unsigned& capacity, unsigned size) {
  // Capacity stays strictly above size, which leaves a zero after the data as its terminator: size
  // 4096 gives 8192. Capacity counts elements here but bytes in the memset, so T must be one byte
  // wide.
  if (capacity <= size) {
    capacity = (size / 4096 + 1) * 4096;
    buf = std::make_unique<T[]>(capacity);
  }
  std::memset(buf.get(), 0, capacity);
}
}  // namespace

void CBase64Codec::AllocEncodeBuffer(unsigned size) {
  GrowAndClear(m_encoded, m_encodedCapacity, size);
  m_encodedLength = 0;
}

void CBase64Codec::AllocDecodeBuffer(unsigned size) {
  GrowAndClear(m_decoded, m_decodedCapacity, size);
  m_decodedLength = 0;
}

void CBase64Codec::SetEncodedText(const char* text, unsigned length) {
  AllocEncodeBuffer(length);
  for (unsigned i = 0; text && i < length; ++i)
    if (!IsWhitespace(text[i])) m_encoded[m_encodedLength++] = text[i];
}

void CBase64Codec::SetDecodedData(const char* data, unsigned length) {
  AllocDecodeBuffer(length);
  if (data && length) std::memcpy(m_decoded.get(), data, length);
  m_decodedLength = data ? length : 0;
}

void CBase64Codec::EncodeBlock(const uint8_t* group, unsigned count, char* out) const {
  if (count > 3) count = 3;
  uint8_t three[3] = {0, 0, 0};  // missing bytes count as zero
  std::memcpy(three, group, count);
  uint8_t four[4];
  SplitSextets(three, four);
  // count bytes fill count + 1 characters and the rest become padding: the single byte 65 splits
  // into 16 and 16, hence QQ==.
  for (unsigned i = 0; i < 4; ++i) out[i] = i <= count ? kAlphabet[four[i]] : '=';
}

unsigned CBase64Codec::DecodeBlock(const uint8_t* sextets, uint8_t* out) const {
  uint8_t four[4];
  unsigned data = 0;
  for (unsigned i = 0; i < 4; ++i) {
    four[i] = sextets[i] == kPadding ? 0 : sextets[i];
    if (sextets[i] != kPadding) ++data;
  }
  JoinSextets(four, out);
  return data;
}

// The bytes 77, 97, 110 become 19, 22, 5, 46, which the alphabet writes as TWFu.
void CBase64Codec::SplitSextets(const uint8_t* three, uint8_t* four) const {
  four[0] = three[0] >> 2;
  four[1] = static_cast<uint8_t>(((three[0] & 0x03) << 4) | (three[1] >> 4));
  four[2] = static_cast<uint8_t>(((three[1] & 0x0F) << 2) | (three[2] >> 6));
  four[3] = three[2] & 0x3F;
}

void CBase64Codec::JoinSextets(const uint8_t* four, uint8_t* three) const {
  three[0] = static_cast<uint8_t>((four[0] << 2) | (four[1] >> 4));
  three[1] = static_cast<uint8_t>((four[1] << 4) | (four[2] >> 2));
  three[2] = static_cast<uint8_t>((four[2] << 6) | four[3]);
}

// Takes 7 and 8 (bell and backspace) too, which isspace does not.
int CBase64Codec::IsWhitespace(char c) const { return (c >= 7 && c <= 13) || c == ' ' ? 1 : 0; }

void CSockHelper::Base64Encode(const unsigned char* source, char* target, int length) {
  if (!target) return;
  target[0] = '\0';
  if (!source || length <= 0) return;
  CBase64Codec codec;
  codec.Encode(reinterpret_cast<const char*>(source), static_cast<unsigned>(length));
  std::memcpy(target, codec.GetEncodedText(), codec.GetEncodedLength() + 1);
}

void CSockHelper::Base64EncodeCredentials(const char* user, const char* password, char* out) {
  ::Base64EncodeCredentials(user, password, out);
}
