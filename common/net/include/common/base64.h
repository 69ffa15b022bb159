// Base64 (RFC 4648 section 4 alphabet and padding) for HTTP Basic authorization and the drivers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Length of the Base64 text of n bytes, without the terminating NUL.
constexpr size_t Base64EncodedLength(size_t n) { return (n + 2) / 3 * 4; }

// The Base64 text of user, ":" and password (NULL counts as empty), encoded in full.
std::string Base64Credentials(const char* user, const char* password);
// The same into out (nothing when out is NULL); out must hold
// Base64EncodedLength(strlen(user) + 1 + strlen(password)) + 1 bytes.
void Base64EncodeCredentials(const char* user, const char* password, char* out);

// A short-lived encoder and decoder that owns its two buffers. Each buffer is kept zeroed past its
// length, so the texts it hands out are NUL-terminated.
class CBase64Codec {
 public:
  CBase64Codec() = default;
  virtual ~CBase64Codec() = default;
  CBase64Codec(const CBase64Codec&) = delete;
  CBase64Codec& operator=(const CBase64Codec&) = delete;

  // Encodes text up to its NUL; nothing for NULL.
  virtual void Encode(const char* text);
  virtual void Encode(const char* data, unsigned length);
  // Decodes text up to its NUL; false for NULL.
  virtual bool Decode(const char* text);
  // White space is skipped. A character outside the alphabet, padding anywhere but at the end of
  // the last group of four, or a last group of a single character refuses the whole text: the
  // result is false and the decoded length 0. Padding is not counted into the decoded length.
  virtual bool Decode(const char* text, unsigned length);
  virtual const uint8_t* GetDecodedData() const { return m_decoded.get(); }
  virtual const char* GetEncodedText() const { return m_encoded.get(); }
  virtual uint8_t* GetDecodedBuffer() { return m_decoded.get(); }
  virtual char* GetEncodedBuffer() { return m_encoded.get(); }
  // Grow (in 4096-byte steps) to more than size bytes, zero the whole buffer, length 0.
  virtual void AllocEncodeBuffer(unsigned size);
  virtual void AllocDecodeBuffer(unsigned size);
  // Copies the characters of text that are not white space.
  virtual void SetEncodedText(const char* text, unsigned length);
  virtual void SetDecodedData(const char* data, unsigned length);
  // count (1 to 3) bytes of group -> four characters, "=" for each missing byte.
  virtual void EncodeBlock(const uint8_t* group, unsigned count, char* out) const;
  // Four sextets (0xFF = padding) -> three bytes; the result counts the sextets that are not padding.
  virtual unsigned DecodeBlock(const uint8_t* sextets, uint8_t* out) const;
  virtual void SplitSextets(const uint8_t* three, uint8_t* four) const;
  virtual void JoinSextets(const uint8_t* four, uint8_t* three) const;
  // 1 for the bytes 7 to 13 and 32.
  virtual int IsWhitespace(char c) const;

  unsigned GetDecodedLength() const { return m_decodedLength; }
  unsigned GetEncodedLength() const { return m_encodedLength; }

 private:
  std::unique_ptr<uint8_t[]> m_decoded;
  std::unique_ptr<char[]> m_encoded;
  unsigned m_decodedCapacity = 0;
  unsigned m_encodedCapacity = 0;
  unsigned m_decodedLength = 0;
  unsigned m_encodedLength = 0;
};
