/*
 * Opens a camera's video and audio connections and reads them one step per call, turning what
 * arrives into frame records. On the HTTP record streams a reader normally consumes its record
 * plus the marker of the next one, so the next call starts at a header; the resync and idle flags
 * on the camera record say that a marker is still to be read. The two generations hand over to
 * each other through the camera's reader pointers. The data stream instead collects bytes in a
 * ring buffer and scans for pictures. Video and audio readers share the camera's stream
 * information, which EmitStreamInfo updates under m_infoLock and announces when it changes.
 */
#include "http_stream.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cam_manager.h"
#include "cam_socket.h"
#include "dorn_stream.h"
#include "icmp_ping.h"
#include "platform/thread.h"
#include "platform/win_time.h"
#include "sdk_settings.h"

namespace {

constexpr uint8_t kSuffix[4] = {0x00, 0x00, 0x01, 0xF8};
constexpr size_t kDataBufferSize = 307200;
constexpr int kAudioBlock = 2000;

int ReceiveTimeout() { return CurrentSdkSettings().receiveTimeoutMs; }
int SendTimeout() { return CurrentSdkSettings().sendTimeoutMs; }

std::string HostOf(CCamRecord* c) {
  std::lock_guard<std::mutex> g(c->m_lock);
  return c->m_szHostIp;
}
std::string AuthOf(CCamRecord* c) {
  std::lock_guard<std::mutex> g(c->m_lock);
  return c->m_szAuth;
}

_tagCamStreamInfo InfoOf(CCamRecord* c) {
  std::lock_guard<std::mutex> g(c->m_infoLock);
  return c->m_StreamInfo;
}

uint64_t Stamp(CCamRecord* c, uint32_t seconds, int milliseconds) {
  // With PC time the camera's seconds and zone are ignored. Otherwise the zone comes from
  // m_nTimeZone, so a reader that learns a new zone has to store it before calling this.
  if (CurrentSdkSettings().usePcTime) return platform::NowFileTimeLocal();
  return CameraFileTime(seconds, milliseconds, c->m_nTimeZone);
}

bool SendText(SOCKET s, const std::string& text) {
  return SendAll(s, text.data(), static_cast<int>(text.size()), SendTimeout()) == static_cast<int>(text.size());
}

// A video unit read off the stream: payload plus the suffix where the format appends one.
struct Unit {
  uint32_t kind = 0;
  std::vector<uint8_t> data;
};

// Reads count payload bytes into a unit (after what it holds); false on a short read.
bool ReadInto(SOCKET s, std::vector<uint8_t>& out, uint32_t count) {
  const size_t at = out.size();
  // The vector is grown first, so after a short read it still has the full size with a partly
  // filled tail. Callers have to discard it when this returns false.
  out.resize(at + count);
  return count == 0 || RecvExact(s, out.data() + at, static_cast<int>(count), ReceiveTimeout()) == static_cast<int>(count);
}

enum class MarkerRead { Got, TimedOut, Failed };
MarkerRead ReadMarker(SOCKET s, DornMarker* marker) {
  uint8_t m[4];
  // A result of 0 counts as a time-out and leaves the connection usable; 1 to 3 bytes or an error
  // count as a failure, because the position in the stream is then lost.
  const int r = RecvExact(s, m, 4, ReceiveTimeout());
  if (r == 0) return MarkerRead::TimedOut;
  if (r != 4) return MarkerRead::Failed;
  *marker = MarkerOf(std::span<const uint8_t, 4>(m, 4));
  return MarkerRead::Got;
}

void SendByte(CCamRecord* c, uint32_t kind, uint8_t value, uint64_t ft) { DeliverData(c, kind, &value, 1, ft); }

// A video state value from the stream: nonzero values are kept with their time, a zero clears a
// kept one only a second after it was last nonzero.
void NoteVideoState(CCamRecord* c, uint8_t state, uint64_t ft) {
  if (state) {
    // Refreshed by repeats of the same state too, so the second runs from the last nonzero value.
    // State 2 at tick 0, then zeros at 600 and 1100: the first zero is ignored, the second clears
    // the state.
    c->m_tickVideoState = platform::GetTickCount();
    if (state != c->m_byVideoState) {
      c->m_byVideoState = state;
      SendByte(c, kFrameVideoState, state, ft);
    }
  } else if (c->m_byVideoState && platform::TicksSince(c->m_tickVideoState) > 1000) {
    c->m_byVideoState = 0;
    SendByte(c, kFrameVideoState, 0, ft);
  }
}

int FailVideo(CCamRecord* c) {
  FailVideoStream(c);
  return -10;
}

int FailAudio(CCamRecord* c) {
  // With the flag set, OpenHttpStream opens the audio connection again and the reader starts by
  // looking for a marker.
  c->m_bAudioResync = true;
  CloseTcp(&c->m_sockAudio);
  return -11;
}

// Audio-information records of models 90 and 91.
void NoteAudioInfo(CCamRecord* c, const Gen1VideoHeader& h, uint64_t ft) {
  const uint8_t model = c->ModelCode();
  if (model != 90 && model != 91) return;
  // Layout of the 16 bytes: an 8-byte time, then two 32-bit values a and b.
  uint8_t rec[16] = {};
  if (h.audioInfoFlag) {
    const uint64_t camTime = CameraFileTime(h.seconds, h.milliseconds, h.timeZone);
    // These defaults go out when bit 4 of byte23 is clear and the code is not in the table. Code
    // 8, for example, gives a = 5 and b = 16.
    int32_t a = 2, b = 1;
    if (h.byte23 & 0x10) {
      a = 4;
      b = 8;
    } else {
      static constexpr int kValues[][2] = {{2, 2}, {4, 4}, {6, 8}, {8, 16}, {10, 32}, {12, 64}};
      for (const auto& v : kValues)
        if (h.audioInfoCode == v[0]) {
          a = 5;
          b = v[1];
        }
    }
    // This is the camera's own time even when the settings ask for PC time; only the record's
    // stamp ft follows that setting.
    std::memcpy(rec, &camTime, 8);
    std::memcpy(rec + 8, &a, 4);
    std::memcpy(rec + 12, &b, 4);
    DeliverData(c, kFrameAudioInfo, rec, 16, ft);
    // A flagged header sends a record each time. The flag kept here lets the closing record with 0
    // and 1 go out once, on the first header without it.
    c->m_bAudioInfoSent = true;
  } else if (c->m_bAudioInfoSent) {
    const int32_t a = 0, b = 1;
    std::memcpy(rec, &ft, 8);
    std::memcpy(rec + 8, &a, 4);
    std::memcpy(rec + 12, &b, 4);
    DeliverData(c, kFrameAudioInfo, rec, 16, ft);
    c->m_bAudioInfoSent = false;
  }
}

}  // namespace

void DeliverData(CCamRecord* c, uint32_t kind, const void* data, uint32_t length, uint64_t ft) {
  // The 64-bit time travels as two 32-bit halves. When no record can be allocated the data is
  // dropped and the caller is not told.
  CamFrameRecord* r = AllocFrameRecord(kind, length, static_cast<uint32_t>(ft), static_cast<uint32_t>(ft >> 32), data);
  if (r) DeliverFrameRecord(c, r);
}

// Returns false, without a record, when nothing changed and neither force nor m_bInfoDirty asks
// for a repeat. Callers start from a copy made by InfoOf, so a video reader keeps the audio fields
// as they were and an audio reader the video fields.
bool EmitStreamInfo(CCamRecord* c, const _tagCamStreamInfo& info, bool force, uint64_t ft) {
  {
    std::lock_guard<std::mutex> g(c->m_infoLock);
    const bool differs = std::memcmp(&info, &c->m_StreamInfo, sizeof info) != 0;
    if (!differs && !force && !c->m_bInfoDirty) return false;
    _tagCamStreamInfo& s = c->m_StreamInfo;
    s.modelCode = info.modelCode;
    s.videoCodec = info.videoCodec;
    // Width and height are stored atomically, so code that loads them atomically without
    // m_infoLock does not see a torn value.
    std::atomic_ref<int32_t>(s.width).store(info.width);
    std::atomic_ref<int32_t>(s.height).store(info.height);
    s.frameRate = info.frameRate;
    s.audioCodec = info.audioCodec;
    s.channelCode = info.channelCode;
    s.sampleRate = info.sampleRate;
    s.bitsPerSample = info.bitsPerSample;
    s.bytesPerBlock = info.bytesPerBlock;
    c->m_bInfoDirty = false;
  }
  // Sent after m_infoLock is released. The mutex is not recursive, so a receiver that asks for the
  // stream information on this thread would otherwise block itself.
  DeliverData(c, kFrameStreamInfo, &info, sizeof info, ft);
  return true;
}

// Compares a frame's time with the last one and returns true when a new time line starts, after
// sending an empty time-line record. That happens on the first frame, or when time runs backwards
// while a key frame is awaited. A step back at any other moment just sets m_bWaitKeyFrame, and a
// time that is not earlier clears it. The comparison needs m_ftLastFrame to hold the previous
// frame's time still.
bool CheckFrameTime(CCamRecord* c, uint64_t ft) {
  if (c->m_bFirstFrame) {
    c->m_bFirstFrame = false;
    c->m_bWaitKeyFrame = true;
    DeliverData(c, kFrameTimeLine, nullptr, 0, ft);
    return true;
  }
  const bool earlier = ft < c->m_ftLastFrame.load();
  if (earlier && c->m_bWaitKeyFrame) {
    DeliverData(c, kFrameTimeLine, nullptr, 0, ft);
    return true;
  }
  c->m_bWaitKeyFrame = earlier;
  return false;
}

// Sends a zero for the video state and the alarm bits that are still set, stamped with the last
// frame's time, so the receiver does not keep an event as active after the stream has ended.
// States that are already zero send nothing.
void ResetEventStates(CCamRecord* c) {
  const uint64_t ft = c->m_ftLastFrame;
  if (c->m_byVideoState) {
    c->m_byVideoState = 0;
    SendByte(c, kFrameVideoState, 0, ft);
  }
  if (c->m_byAlarmBits) {
    c->m_byAlarmBits = 0;
    SendByte(c, kFrameAlarm, 0, ft);
  }
}

void FailVideoStream(CCamRecord* c) {
  ResetEventStates(c);
  c->m_bVideoResync = true;
  CloseTcp(&c->m_sockVideo);
}

// ---- HTTP record streams ----

// The marker a video read begins with after a failure or an idle time-out. nullopt when it is
// the reader's own (go on with the header); otherwise the read's result: the twin reader's when
// the other generation's marker came, a time-out's, or the failure's.
static std::optional<int> ResyncVideo(CCamRecord* c, DornMarker own) {
  DornMarker m;
  switch (ReadMarker(c->m_sockVideo, &m)) {
    case MarkerRead::TimedOut:
      // After a pause record silence is expected, so the connection is reported as alive without
      // frames.
      if (own == DornMarker::Gen2 && c->m_bStreamPaused) return kCamConnectedNoFrames;
      // The resync flag is still set when no marker has come since the stream was opened, and such
      // silence counts as a refusal. A stream that went quiet later has only the idle flag set and
      // takes the counted time-out below. Both flags stay as they are, so the next call looks for
      // the marker again.
      if (c->m_bVideoResync) return kCamStreamRefused;
      ++c->m_nVideoIdleCount;
      return -10;
    case MarkerRead::Failed:
      return FailVideo(c);
    case MarkerRead::Got:
      break;
  }
  // Cleared before a possible switch to the twin reader. Its marker is already consumed, so it has
  // to go straight to its header and not look for another one.
  c->m_bVideoResync = false;
  c->m_bVideoIdle = false;
  c->m_nVideoIdleCount = 0;
  if (m == own) return std::nullopt;
  if (m == DornMarker::Gen2 && own == DornMarker::Gen1Video) {
    c->m_pfnReadVideo = ReadVideoGen2;
    return ReadVideoGen2(c);
  }
  if (m == DornMarker::Gen1Video && own == DornMarker::Gen2) {
    c->m_pfnReadVideo = ReadVideoGen1;
    return ReadVideoGen1(c);
  }
  return FailVideo(c);
}

int OpenHttpStream(CCamRecord* c, int which) {
  if (c->StopCheck()) return kCamStopped;
  // Copied before the block below takes m_lock. HostOf and AuthOf lock the same non-recursive
  // mutex, so calling them inside it would deadlock.
  const std::string host = HostOf(c), auth = AuthOf(c);
  char request[512];
  if (which == 0) {
    if (!c->m_bFirstFrame) return 0;
    if (!OpenTcp(&c->m_sockVideo, host.c_str(), c->m_nVideoPort)) return -7;
    {
      // m_szStreamOptions is a shared buffer, so the lock is held while it is formatted into the
      // request, but not during the send.
      std::lock_guard<std::mutex> g(c->m_lock);
      std::snprintf(request, sizeof request, "GET /GetStream.cgi?Video=%d%s HTTP/1.1\r\nAuthorization:Basic %s\r\n\r\n",
                    c->m_nVideoStream.load(), c->m_szStreamOptions, auth.c_str());
    }
    if (!SendText(c->m_sockVideo, request)) {
      CloseTcp(&c->m_sockVideo);
      return -7;
    }
    // One byte more than is read, and zeroed, so the searches below stop at a terminator. If
    // nothing arrives the header is empty and the open ends with -8.
    char header[513] = {};
    RecvHeader(c->m_sockVideo, header, 512, ReceiveTimeout());
    if (std::strstr(header, " 200 ")) {
      std::lock_guard<std::mutex> g(c->m_lock);
      // Cleared on success only, so options of a refused request go out again with the next try.
      c->m_szStreamOptions[0] = 0;  // sent once
      c->m_bVideoResync = true;
      c->m_bVideoIdle = false;
      return 0;
    }
    CloseTcp(&c->m_sockVideo);
    return std::strstr(header, " 401 ") ? kCamNotAuthorised : -8;
  }
  // The flag is set by FailAudio and cleared once a reader has its marker. While it is clear the
  // audio connection is taken as running and is not opened again. It stays set after a successful
  // open, so the first read looks for a marker.
  if (!c->m_bAudioResync) return 0;
  if (!OpenTcp(&c->m_sockAudio, host.c_str(), c->m_nAudioPort)) return -7;
  std::snprintf(request, sizeof request, "GET /GetStream.cgi?Audio=%d HTTP/1.1\r\nAuthorization:Basic %s\r\n\r\n",
                c->m_nAudioStream.load(), auth.c_str());
  if (!SendText(c->m_sockAudio, request)) {
    CloseTcp(&c->m_sockAudio);
    return -7;
  }
  char header[513] = {};
  RecvHeader(c->m_sockAudio, header, 512, ReceiveTimeout());
  if (std::strstr(header, " 200 ")) return 0;
  CloseTcp(&c->m_sockAudio);
  return -9;
}

int ReadVideoGen1(CCamRecord* c) {
  const SOCKET s = c->m_sockVideo;
  if (c->m_bVideoResync || c->m_bVideoIdle) {
    if (const auto r = ResyncVideo(c, DornMarker::Gen1Video)) return *r;
  }
  uint8_t hb[24];
  if (RecvExact(s, hb, 24, ReceiveTimeout()) != 24) return FailVideo(c);
  const auto h = ParseGen1VideoHeader(std::span<const uint8_t, 24>(hb, 24));
  if (!h) return FailVideo(c);
  if (h->length == 0) {
    // An empty record ends the read before the next marker is consumed, so the next call has to
    // look for it. Frames are then held back until a key frame comes.
    c->m_bVideoResync = true;
    c->m_bWaitKeyFrame = true;
    return 0;
  }
  uint32_t kind = FrameKindOf(*h);
  // Stored before Stamp, which reads the zone from the camera record.
  c->m_nTimeZone = h->timeZone;
  const uint64_t ft = Stamp(c, h->seconds, h->milliseconds);
  // Talk counts as available when the high four bits hold something and the low four are zero:
  // 0x10 is available, 0x11 and 0x00 are not.
  c->m_bTalkAvailable = (h->talkByte & 0xF0) && !(h->talkByte & 0x0F);
  bool newLine = false;
  if (kind == kFrameKey || !c->m_bWaitKeyFrame) {
    newLine = CheckFrameTime(c, ft);
    // CheckFrameTime has just found this key frame earlier than the last one. Marked as predicted,
    // it fails the key-frame test further down and is dropped. With the last time at 100, a key
    // frame at 90 is dropped and 90 becomes the last time, so a key frame at 91 passes.
    if (!newLine && c->m_bWaitKeyFrame && kind == kFrameKey) kind = kFramePredicted;
    c->m_ftLastFrame = ft;
  }
  Unit u;
  u.kind = kind;
  if (!ReadInto(s, u.data, h->length)) return FailVideo(c);
  DornMarker next;
  // The unit goes out only after the next marker has been seen where the length said it would be.
  // Anything else there means the stream is out of step, and the connection is closed.
  switch (ReadMarker(s, &next)) {
    case MarkerRead::TimedOut:
      // The idle flag is used and not the resync flag, so that continued silence is counted as
      // idle time and not reported as a refusal.
      c->m_bVideoIdle = true;
      return 0;
    case MarkerRead::Failed:
      return FailVideo(c);
    case MarkerRead::Got:
      if (next != DornMarker::Gen1Video) return FailVideo(c);
      break;
  }
  // While waiting, a frame of another kind is read in full, which keeps the stream in step, and
  // then dropped.
  if (c->m_bWaitKeyFrame) {
    if (u.kind == kFrameKey) c->m_bWaitKeyFrame = false;
    if (c->m_bWaitKeyFrame) return 0;
  }
  _tagCamStreamInfo info = InfoOf(c);
  info.modelCode = c->ModelCode();
  info.videoCodec = VideoCodecOfCode(h->frameType).value_or(info.videoCodec);
  info.width = h->width;
  info.height = h->height;
  // A mirrored picture is announced by a negative size: with bit 6 set, 640 x 480 goes out as 640
  // x -480. Bit 7 does the same to the width.
  if (MirrorValid(h->mirror) && c->m_dFirmwareVersion >= 2.0) {
    if (h->mirror & 0x40) info.height = -info.height;
    if (h->mirror & 0x80) info.width = -info.width;
  }
  info.frameRate = h->fps;
  EmitStreamInfo(c, info, newLine, ft);
  uint8_t event = h->eventByte;
  const size_t kept = WithoutTrailer(u.data);
  if (kept != u.data.size()) {
    u.data.resize(kept);
    // A trailer on the payload counts as an event: with the three state bits at zero, the state
    // becomes 1.
    if ((event & 7) == 0) event |= 1;
  }
  NoteVideoState(c, event & 7, ft);
  // Bits 0 to 2 are the video state, bits 3 and 4 the alarm bits. An event byte of 0x0A gives
  // state 2 and alarm bits 1. The alarm is sent on change only.
  const uint8_t alarms = (event >> 3) & 3;
  if (alarms != c->m_byAlarmBits) {
    c->m_byAlarmBits = alarms;
    SendByte(c, kFrameAlarm, alarms, ft);
  }
  // A damaged JPEG is dropped only here, after the stream information and the event states from
  // its header have been sent.
  if (h->frameType == 2 && !IsWholeJpeg(u.data)) return 0;
  NoteAudioInfo(c, *h, ft);
  u.data.insert(u.data.end(), kSuffix, kSuffix + 4);
  DeliverData(c, u.kind, u.data.data(), static_cast<uint32_t>(u.data.size()), ft);
  return 0;
}

int ReadVideoGen2(CCamRecord* c) {
  const SOCKET s = c->m_sockVideo;
  if (c->m_bVideoResync || c->m_bVideoIdle) {
    if (const auto r = ResyncVideo(c, DornMarker::Gen2)) return *r;
  }
  uint8_t hb[16];
  if (RecvExact(s, hb, 16, ReceiveTimeout()) != 16) return FailVideo(c);
  const auto h = ParseGen2Header(std::span<const uint8_t, 16>(hb, 16));
  if (!h) return FailVideo(c);
  // The marker's 4 bytes and the 16 just read make up the minimum of 20. A header length of 28
  // leaves 8 bytes to skip before the payload.
  if (SkipBytes(s, h->headerLength - 20, ReceiveTimeout()) != h->headerLength - 20) return FailVideo(c);
  // Taken before the payload is parsed, so a time zone in a type 0 record takes effect from the
  // next record on.
  const uint64_t ft = Stamp(c, h->seconds, h->milliseconds);
  // The part of the payload a record type reads; the rest is skipped.
  auto readPart = [&](uint8_t* out, uint32_t want) -> int {
    if (h->length < want) return SkipBytes(s, static_cast<int>(h->length), ReceiveTimeout()) == static_cast<int>(h->length) ? 0 : -1;
    if (RecvExact(s, out, static_cast<int>(want), ReceiveTimeout()) != static_cast<int>(want)) return -1;
    const int rest = static_cast<int>(h->length - want);
    return SkipBytes(s, rest, ReceiveTimeout()) == rest ? 1 : -1;
  };
  Unit u;
  std::optional<_tagCamStreamInfo> info;
  uint8_t part[21];
  switch (h->type) {
    case 0: {
      const int r = readPart(part, 21);
      if (r < 0) return FailVideo(c);
      if (r == 0) break;
      const Gen2VideoInfo v = ParseGen2VideoInfo(std::span<const uint8_t, 21>(part, 21));
      c->m_nTimeZone = v.timeZone;
      c->m_nMaxClients = v.maxClients;
      c->m_nTalkChannels = v.talkChannels;
      c->m_bTalkAvailable = v.talkChannels != 0 && c->m_nTalkBusy == 0;
      _tagCamStreamInfo i = InfoOf(c);
      i.modelCode = c->ModelCode();
      i.videoCodec = VideoCodecOfCode(v.codecCode).value_or(i.videoCodec);
      i.width = v.mirrorWidth ? -v.width : v.width;
      i.height = v.mirrorHeight ? -v.height : v.height;
      i.frameRate = v.fps;
      // Held until the next marker has been checked, as the frame data is.
      info = i;
      break;
    }
    case 1:
    case 4:
      u.kind = kFrameKey;
      if (!ReadInto(s, u.data, h->length)) return FailVideo(c);
      c->m_bWaitKeyFrame = false;
      c->m_bStreamPaused = false;
      // Type 1 gets the suffix. Type 4 has to be a whole JPEG and is passed on without one;
      // otherwise kind 0 keeps it from being delivered.
      if (h->type == 1) {
        u.data.insert(u.data.end(), kSuffix, kSuffix + 4);
      } else if (!IsWholeJpeg(u.data)) {
        u.data.clear();
        u.kind = 0;
      }
      break;
    case 2:
    case 3:
      c->m_bStreamPaused = false;
      if (c->m_bWaitKeyFrame) {
        // The payload is skipped and not left unread, because the next marker follows it.
        if (SkipBytes(s, static_cast<int>(h->length), ReceiveTimeout()) != static_cast<int>(h->length)) return FailVideo(c);
        break;
      }
      u.kind = h->type == 2 ? kFramePredicted : kFrameBidirectional;
      if (!ReadInto(s, u.data, h->length)) return FailVideo(c);
      u.data.insert(u.data.end(), kSuffix, kSuffix + 4);
      break;
    case 6: {
      const int r = readPart(part, 6);
      if (r < 0) return FailVideo(c);
      if (r > 0 && (part[0] | part[1] << 8) != c->m_byVideoState) {
        c->m_byVideoState = part[0];
        c->m_tickVideoState = platform::GetTickCount();
        u.kind = kFrameVideoState;
        u.data.assign(1, part[0]);
      }
      break;
    }
    case 7: {
      const int r = readPart(part, 6);
      if (r < 0) return FailVideo(c);
      // Eight inputs fit the alarm mask; a higher input number is not ours to set.
      if (r > 0 && part[0] <= 7) {
        const bool active = (part[3] | part[4] << 8) != 0;
        const uint8_t bit = static_cast<uint8_t>(1u << part[0]);
        // With bits 0x01 set, input 2 going active gives 0x05 and going inactive gives 0x01 again.
        // The full mask is sent, whether it changed or not.
        c->m_byAlarmBits = active ? (c->m_byAlarmBits | bit) : (c->m_byAlarmBits & ~bit);
        u.kind = kFrameAlarm;
        u.data.assign(1, c->m_byAlarmBits);
      }
      break;
    }
    case 8: {
      const int r = readPart(part, 3);
      if (r < 0) return FailVideo(c);
      const int stream = c->m_nVideoStream;
      // The first two payload bytes are a little-endian mask with one bit per stream: 0x0004
      // concerns stream 2. The range check keeps the shift within the mask's 16 bits.
      if (r > 0 && stream >= 0 && stream < 16 && ((part[0] | part[1] << 8) >> stream) & 1) {
        // This return comes before the next marker is read, so the idle flag makes the next call
        // look for it. The pause flag then turns a time-out there into the same result as here,
        // until a frame record clears it.
        c->m_bVideoIdle = true;
        c->m_bStreamPaused = true;
        return kCamConnectedNoFrames;
      }
      break;
    }
    case 9: {
      const int r = readPart(part, 2);
      if (r < 0) return FailVideo(c);
      if (r > 0) {
        // The low seven bits count the talk channels in use. Talk is available when the camera has
        // channels, as a type 0 record said, and none is in use.
        c->m_nTalkBusy = part[1] & 0x7F;
        c->m_bTalkAvailable = c->m_nTalkChannels != 0 && c->m_nTalkBusy == 0;
        if ((part[0] & 0x7F) > c->m_nMaxClients) return kCamStreamRefused;
      }
      break;
    }
    case 12: {
      const int r = readPart(part, 2);
      if (r < 0) return FailVideo(c);
      if (r > 0) {
        // Six port bytes followed by ten zero bytes.
        uint8_t io[16] = {};
        const auto bytes = IoStateBytes(static_cast<uint16_t>(part[0] | part[1] << 8));
        std::memcpy(io, bytes.data(), bytes.size());
        DeliverData(c, kFrameIoState, io, sizeof io, ft);
      }
      break;
    }
    case 16:
      if (SkipBytes(s, static_cast<int>(h->length), ReceiveTimeout()) != static_cast<int>(h->length)) return 0;
      break;
    default:
      // Audio (type 5) and unknown records are skipped whole, so the next marker is read where it is.
      if (SkipBytes(s, static_cast<int>(h->length), ReceiveTimeout()) != static_cast<int>(h->length)) return FailVideo(c);
      break;
  }
  // Skipped and informational records move the last time as well, so event resets after a lost
  // connection carry the time of the latest record.
  c->m_ftLastFrame = ft;
  DornMarker next;
  switch (ReadMarker(s, &next)) {
    case MarkerRead::TimedOut:
      c->m_bVideoIdle = true;
      return 0;
    case MarkerRead::Failed:
      return FailVideo(c);
    case MarkerRead::Got:
      if (next != DornMarker::Gen2) return FailVideo(c);
      break;
  }
  // The information goes out ahead of the data. One call carries one record, so at most one of
  // these two sends applies.
  if (info) EmitStreamInfo(c, *info, false, ft);
  if (u.kind == kFrameKey) c->m_bFirstFrame = false;  // the port query need not run on the next open
  if (u.kind) DeliverData(c, u.kind, u.data.data(), static_cast<uint32_t>(u.data.size()), ft);
  return 0;
}

int ReadAudioGen1(CCamRecord* c) {
  const SOCKET s = c->m_sockAudio;
  if (c->m_bAudioResync) {
    DornMarker m;
    switch (ReadMarker(s, &m)) {
      case MarkerRead::TimedOut:
        // The resync flag stays set, so the next call tries for the marker again.
        platform::SleepMs(10);
        return 0;
      case MarkerRead::Failed:
        return FailAudio(c);
      case MarkerRead::Got:
        break;
    }
    if (m == DornMarker::Gen2) {
      // Cleared before the switch, because the marker is consumed and the other reader has to
      // begin at its header.
      c->m_bAudioResync = false;
      c->m_pfnReadAudio = ReadAudioGen2;
      return ReadAudioGen2(c);
    }
    if (m != DornMarker::Gen1Audio) return FailAudio(c);
    c->m_bAudioResync = false;
  }
  uint8_t hb[16];
  if (RecvExact(s, hb, 16, ReceiveTimeout()) != 16) return FailAudio(c);
  const auto h = ParseGen1AudioHeader(std::span<const uint8_t, 16>(hb, 16));
  if (!h) return FailAudio(c);
  std::vector<uint8_t> payload;
  if (!ReadInto(s, payload, h->length)) return FailAudio(c);
  // From firmware 1.04 on, the next marker is read at once and has to be there, so even a time-out
  // closes the connection. Older firmware leaves it to the next call, which finds it through the
  // resync flag.
  const bool newFirmware = c->m_dFirmwareVersion >= 1.04;
  if (newFirmware) {
    DornMarker next;
    if (ReadMarker(s, &next) != MarkerRead::Got || next != DornMarker::Gen1Audio) return FailAudio(c);
  } else {
    c->m_bAudioResync = true;  // the next record's marker is still to be read
  }
  _tagCamStreamInfo info = InfoOf(c);
  if (newFirmware) {
    info.audioCodec = AudioCodecOfCode(h->codecCode).value_or(info.audioCodec);
    info.channelCode = ChannelOfCode(h->channelCode).value_or(info.channelCode);
    info.sampleRate = h->sampleRate;
    info.bitsPerSample = h->bits;
    info.bytesPerBlock = static_cast<int32_t>(h->length);
  } else {
    // For older firmware the header's format fields are not used; these fixed values describe the
    // audio instead.
    info.audioCodec = 0;
    info.channelCode = 1;
    info.sampleRate = 48000;
    info.bitsPerSample = 16;
    info.bytesPerBlock = 20500;
  }
  const uint64_t ft = Stamp(c, h->seconds, h->milliseconds);
  EmitStreamInfo(c, info, false, ft);
  DeliverData(c, kFrameAudio, payload.data(), static_cast<uint32_t>(payload.size()), ft);
  return 0;
}

int ReadAudioGen2(CCamRecord* c) {
  const SOCKET s = c->m_sockAudio;
  if (c->m_bAudioResync) {
    DornMarker m;
    switch (ReadMarker(s, &m)) {
      case MarkerRead::TimedOut:
        return 0;
      case MarkerRead::Failed:
        return FailAudio(c);
      case MarkerRead::Got:
        break;
    }
    if (m == DornMarker::Gen1Audio) {
      c->m_bAudioResync = false;
      c->m_pfnReadAudio = ReadAudioGen1;
      return ReadAudioGen1(c);
    }
    if (m != DornMarker::Gen2) return FailAudio(c);
    c->m_bAudioResync = false;
  }
  uint8_t hb[16];
  if (RecvExact(s, hb, 16, ReceiveTimeout()) != 16) return FailAudio(c);
  const auto h = ParseGen2Header(std::span<const uint8_t, 16>(hb, 16));
  if (!h) return FailAudio(c);
  if (SkipBytes(s, h->headerLength - 20, ReceiveTimeout()) != h->headerLength - 20) return FailAudio(c);
  std::vector<uint8_t> payload;
  std::optional<_tagCamStreamInfo> info;
  // Type 5 is audio and type 0 with at least 21 bytes is stream information. Other records,
  // including a shorter type 0, are skipped whole to stay in step.
  if (h->type == 5) {
    if (!ReadInto(s, payload, h->length)) return FailAudio(c);
  } else if (h->type == 0 && h->length >= 21) {
    uint8_t part[21];
    if (RecvExact(s, part, 21, ReceiveTimeout()) != 21) return FailAudio(c);
    if (SkipBytes(s, static_cast<int>(h->length - 21), ReceiveTimeout()) != static_cast<int>(h->length - 21))
      return FailAudio(c);
    const Gen2AudioInfo a = ParseGen2AudioInfo(std::span<const uint8_t, 21>(part, 21));
    c->m_nTimeZone = a.timeZone;
    c->m_nMaxClients = a.maxClients;
    c->m_nTalkChannels = a.talkChannels;
    c->m_bTalkAvailable = a.talkChannels != 0 && c->m_nTalkBusy == 0;
    _tagCamStreamInfo i = InfoOf(c);
    i.audioCodec = AudioCodecOfCode(a.codecCode).value_or(i.audioCodec);
    i.channelCode = ChannelOfCode(a.channelCode).value_or(i.channelCode);
    i.bitsPerSample = a.bits;
    i.sampleRate = SampleRateOfCode(a.rateCode).value_or(i.sampleRate);
    info = i;
  } else if (SkipBytes(s, static_cast<int>(h->length), ReceiveTimeout()) != static_cast<int>(h->length)) {
    return FailAudio(c);
  }
  const uint64_t ft = Stamp(c, h->seconds, h->milliseconds);
  DornMarker next;
  switch (ReadMarker(s, &next)) {
    case MarkerRead::TimedOut:
      // The audio or information just read is not delivered on a time-out. The flag makes the next
      // call begin with the marker.
      c->m_bAudioResync = true;
      return 0;
    case MarkerRead::Failed:
      return FailAudio(c);
    case MarkerRead::Got:
      if (next != DornMarker::Gen2) return FailAudio(c);
      break;
  }
  if (info) EmitStreamInfo(c, *info, false, ft);
  if (h->type == 5) DeliverData(c, kFrameAudio, payload.data(), static_cast<uint32_t>(payload.size()), ft);
  return 0;
}

// ---- data stream (type 2) ----

namespace {

std::string DataRequest(const char* target, bool auth, const std::string& credentials, const std::string& host) {
  std::string r = std::string("GET /") + target + " HTTP/1.1\r\n";
  if (auth) r += "Authorization:Basic " + credentials + "\r\n";
  r += "Accept:image/gif,image/x-xbitmap, image/jpeg,image/pjpeg, */*\r\nHost:" + host +
       "\r\nConnection:Keep-Alive\r\nAccept-Language:zh-tw\r\n\r\n\r\n";
  return r;
}

bool OkWithin20(const char* text) {
  // Looking at the first 20 characters keeps a " 200 " later in the reply from counting as
  // success. In "HTTP/1.1 200 OK" the match ends at character 13.
  const std::string_view head(text, strnlen(text, 20));
  return head.find(" 200 ") != std::string_view::npos;
}

}  // namespace

int OpenDataStream(CCamRecord* c, int which) {
  const std::string host = HostOf(c), auth = AuthOf(c);
  if (which == 0) {
    if (c->StopCheck()) return kCamStopped;
    if (!OpenTcp(&c->m_sockVideo, host.c_str(), c->m_nHttpPort)) return -8;
    if (!SendText(c->m_sockVideo, DataRequest("GetData.cgi?Status=true", c->m_bAuthOnData, auth, host))) {
      CloseTcp(&c->m_sockVideo);
      return -8;
    }
    char header[257] = {};
    const int r = RecvHeader(c->m_sockVideo, header, 256, ReceiveTimeout());
    if (r <= 0) {
      CloseTcp(&c->m_sockVideo);
      return std::strstr(header, " 401 ") ? kCamNotAuthorised : -8;
    }
    if (OkWithin20(header)) {
      // Drops bytes left from an earlier connection, which would otherwise run into the first
      // picture of this one.
      c->m_StreamBuffer.Reset();
      return 0;
    }
    CloseTcp(&c->m_sockVideo);
    return std::strstr(header, " 401 ") ? kCamNotAuthorised : -8;
  }
  const SdkSettingsValues settings = CurrentSdkSettings();
  const int ping = PingCamera(host.c_str(), settings.pingEnabled, static_cast<uint32_t>(settings.pingTimeoutMs));
  if (ping != 0) return ping;
  // Checked after the ping, during which the audio may have been stopped.
  if (!c->m_bAudioRun) return kCamStopped;
  if (!OpenTcp(&c->m_sockAudio, host.c_str(), c->m_nHttpPort)) return -9;
  // The cameras that want the Basic header take the audio request in this form.
  const std::string request = c->m_bAuthOnData ? DataRequest("GetAudioData.cgi=?Format=Pcm", true, auth, host)
                                               : DataRequest("GetAudioData.cgi?Format=Pcm", false, auth, host);
  if (!SendText(c->m_sockAudio, request)) {
    CloseTcp(&c->m_sockAudio);
    return -9;
  }
  {
    std::lock_guard<std::mutex> g(c->m_infoLock);
    c->m_StreamInfo.audioCodec = 0;
  }
  char reply[257] = {};
  // Any positive count will do, since the status line alone decides.
  if (RecvExact(c->m_sockAudio, reply, 256, ReceiveTimeout()) <= 0 || !OkWithin20(reply)) {
    CloseTcp(&c->m_sockAudio);
    return -9;
  }
  return 0;
}

int ReadDataVideo(CCamRecord* c) {
  CRingBuffer& ring = c->m_StreamBuffer;
  if (!ring.HasStorage()) ring.Init(kDataBufferSize);
  if (ring.Free() == 0) ring.Reset();
  uint8_t chunk[8192];
  // Limited to the free space, so the write below fits, and to the chunk array.
  const int want = std::min<int>({c->m_nJpegReadSize.load(), static_cast<int>(ring.Free()), static_cast<int>(sizeof chunk)});
  // One receive of what has come: bytes of a picture are never lost to a time-out.
  const int got = RecvSome(c->m_sockVideo, chunk, want, ReceiveTimeout());
  // A time-out closes the connection as an error does. A video state of 1 is cleared first, so it
  // does not outlive the stream.
  if (got <= 0) {
    if (c->m_byVideoState == 1) {
      c->m_byVideoState = 0;
      SendByte(c, kFrameVideoState, 0, platform::NowFileTimeLocal());
    }
    CloseTcp(&c->m_sockVideo);
    return -10;
  }
  ring.Write(reinterpret_cast<const char*>(chunk), static_cast<unsigned>(got));
  for (;;) {
    // In place: the bytes stay where they are until the next write, after this picture is delivered.
    const std::span<const uint8_t> bytes = ring.Unread();
    const DataScan scan = ScanDataStream(bytes);
    if (scan.kind == DataScan::Drop) {
      ring.Skip(static_cast<unsigned>(scan.dropBytes));
      continue;
    }
    if (scan.kind == DataScan::NeedMore) {
      // A full buffer without a complete picture could take no further bytes, so its contents are
      // given up and the search starts anew.
      if (ring.Free() == 0) ring.Reset();
      return 0;
    }
    // Skips the picture and its status block; only pictureBytes of it are delivered. A further
    // picture already in the buffer waits for the next call.
    ring.Skip(static_cast<unsigned>(scan.consumed));
    // The next receive is sized after this picture: 5000 bytes give 5512, while 20000 bytes are
    // capped at 8192.
    c->m_nJpegReadSize = static_cast<int>(std::min<size_t>(scan.pictureBytes + 512, sizeof chunk));
    const uint64_t ft = platform::NowFileTimeLocal();
    c->m_ftLastFrame = ft;
    bool newLine = CheckFrameTime(c, ft);
    if (!newLine && c->m_bWaitKeyFrame) newLine = CheckFrameTime(c, ft);
    _tagCamStreamInfo info = InfoOf(c);
    info.videoCodec = 0;
    // A code outside 0 to 6 keeps the width and height announced before.
    if (const auto size = DataResolution(scan.resolutionCode)) {
      info.width = size->first;
      info.height = size->second;
    }
    info.frameRate = 30;
    EmitStreamInfo(c, info, newLine, ft);
    if (!c->m_bFirstFrame) {
      // A change in the six status bytes raises video state 1. Once they have stayed the same for
      // more than 1000 ticks, the state goes back to 0.
      if (std::memcmp(scan.status.data(), c->m_byDataStatus, 6) != 0) {
        c->m_tickDataStatus = platform::GetTickCount();
        if (c->m_byVideoState == 0) {
          c->m_byVideoState = 1;
          SendByte(c, kFrameVideoState, 1, ft);
        }
      } else if (c->m_byVideoState == 1 && platform::TicksSince(c->m_tickDataStatus) > 1000) {
        c->m_byVideoState = 0;
        SendByte(c, kFrameVideoState, 0, ft);
      }
    }
    std::memcpy(c->m_byDataStatus, scan.status.data(), 6);
    c->m_bWaitKeyFrame = false;
    DeliverData(c, kFrameKey, bytes.data(), static_cast<uint32_t>(scan.pictureBytes), ft);
    return 0;
  }
}

int ReadDataAudio(CCamRecord* c) {
  std::vector<uint8_t> block(kAudioBlock);
  if (RecvExact(c->m_sockAudio, block.data(), kAudioBlock, ReceiveTimeout()) != kAudioBlock) {
    CloseTcp(&c->m_sockAudio);
    c->m_bAudioResync = true;
    return -11;
  }
  // The blocks carry no time of their own, so they take that of the latest picture.
  const uint64_t ft = c->m_ftLastFrame;
  // The format is announced with the first block after a failure, not with each block. A block of
  // 2000 bytes holds 1000 samples of 16 bits.
  if (c->m_bAudioResync) {
    c->m_bAudioResync = false;
    _tagCamStreamInfo info = InfoOf(c);
    info.channelCode = 0;
    info.sampleRate = 8000;
    info.bitsPerSample = 16;
    info.bytesPerBlock = kAudioBlock;
    EmitStreamInfo(c, info, false, ft);
  }
  DeliverData(c, kFrameAudio, block.data(), kAudioBlock, ft);
  return 0;
}
