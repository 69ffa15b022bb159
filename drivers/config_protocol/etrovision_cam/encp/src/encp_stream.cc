// The encp media stream client: non-blocking connect and login, message reception in phases, the
// idle time-out and keep-alive, and the sends of audio and control messages.
#include "encp/encp_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "encp/encp_types.h"
#include "platform/deadline.h"
#include "platform/resolve.h"
#include "platform/socket_io.h"
#include "platform/socket_set.h"

namespace {

// The commands encp_StreamSendControl accepts; a new control command has to be added here before
// it can be sent.
constexpr uint32_t kControlCodes[] = {
    EncpCode("VENC"), EncpCode("PCTL"), EncpCode("VFRM"), EncpCode("EVEN"), EncpCode("STYP"), EncpCode("VRES"),
    EncpCode("SFPS"), EncpCode("RSYS"), EncpCode("WSET"), EncpCode("VBIT"), EncpCode("SWST"), EncpCode("DOUT"),
};
// Bytes that follow the common 20-byte header in a video message, and below in an audio message.
// The handlers check for them before reading at fixed offsets.
constexpr size_t kVideoHeader = 28;
constexpr size_t kAudioHeader = 16;

int64_t SteadySeconds(void*) {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() +
         1;  // never 0, which means "not running"
}

int64_t Now(const ENCPSTREAM* s) { return s->clock(s->clockContext); }

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Asks without waiting. An error or hang-up counts as not writable, even when POLLOUT is reported
// along with it.
bool Writable(int fd) {
  short revents = 0;
  return platform::WaitForEvents(fd, POLLOUT, platform::Deadline::After(0), &revents) == 1 &&
         (revents & POLLOUT) && !(revents & (POLLERR | POLLHUP));
}

// What the socket takes of the bytes now, without waiting for room.
platform::SendResult SendWithoutWaiting(int fd, std::span<const uint8_t> bytes) {
  return platform::SendAll(fd, bytes.data(), bytes.size(), platform::Deadline::After(0));
}

// A send on a writable socket: false when it could not go out whole at once.
bool SendNow(int fd, std::span<const uint8_t> bytes) { return SendWithoutWaiting(fd, bytes).Ok(); }

// The blocking send of a control message, bounded by the configuration time-out.
bool SendBounded(int fd, std::span<const uint8_t> bytes) {
  return platform::SendAll(fd, bytes.data(), bytes.size(), platform::Deadline::After(kEncpDefaultTimeoutMs))
      .Ok();
}

void SendAck(ENCPSTREAM* s) {
  if (s->fd >= 0 && Writable(s->fd)) SendNow(s->fd, encp_EncodeMessage(kEncpAck));
}

// The keep-alive rides on every timer check: an "ACK_" once a second while logged in.
void CheckKeepAlive(ENCPSTREAM* s, int64_t now) {
  // The clock counts whole seconds and the difference must exceed 1: after a send at 100 the next
  // is due at 102. If the socket has no room, lastKeepAlive stays put and the next check tries
  // again. The value 0 means that no login has started the timer yet.
  if (s->lastKeepAlive && now - s->lastKeepAlive > 1 && (s->state == 4 || s->state == 6) && s->fd >= 0 &&
      Writable(s->fd) && SendNow(s->fd, encp_EncodeMessage(kEncpAck)))
    s->lastKeepAlive = now;
}

// The idle check: starts the timer when it is clear; true (timer cleared) past the limit.
bool IdleExpired(ENCPSTREAM* s) {
  int64_t now = Now(s);
  CheckKeepAlive(s, now);
  if (!s->idleStart) {
    s->idleStart = now;
    return false;
  }
  // The limit itself is still allowed; only a longer wait expires. RestartIdle moves the start
  // forward whenever the connection makes progress.
  if (now - s->idleStart > kEncpStreamIdleSeconds) {
    s->idleStart = 0;
    return true;
  }
  return false;
}

void RestartIdle(ENCPSTREAM* s) {
  int64_t now = Now(s);
  CheckKeepAlive(s, now);
  s->idleStart = now;
}

uint32_t StatusBits(uint8_t status0) {
  uint32_t bits = 0;
  // This bit reports a cleared flag, while the other two report set ones: a status of 0 gives
  // 0x200000, and 0x50 gives 0x100000 alone.
  if (!(status0 & 0x40)) bits |= 0x200000;
  if (status0 & 0x10) bits |= 0x100000;
  if (status0 & 0x06) bits |= 0x10000;
  return bits;
}

template <class T, class U>
uint32_t Change(T& kept, U now, uint32_t bit) {
  // Compares after conversion to the kept type, so a wider value is judged by what is really
  // stored. The bit is returned only when the value differs, which lets the callers simply combine
  // the results.
  if (kept == T(now)) return 0;
  kept = T(now);
  return bit;
}

uint32_t HandleVideo(ENCPSTREAM* s, const EncpHeader& h, std::span<const uint8_t> rest) {
  // Ensures that the 28 bytes read below exist, as rest holds at least headerLength - 20 bytes.
  if (h.headerLength < 20 + kVideoHeader) return kEncpEventClosed;
  const uint8_t* v = rest.data();
  uint32_t key = Le32(v + 4);
  // Frames with the same key word are counted together. When the key changes, the finished count
  // becomes measuredFrameCount: 25 frames with one key, then a new key, give 25. The first key has
  // no finished count to report.
  if (!s->haveKey || key != s->lastKey) {
    if (s->haveKey) s->frame.measuredFrameCount = s->frameCount;
    s->frameCount = 0;
    s->lastKey = key;
    s->haveKey = true;
  }
  ++s->frameCount;
  s->frame.word1 = Le32(v);
  s->frame.word2 = key;
  s->frame.word3 = Le32(v + 8);
  s->frame.pictureType = char(v[13]);
  s->frame.length = int32_t(h.payloadLength);
  // Points into the receive buffer, past any extra header bytes. The data must be used before the
  // next poll, which refills that buffer.
  s->frame.data = rest.data() + (h.headerLength - 20);
  uint32_t word = kEncpEventVideo;
  // Only with flag 5 set is the first frame after a login or an EVEN message reported differently;
  // both of these clear firstFrame.
  if (s->flags[5] && !s->firstFrame) {
    s->firstFrame = true;
    word = kEncpEventFirstVideo;
  }
  word |= Change(s->videoCodec, h.command, 0x100);
  word |= Change(s->videoByte12, v[12], 0x200);
  word |= Change(s->videoByte15, v[15], 0x400);
  word |= Change(s->videoValue16, Le16(v + 16), 0x800);
  word |= Change(s->width, Le16(v + 18), 0x1000);
  word |= Change(s->height, Le16(v + 20), 0x2000);
  word |= Change(s->videoByte23, v[23], 0x4000);
  // A rate of 0 is skipped, so the last known rate is kept and no change is reported.
  if (v[14]) word |= Change(s->frameRate, v[14], 0x8000);
  std::memcpy(s->status, v + 24, 4);
  return word | StatusBits(s->status[0]);
}

uint32_t HandleAudio(ENCPSTREAM* s, const EncpHeader& h, std::span<const uint8_t> rest) {
  if (h.headerLength < 20 + kAudioHeader) return kEncpEventClosed;
  const uint8_t* a = rest.data();
  s->frame.word1 = Le32(a);
  s->frame.word2 = Le32(a + 4);
  s->frame.word3 = Le32(a + 8);
  // Audio has no picture type; this fixed value replaces the one left by a video frame.
  s->frame.pictureType = 'I';
  s->frame.length = int32_t(h.payloadLength);
  s->frame.data = rest.data() + (h.headerLength - 20);
  uint32_t word = kEncpEventAudio;
  // The change bits have the same numbers as in HandleVideo but other meanings, so the caller must
  // look at the audio or video event first.
  word |= Change(s->audioCodec, h.command, 0x100);
  word |= Change(s->audioByte12, a[12], 0x200);
  word |= Change(s->audioByte13, a[13], 0x400);
  word |= Change(s->audioValue14, Le16(a + 14), 0x800);
  return word;
}

uint32_t HandleControl(ENCPSTREAM* s, const EncpHeader& h, std::span<const uint8_t> payload, bool* ack,
                       bool* disconnect) {
  switch (h.command) {
    case kEncpLsuc:
      s->state = 4;
      std::memset(s->loginInfo, 0, sizeof s->loginInfo);
      // Copies no more than loginInfo holds; a shorter payload leaves the remaining bytes at zero.
      std::memcpy(s->loginInfo, payload.data(), std::min(payload.size(), sizeof s->loginInfo));
      // The fifth payload byte carries the six flags, lowest bit first: 0x21 sets flags 0 and 5
      // and clears the others. A payload of four bytes or less keeps the former flags.
      if (payload.size() > 4)
        for (int n = 0; n < 6; ++n) s->flags[n] = (payload[4] >> n) & 1;
      s->firstFrame = false;
      *ack = true;
      return kEncpEventLogin;
    case kEncpEvbe:
      // With a short payload the kept status stays, and the event reports its bits again.
      if (payload.size() >= 4) std::memcpy(s->status, payload.data(), 4);
      return kEncpEventStatus | StatusBits(s->status[0]);
    case kEncpLfai:
      *disconnect = true;
      if (payload.size() >= 4 && Le32(payload.data()) == kEncpAuth) return kEncpEventAuth;
      if (payload.size() >= 4 && Le32(payload.data()) == kEncpOvmx) {
        // Held only until PollReceiving closes the connection, which disconnect asks for; it makes
        // Close send the logout that a refused login does not get.
        s->state = 6;
        return kEncpEventMaxConnections;
      }
      return 0;
    case kEncpSeri:
      // The message mark is put back in front, so a payload of 10 bytes gives a length of 14. The
      // data lives in its own vector and so outlasts the receive buffer, until the next such
      // message.
      s->serial.assign({'S', 'E', 'R', 'I'});
      s->serial.insert(s->serial.end(), payload.begin(), payload.end());
      s->frame.data = s->serial.data();
      s->frame.length = int32_t(s->serial.size());
      return kEncpEventSerial;
    case kEncpEven:
      s->firstFrame = false;
      return kEncpEventEven;
    case kEncpStyp:
      // Replaces only flags 0 to 2; flags 3 to 5 keep their values from the login.
      if (!payload.empty())
        for (int n = 0; n < 3; ++n) s->flags[n] = (payload[0] >> n) & 1;
      return kEncpEventStyp;
    case kEncpDost:
      s->state = 4;
      *ack = true;
      return 0;
    case kEncpAck:
      // Acknowledgements are reported only with flag 4 or 5 set and otherwise pass silently.
      return s->flags[4] || s->flags[5] ? kEncpEventAck : 0;
    default:
      return 0;
  }
}

// Ends the connection as the device expects; every failure path goes through here.
void Close(ENCPSTREAM* s) {
  if (s->fd >= 0) {
    // The logout must go out before the shutdown and only from a logged-in state. It is skipped
    // when the socket has no room, so closing does not wait for the device.
    if ((s->state == 4 || s->state == 6) && Writable(s->fd)) SendNow(s->fd, encp_EncodeMessage(kEncpLogo));
    platform::SetResetOnClose(s->fd);
    platform::ShutdownSocket(s->fd);
    // Has to come before the close: once closed, the number may be given to another socket, which
    // would then be removed from the set.
    if (s->sockets) s->sockets->Remove(s->fd);
    ::close(s->fd);
  }
  // Resets the connection but not the kept codec, size and rate, so after a reconnect only real
  // differences are reported as changes. State 0 lets the next poll connect again.
  s->fd = -1;
  s->idleStart = 0;
  s->buffer.clear();
  s->buffer.shrink_to_fit();
  s->phase = 0;
  s->state = 0;
}

bool CopyField(char* out, size_t size, const char* text) {
  // Refuses a text that would not fit with its terminator instead of cutting it; out is then left
  // untouched.
  if (!text || std::strlen(text) >= size) return false;
  std::snprintf(out, size, "%s", text);
  return true;
}

// Begins the connection and returns without waiting; PollConnecting finds out how it went.
int64_t StartConnect(ENCPSTREAM* s) {
  int fd = platform::OpenSocketOf(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return kEncpEventSocket;
  platform::SetNoDelay(fd);
  platform::SetKeepAlive(fd);
  // The socket is not yet stored in the stream here, so Close would not find it and it is closed
  // directly.
  if (s->sockets && !s->sockets->Add(fd)) {
    ::close(fd);
    return kEncpEventSocket;
  }
  s->fd = fd;
  s->phase = 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(s->port);
  ::inet_pton(AF_INET, s->address, &to.sin_addr);
  const int connecting = platform::BeginConnect(fd, to);
  // A connection still in progress is normal for a non-blocking socket; any other error ends the
  // attempt.
  if (connecting != 0 && connecting != EINPROGRESS) {
    Close(s);
    return kEncpEventSocket;
  }
  s->state = 1;
  return 0;
}

int64_t PollConnecting(ENCPSTREAM* s) {
  if (s->fd < 0) {
    s->state = 0;
    return 0;
  }
  short revents = 0;
  const int r = platform::WaitForEvents(s->fd, POLLOUT, platform::Deadline::After(0), &revents);
  // A failed connection attempt can also make the socket writable, so the pending error decides
  // whether it succeeded.
  const int soError = r > 0 ? platform::PendingError(s->fd) : 0;
  if (r < 0 || (r > 0 && (soError || (revents & (POLLERR | POLLHUP))))) {
    Close(s);
    return kEncpEventSocket;
  }
  if (r == 0) {
    if (IdleExpired(s)) {
      Close(s);
      return kEncpEventTimeout;
    }
    return 0;
  }
  RestartIdle(s);
  s->state = 2;
  uint8_t key = encp_NewScrambleKey();
  auto login = encp_EncodeMessage(kEncpLogi, encp_StreamLoginPayload(s->mode, s->user, s->password, s->text, key));
  // The login must go out whole at once. The rest of a partial send is not kept anywhere, so the
  // connection is closed.
  if (!SendNow(s->fd, login)) {
    Close(s);
    return kEncpEventClosed;
  }
  return 0;
}

// Receives in phases: 0 prepares, 1 gathers the 20 header bytes, 2 gathers the rest. The position
// is kept in the stream, so a message may arrive over many polls, and one poll delivers at most
// one message.
int64_t PollReceiving(ENCPSTREAM* s) {
  if (s->phase == 0) {
    s->position = 0;
    s->phase = 1;
    s->buffer.assign(20, 0);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    const platform::RecvResult got = platform::RecvSome(
        s->fd, s->buffer.data() + s->position, s->buffer.size() - s->position, platform::Deadline::After(0));
    if (got.status == platform::RecvStatus::kTimedOut) {
      if (IdleExpired(s)) {
        Close(s);
        return kEncpEventTimeout;
      }
      continue;
    }
    if (!got.Ok()) {
      Close(s);
      return kEncpEventClosed;
    }
    RestartIdle(s);
    s->position += got.count;
    if (s->position < s->buffer.size()) continue;
    if (s->phase == 1) {
      std::memcpy(s->header, s->buffer.data(), 20);
      EncpHeader h = encp_DecodeHeader(std::span<const uint8_t, 20>(s->header, 20));
      // Summed in 64 bits, so two huge lengths cannot wrap around to a small total that would pass
      // the limit.
      uint64_t rest = uint64_t(h.headerLength) + h.payloadLength;
      // The lengths come from the peer: a message must hold its header and stay under the cap.
      if (h.headerLength < 20 || rest < 20 || rest - 20 > kEncpStreamMaxMessage) {
        Close(s);
        return kEncpEventClosed;
      }
      s->buffer.assign(size_t(rest - 20), 0);
      s->position = 0;
      s->phase = 2;
      // A message with nothing after its header is handled right away, as there is nothing left to
      // receive; otherwise the rest is read from the next poll on.
      if (!s->buffer.empty()) return 0;
    }
    EncpHeader h = encp_DecodeHeader(std::span<const uint8_t, 20>(s->header, 20));
    // Only the phase is reset. The buffer stays as it is until the next poll, because frame.data
    // may point into it.
    s->phase = 0;
    bool ack = false, disconnect = false;
    uint32_t word = encp_StreamHandleMessage(s, h, s->buffer, &ack, &disconnect);
    if (ack) SendAck(s);
    // Login starts the keep-alive timer; until then CheckKeepAlive sends nothing.
    if (s->state == 4 && !s->lastKeepAlive) s->lastKeepAlive = Now(s);
    if (disconnect || word == kEncpEventClosed) {
      // The frame record must not point into the buffer the close frees.
      if (word == kEncpEventClosed) s->frame.data = nullptr;
      Close(s);
    }
    return word;
  }
  return 0;
}

}  // namespace

// Layout of the login: mode, version byte, 16 bytes of user name, 32 bytes of password field and
// optionally 32 bytes of text, 82 in all. Longer inputs are cut, and shorter ones are padded with
// zeros.
std::vector<uint8_t> encp_StreamLoginPayload(uint8_t mode, const char* user, const char* password,
                                             const char* text, uint8_t key) {
  std::vector<uint8_t> out(82, 0);
  out[0] = mode;
  out[1] = uint8_t(kEncpVersion & 0xFF);
  std::memcpy(out.data() + 2, user, std::min<size_t>(std::strlen(user), 16));
  uint8_t* field = out.data() + 18;
  std::memcpy(field, password, std::min<size_t>(std::strlen(password), 32));
  encp_ScramblePassword(field, key);
  // The last two bytes of the field carry the key and its complement. They are set after the
  // scrambling and replace what stood there, so at most 30 bytes of the password are carried.
  field[30] = uint8_t(~key);
  field[31] = key;
  if (text && *text)
    std::memcpy(out.data() + 50, text, std::min<size_t>(std::strlen(text), 32));
  else
    out.resize(50);
  return out;
}

// Sorts a complete message by its mark; rest is everything after the first 20 bytes. Ack and
// disconnect are only requests: the caller does the sending and closing, so no handler frees the
// buffer it is reading.
uint32_t encp_StreamHandleMessage(ENCPSTREAM* s, const EncpHeader& h, std::span<const uint8_t> rest, bool* ack,
                                  bool* disconnect) {
  *ack = false;
  *disconnect = false;
  // Both lengths must account for every byte: a header length of 48 and a payload of 1000 need
  // 1028 bytes in rest. The handlers rely on this for their offsets.
  if (uint64_t(h.headerLength) + h.payloadLength != rest.size() + 20 || h.headerLength < 20)
    return kEncpEventClosed;
  if (h.magic == kEncpVide) return HandleVideo(s, h, rest);
  if (h.magic == kEncpAudi) return HandleAudio(s, h, rest);
  if (h.magic == kEncpMagic) return HandleControl(s, h, rest.subspan(h.headerLength - 20), ack, disconnect);
  return 0;
}

ENCPSTREAM* encp_StreamCreate(const char* address, uint16_t port, const char* text, const char* user,
                              const char* password, uint8_t mode) {
  if (!address || !*address) return nullptr;
  auto* s = new ENCPSTREAM{};
  s->fd = -1;
  s->port = port;
  s->mode = mode;
  s->magic = kEncpOrte;
  s->version = kEncpVersion;
  s->clock = SteadySeconds;
  // As long as the system's resolver takes, as the stream's owner asked for the name.
  const std::optional<in_addr> found = platform::ResolveIPv4(address, platform::kInfinite);
  bool ok = found.has_value();
  if (ok) ::inet_ntop(AF_INET, &*found, s->address, sizeof s->address);
  ok = ok && CopyField(s->user, sizeof s->user, user) && CopyField(s->password, sizeof s->password, password);
  if (!ok) {
    delete s;
    return nullptr;
  }
  // Unlike user and password, an overlong text does not fail the creation; it stays empty and the
  // login goes out without it.
  if (text) CopyField(s->text, sizeof s->text, text);
  return s;
}

// A null clock restores the steady one. An own clock must count seconds and never return 0, since
// 0 marks a timer that is not running.
void encp_StreamSetClock(ENCPSTREAM* s, EncpSecondsClock clock, void* context) {
  if (encp_StreamIsValid(s) != 0) return;
  s->clock = clock ? clock : SteadySeconds;
  s->clockContext = context;
}

void encp_StreamSetSocketSet(ENCPSTREAM* s, platform::SocketSet* sockets) {
  // The stream keeps only the pointer, adding its socket on connect and removing it in Close. Set
  // it before the first poll and keep the set alive until the stream is closed.
  if (encp_StreamIsValid(s) == 0) s->sockets = sockets;
}

int encp_StreamIsValid(const ENCPSTREAM* s) { return s && s->magic == kEncpOrte ? 0 : -1; }

// Call repeatedly: each call does one step without waiting and returns the event word, or 0 when
// there is nothing to report. States run from 0, start connecting, over 1, wait and send the
// login, and 2, a pause of one call, to 3 and above, receiving. The 64-bit result keeps -1 for an
// invalid stream apart from the 32-bit event words.
int64_t encp_StreamPoll(ENCPSTREAM* s) {
  if (encp_StreamIsValid(s) != 0) return -1;
  switch (s->state) {
    case 0:
      return s->fd < 0 ? StartConnect(s) : (s->state = 1, 0);
    case 1:
      return PollConnecting(s);
    case 2:
      s->state = 3;
      return 0;
    default:
      return PollReceiving(s);
  }
}

int encp_StreamDisconnect(ENCPSTREAM* s) {
  if (encp_StreamIsValid(s) != 0) return -1;
  // The stream stays usable: the next poll starts a new connection with the stored address and
  // login.
  Close(s);
  return 0;
}

int encp_StreamDestroy(ENCPSTREAM* s) {
  if (encp_StreamIsValid(s) != 0) return -1;
  Close(s);
  s->magic = 0;
  delete s;
  return 0;
}

int encp_StreamSendControl(ENCPSTREAM* s, uint32_t command, const uint8_t* payload, size_t length) {
  if (encp_StreamIsValid(s) != 0) return -1;
  if (s->fd < 0) return -2;
  if (length > kEncpMaxControlPayload) return -4;
  // An unlisted command gives -1, the same result as an invalid stream.
  if (std::find(std::begin(kControlCodes), std::end(kControlCodes), command) == std::end(kControlCodes)) return -1;
  // Without a payload pointer the message goes out empty, whatever length says.
  auto message = encp_EncodeMessage(command, payload ? std::span(payload, length) : std::span<const uint8_t>());
  return SendBounded(s->fd, message) ? 0 : -5;
}

// Returns 0 both when the message was sent and when it was dropped because the socket had no room,
// so late audio does not pile up. Failures are negative, and -5 after a partial send means the
// connection is gone.
int encp_StreamSendAudioEx(ENCPSTREAM* s, const uint8_t* data, size_t length, const char* format) {
  if (encp_StreamIsValid(s) != 0) return -1;
  if (s->fd < 0) return -2;
  if (length + 36 > kEncpMaxAudioMessage) return -4;
  uint32_t code = 0;
  // Without a format the code stays 0; any name other than "MPCM" counts as MP3_.
  if (format) code = std::strcmp(format, "MPCM") == 0 ? EncpCode("MPCM") : EncpCode("MP3_");
  std::vector<uint8_t> m(36 + length, 0);
  // Writes little-endian byte by byte, independent of the host: 36 becomes 24 00 00 00 in
  // hexadecimal.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, kEncpAudi);
  // The header length covers the 20 common bytes and the 16 audio bytes; of the latter only the
  // sequence number is filled and the rest stay zero.
  put(4, 36);
  put(8, uint32_t(length));
  put(12, kEncpVersion);
  put(16, code);
  // Counts up before the room check, so a dropped message leaves a gap in the numbers.
  put(20, ++s->talkSequence);
  if (length) std::memcpy(m.data() + 36, data, length);
  if (!Writable(s->fd)) return 0;
  const platform::SendResult sent = SendWithoutWaiting(s->fd, m);
  if (sent.count == 0) return sent.status == platform::SendStatus::kFailed ? -5 : 0;
  // Part of the message went out: the device reads the next message from where this one ends,
  // so the rest follows within the time-out, or the connection goes (without a logout inside
  // the cut message).
  if (!sent.Ok() && (sent.status == platform::SendStatus::kFailed ||
                     !SendBounded(s->fd, std::span(m).subspan(sent.count)))) {
    s->state = 0;
    Close(s);
    return -5;
  }
  RestartIdle(s);
  return 0;
}

int encp_StreamSendAudio(ENCPSTREAM* s, const uint8_t* data, size_t length) {
  return encp_StreamSendAudioEx(s, data, length, nullptr);
}
