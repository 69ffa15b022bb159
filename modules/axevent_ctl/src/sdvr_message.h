// The recorders' "SDVR" control messages: building what the control sends and reading what the
// recorder sends, byte stream in, whole messages out. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace axevent {

inline constexpr size_t kSdvrHeaderLength = 12;
// What the control keeps of one payload; the length field allows up to 32765 bytes, and longer
// payloads are passed over whole (the stream stays in step) rather than cut.
inline constexpr size_t kSdvrMaxPayload = 8192;

// Flag bits of byte 8.
inline constexpr uint8_t kSdvrFlagLength = 0x01;  // a length field and a payload follow
inline constexpr uint8_t kSdvrFlagFromControl = 0x08;
inline constexpr uint8_t kSdvrFlagAlways = 0x10;

// Commands the control sends.
inline constexpr uint8_t kSdvrLogin = 113;
inline constexpr uint8_t kSdvrLoginDone = 115;
inline constexpr uint8_t kSdvrLogout = 117;
inline constexpr uint8_t kSdvrKeepAlive = 125;
// Commands the recorder sends.
inline constexpr uint8_t kSdvrRelay = 100;
inline constexpr uint8_t kSdvrLoginReply = 114;
inline constexpr uint8_t kSdvrDeviceInfo = 116;
inline constexpr uint8_t kSdvrEnd = 118;
inline constexpr uint8_t kSdvrSystemLog = 121;
inline constexpr uint8_t kSdvrKeepAliveReply = 126;
inline constexpr uint8_t kSdvrEvent = 127;
inline constexpr uint8_t kSdvrBlock88 = 88;
inline constexpr uint8_t kSdvrBlock90 = 90;

inline constexpr size_t kSdvrDeviceInfoLength = 220;
inline constexpr size_t kSdvrBlock88Length = 164;
inline constexpr size_t kSdvrBlock90Length = 8;

// One message as the control sends it: header (channel in the low four bits of byte 5, the
// session number in byte 11), and with a payload the length field (payload length + 2) and the
// payload. An empty payload with withLength false sends the header alone.
std::string BuildSdvrMessage(uint8_t command, uint8_t channel, uint8_t session, std::span<const uint8_t> payload,
                             bool withLength);

// The login payload: 0, the connection type, the first 8 bytes of the password and the first 8
// bytes of the user name, NUL-padded.
std::vector<uint8_t> BuildSdvrLogin(uint8_t connectType, const std::string& user, const std::string& password);

struct SdvrMessage {
  uint8_t command = 0;
  uint8_t flags = 0;
  uint8_t session = 0;
  std::vector<uint8_t> payload;  // empty without a length field
};

// Reads the recorder's byte stream. A header or length field that arrives in pieces is kept until
// it is whole. A header that does not begin with "SDVR" is passed over (its 12 bytes). A payload
// longer than kSdvrMaxPayload is consumed without being kept and counted in Skipped().
class SdvrReader {
 public:
  void Feed(std::span<const uint8_t> bytes);
  // The next whole message, or nullopt until more bytes arrive.
  std::optional<SdvrMessage> Next();
  // Bytes kept and not yet given out; once Next() has answered nullopt, at most one header, one
  // length field and kSdvrMaxPayload.
  size_t Buffered() const { return m_buffer.size() - m_read; }
  size_t Skipped() const { return m_skipped; }
  size_t BadHeaders() const { return m_badHeaders; }

 private:
  void Compact();

  std::vector<uint8_t> m_buffer;
  size_t m_read = 0;       // bytes of m_buffer already consumed
  size_t m_skipLeft = 0;   // bytes of an oversized payload still to pass over
  size_t m_skipped = 0;
  size_t m_badHeaders = 0;
};

// What the device information says: the 16-bit device type (bytes 0-1) and the MAC address
// text of bytes 4-9 ("%02X:" six times without the last colon). Shorter blocks give nullopt.
struct SdvrDeviceInfo {
  uint16_t deviceType = 0;
  std::string mac;
};
std::optional<SdvrDeviceInfo> ParseSdvrDeviceInfo(std::span<const uint8_t> block);

}  // namespace axevent
