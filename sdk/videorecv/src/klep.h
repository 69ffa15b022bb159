// KLEP wire formats: packet layouts, the builders of requests and logins, and the parsers of
// replies and media packets. Pure functions over bytes; no socket here.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace videorecv {

static_assert(std::endian::native == std::endian::little, "the wire structs are little-endian");

inline constexpr size_t kHeaderSize = 20;
inline constexpr size_t kCommandPacketSize = 276;
inline constexpr size_t kUserListReplySize = 1000;
inline constexpr size_t kVideoPacketSize = 1076;
inline constexpr size_t kAudioPacketSize = 852;
inline constexpr size_t kSliceDataMax = 1024;
inline constexpr size_t kAudioDataMax = 800;
inline constexpr size_t kFrameDataMax = 184320;
inline constexpr size_t kAudioBufferDataMax = 3072;
inline constexpr size_t kCredentialMax = 15;  // characters of a user name or password in a login
inline constexpr size_t kUserRecordSize = 44;
inline constexpr size_t kUserListMax = (kUserListReplySize - kHeaderSize) / kUserRecordSize;  // 22

// Login codes by connection kind.
inline constexpr uint32_t kLoginVideo = 0xE0010001;
inline constexpr uint32_t kLoginAudio = 0xE0010002;
inline constexpr uint32_t kLoginCommand = 0xE0010003;
inline constexpr uint32_t kLoginAlarm = 0xE0010004;
inline constexpr uint32_t kLoginCommandReply = 0x00010002;
inline constexpr uint32_t kMediaAnswer = 0xE001000A;
inline constexpr uint32_t kAlarmPacket = 0x30001;
inline constexpr uint32_t kLoginPacketLength = 60;

struct PacketHeader {
  char magic[4];  // "KLEP"
  uint32_t command;
  uint32_t param;
  uint32_t length;
  uint32_t status;
};
static_assert(sizeof(PacketHeader) == kHeaderSize);

struct CommandPacket {
  PacketHeader header;
  uint8_t payload[256];
};
static_assert(sizeof(CommandPacket) == kCommandPacketSize);

struct LoginPacket {
  PacketHeader header;
  char user[16];
  char password[16];
  uint32_t timeStamp;
  uint32_t option;
  uint8_t unused[kCommandPacketSize - 60];
};
static_assert(sizeof(LoginPacket) == kCommandPacketSize);
static_assert(offsetof(LoginPacket, user) == 20 && offsetof(LoginPacket, password) == 36);
static_assert(offsetof(LoginPacket, timeStamp) == 52 && offsetof(LoginPacket, option) == 56);

// The fields of a media packet the SDK reads (the video and audio packets share them).
struct MediaPacketHeader {
  PacketHeader header;      // command 0xE001000A and status in the answer to a media login
  uint32_t sequence;        // 20: frame number (video) or sequence value (audio)
  uint32_t totalLength;     // 24: the frame's total length (video) or the audio data length
  uint16_t sliceNumber;     // 28
  uint16_t sliceLength;     // 30
  uint32_t unused[2];       // 32
  uint32_t frameType;       // 40: 0 key frame; only the low byte counts
  uint32_t seconds;         // 44
  uint32_t microseconds;    // 48
};
static_assert(sizeof(MediaPacketHeader) == 52);

struct VideoPacket {
  MediaPacketHeader h;
  uint8_t data[kSliceDataMax];
};
static_assert(sizeof(VideoPacket) == kVideoPacketSize);

struct AudioPacket {
  MediaPacketHeader h;
  uint8_t data[kAudioDataMax];
};
static_assert(sizeof(AudioPacket) == kAudioPacketSize);

using Packet276 = std::array<uint8_t, kCommandPacketSize>;

// Little-endian field access at a byte offset of a packet; reads past the end give 0.
void PutU8(std::span<uint8_t> p, size_t offset, uint32_t v);
void PutU16(std::span<uint8_t> p, size_t offset, uint32_t v);
void PutU32(std::span<uint8_t> p, size_t offset, uint32_t v);
uint32_t GetU8(std::span<const uint8_t> p, size_t offset);
uint32_t GetU16(std::span<const uint8_t> p, size_t offset);
uint32_t GetU32(std::span<const uint8_t> p, size_t offset);
// Copies at most maxChars characters of text (up to its NUL) to offset; NULL writes nothing.
void PutText(std::span<uint8_t> p, size_t offset, const char* text, size_t maxChars);
// Copies the text at offset (up to a NUL, the end of the packet, or size - 1 characters) into
// out and terminates it: never more than size bytes written. Nothing for size 0.
void GetText(std::span<const uint8_t> p, size_t offset, char* out, size_t size);

// A cleared command request with Magic, the code, Param and Length.
Packet276 MakeCommand(uint32_t code, uint32_t length, uint32_t param = 0);

// The login packet that opens every connection; names and passwords are cut to 15 characters.
Packet276 BuildLoginPacket(uint32_t code, uint32_t param, const char* user, const char* password,
                           uint32_t timeStamp, uint32_t option);

// The header of a reply of at least 20 bytes; nullopt for fewer.
std::optional<PacketHeader> ParseHeader(std::span<const uint8_t> bytes);

// The acceptance rule of every reply: a header, Status 0 and the expected Command.
bool ReplyAccepted(std::span<const uint8_t> reply, uint32_t expectedCode);

// How many bytes complete a reply read into a buffer of `capacity`, given what arrived so far:
// the whole buffer, except for the user list whose header tells how many records follow.
size_t ReplyBytesWanted(std::span<const uint8_t> received, size_t capacity, bool userList);

// The refusal in the recorder's answer to a media login: its status when the packet is an answer
// (0xE001000A) with a nonzero status, else 0.
uint32_t MediaRefusalStatus(std::span<const uint8_t> packet);

// Video frame reassembly from slices. The caller gives the data area of the frame buffer being
// filled (at least kFrameDataMax bytes) and feeds every whole packet; the assembler keeps the
// resynchronising state between frames: after a start, a dropped frame or a bad slice, only the
// first slice of a key frame starts a frame.
class FrameAssembler {
 public:
  enum class Result {
    Ignored,     // not part of a frame being assembled (waiting for a start)
    InProgress,  // appended; more slices to come
    Complete,    // the frame in the data area is whole: see Length() and the other getters
    Dropped,     // the partial frame was thrown away (wrong slice or frame, bad size)
  };

  explicit FrameAssembler(uint8_t* data = nullptr) : m_data(data) {}
  // The data area for the next frame (after Complete, or to start).
  void Attach(uint8_t* data) { m_data = data; }
  Result Feed(const VideoPacket& packet);
  // A failed read: any partial frame is dropped and the next frame must be a key frame.
  void Abort();
  bool Resynchronising() const { return m_resync; }
  bool Assembling() const { return m_assembling; }

  uint32_t Length() const { return m_total; }
  uint32_t FrameNumber() const { return m_frame; }
  uint8_t FrameType() const { return m_type; }
  uint32_t Seconds() const { return m_seconds; }
  uint32_t Microseconds() const { return m_micro; }

 private:
  Result Drop();

  uint8_t* m_data;
  bool m_resync = true;
  bool m_assembling = false;
  uint32_t m_frame = 0;
  uint32_t m_total = 0;
  uint32_t m_copied = 0;
  uint16_t m_nextSlice = 0;
  uint8_t m_type = 0;
  uint32_t m_seconds = 0;
  uint32_t m_micro = 0;
};

// The data length an audio packet carries: its declared length, at most 800.
inline uint32_t AudioDataLength(const AudioPacket& p) {
  return p.h.totalLength > kAudioDataMax ? static_cast<uint32_t>(kAudioDataMax) : p.h.totalLength;
}

// Whether two IPv4 addresses (network order) share their first three bytes.
bool SameSlash24(uint32_t a, uint32_t b);

}  // namespace videorecv
