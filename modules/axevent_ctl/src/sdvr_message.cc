// The recorders' "SDVR" control messages.
#include "sdvr_message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace axevent {
namespace {

// The first four bytes of a message in both directions: BuildSdvrMessage writes them and
// SdvrReader::Next() compares them to tell whether it is in step.
constexpr uint8_t kMagic[4] = {'S', 'D', 'V', 'R'};
constexpr size_t kLengthField = 2;

void PutLe16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string BuildSdvrMessage(uint8_t command, uint8_t channel, uint8_t session, std::span<const uint8_t> payload,
                             bool withLength) {
  std::string out(reinterpret_cast<const char*>(kMagic), 4);
  out.push_back(0);
  // Only the low four bits of the channel fit here: channel 3 gives 0x13, and channel 18 gives
  // 0x12, the same byte as channel 2.
  out.push_back(static_cast<char>(0x10 | (channel & 0x0F)));
  PutLe16(out, static_cast<uint16_t>(kSdvrHeaderLength));
  out.push_back(static_cast<char>(kSdvrFlagAlways | kSdvrFlagFromControl | (withLength ? kSdvrFlagLength : 0)));
  out.push_back(static_cast<char>(command));
  out.push_back(0);
  out.push_back(static_cast<char>(session));
  if (withLength) {
    // Cut before the field is written, so that the field and the bytes after it agree: a 9000-byte
    // payload goes out as 8192 bytes with 8194 in the field.
    const size_t n = std::min(payload.size(), kSdvrMaxPayload);
    PutLe16(out, static_cast<uint16_t>(n + kLengthField));
    out.append(reinterpret_cast<const char*>(payload.data()), n);
  }
  return out;
}

std::vector<uint8_t> BuildSdvrLogin(uint8_t connectType, const std::string& user, const std::string& password) {
  std::vector<uint8_t> p(18, 0);
  p[1] = connectType;
  // A password of 8 bytes or more fills its field with no NUL after it; a shorter one keeps the
  // zeros set above. The same goes for the user name.
  std::memcpy(&p[2], password.data(), std::min<size_t>(password.size(), 8));
  std::memcpy(&p[10], user.data(), std::min<size_t>(user.size(), 8));
  return p;
}

void SdvrReader::Feed(std::span<const uint8_t> bytes) {
  // What belongs to a payload being passed over never enters the buffer.
  if (m_skipLeft > 0 && Buffered() == 0) {
    // Only with an empty buffer: buffered bytes come earlier in the stream, so Next() must take
    // those off m_skipLeft first.
    const size_t n = std::min(m_skipLeft, bytes.size());
    m_skipLeft -= n;
    bytes = bytes.subspan(n);
  }
  Compact();
  m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

void SdvrReader::Compact() {
  if (m_read == 0) return;
  m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_read));
  m_read = 0;
}

// m_read moves only past whole messages, bad headers and skipped bytes, so a message still
// arriving is parsed again from its header at the next call. Compact() shifts the bytes that p
// points at and is therefore called only right before returning.
std::optional<SdvrMessage> SdvrReader::Next() {
  for (;;) {
    if (m_skipLeft > 0) {
      const size_t n = std::min(m_skipLeft, Buffered());
      m_read += n;
      m_skipLeft -= n;
      if (m_skipLeft > 0) {
        Compact();
        return std::nullopt;
      }
    }
    const uint8_t* p = m_buffer.data() + m_read;
    const size_t have = Buffered();
    if (have < kSdvrHeaderLength) {
      Compact();
      return std::nullopt;
    }
    if (std::memcmp(p, kMagic, 4) != 0) {
      // Out of step: this header is lost, as it would be on the recorder's own clients.
      m_read += kSdvrHeaderLength;
      ++m_badHeaders;
      continue;
    }
    SdvrMessage m;
    m.flags = p[8];
    m.command = p[9];
    m.session = p[11];
    if (!(m.flags & kSdvrFlagLength)) {
      m_read += kSdvrHeaderLength;
      return m;
    }
    if (have < kSdvrHeaderLength + kLengthField) {
      Compact();
      return std::nullopt;
    }
    // Little-endian with the top bit masked off: bytes 04 80 read as 4, which leaves a payload of
    // 2.
    const size_t field = static_cast<size_t>(p[12] | (p[13] << 8)) & 0x7FFF;
    // A field below 2 announces no payload, as a field of 2 does.
    const size_t length = field > kLengthField ? field - kLengthField : 0;
    if (length > kSdvrMaxPayload) {
      m_read += kSdvrHeaderLength + kLengthField;
      // With 10002 in the field and 4000 payload bytes buffered, the loop's next round drops those
      // 4000 and leaves 6000 for later Feed() calls.
      m_skipLeft = length;
      ++m_skipped;
      continue;
    }
    if (have < kSdvrHeaderLength + kLengthField + length) {
      Compact();
      return std::nullopt;
    }
    const uint8_t* body = p + kSdvrHeaderLength + kLengthField;
    m.payload.assign(body, body + length);
    m_read += kSdvrHeaderLength + kLengthField + length;
    return m;
  }
}

std::optional<SdvrDeviceInfo> ParseSdvrDeviceInfo(std::span<const uint8_t> b) {
  // Byte 9 is the highest one read, so 10 bytes are enough here although kSdvrDeviceInfoLength is
  // 220.
  if (b.size() < 10) return std::nullopt;
  SdvrDeviceInfo info;
  info.deviceType = static_cast<uint16_t>(b[0] | (b[1] << 8));
  char mac[18];
  std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", b[4], b[5], b[6], b[7], b[8], b[9]);
  info.mac = mac;
  return info;
}

}  // namespace axevent
