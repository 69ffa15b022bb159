// The encp media stream client: an object the caller drives by polling over one TCP connection to
// the configuration port (connect, log in, receive video, audio and status messages), each poll one
// step that never waits, answered by an event word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "encp/encp_wire.h"

namespace platform {
class SocketSet;
}

// Poll event words; the caller tests the bits masked by 0x0F000000, then by 0xF0000000.
inline constexpr uint32_t kEncpEventLogin = 0x01200000;
inline constexpr uint32_t kEncpEventVideo = 0x02000000;
inline constexpr uint32_t kEncpEventAudio = 0x03000000;
inline constexpr uint32_t kEncpEventStyp = 0x05000000;
inline constexpr uint32_t kEncpEventAck = 0x06000000;
inline constexpr uint32_t kEncpEventStatus = 0x07000000;
inline constexpr uint32_t kEncpEventFirstVideo = 0x08000000;
inline constexpr uint32_t kEncpEventEven = 0x09000000;
inline constexpr uint32_t kEncpEventSerial = 0x0A000000;
inline constexpr uint32_t kEncpEventMaxConnections = 0x10000000;
inline constexpr uint32_t kEncpEventAuth = 0x20000000;
inline constexpr uint32_t kEncpEventSocket = 0x30000000;
inline constexpr uint32_t kEncpEventTimeout = 0x40000000;
inline constexpr uint32_t kEncpEventClosed = 0x50000000;

// A stream message may announce at most this many bytes after its first 20; more closes the
// connection with kEncpEventClosed.
inline constexpr size_t kEncpStreamMaxMessage = 4u << 20;
inline constexpr int kEncpStreamIdleSeconds = 10;
inline constexpr size_t kEncpMaxAudioMessage = 5120;
inline constexpr size_t kEncpMaxControlPayload = 1024;

inline constexpr uint32_t kEncpVide = EncpCode("VIDE");
inline constexpr uint32_t kEncpAudi = EncpCode("AUDI");
inline constexpr uint32_t kEncpOrte = EncpCode("ORTE");
inline constexpr uint32_t kEncpEvbe = EncpCode("EVBE");
inline constexpr uint32_t kEncpSeri = EncpCode("SERI");
inline constexpr uint32_t kEncpEven = EncpCode("EVEN");
inline constexpr uint32_t kEncpStyp = EncpCode("STYP");

// The last video, audio or serial message.
struct ENCPFRAME {
  int32_t measuredFrameCount;
  uint32_t word1;
  uint32_t word2;  // the key of the frame count
  uint32_t word3;
  char pictureType;  // 'I', 'P', 'B' or 'H' for video, 'I' for audio
  int32_t length;
  const uint8_t* data;  // into the object's buffer: valid until the next poll
};

struct ENCPSTREAM;
// The time in seconds the stream's timers read; a test seam.
using EncpSecondsClock = int64_t (*)(void* context);

struct ENCPSTREAM {
  int32_t state;  // 0 not connected, 1 connecting, 2 login sent, 3 receiving, 4 logged in, 6 refused: too many
  ENCPFRAME frame;
  int32_t flags[6];  // flag 1 audio, flags 4 and 5 event flags A and B
  uint8_t loginInfo[106];
  uint32_t videoCodec;
  uint8_t videoByte12;
  int32_t frameRate;
  uint8_t videoByte15;
  int32_t videoValue16;
  uint16_t width;
  uint16_t height;
  uint8_t status[4];
  uint8_t videoByte23;
  uint32_t audioCodec;
  uint8_t audioByte12;
  uint8_t audioByte13;
  int32_t audioValue14;
  uint32_t magic;  // "ORTE" while the object is valid
  uint32_t version;
  int fd;                   // -1: none
  int64_t idleStart;        // seconds, 0 = not running
  int64_t lastKeepAlive;    // seconds, 0 = none
  uint8_t header[20];
  size_t position;
  uint32_t talkSequence;
  int32_t frameCount;
  uint32_t lastKey;
  bool haveKey;
  std::vector<uint8_t> buffer;  // the header, then the rest of the message being received
  std::vector<uint8_t> serial;  // "SERI" and the payload of the last serial message
  char address[16];
  uint16_t port;
  char text[32];
  char user[16];
  char password[32];
  uint8_t mode;
  int phase;  // 0 start of a message, 1 header, 2 body
  bool firstFrame;
  EncpSecondsClock clock;
  void* clockContext;
  platform::SocketSet* sockets;  // optional: the connection joins it
};

// Resolves address now. Null for a missing or unresolvable address, a missing user name or one of
// 16 characters or more, a missing password or one of 32 or more; text is kept when shorter than
// 32 characters. Mode 1 asks for video, 3 for video and audio.
ENCPSTREAM* encp_StreamCreate(const char* address, uint16_t port, const char* text, const char* user,
                              const char* password, uint8_t mode);
// Test seam and driver hook, before the first poll: the clock of the timers, the set every
// connection's socket joins.
void encp_StreamSetClock(ENCPSTREAM* s, EncpSecondsClock clock, void* context);
void encp_StreamSetSocketSet(ENCPSTREAM* s, platform::SocketSet* sockets);

// Every operation answers -1 for a null or invalid object.
int encp_StreamIsValid(const ENCPSTREAM* s);
// One step that never waits; the event word.
int64_t encp_StreamPoll(ENCPSTREAM* s);
int encp_StreamDisconnect(ENCPSTREAM* s);
int encp_StreamDestroy(ENCPSTREAM* s);
// 0; -2 without a socket; -4 above 1024 bytes; -5 when the send fails or does not finish within
// the configuration time-out; -1 for a command the device does not take on this connection.
int encp_StreamSendControl(ENCPSTREAM* s, uint32_t command, const uint8_t* payload, size_t length);
// 0 (also when the socket is not writable at once: the block is dropped); -2 without a socket; -4
// when length + 36 exceeds 5120; -5 on a send failure. A message that went out in part is finished
// within the configuration time-out, or the connection is closed: no cut message is left on it.
int encp_StreamSendAudio(ENCPSTREAM* s, const uint8_t* data, size_t length);
// As encp_StreamSendAudio with the format code "MPCM" for format "MPCM", "MP3_" for any other.
int encp_StreamSendAudioEx(ENCPSTREAM* s, const uint8_t* data, size_t length, const char* format);

// ---- Pure parts ------------------------------------------------------------------------------------

// The login payload: mode, 4, user (16), password field (32: the first 16 bytes scrambled with key,
// byte 30 the complement of key, byte 31 key), then the text (32) when it is not empty.
std::vector<uint8_t> encp_StreamLoginPayload(uint8_t mode, const char* user, const char* password,
                                             const char* text, uint8_t key);
// Acts on one whole message (header and the rest) as a poll that completes it does, apart from the
// socket: the object's records and flags change; the answers it sends go to *ack (true: "ACK_")
// and *disconnect. A message too short for its kind gives kEncpEventClosed.
uint32_t encp_StreamHandleMessage(ENCPSTREAM* s, const EncpHeader& header, std::span<const uint8_t> rest,
                                  bool* ack, bool* disconnect);
